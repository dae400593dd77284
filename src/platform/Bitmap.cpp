/*
 * Gives a bitmap its geometry and a pixel buffer that fits it.
 */
#include "platform/Bitmap.h"

#include <algorithm>
#include <cstring>

namespace halvex {

bool TBitmap::ValidBitsPixel(int BitsPixel) {
  return BitsPixel == 8 || BitsPixel == 15 || BitsPixel == 16 || BitsPixel == 24 || BitsPixel == 32;
}

bool TBitmap::SetSize(int Width, int Height, int BitsPixel) {
  if (!ValidBitsPixel(BitsPixel) || Width < 0 || Height < 0)
    return false;
  // 15-bit pixels occupy 16 bits: 32 of them need 64 bytes, where counting 15 bits would give 60.
  const int bitsForStride = BitsPixel == 15 ? 16 : BitsPixel;
  FWidth = Width;
  FHeight = Height;
  FBitsPixel = BitsPixel;
  FStride = StrideFor(Width, bitsForStride);
  const size_t need = static_cast<size_t>(FStride) * Height;
  if (FPixels.size() < need)
    FPixels.resize(need);
  return true;
}

// The buffer may be larger than ByteSize() after a shrink; the excess stays untouched.
void TBitmap::Clear(uint8_t Value) { std::fill_n(FPixels.data(), ByteSize(), Value); }

} // namespace halvex
