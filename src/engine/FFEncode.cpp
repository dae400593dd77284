/*
 * Runs a list of encoding tasks and turns their callbacks into the component's events. AddTask,
 * AddInput and SetOutput prepare tasks; StartTask runs them one after another on the calling
 * thread, or several at a time on their own threads. A task that ends in a run goes through
 * TaskEnded, which reports it, counts it, and starts the next one or closes the run. FRunLock
 * guards the run state, FTerminateLock puts task endings in sequence, and FDeliveryLock guards the
 * counts of terminate events under way. After a run, ClearTasks must come before new tasks can be
 * added.
 */
#include "engine/FFEncode.h"

#include <cstdio>
#include <algorithm>
#include <exception>
#include <stdexcept>
#include <thread>
#include <utility>

#include "engine/FFLoad.h"
#include "engine/FFLog.h"
#include "platform/MainThread.h"

namespace halvex {
namespace {

// A component error of the run control ("Cannot AddTask while working.").
std::string WorkingText(const char *Operation) {
  char text[128];
  std::snprintf(text, sizeof text, "Cannot %s while working.", Operation);
  return text;
}

} // namespace

// ---- Option text ----

std::string QuoteOptionArgument(const std::string &Token) {
  // An empty token is quoted too, as it would otherwise vanish from the joined text.
  if (!Token.empty() && Token.find_first_of(" \t\"") == std::string::npos)
    return Token;
  // Backslashes are literal unless a quote follows them: double those before a quote (and
  // before the closing quote), and escape the quote itself.
  std::string text = "\"";
  size_t backslashes = 0;
  for (const char c : Token) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    if (c == '"') {
      // Two for each pending backslash and one for the quote: a\"b has one backslash before its
      // quote, so three are written, giving "a\\\"b".
      text.append(backslashes * 2 + 1, '\\');
      text += '"';
    } else {
      text.append(backslashes, '\\');
      text += c;
    }
    backslashes = 0;
  }
  text.append(backslashes * 2, '\\');
  text += '"';
  return text;
}

std::string JoinOptionArguments(const std::vector<std::string> &Tokens) {
  std::string text;
  for (const auto &token : Tokens) {
    if (!text.empty())
      text += ' ';
    text += QuoteOptionArgument(token);
  }
  return text;
}

// ---- TFFmpegList ----

int TFFmpegList::Add(std::unique_ptr<TFFmpeg> Task) {
  FItems.push_back(std::move(Task));
  return Count() - 1;
}

int TFFmpegList::IndexOf(const TCustomFFmpeg *Task) const {
  for (size_t i = 0; i < FItems.size(); ++i)
    if (FItems[i].get() == Task)
      return static_cast<int>(i);
  return -1;
}

std::unique_ptr<TFFmpeg> TFFmpegList::Extract(int Index) {
  // Index is not checked here, so the caller must pass a valid one. The tasks behind it move down
  // by one, and their TaskIndex is stale until RenumberTasks runs.
  std::unique_ptr<TFFmpeg> task = std::move(FItems[static_cast<size_t>(Index)]);
  FItems.erase(FItems.begin() + Index);
  return task;
}

std::vector<std::unique_ptr<TFFmpeg>> TFFmpegList::ExtractAll() {
  std::vector<std::unique_ptr<TFFmpeg>> items = std::move(FItems);
  // A moved-from vector has no promised content; clearing it makes the list surely empty.
  FItems.clear();
  return items;
}

// ---- TCustomEncoder ----

TCustomEncoder::TCustomEncoder() = default;

TCustomEncoder::~TCustomEncoder() {
  // From here on no event reaches the application: its handlers may already be gone.
  FDestroying.store(true);
  // An exception leaving a destructor would end the program, and the tasks must still be freed
  // when stopping fails.
  try {
    StopTasks(true);
  } catch (...) {
  }
  for (auto &task : FTasks.ExtractAll())
    FreeTask(std::move(task));
  // The terminate threads are detached and use this object's members, so the object has to outlive
  // the last of them.
  WaitForTerminateThreads();
}

