// The picture effects of TFastBMP: integer arithmetic on 24-bit pixels, in place, in scan order.
#include "effects/FastBMP.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace halvex {

namespace {

// Eight bytes at a time through the compiler's generic vectors (plain SIMD on every target).
constexpr int VectorBytes = 8;
typedef uint8_t TByte8 __attribute__((vector_size(VectorBytes)));
typedef uint16_t TWord8 __attribute__((vector_size(VectorBytes * 2)));

inline TWord8 LoadWide(const uint8_t *P) {
  TByte8 v;
  std::memcpy(&v, P, sizeof v);
  return __builtin_convertvector(v, TWord8);
}
inline void StoreNarrow(uint8_t *P, TWord8 V) {
  const TByte8 b = __builtin_convertvector(V, TByte8);
  std::memcpy(P, &b, sizeof b);
}

// Byte index of the same colour byte in the pixel Distance pixels left of / right of the byte I,
// clamped to the row's first / last pixel. RowBytes = Width * 3.
inline int LeftByte(int I, int Distance3, int RowBytes) {
  (void)RowBytes;
  return I >= Distance3 ? I - Distance3 : I % 3;
}
inline int RightByte(int I, int Distance3, int RowBytes) {
  return I + Distance3 < RowBytes ? I + Distance3 : RowBytes - 3 + I % 3;
}

// A four-tap row whose two sample rows are other rows than the one written: every byte depends
// only on those rows, so the bytes may be done in any order.
void BlurRowFromOtherRows(uint8_t *Out, const uint8_t *A, const uint8_t *B, int RowBytes, int Distance3) {
  int i = 0;
  const int firstFree = std::min(Distance3, RowBytes);   // below: left tap clamped
  const int lastFree = RowBytes - Distance3;             // from here: right tap clamped
  for (; i < firstFree; ++i) {
    const int l = LeftByte(i, Distance3, RowBytes), r = RightByte(i, Distance3, RowBytes);
    Out[i] = static_cast<uint8_t>((A[r] + B[r] + A[l] + B[l]) >> 2);
  }
  for (; i + VectorBytes <= lastFree; i += VectorBytes) {
    const TWord8 s = LoadWide(A + i + Distance3) + LoadWide(B + i + Distance3) + LoadWide(A + i - Distance3) +
                      LoadWide(B + i - Distance3);
    StoreNarrow(Out + i, s >> 2);
  }
  for (; i < RowBytes; ++i) {
    const int l = LeftByte(i, Distance3, RowBytes), r = RightByte(i, Distance3, RowBytes);
    Out[i] = static_cast<uint8_t>((A[r] + B[r] + A[l] + B[l]) >> 2);
  }
}

} // namespace

void BuildBrightnessTable(int Amount, uint8_t *Table) {
  Amount = std::clamp(Amount, -255, 255);
  if (Amount > 0) {
    for (int i = 0; i < 256; ++i)
      Table[i] = ClampByte(i + (((255 - i) * Amount) >> 8));
  } else {
    for (int i = 0; i < 256; ++i)
      Table[i] = ClampByte(i - ((i * -Amount) >> 8));
  }
}

void BuildContrastTable(int Amount, uint8_t *Table) {
  Amount = std::clamp(Amount, -255, 255);
  for (int i = 0; i < 256; ++i) {
    const int d = (std::abs(128 - i) * Amount) / 256; // truncated toward zero
    Table[i] = ClampByte(i <= 126 ? i - d : i + d);
  }
}

void BuildOffsetTable(int Delta, uint8_t *Table) {
  Delta = std::clamp(Delta, -255, 255);
  for (int i = 0; i < 256; ++i)
    Table[i] = ClampByte(i + Delta);
}

void TFastBMP::ApplyTables(const uint8_t *BlueTable, const uint8_t *GreenTable, const uint8_t *RedTable) {
  for (int y = 0; y < FHeight; ++y) {
    uint8_t *p = Row(y);
    for (int x = 0; x < FWidth; ++x, p += 3) {
      p[0] = BlueTable[p[0]];
      p[1] = GreenTable[p[1]];
      p[2] = RedTable[p[2]];
    }
  }
}

