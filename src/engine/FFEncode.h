#pragma once
// TFFEncoder: the encoder component. It owns a list of conversion tasks (TFFmpeg), configures
// them from option records (AddTask, AddInput, SetOutput), runs them one after another in the
// caller's thread or several at once in worker threads (StartTask), stops them (StopTasks) and
// reports their progress and their ends through events.
//
// Threads: the set-up and run-control members (AddTask ... StartTask, StopTasks, ClearTasks,
// the property setters) are called from the application's (main) thread. Progress, preview,
// stream-info and terminate events reach the main thread through the dispatcher when
// TriggerEventInMainThread is set (the worker waits for the handler); hook events always run in
// the worker threads. Waits in the main thread pump the dispatcher, so a synchronised event can
// never dead-lock them.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/FFBaseComponent.h"
#include "engine/FFEncodeTypes.h"
#include "engine/FFmpeg.h"
#include "platform/ThreadPriority.h"

namespace halvex {

class TCustomEncoder;

// Event types. Sender is the component, except for OnBeforeFindStreamInfo, whose Sender is the
// task (a TFFmpeg). Records passed by pointer or reference are valid only during the call.
using TProgressEvent = std::function<void(void *Sender, PProgressInfo AProgressInfo)>;
using TTerminateEvent = std::function<void(void *Sender, const TTerminateInfo &ATerminateInfo)>;
using TPreviewBitmapEvent = std::function<void(void *Sender, const TPreviewInfo &APreviewInfo)>;
using TAudioHookEvent = std::function<void(void *Sender, int32_t ATaskIndex, int64_t APTS, uint8_t *ASample,
                                           int32_t ASize, int32_t ASampleRate, int32_t AChannels,
                                           AVSampleFormat ASampleFormat)>;
using TVideoHookEvent = std::function<void(void *Sender, PHookInfo AHookInfo)>;
using TFrameHookEvent = std::function<void(void *Sender, PFrameHookInfo AHookInfo)>;

// The engine's own preview window of one task (the component's Preview on): made on first use by
// the component's PreviewWindowFactory, called in the task's thread with a picture of the running
// conversion about every 100 ms. ShowFrame returns false once the user closed the window; the
// task then turns its Preview off and frees the window. The bitmap is valid only during the call.
class TPreviewWindow {
public:
  virtual ~TPreviewWindow() = default;
  virtual bool ShowFrame(const TBitmap &Bitmap, int64_t PTS, int FrameNumber) = 0;
};
using TPreviewWindowFactory = std::function<std::unique_ptr<TPreviewWindow>()>;

// One task of the component: the option records of its inputs and outputs and a reference back
// to its component.
class TFFmpeg : public TCustomFFmpeg {
public:
  explicit TFFmpeg(TCustomEncoder *Owner) : Owner(Owner) {}

  TCustomEncoder *const Owner;
  std::vector<TInputOptions> InputOptions;   // one per input index
  std::vector<TOutputOptions> OutputOptions; // one per output index
  // Counted as ended in the component's current run (each task is counted once per run).
  bool CountedInRun = false;
  // Its preview window (none until the first preview picture).
  std::unique_ptr<TPreviewWindow> PreviewWindow;
};

// The component's tasks in list order; the list owns them.
class TFFmpegList {
public:
  int Count() const { return static_cast<int>(FItems.size()); }
  TFFmpeg *Get(int Index) const { return FItems[static_cast<size_t>(Index)].get(); }
  TFFmpeg *operator[](int Index) const { return Get(Index); }
  int Add(std::unique_ptr<TFFmpeg> Task);
  // Index of a task, -1 when not in the list.
  int IndexOf(const TCustomFFmpeg *Task) const;
  // Takes a task out of the list (the caller frees it).
  std::unique_ptr<TFFmpeg> Extract(int Index);
  std::vector<std::unique_ptr<TFFmpeg>> ExtractAll();

private:
  std::vector<std::unique_ptr<TFFmpeg>> FItems;
};

class TCustomEncoder : public TFFBaseComponent {
public:
  TCustomEncoder();
  // Stops every task and waits for it, waits for terminate deliveries still under way, frees the
  // tasks.
  ~TCustomEncoder() override;

