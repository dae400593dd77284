/*
 * Put, Get and WaitPending share one mutex, and FEmpty is needed because FRead equals FWrite both
 * for an empty ring and for one holding a single entry.
 */
#include "media/FFPlayEvents.h"

#include <chrono>

namespace halvex {

void TPlayerEventRing::Put(const TPlayerEvent &Event) {
  {
    std::lock_guard<std::mutex> lock(FLock);
    if (FEmpty) {
      FRead = FWrite = 0;
      FEmpty = false;
    } else if (FSlots[FWrite].Kind != Event.Kind) {
      // With slots 0 to 9 filled, FWrite wraps from 9 to 0, meets FRead there and moves it on to
      // slot 1.
      FWrite = (FWrite + 1) % SlotCount;
      if (FWrite == FRead) // full: the oldest entry makes room
        FRead = (FRead + 1) % SlotCount;
    }
    FSlots[FWrite] = Event;
  }
  FPending.notify_all();
}

TPlayerEvent TPlayerEventRing::Get() {
  std::lock_guard<std::mutex> lock(FLock);
  if (FEmpty)
    return {};
  TPlayerEvent event = FSlots[FRead];
  FSlots[FRead] = {};
  if (FRead == FWrite)
    FEmpty = true;
  else
    FRead = (FRead + 1) % SlotCount;
  return event;
}

bool TPlayerEventRing::WaitPending(int TimeoutMs) {
  std::unique_lock<std::mutex> lock(FLock);
  return FPending.wait_for(lock, std::chrono::milliseconds(TimeoutMs), [this] { return !FEmpty; });
}

void TPlayerEventRing::Clear() {
  std::lock_guard<std::mutex> lock(FLock);
  for (TPlayerEvent &slot : FSlots)
    slot = {};
  FRead = FWrite = 0;
  FEmpty = true;
}

} // namespace halvex
