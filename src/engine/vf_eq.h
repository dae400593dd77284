#pragma once
// "nativeeq" (Software video equalizer(brightness and contrast)): brightness and contrast in
// -100..100 applied to the luma plane.
#include <cstdint>

#include "engine/FFEngineFilters.h"

namespace halvex {

// Changes a luma plane in place: k = (contrast + 100) * 65536 / 100,
// offset = (brightness + 100) * 511 / 200 - k / 512 - 128, Y' = Y * k / 65536 + offset in 0..255.
void EqLuma(uint8_t *Plane, int LineSize, int Width, int Height, int Brightness, int Contrast);

class TNativeEqFilter : public TEngineFilter {
public:
  TNativeEqFilter();
  const char *Name() const override { return "nativeeq"; }
  // "brightness:contrast[:brightnessCell:contrastCell]" (cells: ids in FilterCells(), 0 = none).
  bool Init(const std::string &Args) override;
  int Filter(AVFrame *Frame) override;

private:
  TFilterParamPair FParams;
};

} // namespace halvex