void TFastBMP::ApplyVerticalFlip() {
  if (Empty())
    return;
  const size_t rowBytes = static_cast<size_t>(FWidth) * 3;
  std::vector<uint8_t> buffer(rowBytes);
  for (int i = 0; i <= (FHeight - 1) / 2; ++i) {
    uint8_t *a = Row(i), *b = Row(FHeight - 1 - i);
    std::memcpy(buffer.data(), a, rowBytes);
    std::memmove(a, b, rowBytes);
    std::memcpy(b, buffer.data(), rowBytes);
  }
}

void TFastBMP::ApplyHorizontalFlip() {
  for (int y = 0; y < FHeight; ++y) {
    uint8_t *row = Row(y);
    for (int x = 0; x <= (FWidth - 1) / 2; ++x)
      std::swap_ranges(row + x * 3, row + x * 3 + 3, row + (FWidth - 1 - x) * 3);
  }
}

void TFastBMP::ApplyBrightness(int Amount) {
  uint8_t table[256];
  BuildBrightnessTable(Amount, table);
  ApplyTables(table, table, table);
}

void TFastBMP::ApplyContrast(int Amount) {
  uint8_t table[256];
  BuildContrastTable(Amount, table);
  ApplyTables(table, table, table);
}

void TFastBMP::ApplyChannelOffsets(int Red, int Green, int Blue) {
  uint8_t red[256], green[256], blue[256];
  BuildOffsetTable(Red, red);
  BuildOffsetTable(Green, green);
  BuildOffsetTable(Blue, blue);
  ApplyTables(blue, green, red);
}

void TFastBMP::ApplySaturation(int Amount) {
  Amount = std::clamp(Amount, 0, 510);
  uint16_t alpha[256];
  int16_t grey[766];
  for (int i = 0; i < 256; ++i)
    alpha[i] = static_cast<uint16_t>((i * Amount) >> 8);
  for (int k = 0; k < 766; ++k) {
    const int g = k / 3;
    grey[k] = static_cast<int16_t>(g - alpha[g]);
  }
  for (int y = 0; y < FHeight; ++y) {
    uint8_t *p = Row(y);
    for (int x = 0; x < FWidth; ++x, p += 3) {
      const int base = grey[p[0] + p[1] + p[2]];
      p[0] = ClampByte(base + alpha[p[0]]);
      p[1] = ClampByte(base + alpha[p[1]]);
      p[2] = ClampByte(base + alpha[p[2]]);
    }
  }
}

void TFastBMP::ApplyMosaic(int BlockWidth, int BlockHeight) {
  if (BlockWidth < 1 || BlockHeight < 1 || Empty())
    return;
  const int offsetX = (BlockWidth >> 1) + (BlockWidth & 1);
  const int offsetY = (BlockHeight >> 1) + (BlockHeight & 1);
  for (int y0 = 0; y0 < FHeight; y0 += BlockHeight) {
    const int sampleY = y0 + offsetY >= FHeight ? FHeight - 1 : y0 + offsetY;
    const int blockH = std::min(BlockHeight, FHeight - y0);
    for (int x0 = 0; x0 < FWidth; x0 += BlockWidth) {
      const int sampleX = x0 + offsetX >= FWidth ? FWidth - 1 : x0 + offsetX;
      const int blockW = std::min(BlockWidth, FWidth - x0);
      uint8_t sample[3];
      std::memcpy(sample, Pixel(sampleX, sampleY), 3);
      for (int y = y0; y < y0 + blockH; ++y) {
        uint8_t *p = Pixel(x0, y);
        for (int x = 0; x < blockW; ++x, p += 3)
          std::memcpy(p, sample, 3);
      }
    }
  }
}

void TFastBMP::ApplyFourTapBlur(int Distance) {
  if (Distance < 1 || Empty())
    return;
  const int rowBytes = FWidth * 3;
  // Pixels beyond the raster are clamped to its edge; a distance past the width acts like the width.
  const int distance3 = std::min(Distance, FWidth) * 3;
  for (int y = 0; y < FHeight; ++y) {
    const int ya = ClampIndex(y + Distance, 0, FHeight - 1);
    const int yb = ClampIndex(y - Distance, 0, FHeight - 1);
    uint8_t *out = Row(y);
    const uint8_t *a = Row(ya), *b = Row(yb);
    if (ya != y && yb != y) {
      BlurRowFromOtherRows(out, a, b, rowBytes, distance3);
      continue;
    }
    // A sample row is the row being written: samples left of the pixel already carry new values.
    for (int i = 0; i < rowBytes; ++i) {
      const int l = LeftByte(i, distance3, rowBytes), r = RightByte(i, distance3, rowBytes);
      out[i] = static_cast<uint8_t>((a[r] + b[r] + a[l] + b[l]) >> 2);
    }
  }
}

