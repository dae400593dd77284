#pragma once
// TOutputChecker: the device check of finished outputs, away from the main thread. Each check
// reads the whole output (see CompatCheck.h), which takes seconds for a large file; one worker
// thread works through the queued checks in order and hands each verdict back to the main thread
// (RunInMainThread), so the window stays responsive while a long output is read.
//
// Thread use: Check, CancelAll and the destructor from the main thread. Done callbacks run in the
// main thread and never after CancelAll or the destructor.
#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "jobs/DeviceLimits.h"
#include "jobs/JobItems.h"

namespace halvex {

class TOutputChecker {
public:
  // The reading itself (CheckOutputFile unless a test wraps it). Runs in the worker thread.
  using TCheckProc = std::function<TFitVerdict(const std::string &FileName, const TDeviceLimits *Limits,
                                               const std::string &DeviceName, std::string &Reason,
                                               const std::atomic<bool> *Stop)>;
  using TDoneProc = std::function<void(TFitVerdict Verdict, const std::string &Reason)>;

  explicit TOutputChecker(TCheckProc Proc = nullptr);
  // Stops the check being read, drops the queued ones and waits for the worker.
  ~TOutputChecker();
  TOutputChecker(const TOutputChecker &) = delete;
  TOutputChecker &operator=(const TOutputChecker &) = delete;

  // Queues the check of FileName against Limits (copied; none = Unchecked at once, in the main
  // thread). Done runs in the main thread with the verdict.
  void Check(const std::string &FileName, const std::optional<TDeviceLimits> &Limits, const std::string &DeviceName,
             TDoneProc Done);
  // Another reading (tests wrap the real one); only while no check is queued or being read.
  void SetProc(TCheckProc Proc) { FProc = std::move(Proc); }
  // Drops every queued check and stops the one being read; no Done of them runs afterwards.
  void CancelAll();
  // Checks queued or being read whose verdict has not reached the main thread yet.
  int Pending() const { return FPending; }

private:
  struct TJob {
    std::string FileName;
    TDeviceLimits Limits;
    std::string DeviceName;
    TDoneProc Done;
    uint64_t Generation = 0;
  };
  // What the posted verdicts look at in the main thread: whether their checker still takes them.
  struct TShared {
    uint64_t Generation = 1; // main thread only
    bool Alive = true;       // main thread only
    int *Pending = nullptr;  // main thread only
  };
  void Work();

  TCheckProc FProc;
  std::shared_ptr<TShared> FShared;
  int FPending = 0;
  std::mutex FLock;
  std::condition_variable FWake;
  std::deque<TJob> FQueue;        // under FLock
  bool FQuit = false;             // under FLock
  std::atomic<bool> FStop{false}; // the check being read stops
  uint64_t FReading = 0;          // generation of the check being read, under FLock
  std::thread FWorker;
};

} // namespace halvex
