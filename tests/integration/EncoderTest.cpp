// Conversions through the encoder component on real media, checked by probing the outputs.
#include "engine/FFEncode.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <map>
#include <sched.h>
#include <mutex>
#include <string>
#include <vector>

#include "ProbeUtil.h"
#include "platform/Bitmap.h"
#include "platform/MainThread.h"

namespace halvex {
namespace {

using probe::FixturePath;
using probe::ProbeMedia;
using probe::TProbeResult;

constexpr int64_t FrameUs25 = 40000; // one frame at 25 fps
constexpr int RunTimeoutMs = 10 * 60 * 1000; // a busy machine can be very slow; this only stops a hang

class EncoderTest : public ::testing::Test {
protected:
  void SetUp() override {
    SetMainThread();
    probe::EnsureLibraries();
    ASSERT_TRUE(Encoder.LoadLibraries("")) << Encoder.LastErrorMessage();
    Dir = probe::MakeTempDir("encoder");
    Encoder.OnTerminate = [this](void *, const TTerminateInfo &Info) { Events.push_back(Info); };
    Encoder.OnProgress = [this](void *, PProgressInfo Info) { Progress.push_back(*Info); };
  }
  void TearDown() override { probe::RemoveTree(Dir); }

  std::string Out(const std::string &Name) const { return Dir + "/" + Name; }

  // Adds a task with one input and one output; the task index.
  int AddConversion(const std::string &Input, const std::string &InputOptions, const std::string &Output,
                    const std::string &OutputOptions, TOutputOptions Record = {}) {
    TInputOptions in;
    in.Options = InputOptions;
    const int task = Encoder.AddTask(Input, &in);
    EXPECT_GE(task, 0) << Encoder.LastErrorMessage();
    if (task < 0)
      return task;
    Record.Options = OutputOptions;
    const int output = Encoder.SetOutput(task, Output, &Record);
    EXPECT_EQ(output, 0) << Encoder.LastErrorMessage();
    return task;
  }

  bool RunToEnd(int MaxThreads) {
    Encoder.StartTask(MaxThreads);
    return WaitPumping([this] { return !Events.empty() && Events.back().TaskIndex == -1; }, RunTimeoutMs);
  }

  const TTerminateInfo *EventOf(int TaskIndex) const {
    for (const auto &event : Events)
      if (event.TaskIndex == TaskIndex)
        return &event;
    return nullptr;
  }

