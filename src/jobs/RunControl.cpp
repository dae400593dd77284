/*
 * Turns the checked job items into engine tasks, starts them in a batch and feeds the engine's
 * events back into the items and the run view. RUN_ButtonClick clears the last run's records, adds
 * tasks through AddToEncoder, snapshots the items for the effect hook and starts the engine.
 * Progress events store figures that the one-second timer turns into texts, and terminate events
 * close single tasks until a negative task index ends the run. TaskItems links the two sides: the
 * position is the engine's task index, the value the item index.
 */
#include "jobs/RunControl.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>

#include "jobs/CompatCheck.h"
#include "jobs/NumberText.h"
#include "media/FFDecode.h"
#include "platform/MainThread.h"
#include "platform/Power.h"
#include "platform/Shell.h"
#include "platform/Sound.h"
#include "platform/UserPort.h"
#include "shell/Settings.h"

namespace halvex {

namespace {

constexpr int64_t TimerTickUs = 1000000;           // `Timer1` counts ticks of one second
constexpr int64_t RemainingLimitUs = 86400000000LL; // 24 hours
constexpr int AutoBatchSize = 10;

const char *const MergeHint = "1.After activate the \"Merge into one file\", all of selected items \r  will be merged "
                              "to one video file. \r2.If you have used video cutting, this function will be disabled.";

} // namespace

// ---- TRunControl ----

TRunControl::TRunControl(TAppState &State, TUserPort &Port, TConversionEngine &Engine, TDesktop Desktop,
                         const TSettings *Settings, TFFDecoder *Decoder)
    : FState(State), FPort(Port), FEngine(Engine), FDesktop(Desktop), FSettings(Settings), FDecoder(Decoder),
      FBuilder(State), FView(State.RunView) {
  FView.RunButtonEnabled = !State.JobList.empty();
  FEngine.OnProgress = [this](const TProgressInfo &Info) { FFEncoderProgress(Info); };
  FEngine.OnTerminate = [this](const TTerminateInfo &Info) { FFEncoderTerminate(Info); };
  FEngine.OnVideoHook = [this](PHookInfo Info, bool) { VideoHook(Info); };
}

// The engine is handed in by reference and may live on, so the callbacks that captured this object
// are taken off here.
TRunControl::~TRunControl() {
  FEngine.OnProgress = nullptr;
  FEngine.OnTerminate = nullptr;
  FEngine.OnVideoHook = nullptr;
}

// Passes a picture to ApplyEffects with the snapshot of the item it came from; an index outside
// the snapshots ends the call without effects. The snapshots are copies, so edits to the live
// items do not reach this thread.
void TRunControl::VideoHook(PHookInfo Info) {
  // Worker thread: the snapshots do not change while the run works.
  if (!Info || !ApplyEffects || Info->TaskIndex < 0 || Info->TaskIndex >= static_cast<int>(FTaskSnapshots.size()))
    return;
  // Each input of a merged output is converted with its own item's effects and flips.
  const auto &inputs = FTaskSnapshots[Info->TaskIndex];
  if (Info->InputIndex < 0 || Info->InputIndex >= static_cast<int>(inputs.size()) || !inputs[Info->InputIndex])
    return;
  ApplyEffects(*inputs[Info->InputIndex], Info);
}

// Maps an engine task to its item, or -1 when either index is out of range. With TaskItems {0, 2},
// task 1 is item 2. In a merge only the first opened item is listed, so the merged task's progress
// shows on that item.
int TRunControl::ItemOfTask(int TaskIndex) const {
  if (TaskIndex < 0 || TaskIndex >= static_cast<int>(FState.TaskItems.size()))
    return -1;
  const int item = FState.TaskItems[TaskIndex];
  return item >= 0 && item < FState.ItemCount() ? item : -1;
}

// Looks, for each checked title with chapters, for the first chapter that yields a decoded
// picture. SourceFile is rewritten on every try, so this has to run before AddToEncoder reads it.
void TRunControl::ComposeDvdAddresses() {
  for (int i = 0; i < FState.ItemCount(); ++i) {
    TDVDItem &item = FState.Item(i);
    const int chapters = item.TitleInfo.ChapterCount();
    if (!item.Checked || chapters <= 0)
      continue;
    // The title keeps its number on the disc (main-title loads hold only some titles); a chosen
    // first chapter is where the tries start.
    const int title = item.DvdTitle > 0 ? item.DvdTitle : i + 1;
    // Titles without chapters were skipped above, which clamp needs because its upper bound may
    // not lie below 1. With 12 chapters a FromChapter of 0 becomes 1 and 20 becomes 12.
    const int first = std::clamp(item.DvdSelection.FromChapter, 1, chapters);
    for (int from = first; from <= chapters; ++from) {
      item.SourceFile = ComposeDvdAddress(FState.DvdSource, title, from, item.DvdSelection.ToChapter,
                                          item.DvdSelection.AudioID, item.DvdSelection.SubtitleID,
                                          item.DvdSelection.AudioChannels, item.DvdSelection.Deinterlace);
      ProcessPendingMessages();
      if (FDecoder && FDecoder->OpenMedia(item.SourceFile)) {
        const bool picture = FDecoder->DecodeVideoFrame(FDecoder->FirstVideoStreamIndex());
        FDecoder->CloseMedia();
        if (picture)
          break;
      }
    }
  }
}

// Prepares and starts a run; true only once StartTask has been called. The order matters: DVD
// addresses come before the tasks that open them, and the snapshots before the start, since
// VideoHook reads them from the worker thread.
bool TRunControl::RUN_ButtonClick() {
  if (FEngine.Working() && !FEngine.AllDone())
    return false; // a run is under way
  // The picker closes and the preview stops before anything is prepared.
  if (FState.Window.PickerVisible) {
    FState.Window.PickerVisible = false;
    FPort.Repaint("PRO_MENU");
  }
  FState.ThreadDemand = 0;
  FState.Preview.StopPlayer(false);
  ProcessPendingMessages();
  FView.RunButtonEnabled = false;
  FPort.SetBusy(true);
  FPort.Repaint("RUN_Button");

  if (FState.DvdMode)
    ComposeDvdAddresses();

  FEngine.ClearTasks();
  FState.TaskItems.clear();
  FState.StartedTasks.clear();
  FTaskSnapshots.clear();
  FTaskInputs.clear();
  FMergeOutput = TOutputOptions();
  FMergeLastItem = -1;
  FMergeHook = false;
  FNotQueued.clear();
  FNotQueuedReasons.clear();
  FFailed.clear();
  FFailureReasons.clear();
  FRunEnded = false;
  if (FState.MergeMode && std::any_of(FState.JobList.begin(), FState.JobList.end(), [](const auto &item) {
        return item->Checked && item->IsTrimmed();
      }))
    FState.MergeMode = false; // trimmed parts cannot be joined: one output per item
  FChecker.CancelAll(); // verdicts of an earlier run are no longer wanted
  FBuilder.BeginRun();

  // The last checked item has to be known beforehand, because AddToEncoder sets the merged output
  // only when told that no further input follows.
  int lastChecked = -1;
  for (int i = 0; i < FState.ItemCount(); ++i)
    if (FState.Item(i).Checked)
      lastChecked = i;
  for (int i = 0; i < FState.ItemCount(); ++i) {
    TDVDItem &item = FState.Item(i);
    item.Progress = 0;
    item.ProgressDone = item.ProgressTotal = item.ElapsedTime = 0;
    item.TimeText.clear();
    item.FitVerdict = TFitVerdict::Unchecked;
    item.FitReason.clear();
    item.FitCheckTicket = 0;
    if (!item.Checked)
      continue;
    TOutputOptions output;
    FBuilder.BuildOutputOptions(item, output);
    const TInputOptions input = FBuilder.BuildInputOptions(item);
    AddToEncoder(i, input, output, i == lastChecked, FState.MergeMode);
  }
  // Taken only after all items were tried, because a merge keeps adding inputs to its single task.
  // The outer index is the task, the inner one the input, as VideoHook looks them up.
  for (const auto &items : FTaskInputs) {
    FTaskSnapshots.emplace_back();
    for (int item : items)
      FTaskSnapshots.back().push_back(std::make_shared<const TDVDItem>(FState.Item(item)));
  }

  ProcessPendingMessages();
  FPort.SetBusy(false);

  FState.RunCancelled = false;
  FEngine.SetThreadPriority(FState.RunOptions.Priority);
  FState.LastOutputFile.clear();

  // Reached when nothing is checked and also when no checked item could be queued. The buttons go
  // back to idle here, since this path leaves without starting the engine.
  if (FEngine.TaskCount() == 0) {
    FView.RunButtonVisible = true;
    FView.RunButtonEnabled = true;
    FView.CancelVisible = false;
    FView.CancelEnabled = false;
    FPort.Repaint("RUN_Button");
    FPort.MessageBox("Please select the files you want to rip!", "", TMsgButtons::Ok, TMsgIcon::None);
    return false;
  }

  FView.Locked = true;
  // BatchIndex is the batch size, with zero or less meaning AutoBatchSize. A ThreadDemand above
  // twice CpuCountValue cuts it to 2, and the task count caps it: with CpuCountValue 4, a demand
  // of 9 turns 10 into 2, while a demand of 8 with three tasks gives 3.
  int n = FState.RunOptions.BatchIndex <= 0 ? AutoBatchSize : FState.RunOptions.BatchIndex;
  if (FState.ThreadDemand >= 0 && FState.ThreadDemand > 2 * FBuilder.CpuCountValue && n > 2)
    n = 2;
  FBatchSize = std::min(n, FEngine.TaskCount());
  FView.TimerActive = true;
  FPort.Repaint("");
  FEngine.StartTask(FBatchSize);
  return true;
}

// Queues one item, either as its own task or as an input of the merge task. A failed item goes
// into FNotQueued, with its reason at the same position in FNotQueuedReasons, and the caller's
// loop carries on.
void TRunControl::AddToEncoder(int ItemIndex, const TInputOptions &Input, const TOutputOptions &Output, bool IsLast,
                               bool Merge) {
  const TDVDItem &item = FState.Item(ItemIndex);
  auto openError = [this, ItemIndex] {
    const std::string message = FEngine.LastErrorMessage();
    FNotQueued.push_back(ItemIndex);
    FNotQueuedReasons.push_back(message);
    FPort.MessageBox("Title open error: " + message, "", TMsgButtons::Ok, TMsgIcon::None);
  };
  auto outputError = [this, ItemIndex](int Task) {
    const std::string message = FEngine.LastErrorMessage();
    FEngine.RemoveTask(Task);
    FNotQueued.push_back(ItemIndex);
    FNotQueuedReasons.push_back(message);
    FPort.MessageBox("Cannot do convert, Error: " + message, "", TMsgButtons::Ok, TMsgIcon::None);
  };
  if (Merge) {
    bool added;
    if (FEngine.TaskCount() == 0) {
      const int task = FEngine.AddTask(item.SourceFile, Input);
      added = task >= 0;
      if (added) {
        FState.MergeTask = task;
        FState.TaskItems.push_back(ItemIndex);
        FTaskInputs.assign(1, {ItemIndex});
      }
    } else {
      added = FEngine.AddInput(FState.MergeTask, item.SourceFile, Input) >= 0;
      if (added)
        FTaskInputs.at(0).push_back(ItemIndex);
    }
    if (added) {
      FMergeOutput = Output;
      FMergeLastItem = ItemIndex;
      FMergeHook = FMergeHook || Output.VideoInputHook || Output.VideoOutputHook;
    } else {
      openError();
    }
    // Runs even when this last item failed to open, so that the inputs collected before it still
    // get an output.
    if (IsLast)
      SetMergeOutput();
    return;
  }
  const int task = FEngine.AddTask(item.SourceFile, Input);
  if (task < 0) {
    openError();
    return;
  }
  if (FEngine.SetOutput(task, Output.FileName, Output) < 0) {
    outputError(task);
    return;
  }
  // Recorded only after both engine calls succeeded, which keeps TaskItems in step with the tasks
  // the engine kept.
  FState.TaskItems.push_back(ItemIndex);
  FTaskInputs.push_back({ItemIndex});
}

// Gives the merge task its single output. On failure the task is removed and its bookkeeping
// emptied, and the error is recorded against the last item that opened.
void TRunControl::SetMergeOutput() {
  if (FEngine.TaskCount() == 0 || FMergeLastItem < 0)
    return; // no item opened
  // The output is the last merged item's; the effect hook works on the output pictures, which
  // every segment shares, whenever any merged item has effects.
  TOutputOptions output = FMergeOutput;
  output.VideoInputHook = false;
  output.VideoOutputHook = FMergeHook;
  if (FEngine.SetOutput(FState.MergeTask, output.FileName, output) < 0) {
    const std::string message = FEngine.LastErrorMessage();
    FEngine.RemoveTask(FState.MergeTask);
    FNotQueued.push_back(FMergeLastItem);
    FNotQueuedReasons.push_back(message);
    FState.TaskItems.clear();
    FTaskInputs.clear();
    FPort.MessageBox("Cannot do convert, Error: " + message, "", TMsgButtons::Ok, TMsgIcon::None);
  }
}

// The first event of a task marks it as started, which Timer1Timer needs to tell running from
// waiting. The cancel button appears with the first event of a run, and FRunEnded keeps a late one
// from bringing it back.
void TRunControl::FFEncoderProgress(const TProgressInfo &Info) {
  if (std::find(FState.StartedTasks.begin(), FState.StartedTasks.end(), Info.TaskIndex) ==
      FState.StartedTasks.end())
    FState.StartedTasks.push_back(Info.TaskIndex);
  if (!FView.CancelVisible && !FRunEnded) {
    FView.CancelVisible = true;
    FView.CancelEnabled = true;
    FView.RunButtonVisible = false;
    FPort.Repaint("cancel_Button");
  }
  const int itemIndex = ItemOfTask(Info.TaskIndex);
  if (Info.TotalDuration > 0 && itemIndex >= 0) {
    TDVDItem &item = FState.Item(itemIndex);
    // For example, 30000000 of 120000000 gives 25. The check above keeps a zero total out of the
    // division.
    item.Progress = static_cast<int>(Info.CurrentDuration * 100 / Info.TotalDuration);
    item.ProgressDone = Info.CurrentDuration;
    item.ProgressTotal = Info.TotalDuration;
  }
}

// Advances each started item by one tick and rewrites its time text. Elapsed time is counted in
// calls and not read from a clock, so the timer's interval has to match TimerTickUs.
void TRunControl::Timer1Timer() {
  if (!FView.TimerActive || !FEngine.Working())
    return;
  for (int i = 0; i < FState.ItemCount(); ++i) {
    TDVDItem &item = FState.Item(i);
    if (!item.Checked || item.Progress >= 100)
      continue;
    if (FState.StartedTasks.empty())
      continue;
    const auto pos = std::find(FState.TaskItems.begin(), FState.TaskItems.end(), i);
    const int task = pos == FState.TaskItems.end() ? -1 : static_cast<int>(pos - FState.TaskItems.begin());
    const bool started =
        task >= 0 && std::find(FState.StartedTasks.begin(), FState.StartedTasks.end(), task) != FState.StartedTasks.end();
    if (!started) {
      item.TimeText = "Waiting...";
      continue;
    }
    item.ElapsedTime += TimerTickUs;
    double remaining = static_cast<double>(item.ProgressTotal - item.ProgressDone);
    bool known = true;
    // Remaining work divided by the average speed so far: with 25 s of 100 s done after 10 s, the
    // speed is 2.5 and 75 / 2.5 gives 30 s. ElapsedTime was raised just above, so it is not zero;
    // with nothing done there is no speed yet.
    if (remaining > 0) {
      if (item.ProgressDone == 0)
        known = false;
      else
        remaining = std::nearbyint(remaining / (static_cast<double>(item.ProgressDone) / item.ElapsedTime));
    }
    const std::string remainingText = !known || remaining < 0 || remaining > static_cast<double>(RemainingLimitUs)
                                          ? "??:??:??"
                                          : FormatDuration(static_cast<int64_t>(remaining));
    item.TimeText = "Elapsed time: " + FormatDuration(item.ElapsedTime) + "   Remaining time: " + remainingText;
  }
  FPort.Repaint("PaintBox1");
}

void TRunControl::CheckOutput(int ItemIndex, const std::string &FileName) {
  // Will it play: the finished output measured against the device's limits. Reading a large
  // output takes a while, so the checker's thread reads it and the verdict comes back here.
  TDVDItem &item = FState.Item(ItemIndex);
  const TDeviceLimits *limits = FState.Catalogue.Limits(item.ProfileIndex);
  if (!limits)
    return;
  const std::string device = FState.Catalogue[item.ProfileIndex].Name;
  const uint64_t ticket = ++FFitTickets;
  item.FitCheckTicket = ticket;
  TDVDItem *target = &item;
  FChecker.Check(FileName, *limits, device, [this, target, ticket](TFitVerdict Verdict, const std::string &Reason) {
    // The item may have been deleted (or the list cleared) meanwhile: only a listed item whose
    // check this still is takes the verdict.
    const bool listed = std::any_of(FState.JobList.begin(), FState.JobList.end(),
                                    [target](const auto &Item) { return Item.get() == target; });
    // The list is tested first because target may point to a deleted item; only a pointer found
    // there may be read. A second check of the same item carries a new ticket, so the older
    // verdict is turned away.
    if (!listed || target->FitCheckTicket != ticket)
      return;
    target->FitVerdict = Verdict;
    target->FitReason = Reason;
    target->FitCheckTicket = 0;
    FPort.Repaint("PaintBox1");
    if (OnFitChecked)
      OnFitChecked();
  });
}

void TRunControl::ReleaseLock() {
  FView.Locked = false;
}

// Stops the run and clears the progress of checked items below 100; finished ones keep theirs.
// RunCancelled is set before StopTasks so that tasks broken off by it are not reported as
// failures.
void TRunControl::cancel_ButtonClick() {
  FView.CancelEnabled = false;
  FState.RunCancelled = true;
  FPort.SetBusy(true);
  FEngine.StopTasks(true);
  FPort.SetBusy(false);
  FView.TimerActive = false;
  ReleaseLock();
  ProcessPendingMessages();
  for (auto &item : FState.JobList)
    if (item->Checked && item->Progress < 100) {
      item->Progress = 0;
      item->TimeText.clear();
    }
  FPort.Repaint("PaintBox1");
}

// Handles the end of one task or, with a negative index, of the whole run. Each finished task sets
// LastOutputFile, from which EndOfRun tells whether anything was produced.
void TRunControl::FFEncoderTerminate(const TTerminateInfo &Info) {
  if (Info.TaskIndex < 0) {
    EndOfRun();
    return;
  }
  if (Info.Finished) {
    const int itemIndex = ItemOfTask(Info.TaskIndex);
    FState.LastOutputFile = FEngine.GetOutputOptions(Info.TaskIndex, 0).FileName;
    if (itemIndex >= 0) {
      TDVDItem &item = FState.Item(itemIndex);
      item.Progress = 100;
      item.TimeText.clear();
      CheckOutput(itemIndex, FState.LastOutputFile);
    }
    if (FState.RunOptions.SoundComplete && FDesktop.Sound)
      FDesktop.Sound->PlayWaveAsync(FState.RunOptions.SoundFile);
  }
  // A task broken off by a cancel is stopped, not failed, even when the engine reports the
  // break as an error.
  if (Info.Exception && !FState.RunCancelled) {
    const int itemIndex = ItemOfTask(Info.TaskIndex);
    if (itemIndex >= 0) {
      FFailed.push_back(itemIndex);
      FFailureReasons.push_back(Info.ExceptionMsg);
    }
    FPort.MessageBox("Title " + FEngine.GetOutputOptions(Info.TaskIndex, 0).FileName +
                         " can not be convert, click 'Ok' button continue.",
                     "", TMsgButtons::Ok, TMsgIcon::Warning);
  }
}

void TRunControl::EndOfRun() {
  FView.TimerActive = false;
  FView.RunButtonVisible = true;
  FView.RunButtonEnabled = true;
  FView.CancelVisible = false;
  FView.CancelEnabled = false;
  ReleaseLock();
  FRunEnded = true;
  FPort.Repaint("");
  ProcessPendingMessages();
  // Without a finished output the run is treated like a cancelled one, so a run in which every
  // task failed does not, for instance, shut the computer down.
  if (FState.LastOutputFile.empty())
    FState.RunCancelled = true;
  if (!FState.RunCancelled)
    PerformCompletionAction();
}

void TRunControl::PerformCompletionAction() {
  switch (FState.RunOptions.CompletionAction) {
  case caExit:
    if (OnCloseRequested)
      OnCloseRequested();
    break;
  case caOpenFolder: {
    int finished = 0;
    // Adds 1 for each checked item at 100; at zero the line stays empty and only the question is
    // shown.
    for (const auto &item : FState.JobList)
      finished += item->Checked && item->Progress == 100;
    std::string line;
    if (finished == 1)
      line = "1 task has been finished.";
    else if (finished > 1)
      line = std::to_string(finished) + " tasks has been finished.";
    if (FPort.MessageBox(line + "\rDo you want to open output folder?", "Tip", TMsgButtons::YesNo,
                         TMsgIcon::None) == TMsgResult::Yes)
      OpenOutputFolder();
    break;
  }
  case caExitAndOpenFolder:
    OpenOutputFolder();
    if (OnCloseRequested)
      OnCloseRequested();
    break;
  case caRestart:
    if (FDesktop.Power)
      FDesktop.Power->ShutdownComputer(true);
    break;
  case caShutDown:
    if (FDesktop.Power)
      FDesktop.Power->ShutdownComputer(false);
    break;
  default:
    break;
  }
}

// The settings win over the state when both exist, which is why QovButton1Click writes the chosen
// folder to both.
std::string TRunControl::OutputDirSetting() const {
  return FSettings ? FSettings->OutputDIR() : FState.OutputFolder;
}

// Shows the last output if it still exists, else opens the output folder. The error code form of
// exists keeps a file system error from throwing and falls back to the folder.
void TRunControl::OpenOutputFolder() {
  if (!FDesktop.Shell)
    return;
  std::error_code ec;
  if (!FState.LastOutputFile.empty() && std::filesystem::exists(FState.LastOutputFile, ec))
    FDesktop.Shell->ShowInFileManager(FState.LastOutputFile);
  else
    FDesktop.Shell->Open(OutputDirSetting());
}

void TRunControl::QovButton1Click() {
  std::string folder = OutputDirSetting();
  ProcessPendingMessages();
  if (!FPort.ChooseFolder("Select output folder", folder))
    return;
  FState.OutputFolder = folder;
  if (FSettings)
    FSettings->WriteOutputDIR(folder);
  FPort.Repaint("EDIT1");
}

// Values outside caNoAction to caShutDown are ignored, so the earlier choice stays.
void TRunControl::SetCompletionAction(int Action) {
  if (Action < caNoAction || Action > caShutDown)
    return;
  FState.RunOptions.CompletionAction = Action;
  FPort.Repaint("PopupMenu_done");
}

// Stores the choice first, so merging is on whether or not the hint appears. The hint shows while
// MergeTip is "0" and then writes "1"; without settings it appears at every tick.
void TRunControl::Join_checkClick(bool Ticked) {
  FState.MergeMode = Ticked;
  if (!Ticked)
    return;
  if (FSettings && FSettings->MergeTip() != "0")
    return;
  FPort.MessageBox(MergeHint, "", TMsgButtons::Ok, TMsgIcon::None);
  if (FSettings)
    FSettings->WriteMergeTip("1");
}

} // namespace halvex
