/*
 * Asks for confirmation, reads the removal list beside the running program and removes its entries
 * while a small window shows progress. RunUninstaller makes the checks first, then shows the
 * window and waits in a local event loop. Showing the window starts a timer, whose tick runs the
 * whole removal in the GUI thread, so the window repaints only where the work processes events.
 * When the work ends it calls OnDone, which quits the loop and lets RunUninstaller return.
 */
#include "uninstall/window/UninstallWindow.h"

#include <QApplication>
#include <QEventLoop>
#include <QFileInfo>
#include <QFont>
#include <QIcon>
#include <QLabel>
#include <QLinearGradient>
#include <QPainterPath>
#include <QMessageBox>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QStyle>
#include <QThread>
#include <QTimer>
#include <QWidget>

#include <algorithm>
#include <fstream>
#include <sstream>

#include "uninstall/UninstallList.h"

namespace uninstall {
namespace {

// The product icon, drawn at any size (crisp on a doubled screen): a blue tile with a white
// play mark.
void PaintProductIcon(QPainter &Painter, const QRectF &Area) {
  Painter.save();
  Painter.setRenderHint(QPainter::Antialiasing);
  QLinearGradient tile(Area.topLeft(), Area.bottomLeft());
  tile.setColorAt(0, QColor(74, 150, 232));
  tile.setColorAt(1, QColor(22, 84, 170));
  // The outline scales with the tile: 1 pixel wide at 48, a third of a pixel at 16. At 48 the
  // half-pixel inset below keeps the stroke within Area.
  Painter.setPen(QPen(QColor(16, 64, 132), Area.width() / 48.0));
  Painter.setBrush(tile);
  const qreal radius = Area.width() * 0.2;
  Painter.drawRoundedRect(Area.adjusted(0.5, 0.5, -0.5, -0.5), radius, radius);
  QPainterPath play;
  const qreal w = Area.width(), h = Area.height();
  play.moveTo(Area.left() + w * 0.38, Area.top() + h * 0.27);
  play.lineTo(Area.left() + w * 0.75, Area.top() + h * 0.5);
  play.lineTo(Area.left() + w * 0.38, Area.top() + h * 0.73);
  play.closeSubpath();
  Painter.setPen(Qt::NoPen);
  Painter.setBrush(Qt::white);
  Painter.drawPath(play);
  Painter.restore();
}

QIcon ProductIcon() {
  QIcon icon;
  for (int size : {16, 32, 48, 64, 128}) {
    QPixmap picture(size, size);
    picture.fill(Qt::transparent);
    QPainter painter(&picture);
    PaintProductIcon(painter, QRectF(0, 0, size, size));
    // Painting must end before the pixmap is handed to the icon, because a pixmap should not be
    // copied while a painter is still active on it.
    painter.end();
    icon.addPixmap(picture);
  }
  return icon;
}

class TUninstallWindow : public QWidget {
public:
  TUninstallWindow(std::vector<std::string> Lines, std::string Folder, std::function<void(const QUrl &)> OpenPage)
      : FLines(std::move(Lines)), FFolder(std::move(Folder)), FOpenPage(std::move(OpenPage)) {
    setWindowTitle(Caption);
    setWindowFlags(Qt::Window | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowMinimizeButtonHint |
                   Qt::WindowCloseButtonHint);
    // Closing this window does not count towards Qt's quit on last window closed; the loop in
    // RunUninstaller ends through OnDone instead.
    setAttribute(Qt::WA_QuitOnClose, false);
    setFixedSize(496, 360);
    setWindowIcon(ProductIcon());
    setAutoFillBackground(true);
    // The light look of the installer's pages, whatever the desktop's (or a host program's) theme.
    QPalette palette = style()->standardPalette();
    palette.setColor(QPalette::Window, Qt::white);
    palette.setColor(QPalette::WindowText, Qt::black);
    setPalette(palette);
    setStyleSheet("QLabel { color: black; background: transparent; }"); // whatever the desktop's theme
    auto *status = new QLabel("Uninstall Status", this);
    QFont bold = status->font();
    bold.setBold(true);
    status->setFont(bold);
    status->setGeometry(20, 16, 300, 20);
    auto *wait = new QLabel("Please wait while Rizar Halvex is removed from your computer.", this);
    wait->setGeometry(36, 40, 388, 20); // clear of the icon
    auto *doing = new QLabel("Uninstall Rizar Halvex...", this);
    doing->setGeometry(36, 110, 440, 20);
    FileLabel = new QLabel(this);
    FileLabel->setObjectName("FileLabel");
    FileLabel->setGeometry(36, 134, 440, 20);
    Progress = new QProgressBar(this);
    Progress->setGeometry(36, 160, 424, 18);
    Progress->setTextVisible(false);
    auto *cancel = new QPushButton("Cancel", this); // has no action
    cancel->setGeometry(394, 320, 82, 25);
    // A style sheet in force does not hand the window's palette down by itself.
    for (QWidget *child : findChildren<QWidget *>())
      child->setPalette(palette);
    FTimer.setInterval(1000);
    QObject::connect(&FTimer, &QTimer::timeout, this, [this] {
      // The timer repeats, and Work processes events while it runs. Without this stop a later tick
      // would start Work again inside itself.
      FTimer.stop();
      Work();
    });
  }

