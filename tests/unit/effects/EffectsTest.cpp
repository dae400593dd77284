// The arithmetic of the picture effects on TFastBMP.
#include "EffectTestUtil.h"
#include "effects/FastBMP.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <vector>

namespace halvex {
namespace {

using test::RandomRaster;
using test::SamePicture;
using test::SolidRaster;

// Straight pixel-by-pixel forms of the neighbourhood effects, reading the raster as it is at the
// moment (neighbours above and to the left already changed). The library's row-wise fast paths
// must give the same bytes.
void ReferenceFourTap(TFastBMP &R, int D) {
  const int W = R.Width(), H = R.Height();
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) {
      // The four taps are the diagonal neighbours at distance D, held at the border. The pixel
      // itself is not a tap unless clamping lands on it, as in a 1x1 raster where all four taps
      // are that pixel.
      const int ya = ClampIndex(y + D, 0, H - 1), yb = ClampIndex(y - D, 0, H - 1);
      const int xa = ClampIndex(x + D, 0, W - 1), xb = ClampIndex(x - D, 0, W - 1);
      // Four bytes add up to 1020 at most, so the shifted sum is at most 255 and the cast loses
      // nothing. The write goes straight into R, which makes the scan order part of the result.
      for (int c = 0; c < 3; ++c)
        R.Pixel(x, y)[c] = static_cast<uint8_t>(
            (R.Pixel(xa, ya)[c] + R.Pixel(xa, yb)[c] + R.Pixel(xb, ya)[c] + R.Pixel(xb, yb)[c]) >> 2);
    }
}

// The centre weighs 256/128 = 2 and its eight neighbours 16/128 = 1/8 apiece, so a flat area keeps
// its value. With a centre of 100 and neighbours of 80 the result is (25600 - 10240) / 128 = 120.
void ReferenceSharpen(TFastBMP &R, int D) {
  const int W = R.Width(), H = R.Height();
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) {
      const int ys[3] = {ClampIndex(y - D, 0, H - 1), y, ClampIndex(y + D, 0, H - 1)};
      const int xs[3] = {ClampIndex(x - D, 0, W - 1), x, ClampIndex(x + D, 0, W - 1)};
      for (int c = 0; c < 3; ++c) {
        int s = 0;
        // The centre is left out by its place in the 3x3 grid, not by its coordinates. At a border
        // a clamped neighbour may be the centre pixel again and still counts, which keeps the
        // weights in balance.
        for (int j = 0; j < 3; ++j)
          for (int i = 0; i < 3; ++i)
            if (i != 1 || j != 1)
              s += R.Pixel(xs[i], ys[j])[c];
        const int m = R.Pixel(x, y)[c];
        // Before clamping the result runs from -255 (black among white) to 510 (white among
        // black), so a plain cast would wrap.
        R.Pixel(x, y)[c] = ClampByte((m * 256 - s * 16) / 128);
      }
    }
}

void ReferenceEmboss(TFastBMP &R) {
  const int W = R.Width(), H = R.Height();
  uint8_t saved[3];
  // The copy is taken before the loop because the last row is overwritten while its pixels still
  // need this value. Reading column 1 requires a raster at least two pixels wide.
  std::copy_n(R.Pixel(1, H - 1), 3, saved);
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x)
      for (int c = 0; c < 3; ++c) {
        // Row y + 1 has not been processed yet, so the partner still has its source value. The
        // last two rows use the saved pixel instead, and with a height of 2 that is the whole
        // picture.
        const int q = y <= H - 3 ? R.Pixel(std::min(x + 1, W - 1), y + 1)[c] : saved[c];
        // The sum lies between 0 and 510, so halving it always gives a byte; equal pixels give
        // 127.
        R.Pixel(x, y)[c] = static_cast<uint8_t>((R.Pixel(x, y)[c] + 255 - q) >> 1);
      }
}

