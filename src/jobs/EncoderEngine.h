#pragma once
// The engine operations a conversion run uses, and their implementation over the encoder
// component. (Kept apart from the run control so that the run control's unit does not need the
// encoder's header next to the probe's.)
#include <functional>
#include <memory>
#include <string>

#include "engine/FFEncodeTypes.h"

namespace halvex {

class TFFEncoder;

// The engine operations a run uses. Events must be delivered in the main thread.
class TConversionEngine {
public:
  virtual ~TConversionEngine() = default;
  virtual void ClearTasks() = 0;
  virtual int AddTask(const std::string &FileName, const TInputOptions &Options) = 0;
  virtual int AddInput(int TaskIndex, const std::string &FileName, const TInputOptions &Options) = 0;
  virtual int SetOutput(int TaskIndex, const std::string &FileName, const TOutputOptions &Options) = 0;
  virtual void RemoveTask(int TaskIndex) = 0;
  virtual int TaskCount() const = 0;
  virtual void StartTask(int MaxThreads) = 0;
  virtual void StopTasks(bool Wait) = 0;
  virtual bool Working() const = 0;
  virtual bool AllDone() const = 0;
  virtual TOutputOptions GetOutputOptions(int TaskIndex, int OutputIndex) const = 0;
  virtual std::string LastErrorMessage() const = 0;
  virtual void SetThreadPriority(int Priority) = 0;

  std::function<void(const TProgressInfo &)> OnProgress;
  std::function<void(const TTerminateInfo &)> OnTerminate;
  // Video hooks, called in the worker threads.
  std::function<void(PHookInfo Info, bool Input)> OnVideoHook;
};

// TConversionEngine over the encoder component (which it does not own).
class TEncoderEngine : public TConversionEngine {
public:
  explicit TEncoderEngine(TFFEncoder &Encoder);
  ~TEncoderEngine() override;
  void ClearTasks() override;
  int AddTask(const std::string &FileName, const TInputOptions &Options) override;
  int AddInput(int TaskIndex, const std::string &FileName, const TInputOptions &Options) override;
  int SetOutput(int TaskIndex, const std::string &FileName, const TOutputOptions &Options) override;
  void RemoveTask(int TaskIndex) override;
  int TaskCount() const override;
  void StartTask(int MaxThreads) override;
  void StopTasks(bool Wait) override;
  bool Working() const override;
  bool AllDone() const override;
  TOutputOptions GetOutputOptions(int TaskIndex, int OutputIndex) const override;
  std::string LastErrorMessage() const override;
  void SetThreadPriority(int Priority) override;

private:
  TFFEncoder &FEncoder;
};

// A TConversionEngine with an encoder component of its own (for callers that do not hold one).
std::unique_ptr<TConversionEngine> NewEncoderEngine();

} // namespace halvex
