// The picture effects of TFastBMP: integer arithmetic on 24-bit pixels, in place, in scan order.
#include "effects/FastBMP.h"
#include "effects/VectorBytes.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace halvex {

using namespace simd;

namespace {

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
  uint8_t *buffer = ScratchRow<uint8_t, 0>(rowBytes);
  for (int i = 0; i <= (FHeight - 1) / 2; ++i) {
    uint8_t *a = Row(i), *b = Row(FHeight - 1 - i);
    std::memcpy(buffer, a, rowBytes);
    std::memmove(a, b, rowBytes);
    std::memcpy(b, buffer, rowBytes);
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
  if (Empty())
    return;
  uint16_t alpha[256];
  int16_t grey[766];
  for (int i = 0; i < 256; ++i)
    alpha[i] = static_cast<uint16_t>((i * Amount) >> 8);
  for (int k = 0; k < 766; ++k) {
    const int g = k / 3;
    grey[k] = static_cast<int16_t>(g - alpha[g]);
  }
  // Alpha[v] = (v * A) shr 8 = v * (A shr 8) + (v * (A and 255)) shr 8, in sixteen bits.
  const TShort8 amountHigh = TShort8{} + static_cast<int16_t>(Amount >> 8);
  const TWord8 amountLow = TWord8{} + static_cast<uint16_t>(Amount & 255);
  const int rowBytes = FWidth * 3;
  int16_t *base = ScratchRow<int16_t, 0>(static_cast<size_t>(rowBytes)); // Grey[pixel's sum], on each of its bytes
  for (int y = 0; y < FHeight; ++y) {
    uint8_t *p = Row(y);
    for (int x = 0; x < FWidth; ++x) {
      const uint8_t *q = p + 3 * x;
      const int16_t b = grey[q[0] + q[1] + q[2]];
      base[3 * x] = base[3 * x + 1] = base[3 * x + 2] = b;
    }
    int i = 0;
    for (; i + VectorBytes <= rowBytes; i += VectorBytes) {
      const TWord8 v = LoadWide(p + i);
      const TShort8 a = __builtin_convertvector((v * amountLow) >> 8, TShort8) + LoadSigned(p + i) * amountHigh;
      TShort8 sum;
      std::memcpy(&sum, base + i, sizeof sum);
      sum += a;
      sum = sum < 0 ? TShort8{} : sum;
      sum = sum > 255 ? TShort8{} + 255 : sum;
      StoreSigned(p + i, sum);
    }
    for (; i < rowBytes; ++i)
      p[i] = ClampByte(base[i] + alpha[p[i]]);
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
  const int d3 = std::min(Distance, FWidth) * 3;
  uint8_t *original = ScratchRow<uint8_t, 0>(static_cast<size_t>(rowBytes)); // the row before its pass
  int16_t *partial = ScratchRow<int16_t, 1>(static_cast<size_t>(rowBytes));
  for (int y = 0; y < FHeight; ++y) {
    const int y0 = ClampIndex(y - Distance, 0, FHeight - 1);
    const int y2 = ClampIndex(y + Distance, 0, FHeight - 1);
    uint8_t *row = Row(y);
    const uint8_t *above = Row(y0), *below = Row(y2);
    if (y0 == y || y2 == y) {
      // Top or bottom row at the edge: all nine samples come from the raster as it is now.
      for (int i = 0; i < rowBytes; ++i) {
        const int l = LeftByte(i, d3, rowBytes), r = RightByte(i, d3, rowBytes);
        const int s = above[l] + above[i] + above[r] + row[l] + row[r] + below[l] + below[i] + below[r];
        row[i] = ClampByte((16 * row[i] - s) / 8);
      }
      continue;
    }
    // The rows above and below are other rows; in the own row the left sample is already
    // sharpened and the middle and right ones are not (read from the saved copy).
    std::memcpy(original, row, static_cast<size_t>(rowBytes));
    const uint8_t *orig = original;
    auto oneByte = [&](int i) {
      const int l = LeftByte(i, d3, rowBytes), r = RightByte(i, d3, rowBytes);
      const int s = above[l] + above[i] + above[r] + below[l] + below[i] + below[r] + row[l] + orig[r];
      row[i] = ClampByte((16 * orig[i] - s) / 8); // (M * 256 - S * 16) / 128, truncated toward zero
    };
    int i = 0;
    const int leftEnd = std::min(d3, rowBytes);
    for (; i < leftEnd; ++i)
      oneByte(i);
    // Away from the edges: first 16 M minus the seven samples that do not depend on this pass,
    // eight bytes at a time; then the left samples, which do, in scan order. A negative value
    // clamps to 0 whether the division by 8 rounds down or toward zero.
    const int middleEnd = std::max(rowBytes - d3, i);
    int j = i;
    for (; j + VectorBytes <= middleEnd; j += VectorBytes) {
      const TShort8 s = LoadSigned(above + j - d3) + LoadSigned(above + j) + LoadSigned(above + j + d3) +
                        LoadSigned(below + j - d3) + LoadSigned(below + j) + LoadSigned(below + j + d3) +
                        LoadSigned(orig + j + d3);
      const TShort8 partialLanes = (LoadSigned(orig + j) << 4) - s;
      std::memcpy(partial + j, &partialLanes, sizeof partialLanes);
    }
    for (; j < middleEnd; ++j)
      partial[j] = static_cast<int16_t>(16 * orig[j] - (above[j - d3] + above[j] + above[j + d3] + below[j - d3] +
                                                            below[j] + below[j + d3] + orig[j + d3]));
    auto finish = [](TShort8 Partial, TShort8 Left) {
      TShort8 v = (Partial - Left) >> 3;
      v = v < 0 ? TShort8{} : v;
      return v > 255 ? TShort8{} + 255 : v;
    };
    if (d3 < VectorBytes) {
      // Distance 1 or 2: the left samples of the next 3 or 6 bytes are the bytes just finished,
      // which stay in a register; the lanes past them are stored and done again the next step.
      TShort8 left = LoadSigned(row + i - d3);
      for (; i + VectorBytes <= middleEnd; i += d3) {
        TShort8 partialLanes;
        std::memcpy(&partialLanes, partial + i, sizeof partialLanes);
        left = finish(partialLanes, left);
        StoreSigned(row + i, left);
      }
    } else {
      // Eight bytes a step: their left samples lie at least nine bytes back, all finished.
      for (; i + VectorBytes <= middleEnd; i += VectorBytes) {
        TShort8 partialLanes;
        std::memcpy(&partialLanes, partial + i, sizeof partialLanes);
        StoreSigned(row + i, finish(partialLanes, LoadSigned(row + i - d3)));
      }
    }
    for (; i < middleEnd; ++i)
      row[i] = ClampByte((partial[i] - row[i - d3]) >> 3);
    for (; i < rowBytes; ++i)
      oneByte(i);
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
    int i = 0;
    for (; i + VectorBytes <= rowBytes - 3; i += VectorBytes)
      StoreNarrow(row + i, (LoadWide(row + i) + 255 - LoadWide(next + i + 3)) >> 1);
    for (; i < rowBytes; ++i) {
      const int q = i + 3 < rowBytes ? next[i + 3] : next[i];
      row[i] = static_cast<uint8_t>((row[i] + 255 - q) >> 1);
    }
  }
  for (int y = std::max(FHeight - 2, 0); y < FHeight; ++y) {
    uint8_t *p = Row(y);
    for (int x = 0; x < FWidth; ++x, p += 3)
      for (int c = 0; c < 3; ++c)
        p[c] = static_cast<uint8_t>((p[c] + 255 - savedPartner[c]) >> 1);
  }
}

void TFastBMP::ApplyMonoNoise(int Amount, TEffectRandom &Random) {
  if (Amount < 1 || Empty())
    return;
  Amount = std::min(Amount, 255);
  const int half = Amount >> 1;
  const int rowBytes = FWidth * 3;
  uint16_t *draws = ScratchRow<uint16_t, 0>(static_cast<size_t>(FWidth)); // Random(Amount) per pixel of a row
  int16_t *perByte = ScratchRow<int16_t, 0>(static_cast<size_t>(rowBytes)); // the pixel's draw - half, per byte
  for (int y = 0; y < FHeight; ++y) {
    Random.FillBelow(static_cast<uint32_t>(Amount), draws, FWidth);
    for (int x = 0; x < FWidth; ++x) {
      const int16_t r = static_cast<int16_t>(draws[x] - half);
      perByte[3 * x] = perByte[3 * x + 1] = perByte[3 * x + 2] = r;
    }
    uint8_t *p = Row(y);
    int i = 0;
    for (; i + VectorBytes <= rowBytes; i += VectorBytes) {
      TShort8 noise;
      std::memcpy(&noise, perByte + i, sizeof noise);
      TShort8 v = LoadSigned(p + i) + noise;
      v = v < 0 ? TShort8{} : v;
      v = v > 255 ? TShort8{} + 255 : v;
      StoreSigned(p + i, v);
    }
    for (; i < rowBytes; ++i)
      p[i] = ClampByte(p[i] + perByte[i]);
  }
}

} // namespace halvex
