#pragma once
// Helpers of the window tests: a program folder of their own, screenshots, answering modal boxes.
#include <QApplication>
#include <QDir>
#include <QPainter>
#include <QPixmap>
#include <QString>
#include <QTemporaryDir>
#include <QTimer>
#include <QWidget>

#include <cstdlib>
#include <functional>
#include <memory>
#include <string>

#include "shell/Settings.h"

namespace halvex::uitest {

inline std::string Env(const char *Name) {
  const char *value = std::getenv(Name);
  return value ? value : "";
}

// A fresh program folder holding copies of the built format.dat and the device limits beside it,
// as an installed program has them (Catalogue false: neither).
class TProgramFolder {
public:
  explicit TProgramFolder(bool Catalogue = true) {
    if (!Catalogue)
      return;
    for (const char *name : {"format.dat", "limits.dat"})
      QFile::copy(QString::fromStdString(Env("HALVEX_PROGRAM_DIR") + "/" + name), FDir.filePath(name));
  }
  std::string Path() const { return FDir.path().toStdString(); }

  // Makes an "out" folder inside and sets it as the program's output folder.
  QString UseOutputFolder() const {
    const QString outputs = FDir.filePath("out");
    QDir().mkpath(outputs);
    TSettings(Path()).WriteOutputDIR(outputs.toStdString() + "/");
    return outputs;
  }

private:
  QTemporaryDir FDir;
};

// A media fixture made at test time.
inline std::string Fixture(const std::string &Name) { return Env("HALVEX_FIXTURES") + "/" + Name; }

// Where a screenshot of the widget goes: build/screenshots/ ("name.png", "name@2x.png" on a
// doubled screen), the folder made if need be.
inline QString ScreenshotFile(const QWidget &Widget, const QString &Name) {
  QString folder = QString::fromStdString(Env("HALVEX_SCREENSHOTS"));
  if (folder.isEmpty())
    folder = QDir::tempPath();
  QDir().mkpath(folder);
  const QString suffix = Widget.devicePixelRatioF() > 1.5 ? "@2x" : "";
  return folder + "/" + Name + suffix + ".png";
}

// Saves a widget's picture under build/screenshots/ ("name.png", "name@2x.png" on a doubled
// screen). Returns the file name.
inline QString SaveScreenshot(QWidget &Widget, const QString &Name) {
  const QString file = ScreenshotFile(Widget, Name);
  Widget.grab().save(file);
  return file;
}

// The same with the tool tip shown over the widget painted in (a tip is a window of its own, so
// grabbing the widget leaves it out).
inline QString SaveScreenshotWithToolTip(QWidget &Widget, const QString &Name) {
  const QString file = ScreenshotFile(Widget, Name);
  // The picture spans the widget and the tip (which may reach past the window, as on a desktop).
  const QPixmap window = Widget.grab();
  QRect area = Widget.rect();
  QWidget *tip = nullptr;
  for (QWidget *top : QApplication::topLevelWidgets())
    if (top->isVisible() && top->inherits("QTipLabel"))
      tip = top;
  const QRect tipRect = tip ? QRect(Widget.mapFromGlobal(tip->pos()), tip->size()) : QRect();
  area = area.united(tipRect);
  const qreal dpr = window.devicePixelRatio();
  QPixmap shot((area.size() * dpr));
  shot.setDevicePixelRatio(dpr);
  shot.fill(QColor(60, 60, 60));
  QPainter painter(&shot);
  painter.drawPixmap(-area.topLeft(), window);
  if (tip)
    painter.drawPixmap(tipRect.topLeft() - area.topLeft(), tip->grab());
  painter.end();
  shot.save(file);
  return file;
}

// Runs Action on the next modal widget of type T that appears (polled every 20 ms for up to
// TimeoutMs; a question at the end of a conversion needs the time the conversion takes on a busy
// machine).
template <class T> void WhenModal(std::function<void(T *)> Action, int TimeoutMs = 60000) {
  auto *timer = new QTimer();
  auto waited = std::make_shared<int>(0);
  QObject::connect(timer, &QTimer::timeout, [timer, waited, Action, TimeoutMs] {
    if (auto *modal = qobject_cast<T *>(QApplication::activeModalWidget())) {
      timer->stop();
      timer->deleteLater();
      Action(modal);
    } else if ((*waited += 20) > TimeoutMs) {
      timer->stop();
      timer->deleteLater();
    }
  });
  timer->start(20);
}

// Runs Action on the next modal widget of any type that appears within TimeoutMs.
inline void OnNextModal(std::function<void(QWidget *)> Action, int TimeoutMs = 5000) {
  WhenModal<QWidget>(std::move(Action), TimeoutMs);
}

} // namespace halvex::uitest