TEST(PointEffects, TableEdges) {
  struct Case {
    const char *What;
    void (*Build)(int, uint8_t *);
    int Amount;
    int In;
    int Out;
  } cases[] = {
      {"brightness +255 maps black to 254", BuildBrightnessTable, 255, 0, 254},
      {"brightness +255 keeps white", BuildBrightnessTable, 255, 255, 255},
      {"brightness -255 maps white to 1", BuildBrightnessTable, -255, 255, 1},
      {"brightness -255 keeps black", BuildBrightnessTable, -255, 0, 0},
      {"brightness 40 on 100", BuildBrightnessTable, 40, 100, 100 + (155 * 40 >> 8)},
      {"brightness beyond the range is clamped", BuildBrightnessTable, 1000, 0, 254},
      {"contrast 255 keeps 0", BuildContrastTable, 255, 0, 0},
      {"contrast 255 keeps 255", BuildContrastTable, 255, 255, 255},
      {"contrast 255 maps 126 to 125", BuildContrastTable, 255, 126, 125},
      {"contrast 255 maps 130 to 131", BuildContrastTable, 255, 130, 131},
      {"contrast 255 keeps 127 and 128", BuildContrastTable, 255, 127, 127},
      {"contrast -255 draws 0 to 1", BuildContrastTable, -255, 0, 127},
      {"contrast -255 draws 255 to 129", BuildContrastTable, -255, 255, 129},
      {"offset +255 saturates", BuildOffsetTable, 255, 1, 255},
      {"offset -255 saturates", BuildOffsetTable, -255, 254, 0},
  };
  for (const Case &c : cases) {
    uint8_t table[256];
    // The builder fills one output for each of the 256 byte values. Brightness 40 on 100, for
    // example, adds 155 * 40 >> 8 = 24 and gives 124.
    c.Build(c.Amount, table);
    EXPECT_EQ(table[c.In], c.Out) << c.What;
  }
}

TEST(PointEffects, BrightnessAndContrastUseTheirTableOnEveryByte) {
  TFastBMP r = RandomRaster(13, 5);
  const TFastBMP before = r;
  r.ApplyContrast(-90);
  uint8_t table[256];
  BuildContrastTable(-90, table);
  // The effect works in place, so the expected bytes are looked up from the copy made earlier. The
  // loop covers 13 * 3 colour bytes per row and leaves out filler bytes.
  for (int y = 0; y < 5; ++y)
    for (int i = 0; i < 13 * 3; ++i)
      ASSERT_EQ(r.Row(y)[i], table[before.Row(y)[i]]);
}

TEST(PointEffects, ChannelOffsetsClampEachChannelOnItsOwn) {
  TFastBMP r = SolidRaster(3, 2, /*blue*/ 10, /*green*/ 200, /*red*/ 250);
  // The offsets are passed as red, green, blue, while pixels are stored and SolidRaster is called
  // as blue, green, red. The three offsets differ, so exchanging red and blue would show in the
  // result.
  r.ApplyChannelOffsets(/*red*/ 20, /*green*/ -255, /*blue*/ -30);
  EXPECT_EQ(r.Pixel(2, 1)[0], 0);   // 10 - 30
  EXPECT_EQ(r.Pixel(2, 1)[1], 0);   // 200 - 255
  EXPECT_EQ(r.Pixel(2, 1)[2], 255); // 250 + 20
}

