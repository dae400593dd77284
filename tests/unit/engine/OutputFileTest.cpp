// Outputs never harm the user's files: an output that is an input is refused, regular files are
// written under a temporary name and renamed once complete, a failed or discarded task leaves
// nothing, and a file that appeared meanwhile is kept.
#include "engine/FFOutputFile.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "engine/AVFormatStubs.h"
#include "engine/FFLoad.h"
#include "engine/FFmpeg.h"
#include "unit/engine/EngineTestSupport.h"

namespace halvex {
namespace {

namespace fs = std::filesystem;
using enginetest::Fixture;

// Opened as binary so the comparison is byte for byte. A file that cannot be opened reads as an
// empty string, not as an error.
std::string ReadAll(const std::string &File) {
  std::ifstream in(File, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Names of the folder's entries, sorted.
std::vector<std::string> Entries(const std::string &Dir) {
  // Subfolders, links and temporary files are listed too, so comparing with an exact list also
  // proves that nothing was left behind.
  std::vector<std::string> names;
  for (const auto &entry : fs::directory_iterator(Dir))
    names.push_back(entry.path().filename().string());
  // The order of a directory iterator is unspecified; sorting makes the lists comparable.
  std::sort(names.begin(), names.end());
  return names;
}

// Frames of the file's video stream (0 when it does not open: a file without its index or
// trailer fails here).
int64_t VideoPackets(const std::string &File) {
  AVFormatContext *ic = nullptr;
  if (ff::avformat_open_input(&ic, File.c_str(), nullptr, nullptr) < 0)
    return 0;
  int64_t n = 0;
  if (ff::avformat_find_stream_info(ic, nullptr) >= 0) {
    // Negative when there is no video stream. No packet has such an index, so the count then stays
    // 0.
    const int video = ff::av_find_best_stream(ic, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    AVPacket *pkt = ff::av_packet_alloc();
    while (ff::av_read_frame(ic, pkt) >= 0) {
      // Counts packets without decoding them, which is cheap and needs only a readable container.
      n += pkt->stream_index == video;
      ff::av_packet_unref(pkt);
    }
    ff::av_packet_free(&pkt);
  }
  ff::avformat_close_input(&ic);
  return n;
}

TEST(OutputFileNames, Utf8PrefixNeverCutsACharacter) {
  const std::string text = "ab\xC3\xA9\xE2\x82\xAC"; // "abé€": 2 + 2 + 3 bytes
  // The two bytes of the third character lie at 2 and 3, the three of the last at 4 to 6. A limit
  // of 3 therefore falls back to 2, limits of 5 and 6 fall back to 4, and 7 takes everything.
  const struct {
    size_t Max;
    std::string Expected;
  } cases[] = {{0, ""}, {2, "ab"}, {3, "ab"}, {4, "ab\xC3\xA9"}, {5, "ab\xC3\xA9"}, {6, "ab\xC3\xA9"},
               {7, text}, {100, text}};
  for (const auto &c : cases)
    EXPECT_EQ(Utf8Prefix(text, c.Max), c.Expected) << c.Max;
}

TEST(OutputFileNames, NumberedNamesAndLocalPaths) {
  // Only a dot in the file name counts: the one in the folder "b.c" must not be taken for the
  // start of an extension, as the next line shows for a name that has none.
  EXPECT_EQ(NewNumberedName("/a/b.c/clip.mp4", 2), "/a/b.c/clip_(new_2).mp4");
  EXPECT_EQ(NewNumberedName("/a/b.c/clip", 1), "/a/b.c/clip_(new_1)");
  // The number goes before the last extension only, so ".tar" stays part of the stem.
  EXPECT_EQ(NewNumberedName("clip.tar.mp4", 3), "clip.tar_(new_3).mp4");
  // A stem so long that the number would not fit gives way.
  const std::string longName = "/x/" + std::string(250, 'n') + ".mp4";
  const std::string numbered = NewNumberedName(longName, 12);
  EXPECT_EQ(fs::path(numbered).filename().string().size(), MaxFileNameBytes);
  EXPECT_EQ(numbered.substr(numbered.size() - 13), "_(new_12).mp4");

  // An empty path means that the address is not a local file. A colon after a slash does not start
  // a protocol, so "./odd:name.mp4" is a plain path.
  const struct {
    const char *Address, *Path;
  } cases[] = {{"/tmp/a.mp4", "/tmp/a.mp4"},       {"rel/a.mp4", "rel/a.mp4"},
               {"file:/tmp/a.mp4", "/tmp/a.mp4"},  {"unicode:utf8:/tmp/\xC3\xA9.mp4", "/tmp/\xC3\xA9.mp4"},
               {"pipe:1", ""},                     {"-", ""},
               {"http://host/a.mp4", ""},          {"udp://127.0.0.1:1234", ""},
               {"./odd:name.mp4", "./odd:name.mp4"}};
  for (const auto &c : cases)
    EXPECT_EQ(LocalFilePath(c.Address), c.Path) << c.Address;
}

class OutputFileTest : public ::testing::Test {
protected:
  static void SetUpTestSuite() { ASSERT_TRUE(FFLoader().LoadLibraries(FullLibrarySet)) << FFLoader().LastLoadError(); }
  void SetUp() override {
    char tmpl[] = "/tmp/halvex_outfile_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    Dir = tmpl;
  }
  // Ignores errors, so a file that cannot be removed does not turn into an exception here.
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(Dir, ec);
  }
  std::string Dir;
};

TEST_F(OutputFileTest, AnOutputThatIsAnInputIsRefusedBeforeAnythingIsWritten) {
  const std::string input = Dir + "/same.avi";
  fs::copy_file(Fixture("avi_mpeg4_mp3.avi"), input);
  fs::create_directory(Dir + "/sub");
  fs::create_symlink(input, Dir + "/link.avi");
  // A hard link has a path of its own and nothing to resolve, so comparing names is not enough to
  // see that it is the same file.
  fs::create_hard_link(input, Dir + "/hard.avi");
  const std::string original = ReadAll(input);
  const std::string outputs[] = {input, Dir + "/sub/../same.avi", Dir + "/link.avi", Dir + "/hard.avi",
                                 "file:" + input};
  for (const std::string &output : outputs) {
    SCOPED_TRACE(output);
    TCustomFFmpeg task;
    task.ParseOptions("");
    ASSERT_GE(task.OpenInputFile(input), 0) << task.LastErrorMessage;
    // Options that would make a valid output, so the refusal can only be about the file.
    task.ParseOptions("-c:v mpeg4 -an");
    EXPECT_LT(task.OpenOutputFile(output, false), 0);
    EXPECT_NE(task.LastErrorMessage.find("same file as input #0"), std::string::npos) << task.LastErrorMessage;
    // The refused output must not stay registered in the task.
    EXPECT_EQ(task.OutputFileCount(), 0);
  }
  // The other way round: an input added after the output it is.
  {
    TCustomFFmpeg task;
    task.ParseOptions("");
    ASSERT_GE(task.OpenInputFile(Fixture("avi_mpeg4_mp3.avi")), 0);
    task.ParseOptions("-c:v mpeg4 -an");
    // Accepted, because at this point the file is only an output. It exists already, and its
    // contents must survive until the task is freed.
    ASSERT_GE(task.OpenOutputFile(input, false), 0) << task.LastErrorMessage;
    task.ParseOptions("");
    EXPECT_LT(task.OpenInputFile(Dir + "/link.avi"), 0);
    // The input being added would be the second one, hence #1.
    EXPECT_NE(task.LastErrorMessage.find("same file as input #1"), std::string::npos) << task.LastErrorMessage;
  }
  // Checked after all the tasks are destroyed, so anything they opened has been cleaned up by now.
  EXPECT_EQ(ReadAll(input), original);
  EXPECT_EQ(Entries(Dir), (std::vector<std::string>{"hard.avi", "link.avi", "same.avi", "sub"}));
}

TEST_F(OutputFileTest, TheFinalNameAppearsOnlyWhenTheFileIsComplete) {
  const std::string out = Dir + "/clip.mp4";
  const std::string appeared = Dir + "/later.mp4";
  struct TCase {
    std::string Output;
    bool Squatter; // another file takes the name while converting
  } cases[] = {{out, false}, {appeared, true}};
  for (const TCase &c : cases) {
    SCOPED_TRACE(c.Output);
    TCustomFFmpeg task;
    // No minimum time between reports, so even this short conversion reports while it is still
    // writing.
    task.ProgressIntervalUs = 0;
    std::atomic<int> reportsWhileWriting{0};
    bool finalSeen = false, tempSeen = false;
    task.OnProgress = [&](TCustomFFmpeg &, TProgressInfo &Info) {
      // A negative FileIndex marks the final report, which is not counted. Of the others only the
      // first is examined, since the file created below would spoil a later look at the final
      // name.
      if (Info.FileIndex < 0 || reportsWhileWriting++ > 0)
        return;
      finalSeen = fs::exists(c.Output);
      // Looks for the output's own name with something appended, from "clip.mp4." to ".part". The
      // length test keeps substr within the name.
      for (const std::string &name : Entries(Dir))
        tempSeen |= name.rfind(fs::path(c.Output).filename().string() + ".", 0) == 0 &&
                    name.size() > 5 && name.substr(name.size() - 5) == ".part";
      // Comes after finalSeen is taken, so the squatter is not mistaken for the output.
      if (c.Squatter)
        std::ofstream(c.Output) << "mine";
    };
    task.ParseOptions("");
    ASSERT_GE(task.OpenInputFile(Fixture("avi_mpeg4_mp3.avi")), 0) << task.LastErrorMessage;
    // With faststart the muxer moves the index to the front after the last packet, so the file is
    // rewritten once more before it is complete.
    task.ParseOptions("-c:v libx264 -preset ultrafast -c:a aac -movflags +faststart");
    ASSERT_GE(task.OpenOutputFile(c.Output, false), 0) << task.LastErrorMessage;
    task.StartRun(false);
    ASSERT_FALSE(task.HasError()) << task.ErrorText();
    EXPECT_TRUE(task.Finished());
    EXPECT_GT(reportsWhileWriting.load(), 0);
    EXPECT_FALSE(finalSeen);
    EXPECT_TRUE(tempSeen);
    ASSERT_EQ(task.WrittenOutputNames().size(), 1u);
    // The name was free when the output was opened, so the clash shows only at the renaming. The
    // other file is kept and the result gets a number.
    if (c.Squatter) {
      EXPECT_EQ(ReadAll(c.Output), "mine");
      const std::string numbered = Dir + "/later_(new_1).mp4";
      EXPECT_EQ(task.WrittenOutputNames()[0], numbered);
      EXPECT_NEAR(VideoPackets(numbered), 75, 1);
    } else {
      EXPECT_EQ(task.WrittenOutputNames()[0], c.Output);
      EXPECT_NEAR(VideoPackets(c.Output), 75, 1); // the source skips one time stamp
    }
  }
  // Both passes share the folder. The exact list also shows that no ".part" file remains.
  EXPECT_EQ(Entries(Dir), (std::vector<std::string>{"clip.mp4", "later.mp4", "later_(new_1).mp4"}));
}

TEST_F(OutputFileTest, ExistingFileIsReplacedAndALinkKept) {
  // An existing output (the caller allowed it) is replaced when complete; a symbolic link stays a
  // link to the new file; a pipe is written as named.
  const std::string target = Dir + "/target.avi";
  // Not a playable file, so the frame count below can only come from the new one.
  std::ofstream(target) << "old";
  fs::create_symlink(target, Dir + "/link.avi");
  TCustomFFmpeg task;
  task.ParseOptions("");
  ASSERT_GE(task.OpenInputFile(Fixture("avi_mpeg4_mp3.avi")), 0);
  task.ParseOptions("-c:v mpeg4 -an -t 1");
  ASSERT_GE(task.OpenOutputFile(Dir + "/link.avi", false), 0) << task.LastErrorMessage;
  task.StartRun(false);
  ASSERT_FALSE(task.HasError()) << task.ErrorText();
  EXPECT_TRUE(fs::is_symlink(Dir + "/link.avi"));
  // One second at 25 frames per second, read through the target's own path and not through the
  // link.
  EXPECT_EQ(VideoPackets(target), 25);
  EXPECT_EQ(Entries(Dir), (std::vector<std::string>{"link.avi", "target.avi"}));

  const std::string fifo = Dir + "/fifo";
  // The plan is only computed and the pipe is never opened, which would block without a reader at
  // the other end.
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_EQ(PlanOutput(fifo).Target, TOutputTarget::AsNamed);
  EXPECT_EQ(PlanOutput("/dev/null").Target, TOutputTarget::AsNamed);
  EXPECT_EQ(PlanOutput("pipe:1").Target, TOutputTarget::AsNamed);
  // A name that does not exist yet is planned as a regular file and so goes through a temporary
  // one.
  EXPECT_EQ(PlanOutput(Dir + "/new.mp4").Target, TOutputTarget::Temporary);
}

TEST_F(OutputFileTest, StopFinishesOrDiscardsAsAsked) {
  for (auto mode : {TCustomFFmpeg::TStoppedOutputs::Finish, TCustomFFmpeg::TStoppedOutputs::Discard}) {
    const bool finish = mode == TCustomFFmpeg::TStoppedOutputs::Finish;
    SCOPED_TRACE(finish ? "finish" : "discard");
    const std::string out = Dir + "/stopped.mp4";
    TCustomFFmpeg task;
    task.StoppedOutputs = mode;
    task.ProgressIntervalUs = 0;
    task.OnProgress = [&](TCustomFFmpeg &Task, TProgressInfo &Info) {
      // The condition stays true on later reports, so Stop may be called more than once.
      if (Info.FileIndex >= 0 && Info.FrameNumber >= 50)
        Task.Stop(false);
    };
    task.ParseOptions("");
    ASSERT_GE(task.OpenInputFile(Fixture("long_10s.avi")), 0);
    task.ParseOptions("-c:v libx264 -preset ultrafast -c:a aac");
    ASSERT_GE(task.OpenOutputFile(out, false), 0) << task.LastErrorMessage;
    // Runs in a thread of its own here, so WaitFor must return before the results are read.
    ASSERT_TRUE(task.StartRun(true));
    task.WaitFor();
    // A stopped task counts as neither finished nor failed, whatever becomes of its output.
    EXPECT_FALSE(task.Finished());
    EXPECT_FALSE(task.HasError()) << task.ErrorText();
    if (finish) {
      const int64_t frames = VideoPackets(out);
      // The file opens only if its trailer was written. The lower bound leaves some slack below
      // the 50 frames of the stop; the upper one shows that the source's 250 were not all
      // converted.
      EXPECT_GT(frames, 40);
      EXPECT_LT(frames, 250);
      EXPECT_EQ(Entries(Dir), (std::vector<std::string>{"stopped.mp4"}));
      // Empties the folder for the next pass, which expects to find nothing in it.
      fs::remove(out);
    } else {
      EXPECT_TRUE(Entries(Dir).empty());
    }
  }
  // A task set up and freed without running leaves nothing either.
  {
    TCustomFFmpeg task;
    task.ParseOptions("");
    ASSERT_GE(task.OpenInputFile(Fixture("avi_mpeg4_mp3.avi")), 0);
    task.ParseOptions("-c:v mpeg4");
    ASSERT_GE(task.OpenOutputFile(Dir + "/never.avi", false), 0);
  }
  // The block above has ended, so the destructor has already removed what opening the output
  // created.
  EXPECT_TRUE(Entries(Dir).empty());
}

// A stop that comes once the trailers are written, before the files get their names (the final
// progress report comes then): a task whose stopped outputs are not wanted leaves nothing, not a
// complete file under its final name while it reports itself stopped.
TEST_F(OutputFileTest, AStopAfterTheTrailersIsTakenAtOnePoint) {
  for (auto mode : {TCustomFFmpeg::TStoppedOutputs::Finish, TCustomFFmpeg::TStoppedOutputs::Discard}) {
    const bool finish = mode == TCustomFFmpeg::TStoppedOutputs::Finish;
    SCOPED_TRACE(finish ? "finish" : "discard");
    const std::string out = Dir + "/late.avi";
    TCustomFFmpeg task;
    task.StoppedOutputs = mode;
    task.OnProgress = [&](TCustomFFmpeg &Task, TProgressInfo &Info) {
      // Only the final report stops the task, so all the packets are already written by then.
      if (Info.FileIndex < 0)
        Task.Stop(false);
    };
    task.ParseOptions("");
    ASSERT_GE(task.OpenInputFile(Fixture("avi_mpeg4_mp3.avi")), 0);
    task.ParseOptions("-c:v mpeg4 -an -t 1");
    ASSERT_GE(task.OpenOutputFile(out, false), 0) << task.LastErrorMessage;
    task.StartRun(false);
    EXPECT_FALSE(task.HasError()) << task.ErrorText();
    EXPECT_FALSE(task.Finished());
    if (finish) {
      // All 25 frames are there because the stop came too late to cut anything off.
      EXPECT_EQ(VideoPackets(out), 25);
      fs::remove(out);
    }
    // Empty in both modes: one file was removed just above, the other must never have been given
    // its name.
    EXPECT_TRUE(Entries(Dir).empty());
  }
}

TEST_F(OutputFileTest, AFailedWriteLeavesNoFile) {
  // Writes beyond the size limit fail as on a full disk (EFBIG instead of ENOSPC).
  struct rlimit old {};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
  // By default this signal ends the process. Ignored, it lets the write return an error that the
  // task can report.
  void (*oldHandler)(int) = signal(SIGXFSZ, SIG_IGN);
  TCustomFFmpeg task;
  task.ParseOptions("");
  ASSERT_GE(task.OpenInputFile(Fixture("long_10s.avi")), 0);
  task.ParseOptions("-c:v mpeg4 -q:v 2 -c:a pcm_s16le");
  ASSERT_GE(task.OpenOutputFile(Dir + "/full.avi", false), 0) << task.LastErrorMessage;
  // Only the soft limit is lowered; the hard limit stays, so the old value can be restored without
  // privileges.
  struct rlimit limited = old;
  limited.rlim_cur = 256 * 1024;
  // Set after the output is opened, so the failure comes in the middle of the run and not at the
  // opening.
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);
  task.StartRun(false);
  // The limit applies to the whole process, so it is lifted before the checks and before anything
  // else writes a file.
  setrlimit(RLIMIT_FSIZE, &old);
  signal(SIGXFSZ, oldHandler);
  EXPECT_TRUE(task.HasError());
  EXPECT_FALSE(task.Finished());
  // The system's text for EFBIG: the cause of the failed write has to reach the task's error.
  EXPECT_NE(task.ErrorText().find("File too large"), std::string::npos) << task.ErrorText();
  EXPECT_TRUE(Entries(Dir).empty());
}

} // namespace
} // namespace halvex
