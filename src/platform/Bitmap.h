#pragma once
// TBitmap: the core's plain bitmap. Rows are top-down and 4-byte aligned; pixels are 8 (gray
// palette), 15 (RGB555), 16 (RGB565), 24 (BGR) or 32 (BGRA) bits. The UI wraps the pixels in a
// QImage without copying (8 bits: FFmpeg's BGR8, 3:3:2 packed, when it comes from the format
// converter). Not thread-safe: one owner at a time.
#include <cstddef>
#include <cstdint>
#include <vector>

namespace halvex {

class TBitmap {
public:
  TBitmap() = default;
  TBitmap(int Width, int Height, int BitsPixel) { SetSize(Width, Height, BitsPixel); }

  // Resizes; the pixel buffer only grows, its content is undefined after a change of geometry.
  // Returns false for an unsupported depth or a negative size (the bitmap is then unchanged).
  bool SetSize(int Width, int Height, int BitsPixel);
  void Clear(uint8_t Value = 0);

  int Width() const { return FWidth; }
  int Height() const { return FHeight; }
  int BitsPixel() const { return FBitsPixel; }
  int Stride() const { return FStride; }
  bool Empty() const { return FWidth <= 0 || FHeight <= 0; }
  uint8_t *Bits() { return FPixels.data(); }
  const uint8_t *Bits() const { return FPixels.data(); }
  uint8_t *ScanLine(int Row) { return FPixels.data() + static_cast<size_t>(Row) * FStride; }
  const uint8_t *ScanLine(int Row) const { return FPixels.data() + static_cast<size_t>(Row) * FStride; }
  size_t ByteSize() const { return static_cast<size_t>(FStride) * FHeight; }

  static bool ValidBitsPixel(int BitsPixel);
  static int StrideFor(int Width, int BitsPixel) { return ((Width * BitsPixel + 31) / 32) * 4; }

private:
  int FWidth = 0;
  int FHeight = 0;
  int FBitsPixel = 24;
  int FStride = 0;
  std::vector<uint8_t> FPixels;
};

} // namespace halvex
