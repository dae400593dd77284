// Uninstall: removes Rizar Halvex from the computer as "Uninstall.txt" beside it lists.
#include <QApplication>
#include <QDesktopServices>
#include <QFileInfo>
#include <QFont>
#include <QLabel>
#include <QMessageBox>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QStyle>
#include <QThread>
#include <QTimer>
#include <QUrl>
#include <QWidget>

#include <fstream>
#include <sstream>

#include "uninstall/UninstallList.h"

namespace {

constexpr const char *Caption = "Rizar Halvex Uninstall";
constexpr const char *FeedbackPage = "https://www.rizar-halvex.com/uninstall/";

// Shows the progress and does the removal itself on the GUI thread. The labels, bar and button
// have the window as parent, which deletes them.
class TUninstallWindow : public QWidget {
public:
  explicit TUninstallWindow(std::vector<std::string> Lines, std::string Folder)
      : FLines(std::move(Lines)), FFolder(std::move(Folder)) {
    setWindowTitle(Caption);
    setWindowFlags(Qt::Window | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowMinimizeButtonHint |
                   Qt::WindowCloseButtonHint);
    setFixedSize(496, 360);
    setAutoFillBackground(true);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, Qt::white);
    setPalette(palette);
    auto *status = new QLabel("Uninstall Status", this);
    QFont bold = status->font();
    bold.setBold(true);
    status->setFont(bold);
    status->setGeometry(20, 16, 300, 20);
    auto *wait = new QLabel("Please wait while Rizar Halvex is removed from your computer.", this);
    wait->setGeometry(36, 40, 440, 20);
    auto *doing = new QLabel("Uninstall Rizar Halvex...", this);
    doing->setGeometry(36, 110, 440, 20);
    FFileLabel = new QLabel(this);
    FFileLabel->setGeometry(36, 134, 440, 20);
    FProgress = new QProgressBar(this);
    FProgress->setGeometry(36, 160, 424, 18);
    FProgress->setTextVisible(false);
    auto *cancel = new QPushButton("Cancel", this); // has no action
    cancel->setGeometry(394, 320, 82, 25);
    FTimer.setInterval(1000);
    QObject::connect(&FTimer, &QTimer::timeout, this, [this] {
      // Stopping first makes the timer fire once per start. Work calls processEvents, which could
      // otherwise deliver the next timeout and enter Work again.
      FTimer.stop();
      Work();
    });
  }

protected:
  // The one-second delay lets the window appear before Work occupies the thread.
  void showEvent(QShowEvent *) override { FTimer.start(); }
  void paintEvent(QPaintEvent *) override {
    QPainter painter(this);
    // The grey band covers y 80 to 300, behind the file label and the bar; the heading above and
    // the button at 320 stay on white.
    painter.fillRect(QRect(0, 80, width(), 220), QColor(235, 235, 235));
  }

private:
  // Runs to the end in one call. The sleeps block painting, so the window is redrawn only where
  // processEvents is called.
  void Work() {
    const int count = static_cast<int>(FLines.size());
    // Five lines give the range 1 to 4, one step for each entry after the signature. The inner max
    // keeps the range valid for a list with the signature alone.
    FProgress->setRange(1, std::max(1, count - 1));
    FProgress->setValue(FProgress->minimum());
    QApplication::processEvents();
    QThread::msleep(200);
    uninstall::TUninstaller::RemoveDesktopEntry();
    uninstall::TUninstaller uninstaller(FFolder);
    // i counts lines from 1, so 2 skips the signature and the last entry sets the bar to count -
    // 1. The order of the list is kept, because a folder can go only after its contents.
    for (int i = 2; i <= count; ++i) {
      const std::string &line = FLines[static_cast<size_t>(i - 1)];
      const auto entry = uninstall::ParseEntry(line);
      if (entry.Kind == uninstall::TEntryKind::SDir) {
        QThread::msleep(1000);
        QApplication::processEvents();
      } else if (entry.Kind == uninstall::TEntryKind::File) {
        // The label shows the raw line, with its backslashes, not the converted path.
        FFileLabel->setText(QString::fromLocal8Bit(line.c_str()));
      }
      try {
        uninstaller.Remove(line);
      } catch (...) {
        // an entry that fails is left; the next one follows
      }
      FProgress->setValue(i - 1);
      if (entry.Kind == uninstall::TEntryKind::File) {
        QThread::msleep(10);
        QApplication::processEvents();
      }
    }
    QMessageBox::question(this, "Tip", "Rizar Halvex was successfully removed from your computer.",
                          QMessageBox::StandardButtons(QMessageBox::Ok));
    QDesktopServices::openUrl(QUrl(FeedbackPage));
    QApplication::processEvents();
    // Closing the last window ends the event loop, and with it main.
    close();
  }

  // The whole list; index 0 is the signature line.
  std::vector<std::string> FLines;
  std::string FFolder;
  QLabel *FFileLabel = nullptr;
  QProgressBar *FProgress = nullptr;
  QTimer FTimer;
};

} // namespace

int main(int argc, char **argv) {
  QApplication app(argc, argv);
  QApplication::setApplicationName(Caption);
  QApplication::setApplicationDisplayName(Caption);
  const QString folder = QCoreApplication::applicationDirPath();
  // The question depends on the file name of the executable: under a name other than "Uninstall"
  // the removal starts without it. Declining ends with exit code 0, the two errors below with 1.
  if (QFileInfo(QCoreApplication::applicationFilePath()).fileName() == "Uninstall") {
    if (QMessageBox::question(nullptr, "Tip",
                              "Are you sure you want to completely remove Rizar Halvex and all of it's components?",
                              QMessageBox::Yes | QMessageBox::No) != QMessageBox::Yes)
      return 0;
  }
  // Tested before the list is read and before the window exists, so nothing has been deleted when
  // this returns.
  if (uninstall::TUninstaller::MainProgramRunning()) {
    QMessageBox::warning(nullptr, "Tip", "Rizar Halvex is running. Please close it before uninstalling.");
    return 1;
  }
  std::ifstream in((folder + "/" + uninstall::ListName).toLocal8Bit().toStdString(), std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  // A file that cannot be opened and a text without the signature both end as nullopt, and so in
  // the same message.
  const auto lines = in ? uninstall::ReadList(text.str()) : std::nullopt;
  if (!lines) {
    QMessageBox::warning(nullptr, "Tip", "Uninstall error!");
    return 1;
  }
  // The same folder serves for finding the list and as the base of its relative entries.
  TUninstallWindow window(*lines, folder.toLocal8Bit().toStdString());
  window.show();
  return app.exec();
}
