// Worker-thread priorities: each level maps onto the scheduler as the encoder's threads use it.
#include "platform/ThreadPriority.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <thread>

namespace halvex {
namespace {

// Policy starts at -1, which is also what sched_getscheduler returns on failure, so an unset or
// failed reading matches neither expected policy.
struct TObserved {
  bool Applied = false;
  int Policy = -1;
  int Nice = 0;
};

// Applies the level in a fresh thread (so the test process keeps its own priority).
TObserved ApplyInFreshThread(TThreadPriority Priority) {
  TObserved seen;
  // Capturing by reference is sound because join() comes before seen is read or goes out of scope;
  // it also orders the worker's writes before the return.
  std::thread worker([&] {
    seen.Applied = SetCurrentThreadPriority(Priority);
    seen.Policy = sched_getscheduler(0);
    errno = 0;
    // On Linux PRIO_PROCESS with a thread id reads that one thread's nice value, while ProcessNice
    // passes the process id and so reads the main thread's.
    seen.Nice = getpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid)));
  });
  worker.join();
  return seen;
}

int ProcessNice() { return getpriority(PRIO_PROCESS, static_cast<id_t>(getpid())); }

TEST(ThreadPriority, IdleUsesTheIdleScheduler) {
  const TObserved seen = ApplyInFreshThread(tpIdle);
  EXPECT_EQ(seen.Policy, SCHED_IDLE);
}

TEST(ThreadPriority, LevelsSetNiceRelativeToTheProcess) {
  const int base = ProcessNice();
  const struct {
    TThreadPriority Level;
    int Offset;
  } cases[] = {{tpLowest, 10}, {tpLower, 5}, {tpNormal, 0}, {tpHigher, -5}, {tpHighest, -10}, {tpTimeCritical, -20}};
  for (const auto &c : cases) {
    SCOPED_TRACE(ThreadPriorityName(c.Level));
    EXPECT_EQ(ThreadPriorityNiceOffset(c.Level), c.Offset);
    const TObserved seen = ApplyInFreshThread(c.Level);
    EXPECT_EQ(seen.Policy, SCHED_OTHER);
    // Nice values end at -20 and 19. With a base of 15, tpLowest gives 25 and is clamped to 19;
    // with a base of 0, tpTimeCritical gives exactly -20.
    const int wanted = std::clamp(base + c.Offset, -20, 19);
    if (c.Offset > 0 || seen.Applied)
      EXPECT_EQ(seen.Nice, wanted); // lowering is always allowed
    else
      EXPECT_TRUE(seen.Nice == wanted || seen.Nice == base) << seen.Nice; // raising may be refused
  }
}

TEST(ThreadPriority, NamesRoundTrip) {
  for (int i = tpIdle; i <= tpTimeCritical; ++i) {
    TThreadPriority back = tpNormal;
    ASSERT_TRUE(ThreadPriorityFromName(ThreadPriorityName(static_cast<TThreadPriority>(i)), back));
    EXPECT_EQ(back, i);
  }
  // The start value differs from tpNormal so that a failed lookup which resets its output to a
  // default would be noticed.
  TThreadPriority untouched = tpHigher;
  EXPECT_FALSE(ThreadPriorityFromName("urgent", untouched));
  EXPECT_EQ(untouched, tpHigher);
}

} // namespace
} // namespace halvex
