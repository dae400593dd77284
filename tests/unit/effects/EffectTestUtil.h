#pragma once
// Small helpers of the effect tests: rasters filled with a pattern or one colour, byte access.
#include "effects/FastBMP.h"

#include <cstdint>
#include <random>

namespace halvex::test {

// A raster of random bytes (filler bytes too), the same for the same seed.
inline TFastBMP RandomRaster(int Width, int Height, uint32_t Seed = 7) {
  TFastBMP r(Width, Height);
  std::mt19937 gen(Seed);
  for (size_t i = 0; i < r.ByteSize(); ++i)
    r.Bits()[i] = static_cast<uint8_t>(gen());
  return r;
}

inline TFastBMP SolidRaster(int Width, int Height, uint8_t Blue, uint8_t Green, uint8_t Red) {
  TFastBMP r(Width, Height);
  for (int y = 0; y < Height; ++y)
    for (int x = 0; x < Width; ++x) {
      r.Pixel(x, y)[0] = Blue;
      r.Pixel(x, y)[1] = Green;
      r.Pixel(x, y)[2] = Red;
    }
  return r;
}

// Colour bytes only (filler bytes are not part of the picture).
inline bool SamePicture(const TFastBMP &A, const TFastBMP &B) {
  if (A.Width() != B.Width() || A.Height() != B.Height())
    return false;
  for (int y = 0; y < A.Height(); ++y)
    for (int i = 0; i < A.Width() * 3; ++i)
      if (A.Row(y)[i] != B.Row(y)[i])
        return false;
  return true;
}

} // namespace halvex::test
