/*
 * Moves pictures between bitmaps of several depths and the 24-bit raster, resamples one raster
 * into another, and produces the random numbers for the effects. ReadRow and WriteRow convert one
 * row each way; CreateFromBitmap and PaintTo add sizing and clipping around them. CreateBlank sets
 * the size for every path that fills a raster, while the two scalers expect a destination that is
 * already sized. TEffectRandom runs two kinds of stream from one seed: a scalar one, and four
 * lanes advanced together for bulk fills.
 */
#include "effects/FastBMP.h"

#include "effects/VectorBytes.h"
#include "platform/Bitmap.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace halvex {

namespace {

// 5 and 6 bit channels widened to 8 bits so that full scale stays full scale.
inline uint8_t Widen5(unsigned V) { return static_cast<uint8_t>((V << 3) | (V >> 2)); }
// The top two bits refill the low end: 63 gives 252 | 3 = 255, and 32 gives 128 | 2 = 130.
inline uint8_t Widen6(unsigned V) { return static_cast<uint8_t>((V << 2) | (V >> 4)); }

// Grey level of the 8-bit bitmaps (BT.601 weights in 8-bit fixed point, summing to 256).
inline uint8_t GreyOf(const uint8_t *Bgr) { return static_cast<uint8_t>((Bgr[0] * 29 + Bgr[1] * 150 + Bgr[2] * 77) >> 8); }

// The 15 and 16 bit pixels are put together from single bytes, low byte first, so Src needs no
// alignment. An unlisted depth leaves Dst as it was.
void ReadRow(const uint8_t *Src, int BitsPixel, int Width, uint8_t *Dst) {
  switch (BitsPixel) {
  case 24:
    std::memcpy(Dst, Src, static_cast<size_t>(Width) * 3);
    break;
  case 32:
    for (int x = 0; x < Width; ++x, Src += 4, Dst += 3) {
      Dst[0] = Src[0];
      Dst[1] = Src[1];
      Dst[2] = Src[2];
    }
    break;
  case 8:
    for (int x = 0; x < Width; ++x, Dst += 3)
      Dst[0] = Dst[1] = Dst[2] = Src[x];
    break;
  case 15:
    for (int x = 0; x < Width; ++x, Dst += 3) {
      const unsigned v = Src[2 * x] | (Src[2 * x + 1] << 8);
      Dst[0] = Widen5(v & 31);
      Dst[1] = Widen5((v >> 5) & 31);
      Dst[2] = Widen5((v >> 10) & 31);
    }
    break;
  case 16:
    for (int x = 0; x < Width; ++x, Dst += 3) {
      const unsigned v = Src[2 * x] | (Src[2 * x + 1] << 8);
      Dst[0] = Widen5(v & 31);
      Dst[1] = Widen6((v >> 5) & 63);
      Dst[2] = Widen5((v >> 11) & 31);
    }
    break;
  default:
    break;
  }
}

// Channels are narrowed by dropping low bits, which exactly undoes the widening in ReadRow, so an
// unprocessed pixel gets its 5 or 6 bit values back. Greys survive the 8-bit form too, as the
// weights sum to 256.
void WriteRow(const uint8_t *Src, int Width, int BitsPixel, uint8_t *Dst) {
  switch (BitsPixel) {
  case 24:
    std::memcpy(Dst, Src, static_cast<size_t>(Width) * 3);
    break;
  case 32: // the alpha byte of the destination is kept
    for (int x = 0; x < Width; ++x, Src += 3, Dst += 4) {
      Dst[0] = Src[0];
      Dst[1] = Src[1];
      Dst[2] = Src[2];
    }
    break;
  case 8:
    for (int x = 0; x < Width; ++x, Src += 3)
      Dst[x] = GreyOf(Src);
    break;
  case 15:
    for (int x = 0; x < Width; ++x, Src += 3) {
      const unsigned v = (Src[0] >> 3) | ((Src[1] >> 3) << 5) | ((Src[2] >> 3) << 10);
      Dst[2 * x] = static_cast<uint8_t>(v);
      Dst[2 * x + 1] = static_cast<uint8_t>(v >> 8);
    }
    break;
  case 16:
    for (int x = 0; x < Width; ++x, Src += 3) {
      const unsigned v = (Src[0] >> 3) | ((Src[1] >> 2) << 5) | ((Src[2] >> 3) << 11);
      Dst[2 * x] = static_cast<uint8_t>(v);
      Dst[2 * x + 1] = static_cast<uint8_t>(v >> 8);
    }
    break;
  default:
    break;
  }
}

// 15 needs its own case, since 15 / 8 would give 1.
int BytesPerPixel(int BitsPixel) { return BitsPixel == 15 ? 2 : BitsPixel / 8; }

} // namespace

void TFastBMP::CreateBlank(int Width, int Height) {
  FWidth = std::max(Width, 0);
  FHeight = std::max(Height, 0);
  // One zero side makes both zero, so Empty, ByteSize and the row functions agree.
  if (FWidth == 0 || FHeight == 0)
    FWidth = FHeight = 0;
  // FBytes may stay larger than the picture, so copies must take their length from ByteSize, not
  // from the vector.
  if (FBytes.size() < ByteSize())
    FBytes.resize(ByteSize());
}

