/*
 * Adjusts brightness and contrast by passing the luma plane through a 256-entry table. Filter
 * fetches the current pair for each frame, makes the frame writable and lets EqLuma rewrite plane
 * 0; chroma is untouched.
 */
#include "engine/vf_eq.h"

#include <cstring>

#include "engine/AVUtilStubs.h"

namespace halvex {

void EqLuma(uint8_t *Plane, int LineSize, int Width, int Height, int Brightness, int Contrast) {
  const int k = (Contrast + 100) * 65536 / 100;
  const int offset = (Brightness + 100) * 511 / 200 - k / 512 - 128;
  // Y * k / 65536 + offset for every possible Y, limited to a byte.
  uint8_t table[256];
  for (int y = 0; y < 256; y++) {
    const int v = static_cast<int>(static_cast<int64_t>(y) * k / 65536) + offset;
    table[y] = static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v);
  }
  for (int row = 0; row < Height; row++) {
    uint8_t *p = Plane + static_cast<ptrdiff_t>(row) * LineSize;
    for (int x = 0; x < Width; x++)
      p[x] = table[p[x]];
  }
}

TNativeEqFilter::TNativeEqFilter() : FParams("brightness", "contrast") {}

bool TNativeEqFilter::Init(const std::string &Args) { return FParams.Parse(Args, this); }

int TNativeEqFilter::Filter(AVFrame *Frame) {
  int brightness = 0, contrast = 0;
  FParams.Current(brightness, contrast, this);
  // Not just a shortcut: zeros would give k = 65536 and offset = 255 - 128 - 128 = -1, darkening
  // the picture by one step.
  if (!brightness && !contrast)
    return 0;
  // This may replace the frame's buffers, so data[0] is read only afterwards.
  const int ret = ff::av_frame_make_writable(Frame);
  if (ret < 0)
    return ret;
  EqLuma(Frame->data[0], Frame->linesize[0], Frame->width, Frame->height, brightness, contrast);
  return 0;
}

} // namespace halvex