  // Loads the media libraries from Folder (empty: the loader's folder, else the system's).
  // False with LastErrorMessage set when they cannot be loaded.
  bool LoadLibraries(const std::string &Folder);

  // ---- Tasks (main thread) ----
  // Creates a task and opens its first input. Options may be null. The task's index, or a
  // negative error code (LastErrorMessage says why; -1 after an exception).
  // Throws std::runtime_error "Cannot AddTask while working." during a run.
  int AddTask(const std::string &FileName, const TInputOptions *Options = nullptr);
  // Opens a further input of a task: the input index or a negative error code.
  int AddInput(int TaskIndex, const std::string &FileName, const TInputOptions *Options = nullptr);
  // Opens an output of a task (with hooks and join as the record asks): the output index or a
  // negative error code.
  int SetOutput(int TaskIndex, const std::string &FileName, const TOutputOptions *Options = nullptr);
  void RemoveTask(int TaskIndex);
  // Frees every task and resets the run. Throws "Cannot ClearTasks while working." while a run
  // has not yet delivered its end.
  void ClearTasks();
  int TaskCount() const;
  // A copy of an output's stored record (a fresh record when none was stored); once the task
  // completed the output, FileName is the name the file was written under.
  TOutputOptions GetOutputOptions(int TaskIndex, int OutputIndex) const;
  // The task object itself (nullptr for a bad index); owned by the component.
  TFFmpeg *Task(int TaskIndex) const;

  // ---- Run ----
  // MaxThreads > 0: starts up to MaxThreads tasks in worker threads and returns; each task's end
  // starts the next. MaxThreads <= 0: runs every task in the calling thread and returns when all
  // are done.
  void StartTask(int MaxThreads);
  // Starts no further task and asks every task to stop; with Wait, waits for the running ones.
  void StopTasks(bool Wait);

  // Run state (any thread).
  bool Working() const;
  bool AllDone() const;
  int FinishedCount() const;

  // ---- Properties ----
  bool Preview() const { return FPreview.load(); }
  void SetPreview(bool Value);
  bool PreviewBitmap() const { return FPreviewBitmap.load(); }
  void SetPreviewBitmap(bool Value);
  // Milliseconds between progress events; values of 100 or less are stored as 100.
  int ProgressInterval() const { return FProgressInterval.load(); }
  void SetProgressInterval(int Ms);
  TThreadPriority ThreadPriority() const { return FThreadPriority.load(); }
  void SetThreadPriority(TThreadPriority Value) { FThreadPriority.store(Value); }
  // What StopTasks does to the outputs of tasks added from now on (default: finished into
  // playable files, as the ffmpeg tool does; the converter discards them).
  TCustomFFmpeg::TStoppedOutputs StoppedOutputs() const { return FStoppedOutputs.load(); }
  void SetStoppedOutputs(TCustomFFmpeg::TStoppedOutputs Value) { FStoppedOutputs.store(Value); }

  static constexpr int DefaultProgressInterval = 500;
  static constexpr int MinProgressInterval = 100;

  // Makes the preview window of a task with Preview on (none: Preview shows nothing and is turned
  // off for the task at its first picture). Assign before StartTask.
  TPreviewWindowFactory PreviewWindowFactory;

  // ---- Events (assign before StartTask) ----
  TAudioHookEvent OnAudioHook;
  TBeforeFindStreamInfoEvent OnBeforeFindStreamInfo;
  TPreviewBitmapEvent OnPreviewBitmap;
  TProgressEvent OnProgress;
  TTerminateEvent OnTerminate;
  TVideoHookEvent OnVideoInputHook;
  TVideoHookEvent OnVideoOutputHook;
  TFrameHookEvent OnFrameInputHook;
  TFrameHookEvent OnFrameOutputHook;

private:
  void CheckNotWorking(const char *Operation) const;
  TFFmpeg *TaskAt(int TaskIndex) const; // throws std::out_of_range for a bad index
  // Parses a record's option and preset texts into the task; on failure sets LastErrorMessage.
  int ParseRecordTexts(TFFmpeg &Task, const std::string &Options, const std::string &Presets);
  // The component's read and write time-outs, copied into the task before each open.
  void CopyTimeouts(TFFmpeg &Task) const;
  void RenumberTasks();
  // Detaches the component's callbacks (after stopping a running task) and frees the task.
  void FreeTask(std::unique_ptr<TFFmpeg> Task);
  void StartOneTask();
  // A task has ended: its event (Info null: none), the finished count, the next start or the
  // end of the run. Any thread; takes the terminate lock.
  void TaskEnded(TFFmpeg &Task, const TTerminateInfo *Info);
  // Runs an OnTerminate handler; an exception it throws is logged, not passed on.
  void CallHandlerSafely(const std::function<void()> &Handler);