void TFastBMP::CreateFromBitmap(const TBitmap &Source) {
  CreateBlank(Source.Width(), Source.Height());
  if (Empty())
    return;
  for (int y = 0; y < FHeight; ++y) {
    uint8_t *row = Row(y);
    ReadRow(Source.ScanLine(y), Source.BitsPixel(), FWidth, row);
    // A reused buffer still holds bytes of earlier pictures; clearing the filler keeps them out of
    // copies of the whole raster.
    std::memset(row + FWidth * 3, 0, RowPadding());
  }
}

void TFastBMP::PaintTo(TBitmap &Dest, int X, int Y) const {
  if (Empty() || Dest.Empty())
    return;
  // A negative X skips source columns instead of moving left of Dest: X = -3 gives srcX 3 and dstX
  // 0. At least one of the two is 0 on each axis.
  const int srcX = std::max(0, -X), srcY = std::max(0, -Y);
  const int dstX = std::max(0, X), dstY = std::max(0, Y);
  const int w = std::min(FWidth - srcX, Dest.Width() - dstX);
  const int h = std::min(FHeight - srcY, Dest.Height() - dstY);
  if (w <= 0 || h <= 0)
    return;
  const int bpp = BytesPerPixel(Dest.BitsPixel());
  for (int y = 0; y < h; ++y)
    WriteRow(Pixel(srcX, srcY + y), w, Dest.BitsPixel(), Dest.ScanLine(dstY + y) + static_cast<size_t>(dstX) * bpp);
}

void TFastBMP::AssignTo(TBitmap &Dest) const {
  Dest.SetSize(FWidth, FHeight, 24);
  PaintTo(Dest, 0, 0);
}

// The self test is needed because memcpy must not be given overlapping ranges.
void TFastBMP::Assign(const TFastBMP &Source) {
  if (&Source == this)
    return;
  CreateBlank(Source.FWidth, Source.FHeight);
  if (!Empty())
    std::memcpy(FBytes.data(), Source.FBytes.data(), ByteSize());
}

void TFastBMP::ScaleBilinearInto(TFastBMP &Dest) const {
  if (Dest.Empty() || Empty())
    return;
  // With one column there is no right neighbour to blend with. A single row needs no such exit,
  // because y1 falls back to y0 below.
  if (FWidth == 1) {
    ScaleNearestInto(Dest);
    return;
  }
  // Equal sizes are copied, since the step of (width - 1) / width would blend neighbouring pixels
  // and soften the picture.
  if (Dest.FWidth == FWidth && Dest.FHeight == FHeight) {
    std::memcpy(Dest.Bits(), Bits(), ByteSize());
    return;
  }
  // 15-bit fixed point steps over width - 1 and height - 1: x0 + 1 and y1 stay in the source.
  const int64_t sx = (int64_t(FWidth - 1) << 15) / Dest.FWidth;
  // Three rows into four give a step of 16384, so row 3 lies at 49152: y0 = 1, fraction 16384,
  // halfway to row 2.
  const int64_t sy = (int64_t(FHeight - 1) << 15) / Dest.FHeight;
  // Per column: the left tap's byte offset and the fraction, the same for every row.
  int *columnByte = simd::ScratchRow<int, 0>(static_cast<size_t>(Dest.FWidth));
  int *columnFraction = simd::ScratchRow<int, 1>(static_cast<size_t>(Dest.FWidth));
  for (int i = 0; i < Dest.FWidth; ++i) {
    const int64_t X = i * sx;
    columnByte[i] = static_cast<int>(X >> 15) * 3;
    columnFraction[i] = static_cast<int>(X & 32767);
  }
  for (int j = 0; j < Dest.FHeight; ++j) {
    const int64_t Y = j * sy;
    const int y0 = static_cast<int>(Y >> 15);
    const int y1 = FHeight == 1 ? y0 : y0 + 1;
    const int fy = static_cast<int>(Y & 32767);
    const int wy0 = 32768 - fy, wy1 = fy;
    const uint8_t *r0 = Row(y0);
    const uint8_t *r1 = Row(y1);
    uint8_t *out = Dest.Row(j);
    for (int i = 0; i < Dest.FWidth; ++i, out += 3) {
      const int fx = columnFraction[i];
      // Taking w00 and w10 by subtraction makes the four weights sum to exactly 32768, so flat
      // areas keep their value and no clamp is needed. With fx 16384 and fy 8192 they are 12288,
      // 12288, 4096 and 4096.
      const int w01 = (fx * wy0) >> 15, w00 = wy0 - w01;
      const int w11 = (fx * wy1) >> 15, w10 = wy1 - w11;
      const uint8_t *p00 = r0 + columnByte[i], *p10 = r1 + columnByte[i];
      for (int c = 0; c < 3; ++c)
        out[c] = static_cast<uint8_t>((p00[c] * w00 + p00[c + 3] * w01 + p10[c] * w10 + p10[c + 3] * w11) >> 15);
    }
  }
}

