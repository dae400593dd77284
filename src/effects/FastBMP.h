#pragma once
// TFastBMP: the 24-bit working raster of the picture effects, the old-film overlay and the profile
// picker's pictures. Pixels are blue, green, red; rows top to bottom; each row is followed by
// RowPadding filler bytes so that RowStride is a multiple of 4 (the layout of a 24-bit TBitmap).
// Every effect walks the pixels in scan order (rows from the top, left to right in a row) and
// works in place. A raster has one owner; it is not thread-safe.
#include <cstddef>
#include <cstdint>
#include <vector>

namespace halvex {

class TBitmap;

// 0 below 0, 255 above 255, else V.
inline uint8_t ClampByte(int V) {
  V = V < 0 ? 0 : V; // written so that it compiles without branches
  return static_cast<uint8_t>(V > 255 ? 255 : V);
}
// High when V > High, else Low when V < Low, else V (High is tested first).
inline int ClampIndex(int V, int Low, int High) { return V > High ? High : (V < Low ? Low : V); }

class TEffectRandom;

class TFastBMP {
public:
  TFastBMP() = default;
  TFastBMP(int Width, int Height) { CreateBlank(Width, Height); }

  // Sizes the raster (negative sizes count as 0). The bytes keep no meaning after a change of
  // size; the buffer only grows, so re-sizing a raster that is reused per frame allocates nothing.
  void CreateBlank(int Width, int Height);
  // Copies a bitmap of any depth TBitmap supports into this raster as 24-bit pixels. The source is
  // not changed. An empty bitmap gives an empty raster.
  void CreateFromBitmap(const TBitmap &Source);
  // Copies the raster onto Dest at (X, Y), unscaled, clipped to Dest, converted to Dest's depth.
  void PaintTo(TBitmap &Dest, int X, int Y) const;
  // Makes Dest a 24-bit bitmap of this raster's size holding its pixels.
  void AssignTo(TBitmap &Dest) const;
  // Copies another raster (size and pixels).
  void Assign(const TFastBMP &Source);

  // Resampling into another raster of any size (Dest keeps its size). Fixed-point arithmetic:
  // bilinear with 15 fractional bits, nearest with pixel repetition (enlarging) or 16.16 steps.
  void ScaleBilinearInto(TFastBMP &Dest) const;
  void ScaleNearestInto(TFastBMP &Dest) const;

  int Width() const { return FWidth; }
  int Height() const { return FHeight; }
  int RowPadding() const { return FWidth % 4; }
  int RowStride() const { return FWidth * 3 + RowPadding(); }
  size_t ByteSize() const { return static_cast<size_t>(RowStride()) * FHeight; }
  bool Empty() const { return FWidth <= 0 || FHeight <= 0; }
  uint8_t *Bits() { return FBytes.data(); }
  const uint8_t *Bits() const { return FBytes.data(); }
  uint8_t *Row(int Y) { return FBytes.data() + static_cast<size_t>(Y) * RowStride(); }
  const uint8_t *Row(int Y) const { return FBytes.data() + static_cast<size_t>(Y) * RowStride(); }
  uint8_t *Pixel(int X, int Y) { return Row(Y) + static_cast<size_t>(X) * 3; }
  const uint8_t *Pixel(int X, int Y) const { return Row(Y) + static_cast<size_t>(X) * 3; }

  // The effects, all in place. Amounts outside their ranges are clamped into them.
  void ApplyVerticalFlip();
  void ApplyHorizontalFlip();
  void ApplyBrightness(int Amount);                    // -255..255
  void ApplyContrast(int Amount);                      // -255..255
  void ApplySaturation(int Amount);                    // 0..510, 256 keeps the picture, 0 is grey
  void ApplyMosaic(int BlockWidth, int BlockHeight);   // nothing unless both >= 1
  void ApplyFourTapBlur(int Distance);                 // >= 1; reads neighbours already changed
  void ApplyBlur(int Passes);                          // passes with distances Passes .. 1
  void ApplySharpen(int Distance);                     // >= 1; reads neighbours already changed
  void ApplyEmboss();                                  // skipped below 2 rows or 2 columns
  void ApplyMonoNoise(int Amount, TEffectRandom &Random); // >= 1
  void ApplyChannelOffsets(int Red, int Green, int Blue); // -255..255 each

  // Replaces every colour byte v of blue, green and red by the table's entry; the point effects
  // build their tables with the builders below, and the pipeline chains them into one pass.
  void ApplyTables(const uint8_t *BlueTable, const uint8_t *GreenTable, const uint8_t *RedTable);

private:
  int FWidth = 0;
  int FHeight = 0;
  std::vector<uint8_t> FBytes;
};

// 256-entry tables of the point effects.
void BuildBrightnessTable(int Amount, uint8_t *Table);
void BuildContrastTable(int Amount, uint8_t *Table);
void BuildOffsetTable(int Delta, uint8_t *Table);

// The program's pseudo-random generator for the effects: uniform integers, one stream per owner
// (a task's effect state, the editor), never shared between threads.
class TEffectRandom {
public:
  explicit TEffectRandom(uint64_t Seed = 0x9E3779B97F4A7C15ull) { SetSeed(Seed); }
  void SetSeed(uint64_t Seed);
  // A uniform integer in 0 .. N-1 (0 when N <= 1).
  uint32_t Next(uint32_t N) {
    if (N <= 1)
      return 0;
    uint64_t m = uint64_t(Next32()) * N;
    if (static_cast<uint32_t>(m) < N) {
      const uint32_t threshold = static_cast<uint32_t>(-N) % N;
      while (static_cast<uint32_t>(m) < threshold)
        m = uint64_t(Next32()) * N;
    }
    return static_cast<uint32_t>(m >> 32);
  }
  // Fills Out[0 .. Count-1] with integers uniform in 0 .. Range-1 (Range 1..65536), from sixteen
  // random bits each: the bulk form for per-pixel noise.
  void FillBelow(uint32_t Range, uint16_t *Out, int Count);
  // The same with 32 random bits each, for any Range >= 1 (uniform to within Range / 2^32).
  void FillBelow32(uint32_t Range, uint32_t *Out, int Count);
  // A uniform random bit generator for the standard distributions.
  using result_type = uint32_t;
  static constexpr uint32_t min() { return 0; }
  static constexpr uint32_t max() { return UINT32_MAX; }
  uint32_t operator()() { return Next32(); }
  uint32_t Next32() {
    // xorshift64* stream
    FState ^= FState >> 12;
    FState ^= FState << 25;
    FState ^= FState >> 27;
    return static_cast<uint32_t>((FState * 0x2545F4914F6CDD1Dull) >> 32);
  }

private:
  uint64_t FState = 1;
  uint32_t FLanes[4] = {1, 2, 3, 4}; // four xorshift32 streams for FillBelow
};

} // namespace halvex