  // Declared before the encoder, which goes first.
  std::string Dir;
  std::vector<TTerminateInfo> Events;
  std::vector<TProgressInfo> Progress;
  TFFEncoder Encoder;
};

// The option texts the command builder makes for an AVI item and an MP4 profile.
TEST_F(EncoderTest, BuilderStyleOptionTextMakesTheAskedForFile) {
  const std::string out = Out("example.mp4");
  AddConversion(FixturePath("avi_mpeg4_mp3.avi"), "-ss 0", out,
                "-b:v 768k -b:a 128k -ac 2 -ar 44100 -r 25 -c:a aac -astrict experimental -c:v libx264 "
                "-aspect 1.33333333333333 -t 125.4 -map 0:v -map 0:a:0 -vf \"scale=320:240\" -threads 2");
  ASSERT_TRUE(RunToEnd(1));
  ASSERT_EQ(Events.size(), 2u);
  EXPECT_TRUE(Events[0].Finished) << Events[0].ExceptionMsg;
  EXPECT_FALSE(Events[0].Exception) << Events[0].ExceptionMsg;

  const TProbeResult result = ProbeMedia(out);
  ASSERT_TRUE(result.Opened) << result.Error;
  EXPECT_TRUE(result.ReadToEnd);
  ASSERT_EQ(result.Count("video"), 1);
  ASSERT_EQ(result.Count("audio"), 1);
  const auto *video = result.First("video");
  EXPECT_EQ(video->Codec, "h264");
  EXPECT_EQ(video->Width, 320);
  EXPECT_EQ(video->Height, 240);
  EXPECT_NEAR(video->FrameRate, 25.0, 0.01);
  EXPECT_NEAR(video->DecodedFrames, 75, 1); // 3 s at 25 fps (the audio lead may add one frame)
  EXPECT_EQ(video->DecodeErrors, 0);
  EXPECT_NEAR(static_cast<double>(video->EndUs), 3000000.0, FrameUs25 + 1);
  const auto *audio = result.First("audio");
  EXPECT_EQ(audio->Codec, "aac");
  EXPECT_EQ(audio->SampleRate, 44100);
  EXPECT_EQ(audio->Channels, 2);
  EXPECT_EQ(audio->DecodeErrors, 0);
  EXPECT_NEAR(static_cast<double>(audio->EndUs), 3000000.0, 2 * FrameUs25);

  // Progress: task 0, a total known (here the -t given), the last report final (file index -1).
  ASSERT_FALSE(Progress.empty());
  EXPECT_EQ(Progress.back().FileIndex, -1);
  EXPECT_EQ(Progress.back().TaskIndex, 0);
  EXPECT_EQ(Progress.back().FrameNumber, video->DecodedFrames);
  EXPECT_GT(Progress.back().TotalDuration, 0);
  EXPECT_EQ(Progress.back().TotalSize, result.FileSize);
  EXPECT_EQ(Encoder.GetOutputOptions(0, 0).FileName, out);
}

TEST_F(EncoderTest, StreamCopyWithAVideoHookIsRefusedAtStart) {
  TOutputOptions record;
  record.VideoInputHook = true;
  std::atomic<int> hookCalls{0};
  Encoder.OnVideoInputHook = [&](void *, PHookInfo) { ++hookCalls; };
  const std::string out = Out("copy.avi");
  AddConversion(FixturePath("avi_mpeg4_mp3.avi"), "", out, "-c:v copy -c:a copy", record);
  ASSERT_TRUE(RunToEnd(1));
  const TTerminateInfo *event = EventOf(0);
  ASSERT_NE(event, nullptr);
  EXPECT_FALSE(event->Finished);
  EXPECT_TRUE(event->Exception);
  EXPECT_NE(event->ExceptionMsg.find("-vcodec copy and VideoHook are incompatible (frames are not decoded)"),
            std::string::npos)
      << event->ExceptionMsg;
  EXPECT_EQ(hookCalls.load(), 0);
}

// Five short conversions, two at a time: each task starts only when an earlier one has ended,
// each ends once, and the end of the run comes last.
TEST_F(EncoderTest, TwoThreadsRunFiveTasksInTurn) {
  constexpr int tasks = 5;
  constexpr int threads = 2;
  std::mutex lock;
  std::map<int, int> finishedWhenStarted; // task -> tasks already ended at its first picture
  TOutputOptions record;
  record.FrameInputHook = true;
  Encoder.OnFrameInputHook = [&](void *, PFrameHookInfo Info) {
    std::lock_guard<std::mutex> guard(lock);
    finishedWhenStarted.emplace(Info->TaskIndex, Encoder.FinishedCount());
  };
  for (int i = 0; i < tasks; ++i)
    AddConversion(FixturePath("avi_mpeg4_mp3.avi"), "", Out("five_" + std::to_string(i) + ".avi"),
                  "-c:v mpeg4 -s 320x240 -c:a libmp3lame -t 1.5", record);
  ASSERT_TRUE(RunToEnd(threads));

  ASSERT_EQ(Events.size(), static_cast<size_t>(tasks + 1));
  std::vector<int> order;
  for (int i = 0; i < tasks; ++i) {
    order.push_back(Events[i].TaskIndex);
    EXPECT_TRUE(Events[i].Finished) << Events[i].ExceptionMsg;
  }
  std::sort(order.begin(), order.end());
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));
  EXPECT_EQ(Events.back().TaskIndex, -1);
  EXPECT_TRUE(Events.back().Finished);

  ASSERT_EQ(finishedWhenStarted.size(), static_cast<size_t>(tasks));
  for (const auto &[task, finished] : finishedWhenStarted)
    EXPECT_GE(finished, task - threads + 1) << "task " << task << " started while " << threads << " ran";

  for (int i = 0; i < tasks; ++i) {
    const TProbeResult result = ProbeMedia(Out("five_" + std::to_string(i) + ".avi"));
    ASSERT_TRUE(result.Opened) << result.Error;
    const auto *video = result.First("video");
    ASSERT_NE(video, nullptr);
    EXPECT_EQ(video->Codec, "mpeg4");
    EXPECT_EQ(video->Width, 320);
    EXPECT_EQ(video->DecodedFrames, 38) << "1.5 s at 25 fps, rounded up"; // 0 .. 1.48 s
    ASSERT_NE(result.First("audio"), nullptr);
    EXPECT_EQ(result.First("audio")->Codec, "mp3");
  }
}

