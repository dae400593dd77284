// Run control logic against a scripted engine: time lines, messages, the controls of the
// output folder, merge hint and completion actions. (Runs through the real encoder are in
// RunControlEncoderTest.cpp.)
#include "jobs/RunControl.h"

#include <gtest/gtest.h>

#include "JobsTestUtil.h"
#include "platform/Power.h"
#include "platform/Shell.h"
#include "platform/Sound.h"
#include "platform/UserPort.h"
#include "shell/Settings.h"

namespace halvex {
namespace {

using testing::ExampleItem;
using testing::TTempDir;

// An engine that accepts every task and lets the test deliver the events.
class TScriptedEngine : public TConversionEngine {
public:
  // Sources and Outputs run in parallel: the position in both is the task number that AddTask
  // returned, so a change to one must be made to the other too.
  std::vector<std::string> Sources;
  std::vector<std::string> Outputs;
  std::vector<std::string> FailOpen; // sources whose AddTask fails
  // The thread count last passed to StartTask, or -1 as long as no run was started. ClearTasks
  // leaves it and Stopped alone, so a later run overwrites Started rather than beginning from -1.
  int Started = -1;
  bool IsWorking = false;
  bool Done = false;
  bool Stopped = false;

  void ClearTasks() override {
    Sources.clear();
    Outputs.clear();
    IsWorking = Done = false;
  }
  int AddTask(const std::string &FileName, const TInputOptions &) override {
    // A refused source returns before anything is appended, so it uses up no task number. With
    // clip1 refused, clip0 becomes task 0 and clip2 becomes task 1.
    if (std::find(FailOpen.begin(), FailOpen.end(), FileName) != FailOpen.end())
      return -2;
    Sources.push_back(FileName);
    // Reserves the slot that SetOutput fills later; SetOutput writes by index without a range
    // check.
    Outputs.emplace_back();
    return static_cast<int>(Sources.size()) - 1;
  }
  // Further inputs of a task are only accepted or refused, not recorded, so TaskCount stays at 1
  // however many files a merged run joins.
  int AddInput(int, const std::string &FileName, const TInputOptions &) override {
    return std::find(FailOpen.begin(), FailOpen.end(), FileName) != FailOpen.end() ? -2 : 1;
  }
  int SetOutput(int TaskIndex, const std::string &FileName, const TOutputOptions &) override {
    Outputs[TaskIndex] = FileName;
    return 0;
  }
  void RemoveTask(int TaskIndex) override {
    // Erasing moves the later tasks down by one, so task numbers above TaskIndex change.
    Sources.erase(Sources.begin() + TaskIndex);
    Outputs.erase(Outputs.begin() + TaskIndex);
  }
  int TaskCount() const override { return static_cast<int>(Sources.size()); }
  void StartTask(int MaxThreads) override {
    Started = MaxThreads;
    IsWorking = true;
  }
  // Only notes the request. No terminate event follows by itself and IsWorking stays true; a test
  // that cancels has to deliver the events with Terminate.
  void StopTasks(bool) override { Stopped = true; }
  bool Working() const override { return IsWorking; }
  bool AllDone() const override { return Done; }
  TOutputOptions GetOutputOptions(int TaskIndex, int) const override {
    TOutputOptions o;
    // An index out of range gives default options instead of reading past the end of Outputs.
    if (TaskIndex >= 0 && TaskIndex < TaskCount())
      o.FileName = Outputs[TaskIndex];
    return o;
  }
  std::string LastErrorMessage() const override { return "No such file or directory"; }
  void SetThreadPriority(int) override {}