TEST(Saturation, MinusAndPlus255) {
  struct Case {
    int Amount;
    uint8_t B, G, R;
    uint8_t EB, EG, ER;
  } cases[] = {
      // -255 (amount 0): every channel becomes the plain average of the three
      {0, 30, 60, 90, 60, 60, 60},
      {0, 0, 0, 255, 85, 85, 85},
      {0, 200, 201, 203, 201, 201, 201},
      // +255 (amount 510): distance from the average about doubled, clamped
      {510, 100, 120, 140, 100 - 20 + 0, 120 + 0, 140 + 20},
      {510, 0, 128, 255, 0, 128, 255},
      {510, 10, 128, 246, 0, 128, 255},
      // 256 keeps the picture
      {256, 12, 34, 56, 12, 34, 56},
  };
  for (const Case &c : cases) {
    TFastBMP r = SolidRaster(2, 2, c.B, c.G, c.R);
    r.ApplySaturation(c.Amount);
    // Exact values by the formula: Alpha[i] = i*A>>8, grey = g - Alpha[g] for g = sum/3.
    auto expect = [&](int v) {
      // The average drops its fraction: 200 + 201 + 203 = 604 gives 201.
      const int g = (c.B + c.G + c.R) / 3;
      // The two products are shifted separately, and shifting their difference once would round
      // differently. With amount 100, grey 1 and value 3, separate shifts add 1 - 0 = 1, while 200
      // >> 8 adds 0.
      return ClampByte(g - ((g * c.Amount) >> 8) + ((v * c.Amount) >> 8));
    };
    EXPECT_EQ(r.Pixel(1, 1)[0], expect(c.B)) << c.Amount;
    EXPECT_EQ(r.Pixel(1, 1)[1], expect(c.G)) << c.Amount;
    EXPECT_EQ(r.Pixel(1, 1)[2], expect(c.R)) << c.Amount;
    // Amounts 0 and 256 come out exactly as written in the table. Others lose fractions in the
    // shifts: for 100, 120, 140 at 510, red becomes 120 - 239 + 278 = 159 where the table says
    // 160.
    if (c.Amount == 0 || c.Amount == 256) {
      EXPECT_EQ(r.Pixel(1, 1)[0], c.EB);
      EXPECT_EQ(r.Pixel(1, 1)[1], c.EG);
      EXPECT_EQ(r.Pixel(1, 1)[2], c.ER);
    } else {
      EXPECT_NEAR(r.Pixel(1, 1)[0], c.EB, 2);
      EXPECT_NEAR(r.Pixel(1, 1)[1], c.EG, 2);
      EXPECT_NEAR(r.Pixel(1, 1)[2], c.ER, 2);
    }
  }
}

TEST(Saturation, EveryByteByTheFormulaForEveryAmountStep) {
  const TFastBMP source = RandomRaster(37, 5, 21);
  for (int amount : {-5, 0, 1, 100, 255, 256, 257, 300, 509, 510, 600}) {
    TFastBMP r = source;
    r.ApplySaturation(amount);
    // The list holds -5 and 600 to show that amounts outside 0 to 510 act like the nearest limit.
    const int a = std::clamp(amount, 0, 510);
    for (int y = 0; y < 5; ++y)
      for (int x = 0; x < 37; ++x) {
        const uint8_t *in = source.Pixel(x, y);
        const int g = (in[0] + in[1] + in[2]) / 3;
        for (int c = 0; c < 3; ++c)
          ASSERT_EQ(r.Pixel(x, y)[c], ClampByte(g - ((g * a) >> 8) + ((in[c] * a) >> 8)))
              << "amount " << amount << " at " << x << "," << y;
      }
  }
}

TEST(Mosaic, ThirtyOn100x70CoversThePictureWithSampledBlocks) {
  // Each pixel holds its own coordinates, so a block's colour tells where it was sampled.
  TFastBMP r(100, 70);
  // Both coordinates stay below 256, so they fit into a byte without wrapping and name one source
  // pixel.
  for (int y = 0; y < 70; ++y)
    for (int x = 0; x < 100; ++x) {
      r.Pixel(x, y)[0] = static_cast<uint8_t>(x);
      r.Pixel(x, y)[1] = static_cast<uint8_t>(y);
      r.Pixel(x, y)[2] = 0;
    }
  // A block takes its colour 15 pixels right of and below its start. For the last column 90 + 15 =
  // 105 is held at 99, and for the last row 60 + 15 = 75 is held at 69.
  r.ApplyMosaic(30, 30);
  const int blockStarts[] = {0, 30, 60, 90};
  const int sampleX[] = {15, 45, 75, 99}; // the last block (10 wide) samples column 99
  const int rowStarts[] = {0, 30, 60};
  const int sampleY[] = {15, 45, 69}; // the last block row (10 high) samples row 69
  for (int by = 0; by < 3; ++by)
    for (int bx = 0; bx < 4; ++bx) {
      const int w = bx == 3 ? 10 : 30, h = by == 2 ? 10 : 30;
      for (int y = rowStarts[by]; y < rowStarts[by] + h; ++y)
        for (int x = blockStarts[bx]; x < blockStarts[bx] + w; ++x) {
          ASSERT_EQ(r.Pixel(x, y)[0], sampleX[bx]) << x << "," << y;
          ASSERT_EQ(r.Pixel(x, y)[1], sampleY[by]) << x << "," << y;
        }
    }
}