  // Task callbacks (run in the task's thread).
  void DoProgress(TCustomFFmpeg &Task, TProgressInfo &Info);
  void DoTerminate(TCustomFFmpeg &Task);
  void DoPreviewBitmap(TCustomFFmpeg &Task, TBitmap &Bitmap, int64_t PTS, int FrameNumber);
  void DoBeforeFindStreamInfo(TCustomFFmpeg &Task, AVFormatContext *Context);
  void DoAudioHook(TCustomFFmpeg &Task, int64_t PTS, uint8_t *Sample, int Size, int SampleRate, int Channels,
                   AVSampleFormat SampleFormat);
  void DoVideoHook(TCustomFFmpeg &Task, THookInfo &Info, bool Input);
  void DoFrameHook(TCustomFFmpeg &Task, TFrameHookInfo &Info, bool Input);

  void EndRun(); // FTerminateLock held
  // Delivers a terminate event from a short-lived thread; with WaitForPending it first waits
  // until every task event started before it has been delivered.
  void StartTerminateThread(const TTerminateInfo &Info, bool WaitForPending);
  void WaitForTerminateThreads();

  TFFmpegList FTasks;

  // Run state (FRunLock).
  mutable std::mutex FRunLock;
  int FFinishedCount = 0;
  int FNextIndex = 0;
  int FTasksToStart = 0;
  bool FThreaded = false;
  bool FWorking = false;
  bool FAllDone = false;
  std::thread::id FRunThread; // the thread that called StartTask
  std::atomic<bool> FSequentialRunning{false}; // StartTask(0) is running its tasks

  // Terminate delivery: task events under way and live terminate threads.
  std::mutex FDeliveryLock;
  std::condition_variable FDeliveryCond;
  int FPendingTaskEvents = 0;
  int FLiveTerminateThreads = 0;

  // The event locks (one per event kind). The hooks take none: a task calls them from its own
  // thread only, so calls of one task never overlap and those of parallel tasks may.
  std::mutex FPreviewBitmapLock;
  std::mutex FProgressLock;
  std::recursive_mutex FTerminateLock; // a task that ends at once re-enters it through StartRun
  std::mutex FStreamInfoLock;

  const bool FStrictOptions = true; // option errors fail the call

  // Records filled before each event.
  TProgressInfo FProgressInfo;
  TPreviewInfo FPreviewInfo;
  TTerminateInfo FTerminateInfo;

  std::atomic<bool> FDestroying{false}; // the destructor runs: events are no longer delivered
  std::atomic<bool> FPreview{false};
  std::atomic<bool> FPreviewBitmap{false};
  std::atomic<int> FProgressInterval{DefaultProgressInterval};
  std::atomic<TThreadPriority> FThreadPriority{tpNormal};
  std::atomic<TCustomFFmpeg::TStoppedOutputs> FStoppedOutputs{TCustomFFmpeg::TStoppedOutputs::Finish};
};

// Option text from single arguments: each token is quoted where needed so that the engine's
// tokenizer (TCustomFFmpegOpt::SplitCommandLine) gives back exactly the same tokens.
std::string QuoteOptionArgument(const std::string &Token);
std::string JoinOptionArguments(const std::vector<std::string> &Tokens);

// The published component.
class TFFEncoder : public TCustomEncoder {
public:
  using TCustomEncoder::TCustomEncoder;
};

} // namespace halvex
