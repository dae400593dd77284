/*
 * Keeps one slot per task, holding the values of each input and the effect state they share, and
 * runs frames through it. SetTaskValues fills the slots before the run; ApplyToFrame then finds
 * the slot, copies the input's values under the lock and works on the picture after releasing it,
 * so tasks don't hold each other up.
 */
#include "effects/TaskEffects.h"

#include <random>

namespace halvex {

TTaskEffects::TTaskEffects(std::string ClipFile) : FClipFile(std::move(ClipFile)) {}

void TTaskEffects::SetTaskValues(int TaskIndex, const TEffectValues &Values, int InputIndex) {
  std::lock_guard lock(FLock);
  // A new index yields a null pointer, filled once; later calls for the task change values only
  // and keep its State.
  auto &slot = FTasks[TaskIndex];
  if (!slot) {
    slot = std::make_unique<TTaskSlot>(std::random_device{}());
    slot->State.SetClipFile(FClipFile);
  }
  slot->Values[InputIndex] = ClampEffectValues(Values);
}

void TTaskEffects::Clear() {
  std::lock_guard lock(FLock);
  FTasks.clear();
}

bool TTaskEffects::HasTask(int TaskIndex, int InputIndex) const {
  std::lock_guard lock(FLock);
  const auto it = FTasks.find(TaskIndex);
  return it != FTasks.end() && it->second->Values.count(InputIndex) != 0;
}

// The pointer is used after the lock is released: adding tasks doesn't move a slot, but Clear
// destroys it.
TTaskEffects::TTaskSlot *TTaskEffects::Slot(int TaskIndex) {
  std::lock_guard lock(FLock);
  const auto it = FTasks.find(TaskIndex);
  return it == FTasks.end() ? nullptr : it->second.get();
}

bool TTaskEffects::ApplyToFrame(int TaskIndex, TBitmap &Bitmap, std::string *Error, int InputIndex) {
  TTaskSlot *slot = Slot(TaskIndex);
  if (!slot)
    return true;
  TEffectValues values;
  {
    // Values of another input of the same task may be added meanwhile (a merged output's next
    // segment): the map is read under the lock.
    std::lock_guard lock(FLock);
    const auto it = slot->Values.find(InputIndex);
    if (it == slot->Values.end())
      return true;
    values = it->second;
  }
  if (!AnyEffect(values))
    return true;
  if (ApplyEffects(Bitmap, values, slot->State))
    return true;
  if (Error)
    *Error = slot->State.LastErrorMessage();
  return false;
}

} // namespace halvex
