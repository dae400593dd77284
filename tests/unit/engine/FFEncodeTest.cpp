// The encoder component's run control: working lock, run state, event order and delivery
// threads, with tasks that end at once (no output) so that no conversion is needed.
#include "engine/FFEncode.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "engine/FFmpegOpt.h"
#include "platform/MainThread.h"

namespace halvex {
namespace {

// Drives a TFFEncoder through adding, starting, stopping and clearing tasks, and checks the events
// it sends. Most runs use tasks that have an input but no output, so they fail at once and still
// pass through the full run control. StartTask(0) runs them in the calling thread, while a
// positive count uses threads, and the test must then pump messages until the event with TaskIndex
// -1 marks the end. After a run the encoder keeps refusing changes until ClearTasks. The fixture's
// handler stores events in plain vectors without a lock, so tests that get events on other threads
// install their own handler.
std::string Fixture(const std::string &Name) {
  const char *dir = std::getenv("HALVEX_FIXTURES");
  return std::string(dir ? dir : "fixtures") + "/" + Name;
}

class FFEncodeTest : public ::testing::Test {
protected:
  void SetUp() override {
    // Makes the test's thread the main one, so the delivery checks can compare event threads with
    // the current thread.
    SetMainThread();
    ASSERT_TRUE(Encoder.LoadLibraries("")) << Encoder.LastErrorMessage();
    Encoder.OnTerminate = [this](void *Sender, const TTerminateInfo &Info) {
      EXPECT_EQ(Sender, &Encoder);
      Events.push_back(Info);
      EventThreads.push_back(std::this_thread::get_id());
    };
  }

  // A task with one input and no output: it ends at once with an error when started.
  void AddInputOnlyTasks(int Count) {
    // AddTask returns the index of the new task, or a negative value on failure, so this also
    // checks that numbering starts at 0 without gaps.
    for (int i = 0; i < Count; ++i)
      ASSERT_EQ(Encoder.AddTask(Fixture("avi_mpeg4_mp3.avi")), i) << Encoder.LastErrorMessage();
  }

  bool WaitForFinalEvent() {
    // Pumping is needed because events meant for the main thread wait there until its messages are
    // processed; a plain sleep would not deliver them.
    return WaitPumping([this] { return !Events.empty() && Events.back().TaskIndex == -1; }, 30000);
  }

  static void ExpectWorkingError(const std::function<void()> &Call, const std::string &Operation) {
    try {
      Call();
      // Reached when the call did not throw. ADD_FAILURE raises no runtime_error of its own, so
      // the handler below does not swallow it.
      ADD_FAILURE() << Operation << " did not raise";
    } catch (const std::runtime_error &e) {
      EXPECT_EQ(std::string(e.what()), "Cannot " + Operation + " while working.");
    }
  }