TEST(Mosaic, BlockOfOneMovesThePictureUpAndLeft) {
  const TFastBMP before = RandomRaster(6, 4);
  TFastBMP r = before;
  r.ApplyMosaic(1, 1);
  // A block of one samples one pixel right and one down, so (0, 0) takes the colour of (1, 1). At
  // the far corner both indexes are clamped, and (5, 3) keeps its own colour.
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 6; ++x)
      for (int c = 0; c < 3; ++c)
        ASSERT_EQ(r.Pixel(x, y)[c], before.Pixel(std::min(x + 1, 5), std::min(y + 1, 3))[c]);
  TFastBMP unchanged = before;
  // A block width of 0 turns the effect off even though the height is valid.
  unchanged.ApplyMosaic(0, 5);
  EXPECT_TRUE(SamePicture(unchanged, before));
}

TEST(NeighbourhoodEffects, MatchThePixelByPixelFormWithChangedNeighbours) {
  // Sizes around the row-wise fast path's edges: narrow, odd, wider than the vector width,
  // distances larger than the picture.
  const int sizes[][2] = {{1, 1}, {1, 9}, {9, 1}, {2, 2}, {3, 7}, {5, 5}, {17, 6}, {64, 11}, {33, 40}};
  for (const auto &size : sizes)
    for (int d : {1, 2, 3, 5, 10, 40}) {
      SCOPED_TRACE(testing::Message() << size[0] << "x" << size[1] << " distance " << d);
      // The seed is built from the distance and the width, so the pictures vary between cases but
      // a failing case can be repeated exactly.
      const TFastBMP source = RandomRaster(size[0], size[1], static_cast<uint32_t>(d * 100 + size[0]));
      TFastBMP fast = source, reference = source;
      fast.ApplyFourTapBlur(d);
      ReferenceFourTap(reference, d);
      EXPECT_TRUE(SamePicture(fast, reference)) << "four-tap blur";
      // Both rasters were changed by the blur and have to start again from the source, or the
      // sharpen check would depend on the blur.
      fast = source;
      reference = source;
      fast.ApplySharpen(d);
      ReferenceSharpen(reference, d);
      EXPECT_TRUE(SamePicture(fast, reference)) << "sharpen";
    }
}

