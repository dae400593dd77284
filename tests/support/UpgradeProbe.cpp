// A stand-in for the desktop program in the tests of Upgrade. Each start appends "start" and its
// arguments to "probe.log" beside it. Started with "hold" it stays until a file "release"
// appears beside it, then appends "end waiting" when the update's files still wait in
// "UpdateFiles" (Upgrade must not move them while the program runs), else "end moved".
#include <unistd.h>

#include <chrono>
#include <climits>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

namespace fs = std::filesystem;

int main(int argc, char **argv) {
  char self[PATH_MAX];
  const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0)
    return 2;
  const fs::path folder = fs::path(std::string(self, static_cast<size_t>(n))).parent_path();
  {
    std::ofstream log(folder / "probe.log", std::ios::app);
    log << "start";
    for (int i = 1; i < argc; ++i)
      log << ' ' << argv[i];
    log << '\n';
  }
  if (argc > 1 && std::string(argv[1]) == "hold") {
    while (!fs::exists(folder / "release"))
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::error_code ec;
    const bool waiting = fs::exists(folder / "UpdateFiles" / "Data" / "Tool.dll", ec);
    std::ofstream(folder / "probe.log", std::ios::app) << (waiting ? "end waiting\n" : "end moved\n");
  }
  return 0;
}
