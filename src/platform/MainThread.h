#pragma once
// The main-thread dispatcher: the one way up from worker threads to the GUI/main thread.
//
// The main thread is the thread that first called SetMainThread() (or, when nobody did, the
// thread that first used the dispatcher). A backend decides how queued calls reach it: the
// headless backend (default) keeps a plain queue that the main thread pumps in
// ProcessPendingMessages() and in every wait; the Qt backend (desktop program) posts to Qt's
// event loop instead.
#include <functional>

namespace halvex {

using TMainThreadProc = std::function<void()>;

// A backend that delivers calls into the main thread. Post() may be called from any thread and
// must not run Proc synchronously in the caller unless the caller is the main thread.
class TMainThreadBackend {
public:
  virtual ~TMainThreadBackend() = default;
  virtual void Post(TMainThreadProc Proc) = 0;
  // Runs what has been posted so far (main thread only). Returns the number of calls run.
  virtual int Pump() = 0;
};

// Marks the calling thread as the main thread (call once at program start; tests may call again).
void SetMainThread();
bool IsMainThread();

// Installs a backend (nullptr = the headless queue). The caller keeps ownership.
void SetMainThreadBackend(TMainThreadBackend *Backend);

// Runs Proc in the main thread. From the main thread Proc runs at once. From another thread it is
// queued; with Wait the caller blocks until it has run. Exceptions thrown by Proc are caught and
// rethrown in the waiting caller (Wait) or swallowed (no wait).
void RunInMainThread(TMainThreadProc Proc, bool Wait);

// Main thread only: runs every queued call. Returns how many ran.
int ProcessPendingMessages();

// Main thread only: waits until Done() is true, pumping queued calls so that synchronised
// events of the thread being waited for cannot dead-lock the wait. TimeoutMs < 0 waits forever.
// Returns Done() at the end.
bool WaitPumping(const std::function<bool()> &Done, int TimeoutMs = -1);

} // namespace halvex