// A stop request in the middle: running and unstarted tasks end unfinished, the outputs of the
// running ones are closed properly (an MP4 without its trailer would not open).
TEST_F(EncoderTest, StopTasksWithWaitClosesTheOutputs) {
  for (int i = 0; i < 3; ++i)
    AddConversion(FixturePath("long_10s.avi"), "", Out("stop_" + std::to_string(i) + ".mp4"),
                  "-c:v mpeg4 -c:a aac");
  std::atomic<bool> pastOneSecond{false};
  int framesReported[3] = {0, 0, 0}; // the last progress of each task (main thread)
  int framesAtStop[3] = {0, 0, 0};
  Encoder.SetProgressInterval(100);
  Encoder.OnProgress = [&](void *, PProgressInfo Info) {
    framesReported[Info->TaskIndex] = Info->FrameNumber;
    if (Info->FrameNumber > 30)
      pastOneSecond = true;
  };
  Encoder.StartTask(2);
  bool stopped = false;
  ASSERT_TRUE(WaitPumping(
      [&] {
        if (pastOneSecond && !stopped) {
          stopped = true;
          std::copy(std::begin(framesReported), std::end(framesReported), std::begin(framesAtStop));
          Encoder.StopTasks(true); // pumps: events may arrive in here
          EXPECT_GE(Encoder.FinishedCount(), 2); // both running tasks have ended
        }
        return !Events.empty() && Events.back().TaskIndex == -1;
      },
      RunTimeoutMs));
  ASSERT_EQ(Events.size(), 4u);
  for (int i = 0; i < 3; ++i) {
    const TTerminateInfo *event = EventOf(i);
    ASSERT_NE(event, nullptr) << i;
    EXPECT_FALSE(event->Finished) << i;
    EXPECT_FALSE(event->Exception) << event->ExceptionMsg;
  }
  EXPECT_GT(std::max(framesAtStop[0], framesAtStop[1]), 30);
  EXPECT_EQ(framesAtStop[2], 0) << "the third task never started";
  for (int i = 0; i < 2; ++i) {
    const TProbeResult result = ProbeMedia(Out("stop_" + std::to_string(i) + ".mp4"));
    ASSERT_TRUE(result.Opened) << result.Error;
    EXPECT_TRUE(result.ReadToEnd);
    const auto *video = result.First("video");
    ASSERT_NE(video, nullptr);
    EXPECT_EQ(video->DecodeErrors, 0);
    EXPECT_GE(video->DecodedFrames, framesAtStop[i]); // what was written before the stop is kept
    EXPECT_LT(video->DecodedFrames, 250);              // not the whole 10 s
  }
}

TEST_F(EncoderTest, SetUpErrorsComeBackWithTheirTexts) {
  // Missing input.
  const std::string missing = Out("missing.avi");
  EXPECT_LT(Encoder.AddTask(missing), 0);
  EXPECT_NE(Encoder.LastErrorMessage().find(missing), std::string::npos) << Encoder.LastErrorMessage();
  EXPECT_NE(Encoder.LastErrorMessage().find("No such file or directory"), std::string::npos)
      << Encoder.LastErrorMessage();
  EXPECT_EQ(Encoder.TaskCount(), 0);

  // Unknown encoder.
  const int task = Encoder.AddTask(FixturePath("avi_mpeg4_mp3.avi"));
  ASSERT_EQ(task, 0) << Encoder.LastErrorMessage();
  TOutputOptions record;
  record.Options = "-c:v nosuchcodec";
  EXPECT_LT(Encoder.SetOutput(task, Out("unknown.avi"), &record), 0);
  EXPECT_NE(Encoder.LastErrorMessage().find("nosuchcodec"), std::string::npos) << Encoder.LastErrorMessage();
  EXPECT_EQ(Encoder.GetOutputOptions(task, 0).FileName, "") << "the failed output's record is reset";

  // An output folder that does not exist.
  const std::string unwritable = Out("no_folder/out.avi");
  record.Options = "-c:v mpeg4";
  EXPECT_LT(Encoder.SetOutput(task, unwritable, &record), 0);
  EXPECT_NE(Encoder.LastErrorMessage().find(unwritable), std::string::npos) << Encoder.LastErrorMessage();

  // The task is still usable: a good output converts.
  record.Options = "-c:v mpeg4 -c:a libmp3lame -t 1";
  EXPECT_EQ(Encoder.SetOutput(task, Out("good.avi"), &record), 0) << Encoder.LastErrorMessage();
  ASSERT_TRUE(RunToEnd(1));
  EXPECT_TRUE(Events[0].Finished) << Events[0].ExceptionMsg;
  EXPECT_TRUE(ProbeMedia(Out("good.avi")).Opened);
}

