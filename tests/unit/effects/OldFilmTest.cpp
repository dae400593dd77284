// The old film overlay: scratch lines, the multiply, the clip loop, the grading, the real clip.
#include "EffectTestUtil.h"
#include "OldFilmTestClip.h"
#include "effects/EffectPipeline.h"
#include "effects/OldFilm.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <unistd.h>

namespace halvex {
namespace {

using test::SamePicture;
using test::SolidRaster;
using test::TSolidClip;

TEST(MultiplyOverlay, Table) {
  struct Case {
    uint8_t A, B;
    int Amount;
    uint8_t Dest, ANew;
  } cases[] = {
      {255, 255, 255, 255, 255}, // white film keeps the picture
      {200, 255, 255, 200, 200},
      {200, 0, 255, 0, 0},       // black film turns it black
      {100, 128, 255, 50, 50},   // 12800 div 255 = 50
      {100, 128, 0, 128, 50},    // amount 0: B itself, A still gets the product
      {100, 128, 128, 89, 50},   // 128 + ((50 - 128) * 128 shr 8) = 128 - 39
      {1, 1, 255, 0, 0},
      {255, 3, 200, 3, 3},
  };
  for (const Case &c : cases) {
    TFastBMP dest(3, 2), a = SolidRaster(3, 2, c.A, c.A, c.A), b = SolidRaster(3, 2, c.B, c.B, c.B);
    MultiplyOverlay(dest, a, b, c.Amount);
    EXPECT_EQ(dest.Pixel(2, 1)[1], c.Dest) << int(c.A) << "*" << int(c.B) << " amount " << c.Amount;
    EXPECT_EQ(a.Pixel(2, 1)[1], c.ANew);
  }
  // Amount 255 gives exactly the product for every pair of bytes.
  for (int a = 0; a < 256; a += 3)
    for (int b = 0; b < 256; ++b) {
      TFastBMP dest(1, 1), ra = SolidRaster(1, 1, uint8_t(a), 0, 0), rb = SolidRaster(1, 1, uint8_t(b), 0, 0);
      MultiplyOverlay(dest, ra, rb, 255);
      ASSERT_EQ(dest.Pixel(0, 0)[0], a * b / 255) << a << "," << b;
    }
}

TEST(ScratchLines, CountsForOldFilmValues) {
  TEffectRandom random(5);
  TOldFilm film;
  const struct {
    int Value;
    size_t Lines;
  } cases[] = {{1, 1}, {4, 1}, {5, 2}, {9, 2}, {10, 3}, {29, 6}, {30, 7}};
  for (const auto &c : cases) {
    film.RenewLines(c.Value, 320, random);
    EXPECT_EQ(film.ScratchLines().size(), c.Lines) << c.Value;
  }
}

TEST(ScratchLines, NewLineRanges) {
  TEffectRandom random(9);
  for (int i = 0; i < 500; ++i) {
    TOLDLine line(64, random);
    EXPECT_GE(line.LineX, 0);
    EXPECT_LT(line.LineX, 64);
    EXPECT_GE(line.Life, 10);
    EXPECT_LE(line.Life, 99);
    const int speedSteps = static_cast<int>(line.Speed * 5 + (line.Speed < 0 ? -0.5 : 0.5));
    EXPECT_GE(speedSteps, -5);
    EXPECT_LE(speedSteps, 4);
    EXPECT_EQ(line.LineColor, 0u);
    EXPECT_FALSE(line.Dead);
  }
}

TEST(ScratchLines, DrawMovesAndLivesTenFrames) {
  TEffectRandom random(1);
  TOLDLine line(10, random);
  line.LineX = 3;
  line.Speed = -1.0;
  line.Life = 10;
  TFastBMP picture = SolidRaster(10, 4, 255, 255, 255);
  for (int frame = 1; frame <= 10; ++frame) {
    EXPECT_FALSE(line.Dead) << frame;
    line.DrawOn(picture); // columns 3, 2, 1, 0, then outside the picture
    EXPECT_EQ(line.Target, &picture);
  }
  EXPECT_TRUE(line.Dead);
  for (int x = 0; x < 10; ++x)
    EXPECT_EQ(picture.Pixel(x, 2)[0], x <= 3 ? 0 : 255) << x;
  EXPECT_DOUBLE_EQ(line.LineX, -7.0);
}

TEST(OldFilmOverlay, WhiteFilmKeepsTheScratchedPictureBlackFilmBlackens) {
  TEffectRandom random(3);
  TOldFilm film;
  film.SetClip(std::make_unique<TSolidClip>(std::vector<uint8_t>{255, 255, 0, 0}));
  film.RenewLines(0, 40, random); // one line
  TOLDLine *line = film.ScratchLines()[0].get();
  line->LineX = 7;
  line->Speed = 0;
  line->Life = 50;
  TFastBMP frame = SolidRaster(40, 30, 180, 180, 180);
  std::string error;
  ASSERT_TRUE(film.Overlay(frame, random, error)) << error;
  // Only the scratch column changed, and there only bytes that went black (the rest returned).
  int black = 0;
  for (int y = 0; y < 30; ++y)
    for (int x = 0; x < 40; ++x)
      for (int c = 0; c < 3; ++c) {
        const uint8_t v = frame.Pixel(x, y)[c];
        if (x == 7 && v == 0) {
          ++black;
        } else {
          ASSERT_EQ(v, 180);
        }
      }
  // About seven in ten bytes of the line stay black after the break-up.
  EXPECT_GT(black, 90 * 5 / 10);
  EXPECT_LT(black, 90);

  ASSERT_TRUE(film.Overlay(frame, random, error)) << error;
  EXPECT_TRUE(SamePicture(frame, SolidRaster(40, 30, 0, 0, 0)));
}

TEST(OldFilmOverlay, BreakUpReturnsAboutThreeBytesInTenEverywhere) {
  // One pixel wide: the scratch covers the whole picture, so the bytes that come back are exactly
  // the picked ones: (N - 1) div 3 + 1 picks out of N give 1 - (1 - 1/N)^(N/3), about 0.2835.
  TEffectRandom random(12);
  TOldFilm film;
  film.SetClip(std::make_unique<TSolidClip>(std::vector<uint8_t>{255, 255}));
  film.RenewLines(0, 1, random);
  constexpr int Height = 30000;
  TFastBMP frame = SolidRaster(1, Height, 200, 200, 200);
  std::string error;
  ASSERT_TRUE(film.Overlay(frame, random, error)) << error;
  int back[2] = {0, 0};
  for (int y = 0; y < Height; ++y)
    for (int c = 0; c < 3; ++c)
      back[y < Height / 2] += frame.Pixel(0, y)[c] == 200;
  for (int half : {0, 1}) {
    const double share = back[half] / (Height / 2 * 3.0);
    EXPECT_NEAR(share, 0.2835, 0.012) << (half ? "top" : "bottom") << " half";
  }
}

TEST(OldFilmOverlay, TwoClipFramesPerPictureAndTheClipLoops) {
  TEffectRandom random(4);
  TOldFilm film;
  auto clipOwned = std::make_unique<TSolidClip>(std::vector<uint8_t>{10, 20, 30, 40, 50});
  TSolidClip *clip = clipOwned.get();
  film.SetClip(std::move(clipOwned));
  std::vector<int> used;
  for (int picture = 0; picture < 5; ++picture) {
    TFastBMP frame = SolidRaster(16, 8, 255, 255, 255);
    std::string error;
    ASSERT_TRUE(film.Overlay(frame, random, error)) << error;
    int brightest = 0;
    for (int y = 0; y < 8; ++y)
      for (int i = 0; i < 48; ++i)
        brightest = std::max<int>(brightest, frame.Row(y)[i]);
    used.push_back(brightest); // white picture times the film: the film frame's value
  }
  // 1 passed over, 2 used, 3 over, 4 used, 5 over, end: back to the start, 1 over, 2 used ...
  EXPECT_EQ(used, (std::vector<int>{20, 40, 20, 40, 20}));
  EXPECT_EQ(clip->Rewinds, 2);
}

TEST(OldFilmOverlay, LinesAreReplacedAfterTheirLastFrame) {
  TEffectRandom random(8);
  TOldFilm film;
  film.SetClip(std::make_unique<TSolidClip>(std::vector<uint8_t>(200, 255)));
  film.RenewLines(30, 64, random);
  ASSERT_EQ(film.ScratchLines().size(), 7u);
  TOLDLine *first = film.ScratchLines()[0].get();
  first->Life = 10;
  first->LineColor = 0x102030; // marks it (new lines are black)
  TFastBMP frame = SolidRaster(64, 4, 200, 200, 200);
  std::string error;
  for (int n = 1; n <= 10; ++n) {
    EXPECT_EQ(film.ScratchLines()[0]->LineColor, 0x102030u) << "still drawn on frame " << n;
    ASSERT_TRUE(film.Overlay(frame, random, error)) << error;
  }
  // After its tenth frame the line is gone, the others moved up, a new one is at the end.
  EXPECT_EQ(film.ScratchLines().size(), 7u);
  for (const auto &line : film.ScratchLines())
    EXPECT_EQ(line->LineColor, 0u);
  EXPECT_GE(film.ScratchLines().back()->Life, 10); // the new line is first drawn on the next frame
  for (int n = 0; n < 150; ++n)
    ASSERT_TRUE(film.Overlay(frame, random, error));
  EXPECT_EQ(film.ScratchLines().size(), 7u);
}

TEST(OldFilmOverlay, FailsCleanlyWithoutAClipOrWithAnEmptyOne) {
  TEffectRandom random(1);
  TOldFilm film;
  const TFastBMP original = SolidRaster(8, 8, 90, 90, 90);
  TFastBMP frame = original;
  std::string error;
  EXPECT_FALSE(film.Overlay(frame, random, error));
  EXPECT_FALSE(error.empty());
  film.SetClip(std::make_unique<TSolidClip>(std::vector<uint8_t>{}));
  EXPECT_FALSE(film.Overlay(frame, random, error));
  EXPECT_NE(error.find("no picture"), std::string::npos) << error;
  EXPECT_TRUE(SamePicture(frame, original));
}

TEST(OldFilmGrading, TenKeepsAHintElevenAndUpAreGrey) {
  const TEffectDescriptor *oldFilm = FindEffect("oldfilm");
  ASSERT_NE(oldFilm, nullptr);
  TEffectState state;
  const TFastBMP colour = SolidRaster(4, 4, 20, 120, 240);
  const struct {
    int Value;
    int SaturationAmount;
  } cases[] = {{1, 230}, {5, 130}, {10, 5}, {11, 0}, {30, 0}};
  for (const auto &c : cases) {
    TFastBMP graded = colour, expected = colour;
    oldFilm->Apply(graded, c.Value, state);
    expected.ApplySaturation(c.SaturationAmount);
    EXPECT_TRUE(SamePicture(graded, expected)) << c.Value;
    if (c.Value >= 11) {
      EXPECT_EQ(graded.Pixel(0, 0)[0], graded.Pixel(0, 0)[2]);
      EXPECT_EQ(graded.Pixel(0, 0)[0], (20 + 120 + 240) / 3);
    }
  }
  // 10: almost grey, but red still above blue.
  TFastBMP ten = colour;
  oldFilm->Apply(ten, 10, state);
  EXPECT_GT(ten.Pixel(0, 0)[2], ten.Pixel(0, 0)[0]);
  EXPECT_LE(ten.Pixel(0, 0)[2] - ten.Pixel(0, 0)[0], 5);
}

std::string ProgramDir() {
  const char *dir = std::getenv("HALVEX_PROGRAM_DIR");
  return dir ? dir : "";
}

TEST(OldFilmClip, TheShippedClipIsLightWithDarkSpecksAndLoops) {
  const std::string path = OldFilmClipPath(ProgramDir());
  ASSERT_TRUE(std::filesystem::exists(path)) << path;
  TEffectState state;
  state.SetClipFile(path);
  ASSERT_TRUE(state.OpenClip()) << state.LastErrorMessage();
  TEffectValues values;
  values.OldFilm = 1;
  // 60 pictures use 120 clip frames: past the end of the four-second clip, so it loops.
  double sumRatio = 0;
  int darkSpecks = 0;
  for (int n = 0; n < 60; ++n) {
    TFastBMP frame = SolidRaster(96, 72, 200, 200, 200);
    ASSERT_TRUE(state.ProcessRaster(frame, values)) << n << ": " << state.LastErrorMessage();
    long long sum = 0;
    for (int y = 0; y < 72; ++y)
      for (int x = 0; x < 96; ++x) {
        sum += frame.Pixel(x, y)[1];
        darkSpecks += frame.Pixel(x, y)[1] < 120;
      }
    sumRatio += sum / (96.0 * 72 * 200);
  }
  const double meanRatio = sumRatio / 60;
  EXPECT_GT(meanRatio, 0.80) << "the film is light";
  EXPECT_LT(meanRatio, 0.99) << "the film darkens a little";
  EXPECT_GT(darkSpecks, 60) << "dust, specks and scratches show";
}

TEST(OldFilmClip, AMissingClipFailsWithAClearErrorAndLeavesTheFrame) {
  const std::string missing =
      (std::filesystem::temp_directory_path() / ("no_such_dir_" + std::to_string(::getpid())) / "oldfilm.dat").string();
  TEffectState state;
  state.SetClipFile(missing);
  TEffectValues values;
  values.OldFilm = 12;
  values.Brightness = 50;
  const TFastBMP original = SolidRaster(10, 10, 1, 2, 3);
  TFastBMP frame = original;
  EXPECT_FALSE(state.ProcessRaster(frame, values));
  const std::string error = state.LastErrorMessage();
  EXPECT_NE(error.find("Cannot open the old film clip"), std::string::npos) << error;
  EXPECT_NE(error.find(missing), std::string::npos) << error;
  EXPECT_TRUE(SamePicture(frame, original));
  EXPECT_FALSE(state.OpenClip()); // the failure stays; no retry per frame
  values.OldFilm = 0;
  EXPECT_TRUE(state.ProcessRaster(frame, values)); // the other effects still work
}

} // namespace
} // namespace halvex