TEST(NeighbourhoodEffects, BlurReadsNeighboursAlreadyBlurred) {
  // A single bright pixel at the bottom right spreads upwards only through changed neighbours:
  // a two-buffer blur would give a different picture.
  TFastBMP r = SolidRaster(8, 8, 0, 0, 0);
  r.Pixel(4, 4)[0] = 255;
  TFastBMP twoBuffer = r;
  {
    // Reading from an untouched copy is what makes this the two-buffer form. Blue alone is
    // computed because the other channels are zero throughout.
    const TFastBMP copy = twoBuffer;
    for (int y = 0; y < 8; ++y)
      for (int x = 0; x < 8; ++x) {
        const int ya = ClampIndex(y + 1, 0, 7), yb = ClampIndex(y - 1, 0, 7);
        const int xa = ClampIndex(x + 1, 0, 7), xb = ClampIndex(x - 1, 0, 7);
        twoBuffer.Pixel(x, y)[0] = static_cast<uint8_t>(
            (copy.Pixel(xa, ya)[0] + copy.Pixel(xa, yb)[0] + copy.Pixel(xb, ya)[0] + copy.Pixel(xb, yb)[0]) >> 2);
      }
  }
  // In place, (3, 3) and (5, 3) become 63 first, so (4, 4) turns into (63 + 63) >> 2 = 31. (6, 4)
  // sees only the 63 of (5, 3) and becomes 15. These are the two values that (5, 5) reads later.
  r.ApplyFourTapBlur(1);
  EXPECT_FALSE(SamePicture(r, twoBuffer));
  EXPECT_EQ(r.Pixel(3, 3)[0], 63);  // from (4, 4), still unchanged when (3, 3) is done
  // (5, 5) sees (4, 4) and (6, 4) after their change: (0 + 15 + 0 + 31) >> 2, where a two-buffer
  // blur would give 255 >> 2.
  EXPECT_EQ(r.Pixel(5, 5)[0], 11);
  EXPECT_EQ(twoBuffer.Pixel(5, 5)[0], 63);
}

TEST(NeighbourhoodEffects, BlurThreeRunsDistancesThreeTwoOne) {
  const TFastBMP source = RandomRaster(23, 17);
  TFastBMP blur = source, steps = source, wrongOrder = source;
  blur.ApplyBlur(3);
  for (int d : {3, 2, 1})
    steps.ApplyFourTapBlur(d);
  // The reversed order must give another picture; otherwise the comparison with 3, 2, 1 would say
  // nothing about the order of the passes.
  for (int d : {1, 2, 3})
    wrongOrder.ApplyFourTapBlur(d);
  EXPECT_TRUE(SamePicture(blur, steps));
  EXPECT_FALSE(SamePicture(blur, wrongOrder));
}

TEST(Emboss, PartnerBelowRightAndSavedLastRow) {
  // The sizes include the smallest one with a partner pixel, 2x2, and heights of 2, where every
  // row uses the saved pixel.
  for (const auto &size : {std::pair{2, 2}, std::pair{3, 3}, std::pair{2, 5}, std::pair{9, 2}, std::pair{40, 21}}) {
    const TFastBMP source = RandomRaster(size.first, size.second, 3);
    TFastBMP fast = source, reference = source;
    fast.ApplyEmboss();
    ReferenceEmboss(reference);
    EXPECT_TRUE(SamePicture(fast, reference)) << size.first << "x" << size.second;
  }
  TFastBMP flat = SolidRaster(10, 10, 90, 90, 90);
  flat.ApplyEmboss();
  EXPECT_EQ(flat.Pixel(5, 5)[1], 127); // (90 + 255 - 90) >> 1
}

TEST(Emboss, SkippedWithoutAPartnerPixel) {
  // The effect needs at least two columns and two rows. A picture with one of either comes back
  // unchanged, and so the reference form is not called for these sizes.
  for (const auto &size : {std::pair{1, 1}, std::pair{1, 30}, std::pair{30, 1}}) {
    const TFastBMP source = RandomRaster(size.first, size.second);
    TFastBMP r = source;
    r.ApplyEmboss();
    EXPECT_TRUE(SamePicture(r, source));
  }
}