// A task that fails at its start (an encoder that refuses the frame rate) reports the engine's
// text; the run goes on with the next task. Run in the calling thread.
TEST_F(EncoderTest, FailureWhileRunningEndsWithTheEngineText) {
  AddConversion(FixturePath("avi_mpeg4_mp3.avi"), "", Out("odd.mpg"), "-c:v mpeg2video -r 7 -force_fps -an");
  AddConversion(FixturePath("avi_mpeg4_mp3.avi"), "", Out("after.avi"), "-c:v mpeg4 -c:a libmp3lame -t 1");
  Encoder.StartTask(0);
  ASSERT_EQ(Events.size(), 3u);
  EXPECT_EQ(Events[0].TaskIndex, 0);
  EXPECT_FALSE(Events[0].Finished);
  EXPECT_TRUE(Events[0].Exception);
  EXPECT_NE(Events[0].ExceptionMsg.find("Error while opening encoder for output stream #0:0"), std::string::npos)
      << Events[0].ExceptionMsg;
  EXPECT_EQ(Events[1].TaskIndex, 1);
  EXPECT_TRUE(Events[1].Finished) << Events[1].ExceptionMsg;
  EXPECT_EQ(Events[2].TaskIndex, -1);
  const TProbeResult result = ProbeMedia(Out("after.avi"));
  ASSERT_TRUE(result.Opened) << result.Error;
  ASSERT_NE(result.First("video"), nullptr);
  EXPECT_EQ(result.First("video")->DecodedFrames, 25);
}

// Hooks run in the worker thread with the task's index; progress and preview pictures reach the
// main thread (TriggerEventInMainThread), one picture at most every 100 ms.
TEST_F(EncoderTest, HooksRunInTheWorkerAndReportsInTheMainThread) {
  std::atomic<int> videoHooks{0}, audioHooks{0}, hooksInMain{0}, badHookTask{0};
  std::atomic<int> audioRate{0}, audioChannels{0};
  int previews = 0, previewWidth = 0, reportsOutsideMain = 0;
  Encoder.SetPreviewBitmap(true);
  Encoder.OnVideoOutputHook = [&](void *, PHookInfo Info) {
    ++videoHooks;
    hooksInMain += IsMainThread() ? 1 : 0;
    badHookTask += Info->TaskIndex != 1 || Info->Bitmap == nullptr ? 1 : 0;
  };
  Encoder.OnAudioHook = [&](void *, int32_t ATaskIndex, int64_t, uint8_t *ASample, int32_t ASize, int32_t ASampleRate,
                            int32_t AChannels, AVSampleFormat) {
    ++audioHooks;
    hooksInMain += IsMainThread() ? 1 : 0;
    badHookTask += ATaskIndex != 1 || ASample == nullptr || ASize <= 0 ? 1 : 0;
    audioRate = ASampleRate;
    audioChannels = AChannels;
  };
  Encoder.OnPreviewBitmap = [&](void *, const TPreviewInfo &Info) {
    ++previews;
    reportsOutsideMain += IsMainThread() ? 0 : 1;
    if (Info.Bitmap)
      previewWidth = Info.Bitmap->Width();
  };
  Encoder.OnProgress = [&](void *, PProgressInfo) { reportsOutsideMain += IsMainThread() ? 0 : 1; };

  // Task 0 has no hooks; task 1 asks for the video output and audio hooks.
  AddConversion(FixturePath("avi_mpeg4_mp3.avi"), "", Out("plain.avi"), "-c:v mpeg4 -an -t 1");
  TOutputOptions record;
  record.VideoOutputHook = true;
  record.AudioHook = true;
  AddConversion(FixturePath("avi_mpeg4_mp3.avi"), "", Out("hooked.avi"), "-c:v mpeg4 -s 320x240 -c:a libmp3lame -t 2",
                record);
  ASSERT_TRUE(RunToEnd(2));
  EXPECT_TRUE(EventOf(0) && EventOf(0)->Finished);
  EXPECT_TRUE(EventOf(1) && EventOf(1)->Finished);
  EXPECT_EQ(videoHooks.load(), 50); // one per picture written, 2 s at 25 fps
  EXPECT_GT(audioHooks.load(), 0);
  EXPECT_EQ(audioRate.load(), 44100);
  EXPECT_EQ(audioChannels.load(), 2);
  EXPECT_EQ(hooksInMain.load(), 0);
  EXPECT_EQ(badHookTask.load(), 0);
  EXPECT_GE(previews, 1);
  EXPECT_TRUE(previewWidth == 640 || previewWidth == 320) << previewWidth;
  EXPECT_EQ(reportsOutsideMain, 0);
}

TEST_F(EncoderTest, WorkerThreadsRunAtTheChosenPriority) {
  Encoder.SetThreadPriority(tpIdle);
  std::atomic<int> policy{-1};
  TOutputOptions record;
  record.FrameInputHook = true;
  Encoder.OnFrameInputHook = [&](void *, PFrameHookInfo) { policy = sched_getscheduler(0); };
  AddConversion(FixturePath("avi_mpeg4_mp3.avi"), "", Out("idle.avi"), "-c:v mpeg4 -an -t 0.5", record);
  ASSERT_TRUE(RunToEnd(1));
  EXPECT_TRUE(Events[0].Finished) << Events[0].ExceptionMsg;
  EXPECT_EQ(policy.load(), SCHED_IDLE);
}

} // namespace
} // namespace halvex
