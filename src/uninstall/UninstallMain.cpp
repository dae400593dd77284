// Uninstall: removes Rizar Halvex from the computer as "Uninstall.txt" beside it lists.
#include <QApplication>
#include <QDesktopServices>

#include "uninstall/window/UninstallWindow.h"

int main(int argc, char **argv) {
  QApplication app(argc, argv);
  QApplication::setApplicationName(uninstall::Caption);
  QApplication::setApplicationDisplayName(uninstall::Caption);
  return uninstall::RunUninstaller(QCoreApplication::applicationFilePath(),
                                   [](const QUrl &Page) { QDesktopServices::openUrl(Page); });
}
