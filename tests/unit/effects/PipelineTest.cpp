// ApplyEffects: order, conversion in place, preview crop, clamping, separate task states.
#include "EffectTestUtil.h"
#include "OldFilmTestClip.h"
#include "effects/EffectPipeline.h"
#include "platform/Bitmap.h"

#include <gtest/gtest.h>

#include <cstring>
#include <thread>

namespace halvex {
namespace {

using test::RandomRaster;
using test::SamePicture;

// The seed fixes the picture, so two calls with the same arguments give the same bitmap; the
// side-by-side test below depends on that. Depths under 24 bits hold only a rounded form of the
// random raster.
TBitmap RandomBitmap(int Width, int Height, int Bits, uint32_t Seed = 11) {
  TBitmap b(Width, Height, Bits);
  const TFastBMP r = RandomRaster(Width, Height, Seed);
  r.PaintTo(b, 0, 0);
  return b;
}

bool SameBitmap(const TBitmap &A, const TBitmap &B) {
  // Equal sizes and depths come first because the row comparison below reads both bitmaps with the
  // width and depth of A.
  if (A.Width() != B.Width() || A.Height() != B.Height() || A.BitsPixel() != B.BitsPixel())
    return false;
  // Only pixel bytes count, not the padding that fills a row to a multiple of four: 41 pixels at
  // 24 bits compare 123 bytes of a 124-byte row. A 15-bit pixel occupies two bytes, hence the 16.
  const size_t rowBytes = static_cast<size_t>(A.Width()) * (A.BitsPixel() == 15 ? 16 : A.BitsPixel()) / 8;
  for (int y = 0; y < A.Height(); ++y)
    if (std::memcmp(A.ScanLine(y), B.ScanLine(y), rowBytes) != 0)
      return false;
  return true;
}

TEST(ApplyEffects, NothingToDoLeavesTheFrameAlone) {
  TEffectState state;
  const TBitmap original = RandomBitmap(17, 9, 32);
  TBitmap frame = original;
  EXPECT_TRUE(ApplyEffects(frame, TEffectValues{}, state));
  EXPECT_TRUE(SameBitmap(frame, original));
}

TEST(ApplyEffects, FixedOrderLikeTheStepsOneByOne) {
  // Every effect but the old film at once, against the raster operations called one after the
  // other in the pipeline's order (the point effects are chained into tables internally).
  TEffectValues values;
  values.FlipVertical = true;
  values.Brightness = 40;
  values.Contrast = 30;
  values.Saturation = 50;
  values.Mosaic = 2;
  values.Blur = 2;
  values.Sharpen = 2;
  values.Emboss = 3;
  values.Noise = 20;
  values.Red = 20;
  values.Green = -40;
  values.Blue = 250;
  // The same seed as the generator below. The noise matches only if the pipeline has drawn nothing
  // from its generator before the noise step.
  TEffectState state(77);
  TBitmap frame = RandomBitmap(41, 23, 24);

  TFastBMP expected;
  expected.CreateFromBitmap(frame);
  TEffectRandom random(77);
  expected.ApplyVerticalFlip();
  expected.ApplyBrightness(40);
  expected.ApplyContrast(30);
  // The raster operation takes the slider value moved up by 255, so 50 becomes 305 and -255 would
  // become 0, which is full grey.
  expected.ApplySaturation(50 + 255);
  expected.ApplyMosaic(2, 2);
  expected.ApplyBlur(2);
  expected.ApplySharpen(2);
  // No strength is passed: an Emboss of 3 only switches the step on.
  expected.ApplyEmboss();
  expected.ApplyMonoNoise(20, random);
  expected.ApplyChannelOffsets(20, 0, 0);
  expected.ApplyChannelOffsets(0, -40, 0);
  expected.ApplyChannelOffsets(0, 0, 250);

  ASSERT_TRUE(ApplyEffects(frame, values, state));
  TFastBMP got;
  got.CreateFromBitmap(frame);
  EXPECT_TRUE(SamePicture(got, expected));
}

// Each separate pass stores its result as bytes, so the chained tables must limit the value after
// every step as well; adding the amounts up first would let a later step bring back what an
// earlier one had cut off. The last two cases leave out brightness or both brightness and
// contrast.
TEST(ApplyEffects, PointEffectsChainedEqualSeparatePasses) {
  const struct {
    int Brightness, Contrast, Red, Green, Blue;
  } cases[] = {{255, 255, 0, 0, 0}, {-255, 120, 255, -255, 3}, {40, -30, 0, 0, -1}, {0, 0, 100, 100, 100}};
  for (const auto &c : cases) {
    TEffectValues values;
    values.Brightness = c.Brightness;
    values.Contrast = c.Contrast;
    values.Red = c.Red;
    values.Green = c.Green;
    values.Blue = c.Blue;
    TEffectState state;
    TFastBMP chained = RandomRaster(16, 16, 5);
    TFastBMP separate = chained;
    ASSERT_TRUE(state.ProcessRaster(chained, values));
    if (c.Brightness)
      separate.ApplyBrightness(c.Brightness);
    if (c.Contrast)
      separate.ApplyContrast(c.Contrast);
    separate.ApplyChannelOffsets(c.Red, 0, 0);
    separate.ApplyChannelOffsets(0, c.Green, 0);
    separate.ApplyChannelOffsets(0, 0, c.Blue);
    EXPECT_TRUE(SamePicture(chained, separate)) << c.Brightness << " " << c.Contrast;
  }
}

TEST(ApplyEffects, EmbossOneEqualsEmbossTenAndValuesAreClamped) {
  const TBitmap original = RandomBitmap(20, 12, 24);
  // Each run gets its own copy of the picture and a fresh state, so two results can differ only
  // through the values.
  auto run = [&](TEffectValues values) {
    TEffectState state;
    TBitmap frame = original;
    EXPECT_TRUE(ApplyEffects(frame, values, state));
    return frame;
  };
  TEffectValues one, ten, brightMax, brightOver, mosaicNegative;
  one.Emboss = 1;
  ten.Emboss = 10;
  brightMax.Brightness = 255;
  brightOver.Brightness = 9000;
  mosaicNegative.Mosaic = -5;
  EXPECT_TRUE(SameBitmap(run(one), run(ten)));
  // Without this check the line above would also pass if emboss did nothing at all.
  EXPECT_FALSE(SameBitmap(run(one), original));
  EXPECT_TRUE(SameBitmap(run(brightMax), run(brightOver)));
  EXPECT_TRUE(SameBitmap(run(mosaicNegative), original));
}

TEST(ApplyEffects, ConversionKeepsSizeAndDepth) {
  TEffectValues values;
  values.Brightness = -255;
  for (int bits : {8, 15, 16, 24, 32}) {
    TBitmap frame(9, 5, bits);
    frame.Clear(0xFF);
    TEffectState state;
    ASSERT_TRUE(ApplyEffects(frame, values, state)) << bits;
    EXPECT_EQ(frame.Width(), 9);
    EXPECT_EQ(frame.Height(), 5);
    EXPECT_EQ(frame.BitsPixel(), bits);
    TFastBMP back;
    back.CreateFromBitmap(frame);
    // The margin allows for narrow depths: a five-bit channel moves in steps of 8.
    EXPECT_LE(back.Pixel(4, 4)[1], 8) << bits << " bits: white went to almost black";
  }
}

TEST(ApplyEffects, OldFilmThroughThePipelineRenewsLinesAndGrades) {
  TEffectState state;
  // White film multiplies without changing the picture, so only scratches and grading show. One
  // picture takes two of the 40 frames, so the clip does not run out.
  state.SetClip(std::make_unique<test::TSolidClip>(std::vector<uint8_t>(40, 255)));
  TEffectValues values;
  values.OldFilm = 15;
  TBitmap frame = RandomBitmap(32, 20, 24);
  ASSERT_TRUE(ApplyEffects(frame, values, state)) << state.LastErrorMessage();
  // The test has not asked for lines itself; the pipeline made them for the value 15, and 15 div 5
  // + 1 = 4.
  EXPECT_EQ(state.OldFilm().ScratchLines().size(), 4u);
  TFastBMP got;
  got.CreateFromBitmap(frame);
  for (int y = 0; y < 20; ++y)
    for (int x = 0; x < 32; ++x) {
      // The break-up of a scratch gives back single bytes, not whole pixels, so three equal
      // channels also show that the grading comes after the overlay.
      ASSERT_EQ(got.Pixel(x, y)[0], got.Pixel(x, y)[1]); // graded to grey
      ASSERT_EQ(got.Pixel(x, y)[1], got.Pixel(x, y)[2]);
    }
  // The "Old Film" slider's change renews the lines for the new value.
  state.RenewLines(30, 32);
  EXPECT_EQ(state.OldFilm().ScratchLines().size(), 7u);
}

TEST(ApplyEffectsPreview, CutsProcessesAndKeepsTheFrame) {
  const TBitmap original = RandomBitmap(30, 20, 24);
  TEffectValues values;
  values.FlipHorizontal = true;
  TEffectState state;
  TBitmap pane;
  // Left, top, right, bottom, with right and bottom exclusive: 15 - 5 = 10 columns and 10 - 4 = 6
  // rows.
  const TCropBox crop{5, 4, 15, 10};
  ASSERT_TRUE(ApplyEffectsPreview(original, &crop, values, state, pane));
  EXPECT_EQ(pane.Width(), 10);
  EXPECT_EQ(pane.Height(), 6);
  EXPECT_EQ(pane.BitsPixel(), 24);
  // Mirrored cut: pane column 0 is frame column 14.
  EXPECT_EQ(pane.ScanLine(0)[0], original.ScanLine(4)[14 * 3]);
  // The opposite corner: pane column 9 is frame column 14 - 9 = 5, and pane row 5 is frame row 4 +
  // 5 = 9.
  EXPECT_EQ(pane.ScanLine(5)[9 * 3 + 2], original.ScanLine(9)[5 * 3 + 2]);

  // A crop outside or inverted still gives at least one pixel, inside the frame.
  const TCropBox bad{50, -7, 2, -9};
  // Left 50 is pulled back to the last column, 29, and top -7 to row 0; right and bottom then end
  // one pixel further on.
  ASSERT_TRUE(ApplyEffectsPreview(original, &bad, values, state, pane));
  EXPECT_EQ(pane.Width(), 1);
  EXPECT_EQ(pane.Height(), 1);
  EXPECT_EQ(pane.ScanLine(0)[0], original.ScanLine(0)[29 * 3]);

  // No crop box means the whole frame. The pane is still 1 by 1 from the call before, so it has to
  // grow to 30 by 20.
  ASSERT_TRUE(ApplyEffectsPreview(original, nullptr, TEffectValues{}, state, pane));
  EXPECT_TRUE(SameBitmap(pane, original));
}

TEST(ApplyEffects, TasksWithTheirOwnStatesRunSideBySide) {
  // Two tasks, each with its own state and values, at the same time, many frames: the results are
  // those of running them one after the other.
  TEffectValues a, b;
  a.Blur = 3;
  a.Noise = 40;
  b.Sharpen = 2;
  b.Saturation = -200;
  auto run = [](TEffectValues values, TBitmap &out) {
    // One state serves all 30 frames, so its random sequence runs on from frame to frame. Only the
    // last frame is kept, yet a disturbed sequence in an earlier one would still show in its
    // noise.
    TEffectState state(1234);
    for (int n = 0; n < 30; ++n) {
      TBitmap frame = RandomBitmap(64, 36, 24, static_cast<uint32_t>(n));
      ApplyEffects(frame, values, state);
      out = frame;
    }
  };
  TBitmap soloA, soloB, parallelA, parallelB;
  run(a, soloA);
  run(b, soloB);
  std::thread ta([&] { run(a, parallelA); });
  std::thread tb([&] { run(b, parallelB); });
  // Both joins must come before the comparisons, since the threads write parallelA and parallelB
  // until they end.
  ta.join();
  tb.join();
  EXPECT_TRUE(SameBitmap(soloA, parallelA));
  EXPECT_TRUE(SameBitmap(soloB, parallelB));
}

} // namespace
} // namespace halvex
