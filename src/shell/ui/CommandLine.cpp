/*
 * Turns the argument list into a TCommandLine, sorting each argument after the program name into
 * the splash switch, an existing file or a missing one.
 */
#include "shell/ui/CommandLine.h"

#include <QFileInfo>
#include <QString>
#include <QUrl>

namespace halvex {

TCommandLine ParseCommandLine(int argc, char **argv) {
  TCommandLine line;
  for (int i = 1; i < argc; ++i) {
    QString arg = QString::fromLocal8Bit(argv[i]);
    if (arg == "--no-splash") {
      line.NoSplash = true;
      continue;
    }
    // Some file managers hand over file:// addresses even for %F.
    if (arg.startsWith("file://"))
      arg = QUrl(arg).toLocalFile();
    // A relative path is resolved against the working directory, and a folder counts as missing.
    const QFileInfo info(arg);
    if (info.isFile())
      line.Files.push_back(info.absoluteFilePath().toStdString());
    else
      line.Missing.push_back(argv[i]);
  }
  return line;
}

} // namespace halvex
