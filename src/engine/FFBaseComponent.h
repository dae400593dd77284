#pragma once
// TFFBaseComponent: what the engine's components (encoder, probe, player, logger) share: the
// published About/Version texts, the I/O time-outs, the choice of delivering events in the main
// thread, and the text of the last reported problem.
#include <atomic>
#include <functional>
#include <mutex>
#include <string>

struct AVFormatContext;

namespace halvex {

// Fired between opening an input and probing its streams, in the probe and in the encoder's tasks.
// Sender is the object doing the open (the decoder, or the encoder's task).
using TBeforeFindStreamInfoEvent = std::function<void(void *Sender, AVFormatContext *AFormatContext)>;

class TFFBaseComponent {
public:
  TFFBaseComponent() = default;
  virtual ~TFFBaseComponent() = default;
  TFFBaseComponent(const TFFBaseComponent &) = delete;
  TFFBaseComponent &operator=(const TFFBaseComponent &) = delete;

  static constexpr int DefaultTimeoutMs = 30000;

  std::string About() const { return "Rizar Halvex Pro engine"; }
  std::string Version() const { return "5.0+"; }

  // I/O time-outs in milliseconds (0 or less: no time-out). Any thread.
  int ReadTimeout() const { return FReadTimeout.load(); }
  void SetReadTimeout(int Ms) { FReadTimeout.store(Ms); }
  int WriteTimeout() const { return FWriteTimeout.load(); }
  void SetWriteTimeout(int Ms) { FWriteTimeout.store(Ms); }

  // Deliver events in the main thread (default true). Any thread.
  bool TriggerEventInMainThread() const { return FTriggerEventInMainThread.load(); }
  void SetTriggerEventInMainThread(bool Value) { FTriggerEventInMainThread.store(Value); }

  // The text of the last reported problem (a copy; any thread).
  std::string LastErrorMessage() const;
  void SetLastErrorMessage(const std::string &Text);

protected:
  // Runs an event handler: through the main thread (the caller waits) when
  // TriggerEventInMainThread is set and the caller is not the main thread, else directly.
  // Exceptions of the handler reach the caller.
  void CallEvent(const std::function<void()> &Handler) const;

private:
  std::atomic<int> FReadTimeout{DefaultTimeoutMs};
  std::atomic<int> FWriteTimeout{DefaultTimeoutMs};
  std::atomic<bool> FTriggerEventInMainThread{true};
  mutable std::mutex FErrorLock;
  std::string FLastErrorMessage;
};

} // namespace halvex
