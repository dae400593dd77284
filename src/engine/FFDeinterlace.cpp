/*
 * Smooths interlaced pictures by mixing each line with the lines above and below it. A table
 * lookup gives the plane count and chroma shifts, and each plane is then filtered in place with
 * two scratch lines.
 */
#include "engine/FFDeinterlace.h"

#include <cstring>

namespace halvex {

namespace {

struct TPlaneShift {
  AVPixelFormat PixFmt;
  int Planes;
  int ChromaW; // log2 of the horizontal chroma subsampling
  int ChromaH; // log2 of the vertical chroma subsampling
};

const TPlaneShift Formats[] = {
    {AV_PIX_FMT_YUV420P, 3, 1, 1},  {AV_PIX_FMT_YUVJ420P, 3, 1, 1}, {AV_PIX_FMT_YUV422P, 3, 1, 0},
    {AV_PIX_FMT_YUVJ422P, 3, 1, 0}, {AV_PIX_FMT_YUV444P, 3, 0, 0},  {AV_PIX_FMT_YUVJ444P, 3, 0, 0},
    {AV_PIX_FMT_YUV410P, 3, 2, 2},  {AV_PIX_FMT_YUV411P, 3, 2, 0},  {AV_PIX_FMT_YUVJ411P, 3, 2, 0},
    {AV_PIX_FMT_YUV440P, 3, 0, 1},  {AV_PIX_FMT_YUVJ440P, 3, 0, 1}, {AV_PIX_FMT_GRAY8, 1, 0, 0},
};

const TPlaneShift *Find(AVPixelFormat PixFmt) {
  for (const TPlaneShift &f : Formats)
    if (f.PixFmt == PixFmt)
      return &f;
  return nullptr;
}

// One plane; Prev and Cur are scratch lines of Width bytes.
void BlendPlane(uint8_t *Plane, int LineSize, int Width, int Height, uint8_t *Prev, uint8_t *Cur) {
  if (Height < 2)
    return;
  std::memcpy(Prev, Plane, Width); // the first line is its own upper neighbour
  for (int y = 0; y < Height; y++) {
    uint8_t *line = Plane + static_cast<ptrdiff_t>(y) * LineSize;
    // Keeps the unfiltered line: the blend overwrites it, and the next line needs the original as
    // its upper neighbour.
    std::memcpy(Cur, line, Width);
    const uint8_t *below = y + 1 < Height ? line + LineSize : Cur;
    for (int x = 0; x < Width; x++)
      line[x] = static_cast<uint8_t>((Prev[x] + 2 * Cur[x] + below[x] + 2) >> 2);
    uint8_t *t = Prev;
    Prev = Cur;
    Cur = t;
  }
}

} // namespace

bool CanDeinterlace(AVPixelFormat PixFmt) { return Find(PixFmt) != nullptr; }

size_t DeinterlaceScratchSize(int Width) { return Width > 0 ? 2 * static_cast<size_t>(Width) : 0; }

bool DeinterlacePicture(uint8_t *const Data[4], const int LineSize[4], AVPixelFormat PixFmt, int Width, int Height,
                        uint8_t *Scratch) {
  const TPlaneShift *f = Find(PixFmt);
  if (!f || Width <= 0 || Height <= 0 || !Scratch)
    return false;
  // All planes are checked before any is touched, so a refusal leaves the picture unchanged.
  for (int p = 0; p < f->Planes; p++)
    if (!Data[p])
      return false;
  for (int p = 0; p < f->Planes; p++) {
    const int sw = p ? f->ChromaW : 0, sh = p ? f->ChromaH : 0;
    // Negating around the shift rounds up: width 5 with shift 1 gives 3, where 5 >> 1 would miss
    // the last chroma column.
    const int w = -((-Width) >> sw), h = -((-Height) >> sh);
    BlendPlane(Data[p], LineSize[p], w, h, Scratch, Scratch + w);
  }
  return true;
}

} // namespace halvex
