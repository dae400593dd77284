#include "platform/ThreadPriority.h"

#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace halvex {
namespace {

constexpr int MinNice = -20;
constexpr int MaxNice = 19;

const char *const PriorityNames[] = {"idle", "lowest", "lower", "normal", "higher", "highest", "time-critical"};

pid_t CurrentTid() { return static_cast<pid_t>(syscall(SYS_gettid)); }

} // namespace

int ThreadPriorityNiceOffset(TThreadPriority Priority) {
  switch (Priority) {
  case tpIdle:
  case tpLowest:
    return 10;
  case tpLower:
    return 5;
  case tpNormal:
    return 0;
  case tpHigher:
    return -5;
  case tpHighest:
    return -10;
  case tpTimeCritical:
    return -20;
  }
  return 0;
}

bool SetCurrentThreadPriority(TThreadPriority Priority) {
  bool ok = true;
  // The scheduling class first: leaving SCHED_IDLE may be refused, entering it never is.
  sched_param param{};
  param.sched_priority = 0;
  const int policy = Priority == tpIdle ? SCHED_IDLE : SCHED_OTHER;
  if (pthread_setschedparam(pthread_self(), policy, &param) != 0)
    ok = false;

  // The main thread's id equals the process id; its nice value is the process's base.
  errno = 0;
  int base = getpriority(PRIO_PROCESS, static_cast<id_t>(getpid()));
  if (base == -1 && errno != 0)
    base = 0;
  const int nice = std::clamp(base + ThreadPriorityNiceOffset(Priority), MinNice, MaxNice);
  // On Linux PRIO_PROCESS with a thread id sets that one thread's nice value.
  if (setpriority(PRIO_PROCESS, static_cast<id_t>(CurrentTid()), nice) != 0)
    ok = false;
  return ok;
}

const char *ThreadPriorityName(TThreadPriority Priority) {
  const int index = static_cast<int>(Priority);
  if (index < tpIdle || index > tpTimeCritical)
    return "normal";
  return PriorityNames[index];
}

bool ThreadPriorityFromName(const std::string &Name, TThreadPriority &Priority) {
  for (int i = tpIdle; i <= tpTimeCritical; ++i) {
    if (Name == PriorityNames[i]) {
      Priority = static_cast<TThreadPriority>(i);
      return true;
    }
  }
  return false;
}

} // namespace halvex