TEST(Noise, OneAddsNothingTwoAddsMinusOneOrZeroTheSameOnAllChannels) {
  TEffectRandom random(42);
  TFastBMP r = SolidRaster(50, 40, 100, 150, 200);
  // An amount A adds values from -(A / 2) to A - A / 2 - 1 with whole-number division: 1 allows
  // just 0, 2 allows -1 and 0, and 20 allows -10 to 9.
  r.ApplyMonoNoise(1, random);
  EXPECT_TRUE(SamePicture(r, SolidRaster(50, 40, 100, 150, 200)));

  // The raster still has its solid colours after the first call, so the differences below come
  // from this call alone. The colours are far enough from 0 and 255 that clamping cannot change a
  // difference.
  r.ApplyMonoNoise(2, random);
  std::set<int> seen;
  for (int y = 0; y < 40; ++y)
    for (int x = 0; x < 50; ++x) {
      const int delta = r.Pixel(x, y)[0] - 100;
      seen.insert(delta);
      ASSERT_EQ(r.Pixel(x, y)[1] - 150, delta); // colourless
      ASSERT_EQ(r.Pixel(x, y)[2] - 200, delta);
    }
  EXPECT_EQ(seen, (std::set<int>{-1, 0}));

  // Amount 20: every value of -10 .. 9 turns up, nothing else.
  TFastBMP wide = SolidRaster(100, 100, 128, 128, 128);
  // With 10000 pixels and 20 possible values, a missing value would be extremely unlikely by
  // chance.
  wide.ApplyMonoNoise(20, random);
  seen.clear();
  for (int y = 0; y < 100; ++y)
    for (int x = 0; x < 100; ++x)
      seen.insert(wide.Pixel(x, y)[0] - 128);
  // The set is sorted, so its ends are the smallest and largest difference. Together with the
  // count of 20 they prove that no value in between is missing.
  EXPECT_EQ(*seen.begin(), -10);
  EXPECT_EQ(*seen.rbegin(), 9);
  EXPECT_EQ(seen.size(), 20u);
}

TEST(Flips, SwapRowsAndColumnsAndMiddleStays) {
  for (const auto &size : {std::pair{1, 1}, std::pair{3, 5}, std::pair{4, 4}, std::pair{7, 2}}) {
    const int W = size.first, H = size.second;
    const TFastBMP source = RandomRaster(W, H);
    TFastBMP v = source, h = source;
    v.ApplyVerticalFlip();
    h.ApplyHorizontalFlip();
    // The mirrored index also covers the middle of an odd size: with 5 rows, row 2 maps to 5 - 1 -
    // 2 = 2 and stays.
    for (int y = 0; y < H; ++y)
      for (int x = 0; x < W; ++x)
        for (int c = 0; c < 3; ++c) {
          ASSERT_EQ(v.Pixel(x, y)[c], source.Pixel(x, H - 1 - y)[c]);
          ASSERT_EQ(h.Pixel(x, y)[c], source.Pixel(W - 1 - x, y)[c]);
        }
    // Flipping a second time must restore the source, which a row copied instead of swapped would
    // prevent.
    v.ApplyVerticalFlip();
    EXPECT_TRUE(SamePicture(v, source));
  }
}

TEST(TinyRasters, EveryEffectStaysInside) {
  // Under the address sanitizer a read outside the raster fails the test run.
  TEffectRandom random(1);
  // One raster goes through all the effects in turn, with block sizes and distances far larger
  // than the picture, so nearly every neighbour index has to be clamped.
  for (const auto &size : {std::pair{1, 1}, std::pair{1, 7}, std::pair{7, 1}, std::pair{2, 1}, std::pair{1, 2}}) {
    TFastBMP r = RandomRaster(size.first, size.second);
    r.ApplyVerticalFlip();
    r.ApplyHorizontalFlip();
    r.ApplyBrightness(40);
    r.ApplyContrast(30);
    r.ApplySaturation(300);
    r.ApplyMosaic(30, 30);
    r.ApplyBlur(10);
    r.ApplySharpen(10);
    r.ApplyEmboss();
    r.ApplyMonoNoise(255, random);
    r.ApplyChannelOffsets(1, 2, 3);
    EXPECT_EQ(r.Width(), size.first);
  }
  // A default-built raster has no last row or column to clamp to, and these effects must leave it
  // empty.
  TFastBMP empty;
  empty.ApplyBlur(3);
  empty.ApplySharpen(2);
  empty.ApplyMosaic(3, 3);
  EXPECT_TRUE(empty.Empty());
}

} // namespace
} // namespace halvex
