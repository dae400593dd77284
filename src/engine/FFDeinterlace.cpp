/*
 * Blends lines vertically in place: DeinterlacePicture checks its arguments, then passes each
 * plane to BlendPlane, which keeps original lines in the caller's scratch memory while overwriting
 * them.
 */
#include "engine/FFDeinterlace.h"

#include <cstring>

#include "engine/FFPlanarFormats.h"

namespace halvex {

namespace {

// One plane; Prev and Cur are scratch lines of Width bytes.
void BlendPlane(uint8_t *Plane, int LineSize, int Width, int Height, uint8_t *Prev, uint8_t *Cur) {
  if (Height < 2)
    return;
  std::memcpy(Prev, Plane, Width); // the first line is its own upper neighbour
  for (int y = 0; y < Height; y++) {
    uint8_t *line = Plane + static_cast<ptrdiff_t>(y) * LineSize;
    std::memcpy(Cur, line, Width);
    // Not yet blended, so it is read straight from the plane; the last line uses its saved copy.
    const uint8_t *below = y + 1 < Height ? line + LineSize : Cur;
    for (int x = 0; x < Width; x++)
      line[x] = static_cast<uint8_t>((Prev[x] + 2 * Cur[x] + below[x] + 2) >> 2);
    // Swapping keeps this line's original pixels as the next line's upper neighbour.
    uint8_t *t = Prev;
    Prev = Cur;
    Cur = t;
  }
}

} // namespace

bool CanDeinterlace(AVPixelFormat PixFmt) { return FindPlanarFormat(PixFmt) != nullptr; }

size_t DeinterlaceScratchSize(int Width) { return Width > 0 ? 2 * static_cast<size_t>(Width) : 0; }

bool DeinterlacePicture(uint8_t *const Data[4], const int LineSize[4], AVPixelFormat PixFmt, int Width, int Height,
                        uint8_t *Scratch) {
  const TPlanarFormat *f = FindPlanarFormat(PixFmt);
  if (!f || Width <= 0 || Height <= 0 || !Scratch)
    return false;
  // Checked before any blending, so a missing plane leaves the picture untouched.
  for (int p = 0; p < f->Planes; p++)
    if (!Data[p])
      return false;
  for (int p = 0; p < f->Planes; p++) {
    const int sw = p ? f->ChromaW : 0, sh = p ? f->ChromaH : 0;
    // Rounds up: width 5 with shift 1 gives -((-5) >> 1) = 3.
    const int w = -((-Width) >> sw), h = -((-Height) >> sh);
    BlendPlane(Data[p], LineSize[p], w, h, Scratch, Scratch + w);
  }
  return true;
}

} // namespace halvex