// An empty Folder keeps the loader's current path. On failure the loader's text becomes the
// component's last error.
bool TCustomEncoder::LoadLibraries(const std::string &Folder) {
  if (!Folder.empty())
    FFLoader().SetLibraryPath(Folder);
  if (!FFLoader().LoadLibraries(FullLibrarySet)) {
    SetLastErrorMessage(FFLoader().LastLoadError());
    return false;
  }
  return true;
}

// FWorking stays true after the last task has ended and is reset by ClearTasks, so this also
// refuses changes between the end of a run and ClearTasks.
void TCustomEncoder::CheckNotWorking(const char *Operation) const {
  std::lock_guard<std::mutex> lock(FRunLock);
  if (FWorking)
    throw std::runtime_error(WorkingText(Operation));
}

// Throws on a bad index, for callers that turn exceptions into an error text; Task() answers the
// same case with null.
TFFmpeg *TCustomEncoder::TaskAt(int TaskIndex) const {
  if (TaskIndex < 0 || TaskIndex >= FTasks.Count())
    throw std::out_of_range("Task index out of range: " + std::to_string(TaskIndex));
  return FTasks[TaskIndex];
}

TFFmpeg *TCustomEncoder::Task(int TaskIndex) const {
  if (TaskIndex < 0 || TaskIndex >= FTasks.Count())
    return nullptr;
  return FTasks[TaskIndex];
}

void TCustomEncoder::RenumberTasks() {
  for (int i = 0; i < FTasks.Count(); ++i)
    FTasks[i]->TaskIndex = i;
}

void TCustomEncoder::FreeTask(std::unique_ptr<TFFmpeg> Task) {
  // AddTask passes null here when constructing the task itself threw.
  if (!Task)
    return;
  // A running task ends first (its terminate callback still reaches this component).
  if (Task->Running())
    Task->Stop(true);
  // Freeing a task that never ran terminates it: that is no event of a run.
  Task->OnTerminate = nullptr;
  Task->OnProgress = nullptr;
  Task->OnPreviewBitmap = nullptr;
  Task->OnPreviewWindow = nullptr;
  Task->OnBeforeFindStreamInfo = nullptr;
  Task.reset();
}

int TCustomEncoder::AddTask(const std::string &FileName, const TInputOptions *Options) {
  // Stands outside the try block, so calling during a run throws to the caller, while later
  // failures come back as a negative value with the last error set.
  CheckNotWorking("AddTask");
  std::unique_ptr<TFFmpeg> task;
  try {
    task = std::make_unique<TFFmpeg>(this);
    task->OnBeforeFindStreamInfo = [this](TCustomFFmpeg &Task, AVFormatContext *Context) {
      DoBeforeFindStreamInfo(Task, Context);
    };
    task->OnPreviewBitmap = [this](TCustomFFmpeg &Task, TBitmap &Bitmap, int64_t PTS, int FrameNumber) {
      DoPreviewBitmap(Task, Bitmap, PTS, FrameNumber);
    };
    // The window is created on the first frame that needs it. The captured owner pointer stays
    // valid because the callback is stored in that same task.
    task->OnPreviewWindow = [this, owner = task.get()](TCustomFFmpeg &, TBitmap &Bitmap, int64_t PTS,
                                                       int FrameNumber) {
      if (!owner->PreviewWindow && PreviewWindowFactory)
        owner->PreviewWindow = PreviewWindowFactory();
      if (owner->PreviewWindow && owner->PreviewWindow->ShowFrame(Bitmap, PTS, FrameNumber))
        return true;
      owner->PreviewWindow.reset(); // closed, or nobody to show it: Preview goes off for the task
      return false;
    };
    task->SetPreview(Preview());
    task->SetPreviewBitmap(PreviewBitmap());
    task->StrictOptions = FStrictOptions;
    task->StoppedOutputs = FStoppedOutputs.load();
    // This is the index FTasks.Add will give the task, set early so that events raised while the
    // input opens already carry it.
    task->TaskIndex = FTasks.Count();

    TInputOptions record = Options ? *Options : TInputOptions{};
    if (record.FileName.empty())
      record.FileName = FileName;
    task->InputOptions.push_back(record);
    if (Options) {
      const int ret = ParseRecordTexts(*task, record.Options, record.Presets);
      if (ret < 0) {
        FreeTask(std::move(task));
        return ret;
      }
    }

    CopyTimeouts(*task);
    const int ret = task->OpenInputFile(FileName);
    if (ret < 0) {
      SetLastErrorMessage(task->LastErrorMessage);
      FreeTask(std::move(task));
      return ret;
    }

    // Installed only once the input is open, so a failed AddTask raises no progress or terminate
    // event.
    task->OnProgress = [this](TCustomFFmpeg &Task, TProgressInfo &Info) { DoProgress(Task, Info); };
    task->OnTerminate = [this](TCustomFFmpeg &Task) { DoTerminate(Task); };
    return FTasks.Add(std::move(task));
  } catch (const std::exception &e) {
    SetLastErrorMessage(e.what());
    FreeTask(std::move(task));
    return -1;
  }
}

