#pragma once
// The effects of the tasks of one conversion run. The video hook handlers of the encoder call
// ApplyToFrame with the hook record's task index and bitmap; each task applies the effect values
// of its own job item (a merged output is one task) with its own old-film lines, clip reader and
// random generator, so parallel tasks neither share nor wait for each other's state. A merged
// output is one task with several inputs: each input (segment) has its own item's values, and the
// segments share the task's state.
#include "effects/EffectPipeline.h"

#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace halvex {

class TBitmap;

class TTaskEffects {
public:
  // ClipFile: the old film clip, opened by each task that needs it on its first frame.
  explicit TTaskEffects(std::string ClipFile);

  // Main thread, before the run starts: the values of a task's job item (replacing earlier ones).
  // Values whose twelve effects are all 0 make the task's frames pass unchanged: a flip alone is
  // not applied, as no video hook is switched on for it.
  void SetTaskValues(int TaskIndex, const TEffectValues &Values, int InputIndex = 0);
  // Forgets every task (before the next run; not while hooks can still be called).
  void Clear();
  // True when the task's input has its values.
  bool HasTask(int TaskIndex, int InputIndex = 0) const;

  // Any worker thread: processes one frame of a task in place (same size and depth). A task without
  // values is left alone. False when the old-film clip cannot be opened or read; Error then says
  // why (the handler reports it and leaves the frame as it was).
  bool ApplyToFrame(int TaskIndex, TBitmap &Bitmap, std::string *Error = nullptr, int InputIndex = 0);

private:
  struct TTaskSlot {
    explicit TTaskSlot(uint64_t Seed) : State(Seed) {}
    std::map<int, TEffectValues> Values; // input index -> values
    TEffectState State;
  };
  TTaskSlot *Slot(int TaskIndex);

  std::string FClipFile;
  mutable std::mutex FLock; // guards the map only; each slot's state serialises its own frames
  std::map<int, std::unique_ptr<TTaskSlot>> FTasks;
};

} // namespace halvex
