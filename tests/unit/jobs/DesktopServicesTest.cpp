// The helpers behind the desktop shell, power and sound services (the system services
// themselves are never called from tests: they would open windows or power the machine off).
#include <gtest/gtest.h>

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

} // namespace
} // namespace halvex
