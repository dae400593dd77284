// Conversions driven directly through a task (no component), checked by probing the output.
#include "engine/FFmpeg.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "engine/AVCodecStubs.h"
#include "engine/AVFormatStubs.h"
#include "engine/AVUtilStubs.h"
#include "engine/FFLoad.h"
#include "unit/engine/EngineTestSupport.h"

namespace halvex {
namespace {

namespace fs = std::filesystem;

using enginetest::Fixture;

// What the output holds, read back with the demuxer.
struct TProbe {
  // Stays false when the file cannot be opened or its streams cannot be read; the other fields
  // then keep their zero or empty defaults.
  bool Opened = false;
  double Duration = 0;   // seconds
  std::string VideoCodec, AudioCodec;
  int Width = 0, Height = 0;
  int VideoStreams = 0, AudioStreams = 0;
  double FrameRate = 0;
  int64_t VideoFrames = 0; // counted packets
};

// Describes the first stream of each kind and counts the rest, then reads the whole file to count
// the video packets. The context is closed on each path that opened it.
TProbe Probe(const std::string &File) {
  TProbe p;
  AVFormatContext *ic = nullptr;
  if (ff::avformat_open_input(&ic, File.c_str(), nullptr, nullptr) < 0)
    return p;
  if (ff::avformat_find_stream_info(ic, nullptr) < 0) {
    ff::avformat_close_input(&ic);
    return p;
  }
  p.Opened = true;
  // The demuxer gives the duration in microseconds, so 3000000 becomes 3.0. An unknown duration is
  // a negative marker value and is reported as 0.
  p.Duration = ic->duration > 0 ? ic->duration / 1e6 : 0;
  // No packet has stream index -1, so a file without video ends with VideoFrames at 0.
  int videoIndex = -1;
  for (unsigned i = 0; i < ic->nb_streams; i++) {
    AVCodecParameters *par = ic->streams[i]->codecpar;
    if (par->codec_type == AVMEDIA_TYPE_VIDEO) {
      // The post-increment is zero for the first video stream alone, so later ones raise the count
      // but do not overwrite codec, size, rate or index.
      if (!p.VideoStreams++) {
        p.VideoCodec = std::string(ff::avcodec_get_name(par->codec_id));
        p.Width = par->width;
        p.Height = par->height;
        p.FrameRate = av_q2d(ic->streams[i]->avg_frame_rate);
        videoIndex = static_cast<int>(i);
      }
    } else if (par->codec_type == AVMEDIA_TYPE_AUDIO) {
      if (!p.AudioStreams++)
        p.AudioCodec = std::string(ff::avcodec_get_name(par->codec_id));
    }
  }
  AVPacket *pkt = ff::av_packet_alloc();
  while (ff::av_read_frame(ic, pkt) >= 0) {
    if (pkt->stream_index == videoIndex)
      p.VideoFrames++;
    // av_read_frame hands over a reference with each packet; it has to be dropped before the next
    // read, for packets of other streams as well.
    ff::av_packet_unref(pkt);
  }
  ff::av_packet_free(&pkt);
  ff::avformat_close_input(&ic);
  return p;
}

class FFmpegTask : public ::testing::Test {
protected:
  // Runs once before the first test of the suite. The conversions and Probe both call into the
  // FFmpeg libraries, so nothing here can work if this load fails.
  static void SetUpTestSuite() { ASSERT_TRUE(FFLoader().LoadLibraries(FullLibrarySet)) << FFLoader().LastLoadError(); }

  void SetUp() override {
    // mkdtemp replaces the X characters in place, so this must be a writable array, and Dir is
    // taken from it only after the call.
    char tmpl[] = "/tmp/halvex_transcode_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    Dir = tmpl;
  }
  void TearDown() override {
    // The overload with an error code does not throw, so a folder that cannot be removed does not
    // fail a test that passed.
    std::error_code ec;
    fs::remove_all(Dir, ec);
  }
  std::string Out(const char *Name) const { return Dir + "/" + Name; }

