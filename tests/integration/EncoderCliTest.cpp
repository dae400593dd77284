// `halvex ffmpeg` end to end: the program from the program folder, outputs checked by probing.
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "ProbeUtil.h"
#include "engine/AVCodecStubs.h"
#include "engine/AVFormatStubs.h"

// posix_spawn takes the environment as an argument, and RunHalvex hands on the test's own. The
// declaration must stay outside the namespace: inside, it would name a different variable.
extern char **environ;

namespace halvex {
namespace {

using probe::FixturePath;
using probe::ProbeMedia;
using probe::TProbeResult;

// ExitCode stays -1 when the program could not be started. A program that ran gives 0 or more, so
// the two cases cannot be confused.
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
  // These pointers lead into the strings of all, which must not change or go away until
  // posix_spawn has returned. Passing the arguments as a list, without a shell, keeps blanks and
  // commas as they are.
  std::vector<char *> argv;
  for (auto &arg : all)
    argv.push_back(arg.data());
  // The argument list has no length; a null pointer marks its end.
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // With /dev/null as input the program can never wait for an answer, which matters where an
  // output file already exists.
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  // O_TRUNC empties the file first, so several runs in one test each read back only their own
  // text.
  posix_spawn_file_actions_addopen(&actions, 2, errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  pid_t pid = 0;
  TProgramResult result;
  // The result is 0 or an error number. The file actions can be destroyed straight afterwards,
  // whether or not the program started.
  const int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) {
    result.Stderr = "cannot start " + program;
    return result;
  }
  int status = 0;
  // The program must have ended before the file is read, or the text could be incomplete.
  waitpid(pid, &status, 0);
  // A program ended by a signal has no exit code, so it gets 128 plus the signal's number, as in a
  // shell: signal 11 gives 139. A crash thus never looks like success.
  result.ExitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  std::ifstream in(errFile);
  std::stringstream text;
  text << in.rdbuf();
  result.Stderr = text.str();
  return result;
}

// Bytes of a file ("" when it cannot be read).
std::string ReadFile(const std::string &File) {
  std::ifstream in(File, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::vector<std::string> Lines(const std::string &Text) {
  std::vector<std::string> lines;
  std::istringstream in(Text);
  for (std::string line; std::getline(in, line);)
    lines.push_back(line);
  return lines;
}

// The names in a folder, sorted.
std::vector<std::string> Listing(const std::string &Dir) {
  std::vector<std::string> names;
  for (const auto &entry : std::filesystem::directory_iterator(Dir))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// The byte sizes of the first video stream's packets, in file order.
std::vector<int> VideoPacketSizes(const std::string &File) {
  std::vector<int> sizes;
  AVFormatContext *ic = nullptr;
  if (ff::avformat_open_input(&ic, File.c_str(), nullptr, nullptr) < 0)
    return sizes;
  const int video =
      ff::avformat_find_stream_info(ic, nullptr) >= 0 ? ff::av_find_best_stream(ic, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0) : -1;
  AVPacket *pkt = ff::av_packet_alloc();
  while (video >= 0 && ff::av_read_frame(ic, pkt) >= 0) {
    if (pkt->stream_index == video && pkt->size > 0)
      sizes.push_back(pkt->size);
    ff::av_packet_unref(pkt);
  }
  ff::av_packet_free(&pkt);
  ff::avformat_close_input(&ic);
  return sizes;
}

class EncoderCliTest : public ::testing::Test {
protected:
  void SetUp() override {
    probe::EnsureLibraries();
    Dir = probe::MakeTempDir("encoder_cli");
  }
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
  // Progress is written to standard error, so a successful run has text there too; the exit code
  // decides, not an empty error text.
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
  // The 3 s source less the skipped second ends at 2 s. The tolerance of 120 ms is three frames of
  // 40 ms at 25 fps, matching the frame count above.
  EXPECT_NEAR(static_cast<double>(video->EndUs), 2000000.0, 120000.0);
  const auto *audio = result.First("audio");
  ASSERT_NE(audio, nullptr);
  EXPECT_EQ(audio->Codec, "aac");
}

// A complex graph's output is fed from decoded frames and ends with its input; an unlabelled one
// takes the place of the automatic pick of its kind, while the other kinds are still picked.
TEST_F(EncoderCliTest, ComplexGraphOutputsAreFedAndPlaced) {
  struct TCase {
    std::vector<std::string> Graph;
    int Videos;
    int FirstWidth;
  } cases[] = {
      {{"-filter_complex", "[0:v]scale=80:60[o]", "-map", "[o]", "-an"}, 1, 80},
      {{"-filter_complex", "[0:v]scale=80:60"}, 1, 80},
      {{"-filter_complex", "[0:v]scale=80:60,hflip"}, 1, 80},
  };
  for (const TCase &c : cases) {
    const std::string out = Dir + "/graph.mkv";
    std::vector<std::string> args = {"ffmpeg", "-y", "-i", FixturePath("avi_mpeg4_mp3.avi"), "-t", "1"};
    args.insert(args.end(), c.Graph.begin(), c.Graph.end());
    args.insert(args.end(), {"-c:v", "mpeg4", "-c:a", "mp2", out});
    const TProgramResult run = RunHalvex(args, Dir); // hung for ever before the graph's input was decoded
    ASSERT_EQ(run.ExitCode, 0) << c.Graph[1] << "\n" << run.Stderr;
    const TProbeResult result = ProbeMedia(out);
    ASSERT_TRUE(result.Opened) << result.Error;
    EXPECT_EQ(result.Count("video"), c.Videos) << c.Graph[1];
    ASSERT_FALSE(result.Streams.empty());
    EXPECT_EQ(result.Streams[0].Type, "video") << c.Graph[1];
    EXPECT_EQ(result.Streams[0].Width, c.FirstWidth) << c.Graph[1];
    EXPECT_EQ(result.Streams[0].DecodedFrames, 24) << c.Graph[1]; // as the tool: the source lacks a picture
    EXPECT_EQ(result.Count("audio"), c.Graph.size() > 2 ? 0 : 1) << c.Graph[1];
  }
}

TEST_F(EncoderCliTest, FailuresExitNonZeroWithTheEngineText) {
  const std::string out = Dir + "/out.avi";
  // Each row names the text that its own mistake must produce. The exit code alone would not tell
  // a refused option from a missing file or a crash.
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
  // Three rows share this output path, so one check after the loop covers them; the encoder row
  // has its own file, odd.mpg.
  EXPECT_NE(stat(out.c_str(), &st), 0);
  EXPECT_NE(stat((Dir + "/odd.mpg").c_str(), &st), 0);

  // A second task that cannot be set up: the first task's output, opened already, goes too.
  const std::string first = Dir + "/first.avi";
  // --next starts another task in the same command. The first is valid by itself, and only the
  // second has a missing input.
  const TProgramResult run = RunHalvex(
      {"ffmpeg", "-i", FixturePath("avi_mpeg4_mp3.avi"), first, "--next", "-i", Dir + "/missing.avi", out}, Dir);
  EXPECT_NE(run.ExitCode, 0);
  // Tasks are counted from 0 in the messages, so "task 1" is the second one.
  EXPECT_NE(run.Stderr.find("task 1: "), std::string::npos) << run.Stderr;
  EXPECT_NE(stat(first.c_str(), &st), 0);
}

// An encoder this build lacks (AMR): the terminal says which one and, for a muxer's default, what
// to do, each once and with no stray cause; the run fails and leaves no file.
TEST_F(EncoderCliTest, AMissingEncoderIsNamedWithWhatToDo) {
  if (ff::avcodec_find_encoder(AV_CODEC_ID_AMR_NB))
    GTEST_SKIP() << "this FFmpeg build has an AMR-NB encoder";
  const std::string source = FixturePath("avi_mpeg4_mp3.avi"), out = Dir + "/out.amr";
  const struct {
    const char *Name;
    std::vector<std::string> Codec;
    std::vector<std::string> Texts;
  } cases[] = {
      {"the muxer's default",
       {},
       {"Automatic encoder selection failed for output stream #0:0. Default encoder for format amr (codec amr_nb) is "
        "probably disabled. Please choose an encoder manually.",
        "Encoder (codec amr_nb) not found for output stream #0:0"}},
      {"named by its codec", {"-c:a", "amr_nb"}, {"Unknown encoder \"amr_nb\""}},
      {"named by its library", {"-c:a", "libopencore_amrnb"}, {"Unknown encoder \"libopencore_amrnb\""}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.Name);
    std::vector<std::string> args = {"ffmpeg", "-i", source, "-t", "1"};
    args.insert(args.end(), c.Codec.begin(), c.Codec.end());
    args.push_back(out);
    const TProgramResult run = RunHalvex(args, Dir);
    EXPECT_NE(run.ExitCode, 0);
    for (const std::string &text : c.Texts) {
      const size_t at = run.Stderr.find(text);
      ASSERT_NE(at, std::string::npos) << text << "\n" << run.Stderr;
      EXPECT_EQ(run.Stderr.find(text, at + 1), std::string::npos) << "said twice: " << text;
    }
    EXPECT_EQ(run.Stderr.find("No such file"), std::string::npos) << run.Stderr;
    EXPECT_EQ(run.Stderr.find("Please check error log"), std::string::npos) << run.Stderr;
    EXPECT_EQ(Listing(Dir), std::vector<std::string>{"stderr.txt"}) << "no output, no temporary file";
  }
}

TEST_F(EncoderCliTest, ExistingOutputNeedsYes) {
  // The text is written in a block of its own, so the stream is closed and the file complete
  // before halvex starts.
  const std::string out = Dir + "/exists.avi";
  { std::ofstream(out) << "keep me"; }
  const std::vector<std::string> args = {"ffmpeg", "-i", FixturePath("avi_mpeg4_mp3.avi"), "-t", "1", out};
  TProgramResult run = RunHalvex(args, Dir);
  EXPECT_NE(run.ExitCode, 0);
  EXPECT_NE(run.Stderr.find("already exists"), std::string::npos) << run.Stderr;
  std::ifstream in(out);
  std::string kept;
  std::getline(in, kept);
  // Refusing is not enough: the old content must survive, so the file may not be opened for
  // writing before the check.
  EXPECT_EQ(kept, "keep me");

  std::vector<std::string> withYes = args;
  // -y goes in at index 1, right after "ffmpeg" and before -i. Everything else stays the same, so
  // only this option can explain the different result.
  withYes.insert(withYes.begin() + 1, "-y");
  run = RunHalvex(withYes, Dir);
  ASSERT_EQ(run.ExitCode, 0) << run.Stderr;
  const TProbeResult result = ProbeMedia(out);
  ASSERT_TRUE(result.Opened) << result.Error;
  ASSERT_NE(result.First("video"), nullptr);
  // -t 1 at 25 fps gives exactly 25 frames, and a file that opens and decodes shows that the old
  // text was replaced.
  EXPECT_EQ(result.First("video")->DecodedFrames, 25);
}

// "-" is standard output. A stream that cannot be rewritten at the end keeps what its header said
// first: -t is handed to the muxer as the expected length, so FLV's header states it (as the ffmpeg
// tool's, byte for byte).
TEST_F(EncoderCliTest, StandardOutputGetsTheExpectedLength) {
  const std::string source = FixturePath("avi_mpeg4_mp3.avi");
  const std::vector<std::string> options = {"-t", "1.5", "-an", "-fflags", "+bitexact", "-flags", "+bitexact",
                                            "-f", "flv", "-"};
  std::vector<std::string> args = {"ffmpeg", "-v", "error", "-nostats", "-i", source};
  args.insert(args.end(), options.begin(), options.end());
  const probe::TCommandResult ours = probe::RunHalvexCommand(args, Dir + "/err.txt");
  ASSERT_EQ(ours.Status, 0) << ours.Err;
  std::string toolCommand = "ffmpeg -nostdin -v error -i " + probe::ShellQuote(source);
  for (const auto &o : options)
    toolCommand += " " + probe::ShellQuote(o);
  const probe::TCommandResult tool = probe::RunCommand(toolCommand, Dir + "/tool_err.txt");
  ASSERT_EQ(tool.Status, 0) << tool.Err;
  ASSERT_GT(ours.Out.size(), 1000u);
  EXPECT_EQ(ours.Out.size(), tool.Out.size());
  EXPECT_TRUE(ours.Out == tool.Out) << "differs from the ffmpeg tool's stream";
}

TEST_F(EncoderCliTest, SeveralTasksSideBySide) {
  // Three tasks with two allowed at once: at least one must wait for another to finish, so the
  // hand-over to a waiting task is covered too.
  std::vector<std::string> args = {"ffmpeg", "--parallel", "2"};
  for (int i = 0; i < 3; ++i) {
    // --next separates tasks and does not introduce them: three tasks need two of them.
    if (i > 0)
      args.push_back("--next");
    // An entry without characters marks the place of the input path, which is a std::string built
    // at run time and cannot stand in this list of plain C strings.
    for (const char *a : {"-i", "", "-c:v", "mpeg4", "-s", "320x240", "-an", "-t", "1"})
      args.push_back(*a ? a : FixturePath("avi_mpeg4_mp3.avi"));
    args.push_back(Dir + "/multi_" + std::to_string(i) + ".avi");
  }
  const TProgramResult run = RunHalvex(args, Dir);
  ASSERT_EQ(run.ExitCode, 0) << run.Stderr;
  // Every task has its own output file, and each must be complete: 25 frames for 1 s, at the width
  // its own -s gave, and no sound because of -an.
  for (int i = 0; i < 3; ++i) {
    const TProbeResult result = ProbeMedia(Dir + "/multi_" + std::to_string(i) + ".avi");
    ASSERT_TRUE(result.Opened) << result.Error;
    ASSERT_NE(result.First("video"), nullptr);
    EXPECT_EQ(result.First("video")->Width, 320);
    EXPECT_EQ(result.First("video")->DecodedFrames, 25);
    EXPECT_EQ(result.Count("audio"), 0);
  }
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

// Two passes: pass 1 writes its statistics under the -passlogfile prefix, pass 2 reads them back,
// and the logs stay for further second passes, as with the ffmpeg tool: the logs and pass 2's
// pictures are the tool's, byte for byte. Without its log, pass 2 fails with the reason.
TEST_F(EncoderCliTest, TwoPassLogFilesAreWrittenReadAndKept) {
  struct TCase {
    const char *Name, *Ext;
    std::vector<std::string> Codec;
    std::vector<std::string> Logs; // what pass 1 leaves beside the prefix
    const char *MissingLog;        // what pass 2 says without them
  } cases[] = {
      {"mpeg4", "avi", {"-c:v", "mpeg4"}, {"-0.log"}, "Error reading log file"},
      {"libx264", "mp4", {"-c:v", "libx264", "-preset", "veryfast"}, {"-0.log", "-0.log.mbtree"}, "can't open"},
  };
  for (const TCase &c : cases) {
    SCOPED_TRACE(c.Name);
    const std::string ours = Dir + "/" + c.Name + "_ours", tool = Dir + "/" + c.Name + "_tool";
    std::filesystem::create_directory(ours);
    std::filesystem::create_directory(tool);
    auto args = [&](int Pass, const std::string &Folder) {
      std::vector<std::string> a = {"-i", FixturePath("avi_mpeg4_mp3.avi"), "-t", "1", "-s", "320x240", "-an", "-b:v", "300k",
                                    "-vsync", "vfr", "-fflags", "+bitexact", "-flags", "+bitexact"};
      a.insert(a.end(), c.Codec.begin(), c.Codec.end());
      for (const std::string &o : {std::string("-pass"), std::to_string(Pass), std::string("-passlogfile"),
                                   Folder + "/stats", Folder + "/pass" + std::to_string(Pass) + "." + c.Ext})
        a.push_back(o);
      return a;
    };
    auto runOurs = [&](int Pass) {
      std::vector<std::string> a = {"ffmpeg", "-y", "-v", "error"};
      const std::vector<std::string> rest = args(Pass, ours);
      a.insert(a.end(), rest.begin(), rest.end());
      return RunHalvex(a, Dir);
    };
    for (int pass : {1, 2}) {
      const TProgramResult run = runOurs(pass);
      ASSERT_EQ(run.ExitCode, 0) << run.Stderr;
      std::string command = "ffmpeg -nostdin -v error";
      for (const std::string &a : args(pass, tool))
        command += " " + probe::ShellQuote(a);
      ASSERT_EQ(std::system(command.c_str()), 0) << command;
    }
    std::vector<std::string> expected = {std::string("pass1.") + c.Ext, std::string("pass2.") + c.Ext};
    for (const std::string &log : c.Logs)
      expected.push_back("stats" + log);
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(Listing(tool), expected);
    EXPECT_EQ(Listing(ours), expected);
    for (const std::string &log : c.Logs) {
      const std::string ourLog = ReadFile(ours + "/stats" + log);
      EXPECT_GT(ourLog.size(), 100u) << log;
      EXPECT_TRUE(ourLog == ReadFile(tool + "/stats" + log)) << log << " differs from the ffmpeg tool's";
    }
    const std::vector<int> pictures = VideoPacketSizes(ours + "/pass2." + c.Ext);
    EXPECT_GE(pictures.size(), 20u);
    EXPECT_EQ(pictures, VideoPacketSizes(tool + "/pass2." + c.Ext));

    std::filesystem::remove(ours + "/stats" + c.Logs.back());
    const TProgramResult lost = runOurs(2);
    EXPECT_NE(lost.ExitCode, 0);
    EXPECT_NE(lost.Stderr.find(c.MissingLog), std::string::npos) << lost.Stderr;
  }
}

// -vstats_file: one line per encoded picture with its number, quantiser, size, the running total,
// time, rates and picture type; the sizes are those of the pictures in the file.
TEST_F(EncoderCliTest, VideoStatisticsHaveALinePerPicture) {
  const std::string out = Dir + "/v.avi", stats = Dir + "/vstats.log";
  const TProgramResult run = RunHalvex({"ffmpeg", "-i", FixturePath("avi_mpeg4_mp3.avi"), "-t", "2", "-an", "-c:v",
                                        "mpeg4", "-vstats_file", stats, out},
                                       Dir);
  ASSERT_EQ(run.ExitCode, 0) << run.Stderr;
  const std::vector<int> sizes = VideoPacketSizes(out);
  const std::vector<std::string> lines = Lines(ReadFile(stats));
  ASSERT_GE(sizes.size(), 45u);
  ASSERT_EQ(lines.size(), sizes.size());
  const std::regex line(R"(frame= +(\d+) q= +(\d+\.\d) f_size= +(\d+) s_size= +(\d+)kB time= +(\d+\.\d{3}) )"
                        R"(br= +(\d+\.\d)kbits/s avg_br= +(\d+\.\d)kbits/s type= ([IPB]))");
  int64_t total = 0;
  double lastTime = -1;
  for (size_t i = 0; i < lines.size(); ++i) {
    SCOPED_TRACE(lines[i]);
    std::smatch m;
    ASSERT_TRUE(std::regex_match(lines[i], m, line));
    EXPECT_EQ(std::stoul(m[1]), i + 1);
    EXPECT_GT(std::stod(m[2]), 0);
    EXPECT_EQ(std::stoi(m[3]), sizes[i]);
    total += sizes[i];
    EXPECT_LE(std::abs(std::stod(m[4]) - total / 1024.0), 0.5);
    EXPECT_GT(std::stod(m[5]), lastTime);
    lastTime = std::stod(m[5]);
    EXPECT_NEAR(std::stod(m[6]), sizes[i] * 8 * 25 / 1000.0, 0.1); // one picture's bits at 25 per second
    if (i == 0) {
      EXPECT_EQ(m[8], "I");
    }
  }
  EXPECT_NEAR(lastTime, 2.0, 0.1);
}

// -progress: blocks of key=value lines, each ending with "progress=continue", the last with
// "progress=end"; every block has the keys of FFmpeg 5.1's blocks in their order and formats,
// frames and time only grow, and the last block states the finished file.
TEST_F(EncoderCliTest, ProgressBlocksTellTheRunsCourse) {
  const std::string out = Dir + "/p.avi", progress = Dir + "/progress.txt";
  const TProgramResult run = RunHalvex(
      {"ffmpeg", "-re", "-i", FixturePath("avi_mpeg4_mp3.avi"), "-t", "2", "-progress", progress, out}, Dir);
  ASSERT_EQ(run.ExitCode, 0) << run.Stderr;
  struct TBlock {
    std::vector<std::string> Keys;
    std::map<std::string, std::string> Values;
  };
  std::vector<TBlock> blocks(1);
  const std::regex pair(R"(([a-z0-9_]+)=(.*))");
  for (const std::string &text : Lines(ReadFile(progress))) {
    std::smatch m;
    ASSERT_TRUE(std::regex_match(text, m, pair)) << text;
    blocks.back().Keys.push_back(m[1]);
    blocks.back().Values[m[1]] = m[2];
    if (m[1] == "progress")
      blocks.emplace_back();
  }
  ASSERT_TRUE(blocks.back().Keys.empty()) << "the file ends inside a block";
  blocks.pop_back();
  ASSERT_GE(blocks.size(), 3u); // a run of 2 s reports twice a second
  const std::vector<std::string> keys = {"frame",       "fps",         "stream_0_0_q", "bitrate",
                                         "total_size",  "out_time_us", "out_time_ms",  "out_time",
                                         "dup_frames",  "drop_frames", "speed",        "progress"};
  const std::map<std::string, std::regex> formats = {
      {"frame", std::regex(R"(\d+)")},
      {"fps", std::regex(R"(\d+\.\d\d)")},
      {"stream_0_0_q", std::regex(R"(-?\d+\.\d)")},
      {"bitrate", std::regex(R"( *\d+\.\dkbits/s|N/A)")},
      {"total_size", std::regex(R"(\d+)")},
      {"out_time_us", std::regex(R"(\d+)")},
      {"out_time_ms", std::regex(R"(\d+)")},
      {"out_time", std::regex(R"(\d\d:\d\d:\d\d\.\d{6})")},
      {"dup_frames", std::regex(R"(\d+)")},
      {"drop_frames", std::regex(R"(\d+)")},
      {"speed", std::regex(R"( *[0-9.e+]+x|N/A)")},
      {"progress", std::regex("continue|end")}};
  long lastFrame = 0, lastTimeUs = -1;
  for (size_t i = 0; i < blocks.size(); ++i) {
    auto &b = blocks[i].Values;
    SCOPED_TRACE("block " + std::to_string(i));
    EXPECT_EQ(blocks[i].Keys, keys);
    for (const auto &[key, format] : formats)
      EXPECT_TRUE(std::regex_match(b[key], format)) << key << "=" << b[key];
    EXPECT_EQ(b["progress"], i + 1 < blocks.size() ? "continue" : "end");
    const long frame = std::stol(b["frame"]), timeUs = std::stol(b["out_time_us"]);
    EXPECT_EQ(b["out_time_ms"], b["out_time_us"]); // the older key has always carried microseconds
    EXPECT_GE(frame, lastFrame);
    EXPECT_GE(timeUs, lastTimeUs);
    char clock[32];
    std::snprintf(clock, sizeof clock, "%02ld:%02ld:%02ld.%06ld", timeUs / 3600000000, timeUs / 60000000 % 60,
                  timeUs / 1000000 % 60, timeUs % 1000000);
    EXPECT_EQ(b["out_time"], clock);
    if (timeUs > 0) {
      const double bitrate = std::stod(b["bitrate"]);
      EXPECT_NEAR(bitrate, std::stoll(b["total_size"]) * 8 / (timeUs / 1000.0), 0.05 + bitrate * 1e-3);
    }
    lastFrame = frame;
    lastTimeUs = timeUs;
  }
  // The first block may come before the first picture (as in the ffmpeg tool, it is written as soon as the
  // header is); at least one block reports the run part-way.
  EXPECT_LT(std::stol(blocks.front().Values["frame"]), lastFrame);
  EXPECT_TRUE(std::any_of(blocks.begin(), blocks.end(), [&](TBlock &b) {
    const long frame = std::stol(b.Values["frame"]);
    return frame > 0 && frame < lastFrame;
  }));
  // -re reads at the input's own pace: 2 s of output took about 2 s
  const double speed = std::stod(blocks.back().Values["speed"]);
  EXPECT_GT(speed, 0.3);
  EXPECT_LT(speed, 1.5);
  const TProbeResult result = ProbeMedia(out);
  ASSERT_TRUE(result.Opened) << result.Error;
  ASSERT_NE(result.First("video"), nullptr);
  EXPECT_EQ(lastFrame, result.First("video")->DecodedFrames);
  ASSERT_GT(result.DurationUs, 0);
  EXPECT_NEAR(lastTimeUs, result.DurationUs, 40000); // within one frame at 25 fps
  EXPECT_EQ(std::stoll(blocks.back().Values["total_size"]), static_cast<long long>(std::filesystem::file_size(out)));
}

} // namespace
} // namespace halvex
