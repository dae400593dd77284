// The picker's sprite engine: grid places, the unfold animation, hover growth, hit tests,
// painting onto the surface and the scrolling of long pages.
#include "jobs/SpriteEngine.h"

#include <gtest/gtest.h>

#include <cstring>

namespace halvex {
namespace {

TFastBMP Solid(int W, int H, uint8_t Value) {
  TFastBMP b(W, H);
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x)
      std::memset(b.Pixel(x, y), Value, 3);
  return b;
}


TEST(SpriteEngineTest, GridPlaces) {
  EXPECT_EQ(SpriteGridPosition(0).X, 16);
  EXPECT_EQ(SpriteGridPosition(0).Y, 40);
  EXPECT_EQ(SpriteGridPosition(7).X, 681);
  EXPECT_EQ(SpriteGridPosition(7).Y, 40);
  // The 9th picture is the first of the second row.
  EXPECT_EQ(SpriteGridPosition(8).X, 16);
  EXPECT_EQ(SpriteGridPosition(8).Y, 160);
  EXPECT_EQ(SpriteGridPosition(16).Y, 280);
}

TEST(SpriteEngineTest, UnfoldOneAfterTheOther) {
  TFastBMP surface(852, 296);
  TSpriteEngine engine(&surface);
  for (int k = 0; k < 3; ++k) {
    const TGridPoint p = SpriteGridPosition(k);
    engine.AddSprite(std::make_unique<TPlayer>(Solid(82, 107, 200), p.X, p.Y, 10 + k, "P" + std::to_string(k)));
  }
  engine.StartIntro();
  TSprite &first = engine.Sprite(0);
  TSprite &third = engine.Sprite(2);
  EXPECT_EQ(first.DrawRect, (TSpriteRect{57, 40, 57, 147}));
  EXPECT_EQ(third.Delay, -4);
  EXPECT_TRUE(engine.Animating());
  engine.StepAll();
  EXPECT_EQ(first.DrawRect.Left, 55);
  EXPECT_EQ(first.DrawRect.Right, 59);
  EXPECT_EQ(third.DrawRect.Left, third.PosX + 41); // still waiting
  EXPECT_EQ(third.Delay, -3);
  int ticks = 1;
  while (first.Growing) {
    engine.StepAll();
    ++ticks;
  }
  EXPECT_EQ(ticks, 21); // 41 pixels each side at 2 a tick
  EXPECT_EQ(first.DrawRect, (TSpriteRect{16, 40, 98, 147}));
  while (engine.Animating())
    engine.StepAll();
  EXPECT_EQ(third.DrawRect.Left, third.PosX);

  // Hover: strict bounds, growth by 5 on each side at the next tick, the caption.
  EXPECT_EQ(engine.PointAt(16, 100, false), -1);
  EXPECT_EQ(engine.HoverCaption(), "");
  EXPECT_EQ(engine.PointAt(17, 100, false), -1);
  EXPECT_EQ(engine.HoverCaption(), "P0");
  engine.StepAll();
  EXPECT_EQ(first.DrawRect, (TSpriteRect{11, 35, 103, 152}));
  EXPECT_EQ(engine.PointAt(120, 100, true), 11);
  // Over the tab strip nothing is hovered.
  EXPECT_EQ(engine.PointAt(20, 20, true), -1);
  EXPECT_EQ(engine.HoverCaption(), "");
}

TEST(SpriteEngineTest, PaintsUnfoldingAndGrownPictures) {
  TFastBMP surface(852, 296);
  std::memset(surface.Bits(), 0, surface.ByteSize());
  TSpriteEngine engine(&surface);
  engine.AddSprite(std::make_unique<TPlayer>(Solid(82, 107, 200), 16, 40, 0, "A"));
  engine.StartIntro();
  engine.StepAll(); // 4 pixels wide around x 57
  engine.PaintAll();
  EXPECT_EQ(surface.Pixel(56, 60)[0], 200);
  EXPECT_EQ(surface.Pixel(50, 60)[0], 0);
  while (engine.Animating())
    engine.StepAll();
  engine.PointAt(50, 60, false);
  engine.StepAll();
  engine.PaintAll();
  EXPECT_EQ(surface.Pixel(12, 36)[1], 200); // grown 5 pixels beyond the picture
  EXPECT_EQ(surface.Pixel(10, 36)[1], 0);
}

// On a doubled screen: a 164 x 214 picture is an 82 x 107 sprite whose every pixel lands on the
// doubled surface unscaled; the grown picture is resampled at the surface's resolution.
TEST(SpriteEngineTest, DoubledPicturesPaintPixelForPixel) {
  TFastBMP picture(164, 214);
  for (int y = 0; y < 214; ++y)
    for (int x = 0; x < 164; ++x)
      std::memset(picture.Pixel(x, y), (x + y) % 2 ? 255 : 0, 3); // a checkerboard shows any resampling
  TFastBMP surface(852 * 2, 296 * 2);
  std::memset(surface.Bits(), 7, surface.ByteSize());
  TSpriteEngine engine(&surface);
  TSprite &sprite = engine.AddSprite(std::make_unique<TPlayer>(std::move(picture), 16, 40, 0, "A", 2));
  EXPECT_EQ(sprite.PicWidth, 82);
  EXPECT_EQ(sprite.PicHeight, 107);
  engine.PaintAll();
  for (int y = 0; y < 214; y += 13)
    for (int x = 0; x < 164; x += 7)
      ASSERT_EQ(surface.Pixel(32 + x, 80 + y)[0], (x + y) % 2 ? 255 : 0) << x << "," << y;
  EXPECT_EQ(surface.Pixel(31, 80)[0], 7);
  EXPECT_EQ(surface.Pixel(32 + 164, 80)[0], 7);
  // Hovered: 5 page units (10 surface pixels) beyond the picture on every side.
  engine.PointAt(50, 60, false);
  engine.StepAll();
  engine.PaintAll();
  EXPECT_NE(surface.Pixel(22, 70)[0], 7);
  EXPECT_EQ(surface.Pixel(21, 70)[0], 7);
  EXPECT_NE(surface.Pixel(32 + 164 + 9, 80 + 214 + 9)[0], 7);
  EXPECT_EQ(surface.Pixel(32 + 164 + 10, 80)[0], 7);
}

TEST(SpriteEngineTest, LongPagesScrollInsideThePictureArea) {
  TFastBMP surface(852, 296);
  TSpriteEngine engine(&surface);
  for (int k = 0; k < 50; ++k) {
    const TGridPoint p = SpriteGridPosition(k);
    engine.AddSprite(std::make_unique<TPlayer>(Solid(82, 107, 50), p.X, p.Y, k, "P"));
  }
  // 7 rows: the last ends at 40 + 6 x 120 + 107 (+5 hover) = 872.
  EXPECT_EQ(engine.MaxScroll(), 872 - TSpriteEngine::ClipBottom);
  EXPECT_FALSE(engine.SetScrollY(-5));
  EXPECT_TRUE(engine.SetScrollY(100000));
  EXPECT_EQ(engine.ScrollY(), engine.MaxScroll());
  engine.SetScrollY(240); // rows 3 and 4 (y 280, 400) show at 40 and 160
  EXPECT_EQ(engine.PointAt(20, 50, true), 16);
  EXPECT_EQ(engine.PointAt(20, 170, true), 24);
  std::memset(surface.Bits(), 0, surface.ByteSize());
  engine.PaintAll();
  EXPECT_EQ(surface.Pixel(20, 50)[0], 50);
  EXPECT_EQ(surface.Pixel(20, 20)[0], 0);  // never over the tabs
  EXPECT_EQ(surface.Pixel(20, 285)[0], 0); // nor over the caption line
  // A page with 16 pictures does not scroll.
  TSpriteEngine small(&surface);
  for (int k = 0; k < 16; ++k)
    small.AddSprite(std::make_unique<TPlayer>(Solid(82, 107, 50), SpriteGridPosition(k).X, SpriteGridPosition(k).Y,
                                              k, "P"));
  EXPECT_EQ(small.MaxScroll(), 0);
}

} // namespace
} // namespace halvex