  // A task with one input per file and one output; runs it in the calling thread.
  struct TRun {
    // With Error also false this means the run was stopped or never started, for instance because
    // Convert returned early.
    bool Finished = false;
    bool Error = false;
    std::string ErrorText;
    std::vector<TProgressInfo> Reports;
    int Dups = 0, Drops = 0;
    // Keeps -1 when Convert returns before the run.
    int64_t TotalDuration = -1;
  };
  // Option text is parsed directly before the file it applies to, first for each input and then
  // for the output. ASSERT macros cannot be used in a function that returns a value, so a failed
  // open is recorded with EXPECT and the run is returned early with its defaults.
  TRun Convert(const std::vector<std::string> &Inputs, const std::string &InputOptions, const std::string &Output,
               const std::string &OutputOptions, bool Join = false) {
    TRun run;
    TCustomFFmpeg task;
    // Set to 0 instead of the default because the tests look at reports from within short runs,
    // such as the segment order 0, 1, -1 of a join.
    task.ProgressIntervalUs = 0;
    // Info is copied, so the reports can be examined after the task has been destroyed.
    task.OnProgress = [&](TCustomFFmpeg &, TProgressInfo &Info) { run.Reports.push_back(Info); };
    for (const auto &in : Inputs) {
      task.ParseOptions(InputOptions);
      int r = task.OpenInputFile(in);
      EXPECT_GE(r, 0) << task.LastErrorMessage;
      if (r < 0)
        return run;
    }
    task.ParseOptions(OutputOptions);
    int r = task.OpenOutputFile(Output, Join);
    EXPECT_GE(r, 0) << task.LastErrorMessage;
    if (r < 0)
      return run;
    // Joining needs all inputs and the output to be open already, and has to be done before the
    // run starts.
    if (Join) {
      EXPECT_EQ(task.JoinInputs(), 0) << task.LastErrorMessage;
    }
    // The run takes place in this thread, so the results read below are final once the call
    // returns.
    task.StartRun(false);
    run.Finished = task.Finished();
    run.Error = task.HasError();
    run.ErrorText = task.ErrorText();
    run.Dups = task.DupFrames();
    run.Drops = task.DropFrames();
    run.TotalDuration = task.TotalDuration();
    return run;
  }