// Presets are parsed only if the options were accepted. The first negative result is returned,
// with the task's own message preferred over the option parser's text.
int TCustomEncoder::ParseRecordTexts(TFFmpeg &Task, const std::string &Options, const std::string &Presets) {
  int ret = Task.ParseOptions(Options);
  if (ret >= 0)
    ret = Task.ParsePresets(Presets);
  if (ret < 0)
    SetLastErrorMessage(!Task.LastErrorMessage.empty() ? Task.LastErrorMessage : Task.LastOptionError());
  return ret;
}

// The values are copied, so a time-out changed on the component later does not reach the task
// until its next AddInput or SetOutput.
void TCustomEncoder::CopyTimeouts(TFFmpeg &Task) const {
  Task.ReadTimeout = ReadTimeout();
  Task.WriteTimeout = WriteTimeout();
}

int TCustomEncoder::AddInput(int TaskIndex, const std::string &FileName, const TInputOptions *Options) {
  CheckNotWorking("AddInput");
  TFFmpeg *task = nullptr;
  size_t slot = 0;
  try {
    task = TaskAt(TaskIndex);
    // The new record goes at the index of the file about to be opened. Resizing to slot drops
    // leftover records first, which keeps InputOptions[i] in step with input i; the failure paths
    // cut back to the same size.
    slot = static_cast<size_t>(task->InputFileCount());
    TInputOptions record = Options ? *Options : TInputOptions{};
    if (record.FileName.empty())
      record.FileName = FileName;
    task->InputOptions.resize(slot);
    task->InputOptions.push_back(record);
    if (Options) {
      const int ret = ParseRecordTexts(*task, record.Options, record.Presets);
      if (ret < 0) {
        task->InputOptions.resize(slot);
        return ret;
      }
    }
    CopyTimeouts(*task);
    const int ret = task->OpenInputFile(FileName);
    if (ret < 0) {
      task->InputOptions.resize(slot);
      SetLastErrorMessage(task->LastErrorMessage);
    }
    return ret;
  } catch (const std::exception &e) {
    // task is null when TaskAt threw. The min keeps resize from growing the list: with one record
    // and slot 2 it stays at one.
    if (task)
      task->InputOptions.resize(std::min(task->InputOptions.size(), slot));
    SetLastErrorMessage(e.what());
    return -1;
  }
}

