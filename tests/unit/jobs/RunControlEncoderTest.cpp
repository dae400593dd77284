// Runs through the real encoder on small fixtures: batch size, merge, open failures, cancel and
// failing tasks, each checked on the items, the messages and the files written.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <thread>

#include "JobsTestUtil.h"
#include "engine/FFLoad.h"
#include "jobs/CompatCheck.h"
#include "jobs/EncoderEngine.h"
#include "jobs/JobImport.h"
#include "jobs/ProfileValues.h"
#include "jobs/RunControl.h"
#include "media/FFDecode.h"
#include "platform/Bitmap.h"
#include "platform/MainThread.h"
#include "platform/Power.h"
#include "platform/Shell.h"
#include "platform/Sound.h"
#include "platform/UserPort.h"

namespace halvex {
namespace {

using testing::Fixture;
using testing::TTempDir;

class RunControlEncoderTest : public ::testing::Test {
protected:
  void SetUp() override {
    SetMainThread();
    ASSERT_TRUE(FFLoader().LoadLibraries(FullLibrarySet)) << FFLoader().LastLoadError();
    const char *source = std::getenv("HALVEX_SOURCE_DIR");
    ASSERT_TRUE(source);
    ASSERT_TRUE(State.Catalogue.LoadFromFile(std::string(source) + "/data/format.dat"));
    State.OutputFolder = Out.Path();
    State.RunOptions.SoundComplete = false;
    Engine = NewEncoderEngine();
    Run = std::make_unique<TRunControl>(State, Port, *Engine, TDesktop{&Shell, &Power, &Sound}, nullptr, &Decoder);
    Run->Builder().CpuCountValue = 1;
    // Track how many tasks run at once: from a task's first report to its end.
    const auto progress = Engine->OnProgress;
    Engine->OnProgress = [this, progress](const TProgressInfo &Info) {
      if (Running.insert(Info.TaskIndex).second && !Ended.count(Info.TaskIndex))
        MaxRunning = std::max(MaxRunning, static_cast<int>(Running.size() - Ended.size()));
      progress(Info);
    };
    const auto terminate = Engine->OnTerminate;
    Engine->OnTerminate = [this, terminate](const TTerminateInfo &Info) {
      if (Info.TaskIndex >= 0 && Running.count(Info.TaskIndex))
        Ended.insert(Info.TaskIndex);
      terminate(Info);
    };
  }

  // Imports copies of a fixture under distinct names with a small AVI output.
  void AddItems(const std::string &FixtureName, int Count) {
    std::vector<std::string> files;
    for (int i = 0; i < Count; ++i) {
      const std::string name = In.File("src" + std::to_string(State.ItemCount() + i) + "_" + FixtureName);
      std::filesystem::copy_file(Fixture(FixtureName), name);
      files.push_back(name);
    }
    TParameterPanel panel(State, nullptr);
    TJobImport import(State, Port, Decoder, &panel);
    ASSERT_EQ(import.ImportFiles(files).Added, Count);
    for (auto &item : State.JobList) {
      item->OutputExt = ".avi";
      item->TargetWidth = 160;
      item->TargetHeight = 120;
      item->VideoBitrate = 200000;
    }
  }

