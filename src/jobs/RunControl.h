#pragma once
// The conversion run control: turns the ticked job items into engine tasks and follows a run
// through (batch size, progress and time lines, cancel, termination, completion action), plus the
// output-folder, merge and completion-menu controls. The window (or halvex) wires its controls
// and timers to the handlers below; every handler runs in the main thread.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/FFEncodeTypes.h"
#include "jobs/AppState.h"
#include "jobs/CommandBuilder.h"
#include "jobs/EncoderEngine.h"
#include "jobs/OutputCheck.h"

namespace halvex {

class TFFDecoder;
class TPower;
class TSettings;
class TShell;
class TSound;
class TUserPort;

// The desktop services a run's end may use.
struct TDesktop {
  TShell *Shell = nullptr;
  TPower *Power = nullptr;
  TSound *Sound = nullptr;
};

class TRunControl {
public:
  // Settings may be null (the output folder then comes from State.OutputFolder and the merge hint
  // is shown every time). Decoder (for DVD titles) may be null. Everything must outlive this.
  TRunControl(TAppState &State, TUserPort &Port, TConversionEngine &Engine, TDesktop Desktop,
              const TSettings *Settings, TFFDecoder *Decoder = nullptr);
  ~TRunControl();

  // `RUN_ButtonClick`: builds and queues the ticked items and starts the run; false when no run
  // started.
  bool RUN_ButtonClick();
  // `AddToEncoder`: hands one item's records to the engine (merge: one task for all, whose output
  // is set with the last ticked item, even when that item's input fails to open).
  void AddToEncoder(int ItemIndex, const TInputOptions &Input, const TOutputOptions &Output, bool IsLast,
                    bool Merge);
  void FFEncoderProgress(const TProgressInfo &Info);
  void FFEncoderTerminate(const TTerminateInfo &Info);
  // `Timer1Timer`: once a second while View().TimerActive.
  void Timer1Timer();
  void cancel_ButtonClick();

  // `Join_checkClick`.
  void Join_checkClick(bool Ticked);
  // `QovButton1Click`: choose the output folder.
  void QovButton1Click();
  // The completion menu's six entries: the action at the end of a run (the options dialog shows
  // the same choice).
  void NoAction1Click() { SetCompletionAction(caNoAction); }
  void Exit1Click() { SetCompletionAction(caExit); }
  void OpenDestinationFolder1Click() { SetCompletionAction(caOpenFolder); }
  void ExitandOpenDestinaltionFolder1Click() { SetCompletionAction(caExitAndOpenFolder); }
  void RestartComputer1Click() { SetCompletionAction(caRestart); }
  void ShutDown1Click() { SetCompletionAction(caShutDown); }
  void SetCompletionAction(int Action);

  // `QovButton2Click` / the completion action: the last output file in the file manager, or
  // the output folder.
  void OpenOutputFolder();
  // The folder the open-folder actions use (Setup/OutputDIR with its default).
  std::string OutputDirSetting() const;

  const TRunView &View() const { return FView; }
  bool RunEnded() const { return FRunEnded; }
  // The batch size the last run started with.
  int BatchSize() const { return FBatchSize; }
  // Items whose task could not be created (open or output errors) and items whose task failed
  // while converting, in the order they happened.
  const std::vector<int> &NotQueuedItems() const { return FNotQueued; }
  const std::vector<int> &FailedItems() const { return FFailed; }
  // The engine's reason for each item that was not queued, parallel to NotQueuedItems().
  const std::vector<std::string> &NotQueuedReasons() const { return FNotQueuedReasons; }
  // The engine's reason for each failed task, parallel to FailedItems().
  const std::vector<std::string> &FailureReasons() const { return FFailureReasons; }

  // The builder (tests pin its processor count).
  TCommandBuilder &Builder() { return FBuilder; }

  // Called in the worker threads for items with effects: apply them to the picture in place.
  // Item is a snapshot of the item taken when the run started.
  std::function<void(const TDVDItem &Item, PHookInfo Info)> ApplyEffects;
  // A finished item's device verdict arrived (main thread): the list shows its badge.
  std::function<void()> OnFitChecked;
  // The checks of finished outputs against their devices (read in the checker's thread).
  TOutputChecker &Checker() { return FChecker; }

  // "Exit" completion actions: close the main window about a second later (`Timer_close`).
  std::function<void()> OnCloseRequested;

private:
  void ComposeDvdAddresses();
  void EndOfRun();
  void ReleaseLock();
  void PerformCompletionAction();
  int ItemOfTask(int TaskIndex) const;
  void VideoHook(PHookInfo Info);
  // A merged run: the output of the merge task, once every ticked item had its try.
  void SetMergeOutput();
  // Queues the device check of an item's finished output.
  void CheckOutput(int ItemIndex, const std::string &FileName);

  TAppState &FState;
  TUserPort &FPort;
  TConversionEngine &FEngine;
  TDesktop FDesktop;
  const TSettings *FSettings;
  TFFDecoder *FDecoder;
  TCommandBuilder FBuilder;
  TRunView &FView; // State.RunView
  bool FRunEnded = false;
  int FBatchSize = 0;
  std::vector<int> FNotQueued;
  std::vector<std::string> FNotQueuedReasons;
  std::vector<int> FFailed;
  std::vector<std::string> FFailureReasons;
  // Snapshots of the queued items for the hooks (task index -> one item per input of the task: a
  // merged output has one per segment), fixed while a run works.
  std::vector<std::vector<std::shared_ptr<const TDVDItem>>> FTaskSnapshots;
  // The items of each task, one per input, in input order.
  std::vector<std::vector<int>> FTaskInputs;
  // A merged run: the output options of the last item whose input opened, and whether any merged
  // item asks for the effect hook.
  TOutputOptions FMergeOutput;
  int FMergeLastItem = -1;
  bool FMergeHook = false;
  uint64_t FFitTickets = 0;
  // Last member: destroyed first, so no verdict arrives into a half-destroyed control.
  TOutputChecker FChecker;
};

} // namespace halvex