int TCustomEncoder::SetOutput(int TaskIndex, const std::string &FileName, const TOutputOptions *Options) {
  CheckNotWorking("SetOutput");
  TFFmpeg *task = nullptr;
  size_t slot = 0;
  try {
    task = TaskAt(TaskIndex);
    // Emptied first, so that a text found in the catch block below belongs to this call and not to
    // an earlier failure.
    task->LastErrorMessage.clear();
    task->StrictOptions = FStrictOptions;
    slot = static_cast<size_t>(task->OutputFileCount());
    TOutputOptions record = Options ? *Options : TOutputOptions{};
    if (record.FileName.empty())
      record.FileName = FileName;
    task->OutputOptions.resize(slot);
    task->OutputOptions.push_back(record);

    bool join = false;
    if (Options) {
      // Hook routines stay installed for the whole task once any output asked for them.
      if (record.AudioHook)
        task->OnAudioHook = [this](TCustomFFmpeg &Task, int64_t PTS, uint8_t *Sample, int Size, int SampleRate,
                                   int Channels, AVSampleFormat SampleFormat) {
          DoAudioHook(Task, PTS, Sample, Size, SampleRate, Channels, SampleFormat);
        };
      if (record.VideoInputHook)
        task->OnVideoInputHook = [this](TCustomFFmpeg &Task, THookInfo &Info) { DoVideoHook(Task, Info, true); };
      if (record.VideoOutputHook)
        task->OnVideoOutputHook = [this](TCustomFFmpeg &Task, THookInfo &Info) { DoVideoHook(Task, Info, false); };
      task->SetVideoHookBitsPixel(record.VideoHookBitsPixel);
      if (record.FrameInputHook)
        task->OnFrameInputHook = [this](TCustomFFmpeg &Task, TFrameHookInfo &Info) { DoFrameHook(Task, Info, true); };
      if (record.FrameOutputHook)
        task->OnFrameOutputHook = [this](TCustomFFmpeg &Task, TFrameHookInfo &Info) {
          DoFrameHook(Task, Info, false);
        };
      const int ret = ParseRecordTexts(*task, record.Options, record.Presets);
      if (ret < 0) {
        task->OutputOptions.resize(slot);
        return ret;
      }
      join = record.Join;
    }

    CopyTimeouts(*task);
    const int ret = task->OpenOutputFile(FileName, join);
    if (ret < 0) {
      task->OutputOptions.resize(slot);
      SetLastErrorMessage(task->LastErrorMessage);
      return ret;
    }
    // Join with a single input is a plain output.
    if (join && task->InputFileCount() > 1) {
      const int joined = task->JoinInputs();
      if (joined < 0) {
        task->OutputOptions.resize(slot);
        SetLastErrorMessage(task->LastErrorMessage);
        return joined;
      }
    }
    return ret;
  } catch (const std::exception &e) {
    std::string text = e.what();
    if (task) {
      task->OutputOptions.resize(std::min(task->OutputOptions.size(), slot));
      // Fatal errors store their text in the task and raise it: show it once.
      if (!task->LastErrorMessage.empty() && task->LastErrorMessage != text)
        text = task->LastErrorMessage + "\r\n" + text;
    }
    SetLastErrorMessage(text);
    return -1;
  }
}

void TCustomEncoder::RemoveTask(int TaskIndex) {
  CheckNotWorking("RemoveTask");
  if (TaskIndex < 0 || TaskIndex >= FTasks.Count())
    throw std::out_of_range("Task index out of range: " + std::to_string(TaskIndex));
  FreeTask(FTasks.Extract(TaskIndex));
  // After removing task 1 of 0, 1, 2, the former task 2 becomes task 1 and has to report that
  // index in its events.
  RenumberTasks();
}

void TCustomEncoder::ClearTasks() {
  {
    std::lock_guard<std::mutex> lock(FRunLock);
    // FAllDone alone is not enough: in a sequential run it is set while StartTask's loop is still
    // on the stack, and freeing the tasks then would pull them from under it.
    if ((FWorking && !FAllDone) || FSequentialRunning.load())
      throw std::runtime_error(WorkingText("ClearTasks"));
  }
  for (auto &task : FTasks.ExtractAll())
    FreeTask(std::move(task));
  SetLastErrorMessage("");
  std::lock_guard<std::mutex> lock(FRunLock);
  // Returns the run state to idle; with FWorking false, tasks can be added and started again.
  FFinishedCount = 0;
  FNextIndex = 0;
  FTasksToStart = 0;
  FThreaded = false;
  FWorking = false;
  FAllDone = false;
}

int TCustomEncoder::TaskCount() const { return FTasks.Count(); }