  // Set by RunUninstaller before the window is shown; called as the last step of Work.
  std::function<void()> OnDone;
  QLabel *FileLabel = nullptr;
  QProgressBar *Progress = nullptr;

protected:
  // The one-second delay gives the window time to appear and paint before Work occupies the
  // thread.
  void showEvent(QShowEvent *) override { FTimer.start(); }
  void paintEvent(QPaintEvent *) override {
    QPainter painter(this);
    painter.fillRect(QRect(0, 80, width(), 220), QColor(235, 235, 235));
    // The icon's left edge is 496 - 20 - 48 = 428, and the label beside it ends at 36 + 388 = 424.
    PaintProductIcon(painter, QRectF(width() - 20 - IconSize, 16, IconSize, IconSize));
  }
  static constexpr int IconSize = 48;

private:
  void Work() {
    const int count = static_cast<int>(FLines.size());
    // With 5 lines the range is 1 to 4, matching the four entries after the signature. A list with
    // the signature alone would give 0, so the maximum is held at 1.
    Progress->setRange(1, std::max(1, count - 1));
    Progress->setValue(Progress->minimum());
    QApplication::processEvents();
    QThread::msleep(200);
    TUninstaller::RemoveDesktopEntry();
    TUninstaller uninstaller(FFolder);
    // Here i counts lines from 1, so starting at 2 skips the signature in FLines[0]. With 5 lines,
    // i runs from 2 to 5, reads indexes 1 to 4 and sets progress 1 to 4.
    for (int i = 2; i <= count; ++i) {
      const std::string &line = FLines[static_cast<size_t>(i - 1)];
      const auto entry = ParseEntry(line);
      // The kind decides only the pause and the label; Remove gets the untouched line, tag
      // included, for every kind.
      if (entry.Kind == TEntryKind::SDir) {
        QThread::msleep(1000);
        QApplication::processEvents();
      } else if (entry.Kind == TEntryKind::File) {
        FileLabel->setText(QString::fromLocal8Bit(line.c_str()));
      }
      try {
        uninstaller.Remove(line);
      } catch (...) {
        // an entry that fails is left; the next one follows
      }
      Progress->setValue(i - 1);
      if (entry.Kind == TEntryKind::File) {
        // This short pause makes each file name visible and sets the pace: 500 files take at least
        // 5 seconds.
        QThread::msleep(10);
        QApplication::processEvents();
      }
    }
    QMessageBox::question(this, "Tip", "Rizar Halvex was successfully removed from your computer.",
                          QMessageBox::StandardButtons(QMessageBox::Ok));
    // Calling an empty std::function throws, hence the test here and for OnDone.
    if (FOpenPage)
      FOpenPage(QUrl(FeedbackPage));
    QApplication::processEvents();
    close();
    if (OnDone)
      OnDone();
  }

  std::vector<std::string> FLines;
  std::string FFolder;
  std::function<void(const QUrl &)> FOpenPage;
  QTimer FTimer;
};

} // namespace

int RunUninstaller(const QString &ProgramFile, const std::function<void(const QUrl &)> &OpenPage) {
  const QFileInfo program(ProgramFile);
  const QString folder = program.absolutePath();
  // Only a program file named exactly "Uninstall" asks first; under another name the removal goes
  // on without the question. Answering No returns 0, the same code as a finished run, while the
  // failures below return 1.
  if (program.fileName() == "Uninstall") {
    if (QMessageBox::question(nullptr, "Tip",
                              "Are you sure you want to completely remove Rizar Halvex and all of it's components?",
                              QMessageBox::Yes | QMessageBox::No) != QMessageBox::Yes)
      return 0;
  }
  if (TUninstaller::MainProgramRunning()) {
    QMessageBox::warning(nullptr, "Tip", "Rizar Halvex is running. Please close it before uninstalling.");
    return 1;
  }
  // Binary mode leaves line ends as they are in the file; ReadList accepts both LF and CR LF.
  std::ifstream in((folder + "/" + ListName).toLocal8Bit().toStdString(), std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  // A file that cannot be opened and a text without the signature line both end as nullopt, so
  // they share one message and nothing has been removed yet.
  const auto lines = in ? ReadList(text.str()) : std::nullopt;
  if (!lines) {
    QMessageBox::warning(nullptr, "Tip", "Uninstall error!");
    return 1;
  }
  TUninstallWindow window(*lines, folder.toLocal8Bit().toStdString(), OpenPage);
  QEventLoop loop;
  // The lambda holds a reference to the local loop, which is valid because exec() below does not
  // return until quit() is called. quit() only marks the loop to end, so Work finishes before the
  // window is destroyed.
  window.OnDone = [&loop] { loop.quit(); };
  window.show();
  loop.exec();
  return 0;
}

} // namespace uninstall
