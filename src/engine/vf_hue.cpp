/*
 * Changes hue and saturation by rotating and scaling each (U, V) pair around the neutral value
 * 128. Filter fetches the current settings, makes the frame writable, works out the chroma plane
 * size from the pixel format and runs HueChroma on planes 1 and 2.
 */
#include "engine/vf_hue.h"

#include <cmath>

#include "engine/AVUtilStubs.h"

namespace halvex {

void HueChroma(uint8_t *U, int LineSizeU, uint8_t *V, int LineSizeV, int Width, int Height, int Hue,
               int Saturation) {
  const double angle = Hue * M_PI / 100.0;
  const double factor = (Saturation + 100) / 100.0;
  // At hue 50 and saturation 0, ks = 65536 and kc = 0, so U = 138, V = 128 turns into U = 128, V =
  // 138. Saturation -100 makes both factors 0 and every sample 128.
  const int64_t ks = std::llround(std::sin(angle) * 65536 * factor);
  const int64_t kc = std::llround(std::cos(angle) * 65536 * factor);
  // Puts the 128 centre back and adds one half, so the shift rounds to nearest.
  constexpr int64_t bias = 128 * 65536 + 32768; // 8421376
  auto limit = [](int64_t v) { return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v); };
  for (int row = 0; row < Height; row++) {
    uint8_t *pu = U + static_cast<ptrdiff_t>(row) * LineSizeU;
    uint8_t *pv = V + static_cast<ptrdiff_t>(row) * LineSizeV;
    for (int x = 0; x < Width; x++) {
      // Both samples are read before either is written, as each result needs the old pair.
      const int64_t u = pu[x] - 128;
      const int64_t v = pv[x] - 128;
      // Arithmetic shifts: the division rounds down, also below zero.
      pu[x] = limit((kc * u - ks * v + bias) >> 16);
      pv[x] = limit((ks * u + kc * v + bias) >> 16);
    }
  }
}

TNativeHueFilter::TNativeHueFilter() : FParams("hue", "saturation") {}

bool TNativeHueFilter::Init(const std::string &Args) { return FParams.Parse(Args, this); }

int TNativeHueFilter::Filter(AVFrame *Frame) {
  int hue = 0, saturation = 0;
  FParams.Current(hue, saturation, this);
  if (!hue && !saturation)
    return 0;
  const int ret = ff::av_frame_make_writable(Frame);
  if (ret < 0)
    return ret;
  const AVPixFmtDescriptor *desc = ff::av_pix_fmt_desc_get(static_cast<AVPixelFormat>(Frame->format));
  if (!desc)
    return AVERROR(EINVAL);
  // Rounds up, so an odd width or height keeps its last chroma column or row.
  const int cw = AV_CEIL_RSHIFT(Frame->width, desc->log2_chroma_w);
  const int ch = AV_CEIL_RSHIFT(Frame->height, desc->log2_chroma_h);
  HueChroma(Frame->data[1], Frame->linesize[1], Frame->data[2], Frame->linesize[2], cw, ch, hue, saturation);
  return 0;
}

} // namespace halvex