// Returns a copy, or a default record for a bad index. The file name is replaced by the task's
// written name when there is one.
TOutputOptions TCustomEncoder::GetOutputOptions(int TaskIndex, int OutputIndex) const {
  const TFFmpeg *task = Task(TaskIndex);
  if (!task || OutputIndex < 0 || static_cast<size_t>(OutputIndex) >= task->OutputOptions.size())
    return TOutputOptions{};
  TOutputOptions record = task->OutputOptions[static_cast<size_t>(OutputIndex)];
  const std::vector<std::string> written = task->WrittenOutputNames();
  if (static_cast<size_t>(OutputIndex) < written.size() && !written[static_cast<size_t>(OutputIndex)].empty())
    record.FileName = written[static_cast<size_t>(OutputIndex)];
  return record;
}

bool TCustomEncoder::Working() const {
  std::lock_guard<std::mutex> lock(FRunLock);
  return FWorking;
}

bool TCustomEncoder::AllDone() const {
  std::lock_guard<std::mutex> lock(FRunLock);
  return FAllDone;
}

int TCustomEncoder::FinishedCount() const {
  std::lock_guard<std::mutex> lock(FRunLock);
  return FFinishedCount;
}

void TCustomEncoder::SetPreview(bool Value) {
  // The stored value serves tasks added later; the loop passes it to those already in the list.
  FPreview.store(Value);
  for (int i = 0; i < FTasks.Count(); ++i) {
    FTasks[i]->SetPreview(Value);
    // Once the flag is off (under the preview lock) no preview call is under way or will come.
    if (!Value)
      FTasks[i]->PreviewWindow.reset();
  }
}

void TCustomEncoder::SetPreviewBitmap(bool Value) {
  FPreviewBitmap.store(Value);
  for (int i = 0; i < FTasks.Count(); ++i)
    FTasks[i]->SetPreviewBitmap(Value);
}

void TCustomEncoder::SetProgressInterval(int Ms) {
  FProgressInterval.store(Ms <= MinProgressInterval ? MinProgressInterval : Ms);
}

// ---- Run ----

void TCustomEncoder::StartTask(int MaxThreads) {
  // With MaxThreads above 0 this starts the first tasks and returns while they run. With 0 or less
  // it returns after the tasks have run one by one on this thread.
  CheckNotWorking("StartTask");
  bool empty = false;
  std::vector<TFFmpeg *> ended;
  {
    std::lock_guard<std::mutex> lock(FRunLock);
    // The whole run state is set under one lock before any task starts, so a task that ends at
    // once already finds the right counts.
    FFinishedCount = 0;
    FNextIndex = 0;
    FTasksToStart = FTasks.Count();
    FAllDone = false;
    FThreaded = MaxThreads > 0;
    FWorking = true;
    // Lets StopTasks notice that it was called from inside a sequential run.
    FRunThread = std::this_thread::get_id();
    for (int i = 0; i < FTasks.Count(); ++i)
      FTasks[i]->CountedInRun = false;
    empty = FTasks.Count() == 0;
  }
  if (empty) {
    // Nothing to run: the run ends at once, so that it can be cleared.
    std::lock_guard<std::recursive_mutex> lock(FTerminateLock);
    EndRun();
    return;
  }
  if (MaxThreads > 0) {
    // With 5 tasks and MaxThreads 2, two start here and TaskEnded starts the other three as
    // running ones finish. The count is read again each time because StopTasks, or tasks that
    // ended quickly, may have brought it to 0.
    for (int started = 0; started < MaxThreads; ++started) {
      {
        std::lock_guard<std::mutex> lock(FRunLock);
        if (FTasksToStart <= 0)
          break;
      }
      StartOneTask();
    }
  } else {
    // The tasks run on this thread's stack: ClearTasks from one of their events must wait.
    FSequentialRunning.store(true);
    try {
      for (;;) {
        {
          std::lock_guard<std::mutex> lock(FRunLock);
          if (FTasksToStart <= 0)
            break;
        }
        StartOneTask();
      }
    } catch (...) {
      // Reset on an exception too, or ClearTasks would refuse to work from then on.
      FSequentialRunning.store(false);
      throw;
    }
    FSequentialRunning.store(false);
  }
}

