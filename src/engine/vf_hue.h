#pragma once
// "nativehue" (Software video equalizer(hue and saturation)): hue and saturation in -100..100
// applied to both chroma planes.
#include <cstdint>

#include "engine/FFEngineFilters.h"

namespace halvex {

// Rotates the chroma planes (Width x Height at chroma resolution) in place: angle = hue * pi / 100,
// factor = (saturation + 100) / 100, ks = round(sin(angle) * 65536 * factor),
// kc = round(cos(angle) * 65536 * factor); with u = U - 128, v = V - 128:
// U' = floor((kc u - ks v + 8421376) / 65536), V' = floor((ks u + kc v + 8421376) / 65536), in 0..255.
void HueChroma(uint8_t *U, int LineSizeU, uint8_t *V, int LineSizeV, int Width, int Height, int Hue,
               int Saturation);

class TNativeHueFilter : public TEngineFilter {
public:
  TNativeHueFilter();
  const char *Name() const override { return "nativehue"; }
  // "hue:saturation[:hueCell:saturationCell]" (cells: ids in FilterCells(), 0 = none).
  bool Init(const std::string &Args) override;
  int Filter(AVFrame *Frame) override;

private:
  TFilterParamPair FParams;
};

} // namespace halvex
