// What `halvex` leaves on disk and what it says. Stop requests from outside: `halvex convert` cancels on SIGINT and SIGTERM and leaves nothing;
// `halvex ffmpeg` finishes what was encoded into a playable file under its name; a killed run
// never leaves a file under the final name.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <termios.h>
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

// posix_spawn takes the environment as an argument, so Start passes this one on and halvex sees
// the same variables as the test run.
extern char **environ;

namespace halvex {
namespace {

namespace fs = std::filesystem;
using probe::FixturePath;
using probe::ProbeMedia;

// A file that cannot be opened gives an empty string, not an exception, so a check for expected
// text then fails in the ordinary way.
std::string ReadAll(const std::string &File) {
  std::ifstream in(File);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Lists one level only. The order of directory_iterator is unspecified, so the names are sorted to
// let tests compare the result with a fixed list. A folder that does not exist makes the iterator
// throw.
std::vector<std::string> Entries(const std::string &Dir) {
  std::vector<std::string> names;
  for (const auto &entry : fs::directory_iterator(Dir))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// The name must be longer than the ending itself: "a.part" counts, a file called just ".part" does
// not.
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

  // Starts halvex (standard input from Input, stdout and stderr into files in Dir); the process
  // id or -1.
  pid_t Start(const std::vector<std::string> &Args, const std::string &Input = "/dev/null") {
    const std::string program = probe::ProgramDir() + "/halvex";
    std::vector<std::string> all = {program};
    all.insert(all.end(), Args.begin(), Args.end());
    std::vector<char *> argv;
    for (auto &arg : all)
      argv.push_back(arg.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, Input.c_str(), O_RDWR, 0);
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
  // Stays true once set, so a test that calls WaitUntilWriting for several programs has to reset
  // it before each Start.
  bool Ended = false;
  int EndStatus = 0;
};

TEST_F(OutputsCliTest, ConvertCancelsOnInterruptAndTerminateLeavingNothing) {
  for (int sig : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(sig == SIGINT ? "SIGINT" : "SIGTERM");
    // Without this reset, a status saved in the first round would make Wait return at once with
    // the old value in the second.
    Ended = false;
    const pid_t pid = Start({"convert", "--json", "--out", OutDir, "--profile", "Lumia 920",
                             FixturePath("long_10s.avi")});
    ASSERT_GT(pid, 0);
    // The signal must arrive while a temporary file exists; otherwise the empty folder at the end
    // would prove nothing about the clean-up.
    ASSERT_TRUE(WaitUntilWriting(pid, OutDir)) << ReadAll(Dir + "/stderr.txt");
    kill(pid, sig);
    // Both signals must lead to 130. A process killed outright by SIGTERM would give 143, but one
    // killed by SIGINT would give 130 as well, so the status text checked next is what shows an
    // orderly cancel.
    EXPECT_EQ(Wait(pid), 130) << ReadAll(Dir + "/stderr.txt");
    const std::string out = ReadAll(Dir + "/stdout.txt");
    EXPECT_NE(out.find("\"status\":\"cancelled\""), std::string::npos) << out;
    EXPECT_NE(out.find("\"cancelled\":true"), std::string::npos) << out;
    // The next round relies on this too: a .part file left here would make WaitUntilWriting
    // succeed before the new run had written anything.
    EXPECT_TRUE(Entries(OutDir).empty());
  }
}

TEST_F(OutputsCliTest, FFmpegFinishesWhatWasEncodedOnTerminate) {
  const std::string out = OutDir + "/stopped.mp4";
  // "-re" reads the input at its natural speed, which keeps the encoder busy long enough for the
  // signal to arrive in the middle of the clip.
  const pid_t pid =
      Start({"ffmpeg", "-re", "-i", FixturePath("long_10s.avi"), "-c:v", "libx264", "-preset", "ultrafast", out});
  ASSERT_GT(pid, 0);
  ASSERT_TRUE(WaitUntilWriting(pid, OutDir)) << ReadAll(Dir + "/stderr.txt");
  // The .part file can appear before many pictures are encoded; the extra second gives the run
  // something worth finishing.
  std::this_thread::sleep_for(std::chrono::seconds(1));
  kill(pid, SIGTERM);
  // The program has to end by itself with 255; Wait would give 128 + 15 = 143 if the signal had
  // killed it.
  EXPECT_EQ(Wait(pid), 255) << ReadAll(Dir + "/stderr.txt");
  // The exact list checks two things at once: the final name exists and no .part file is left
  // beside it.
  EXPECT_EQ(Entries(OutDir), (std::vector<std::string>{"stopped.mp4"}));
  const probe::TProbeResult result = ProbeMedia(out);
  ASSERT_TRUE(result.Opened) << result.Error;
  ASSERT_NE(result.First("video"), nullptr);
  // The lower limit shows that encoded pictures survived the stop, the upper one that the run did
  // not simply carry on through the clip.
  EXPECT_GT(result.First("video")->DecodedFrames, 10);
  EXPECT_LT(result.First("video")->DecodedFrames, 250);
}

// A pseudo-terminal for standard input: the test types on its master side.
struct TPseudoTerminal {
  int Master = -1;
  std::string SlaveName;
  TPseudoTerminal() {
    Master = posix_openpt(O_RDWR | O_NOCTTY);
    if (Master >= 0 && grantpt(Master) == 0 && unlockpt(Master) == 0)
      SlaveName = ptsname(Master);
  }
  ~TPseudoTerminal() {
    if (Master >= 0)
      close(Master);
  }
  // Whether the terminal is in its usual line mode with echo.
  bool InLineMode() const {
    const int slave = open(SlaveName.c_str(), O_RDWR | O_NOCTTY);
    termios settings {};
    const bool read = slave >= 0 && tcgetattr(slave, &settings) == 0;
    if (slave >= 0)
      close(slave);
    return read && (settings.c_lflag & ICANON) && (settings.c_lflag & ECHO);
  }
};

// "q" typed on the terminal stops `halvex ffmpeg` as in the ffmpeg tool: what was encoded is
// finished into a playable file under its name, the run ends with 0 and the terminal gets its
// settings back. With -nostdin the key is left alone and the run goes to its end.
TEST_F(OutputsCliTest, FFmpegStopsOnQTypedOnTheTerminal) {
  TPseudoTerminal terminal;
  ASSERT_FALSE(terminal.SlaveName.empty()) << "no pseudo-terminal";
  ASSERT_TRUE(terminal.InLineMode());
  struct TCase {
    bool NoStdin;
    const char *Name;
  } cases[] = {{false, "stopped.mp4"}, {true, "whole.mp4"}};
  for (const TCase &c : cases) {
    SCOPED_TRACE(c.Name);
    Ended = false;
    const std::string out = OutDir + "/" + c.Name;
    std::vector<std::string> args = {"ffmpeg", "-re", "-i", FixturePath("long_10s.avi"), "-t", "3", "-c:v",
                                     "libx264", "-preset", "ultrafast", out};
    if (c.NoStdin)
      args.insert(args.begin() + 1, "-nostdin");
    const pid_t pid = Start(args, terminal.SlaveName);
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(WaitUntilWriting(pid, OutDir)) << ReadAll(Dir + "/stderr.txt");
    std::this_thread::sleep_for(std::chrono::seconds(1));
    ASSERT_EQ(write(terminal.Master, "q", 1), 1);
    EXPECT_EQ(Wait(pid), 0) << ReadAll(Dir + "/stderr.txt");
    EXPECT_TRUE(terminal.InLineMode());
    const std::string said = ReadAll(Dir + "/stderr.txt");
    EXPECT_EQ(said.find("[q] command received") != std::string::npos, !c.NoStdin) << said;
    EXPECT_FALSE(AnyPart(OutDir));
    const probe::TProbeResult result = ProbeMedia(out);
    ASSERT_TRUE(result.Opened) << result.Error;
    ASSERT_NE(result.First("video"), nullptr);
    EXPECT_EQ(result.First("video")->DecodeErrors, 0);
    if (c.NoStdin) {
      EXPECT_GE(result.First("video")->DecodedFrames, 74);
    } else {
      EXPECT_GT(result.First("video")->DecodedFrames, 10);
      EXPECT_LT(result.First("video")->DecodedFrames, 70);
    }
    // A -nostdin run leaves the key unread: take it back before the next case.
    tcflush(terminal.Master, TCIOFLUSH);
  }
}

TEST_F(OutputsCliTest, AKilledRunLeavesNothingUnderTheFinalName) {
  const std::string out = OutDir + "/killed.mp4";
  const pid_t pid =
      Start({"ffmpeg", "-re", "-i", FixturePath("long_10s.avi"), "-c:v", "libx264", "-preset", "ultrafast", out});
  ASSERT_GT(pid, 0);
  ASSERT_TRUE(WaitUntilWriting(pid, OutDir)) << ReadAll(Dir + "/stderr.txt");
  // SIGKILL cannot be caught, so the program gets no chance to tidy up. A .part file may stay
  // behind, which is why only the final name is checked below.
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
  // The free block count of the still empty file system is the reference for the comparison at the
  // end.
  struct statvfs before {};
  statvfs(small.c_str(), &before);
  const std::string out = small + "/full.avi";
  // Quantiser 1 and uncompressed sound make the output large, so that it outgrows the 2 MB.
  const pid_t pid = Start({"ffmpeg", "-i", FixturePath("long_10s.avi"), "-c:v", "mpeg4", "-q:v", "1", "-c:a",
                           "pcm_s16le", out});
  ASSERT_GT(pid, 0);
  const int code = Wait(pid);
  const std::string err = ReadAll(Dir + "/stderr.txt");
  // The listing and the second statvfs must come before the unmount, after which the path shows
  // the plain folder underneath.
  const std::vector<std::string> left = Entries(small);
  struct statvfs after {};
  statvfs(small.c_str(), &after);
  // Unmounting before the expectations keeps the mount from outliving a failed check. MNT_DETACH
  // takes it out of the tree even if something still uses it, so TearDown can remove the folder.
  umount2(small.c_str(), MNT_DETACH);
  EXPECT_NE(code, 0);
  EXPECT_NE(err.find("No space left on device"), std::string::npos) << err;
  EXPECT_TRUE(left.empty());
  // An empty listing alone would not show this: a deleted file that is still open keeps its
  // blocks.
  EXPECT_EQ(after.f_bfree, before.f_bfree);
}

TEST_F(OutputsCliTest, ALongSourceNameStillConverts) {
  std::string stem;
  // Stops at exactly 240 bytes, which is 120 characters. With ".avi" the source name has 244 bytes
  // and is still valid, but adding "_avi_Output_1.3gp" (17 bytes) to the stem would give 257, over
  // the usual limit of 255, so the program has to shorten it.
  while (stem.size() < 240)
    stem += "\xC3\xA9"; // two bytes each
  const std::string source = Dir + "/" + stem + ".avi";
  fs::copy_file(FixturePath("avi_mpeg4_mp3.avi"), source);
  const pid_t pid = Start({"convert", "--out", OutDir, "--profile", "Asha 201", source});
  ASSERT_GT(pid, 0);
  ASSERT_EQ(Wait(pid), 0) << ReadAll(Dir + "/stderr.txt");
  const std::vector<std::string> names = Entries(OutDir);
  ASSERT_EQ(names.size(), 1u);
  // The ending "_Output_1.3gp" is 13 bytes long and must survive the shortening whole.
  EXPECT_EQ(names[0].substr(names[0].size() - 13), "_Output_1.3gp");
  EXPECT_LE(names[0].size(), 255u);
  const probe::TProbeResult result = ProbeMedia(OutDir + "/" + names[0]);
  ASSERT_TRUE(result.Opened) << result.Error;
}

// How often Part occurs in Text.
int Occurrences(const std::string &Text, const std::string &Part) {
  int n = 0;
  // The search resumes one character after each hit, so overlapping hits count too: "aa" occurs
  // twice in "aaa".
  for (size_t at = Text.find(Part); at != std::string::npos; at = Text.find(Part, at + 1))
    ++n;
  return n;
}

TEST_F(OutputsCliTest, TheTerminalSaysWhatHappenedOnceWithTheCause) {
  // An error of halvex ffmpeg: once, without the option-text debugging lines or the window's advice.
  pid_t pid = Start({"ffmpeg", "-i", Dir + "/missing.avi", OutDir + "/out.avi"});
  ASSERT_GT(pid, 0);
  EXPECT_NE(Wait(pid), 0);
  std::string err = ReadAll(Dir + "/stderr.txt");
  EXPECT_EQ(Occurrences(err, "missing.avi: No such file or directory"), 1) << err;
  EXPECT_EQ(Occurrences(err, "ParseOptions:"), 0) << err;
  EXPECT_EQ(Occurrences(err, "FFLogger"), 0) << err;
  // A task that fails once it runs (its second pass has no log): once too.
  pid = Start({"ffmpeg", "-i", FixturePath("avi_mpeg4_mp3.avi"), "-pass", "2", "-passlogfile", Dir + "/none", "-an",
               OutDir + "/out.avi"});
  EXPECT_NE(Wait(pid), 0);
  err = ReadAll(Dir + "/stderr.txt");
  EXPECT_EQ(Occurrences(err, "Error reading log file"), 1) << err;
  // An output that is the input: refused, the input untouched.
  const std::string same = Dir + "/same.avi";
  fs::copy_file(FixturePath("avi_mpeg4_mp3.avi"), same);
  const std::string before = ReadAll(same);
  pid = Start({"ffmpeg", "-i", same, "-y", same});
  EXPECT_NE(Wait(pid), 0);
  err = ReadAll(Dir + "/stderr.txt");
  EXPECT_EQ(Occurrences(err, "is the same file as input #0"), 1) << err;
  EXPECT_EQ(ReadAll(same), before);

  // halvex convert: a missing --out folder is made; "--" ends the options before "-x.avi".
  const std::string dashed = Dir + "/-x.avi";
  fs::copy_file(FixturePath("avi_mpeg4_mp3.avi"), dashed);
  const std::string made = OutDir + "/new/folder";
  pid = Start({"convert", "--profile", "Asha 201", "--out", made, "--", dashed});
  ASSERT_EQ(Wait(pid), 0) << ReadAll(Dir + "/stderr.txt");
  EXPECT_EQ(Entries(made), (std::vector<std::string>{"-x_avi_Output_1.3gp"}));

  // A failing task: its reason once, no window wording after it.
  pid = Start({"convert", "--profile", "MP3 Audio", "--sample-rate", "7", "--out", OutDir, dashed});
  EXPECT_NE(Wait(pid), 0);
  err = ReadAll(Dir + "/stderr.txt");
  EXPECT_EQ(Occurrences(err, "click 'Ok'"), 0) << err;
  EXPECT_EQ(Occurrences(err, "Please select the files"), 0) << err;
  EXPECT_EQ(Occurrences(err, "FFLogger"), 0) << err;
  EXPECT_EQ(Occurrences(err, dashed + ": "), 1) << err;

  // halvex ffmpeg -v error: a run that goes well says nothing, no progress line either (as the
  // ffmpeg tool); -stats brings the progress back.
  for (const bool stats : {false, true}) {
    std::vector<std::string> args = {"ffmpeg", "-v", "error", "-y", "-i", FixturePath("avi_mpeg4_mp3.avi"), "-t", "1",
                                     OutDir + "/quiet.avi"};
    if (stats)
      args.insert(args.begin() + 1, "-stats");
    pid = Start(args);
    EXPECT_EQ(Wait(pid), 0);
    err = ReadAll(Dir + "/stderr.txt");
    if (stats) {
      EXPECT_GE(Occurrences(err, "frame="), 1) << err;
    } else {
      EXPECT_EQ(err, "");
    }
  }
}

TEST_F(OutputsCliTest, AConvertThatCannotStartSaysItsCauseOnceInBothModes) {
  const std::string avi = FixturePath("avi_mpeg4_mp3.avi");
  const std::string mkv = FixturePath("chapters.mkv");
  const std::string notAFolder = Dir + "/file";
  std::ofstream(notAFolder) << "x";
  struct TCase {
    std::vector<std::string> Args;
    int Exit;
    std::string Err; // once on the error output
    std::string Out; // once on the standard output ("" = nothing there)
  };
  const std::vector<TCase> cases = {
      {{"--profile", "X2", "--audio-encoder", "nope", avi}, 1, avi + ": Unknown encoder \"nope\"", ""},
      {{"--json", "--profile", "X2", "--audio-encoder", "nope", avi},
       1,
       avi + ": Unknown encoder \"nope\"",
       "\"status\":\"failed\",\"reason\":\"Unknown encoder \\\"nope\\\"\"}"},
      {{"--profile", "X2", "--merge", "--video-encoder", "nope", avi, mkv}, 1, mkv + ": Unknown encoder \"nope\"", ""},
      {{"--json", "--profile", "X2", "--merge", "--video-encoder", "nope", avi, mkv},
       1,
       mkv + ": Unknown encoder \"nope\"",
       "\"event\":\"end\",\"finished\":0,\"failed\":1"},
      {{"--profile", "no such phone", avi}, 2, "no profile \"no such phone\"", ""},
      {{"--json", "--profile", "no such phone", avi}, 2, "no profile \"no such phone\"", ""},
      {{"--out", notAFolder + "/sub", avi}, 1, "cannot create the output folder", ""},
      {{"--json", "--out", notAFolder + "/sub", avi}, 1, "cannot create the output folder", ""},
  };
  for (const TCase &c : cases) {
    std::vector<std::string> args = {"convert"};
    if (std::find(c.Args.begin(), c.Args.end(), "--out") == c.Args.end())
      args.insert(args.end(), {"--out", OutDir});
    args.insert(args.end(), c.Args.begin(), c.Args.end());
    const pid_t pid = Start(args);
    ASSERT_GT(pid, 0);
    EXPECT_EQ(Wait(pid), c.Exit) << c.Args[1];
    const std::string err = ReadAll(Dir + "/stderr.txt");
    const std::string out = ReadAll(Dir + "/stdout.txt");
    SCOPED_TRACE("stderr: " + err + "\nstdout: " + out);
    EXPECT_EQ(Occurrences(err, c.Err), 1);
    if (c.Out.empty())
      EXPECT_EQ(out, "");
    else
      EXPECT_EQ(Occurrences(out, c.Out), 1);
    // The window's words and prefixes stay out of the terminal.
    for (const std::string &both : {err, out}) {
      EXPECT_EQ(Occurrences(both, "Please select the files"), 0);
      EXPECT_EQ(Occurrences(both, "Cannot do convert"), 0);
      EXPECT_EQ(Occurrences(both, "click 'Ok'"), 0);
    }
    EXPECT_TRUE(Entries(OutDir).empty());
  }
}

TEST_F(OutputsCliTest, AnUnreadableFileSaysPermissionDenied) {
  const std::string locked = Dir + "/locked.avi";
  fs::copy_file(FixturePath("avi_mpeg4_mp3.avi"), locked);
  chmod(locked.c_str(), 0);
  // The ordinary user must be able to pass through Dir to reach the file; otherwise the refusal
  // could come from the folder and not from the file's own mode.
  chmod(Dir.c_str(), 0755);
  const std::string program = probe::ProgramDir() + "/halvex";
  const std::string errFile = Dir + "/stderr.txt";
  // Start cannot be used here because the user has to change between fork and exec. The group is
  // changed before the user, since a process that has given up root may no longer change its
  // group.
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // Opened while the child still has its original rights: with mode 0755 the ordinary user could
    // not create a file in Dir.
    const int fd = open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
    dup2(fd, 2);
    // Root reads everything: the program runs as an ordinary user then.
    if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0))
      _exit(99);
    execl(program.c_str(), program.c_str(), "convert", "--profile", "Asha 201", "--out", Dir.c_str(), locked.c_str(),
          static_cast<char *>(nullptr));
    // Reached only when execl fails. _exit leaves without running the exit handlers or flushing
    // the buffers copied from the test process.
    _exit(98);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 98 || WEXITSTATUS(status) == 99)
    GTEST_SKIP() << "cannot run the program as an ordinary user here";
  EXPECT_NE(WEXITSTATUS(status), 0);
  const std::string err = ReadAll(errFile);
  EXPECT_NE(err.find("skipped: " + locked + " (cannot be opened: Permission denied)"), std::string::npos) << err;
}

} // namespace
} // namespace halvex
