#pragma once
// Thread priorities of the engine's worker threads, mapped onto Linux scheduling:
// tpIdle runs the thread under SCHED_IDLE (only when nothing else wants the CPU), the other
// levels keep the normal scheduler and set the thread's nice value relative to the process's
// (the main thread's) nice value. Raising a priority above the process's usually needs rights
// the user does not have; such a refusal is ignored and the thread keeps running as it was.
#include <string>

namespace halvex {

enum TThreadPriority : int { tpIdle, tpLowest, tpLower, tpNormal, tpHigher, tpHighest, tpTimeCritical };

// Nice offset (from the process's nice value) that a level asks for; tpIdle gives the offset of
// tpLowest, which it uses in addition to SCHED_IDLE.
int ThreadPriorityNiceOffset(TThreadPriority Priority);

// Applies Priority to the calling thread. Returns false when the system refused part of it
// (callers may ignore this; the thread stays usable). Any thread.
bool SetCurrentThreadPriority(TThreadPriority Priority);

// "idle", "lowest", "lower", "normal", "higher", "highest", "time-critical".
const char *ThreadPriorityName(TThreadPriority Priority);
// The level for a name above (case-sensitive); false when the name is unknown.
bool ThreadPriorityFromName(const std::string &Name, TThreadPriority &Priority);

} // namespace halvex
