// `halvex ffmpeg` end to end: the program from the program folder, outputs checked by probing.
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "ProbeUtil.h"

extern char **environ;

namespace halvex {
namespace {

using probe::FixturePath;
using probe::ProbeMedia;
using probe::TProbeResult;

struct TProgramResult {
  int ExitCode = -1;
  std::string Stderr;
};

// Runs build/bin/halvex with the arguments (no shell), stderr captured into a file.
TProgramResult RunHalvex(const std::vector<std::string> &Args, const std::string &Dir) {
  const std::string program = probe::ProgramDir() + "/halvex";
  const std::string errFile = Dir + "/stderr.txt";
  std::vector<std::string> all = {program};
  all.insert(all.end(), Args.begin(), Args.end());
  std::vector<char *> argv;
  for (auto &arg : all)
    argv.push_back(arg.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  pid_t pid = 0;
  TProgramResult result;
  const int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) {
    result.Stderr = "cannot start " + program;
    return result;
  }
  int status = 0;
  waitpid(pid, &status, 0);
  result.ExitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  std::ifstream in(errFile);
  std::stringstream text;
  text << in.rdbuf();
  result.Stderr = text.str();
  return result;
}

class EncoderCliTest : public ::testing::Test {
protected:
  void SetUp() override { Dir = probe::MakeTempDir("encoder_cli"); }
  void TearDown() override { probe::RemoveTree(Dir); }
  std::string Dir;
};

TEST_F(EncoderCliTest, ConvertsWithTheToolsArgumentOrder) {
  // The output folder has a blank in its name and the filter text a comma: both must reach the
  // engine as single arguments. -ss before -i belongs to the input: 1 s of the 3 s is skipped.
  const std::string folder = Dir + "/out folder";
  ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
  const std::string out = folder + "/clip.mp4";
  const TProgramResult run =
      RunHalvex({"ffmpeg", "-ss", "1", "-i", FixturePath("mp4_h264_aac.mp4"), "-c:v", "libx264", "-preset",
                 "ultrafast", "-vf", "scale=800:480,setsar=1", "-c:a", "aac", "-b:a", "96k", out},
                Dir);
  ASSERT_EQ(run.ExitCode, 0) << run.Stderr;
  EXPECT_NE(run.Stderr.find("frame="), std::string::npos) << "progress line missing:\n" << run.Stderr;
  EXPECT_NE(run.Stderr.find("ETA"), std::string::npos) << run.Stderr;

  const TProbeResult result = ProbeMedia(out);
  ASSERT_TRUE(result.Opened) << result.Error;
  const auto *video = result.First("video");
  ASSERT_NE(video, nullptr);
  EXPECT_EQ(video->Codec, "h264");
  EXPECT_EQ(video->Width, 800);
  EXPECT_EQ(video->Height, 480);
  // 2 s at 25 fps; the input seek may keep a frame or two before the point.
  EXPECT_NEAR(video->DecodedFrames, 50, 3);
  EXPECT_NEAR(static_cast<double>(video->EndUs), 2000000.0, 120000.0);
  const auto *audio = result.First("audio");
  ASSERT_NE(audio, nullptr);
  EXPECT_EQ(audio->Codec, "aac");
}

TEST_F(EncoderCliTest, FailuresExitNonZeroWithTheEngineText) {
  const std::string out = Dir + "/out.avi";
  const struct {
    const char *Name;
    std::vector<std::string> Args;
    const char *Text;
  } cases[] = {
      {"missing input", {"ffmpeg", "-i", Dir + "/missing.avi", out}, "No such file or directory"},
      {"unknown encoder", {"ffmpeg", "-i", FixturePath("avi_mpeg4_mp3.avi"), "-c:v", "nosuchcodec", out},
       "nosuchcodec"},
      {"unknown option", {"ffmpeg", "-i", FixturePath("avi_mpeg4_mp3.avi"), "-no_such_option", "1", out},
       "no_such_option"},
      {"encoder refuses at start", {"ffmpeg", "-i", FixturePath("avi_mpeg4_mp3.avi"), "-c:v", "mpeg2video", "-r",
                                    "7", "-force_fps", "-an", Dir + "/odd.mpg"},
       "Error while opening encoder"},
      {"no output", {"ffmpeg", "-i", FixturePath("avi_mpeg4_mp3.avi")}, "At least one output file"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.Name);
    const TProgramResult run = RunHalvex(c.Args, Dir);
    EXPECT_NE(run.ExitCode, 0);
    EXPECT_NE(run.Stderr.find(c.Text), std::string::npos) << run.Stderr;
  }
  // Nothing was written: no empty output files are left behind.
  struct stat st {};
  EXPECT_NE(stat(out.c_str(), &st), 0);
  EXPECT_NE(stat((Dir + "/odd.mpg").c_str(), &st), 0);

  // A second task that cannot be set up: the first task's output, opened already, goes too.
  const std::string first = Dir + "/first.avi";
  const TProgramResult run = RunHalvex(
      {"ffmpeg", "-i", FixturePath("avi_mpeg4_mp3.avi"), first, "--next", "-i", Dir + "/missing.avi", out}, Dir);
  EXPECT_NE(run.ExitCode, 0);
  EXPECT_NE(run.Stderr.find("task 1: "), std::string::npos) << run.Stderr;
  EXPECT_NE(stat(first.c_str(), &st), 0);
}

TEST_F(EncoderCliTest, ExistingOutputNeedsYes) {
  const std::string out = Dir + "/exists.avi";
  { std::ofstream(out) << "keep me"; }
  const std::vector<std::string> args = {"ffmpeg", "-i", FixturePath("avi_mpeg4_mp3.avi"), "-t", "1", out};
  TProgramResult run = RunHalvex(args, Dir);
  EXPECT_NE(run.ExitCode, 0);
  EXPECT_NE(run.Stderr.find("already exists"), std::string::npos) << run.Stderr;
  std::ifstream in(out);
  std::string kept;
  std::getline(in, kept);
  EXPECT_EQ(kept, "keep me");

  std::vector<std::string> withYes = args;
  withYes.insert(withYes.begin() + 1, "-y");
  run = RunHalvex(withYes, Dir);
  ASSERT_EQ(run.ExitCode, 0) << run.Stderr;
  const TProbeResult result = ProbeMedia(out);
  ASSERT_TRUE(result.Opened) << result.Error;
  ASSERT_NE(result.First("video"), nullptr);
  EXPECT_EQ(result.First("video")->DecodedFrames, 25);
}

TEST_F(EncoderCliTest, SeveralTasksSideBySide) {
  std::vector<std::string> args = {"ffmpeg", "--parallel", "2"};
  for (int i = 0; i < 3; ++i) {
    if (i > 0)
      args.push_back("--next");
    for (const char *a : {"-i", "", "-c:v", "mpeg4", "-s", "320x240", "-an", "-t", "1"})
      args.push_back(*a ? a : FixturePath("avi_mpeg4_mp3.avi"));
    args.push_back(Dir + "/multi_" + std::to_string(i) + ".avi");
  }
  const TProgramResult run = RunHalvex(args, Dir);
  ASSERT_EQ(run.ExitCode, 0) << run.Stderr;
  for (int i = 0; i < 3; ++i) {
    const TProbeResult result = ProbeMedia(Dir + "/multi_" + std::to_string(i) + ".avi");
    ASSERT_TRUE(result.Opened) << result.Error;
    ASSERT_NE(result.First("video"), nullptr);
    EXPECT_EQ(result.First("video")->Width, 320);
    EXPECT_EQ(result.First("video")->DecodedFrames, 25);
    EXPECT_EQ(result.Count("audio"), 0);
  }
}

// Bytes of a file ("" when it cannot be read).
std::string ReadFile(const std::string &File) {
  std::ifstream in(File, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// -sws_flags reaches the output scaler, the scalers of -vf and the ones a format change inserts,
// for each output its own: the decoded pictures are those of the ffmpeg tool with the same flags,
// and not the default ones.
TEST_F(EncoderCliTest, ScalerFlagsGiveTheToolsPictures) {
  const std::vector<std::vector<std::string>> outputs = {
      {"-s", "200x150"}, {"-vf", "scale=300:170"}, {"-pix_fmt", "yuv422p"}};
  std::vector<std::vector<std::string>> hashes; // per flag, per output
  for (const char *flags : {"", "neighbor", "lanczos"}) {
    SCOPED_TRACE(flags);
    std::vector<std::string> args = {"-i", FixturePath("avi_mpeg4_mp3.avi")};
    for (size_t i = 0; i < outputs.size(); ++i) {
      if (*flags)
        args.insert(args.end(), {"-sws_flags", flags});
      args.insert(args.end(), outputs[i].begin(), outputs[i].end());
      args.insert(args.end(), {"-an", "-frames:v", "5", "-f", "framemd5", "@" + std::to_string(i)});
    }
    std::vector<std::string> ours = {"ffmpeg", "-y"}, tool = {"ffmpeg", "-nostdin", "-v", "error", "-y"};
    for (const std::string &a : args) {
      ours.push_back(a[0] == '@' ? Dir + "/ours" + a.substr(1) + ".md5" : a);
      tool.push_back(a[0] == '@' ? Dir + "/tool" + a.substr(1) + ".md5" : a);
    }
    const TProgramResult run = RunHalvex(ours, Dir);
    ASSERT_EQ(run.ExitCode, 0) << run.Stderr;
    std::string command;
    for (const std::string &a : tool)
      command += probe::ShellQuote(a) + " ";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    hashes.emplace_back();
    for (size_t i = 0; i < outputs.size(); ++i) {
      SCOPED_TRACE(outputs[i][0]);
      const std::string hash = ReadFile(Dir + "/ours" + std::to_string(i) + ".md5");
      ASSERT_NE(hash.find("0,"), std::string::npos) << hash;
      EXPECT_EQ(hash, ReadFile(Dir + "/tool" + std::to_string(i) + ".md5"));
      hashes.back().push_back(hash);
    }
  }
  for (size_t i = 0; i < outputs.size(); ++i) {
    EXPECT_NE(hashes[0][i], hashes[1][i]) << outputs[i][0];
    EXPECT_NE(hashes[1][i], hashes[2][i]) << outputs[i][0];
  }
}

} // namespace
} // namespace halvex