  // Calls the handler directly on the test's thread, so its effects can be checked on the next
  // line.
  void Progress(int Task, int64_t Done, int64_t Total) {
    TProgressInfo info;
    info.TaskIndex = Task;
    info.CurrentDuration = Done;
    info.TotalDuration = Total;
    OnProgress(info);
  }
  // A Task of 0 or more ends that one task; a negative one stands for the end of the whole run.
  void Terminate(int Task, bool Finished, bool Exception = false) {
    TTerminateInfo info;
    info.TaskIndex = Task;
    info.Finished = Finished;
    info.Exception = Exception;
    // Set before the handler is called, so that AllDone already answers true if the handler asks.
    if (Task < 0)
      Done = true;
    OnTerminate(info);
  }
};

// Each test gets a new fixture with three jobs, clip0 to clip2. The source files need not exist,
// because the scripted engine opens nothing.
class RunControlTest : public ::testing::Test {
protected:
  void SetUp() override {
    State.OutputFolder = Dir.Path();
    State.RunOptions.SoundFile = "/tmp/Complete.wav";
    for (int i = 0; i < 3; ++i) {
      auto item = std::make_unique<TDVDItem>(ExampleItem());
      item->SourceFile = "/media/clip" + std::to_string(i) + ".avi";
      item->OutputName = item->OutputNameW = "clip" + std::to_string(i);
      State.JobList.push_back(std::move(item));
    }
    Run.Builder().CpuCountValue = 1; // no processor demand unless a case asks for it
  }
  std::string MessageTexts() const {
    std::string all;
    for (const auto &m : Port.Messages)
      all += m.Text + "|";
    return all;
  }

