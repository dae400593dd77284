// The window tests' program: a QApplication (offscreen platform, set by the test environment)
// with the Qt dispatcher backend and the program's style, then every GoogleTest case.
#include <gtest/gtest.h>

#include <QApplication>
#include <QThreadPool>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "platform/ui/QtMainThread.h"
#include "shell/ui/AppStyle.h"
#include "shell/ui/Art.h"

namespace {

// Qt scales and converts large pictures on its global thread pool. Its threads are ended here and
// awaited until they are gone from the process: a pool thread still on its way out when the
// program ends holds its thread data, which the sanitizer's leak check then reports (152 bytes
// inside QtCore). Waiting for the pool alone is not enough: it returns before the threads have
// run their exit handlers.
void EndPoolThreads() {
  QThreadPool::globalInstance()->waitForDone();
  const auto pooledLeft = [] {
    std::error_code ec;
    for (const auto &task : std::filesystem::directory_iterator("/proc/self/task", ec)) {
      std::ifstream comm(task.path() / "comm");
      std::string name;
      std::getline(comm, name);
      if (name.rfind("Thread (pooled", 0) == 0)
        return true;
    }
    return false;
  };
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (pooledLeft() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

} // namespace

int main(int argc, char **argv) {
  QApplication app(argc, argv);
  halvex::TQtMainThreadBackend dispatcher;
  // The pictures the build drew beside the programs (this program lives elsewhere).
  if (const char *programs = std::getenv("HALVEX_PROGRAM_DIR"))
    halvex::SetArtFolder(QString::fromLocal8Bit(programs) + "/Data/art");
  halvex::ApplyAppStyle(app);
  ::testing::InitGoogleTest(&argc, argv);
  const int result = RUN_ALL_TESTS();
  EndPoolThreads();
  return result;
}
