/*
 * Applies the chosen effects to a frame, either in place or as a preview copy that may be cropped.
 * Values are clamped, the bitmap is copied into a raster, and the raster goes through old film,
 * flips and then the descriptor list in its order. The state holds the clip, the random source and
 * a scratch raster shared by both bitmap entry points, so a frame keeps the state's lock from the
 * copy in to the copy out.
 */
#include "effects/EffectPipeline.h"

#include "platform/Bitmap.h"

#include <algorithm>
#include <cstring>

namespace halvex {

namespace {

// Clears the busy flag on every path out of a frame.
struct TBusyScope {
  explicit TBusyScope(std::atomic<bool> &Flag) : FFlag(Flag) { FFlag.store(true); }
  ~TBusyScope() { FFlag.store(false); }
  std::atomic<bool> &FFlag;
};

// Neighbouring point effects are chained into one table per channel and applied in one pass;
// the result is byte for byte that of applying them one after the other.
class TTableChain {
public:
  void Add(const TEffectDescriptor &Effect, int Value) {
    uint8_t blue[256], green[256], red[256];
    Effect.BuildTables(Value, blue, green, red);
    if (!FPending) {
      std::memcpy(FBlue, blue, 256);
      std::memcpy(FGreen, green, 256);
      std::memcpy(FRed, red, 256);
      FPending = true;
      return;
    }
    for (int i = 0; i < 256; ++i) {
      // The new table is looked up with the old one's output, so the order of effects is kept: if
      // FBlue[10] is 20 and blue[20] is 35, FBlue[10] becomes 35.
      FBlue[i] = blue[FBlue[i]];
      FGreen[i] = green[FGreen[i]];
      FRed[i] = red[FRed[i]];
    }
  }
  void Flush(TFastBMP &Raster) {
    if (FPending)
      Raster.ApplyTables(FBlue, FGreen, FRed);
    FPending = false;
  }

private:
  bool FPending = false;
  uint8_t FBlue[256], FGreen[256], FRed[256];
};

} // namespace

TEffectState::TEffectState(uint64_t Seed) : FRandom(Seed) {}

void TEffectState::SetClipFile(std::string FileName) {
  std::lock_guard lock(FLock);
  FClipFile = std::move(FileName);
  FClipFailed = false;
  FOldFilm.SetClip(nullptr);
}

void TEffectState::SetClip(std::unique_ptr<TOldFilmClip> Clip) {
  std::lock_guard lock(FLock);
  FClipFailed = false;
  FOldFilm.SetClip(std::move(Clip));
}

bool TEffectState::OpenClip() {
  std::lock_guard lock(FLock);
  return OpenClipLocked();
}

// The caller holds FLock: OpenClip takes it, and a frame already has it.
bool TEffectState::OpenClipLocked() {
  if (FOldFilm.Clip())
    return true;
  if (FClipFailed)
    return false; // the reason stays in FLastError; a frame does not retry the open
  if (FClipFile.empty()) {
    FLastError = "No old film clip is set";
    FClipFailed = true;
    return false;
  }
  std::string error;
  auto clip = OpenOldFilmClip(FClipFile, error);
  if (!clip) {
    FLastError = error;
    FClipFailed = true;
    return false;
  }
  FOldFilm.SetClip(std::move(clip));
  return true;
}

void TEffectState::RewindClip() {
  std::lock_guard lock(FLock);
  if (FOldFilm.Clip())
    FOldFilm.Clip()->Rewind();
}

void TEffectState::RenewLines(int OldFilm, int Width) {
  std::lock_guard lock(FLock);
  FOldFilm.RenewLines(OldFilm, Width, FRandom);
}

std::string TEffectState::LastErrorMessage() const {
  std::lock_guard lock(FLock);
  return FLastError;
}

bool TEffectState::ProcessRaster(TFastBMP &Raster, const TEffectValues &Values) {
  std::lock_guard lock(FLock);
  // Made after the lock and so destroyed before it: the flag is cleared while the lock is still
  // held.
  TBusyScope busy(FBusy);
  return ProcessLocked(Raster, ClampEffectValues(Values));
}

bool TEffectState::ProcessLocked(TFastBMP &Raster, const TEffectValues &Values) {
  if (Raster.Empty())
    return true;
  // The film goes first, so flips and colour changes act on the overlay too. A failure here leaves
  // before any of them has run.
  if (Values.OldFilm != 0) {
    if (FOldFilm.LinesRenewedFor() != Values.OldFilm)
      FOldFilm.RenewLines(Values.OldFilm, Raster.Width(), FRandom);
    if (!OpenClipLocked())
      return false;
    std::string error;
    if (!FOldFilm.Overlay(Raster, FRandom, error)) {
      FLastError = error;
      return false;
    }
  }
  if (Values.FlipVertical)
    Raster.ApplyVerticalFlip();
  if (Values.FlipHorizontal)
    Raster.ApplyHorizontalFlip();
  TTableChain chain;
  for (const TEffectDescriptor &effect : EffectDescriptors()) {
    const int value = Values.*effect.Field;
    if (value == 0)
      continue;
    if (effect.BuildTables) {
      chain.Add(effect, value);
      continue;
    }
    // Apply works on the raster itself, so the pending tables must reach it first. Two table
    // effects, one Apply and one more table effect make two table passes.
    chain.Flush(Raster);
    effect.Apply(Raster, value, *this);
  }
  chain.Flush(Raster);
  return true;
}

bool ApplyEffects(TBitmap &Bitmap, const TEffectValues &Values, TEffectState &State) {
  const TEffectValues values = ClampEffectValues(Values);
  // Flips are tested apart from AnyEffect. With nothing to do, the call ends before the lock and
  // the copies.
  if (!AnyEffect(values) && !values.FlipVertical && !values.FlipHorizontal)
    return true;
  if (Bitmap.Empty())
    return true;
  std::lock_guard lock(State.FLock);
  TBusyScope busy(State.FBusy);
  State.FRaster.CreateFromBitmap(Bitmap);
  // On failure the caller's bitmap stays as it was.
  if (!State.ProcessLocked(State.FRaster, values))
    return false;
  State.FRaster.PaintTo(Bitmap, 0, 0);
  return true;
}

bool ApplyEffectsPreview(const TBitmap &Frame, const TCropBox *Crop, const TEffectValues &Values,
                         TEffectState &State, TBitmap &Pane) {
  std::lock_guard lock(State.FLock);
  TBusyScope busy(State.FBusy);
  TFastBMP &raster = State.FRaster;
  raster.CreateFromBitmap(Frame);
  if (Crop && !raster.Empty()) {
    // The cut: at least 1 x 1 and inside the frame.
    const int left = std::clamp(Crop->Left, 0, raster.Width() - 1);
    const int top = std::clamp(Crop->Top, 0, raster.Height() - 1);
    // Right and bottom are bounded by the left and top just found: on a frame 720 wide, Left 800
    // gives 719 and Right can then only be 720, a cut one pixel wide.
    const int right = std::clamp(Crop->Right, left + 1, raster.Width());
    const int bottom = std::clamp(Crop->Bottom, top + 1, raster.Height());
    TFastBMP cut(right - left, bottom - top);
    for (int y = top; y < bottom; ++y)
      std::memcpy(cut.Row(y - top), raster.Pixel(left, y), static_cast<size_t>(cut.Width()) * 3);
    raster.Assign(cut);
  }
  const bool ok = State.ProcessLocked(raster, ClampEffectValues(Values));
  // Unlike ApplyEffects, this fills the pane even on failure, with the raster as far as it got.
  raster.AssignTo(Pane);
  return ok;
}

} // namespace halvex
