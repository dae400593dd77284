#include "effects/TaskEffects.h"

#include <random>

namespace halvex {

TTaskEffects::TTaskEffects(std::string ClipFile) : FClipFile(std::move(ClipFile)) {}

void TTaskEffects::SetTaskValues(int TaskIndex, const TEffectValues &Values) {
  std::lock_guard lock(FLock);
  auto &slot = FTasks[TaskIndex];
  if (!slot) {
    slot = std::make_unique<TTaskSlot>(std::random_device{}());
    slot->State.SetClipFile(FClipFile);
  }
  slot->Values = ClampEffectValues(Values);
}

void TTaskEffects::Clear() {
  std::lock_guard lock(FLock);
  FTasks.clear();
}

bool TTaskEffects::HasTask(int TaskIndex) const {
  std::lock_guard lock(FLock);
  return FTasks.count(TaskIndex) != 0;
}

TTaskEffects::TTaskSlot *TTaskEffects::Slot(int TaskIndex) {
  std::lock_guard lock(FLock);
  const auto it = FTasks.find(TaskIndex);
  return it == FTasks.end() ? nullptr : it->second.get();
}

bool TTaskEffects::ApplyToFrame(int TaskIndex, TBitmap &Bitmap, std::string *Error) {
  TTaskSlot *slot = Slot(TaskIndex);
  if (!slot || !AnyEffect(slot->Values))
    return true;
  if (ApplyEffects(Bitmap, slot->Values, slot->State))
    return true;
  if (Error)
    *Error = slot->State.LastErrorMessage();
  return false;
}

} // namespace halvex