  std::string Dir;
};

TEST_F(FFmpegTask, ScaledMpeg4WithBitRatesAndThreads) {
  std::string out = Out("scaled.avi");
  // The filter argument is quoted inside the option text, which checks the parsing of quotes along
  // with the conversion.
  TRun run = Convert({Fixture("avi_mpeg4_mp3.avi")}, "",
                     out, "-b:v 768k -c:v mpeg4 -c:a libmp3lame -b:a 128k -vf \"scale=320:240\" -threads 2");
  ASSERT_FALSE(run.Error) << run.ErrorText;
  EXPECT_TRUE(run.Finished);
  TProbe p = Probe(out);
  ASSERT_TRUE(p.Opened);
  EXPECT_EQ(p.VideoCodec, "mpeg4");
  EXPECT_EQ(p.AudioCodec, "mp3");
  EXPECT_EQ(p.Width, 320);
  EXPECT_EQ(p.Height, 240);
  EXPECT_NEAR(p.Duration, 3.0, 0.1);
  // 75 pictures; the source skips one time stamp, which constant frame rate fills with a copy.
  EXPECT_NEAR(p.VideoFrames, 75, 1);
  ASSERT_FALSE(run.Reports.empty());
  // The closing report carries -1 in place of an input's index.
  EXPECT_EQ(run.Reports.back().FileIndex, -1);
  // Compared without tolerance: however many pictures the rate control produced, the final report
  // has to name the number that is in the file.
  EXPECT_EQ(run.Reports.back().FrameNumber, p.VideoFrames);
  EXPECT_GT(run.Reports.back().TotalSize, 0);
  EXPECT_NEAR(run.Reports.back().TotalDuration / 1e6, 3.0, 0.1);
}

// The output uses another container than the input, so the packets are rewrapped although they are
// not encoded again.
TEST_F(FFmpegTask, StreamCopyKeepsCodecsAndDuration) {
  std::string out = Out("copy.mkv");
  TRun run = Convert({Fixture("mp4_h264_aac.mp4")}, "", out, "-c copy");
  ASSERT_FALSE(run.Error) << run.ErrorText;
  EXPECT_TRUE(run.Finished);
  TProbe p = Probe(out);
  ASSERT_TRUE(p.Opened);
  EXPECT_EQ(p.VideoCodec, "h264");
  EXPECT_EQ(p.AudioCodec, "aac");
  EXPECT_EQ(p.Width, 1280);
  // No tolerance here: copied packets are neither dropped nor duplicated to reach a constant frame
  // rate.
  EXPECT_EQ(p.VideoFrames, 75);
  EXPECT_NEAR(p.Duration, 3.0, 0.1);
}

TEST_F(FFmpegTask, RecordingTimeLimitsEveryStream) {
  std::string out = Out("five.avi");
  TRun run = Convert({Fixture("long_10s.avi")}, "", out, "-c:v mpeg4 -c:a libmp3lame -t 5");
  ASSERT_FALSE(run.Error) << run.ErrorText;
  EXPECT_TRUE(run.Finished);
  // The task's total is the 5 seconds asked for, in microseconds, and not the 10 seconds of the
  // source. Progress shown against the source length would end at half.
  EXPECT_EQ(run.TotalDuration, 5000000);
  TProbe p = Probe(out);
  ASSERT_TRUE(p.Opened);
  EXPECT_NEAR(p.Duration, 5.0, 0.1);
  // 5 seconds at 25 pictures per second make 125.
  EXPECT_NEAR(p.VideoFrames, 125, 1);
}

TEST_F(FFmpegTask, HigherFrameRateDuplicatesFrames) {
  std::string out = Out("thirty.avi");
  TRun run = Convert({Fixture("long_10s.avi")}, "", out, "-c:v mpeg4 -an -r 30 -t 2");
  ASSERT_FALSE(run.Error) << run.ErrorText;
  TProbe p = Probe(out);
  ASSERT_TRUE(p.Opened);
  EXPECT_NEAR(p.FrameRate, 30.0, 0.01);
  // 2 seconds at 30 per second make 60 pictures. The source supplies 50 for that time, which
  // leaves the 10 copies expected below.
  EXPECT_NEAR(p.VideoFrames, 60, 1);
  // 25 -> 30 per second: one copy per five pictures.
  EXPECT_NEAR(run.Dups, 10, 2);
  EXPECT_EQ(run.Drops, 0);
}

// The input has two video streams and no mapping is given. The size of the single output stream
// shows which of them was chosen.
TEST_F(FFmpegTask, LargestVideoStreamIsSelected) {
  std::string out = Out("largest.avi");
  TRun run = Convert({Fixture("two_video_streams.mkv")}, "", out, "-c:v mpeg4");
  ASSERT_FALSE(run.Error) << run.ErrorText;
  TProbe p = Probe(out);
  ASSERT_TRUE(p.Opened);
  EXPECT_EQ(p.VideoStreams, 1);
  EXPECT_EQ(p.Width, 640);
  EXPECT_EQ(p.Height, 480);
}

// The sources last 3 and 10 seconds and hold about 75 and 250 pictures, so the joined file should
// have 13 seconds and 325 pictures. The tolerances are twice those of a single file.
TEST_F(FFmpegTask, JoinedInputsFollowEachOther) {
  std::string out = Out("joined.avi");
  TRun run = Convert({Fixture("avi_mpeg4_mp3.avi"), Fixture("long_10s.avi")}, "", out,
                     "-c:v mpeg4 -c:a libmp3lame -b:a 128k", true);
  ASSERT_FALSE(run.Error) << run.ErrorText;
  EXPECT_TRUE(run.Finished);
  TProbe p = Probe(out);
  ASSERT_TRUE(p.Opened);
  EXPECT_EQ(p.VideoStreams, 1);
  EXPECT_EQ(p.AudioStreams, 1);
  EXPECT_NEAR(p.Duration, 13.0, 0.2);
  EXPECT_NEAR(p.VideoFrames, 325, 2);
  EXPECT_NEAR(run.TotalDuration / 1e6, 13.0, 0.2);
  // Reports name segment 0, then 1, and the final one -1.
  ASSERT_GE(run.Reports.size(), 3u);
  // Runs of equal indexes are folded into one entry: 0, 0, 1, 1, -1 becomes 0, 1, -1. A report
  // that fell back from segment 1 to segment 0 would add an entry and fail the comparison.
  std::vector<int> order;
  for (const auto &r : run.Reports)
    if (order.empty() || order.back() != r.FileIndex)
      order.push_back(r.FileIndex);
  EXPECT_EQ(order, (std::vector<int>{0, 1, -1}));
}

// The two inputs differ in their streams. Opening the output in join mode still succeeds; the
// refusal comes from JoinInputs, which must then take the opened output back.
TEST_F(FFmpegTask, JoinOfDifferentLayoutsIsRefusedWithoutLeavingAFile) {
  std::string out = Out("refused.avi");
  TCustomFFmpeg task;
  task.ParseOptions("");
  ASSERT_GE(task.OpenInputFile(Fixture("avi_mpeg4_mp3.avi")), 0) << task.LastErrorMessage;
  task.ParseOptions("");
  ASSERT_GE(task.OpenInputFile(Fixture("two_video_streams.mkv")), 0) << task.LastErrorMessage;
  task.ParseOptions("-c:v mpeg4 -c:a libmp3lame");
  ASSERT_GE(task.OpenOutputFile(out, true), 0) << task.LastErrorMessage;
  EXPECT_LT(task.JoinInputs(), 0);
  // The text is compared letter by letter, including its spelling, so a change to the message has
  // to be made here as well.
  EXPECT_EQ(task.LastErrorMessage, "Cannot join files with diffrent steams state");
  EXPECT_EQ(task.OutputFileCount(), 0);
  EXPECT_FALSE(fs::exists(out));
}

// Stops a threaded run from its own progress handler. The file must then hold the pictures up to
// about that point and open normally, which an MP4 without its trailer would not.
TEST_F(FFmpegTask, StopMidRunStillWritesTheTrailer) {
  std::string out = Out("stopped.mp4");
  TCustomFFmpeg task;
  // Shared with a handler that runs while the task works in another thread, hence atomic, like the
  // terminated flag.
  std::atomic<int> reports{0};
  task.ProgressIntervalUs = 0;
  task.OnProgress = [&](TCustomFFmpeg &Task, TProgressInfo &Info) {
    // The counter is reached only when the first two conditions hold, so it counts reports from
    // picture 50 on, and Stop is called for the first of them alone.
    if (Info.FileIndex >= 0 && Info.FrameNumber >= 50 && reports++ == 0)
      Task.Stop(false);
  };
  std::atomic<bool> terminated{false};
  task.OnTerminate = [&](TCustomFFmpeg &) { terminated = true; };
  task.ParseOptions("");
  ASSERT_GE(task.OpenInputFile(Fixture("long_10s.avi")), 0) << task.LastErrorMessage;
  task.ParseOptions("-c:v libx264 -preset ultrafast -c:a aac");
  ASSERT_GE(task.OpenOutputFile(out, false), 0) << task.LastErrorMessage;
  ASSERT_TRUE(task.StartRun(true));
  // The handlers refer to local variables and the output is probed below, so the worker must have
  // ended first.
  task.WaitFor();
  EXPECT_TRUE(terminated);
  // A stopped task counts neither as finished nor as failed.
  EXPECT_FALSE(task.Finished());
  EXPECT_FALSE(task.HasError()) << task.ErrorText();
  TProbe p = Probe(out);
  ASSERT_TRUE(p.Opened);
  EXPECT_EQ(p.VideoCodec, "h264");
  // The stop came at picture 50, so more than 40 have to be there; the full source would give 250.
  // The duration limits below follow the same idea.
  EXPECT_GT(p.VideoFrames, 40);
  EXPECT_LT(p.VideoFrames, 250);
  EXPECT_GT(p.Duration, 1.0);
  EXPECT_LT(p.Duration, 9.5);
}

// A run that cannot start still reports its end through OnTerminate, once, so a caller waiting for
// that event is not left hanging.
TEST_F(FFmpegTask, StartWithoutOutputTerminatesWithTheReason) {
  TCustomFFmpeg task;
  int terminations = 0;
  task.OnTerminate = [&](TCustomFFmpeg &) { terminations++; };
  task.ParseOptions("");
  ASSERT_GE(task.OpenInputFile(Fixture("avi_mpeg4_mp3.avi")), 0);
  EXPECT_FALSE(task.StartRun(true));
  EXPECT_EQ(terminations, 1);
  EXPECT_TRUE(task.HasError());
  EXPECT_EQ(task.ErrorText(), "At least one output file must be specified");
  EXPECT_FALSE(task.StartRun(false)); // a terminated task does not run again
  EXPECT_EQ(terminations, 1);
}

// Hooks and volume changes need decoded frames, which a copied stream does not have. Opening the
// output accepts the combination; the check is made when the run starts and shows up as the task's
// error.
TEST_F(FFmpegTask, CopyTogetherWithHooksIsRefusedAtStart) {
  struct TCase {
    const char *Options;
    // Which hook to install for the case. The volume case needs none, since the option alone
    // conflicts with copying.
    bool VideoHook, AudioHook;
    const char *Message;
  } cases[] = {
      {"-c:v copy -an", true, false, "-vcodec copy and VideoHook are incompatible (frames are not decoded)"},
      {"-c:a copy -vn -vol 512", false, false, "-acodec copy and -vol are incompatible (frames are not decoded)"},
      {"-c:a copy -vn", false, true, "-acodec copy and AudioHook are incompatible (frames are not decoded)"},
  };
  for (const TCase &c : cases) {
    SCOPED_TRACE(c.Options);
    std::string out = Out("hooked.mkv");
    TCustomFFmpeg task;
    // Installed before the options are parsed and the output is opened, so the hook is known by
    // the time the start is checked.
    if (c.VideoHook)
      task.OnVideoInputHook = [](TCustomFFmpeg &, THookInfo &) {};
    if (c.AudioHook)
      task.OnAudioHook = [](TCustomFFmpeg &, int64_t, uint8_t *, int, int, int, AVSampleFormat) {};
    task.ParseOptions("");
    ASSERT_GE(task.OpenInputFile(Fixture("mkv_h264_ac3_sub.mkv")), 0);
    task.ParseOptions(c.Options);
    ASSERT_GE(task.OpenOutputFile(out, false), 0) << task.LastErrorMessage;
    // The return value is left unused; the error state and its exact text are what the cases
    // compare.
    task.StartRun(false);
    EXPECT_TRUE(task.HasError());
    EXPECT_EQ(task.ErrorText(), c.Message);
    EXPECT_FALSE(task.Finished());
  }
}

} // namespace
} // namespace halvex