void TCustomEncoder::StartOneTask() {
  TFFmpeg *task = nullptr;
  bool threaded = false;
  {
    std::lock_guard<std::mutex> lock(FRunLock);
    // Checked again because callers released the lock after their own test, and another thread may
    // have taken the last task since.
    if (FTasksToStart <= 0 || FNextIndex >= FTasks.Count())
      return;
    --FTasksToStart;
    task = FTasks[FNextIndex];
    ++FNextIndex;
    threaded = FThreaded;
  }
  // Milliseconds to microseconds, so 500 becomes 500000. The cast comes before the multiplication
  // because 3000000 ms times 1000 no longer fits a 32-bit int. FRunLock is already released here:
  // a sequential task runs inside StartRun, and its ending locks it again.
  task->ProgressIntervalUs = static_cast<int64_t>(ProgressInterval()) * 1000;
  if (task->Terminated()) {
    // Ended before this run (stopped while idle): it cannot run again and reports nothing more.
    TaskEnded(*task, nullptr);
    return;
  }
  try {
    task->StartRun(threaded, ThreadPriority());
  } catch (const std::exception &e) {
    // The task could not start (no thread): it ends here with the reason.
    FFLogger().Log(this, llError, e.what());
    TTerminateInfo info;
    info.TaskIndex = task->TaskIndex;
    info.Finished = false;
    info.Exception = true;
    info.ExceptionMsg = e.what();
    // Sent through TaskEnded like a normal ending, so the run still counts this task and can go on
    // to the next.
    TaskEnded(*task, &info);
  }
}

void TCustomEncoder::DoTerminate(TCustomFFmpeg &Task) {
  // The cast holds because AddTask creates its tasks as TFFmpeg.
  TFFmpeg &task = static_cast<TFFmpeg &>(Task);
  TTerminateInfo info;
  info.TaskIndex = task.TaskIndex;
  info.Finished = task.Finished();
  info.Exception = task.HasError();
  info.ExceptionMsg = task.ErrorText();
  TaskEnded(task, &info);
}

void TCustomEncoder::TaskEnded(TFFmpeg &Task, const TTerminateInfo *Info) {
  // Recursive because StartOneTask, called at the end of this method, can come straight back here
  // on the same thread when the next task is already terminated or fails to start.
  std::lock_guard<std::recursive_mutex> terminateLock(FTerminateLock);
  bool threaded = false;
  bool working = false;
  {
    std::lock_guard<std::mutex> lock(FRunLock);
    if (Task.CountedInRun)
      return; // each task ends once per run
    Task.CountedInRun = true;
    threaded = FThreaded;
    working = FWorking;
  }

  if (Info && OnTerminate && !FDestroying.load()) {
    // In a threaded run the event gets its own thread, so this one, which holds FTerminateLock,
    // does not wait for the handler. A sequential run calls the handler right here, before the
    // next task starts.
    if (threaded || !working) {
      StartTerminateThread(*Info, false);
    } else {
      FTerminateInfo = *Info;
      CallHandlerSafely([&] { OnTerminate(this, FTerminateInfo); });
    }
  }

  bool endRun = false;
  bool startNext = false;
  {
    std::lock_guard<std::mutex> lock(FRunLock);
    // Failed and stopped tasks count as finished as well. With three tasks and none left to start,
    // the third ending makes 3 >= 3 and closes the run; the FAllDone test keeps it from closing
    // twice.
    ++FFinishedCount;
    if (FTasksToStart <= 0) {
      endRun = FFinishedCount >= FTasks.Count() && !FAllDone;
    } else if (FThreaded) {
      // Only threaded runs continue from here; in a sequential run the loop in StartTask starts
      // the next task.
      startNext = true;
    }
  }
  // Done after FRunLock is released, because both methods lock it themselves and it is not
  // recursive.
  if (endRun)
    EndRun();
  else if (startNext)
    StartOneTask();
}

