/*
 * Forwards each conversion operation to an encoder held by reference and relays the encoder's
 * events to the callbacks of the engine interface. A relay looks its callback up when the event
 * arrives, so callbacks may be set or replaced after construction. The factory at the end returns
 * a variant that brings its own encoder.
 */
#include "jobs/EncoderEngine.h"

#include <algorithm>

#include "engine/FFEncode.h"

namespace halvex {

// ---- TEncoderEngine ----

TEncoderEngine::TEncoderEngine(TFFEncoder &Encoder) : FEncoder(Encoder) {
  // A cancelled item leaves nothing behind.
  FEncoder.SetStoppedOutputs(TCustomFFmpeg::TStoppedOutputs::Discard);
  FEncoder.OnProgress = [this](void *, PProgressInfo Info) {
    if (OnProgress && Info)
      OnProgress(*Info);
  };
  FEncoder.OnTerminate = [this](void *, const TTerminateInfo &Info) {
    if (OnTerminate)
      OnTerminate(Info);
  };
  // Both hooks end in one callback; the flag tells it whether the picture is on the input side
  // (true) or the output side (false).
  FEncoder.OnVideoInputHook = [this](void *, PHookInfo Info) {
    if (OnVideoHook)
      OnVideoHook(Info, true);
  };
  FEncoder.OnVideoOutputHook = [this](void *, PHookInfo Info) {
    if (OnVideoHook)
      OnVideoHook(Info, false);
  };
}

TEncoderEngine::~TEncoderEngine() {
  // The relays capture this, and the encoder can outlive the engine, so one left in place would
  // call into a destroyed object.
  FEncoder.OnProgress = nullptr;
  FEncoder.OnTerminate = nullptr;
  FEncoder.OnVideoInputHook = nullptr;
  FEncoder.OnVideoOutputHook = nullptr;
}

void TEncoderEngine::ClearTasks() { FEncoder.ClearTasks(); }
int TEncoderEngine::AddTask(const std::string &FileName, const TInputOptions &Options) {
  return FEncoder.AddTask(FileName, &Options);
}
int TEncoderEngine::AddInput(int TaskIndex, const std::string &FileName, const TInputOptions &Options) {
  return FEncoder.AddInput(TaskIndex, FileName, &Options);
}
int TEncoderEngine::SetOutput(int TaskIndex, const std::string &FileName, const TOutputOptions &Options) {
  return FEncoder.SetOutput(TaskIndex, FileName, &Options);
}
void TEncoderEngine::RemoveTask(int TaskIndex) { FEncoder.RemoveTask(TaskIndex); }
int TEncoderEngine::TaskCount() const { return FEncoder.TaskCount(); }
void TEncoderEngine::StartTask(int MaxThreads) { FEncoder.StartTask(MaxThreads); }
void TEncoderEngine::StopTasks(bool Wait) { FEncoder.StopTasks(Wait); }
bool TEncoderEngine::Working() const { return FEncoder.Working(); }
bool TEncoderEngine::AllDone() const { return FEncoder.AllDone(); }
TOutputOptions TEncoderEngine::GetOutputOptions(int TaskIndex, int OutputIndex) const {
  return FEncoder.GetOutputOptions(TaskIndex, OutputIndex);
}
std::string TEncoderEngine::LastErrorMessage() const { return FEncoder.LastErrorMessage(); }
void TEncoderEngine::SetThreadPriority(int Priority) {
  // Clamped before the cast, so 9 becomes 5 and -1 becomes 0.
  FEncoder.SetThreadPriority(static_cast<TThreadPriority>(std::clamp(Priority, 0, 5)));
}

namespace {

// Holds the encoder; a base listed before TEncoderEngine, so the encoder exists when the engine
// takes its reference and is freed after the engine has detached its events.
struct TEncoderHolder {
  std::unique_ptr<TFFEncoder> Encoder = std::make_unique<TFFEncoder>();
};

class TOwnedEncoderEngine : private TEncoderHolder, public TEncoderEngine {
public:
  TOwnedEncoderEngine() : TEncoderHolder(), TEncoderEngine(*Encoder) {}
  // This body runs before either base is destroyed, so the tasks are stopped while the relays and
  // the encoder still exist.
  ~TOwnedEncoderEngine() override { Encoder->StopTasks(true); }
};

} // namespace

std::unique_ptr<TConversionEngine> NewEncoderEngine() { return std::make_unique<TOwnedEncoderEngine>(); }

} // namespace halvex
