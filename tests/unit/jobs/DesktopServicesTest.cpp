// The helpers behind the desktop shell, power and sound services (the system services
// themselves are never called from tests: they would open windows or power the machine off).
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "JobsTestUtil.h"

#include "platform/Shell.h"

namespace halvex {
namespace {

TEST(DesktopServicesTest, FileUrlEncodesReservedCharacters) {
  EXPECT_EQ(FileUrl("/home/user/My Videos/a#1%.mp4"), "file:///home/user/My%20Videos/a%231%25.mp4");
  EXPECT_EQ(FileUrl("/tmp/caf\xc3\xa9.avi"), "file:///tmp/caf%C3%A9.avi");
  EXPECT_EQ(FileUrl("/a-b_c~d.e"), "file:///a-b_c~d.e");
}

TEST(DesktopServicesTest, ProgramsAreFoundAndRunWithoutAShell) {
  const std::string sh = FindProgram("sh");
  ASSERT_FALSE(sh.empty());
  EXPECT_EQ(FindProgram("no-such-program-hx"), "");
  EXPECT_TRUE(RunProgram({sh, "-c", "exit 0"}, 10000));
  EXPECT_FALSE(RunProgram({sh, "-c", "exit 3"}, 10000));
  // Arguments reach the program as they are: no word splitting, no expansion.
  EXPECT_TRUE(RunProgram({sh, "-c", "test \"$1\" = 'a b;$(x)'", "sh", "a b;$(x)"}, 10000));
  EXPECT_FALSE(RunProgram({"/no/such/program"}, 1000));
  // A program that does not end in time is stopped.
  EXPECT_FALSE(RunProgram({sh, "-c", "sleep 30"}, 200));
  EXPECT_TRUE(StartProgram({sh, "-c", "exit 0"}));
}

// Stand-ins for gdbus and xdg-open on PATH that write down their arguments, one a line.
class TFakeDesktop {
public:
  TFakeDesktop() {
    const char *path = std::getenv("PATH");
    FOldPath = path ? path : "";
    for (const char *name : {"gdbus", "xdg-open"}) {
      const std::string file = FDir.File(name);
      const std::string args = FDir.File(std::string(name) + ".args");
      // Written aside and renamed, so a reader never sees half the list.
      std::ofstream(file) << "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"" << args << ".part\"\n/bin/mv \"" << args
                          << ".part\" \"" << args << "\"\nexit ${HX_FAKE_STATUS:-0}\n";
      chmod(file.c_str(), 0755);
    }
    setenv("PATH", FDir.Path().c_str(), 1);
  }
  ~TFakeDesktop() {
    setenv("PATH", FOldPath.c_str(), 1);
    unsetenv("HX_FAKE_STATUS");
  }
  // The arguments a stand-in was started with (empty when it has not run). With Wait, waits up to
  // 10 s for a program that was started without waiting for it.
  std::vector<std::string> Args(const std::string &Name, bool Wait = false) const {
    const std::string file = FDir.File(Name + ".args");
    for (int i = 0; Wait && i < 500 && !std::filesystem::exists(file); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    std::vector<std::string> lines;
    std::ifstream in(file);
    for (std::string line; std::getline(in, line);)
      lines.push_back(line);
    return lines;
  }
  void Forget(const std::string &Name) const { std::filesystem::remove(FDir.File(Name + ".args")); }

private:
  testing::TTempDir FDir;
  std::string FOldPath;
};

TEST(DesktopServicesTest, ShowItemsSelectsTheFileAndFallsBackToItsFolder) {
  TFakeDesktop desktop;
  const std::string file = "/tmp/My Videos/it's_1.mp4";
  ASSERT_TRUE(SystemShell().ShowInFileManager(file));
  const std::vector<std::string> call = desktop.Args("gdbus");
  ASSERT_EQ(call.size(), 12u);
  EXPECT_EQ(call[0], "call");
  EXPECT_EQ(call[1], "--session");
  EXPECT_EQ(call[3], "org.freedesktop.FileManager1");
  EXPECT_EQ(call[5], "/org/freedesktop/FileManager1");
  EXPECT_EQ(call[7], "org.freedesktop.FileManager1.ShowItems");
  // One URL in a string array, its quote and blank encoded so the array text stays whole.
  EXPECT_EQ(call[8], "['file:///tmp/My%20Videos/it%27s_1.mp4']");
  EXPECT_EQ(call[9], ""); // the start-up id
  EXPECT_TRUE(desktop.Args("xdg-open").empty());

  // No file manager answers: the folder opens instead.
  desktop.Forget("gdbus");
  setenv("HX_FAKE_STATUS", "1", 1);
  ASSERT_TRUE(SystemShell().ShowInFileManager(file));
  EXPECT_EQ(desktop.Args("gdbus").size(), 12u);
  EXPECT_EQ(desktop.Args("xdg-open", true), std::vector<std::string>{"/tmp/My Videos"});
}

} // namespace
} // namespace halvex