  TTempDir Dir;
  TTempDir ProgramDir;
  // Takes its path from ProgramDir, which therefore has to be declared above it.
  TSettings Settings{ProgramDir.Path()};
  TAppState State;
  TScriptedUserPort Port;
  TScriptedEngine Engine;
  TRecordingShell Shell;
  TRecordingPower Power;
  TRecordingSound Sound;
  // Declared last because it is handed the members above: they are constructed before it and
  // destroyed after it.
  TRunControl Run{State, Port, Engine, TDesktop{&Shell, &Power, &Sound}, &Settings};
};

TEST_F(RunControlTest, TimeLinesFollowTheTimerTicks) {
  ASSERT_TRUE(Run.RUN_ButtonClick());
  // Three .mp4 jobs with a processor count of 1 are not held back; with a count of 2 the batch
  // test below gets 2 for the same jobs.
  EXPECT_EQ(Engine.Started, 3);
  EXPECT_TRUE(Run.View().Locked);
  EXPECT_FALSE(Run.View().RunButtonEnabled);
  // Before any report nothing is shown.
  Run.Timer1Timer();
  EXPECT_EQ(State.Item(0).TimeText, "");
  Engine.Progress(0, 0, 120000000);
  // By the first progress report the cancel button has taken the place of the Run button, which
  // the click itself had only been seen to disable.
  EXPECT_TRUE(Run.View().CancelVisible);
  EXPECT_FALSE(Run.View().RunButtonVisible);
  Run.Timer1Timer();
  // Two ticks have passed but one is counted: an item's time starts with its first report. With
  // nothing done yet there is no rate to estimate from, hence the question marks.
  EXPECT_EQ(State.Item(0).TimeText, "Elapsed time: 00:00:01   Remaining time: ??:??:??");
  EXPECT_EQ(State.Item(1).TimeText, "Waiting...");
  for (int i = 0; i < 8; ++i)
    Run.Timer1Timer();
  Engine.Progress(0, 30000000, 120000000);
  EXPECT_EQ(State.Item(0).Progress, 25);
  Run.Timer1Timer(); // the tenth tick
  // A quarter of the work took 10 seconds, so the other three quarters are put at 10 x 3 = 30
  // seconds. The unit of the durations cancels out.
  EXPECT_EQ(State.Item(0).TimeText, "Elapsed time: 00:00:10   Remaining time: 00:00:30");
  // A task that reports no total: remaining 00:00:00, progress unchanged.
  Engine.Progress(1, 5000000, -1);
  Run.Timer1Timer();
  // Item 1 counts from its own first report and shows one second, although item 0 had ten counted
  // ticks before this one.
  EXPECT_EQ(State.Item(1).TimeText, "Elapsed time: 00:00:01   Remaining time: 00:00:00");
  EXPECT_EQ(State.Item(1).Progress, 0);
  // Finished items: 100 and no time line; the run's end asks about the folder.
  Engine.Terminate(0, true);
  Engine.Terminate(1, true);
  Engine.Terminate(2, false, true);
  EXPECT_EQ(State.Item(0).Progress, 100);
  EXPECT_EQ(State.Item(0).TimeText, "");
  EXPECT_EQ(State.Item(2).Progress, 0);
  // Two sounds for three ended tasks: the failed one plays none.
  EXPECT_EQ(Sound.Played, (std::vector<std::string>{"/tmp/Complete.wav", "/tmp/Complete.wav"}));
  // The failure is reported as soon as its task ends, before the run as a whole is over.
  ASSERT_EQ(Port.Messages.size(), 1u);
  EXPECT_EQ(Port.Messages[0].Text,
            "Title " + Dir.File("clip2.mp4") + " can not be convert, click 'Ok' button continue.");
  EXPECT_EQ(Port.Messages[0].Icon, TMsgIcon::Warning);
  // Queued beforehand, because the question is asked and answered inside the Terminate call that
  // follows.
  Port.Answers.push_back(TMsgResult::Yes);
  Engine.Terminate(-1, true);
  ASSERT_EQ(Port.Messages.size(), 2u);
  // Only the finished tasks are counted; the failed third one is left out.
  EXPECT_EQ(Port.Messages[1].Text, "2 tasks has been finished.\rDo you want to open output folder?");
  EXPECT_EQ(Port.Messages[1].Caption, "Tip");
  EXPECT_EQ(Port.Messages[1].Buttons, TMsgButtons::YesNo);
  // The last output file does not exist (the engine is scripted): the folder opens.
  EXPECT_EQ(Shell.Opened, (std::vector<std::string>{Settings.OutputDIR()}));
  EXPECT_FALSE(Run.View().Locked);
  EXPECT_TRUE(Run.View().RunButtonEnabled);
  EXPECT_FALSE(Run.View().TimerActive);
}

TEST_F(RunControlTest, NothingTickedShowsTheHint) {
  for (auto &item : State.JobList)
    item->Checked = false;
  EXPECT_FALSE(Run.RUN_ButtonClick());
  EXPECT_EQ(Port.LastMessage(), "Please select the files you want to rip!");
  EXPECT_FALSE(Run.View().Locked);
  EXPECT_TRUE(Run.View().RunButtonEnabled);
  // Still the initial value, so StartTask was never reached.
  EXPECT_EQ(Engine.Started, -1);
}

TEST_F(RunControlTest, ASourceThatFailsToOpenKeepsTheTaskTable) {
  Engine.FailOpen = {"/media/clip1.avi"};
  ASSERT_TRUE(Run.RUN_ButtonClick());
  EXPECT_EQ(Port.LastMessage(), "Title open error: No such file or directory");
  // Maps task numbers to job positions: task 1 is job 2. The progress reported for task 1 below
  // must therefore show up on item 2 and not on item 1.
  EXPECT_EQ(State.TaskItems, (std::vector<int>{0, 2}));
  Engine.Progress(1, 1000000, 2000000);
  EXPECT_EQ(State.Item(2).Progress, 50);
  EXPECT_EQ(State.Item(1).Progress, 0);
  Run.Timer1Timer();
  EXPECT_EQ(State.Item(1).TimeText, "Waiting...");
  // The skipped job is listed here, with its reason at the same position in NotQueuedReasons.
  EXPECT_EQ(Run.NotQueuedItems(), (std::vector<int>{1}));
  EXPECT_EQ(Run.NotQueuedReasons(), (std::vector<std::string>{"No such file or directory"}));
}

TEST_F(RunControlTest, BatchSizeAndProcessorDemand) {
  struct TCase {
    const char *Ext;
    int BatchIndex;
    int Expected;
  } cases[] = {{".mp4", 0, 2}, {".mp4", 1, 1}, {".mp4", 3, 2}, {".avi", 0, 3}, {".avi", 2, 2}};
  for (const auto &c : cases) {
    for (auto &item : State.JobList)
      item->OutputExt = c.Ext;
    State.RunOptions.BatchIndex = c.BatchIndex;
    Run.Builder().CpuCountValue = 2;
    ASSERT_TRUE(Run.RUN_ButtonClick());
    EXPECT_EQ(Engine.Started, c.Expected) << c.Ext << " batch " << c.BatchIndex;
    // Ends the run before the next case starts another on the same object.
    Engine.Terminate(-1, true);
  }
}

TEST_F(RunControlTest, MergedRunHasOneTaskAndTrimmingTurnsItOff) {
  State.MergeMode = true;
  ASSERT_TRUE(Run.RUN_ButtonClick());
  EXPECT_EQ(Engine.TaskCount(), 1);
  // The single task reports its progress on the first job, although its output is named after the
  // last one.
  EXPECT_EQ(State.TaskItems, (std::vector<int>{0}));
  EXPECT_EQ(Engine.Outputs[0], Dir.File("clip2.mp4")); // the last item's output
  Engine.Progress(0, 1000000, 4000000);
  Run.Timer1Timer();
  EXPECT_EQ(State.Item(1).TimeText, "Waiting...");
  Engine.Terminate(0, true);
  Port.Answers.push_back(TMsgResult::No);
  Engine.Terminate(-1, true);
  // The merged run counts as one task, in the singular, although three files went into it.
  EXPECT_EQ(Port.LastMessage(), "1 task has been finished.\rDo you want to open output folder?");
  EXPECT_EQ(State.Item(1).TimeText, "Waiting...");
  EXPECT_TRUE(Shell.Opened.empty());

  // Moving the end to half the duration makes this job a trimmed one. The next start then clears
  // MergeMode and queues each job as its own task.
  State.Item(1).TrimEnd = State.Item(1).Duration / 2;
  ASSERT_TRUE(Run.RUN_ButtonClick());
  EXPECT_FALSE(State.MergeMode);
  EXPECT_EQ(Engine.TaskCount(), 3);
}

TEST_F(RunControlTest, CancelDropsUnfinishedItemsAndSkipsTheCompletionAction) {
  // Shutting down is chosen so that a completion action wrongly carried out would leave a power
  // request behind.
  State.RunOptions.CompletionAction = caShutDown;
  ASSERT_TRUE(Run.RUN_ButtonClick());
  Engine.Progress(0, 1000000, 2000000);
  Engine.Progress(1, 1000000, 2000000);
  Engine.Terminate(0, true);
  Run.Timer1Timer();
  Run.cancel_ButtonClick();
  EXPECT_TRUE(Engine.Stopped);
  EXPECT_EQ(State.Item(0).Progress, 100);
  // Item 1 stood at 50 and falls back to 0, while item 0 had finished before the cancel and keeps
  // its 100.
  EXPECT_EQ(State.Item(1).Progress, 0);
  EXPECT_EQ(State.Item(1).TimeText, "");
  // Not finished, but without the exception flag: such an end brings up no error message.
  Engine.Terminate(1, false);
  Engine.Terminate(2, false);
  Engine.Terminate(-1, true);
  EXPECT_TRUE(Power.Requests.empty());
  EXPECT_TRUE(Port.Messages.empty());
}

TEST_F(RunControlTest, CompletionActions) {
  struct TCase {
    int Action;
    bool Close;
    std::vector<TPowerAction> Power;
    size_t Opened;
  } cases[] = {{caNoAction, false, {}, 0},
               {caExit, true, {}, 0},
               {caExitAndOpenFolder, true, {}, 1},
               {caRestart, false, {TPowerAction::Reboot}, 0},
               {caShutDown, false, {TPowerAction::PowerOff}, 0}};
  for (const auto &c : cases) {
    bool closed = false;
    Run.OnCloseRequested = [&closed] { closed = true; };
    // The recorders outlive each pass, so they are emptied to make the counts below belong to one
    // case.
    Power.Requests.clear();
    Shell.Opened.clear();
    State.RunOptions.CompletionAction = c.Action;
    ASSERT_TRUE(Run.RUN_ButtonClick());
    Engine.Terminate(0, true);
    Engine.Terminate(1, true);
    Engine.Terminate(2, true);
    Engine.Terminate(-1, true);
    EXPECT_EQ(closed, c.Close) << c.Action;
    EXPECT_EQ(Power.Requests, c.Power) << c.Action;
    EXPECT_EQ(Shell.Opened.size(), c.Opened) << c.Action;
  }
  // None of the five actions asks the folder question that the first test answers, not even
  // caNoAction.
  EXPECT_TRUE(Port.Messages.empty());
  // Every task failing: no completion action at all.
  Power.Requests.clear();
  // CompletionAction is still caShutDown from the last case, so the empty request list below shows
  // that the action was held back.
  ASSERT_TRUE(Run.RUN_ButtonClick());
  for (int t = 0; t < 3; ++t)
    Engine.Terminate(t, false, true);
  Engine.Terminate(-1, true);
  // One message for each failed task and no closing question.
  EXPECT_EQ(Port.Messages.size(), 3u);
  EXPECT_TRUE(Power.Requests.empty());
  // A run in which every task fails ends up marked as cancelled, though cancel was not clicked.
  EXPECT_TRUE(State.RunCancelled);
}

TEST_F(RunControlTest, CompletionMenuEntriesAndTheStartOfARun) {
  const std::pair<void (TRunControl::*)(), int> entries[] = {
      {&TRunControl::NoAction1Click, caNoAction},
      {&TRunControl::Exit1Click, caExit},
      {&TRunControl::OpenDestinationFolder1Click, caOpenFolder},
      {&TRunControl::ExitandOpenDestinaltionFolder1Click, caExitAndOpenFolder},
      {&TRunControl::RestartComputer1Click, caRestart},
      {&TRunControl::ShutDown1Click, caShutDown}};
  for (const auto &[handler, action] : entries) {
    (Run.*handler)();
    // The handlers only store the choice; no run has to be active.
    EXPECT_EQ(State.RunOptions.CompletionAction, action);
  }
  // The start of a run closes the picker and stops the preview without waiting.
  std::vector<bool> stops;
  State.Preview.Stop = [&stops](bool Wait) { stops.push_back(Wait); };
  State.Window.PickerVisible = true;
  ASSERT_TRUE(Run.RUN_ButtonClick());
  EXPECT_FALSE(State.Window.PickerVisible);
  // Exactly one stop, with Wait false.
  EXPECT_EQ(stops, std::vector<bool>{false});
}

TEST_F(RunControlTest, OutputFolderControls) {
  // The last output file exists: shown in the file manager; deleted: the folder opens.
  Dir.Touch("done.mp4");
  State.LastOutputFile = Dir.File("done.mp4");
  Run.OpenOutputFolder();
  EXPECT_EQ(Shell.Shown, (std::vector<std::string>{Dir.File("done.mp4")}));
  std::filesystem::remove(Dir.File("done.mp4"));
  // LastOutputFile still names the deleted file, so the choice depends on what is on disk at the
  // time of the click.
  Run.OpenOutputFolder();
  EXPECT_EQ(Shell.Opened, (std::vector<std::string>{Settings.OutputDIR()}));
  // Choosing a folder: written at once; a cancelled dialog changes nothing.
  Port.FolderAnswers.push_back(Dir.Path());
  Run.QovButton1Click();
  EXPECT_EQ(State.OutputFolder, Dir.Path());
  EXPECT_EQ(Settings.OutputDIR(), Dir.Path());
  // An empty answer stands for the cancelled dialog.
  Port.FolderAnswers.push_back("");
  Run.QovButton1Click();
  EXPECT_EQ(Settings.OutputDIR(), Dir.Path());
}

TEST_F(RunControlTest, MergeHintOnlyOnce) {
  Run.Join_checkClick(true);
  EXPECT_TRUE(State.MergeMode);
  ASSERT_EQ(Port.Messages.size(), 1u);
  EXPECT_EQ(Port.Messages[0].Text, "1.After activate the \"Merge into one file\", all of selected items \r  will be "
                                   "merged to one video file. \r2.If you have used video cutting, this function will "
                                   "be disabled.");
  // The hint is remembered in the settings, which is why ticking the box again below adds no
  // second message.
  EXPECT_EQ(Settings.MergeTip(), "1");
  Run.Join_checkClick(false);
  EXPECT_FALSE(State.MergeMode);
  Run.Join_checkClick(true);
  EXPECT_EQ(Port.Messages.size(), 1u);
}

} // namespace
} // namespace halvex