void TCustomEncoder::EndRun() {
  bool threaded = false;
  bool working = false;
  {
    std::lock_guard<std::mutex> lock(FRunLock);
    // Set before the handler is looked at, so AllDone becomes true even if nobody listens.
    FAllDone = true;
    threaded = FThreaded;
    working = FWorking;
  }
  if (!OnTerminate || FDestroying.load())
    return;
  TTerminateInfo info;
  // No task has index -1; it marks the event for the end of the whole run.
  info.TaskIndex = -1;
  info.Finished = true;
  info.Exception = false;
  if (threaded || !working) {
    StartTerminateThread(info, true);
  } else {
    FTerminateInfo = info;
    CallHandlerSafely([&] { OnTerminate(this, FTerminateInfo); });
  }
}

// An exception must not get out: on a detached thread it would end the program, and inside
// TaskEnded it would skip the counting, so the run would never close.
void TCustomEncoder::CallHandlerSafely(const std::function<void()> &Handler) {
  try {
    Handler();
  } catch (const std::exception &e) {
    FFLogger().Log(this, llError, std::string("OnTerminate: ") + e.what());
  } catch (...) {
    FFLogger().Log(this, llError, "OnTerminate: unknown exception");
  }
}

void TCustomEncoder::StartTerminateThread(const TTerminateInfo &Info, bool WaitForPending) {
  {
    // Counted before the thread exists, so neither the end-of-run event nor the destructor can
    // miss it. FPendingTaskEvents covers task events only, FLiveTerminateThreads covers both
    // kinds.
    std::lock_guard<std::mutex> lock(FDeliveryLock);
    if (!WaitForPending)
      ++FPendingTaskEvents;
    ++FLiveTerminateThreads;
  }
  // Handler and thread choice are copied now, so changing them later does not affect an event
  // already on its way.
  TTerminateEvent handler = OnTerminate;
  const bool inMainThread = TriggerEventInMainThread();
  auto deliver = [this, handler = std::move(handler), Info, WaitForPending, inMainThread] {
    if (WaitForPending) {
      // The end of the run comes after every task event delivered before it.
      std::unique_lock<std::mutex> lock(FDeliveryLock);
      // The end event is not part of this count, otherwise it would wait for itself.
      FDeliveryCond.wait(lock, [this] { return FPendingTaskEvents == 0; });
    }
    CallHandlerSafely([&] {
      // Tested again because destruction may have begun between the start of this thread and now.
      if (FDestroying.load())
        return;
      if (inMainThread && !IsMainThread())
        RunInMainThread([&] { handler(this, Info); }, true);
      else
        handler(this, Info);
    });
    // Reached even if the handler threw, since CallHandlerSafely swallows exceptions; a count left
    // too high would block the destructor forever.
    std::lock_guard<std::mutex> lock(FDeliveryLock);
    if (!WaitForPending)
      --FPendingTaskEvents;
    --FLiveTerminateThreads;
    FDeliveryCond.notify_all(); // under the lock: the component may go right after
  };
  try {
    std::thread(std::move(deliver)).detach();
  } catch (const std::exception &e) {
    // No thread: deliver in the caller's thread instead of losing the event.
    FFLogger().Log(this, llWarning, std::string("terminate thread: ") + e.what());
    {
      // The thread never ran, so its counts are taken back here before the handler is called.
      std::lock_guard<std::mutex> lock(FDeliveryLock);
      if (!WaitForPending)
        --FPendingTaskEvents;
      --FLiveTerminateThreads;
      FDeliveryCond.notify_all();
    }
    CallHandlerSafely([&] { CallEvent([&] { OnTerminate(this, Info); }); });
  }
}

void TCustomEncoder::WaitForTerminateThreads() {
  auto none = [this] {
    std::lock_guard<std::mutex> lock(FDeliveryLock);
    return FLiveTerminateThreads == 0;
  };
  // A delivery thread may be waiting for the main thread to run its handler. Blocking the main
  // thread on the condition would then deadlock, so it waits by pumping instead.
  if (IsMainThread()) {
    WaitPumping(none);
  } else {
    std::unique_lock<std::mutex> lock(FDeliveryLock);
    FDeliveryCond.wait(lock, [this] { return FLiveTerminateThreads == 0; });
  }
}

