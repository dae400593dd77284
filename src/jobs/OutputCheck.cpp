/*
 * Runs output checks one at a time on a worker thread that starts with the first queued job and
 * posts each verdict to the main thread. Check stamps a job with the current generation, and
 * CancelAll raises that number so that verdicts already posted are recognised as stale and
 * dropped. The lock covers the queue, the quit flag and the generation being read; the pending
 * count stays with the main thread.
 */
#include "jobs/OutputCheck.h"

#include "jobs/CompatCheck.h"
#include "platform/MainThread.h"

namespace halvex {

TOutputChecker::TOutputChecker(TCheckProc Proc)
    : FProc(Proc ? std::move(Proc) : TCheckProc(CheckOutputFile)), FShared(std::make_shared<TShared>()) {
  FShared->Pending = &FPending;
}

TOutputChecker::~TOutputChecker() {
  FShared->Alive = false;
  {
    std::lock_guard<std::mutex> lock(FLock);
    FQuit = true;
    FQueue.clear();
  }
  // Set after FQuit, because Work resets FStop under the lock only while FQuit is still false; the
  // other order could lose the stop.
  FStop = true;
  FWake.notify_all();
  if (FWorker.joinable())
    FWorker.join();
}

void TOutputChecker::Check(const std::string &FileName, const std::optional<TDeviceLimits> &Limits,
                           const std::string &DeviceName, TDoneProc Done) {
  if (!Limits) {
    if (Done)
      Done(TFitVerdict::Unchecked, "");
    return;
  }
  ++FPending;
  {
    std::lock_guard<std::mutex> lock(FLock);
    FQueue.push_back(TJob{FileName, *Limits, DeviceName, std::move(Done), FShared->Generation});
  }
  if (!FWorker.joinable())
    FWorker = std::thread([this] { Work(); });
  FWake.notify_one();
}

void TOutputChecker::CancelAll() {
  ++FShared->Generation;
  FPending = 0;
  std::lock_guard<std::mutex> lock(FLock);
  FQueue.clear();
  // FReading is 0 between reads, a value no job carries because generations start at 1.
  if (FReading != 0)
    FStop = true;
}

void TOutputChecker::Work() {
  for (;;) {
    TJob job;
    {
      std::unique_lock<std::mutex> lock(FLock);
      FWake.wait(lock, [this] { return FQuit || !FQueue.empty(); });
      if (FQuit)
        return;
      job = std::move(FQueue.front());
      FQueue.pop_front();
      FReading = job.Generation;
      FStop = false;
    }
    std::string reason;
    const TFitVerdict verdict = FProc(job.FileName, &job.Limits, job.DeviceName, reason, &FStop);
    {
      std::lock_guard<std::mutex> lock(FLock);
      FReading = 0;
      if (FQuit)
        return;
    }
    // The verdict goes up to the main thread; a cancelled or destroyed checker drops it there.
    RunInMainThread(
        [shared = FShared, generation = job.Generation, done = std::move(job.Done), verdict, reason] {
          if (!shared->Alive || shared->Generation != generation)
            return;
          --*shared->Pending;
          if (done)
            done(verdict, reason);
        },
        false);
  }
}

} // namespace halvex
