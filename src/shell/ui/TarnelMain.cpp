// Tarnel_Pro: the desktop program of Rizar Halvex Pro.
#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "options/ui/Form_updata.h"
#include "platform/Shell.h"
#include "platform/ui/QtMainThread.h"
#include "platform/ui/SingleInstance.h"
#include "shell/Settings.h"
#include "shell/ui/AppStyle.h"
#include "shell/ui/CommandLine.h"
#include "shell/ui/Form1.h"
#include "shell/ui/LogoFlash.h"

using namespace halvex;

namespace {

// Watches the events of the object it is installed on and reports the time of the first paint,
// once. A null or empty mode leaves it inactive; main then does not install it.
class TFirstPaintProbe : public QObject {
public:
  TFirstPaintProbe(const QElapsedTimer &Started, const char *Mode)
      : FStarted(Started), FMode(Mode ? Mode : "") {}
  bool Active() const { return !FMode.empty(); }
  bool eventFilter(QObject *Watched, QEvent *Event) override {
    if (Event->type() == QEvent::Paint && !FDone) {
      // Set before the report is queued, so further paints cannot queue a second one.
      FDone = true;
      // After the paint itself has finished.
      QTimer::singleShot(0, this, [this] {
        std::fprintf(stderr, "first paint after %lld ms\n", static_cast<long long>(FStarted.elapsed()));
        if (FMode == "exit")
          QApplication::exit(0);
      });
    }
    // The base class returns false, so the watched window still gets every event.
    return QObject::eventFilter(Watched, Event);
  }

private:
  // Held by reference: the timer must outlive the probe, as it does in main, where it is declared
  // first.
  const QElapsedTimer &FStarted;
  std::string FMode;
  bool FDone = false;
};

} // namespace

// The order matters here: files are collected and the single-instance check is made before any
// window exists, the form is created before the splash, and it is shown only once the modal splash
// has returned.
int main(int argc, char **argv) {
  QElapsedTimer started;
  started.start();
  QApplication app(argc, argv);
  QApplication::setApplicationName("Rizar Halvex Pro");
  QApplication::setApplicationDisplayName("Rizar Halvex Pro");
  QApplication::setQuitOnLastWindowClosed(true);

  const TCommandLine line = ParseCommandLine(argc, argv);
  for (const std::string &missing : line.Missing)
    std::fprintf(stderr, "Tarnel_Pro: no such file: %s\n", missing.c_str());
  QStringList files;
  for (const std::string &file : line.Files)
    files << QString::fromStdString(file);

  TSingleInstance instance;
  // The file list goes along with the request; on a refusal this process ends with success and
  // creates no form.
  if (!instance.Acquire(files))
    return 0;

  TQtMainThreadBackend dispatcher;
  ApplyAppStyle(app);
  TForm1 form(ExecutableFolder());
  if (!form.Create())
    return 1;
  // The update check behind "Check Now" and the automatic check at the first show.
  TUpdateCheck updateCheck(form.Settings(), form.Port(), SystemShell(), &form);
  form.UpdateChecker = &updateCheck;
  QObject::connect(&instance, &TSingleInstance::RaiseRequested, &form, [&form](const QStringList &Files) {
    form.BringToFront();
    std::vector<std::string> list;
    for (const QString &file : Files)
      list.push_back(file.toStdString());
    // The import waits until this handler has returned, so the lambda keeps its own copy of the
    // list.
    if (!list.empty())
      QTimer::singleShot(0, &form, [&form, list] { form.ImportFiles(list); });
  });

  // Only the presence of the variable counts, so an empty value also suppresses the splash.
  if (!line.NoSplash && !std::getenv("HALVEX_NO_SPLASH")) {
    TLOGO_FLASH splash;
    splash.ShowModalCentered();
  }
  form.show();
  // The start-up benchmark: HALVEX_STARTUP_TIME=1 reports the time from the process start to
  // the first painted window on stderr; "exit" ends the program there.
  TFirstPaintProbe probe(started, std::getenv("HALVEX_STARTUP_TIME"));
  if (probe.Active())
    form.installEventFilter(&probe);
  // Runs once app.exec() processes events, after show(). Capturing line by reference works because
  // it lives until main returns.
  if (!line.Files.empty())
    QTimer::singleShot(0, &form, [&form, &line] { form.ImportFiles(line.Files); });
  return app.exec();
}
