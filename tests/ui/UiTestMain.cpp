// The window tests' program: a QApplication (offscreen platform, set by the test environment)
// with the Qt dispatcher backend and the program's style, then every GoogleTest case.
#include <gtest/gtest.h>

#include <QApplication>

#include <cstdlib>

#include "platform/ui/QtMainThread.h"
#include "shell/ui/AppStyle.h"
#include "shell/ui/Art.h"

int main(int argc, char **argv) {
  QApplication app(argc, argv);
  halvex::TQtMainThreadBackend dispatcher;
  // The pictures the build drew beside the programs (this program lives elsewhere).
  if (const char *programs = std::getenv("HALVEX_PROGRAM_DIR"))
    halvex::SetArtFolder(QString::fromLocal8Bit(programs) + "/Data/art");
  halvex::ApplyAppStyle(app);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