void TCustomEncoder::StopTasks(bool Wait) {
  bool working = false;
  bool ownThread = false;
  {
    std::lock_guard<std::mutex> lock(FRunLock);
    // Set to 0 before any task is stopped, so that an ending task does not start the next one.
    FTasksToStart = 0;
    working = FWorking;
    // A sequential run stopped from inside one of its own events cannot wait for itself.
    ownThread = !FThreaded && FRunThread == std::this_thread::get_id();
  }
  if (!working)
    return;
  for (int i = 0; i < FTasks.Count(); ++i)
    FTasks[i]->Stop(Wait && !ownThread);
}

// ---- Events ----

void TCustomEncoder::DoProgress(TCustomFFmpeg &Task, TProgressInfo &Info) {
  if (!OnProgress || FDestroying.load())
    return;
  // Held until the handler returns, as all tasks share FProgressInfo. Progress events therefore
  // come one at a time, and a slow handler holds up the other tasks' reports.
  std::lock_guard<std::mutex> lock(FProgressLock);
  FProgressInfo = Info;
  FProgressInfo.TaskIndex = Task.TaskIndex;
  CallEvent([this] { OnProgress(this, &FProgressInfo); });
}

void TCustomEncoder::DoPreviewBitmap(TCustomFFmpeg &Task, TBitmap &Bitmap, int64_t PTS, int FrameNumber) {
  if (!OnPreviewBitmap || FDestroying.load())
    return;
  std::lock_guard<std::mutex> lock(FPreviewBitmapLock);
  FPreviewInfo.TaskIndex = Task.TaskIndex;
  // This is the address of the task's bitmap, not a copy, and the next event overwrites the
  // record. A handler that wants to keep the picture has to copy it.
  FPreviewInfo.Bitmap = &Bitmap;
  FPreviewInfo.FrameNumber = FrameNumber;
  FPreviewInfo.PTS = PTS;
  CallEvent([this] { OnPreviewBitmap(this, FPreviewInfo); });
}

void TCustomEncoder::DoBeforeFindStreamInfo(TCustomFFmpeg &Task, AVFormatContext *Context) {
  if (!OnBeforeFindStreamInfo || FDestroying.load())
    return;
  std::lock_guard<std::mutex> lock(FStreamInfoLock);
  // Converted to TFFmpeg * before it becomes void *, so a handler must cast Sender back to exactly
  // that type.
  void *sender = static_cast<TFFmpeg *>(&Task);
  CallEvent([&] { OnBeforeFindStreamInfo(sender, Context); });
}

void TCustomEncoder::DoAudioHook(TCustomFFmpeg &Task, int64_t PTS, uint8_t *Sample, int Size, int SampleRate,
                                 int Channels, AVSampleFormat SampleFormat) {
  // Each task calls its hooks from its own thread, one picture or block at a time: the handlers of
  // different tasks run side by side, and the handler keeps whatever it shares between tasks safe.
  if (!OnAudioHook)
    return;
  // Called directly and not through CallEvent, so it runs on the task's thread whatever
  // TriggerEventInMainThread says.
  OnAudioHook(this, Task.TaskIndex, PTS, Sample, Size, SampleRate, Channels, SampleFormat);
}

void TCustomEncoder::DoVideoHook(TCustomFFmpeg &Task, THookInfo &Info, bool Input) {
  const TVideoHookEvent &handler = Input ? OnVideoInputHook : OnVideoOutputHook;
  if (!handler)
    return;
  // The index is written into the caller's own Info, and the handler gets that same object, so its
  // changes are visible to the task.
  Info.TaskIndex = Task.TaskIndex;
  handler(this, &Info);
}

void TCustomEncoder::DoFrameHook(TCustomFFmpeg &Task, TFrameHookInfo &Info, bool Input) {
  const TFrameHookEvent &handler = Input ? OnFrameInputHook : OnFrameOutputHook;
  if (!handler)
    return;
  // Filled in here because one handler serves every task and tells them apart by this index.
  Info.TaskIndex = Task.TaskIndex;
  handler(this, &Info);
}

} // namespace halvex
