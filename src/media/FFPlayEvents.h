#pragma once
// The player's event ring: what the play threads want the application to hear (positions, state
// changes, the end marker), held for the event thread. Ten slots; consecutive entries of one kind
// replace each other, so a slow receiver gets the newest position, never a backlog, while an
// entry of another kind between them keeps its place. When the ring is full the oldest entry
// is dropped. Any thread.
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace halvex {

enum TPlayerEventKind : int { pekNone = 0, pekPosition = 1, pekState = 2, pekEnd = 3 };

struct TPlayerEvent {
  TPlayerEventKind Kind = pekNone;
  int State = 0;
  int64_t Position = 0;
};

class TPlayerEventRing {
public:
  static constexpr int SlotCount = 10;

  void Put(const TPlayerEvent &Event);
  // The oldest entry (Kind pekNone when the ring is empty).
  TPlayerEvent Get();
  // Waits up to TimeoutMs for an entry to be pending; true when one is.
  bool WaitPending(int TimeoutMs);
  void Clear();

private:
  std::mutex FLock;
  std::condition_variable FPending;
  TPlayerEvent FSlots[SlotCount];
  int FRead = 0;  // index of the oldest entry
  int FWrite = 0; // index of the newest entry
  bool FEmpty = true;
};

} // namespace halvex
