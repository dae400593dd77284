// What `halvex` leaves on disk. Stop requests from outside: `halvex convert` cancels on SIGINT and SIGTERM and leaves nothing;
// `halvex ffmpeg` finishes what was encoded into a playable file under its name; a killed run
// never leaves a file under the final name.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "ProbeUtil.h"

extern char **environ;

namespace halvex {
namespace {

namespace fs = std::filesystem;
using probe::FixturePath;
using probe::ProbeMedia;

std::string ReadAll(const std::string &File) {
  std::ifstream in(File);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::vector<std::string> Entries(const std::string &Dir) {
  std::vector<std::string> names;
  for (const auto &entry : fs::directory_iterator(Dir))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

bool AnyPart(const std::string &Dir) {
  for (const std::string &name : Entries(Dir))
    if (name.size() > 5 && name.substr(name.size() - 5) == ".part")
      return true;
  return false;
}

class OutputsCliTest : public ::testing::Test {
protected:
  void SetUp() override {
    Dir = probe::MakeTempDir("outputs_cli");
    OutDir = Dir + "/out";
    fs::create_directory(OutDir);
  }
  void TearDown() override { probe::RemoveTree(Dir); }

  // Starts halvex (stdout and stderr into files in Dir); the process id or -1.
  pid_t Start(const std::vector<std::string> &Args) {
    const std::string program = probe::ProgramDir() + "/halvex";
    std::vector<std::string> all = {program};
    all.insert(all.end(), Args.begin(), Args.end());
    std::vector<char *> argv;
    for (auto &arg : all)
      argv.push_back(arg.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, (Dir + "/stdout.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, (Dir + "/stderr.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    return spawned == 0 ? pid : -1;
  }
  // Waits until the run writes its temporary output (true), or the program ended (false).
  bool WaitUntilWriting(pid_t Pid, const std::string &Folder) {
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < limit) {
      if (AnyPart(Folder))
        return true;
      int status = 0;
      if (waitpid(Pid, &status, WNOHANG) == Pid) {
        Ended = true;
        EndStatus = status;
        return false;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }
  // The exit code (128 + signal when killed).
  int Wait(pid_t Pid) {
    int status = EndStatus;
    if (!Ended)
      waitpid(Pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }

  std::string Dir, OutDir;
  bool Ended = false;
  int EndStatus = 0;
};

TEST_F(OutputsCliTest, ConvertCancelsOnInterruptAndTerminateLeavingNothing) {
  for (int sig : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(sig == SIGINT ? "SIGINT" : "SIGTERM");
    Ended = false;
    const pid_t pid = Start({"convert", "--json", "--out", OutDir, "--profile", "Lumia 920",
                             FixturePath("long_10s.avi")});
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(WaitUntilWriting(pid, OutDir)) << ReadAll(Dir + "/stderr.txt");
    kill(pid, sig);
    EXPECT_EQ(Wait(pid), 130) << ReadAll(Dir + "/stderr.txt");
    const std::string out = ReadAll(Dir + "/stdout.txt");
    EXPECT_NE(out.find("\"status\":\"cancelled\""), std::string::npos) << out;
    EXPECT_NE(out.find("\"cancelled\":true"), std::string::npos) << out;
    EXPECT_TRUE(Entries(OutDir).empty());
  }
}

TEST_F(OutputsCliTest, FFmpegFinishesWhatWasEncodedOnTerminate) {
  const std::string out = OutDir + "/stopped.mp4";
  const pid_t pid =
      Start({"ffmpeg", "-re", "-i", FixturePath("long_10s.avi"), "-c:v", "libx264", "-preset", "ultrafast", out});
  ASSERT_GT(pid, 0);
  ASSERT_TRUE(WaitUntilWriting(pid, OutDir)) << ReadAll(Dir + "/stderr.txt");
  std::this_thread::sleep_for(std::chrono::seconds(1));
  kill(pid, SIGTERM);
  EXPECT_EQ(Wait(pid), 255) << ReadAll(Dir + "/stderr.txt");
  EXPECT_EQ(Entries(OutDir), (std::vector<std::string>{"stopped.mp4"}));
  const probe::TProbeResult result = ProbeMedia(out);
  ASSERT_TRUE(result.Opened) << result.Error;
  ASSERT_NE(result.First("video"), nullptr);
  EXPECT_GT(result.First("video")->DecodedFrames, 10);
  EXPECT_LT(result.First("video")->DecodedFrames, 250);
}

TEST_F(OutputsCliTest, AKilledRunLeavesNothingUnderTheFinalName) {
  const std::string out = OutDir + "/killed.mp4";
  const pid_t pid =
      Start({"ffmpeg", "-re", "-i", FixturePath("long_10s.avi"), "-c:v", "libx264", "-preset", "ultrafast", out});
  ASSERT_GT(pid, 0);
  ASSERT_TRUE(WaitUntilWriting(pid, OutDir)) << ReadAll(Dir + "/stderr.txt");
  kill(pid, SIGKILL);
  EXPECT_EQ(Wait(pid), 128 + SIGKILL);
  EXPECT_FALSE(fs::exists(out));
}

// A real full disk: a 2 MB memory file system (needs the right to mount; skipped without it).
TEST_F(OutputsCliTest, AFullDiskLeavesNothingAndFreesTheSpace) {
  const std::string small = Dir + "/small";
  fs::create_directory(small);
  if (mount("tmpfs", small.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=2m") != 0)
    GTEST_SKIP() << "cannot mount a small file system here";
  struct statvfs before {};
  statvfs(small.c_str(), &before);
  const std::string out = small + "/full.avi";
  const pid_t pid = Start({"ffmpeg", "-i", FixturePath("long_10s.avi"), "-c:v", "mpeg4", "-q:v", "1", "-c:a",
                           "pcm_s16le", out});
  ASSERT_GT(pid, 0);
  const int code = Wait(pid);
  const std::string err = ReadAll(Dir + "/stderr.txt");
  const std::vector<std::string> left = Entries(small);
  struct statvfs after {};
  statvfs(small.c_str(), &after);
  umount2(small.c_str(), MNT_DETACH);
  EXPECT_NE(code, 0);
  EXPECT_NE(err.find("No space left on device"), std::string::npos) << err;
  EXPECT_TRUE(left.empty());
  EXPECT_EQ(after.f_bfree, before.f_bfree);
}

TEST_F(OutputsCliTest, ALongSourceNameStillConverts) {
  std::string stem;
  while (stem.size() < 240)
    stem += "\xC3\xA9"; // two bytes each
  const std::string source = Dir + "/" + stem + ".avi";
  fs::copy_file(FixturePath("avi_mpeg4_mp3.avi"), source);
  const pid_t pid = Start({"convert", "--out", OutDir, "--profile", "Asha 201", source});
  ASSERT_GT(pid, 0);
  ASSERT_EQ(Wait(pid), 0) << ReadAll(Dir + "/stderr.txt");
  const std::vector<std::string> names = Entries(OutDir);
  ASSERT_EQ(names.size(), 1u);
  EXPECT_EQ(names[0].substr(names[0].size() - 13), "_Output_1.3gp");
  EXPECT_LE(names[0].size(), 255u);
  const probe::TProbeResult result = ProbeMedia(OutDir + "/" + names[0]);
  ASSERT_TRUE(result.Opened) << result.Error;
}

} // namespace
} // namespace halvex
