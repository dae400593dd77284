#pragma once
// ApplyEffects: the effect pipeline over one frame, in its fixed order, for the editor's preview
// and for the frames of a conversion. No window is involved: the values come in a TEffectValues,
// and everything that lives from frame to frame (the old-film lines and clip, the random
// generator, working rasters) sits in a TEffectState owned by the caller: the editor has one,
// each conversion task has its own.
#include "effects/EffectValues.h"
#include "effects/FastBMP.h"
#include "effects/OldFilm.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <string>

namespace halvex {

class TBitmap;

// Display crop of the editor's preview, frame pixels, right and bottom exclusive.
struct TCropBox {
  int Left = 0;
  int Top = 0;
  int Right = 0;
  int Bottom = 0;
};

class TEffectState {
public:
  explicit TEffectState(uint64_t Seed = 0x5EED5EEDull);

  // The old-film clip: either a file, opened on the first frame that needs it (the task's worker
  // thread), or a reader given directly. OpenClip opens the file now (the editor's start-up check).
  void SetClipFile(std::string FileName);
  void SetClip(std::unique_ptr<TOldFilmClip> Clip);
  bool OpenClip();
  // Back to the clip's start (the editor does this when it opens an item).
  void RewindClip();

  // The "Old Film" slider's change: fresh lines for pictures of the given width.
  void RenewLines(int OldFilm, int Width);
  const TOldFilm &OldFilm() const { return FOldFilm; }

  TEffectRandom &Random() { return FRandom; }
  // Set while a frame is being processed (the editor's playback tick skips its work meanwhile).
  bool Busy() const { return FBusy.load(); }
  // The reason of the last failed call.
  std::string LastErrorMessage() const;

  // Steps 3 and 5 of the pipeline on a raster in place (the old-film overlay, the flips and the
  // effects in descriptor order), serialised like ApplyEffects. False as ApplyEffects.
  bool ProcessRaster(TFastBMP &Raster, const TEffectValues &Values);

private:
  friend bool ApplyEffects(TBitmap &, const TEffectValues &, TEffectState &);
  friend bool ApplyEffectsPreview(const TBitmap &, const TCropBox *, const TEffectValues &, TEffectState &,
                                  TBitmap &);
  bool ProcessLocked(TFastBMP &Raster, const TEffectValues &Values);
  bool OpenClipLocked();

  mutable std::mutex FLock; // one frame at a time
  std::atomic<bool> FBusy{false};
  TEffectRandom FRandom;
  TOldFilm FOldFilm;
  std::string FClipFile;
  bool FClipFailed = false;
  std::string FLastError;
  TFastBMP FRaster; // the working raster, reused from frame to frame
};

// For a conversion (the hook's ForConversion True): the frame in Bitmap is replaced in place by
// the processed frame, same size and depth. Callable from any thread; calls on one state are
// serialised. Values are clamped into their ranges first. All values 0 and no flip: nothing is
// done. False when the old-film clip cannot be opened or read: the frame is then left unchanged
// and State.LastErrorMessage() says why.
bool ApplyEffects(TBitmap &Bitmap, const TEffectValues &Values, TEffectState &State);

// For the editor's preview (ForConversion False): Frame is cut to Crop when one is given (at
// least 1 x 1, inside the frame), processed, and the result is written into Pane as a 24-bit
// bitmap of the cut size. Frame is not changed. Errors as ApplyEffects (Pane then holds the cut,
// unprocessed picture).
bool ApplyEffectsPreview(const TBitmap &Frame, const TCropBox *Crop, const TEffectValues &Values,
                         TEffectState &State, TBitmap &Pane);

} // namespace halvex
