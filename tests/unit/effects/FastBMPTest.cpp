// The working raster: layout, bitmap round trips, resampling.
#include "EffectTestUtil.h"
#include "effects/FastBMP.h"
#include "platform/Bitmap.h"

#include <gtest/gtest.h>

namespace halvex {
namespace {

using test::RandomRaster;
using test::SamePicture;

TEST(FastBMP, RowLayoutMatchesA24BitBitmap) {
  for (int w : {1, 2, 3, 4, 5, 7, 640, 1281}) {
    TFastBMP r(w, 3);
    EXPECT_EQ(r.RowPadding(), w % 4);
    EXPECT_EQ(r.RowStride(), w * 3 + w % 4);
    EXPECT_EQ(r.RowStride() % 4, 0);
    EXPECT_EQ(r.RowStride(), TBitmap::StrideFor(w, 24));
    EXPECT_EQ(r.ByteSize(), static_cast<size_t>(r.RowStride()) * 3);
  }
  TFastBMP none(-3, 5);
  EXPECT_TRUE(none.Empty());
}

TEST(FastBMP, BitmapRoundTripForEveryDepth) {
  // 24 and 32 bits keep every byte; the narrower depths keep what they can hold.
  const TFastBMP source = RandomRaster(7, 5);
  struct Case {
    int Bits;
    int Tolerance;
  } cases[] = {{24, 0}, {32, 0}, {16, 7}, {15, 7}, {8, 255}};
  for (const Case &c : cases) {
    TBitmap bitmap(7, 5, c.Bits);
    bitmap.Clear(0xAB);
    source.PaintTo(bitmap, 0, 0);
    TFastBMP back;
    back.CreateFromBitmap(bitmap);
    ASSERT_EQ(back.Width(), 7);
    ASSERT_EQ(back.Height(), 5);
    if (c.Bits == 32) {
      EXPECT_EQ(bitmap.ScanLine(2)[4 * 3 + 3], 0xAB) << "alpha byte kept";
    }
    if (c.Bits == 8) {
      EXPECT_EQ(back.Pixel(3, 3)[0], back.Pixel(3, 3)[2]) << "grey";
      continue;
    }
    for (int y = 0; y < 5; ++y)
      for (int i = 0; i < 21; ++i)
        ASSERT_NEAR(back.Row(y)[i], source.Row(y)[i], c.Tolerance) << c.Bits << " bits";
  }
}

TEST(FastBMP, PaintToClipsToTheTarget) {
  const TFastBMP source = RandomRaster(4, 4);
  TBitmap target(5, 3, 24);
  target.Clear(0);
  source.PaintTo(target, 2, -1); // rows 1..3 of the source go to rows 0..2, columns 0..2 to 2..4
  EXPECT_EQ(target.ScanLine(0)[0], 0);
  EXPECT_EQ(target.ScanLine(0)[2 * 3], source.Pixel(0, 1)[0]);
  EXPECT_EQ(target.ScanLine(2)[4 * 3 + 2], source.Pixel(2, 3)[2]);
  source.PaintTo(target, 10, 10); // entirely outside: nothing
  source.PaintTo(target, -10, 0);
}

TEST(ScaleBilinear, TwoByTwoToFourByFourStepsAQuarterPixel) {
  TFastBMP source(2, 2);
  const uint8_t values[2][2] = {{0, 200}, {100, 40}}; // [row][column]
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 2; ++x)
      source.Pixel(x, y)[0] = source.Pixel(x, y)[1] = source.Pixel(x, y)[2] = values[y][x];
  TFastBMP dest(4, 4);
  source.ScaleBilinearInto(dest);
  // sx = sy = (1 shl 15) div 4 = 8192: fractions 0, 1/4, 2/4, 3/4 of the way to the next pixel.
  for (int j = 0; j < 4; ++j)
    for (int i = 0; i < 4; ++i) {
      const int fy = j * 8192, fx = i * 8192;
      const int wy0 = 32768 - fy, wy1 = fy;
      const int w01 = (fx * wy0) >> 15, w00 = wy0 - w01, w11 = (fx * wy1) >> 15, w10 = wy1 - w11;
      const int expected = (0 * w00 + 200 * w01 + 100 * w10 + 40 * w11) >> 15;
      EXPECT_EQ(dest.Pixel(i, j)[1], expected) << i << "," << j;
    }
  EXPECT_EQ(dest.Pixel(0, 0)[0], 0);
  EXPECT_EQ(dest.Pixel(2, 0)[0], 100);  // half way between 0 and 200
  EXPECT_EQ(dest.Pixel(0, 2)[0], 50);   // half way between 0 and 100
  EXPECT_EQ(dest.Pixel(3, 3)[0], 78);   // 3/4 of the way: (200 * 6144 + 100 * 6144 + 40 * 18432) >> 15
}

TEST(ScaleBilinear, EdgeShapes) {
  // One column: nearest instead; one row: the row itself; equal size: a copy; empty: nothing.
  const TFastBMP column = RandomRaster(1, 3);
  TFastBMP wide(4, 6);
  column.ScaleBilinearInto(wide);
  TFastBMP nearest(4, 6);
  column.ScaleNearestInto(nearest);
  EXPECT_TRUE(SamePicture(wide, nearest));

  const TFastBMP row = RandomRaster(5, 1);
  TFastBMP tall(9, 4);
  row.ScaleBilinearInto(tall);
  EXPECT_EQ(tall.Pixel(0, 3)[2], row.Pixel(0, 0)[2]);

  const TFastBMP same = RandomRaster(6, 6);
  TFastBMP copy(6, 6);
  same.ScaleBilinearInto(copy);
  EXPECT_TRUE(SamePicture(copy, same));

  TFastBMP empty;
  same.ScaleBilinearInto(empty);
  empty.ScaleBilinearInto(copy);
  EXPECT_TRUE(SamePicture(copy, same));

  // Shrinking a large raster reads only inside it.
  const TFastBMP big = RandomRaster(641, 479);
  TFastBMP small(17, 3);
  big.ScaleBilinearInto(small);
}

TEST(ScaleNearest, EnlargeRepeatsAndShrinkSteps) {
  TFastBMP source(2, 2);
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 2; ++x)
      source.Pixel(x, y)[0] = static_cast<uint8_t>(10 * (y * 2 + x) + 1);
  TFastBMP big(5, 3); // rx = 2.5: three repeats from columns 0 and 2; ry = 1.5: two rows from 0 and 1
  source.ScaleNearestInto(big);
  const uint8_t expected[3][5] = {{1, 1, 11, 11, 11}, {21, 21, 31, 31, 31}, {21, 21, 31, 31, 31}};
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 5; ++x)
      EXPECT_EQ(big.Pixel(x, y)[0], expected[y][x]) << x << "," << y;

  const TFastBMP large = RandomRaster(10, 6);
  TFastBMP half(5, 3); // kx = ky = 2.0 in 16.16: every second pixel
  large.ScaleNearestInto(half);
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 5; ++x)
      ASSERT_EQ(half.Pixel(x, y)[1], large.Pixel(2 * x, 2 * y)[1]);
}

} // namespace
} // namespace halvex
