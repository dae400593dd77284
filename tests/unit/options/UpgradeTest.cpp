// Upgrade as the hand-over starts it: it waits for the program named in "Update.dat" to end,
// moves the waiting files into place (only those of its waiting folder), removes the list and
// starts the program again.
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

extern char **environ;

namespace {

std::string ReadFile(const fs::path &Path) {
  std::ifstream in(Path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

pid_t Start(const std::vector<std::string> &Args) {
  std::vector<char *> argv;
  for (const auto &a : Args)
    argv.push_back(const_cast<char *>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = -1;
  return posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) == 0 ? pid : -1;
}

// Polls Condition until it holds or a minute has passed (a loaded machine may be slow).
bool WaitFor(const std::function<bool()> &Condition) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  while (!Condition()) {
    if (std::chrono::steady_clock::now() > deadline)
      return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

int ExitStatus(pid_t Pid) {
  int status = 0;
  if (waitpid(Pid, &status, 0) != Pid || !WIFEXITED(status))
    return -1;
  return WEXITSTATUS(status);
}

TEST(Upgrade, WaitsForTheProgramMovesTheFilesAndStartsItAgain) {
  const char *programDir = std::getenv("HALVEX_PROGRAM_DIR");
  ASSERT_NE(programDir, nullptr);
  const fs::path root = fs::temp_directory_path() / ("hx_upgrade_" + std::to_string(getpid()));
  fs::remove_all(root);
  const fs::path folder = root / "Halvex";
  const fs::path staging = folder / "UpdateFiles";
  fs::create_directories(staging / "Data");
  fs::copy_file(fs::path(programDir) / "Upgrade", folder / "Upgrade");
  fs::copy_file(fs::path(programDir) / "upgrade_probe", folder / "Tarnel_Pro");
  std::ofstream(staging / "Data" / "Tool.dll") << "new tool";
  std::ofstream(staging / "notes.txt") << "new notes";
  std::ofstream(staging / "helper.sh") << "#!/bin/sh\n";
  std::ofstream(folder / "notes.txt") << "old notes";
  std::ofstream(root / "victim.txt") << "outside";
  {
    std::ofstream list(folder / "Update.dat");
    list << "Tarnel_Pro\n"
         << (staging / "Data" / "Tool.dll").string() << '\n'
         << (staging / "notes.txt").string() << '\n'
         << (staging / "helper.sh").string() << '\n'
         << (staging / ".." / ".." / "victim.txt").string() << '\n' // not a waiting file: left alone
         << (folder / "notes.txt").string() << '\n';
  }
  const fs::path log = folder / "probe.log";

  const pid_t program = Start({(folder / "Tarnel_Pro").string(), "hold"});
  ASSERT_GT(program, 0);
  ASSERT_TRUE(WaitFor([&] { return ReadFile(log) == "start hold\n"; }));
  const pid_t upgrade = Start({(folder / "Upgrade").string()});
  ASSERT_GT(upgrade, 0);
  // While the program runs nothing moves (the program itself looks once more as it ends).
  EXPECT_EQ(waitpid(upgrade, nullptr, WNOHANG), 0);
  EXPECT_EQ(ReadFile(folder / "notes.txt"), "old notes");
  std::ofstream(folder / "release").put('x');
  EXPECT_EQ(ExitStatus(program), 0);
  // Two lines named no waiting file: the others are in place all the same, and Upgrade says so.
  EXPECT_EQ(ExitStatus(upgrade), 1);

  EXPECT_EQ(ReadFile(folder / "Data" / "Tool.dll"), "new tool");
  EXPECT_EQ(ReadFile(folder / "notes.txt"), "new notes");
  // A program the update brings anew can be run; a new data file is not made runnable.
  EXPECT_NE(fs::status(folder / "helper.sh").permissions() & fs::perms::owner_exec, fs::perms::none);
  EXPECT_EQ(fs::status(folder / "Data" / "Tool.dll").permissions() & fs::perms::owner_exec, fs::perms::none);
  EXPECT_EQ(ReadFile(root / "victim.txt"), "outside");
  EXPECT_FALSE(fs::exists(folder / "Update.dat"));
  EXPECT_FALSE(fs::exists(staging));
  // The program is started again, without arguments.
  EXPECT_TRUE(WaitFor([&] { return ReadFile(log) == "start hold\nend waiting\nstart\n"; })) << ReadFile(log);
  fs::remove_all(root);
}

TEST(Upgrade, WithoutAListItDoesNothing) {
  const char *programDir = std::getenv("HALVEX_PROGRAM_DIR");
  ASSERT_NE(programDir, nullptr);
  const fs::path folder = fs::temp_directory_path() / ("hx_upgrade_none_" + std::to_string(getpid()));
  fs::remove_all(folder);
  fs::create_directories(folder);
  fs::copy_file(fs::path(programDir) / "Upgrade", folder / "Upgrade");
  const pid_t upgrade = Start({(folder / "Upgrade").string()});
  ASSERT_GT(upgrade, 0);
  EXPECT_EQ(ExitStatus(upgrade), 1);
  // A list naming a program in another folder is refused too.
  std::ofstream(folder / "Update.dat") << "../Tarnel_Pro\n";
  const pid_t again = Start({(folder / "Upgrade").string()});
  EXPECT_EQ(ExitStatus(again), 1);
  EXPECT_TRUE(fs::exists(folder / "Update.dat"));
  fs::remove_all(folder);
}

} // namespace
