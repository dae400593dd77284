/*
 * Carries calls from other threads to the main thread and lets the main thread wait without
 * blocking them. RunInMainThread() runs the call directly when already there, otherwise posts it
 * to the current backend. With the headless queue it is run by ProcessPendingMessages(), which
 * WaitPumping() repeats between checks of its condition. A caller that waits is released by a flag
 * shared with the queued call.
 */
#include "platform/MainThread.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>

namespace halvex {
namespace {

class THeadlessBackend : public TMainThreadBackend {
public:
  void Post(TMainThreadProc Proc) override {
    {
      std::lock_guard<std::mutex> lock(Mutex);
      Queue.push_back(std::move(Proc));
    }
    Signal.notify_all();
  }

  int Pump() override {
    int count = 0;
    for (;;) {
      TMainThreadProc proc;
      {
        std::lock_guard<std::mutex> lock(Mutex);
        if (Queue.empty())
          return count;
        proc = std::move(Queue.front());
        Queue.pop_front();
      }
      // Runs with the mutex released, so proc may post again; such a call is still run by this
      // same loop.
      proc();
      ++count;
    }
  }

  // Sleeps until something is posted or the time is up.
  void WaitForPost(std::chrono::milliseconds Max) {
    std::unique_lock<std::mutex> lock(Mutex);
    // The predicate catches a post made before the wait began, whose notification would otherwise
    // be missed.
    Signal.wait_for(lock, Max, [this] { return !Queue.empty(); });
  }

private:
  std::mutex Mutex;
  std::condition_variable Signal;
  std::deque<TMainThreadProc> Queue;
};

THeadlessBackend &Headless() {
  static THeadlessBackend backend;
  return backend;
}

std::atomic<TMainThreadBackend *> CurrentBackend{nullptr};
std::mutex MainIdMutex;
std::thread::id MainId;
bool MainIdSet = false;

TMainThreadBackend &Backend() {
  TMainThreadBackend *backend = CurrentBackend.load();
  return backend ? *backend : Headless();
}

} // namespace

void SetMainThread() {
  std::lock_guard<std::mutex> lock(MainIdMutex);
  MainId = std::this_thread::get_id();
  MainIdSet = true;
}

bool IsMainThread() {
  std::lock_guard<std::mutex> lock(MainIdMutex);
  if (!MainIdSet) {
    MainId = std::this_thread::get_id();
    MainIdSet = true;
  }
  return MainId == std::this_thread::get_id();
}

void SetMainThreadBackend(TMainThreadBackend *Backend) { CurrentBackend.store(Backend); }

void RunInMainThread(TMainThreadProc Proc, bool Wait) {
  if (IsMainThread()) {
    Proc();
    return;
  }
  if (!Wait) {
    Backend().Post([proc = std::move(Proc)] {
      try {
        proc();
      } catch (...) {
        // A fire-and-forget call has nobody to report to.
      }
    });
    return;
  }
  struct TWaitState {
    std::mutex Mutex;
    std::condition_variable Done;
    bool Finished = false;
    std::exception_ptr Error;
  };
  // Waiter and queued call each hold a reference, so the state outlives a waiter that sees
  // Finished and returns before notify_all() is reached.
  auto state = std::make_shared<TWaitState>();
  Backend().Post([state, proc = std::move(Proc)] {
    try {
      proc();
    } catch (...) {
      // Stored before Finished is set under the mutex, so a waiter that sees Finished sees Error
      // too.
      state->Error = std::current_exception();
    }
    {
      std::lock_guard<std::mutex> lock(state->Mutex);
      state->Finished = true;
    }
    state->Done.notify_all();
  });
  std::unique_lock<std::mutex> lock(state->Mutex);
  state->Done.wait(lock, [&] { return state->Finished; });
  if (state->Error)
    std::rethrow_exception(state->Error);
}

int ProcessPendingMessages() { return Backend().Pump(); }

bool WaitPumping(const std::function<bool()> &Done, int TimeoutMs) {
  using Clock = std::chrono::steady_clock;
  const auto start = Clock::now();
  constexpr auto pollStep = std::chrono::milliseconds(5); // wake often enough for a finished flag
  for (;;) {
    ProcessPendingMessages();
    if (Done())
      return true;
    // A timeout of 0 still pumps and tests once; the last Done() catches a condition met since the
    // test above.
    if (TimeoutMs >= 0 && Clock::now() - start >= std::chrono::milliseconds(TimeoutMs))
      return Done();
    // A headless wait ends early on a post; with an installed backend the thread sleeps the full
    // step.
    if (CurrentBackend.load() == nullptr)
      Headless().WaitForPost(pollStep);
    else
      std::this_thread::sleep_for(pollStep);
  }
}

} // namespace halvex
