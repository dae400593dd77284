/*
 * Guards the last error text with a mutex and runs event handlers in the main thread or directly.
 */
#include "engine/FFBaseComponent.h"

#include "platform/MainThread.h"

namespace halvex {

std::string TFFBaseComponent::LastErrorMessage() const {
  // The copy is made under the lock, so another thread cannot replace the text halfway.
  std::lock_guard<std::mutex> lock(FErrorLock);
  return FLastErrorMessage;
}

void TFFBaseComponent::SetLastErrorMessage(const std::string &Text) {
  std::lock_guard<std::mutex> lock(FErrorLock);
  FLastErrorMessage = Text;
}

void TFFBaseComponent::CallEvent(const std::function<void()> &Handler) const {
  if (!Handler)
    return;
  if (TriggerEventInMainThread() && !IsMainThread())
    RunInMainThread(Handler, true);
  else
    Handler();
}

} // namespace halvex
