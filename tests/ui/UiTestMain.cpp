// The window tests' program: a QApplication (offscreen platform, set by the test environment)
// with the Qt dispatcher backend and the program's style, then every GoogleTest case.
#include <gtest/gtest.h>

#include <QApplication>

#include "platform/ui/QtMainThread.h"
#include "shell/ui/AppStyle.h"

int main(int argc, char **argv) {
  QApplication app(argc, argv);
  halvex::TQtMainThreadBackend dispatcher;
  halvex::ApplyAppStyle(app);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