  // Declared before the encoder, which goes first.
  std::vector<TTerminateInfo> Events;
  std::vector<std::thread::id> EventThreads;
  TFFEncoder Encoder;
};

TEST_F(FFEncodeTest, OptionTextRoundTripsThroughTheTokenizer) {
  const std::vector<std::string> tokens = {"-vf",      "scale=320:240", "with space", "",         "tab\there",
                                           "quote\"in", "back\\slash",   "trail\\",    "\\\"both", "two\\\\\"x",
                                           "\"",        "C:\\My Videos\\a b.avi"};
  for (const auto &token : tokens) {
    SCOPED_TRACE(token);
    // Quoting one token and splitting it again must give exactly that token, the empty one
    // included. Quotes and trailing backslashes are the hard cases, since a backslash before the
    // closing quote could be taken as an escape.
    const auto back = TCustomFFmpegOpt::SplitCommandLine(QuoteOptionArgument(token));
    ASSERT_EQ(back.size(), 1u);
    EXPECT_EQ(back[0], token);
  }
  EXPECT_EQ(TCustomFFmpegOpt::SplitCommandLine(JoinOptionArguments(tokens)), tokens);
  // Text without special characters is joined without quotes.
  EXPECT_EQ(JoinOptionArguments({"-b:v", "768k"}), "-b:v 768k");
}

TEST_F(FFEncodeTest, ProgressIntervalHasAFloorOf100) {
  EXPECT_EQ(Encoder.ProgressInterval(), 500);
  const struct {
    // Values below 100, zero and negative ones included, are stored as 100; from 100 up they are
    // kept as given.
    int Set, Stored;
  } cases[] = {{50, 100}, {100, 100}, {0, 100}, {-5, 100}, {101, 101}, {2000, 2000}};
  for (const auto &c : cases) {
    Encoder.SetProgressInterval(c.Set);
    EXPECT_EQ(Encoder.ProgressInterval(), c.Stored) << c.Set;
  }
}

TEST_F(FFEncodeTest, SetUpFailuresReturnErrorsAndKeepTheList) {
  EXPECT_LT(Encoder.AddTask(Fixture("no_such_file.avi")), 0);
  EXPECT_NE(Encoder.LastErrorMessage().find("no_such_file.avi"), std::string::npos) << Encoder.LastErrorMessage();
  // A failed AddTask must not leave a half-made task behind.
  EXPECT_EQ(Encoder.TaskCount(), 0);

  TInputOptions bad;
  bad.Options = "-no_such_option 1";
  EXPECT_LT(Encoder.AddTask(Fixture("avi_mpeg4_mp3.avi"), &bad), 0);
  EXPECT_NE(Encoder.LastErrorMessage().find("no_such_option"), std::string::npos) << Encoder.LastErrorMessage();
  EXPECT_EQ(Encoder.TaskCount(), 0);

  EXPECT_EQ(Encoder.SetOutput(3, "/tmp/x.mp4"), -1); // no such task
  EXPECT_FALSE(Encoder.LastErrorMessage().empty());
  EXPECT_EQ(Encoder.AddInput(-1, Fixture("avi_mpeg4_mp3.avi")), -1);

  // The stored record keeps what was given, the file name filled in; unknown outputs are fresh.
  AddInputOnlyTasks(1);
  const TOutputOptions fresh = Encoder.GetOutputOptions(0, 0);
  EXPECT_TRUE(fresh.FileName.empty());
  // An output that was never set reports default options and raises no error.
  EXPECT_EQ(fresh.VideoHookBitsPixel, 24);
  EXPECT_FALSE(fresh.Join);
}

TEST_F(FFEncodeTest, StreamInfoEventComesFromTheTaskBeforeProbing) {
  void *sender = nullptr;
  AVFormatContext *context = nullptr;
  // Starts at -1 so that a handler that was not called differs from one that saw no streams.
  int streamsSeen = -1;
  Encoder.OnBeforeFindStreamInfo = [&](void *Sender, AVFormatContext *AFormatContext) {
    sender = Sender;
    context = AFormatContext;
    // The count is taken inside the handler, because probing may add streams later.
    streamsSeen = static_cast<int>(AFormatContext->nb_streams);
  };
  AddInputOnlyTasks(1);
  EXPECT_EQ(sender, static_cast<void *>(Encoder.Task(0)));
  EXPECT_NE(context, nullptr);
  EXPECT_EQ(context, Encoder.Task(0)->InputFormatContext(0));
  EXPECT_EQ(streamsSeen, 2); // an AVI header names its streams before probing
}

TEST_F(FFEncodeTest, SequentialRunDeliversInTheCallingThreadThenTheEnd) {
  AddInputOnlyTasks(3);
  Encoder.StartTask(0); // returns when every task has ended
  ASSERT_EQ(Events.size(), 4u);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(Events[i].TaskIndex, i);
    EXPECT_FALSE(Events[i].Finished);
    EXPECT_TRUE(Events[i].Exception);
    EXPECT_EQ(Events[i].ExceptionMsg, "At least one output file must be specified");
  }
  EXPECT_EQ(Events[3].TaskIndex, -1);
  EXPECT_TRUE(Events[3].Finished);
  EXPECT_FALSE(Events[3].Exception);
  for (const auto &id : EventThreads)
    EXPECT_EQ(id, std::this_thread::get_id());
  EXPECT_TRUE(Encoder.AllDone());
  EXPECT_EQ(Encoder.FinishedCount(), 3);
}

// The final event of a sequential run still runs on the tasks' stack: they cannot be freed there.
TEST_F(FFEncodeTest, ClearTasksInsideASequentialRunIsRefused) {
  std::string refusal;
  // Replaces the fixture's handler. The exception is caught inside it, so the refusal can be
  // compared after StartTask returns.
  Encoder.OnTerminate = [&](void *, const TTerminateInfo &Info) {
    Events.push_back(Info);
    if (Info.TaskIndex != -1)
      return;
    try {
      Encoder.ClearTasks();
    } catch (const std::runtime_error &e) {
      refusal = e.what();
    }
  };
  AddInputOnlyTasks(2);
  Encoder.StartTask(0);
  EXPECT_EQ(refusal, "Cannot ClearTasks while working.");
  EXPECT_EQ(Encoder.TaskCount(), 2);
  EXPECT_NO_THROW(Encoder.ClearTasks()); // after the run returned
  EXPECT_EQ(Encoder.TaskCount(), 0);
}

TEST_F(FFEncodeTest, ThreadedRunDeliversEveryTaskOnceThenTheEndInTheMainThread) {
  AddInputOnlyTasks(5);
  Encoder.StartTask(2);
  ASSERT_TRUE(WaitForFinalEvent());
  // Pumps once more after the end event, so that a late or repeated event would show up in the
  // count below.
  ProcessPendingMessages();
  ASSERT_EQ(Events.size(), 6u);
  std::vector<int> seen;
  for (size_t i = 0; i < 5; ++i)
    seen.push_back(Events[i].TaskIndex);
  // Parallel tasks may end in any order, so the indexes are sorted before comparing. The end event
  // must still be last, at index 5.
  std::sort(seen.begin(), seen.end());
  EXPECT_EQ(seen, (std::vector<int>{0, 1, 2, 3, 4}));
  EXPECT_EQ(Events[5].TaskIndex, -1);
  for (const auto &id : EventThreads)
    EXPECT_EQ(id, std::this_thread::get_id()); // TriggerEventInMainThread
}

TEST_F(FFEncodeTest, EventsOutsideTheMainThreadWhenAsked) {
  Encoder.SetTriggerEventInMainThread(false);
  // Atomic because the handler may run in several threads while this one polls the count.
  std::atomic<int> count{0};
  std::atomic<bool> inMain{false};
  Encoder.OnTerminate = [&](void *, const TTerminateInfo &) {
    if (IsMainThread())
      inMain = true;
    // Raised after inMain is set, so once the count reads 3, for two tasks and the end, the flag
    // is final.
    ++count;
  };
  AddInputOnlyTasks(2);
  Encoder.StartTask(1);
  // No pumping needed: the terminate threads call the handler themselves.
  for (int i = 0; i < 3000 && count.load() < 3; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(count.load(), 3);
  EXPECT_FALSE(inMain.load());
}

TEST_F(FFEncodeTest, WorkingRefusesChangesUntilClearTasks) {
  AddInputOnlyTasks(2);
  Encoder.StartTask(1);
  // Working is already true when StartTask returns, even if the tasks end at once.
  EXPECT_TRUE(Encoder.Working());
  ASSERT_TRUE(WaitForFinalEvent());
  // After the end of the run the component still refuses changes until ClearTasks.
  const std::string file = Fixture("avi_mpeg4_mp3.avi");
  ExpectWorkingError([&] { Encoder.AddTask(file); }, "AddTask");
  ExpectWorkingError([&] { Encoder.AddInput(0, file); }, "AddInput");
  ExpectWorkingError([&] { Encoder.SetOutput(0, "/tmp/never.mp4"); }, "SetOutput");
  ExpectWorkingError([&] { Encoder.RemoveTask(0); }, "RemoveTask");
  ExpectWorkingError([&] { Encoder.StartTask(1); }, "StartTask");
  EXPECT_EQ(Encoder.TaskCount(), 2);
  EXPECT_NO_THROW(Encoder.StopTasks(true)); // allowed at any time
  Encoder.ClearTasks();
  EXPECT_FALSE(Encoder.Working());
  EXPECT_EQ(Encoder.TaskCount(), 0);
  // ClearTasks also empties the error text, and numbering starts again at 0.
  EXPECT_EQ(Encoder.LastErrorMessage(), "");
  EXPECT_EQ(Encoder.AddTask(file), 0);
}

TEST_F(FFEncodeTest, AnEmptyRunEndsAtOnce) {
  Encoder.StartTask(2);
  ASSERT_TRUE(WaitForFinalEvent());
  // With no tasks there is just the end event, so a waiting caller is still released.
  EXPECT_EQ(Events.size(), 1u);
  EXPECT_TRUE(Encoder.AllDone());
  EXPECT_NO_THROW(Encoder.ClearTasks());
}

TEST_F(FFEncodeTest, RemoveTaskRenumbersTheTasks) {
  AddInputOnlyTasks(3);
  Encoder.RemoveTask(0);
  EXPECT_EQ(Encoder.TaskCount(), 2);
  // A bad index throws here, unlike AddInput and SetOutput, which return -1.
  EXPECT_THROW(Encoder.RemoveTask(5), std::out_of_range);
  Encoder.StartTask(0);
  ASSERT_EQ(Events.size(), 3u);
  EXPECT_EQ(Events[0].TaskIndex, 0);
  EXPECT_EQ(Events[1].TaskIndex, 1);
  EXPECT_EQ(Events[2].TaskIndex, -1);
}

// Parallel tasks run their video hook handlers side by side: each handler waits (up to 5 s) on its
// first picture until the other task's handler is inside too, which a lock shared by the
// component's handlers would never allow.
TEST_F(FFEncodeTest, HookHandlersOfParallelTasksOverlap) {
  // The process id keeps test programs that run at the same time out of each other's folder.
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("hx_hook_overlap_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  std::atomic<int> inside{0}, firstCalls{0};
  std::atomic<bool> overlapped{false};
  Encoder.OnVideoOutputHook = [&](void *, PHookInfo Info) {
    Info->Update = false;
    // The increment and the read are one atomic step, so of two handlers inside together at least
    // one sees 2.
    const int now = ++inside;
    if (now > 1)
      overlapped = true;
    // The first two calls wait, later ones pass straight through. If a lock kept the handlers
    // apart, a waiting call would run to its deadline alone and overlapped would stay false, so
    // the test fails instead of hanging.
    if (firstCalls.fetch_add(1) < 2) {
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
      while (!overlapped.load() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    --inside;
  };
  for (int i = 0; i < 2; ++i) {
    ASSERT_EQ(Encoder.AddTask(Fixture("avi_mpeg4_mp3.avi")), i) << Encoder.LastErrorMessage();
    TOutputOptions options;
    options.Options = "-c:v rawvideo -pix_fmt yuv420p -an -frames:v 3";
    options.VideoOutputHook = true;
    ASSERT_EQ(Encoder.SetOutput(i, (dir / ("o" + std::to_string(i) + ".nut")).string(), &options), 0)
        << Encoder.LastErrorMessage();
  }
  Encoder.StartTask(2);
  ASSERT_TRUE(WaitForFinalEvent());
  EXPECT_TRUE(overlapped.load());
  std::filesystem::remove_all(dir);
}

TEST_F(FFEncodeTest, StopOnAnIdleComponentDoesNothing) {
  AddInputOnlyTasks(2);
  Encoder.StopTasks(true);
  // An event wrongly queued by StopTasks would arrive here, so the empty list is checked after
  // pumping.
  ProcessPendingMessages();
  EXPECT_TRUE(Events.empty());
  EXPECT_FALSE(Encoder.Working());
  Encoder.ClearTasks(); // frees tasks that never ran, without events
  ProcessPendingMessages();
  EXPECT_TRUE(Events.empty());
}

} // namespace
} // namespace halvex
