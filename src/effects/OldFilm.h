#pragma once
// The old film overlay: dark vertical scratch lines that drift and break up, the dust and grain of
// a looping film clip multiplied into the picture. The grey fade is the pipeline's own step.
#include "effects/FastBMP.h"
#include "platform/Bitmap.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace halvex {

// One scratch line. Made at a random column of a picture of the given width, black, with a speed
// of -1.0 .. 0.8 pixels per frame and a life of 10 .. 99 frames.
class TOLDLine {
public:
  TOLDLine(int Width, TEffectRandom &Random);
  virtual ~TOLDLine() = default;

  // Draws the line one pixel wide over the whole height (nothing when its column lies outside the
  // picture), then moves it by Speed and counts one frame of its life off.
  virtual void DrawOn(TFastBMP &Bitmap);

  bool Dead = false;
  int Life = 0;         // frames still to live
  double LineX = 0;     // column, pixels
  double Speed = 0;     // change of LineX per frame, pixels
  uint32_t LineColor = 0; // 0x00RRGGBB
  const TFastBMP *Target = nullptr; // the picture it was last drawn on (not owned)
};

// Dest := B + (((A * B div 255) - B) * Amount) shr 8 per colour byte (floor of the signed shift);
// A * B div 255 is also written back into A. The three rasters must have one size (else nothing
// happens). Amount 0..255; 255 gives exactly A * B div 255.
void MultiplyOverlay(TFastBMP &Dest, TFastBMP &A, const TFastBMP &B, int Amount);

// Where the overlay's film frames come from: a reader that decodes one frame after another and
// can go back to the start. The real one reads the clip file through TFFDecoder.
class TOldFilmClip {
public:
  virtual ~TOldFilmClip() = default;
  // The next frame; false at the end of the clip or on a read error.
  virtual bool DecodeFrame() = 0;
  // Back to the clip's start; false when that fails.
  virtual bool Rewind() = 0;
  // The frame last decoded, as a bitmap of any depth.
  virtual bool FrameToBitmap(TBitmap &Bitmap) = 0;
  virtual std::string LastErrorMessage() const = 0;
};

// Opens "oldfilm.dat" (or any clip file) through TFFDecoder. The codec libraries must be loadable;
// returns nullptr with Error set when the file cannot be opened or has no video stream.
std::unique_ptr<TOldFilmClip> OpenOldFilmClip(const std::string &FileName, std::string &Error);

// The clip's place in an installation: <program folder>/Data/oldfilm.dat.
std::string OldFilmClipPath(const std::string &ProgramFolder);

// Scratch lines, clip and working rasters of one user of the overlay (the editor, or one task).
// Not thread-safe by itself: the pipeline's effect state admits one frame at a time.
class TOldFilm {
public:
  // Frees every line and makes OldFilm div 5 + 1 new ones for pictures of the given width.
  void RenewLines(int OldFilm, int Width, TEffectRandom &Random);
  const std::vector<std::unique_ptr<TOLDLine>> &ScratchLines() const { return FLines; }
  // The value the lines were last renewed for (-1: never).
  int LinesRenewedFor() const { return FRenewedFor; }

  void SetClip(std::unique_ptr<TOldFilmClip> Clip) { FClip = std::move(Clip); }
  TOldFilmClip *Clip() const { return FClip.get(); }

  // The overlay on one frame, in place: scratches drawn on a copy, broken up with the frame's own
  // bytes, then multiplied with the next clip frame resampled to the frame's size. Uses up two clip
  // frames and loops the clip. False, with Error set and the frame unchanged, when there is no clip
  // or it gives no frame.
  bool Overlay(TFastBMP &Frame, TEffectRandom &Random, std::string &Error);

private:
  bool NextClipFrame(std::string &Error);

  std::vector<std::unique_ptr<TOLDLine>> FLines;
  int FRenewedFor = -1;
  std::unique_ptr<TOldFilmClip> FClip;
  // Per-frame working rasters, kept so that a run of frames allocates nothing.
  TFastBMP FScratched;
  TFastBMP FClipRaster;
  TFastBMP FClipScaled;
  TBitmap FClipBitmap;
};

} // namespace halvex