void TFastBMP::ScaleNearestInto(TFastBMP &Dest) const {
  if (Dest.Empty() || Empty())
    return;
  if (Dest.FWidth == FWidth && Dest.FHeight == FHeight) {
    std::memcpy(Dest.Bits(), Bits(), ByteSize());
    return;
  }
  if (Dest.FWidth >= FWidth && Dest.FHeight >= FHeight) {
    // Enlarging: each source pixel repeated over its span, each finished row copied downwards.
    const double rx = double(Dest.FWidth) / FWidth, ry = double(Dest.FHeight) / FHeight;
    // The rounded count is never below the ratio, so spans leave no gaps: 2.3 gives 3. It may be
    // one too many, as 3 gives 4; the next source pixel then overwrites the extra column, and the
    // clip to Dest handles the last one.
    const int repeatX = static_cast<int>(std::nearbyint(rx + 0.5));
    const int repeatY = static_cast<int>(std::nearbyint(ry + 0.5));
    for (int i = 0; i < FHeight; ++i) {
      const int top = static_cast<int>(ry * i);
      if (top >= Dest.FHeight)
        break;
      uint8_t *out = Dest.Row(top);
      const uint8_t *src = Row(i);
      for (int j = 0; j < FWidth; ++j) {
        const int left = static_cast<int>(rx * j);
        const int end = std::min(left + repeatX, Dest.FWidth);
        for (int x = left; x < end; ++x)
          std::memcpy(out + x * 3, src + j * 3, 3);
      }
      const int bottom = std::min(top + repeatY, Dest.FHeight);
      for (int y = top + 1; y < bottom; ++y)
        std::memcpy(Dest.Row(y), out, static_cast<size_t>(Dest.FWidth) * 3);
    }
    return;
  }
  // Also used when only one side shrinks. Steps are rounded down, so indexes stay inside the
  // source: 10 columns into 4 step by 2.5 and read columns 0, 2, 5 and 7.
  const int64_t kx = (int64_t(FWidth) << 16) / Dest.FWidth;
  const int64_t ky = (int64_t(FHeight) << 16) / Dest.FHeight;
  for (int y = 0; y < Dest.FHeight; ++y) {
    const uint8_t *src = Row(static_cast<int>((y * ky) >> 16));
    uint8_t *out = Dest.Row(y);
    for (int x = 0; x < Dest.FWidth; ++x, out += 3)
      std::memcpy(out, src + ((x * kx) >> 16) * 3, 3);
  }
}

void TEffectRandom::SetSeed(uint64_t Seed) {
  // splitmix64 of the seed, never 0 (xorshift stays at 0 forever)
  uint64_t z = Seed + 0x9E3779B97F4A7C15ull;
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  z ^= z >> 31;
  FState = z ? z : 1;
  // The lanes are drawn from the scalar stream, so one seed fixes both. A zero lane would stay
  // zero under xorshift and is replaced.
  for (uint32_t &lane : FLanes) {
    lane = Next32();
    if (lane == 0)
      lane = 0x6D2B79F5u;
  }
}

void TEffectRandom::FillBelow32(uint32_t Range, uint32_t *Out, int Count) {
  typedef uint32_t TLanes __attribute__((vector_size(16)));
  TLanes x;
  std::memcpy(&x, FLanes, sizeof x);
  int n = 0;
  for (; n + 4 <= Count; n += 4) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    // The high half of draw * Range scales without a division: a draw of 2^31 with Range 10 gives
    // 5.
    for (int k = 0; k < 4; ++k)
      Out[n + k] = static_cast<uint32_t>((uint64_t(x[k]) * Range) >> 32);
  }
  // The last one to three values come from the scalar stream, so two fills of 6 do not give the
  // same numbers as one of 12.
  for (; n < Count; ++n)
    Out[n] = static_cast<uint32_t>((uint64_t(Next32()) * Range) >> 32);
  std::memcpy(FLanes, &x, sizeof x);
}

void TEffectRandom::FillBelow(uint32_t Range, uint16_t *Out, int Count) {
  typedef uint32_t TLanes __attribute__((vector_size(16)));
  TLanes x;
  std::memcpy(&x, FLanes, sizeof x);
  int n = 0;
  for (; n + 8 <= Count; n += 8) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    // Each lane yields two draws, one per 16-bit half. 65535 * 65536 still fits in 32 bits, which
    // is why Range must not exceed 65536.
    const TLanes low = ((x & 0xFFFF) * Range) >> 16, high = ((x >> 16) * Range) >> 16;
    for (int k = 0; k < 4; ++k) {
      Out[n + 2 * k] = static_cast<uint16_t>(low[k]);
      Out[n + 2 * k + 1] = static_cast<uint16_t>(high[k]);
    }
  }
  for (; n < Count; ++n)
    Out[n] = static_cast<uint16_t>(((Next32() >> 16) * Range) >> 16);
  // The lanes must be stored back, or the next call would repeat the same numbers.
  std::memcpy(FLanes, &x, sizeof x);
}

} // namespace halvex