  // Pumps the dispatcher and ticks the timer until the run has ended.
  void WaitForEnd() {
    const auto limit = std::chrono::steady_clock::now() + std::chrono::minutes(5);
    auto tick = std::chrono::steady_clock::now();
    bool cancelled = false;
    while (!Run->RunEnded() && std::chrono::steady_clock::now() < limit) {
      ProcessPendingMessages();
      if (CancelOnFirstReport && !cancelled && (!Running.empty() || HookWaiting.load())) {
        cancelled = true;
        CancelRequested = true;
        Run->cancel_ButtonClick();
      }
      if (std::chrono::steady_clock::now() >= tick) {
        Run->Timer1Timer();
        tick += std::chrono::milliseconds(200);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_TRUE(Run->RunEnded());
  }

  std::vector<std::string> OutputFiles() const {
    std::vector<std::string> files;
    for (const auto &e : std::filesystem::directory_iterator(Out.Path()))
      files.push_back(e.path().string());
    std::sort(files.begin(), files.end());
    return files;
  }

  int64_t ProbeDuration(const std::string &File) {
    TFFDecoder probe;
    EXPECT_TRUE(probe.OpenMedia(File)) << File;
    TFileStreamInfo info;
    probe.QueryFileStreamInfo(info);
    return info.Duration;
  }

  TTempDir In, Out;
  TAppState State;
  TScriptedUserPort Port;
  TFFDecoder Decoder;
  TRecordingShell Shell;
  TRecordingPower Power;
  TRecordingSound Sound;
  std::unique_ptr<TConversionEngine> Engine;
  std::unique_ptr<TRunControl> Run;
  std::set<int> Running, Ended;
  int MaxRunning = 0;
  // Cancel like the button as soon as a task has reported (from the wait loop: a handler of the
  // engine's synchronised events must not wait for the engine).
  bool CancelOnFirstReport = false;
  std::atomic<bool> CancelRequested{false};
  std::atomic<bool> HookWaiting{false}; // a picture hook holds its task until the cancel
  std::atomic<int> HookTask{-1};
};

TEST_F(RunControlEncoderTest, BatchOfTwoRunsFiveItemsTwoAtATime) {
  AddItems("avi_mpeg4_mp3.avi", 5);
  State.RunOptions.BatchIndex = 2;
  Port.Answers.push_back(TMsgResult::No);
  ASSERT_TRUE(Run->RUN_ButtonClick());
  EXPECT_EQ(Run->BatchSize(), 2);
  WaitForEnd();
  EXPECT_LE(MaxRunning, 2);
  EXPECT_EQ(Running.size(), 5u);
  ASSERT_EQ(OutputFiles().size(), 5u);
  for (const auto &item : State.JobList) {
    EXPECT_EQ(item->Progress, 100);
    EXPECT_EQ(item->TimeText, "");
  }
  for (const auto &file : OutputFiles())
    EXPECT_NEAR(static_cast<double>(ProbeDuration(file)), 3000000, 300000) << file;
  EXPECT_EQ(Port.LastMessage(), "5 tasks has been finished.\rDo you want to open output folder?");
}

TEST_F(RunControlEncoderTest, ProcessorDemandLimitsTheBatch) {
  AddItems("avi_mpeg4_mp3.avi", 3);
  for (auto &item : State.JobList)
    item->OutputExt = ".mp4"; // libx264: 2 threads each on a two-processor machine
  Run->Builder().CpuCountValue = 2;
  State.RunOptions.CompletionAction = caNoAction;
  ASSERT_TRUE(Run->RUN_ButtonClick());
  EXPECT_EQ(State.ThreadDemand, 6);
  EXPECT_EQ(Run->BatchSize(), 2);
  WaitForEnd();
  EXPECT_LE(MaxRunning, 2);
  EXPECT_EQ(OutputFiles().size(), 3u);
}

TEST_F(RunControlEncoderTest, MergedRunMakesOneFileOfBothItems) {
  AddItems("avi_mpeg4_mp3.avi", 1);
  AddItems("long_10s.avi", 1);
  State.MergeMode = true;
  Port.Answers.push_back(TMsgResult::No);
  ASSERT_TRUE(Run->RUN_ButtonClick());
  WaitForEnd();
  const auto files = OutputFiles();
  ASSERT_EQ(files.size(), 1u);
  EXPECT_NE(files[0].find("src1_long_10s_avi_Output_2.avi"), std::string::npos) << files[0];
  EXPECT_NEAR(static_cast<double>(ProbeDuration(files[0])), 13000000, 500000);
  EXPECT_EQ(State.Item(0).Progress, 100);
  EXPECT_EQ(Port.LastMessage(), "1 task has been finished.\rDo you want to open output folder?");
}

// Mean of the pixel bytes of the picture at a time of a file.
double MeanBrightnessAt(const std::string &File, int64_t TimeUs) {
  TFFDecoder d;
  TBitmap bitmap;
  if (!d.OpenMedia(File) || !d.SeekMedia(TimeUs) || !d.DecodeVideoFrame() || !d.FrameToBitmap(bitmap))
    return -1;
  double sum = 0;
  for (int y = 0; y < bitmap.Height(); ++y)
    for (int x = 0; x < bitmap.Width() * 3; ++x)
      sum += bitmap.ScanLine(y)[x];
  return sum / (static_cast<double>(bitmap.Width()) * bitmap.Height() * 3);
}

// Each segment of a merged output gets its own item's effects: effects on the first item only, on
// the last only and different ones on both, against the merged output without effects.
TEST_F(RunControlEncoderTest, MergedSegmentsKeepTheirOwnItemsEffects) {
  AddItems("avi_mpeg4_mp3.avi", 2); // 3 s each: the second segment starts at 3 s
  State.MergeMode = true;
  State.RunOptions.CompletionAction = caNoAction;
  Run->ApplyEffects = [](const TDVDItem &Item, PHookInfo Info) {
    for (int y = 0; y < Info->Bitmap->Height(); ++y) {
      uint8_t *row = Info->Bitmap->ScanLine(y);
      for (int x = 0; x < Info->Bitmap->Width() * 3; ++x)
        row[x] = static_cast<uint8_t>(std::clamp(row[x] + Item.Brightness, 0, 255));
    }
  };
  auto convert = [&](int First, int Second) {
    for (int i = 0; i < 2; ++i) {
      State.Item(i).Brightness = i == 0 ? First : Second;
      State.Item(i).HasEffects = State.Item(i).Brightness != 0;
    }
    for (const auto &f : OutputFiles())
      std::filesystem::remove(f);
    EXPECT_TRUE(Run->RUN_ButtonClick());
    WaitForEnd();
    const auto files = OutputFiles();
    EXPECT_EQ(files.size(), 1u);
    return files.empty() ? std::make_pair(-1.0, -1.0)
                         : std::make_pair(MeanBrightnessAt(files[0], 1000000), MeanBrightnessAt(files[0], 4500000));
  };
  const auto plain = convert(0, 0);
  ASSERT_GT(plain.first, 0);
  ASSERT_GT(plain.second, 0);
  struct TCase {
    int First, Second;
  } cases[] = {{60, 0}, {0, -60}, {60, -60}};
  for (const auto &c : cases) {
    SCOPED_TRACE(std::to_string(c.First) + " / " + std::to_string(c.Second));
    const auto got = convert(c.First, c.Second);
    // Clipped pixels take some of the change: a third of it at least, nothing without effects.
    auto expectShift = [](double Shift, int Value) {
      if (Value == 0)
        EXPECT_NEAR(Shift, 0, 6);
      else
        EXPECT_GT(Shift * (Value > 0 ? 1 : -1), std::abs(Value) / 3.0) << Shift;
    };
    expectShift(got.first - plain.first, c.First);
    expectShift(got.second - plain.second, c.Second);
  }
}

// The last ticked item of a merged run fails to open: the others are still merged, and that item
// gets its message.
TEST_F(RunControlEncoderTest, MergedRunWhoseLastItemFailsToOpen) {
  AddItems("avi_mpeg4_mp3.avi", 3);
  std::filesystem::remove(State.Item(2).SourceFile);
  State.MergeMode = true;
  State.RunOptions.CompletionAction = caNoAction;
  ASSERT_TRUE(Run->RUN_ButtonClick());
  ASSERT_EQ(Port.Messages.size(), 1u);
  EXPECT_EQ(Port.Messages[0].Text.rfind("Title open error: ", 0), 0u) << Port.Messages[0].Text;
  EXPECT_EQ(Run->NotQueuedItems(), (std::vector<int>{2}));
  WaitForEnd();
  const auto files = OutputFiles();
  ASSERT_EQ(files.size(), 1u);
  EXPECT_NE(files[0].find("src1_avi_mpeg4_mp3_avi_Output_2.avi"), std::string::npos) << files[0];
  EXPECT_NEAR(static_cast<double>(ProbeDuration(files[0])), 6000000, 400000);
  EXPECT_EQ(State.Item(0).Progress, 100);
}

TEST_F(RunControlEncoderTest, TrimmedItemsTurnMergeOff) {
  AddItems("avi_mpeg4_mp3.avi", 1);
  AddItems("long_10s.avi", 1);
  State.Item(1).TrimStart = 1000000;
  State.Item(1).TrimEnd = 3000000;
  State.MergeMode = true;
  State.RunOptions.CompletionAction = caNoAction;
  ASSERT_TRUE(Run->RUN_ButtonClick());
  EXPECT_FALSE(State.MergeMode);
  WaitForEnd();
  const auto files = OutputFiles();
  ASSERT_EQ(files.size(), 2u);
  EXPECT_NEAR(static_cast<double>(ProbeDuration(files[1])), 2000000, 300000) << files[1];
}

TEST_F(RunControlEncoderTest, ASourceFailingToOpenInTheMiddle) {
  AddItems("avi_mpeg4_mp3.avi", 3);
  std::filesystem::remove(State.Item(1).SourceFile);
  State.RunOptions.CompletionAction = caNoAction;
  ASSERT_TRUE(Run->RUN_ButtonClick());
  ASSERT_FALSE(Port.Messages.empty());
  EXPECT_EQ(Port.Messages[0].Text.rfind("Title open error: ", 0), 0u) << Port.Messages[0].Text;
  EXPECT_GT(Port.Messages[0].Text.size(), std::string("Title open error: ").size());
  EXPECT_EQ(State.TaskItems, (std::vector<int>{0, 2}));
  WaitForEnd();
  EXPECT_EQ(State.Item(0).Progress, 100);
  EXPECT_EQ(State.Item(1).Progress, 0);
  EXPECT_EQ(State.Item(2).Progress, 100);
  EXPECT_EQ(OutputFiles().size(), 2u);
}

TEST_F(RunControlEncoderTest, CancelInTheMiddle) {
  AddItems("long_10s.avi", 3);
  for (auto &item : State.JobList) {
    item->TargetWidth = 640; // enough work to be cancelled while running
    item->TargetHeight = 480;
  }
  State.RunOptions.BatchIndex = 1;
  State.RunOptions.CompletionAction = caShutDown;
  CancelOnFirstReport = true;
  // The first item's first picture waits for the cancel: it comes while the item converts,
  // however quick the conversion would be.
  State.Item(0).HasEffects = true;
  State.Item(0).Brightness = 1;
  Run->ApplyEffects = [this](const TDVDItem &, PHookInfo Info) {
    HookTask = Info->TaskIndex;
    HookWaiting = true;
    const auto limit = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (!CancelRequested.load() && std::chrono::steady_clock::now() < limit)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
  };
  ASSERT_TRUE(Run->RUN_ButtonClick());
  WaitForEnd();
  EXPECT_TRUE(State.RunCancelled);
  // The first item was cancelled while converting, the others never started: all are back at 0 %
  // and nothing is left in the output folder, not even a part of the first one.
  EXPECT_EQ(HookTask.load(), 0);
  EXPECT_TRUE(Running.empty() || Running == std::set<int>{0}) << Running.size();
  for (const auto &item : State.JobList) {
    EXPECT_EQ(item->Progress, 0);
    EXPECT_EQ(item->TimeText, "");
  }
  EXPECT_EQ(OutputFiles(), std::vector<std::string>{});
  EXPECT_TRUE(Run->FailedItems().empty());
  EXPECT_TRUE(Power.Requests.empty());
  EXPECT_TRUE(Port.Messages.empty());
  EXPECT_FALSE(Run->View().Locked);
}

TEST_F(RunControlEncoderTest, EveryTaskFailing) {
  AddItems("avi_mpeg4_mp3.avi", 2);
  int mp3 = 0; // the MP3 profile: its device takes any sample rate, so 7 Hz reaches the encoder
  for (int i = 0; i < State.Catalogue.Count(); ++i)
    if (State.Catalogue[i].OutputExt == ".mp3")
      mp3 = i;
  for (auto &item : State.JobList) {
    item->ProfileIndex = mp3;
    item->OutputExt = ".mp3";
    item->TargetWidth = item->TargetHeight = 0;
    item->SampleRate = 7; // no encoder takes 7 Hz: the tasks fail when their encoders open
  }
  State.RunOptions.CompletionAction = caShutDown;
  ASSERT_TRUE(Run->RUN_ButtonClick());
  WaitForEnd();
  EXPECT_TRUE(Power.Requests.empty());
  ASSERT_EQ(Port.Messages.size(), 2u);
  // The two tasks run side by side: they fail in either order.
  std::set<std::string> texts;
  for (const auto &m : Port.Messages)
    texts.insert(m.Text);
  for (int i = 0; i < 2; ++i) {
    const std::string name = Out.Path() + "/src" + std::to_string(i) + "_avi_mpeg4_mp3_avi_Output_" +
                             std::to_string(i + 1) + ".mp3";
    EXPECT_TRUE(texts.count("Title " + name + " can not be convert, click 'Ok' button continue.")) << name;
  }
  std::vector<int> failed = Run->FailedItems();
  std::sort(failed.begin(), failed.end());
  EXPECT_EQ(failed, (std::vector<int>{0, 1}));
  for (const auto &reason : Run->FailureReasons())
    EXPECT_NE(reason.find("encoder"), std::string::npos) << reason;
  for (const auto &item : State.JobList)
    EXPECT_EQ(item->Progress, 0);
  EXPECT_TRUE(OutputFiles().empty());
}

TEST_F(RunControlEncoderTest, SetOutputFailingLeavesTheItemOut) {
  AddItems("avi_mpeg4_mp3.avi", 2);
  // The output folder is a file: no output can be opened there.
  const std::string notAFolder = In.File("not_a_folder");
  { std::ofstream(notAFolder) << "x"; }
  State.OutputFolder = notAFolder;
  State.RunOptions.CompletionAction = caShutDown;
  EXPECT_FALSE(Run->RUN_ButtonClick());
  ASSERT_EQ(Port.Messages.size(), 3u);
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(Port.Messages[i].Text.rfind("Cannot do convert, Error: " + notAFolder + "/src" + std::to_string(i), 0),
              0u)
        << Port.Messages[i].Text;
    EXPECT_NE(Port.Messages[i].Text.find("Not a directory"), std::string::npos) << Port.Messages[i].Text;
  }
  EXPECT_EQ(Port.Messages[2].Text, "Please select the files you want to rip!");
  EXPECT_EQ(Run->NotQueuedItems(), (std::vector<int>{0, 1}));
  // Each with the cause alone, for callers that name the item themselves.
  ASSERT_EQ(Run->NotQueuedReasons().size(), 2u);
  EXPECT_EQ("Cannot do convert, Error: " + Run->NotQueuedReasons()[1], Port.Messages[1].Text);
  EXPECT_EQ(Engine->TaskCount(), 0);
  EXPECT_TRUE(State.TaskItems.empty());
  EXPECT_TRUE(Run->View().RunButtonEnabled);
  EXPECT_FALSE(Run->View().Locked);
  EXPECT_TRUE(Power.Requests.empty());
}

} // namespace
} // namespace halvex

namespace halvex {
namespace {

// The device check of a finished output is read in the checker's thread: the run ends and the
// main thread goes on while the output is still being read; the verdict arrives afterwards. A
// verdict for an item cleared meanwhile is dropped.
TEST_F(RunControlEncoderTest, DeviceCheckReadsTheOutputOutsideTheMainThread) {
  AddItems("avi_mpeg4_mp3.avi", 1);
  ASSERT_TRUE(State.Catalogue.Limits(State.Item(0).ProfileIndex)) << "the profile names device limits";
  std::atomic<std::thread::id> reader{};
  std::atomic<bool> release{false};
  std::atomic<int> reads{0};
  Run->Checker().SetProc([&](const std::string &File, const TDeviceLimits *Limits, const std::string &Device,
                             std::string &Reason, const std::atomic<bool> *Stop) {
    reader = std::this_thread::get_id();
    ++reads;
    while (!release && !(Stop && *Stop))
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    return CheckOutputFile(File, Limits, Device, Reason, Stop);
  });
  Port.Answers.push_back(TMsgResult::No);
  ASSERT_TRUE(Run->RUN_ButtonClick());
  WaitForEnd();
  ASSERT_TRUE(WaitPumping([&] { return reads > 0; }, 20000));
  EXPECT_NE(reader.load(), std::this_thread::get_id());
  EXPECT_EQ(State.Item(0).FitVerdict, TFitVerdict::Unchecked); // still being read
  EXPECT_EQ(Run->Checker().Pending(), 1);
  release = true;
  ASSERT_TRUE(WaitPumping([&] { return Run->Checker().Pending() == 0; }, 20000));
  // A 160x120 AVI: the device's player takes neither the container nor (maybe) the codec.
  EXPECT_EQ(State.Item(0).FitVerdict, TFitVerdict::DoesNotFit);
  EXPECT_NE(State.Item(0).FitReason.find("avi"), std::string::npos) << State.Item(0).FitReason;

  // Run again and clear the list while the output is read: the late verdict touches nothing.
  release = false;
  reads = 0;
  Port.Answers.push_back(TMsgResult::No);
  ASSERT_TRUE(Run->RUN_ButtonClick());
  WaitForEnd();
  ASSERT_TRUE(WaitPumping([&] { return reads > 0; }, 20000));
  State.JobList.clear();
  release = true;
  ASSERT_TRUE(WaitPumping([&] { return Run->Checker().Pending() == 0; }, 20000));
  EXPECT_TRUE(State.JobList.empty());
}

} // namespace
} // namespace halvex