void TFastBMP::ApplyBlur(int Passes) {
  for (int d = Passes; d >= 1; --d)
    ApplyFourTapBlur(d);
}

void TFastBMP::ApplySharpen(int Distance) {
  if (Distance < 1 || Empty())
    return;
  const int rowBytes = FWidth * 3;
  const int distance3 = std::min(Distance, FWidth) * 3;
  constexpr int Chunk = 192;
  uint16_t outer[Chunk]; // sums of the three samples of the rows above and below, per byte
  for (int y = 0; y < FHeight; ++y) {
    const int y0 = ClampIndex(y - Distance, 0, FHeight - 1);
    const int y2 = ClampIndex(y + Distance, 0, FHeight - 1);
    uint8_t *row = Row(y);
    const uint8_t *above = Row(y0), *below = Row(y2);
    if (y0 == y || y2 == y) {
      // Top or bottom row at the edge: all nine samples come from the raster as it is now.
      for (int i = 0; i < rowBytes; ++i) {
        const int l = LeftByte(i, distance3, rowBytes), r = RightByte(i, distance3, rowBytes);
        const int s = above[l] + above[i] + above[r] + row[l] + row[r] + below[l] + below[i] + below[r];
        row[i] = ClampByte((16 * row[i] - s) / 8);
      }
      continue;
    }
    for (int start = 0; start < rowBytes; start += Chunk) {
      const int end = std::min(start + Chunk, rowBytes);
      for (int i = start; i < end; ++i) {
        const int l = LeftByte(i, distance3, rowBytes), r = RightByte(i, distance3, rowBytes);
        outer[i - start] = static_cast<uint16_t>(above[l] + above[i] + above[r] + below[l] + below[i] + below[r]);
      }
      // The left sample of the own row is already sharpened: this part stays in scan order.
      for (int i = start; i < end; ++i) {
        const int l = LeftByte(i, distance3, rowBytes), r = RightByte(i, distance3, rowBytes);
        const int s = outer[i - start] + row[l] + row[r];
        row[i] = ClampByte((16 * row[i] - s) / 8); // (M * 256 - S * 16) / 128, truncated toward zero
      }
    }
  }
}

void TFastBMP::ApplyEmboss() {
  if (FWidth < 2 || FHeight < 2)
    return; // no partner pixel
  const int rowBytes = FWidth * 3;
  uint8_t savedPartner[3]; // column 1 of the last row, as it was before the effect
  std::memcpy(savedPartner, Pixel(1, FHeight - 1), 3);
  for (int y = 0; y <= FHeight - 3; ++y) {
    uint8_t *row = Row(y);
    const uint8_t *next = Row(y + 1); // not processed yet
    for (int i = 0; i < rowBytes; ++i) {
      const int q = i + 3 < rowBytes ? next[i + 3] : next[i];
      row[i] = static_cast<uint8_t>((row[i] + 255 - q) >> 1);
    }
  }
  for (int y = std::max(FHeight - 2, 0); y < FHeight; ++y) {
    uint8_t *row = Row(y);
    for (int i = 0; i < rowBytes; ++i)
      row[i] = static_cast<uint8_t>((row[i] + 255 - savedPartner[i % 3]) >> 1);
  }
}

void TFastBMP::ApplyMonoNoise(int Amount, TEffectRandom &Random) {
  if (Amount < 1)
    return;
  Amount = std::min(Amount, 255);
  const int half = Amount >> 1;
  for (int y = 0; y < FHeight; ++y) {
    uint8_t *p = Row(y);
    for (int x = 0; x < FWidth; ++x, p += 3) {
      const int r = static_cast<int>(Random.Next(static_cast<uint32_t>(Amount))) - half;
      p[0] = ClampByte(p[0] + r);
      p[1] = ClampByte(p[1] + r);
      p[2] = ClampByte(p[2] + r);
    }
  }
}

} // namespace halvex
