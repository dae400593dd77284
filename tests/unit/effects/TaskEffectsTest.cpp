// Per-task effects of a conversion run: own values, own old-film state, parallel tasks.
#include "EffectTestUtil.h"
#include "effects/TaskEffects.h"
#include "platform/Bitmap.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>

namespace halvex {
namespace {

// Runs small frames through a TTaskEffects object and checks single bytes of the result. Values
// are stored first with SetTaskValues under a task index, and optionally an input index;
// ApplyToFrame then changes the bitmap in place. A task or input without values still gives true
// and leaves the frame alone, while a missing clip gives false and an error text. One object also
// serves three threads at once, with a different task index in each thread.
TBitmap Grey(int Width, int Height, uint8_t Value, int Bits = 24) {
  TBitmap b(Width, Height, Bits);
  b.Clear(Value);
  return b;
}

std::string ShippedClip() {
  // getenv gives null for an unset variable, so an empty string is passed on instead.
  const char *dir = std::getenv("HALVEX_PROGRAM_DIR");
  return OldFilmClipPath(dir ? dir : "");
}

TEST(TaskEffects, EachTaskAppliesItsOwnValues) {
  TTaskEffects effects(ShippedClip());
  TEffectValues brighter, darker;
  brighter.Brightness = 255;
  darker.Brightness = -255;
  effects.SetTaskValues(0, brighter);
  effects.SetTaskValues(2, darker);
  TBitmap a = Grey(8, 4, 100), b = Grey(8, 4, 100), c = Grey(8, 4, 100);
  EXPECT_TRUE(effects.ApplyToFrame(0, a));
  EXPECT_TRUE(effects.ApplyToFrame(2, b));
  EXPECT_TRUE(effects.ApplyToFrame(1, c)); // no values: left alone
  // The rise is a share of the room left up to 255: 155 * 255 >> 8 is 154, so full brightness
  // gives 254, not 255. Darkening takes off 100 * 255 >> 8 = 99 and leaves 1.
  EXPECT_EQ(a.ScanLine(3)[5], 100 + (155 * 255 >> 8));
  EXPECT_EQ(b.ScanLine(3)[5], 100 - (100 * 255 >> 8));
  EXPECT_EQ(c.ScanLine(3)[5], 100);
  EXPECT_FALSE(effects.HasTask(1));
  TEffectValues flipOnly;
  flipOnly.FlipVertical = true;
  effects.SetTaskValues(3, flipOnly);
  TBitmap d = Grey(8, 4, 0);
  d.ScanLine(0)[0] = 9;
  EXPECT_TRUE(effects.ApplyToFrame(3, d));
  EXPECT_EQ(d.ScanLine(0)[0], 9) << "a flip alone converts without flip";

  // A merged output: one task, each input with its own values and flips.
  TEffectValues upsideDown = brighter;
  upsideDown.FlipVertical = true;
  effects.SetTaskValues(4, upsideDown, 0);
  effects.SetTaskValues(4, darker, 1);
  EXPECT_TRUE(effects.HasTask(4, 1));
  EXPECT_FALSE(effects.HasTask(4, 2));
  TBitmap e = Grey(8, 4, 100), f = Grey(8, 4, 100), g = Grey(8, 4, 100);
  // One dark byte marks the top row. After the flip it is in row 3, brightened from 0 to 254.
  e.ScanLine(0)[0] = 0;
  EXPECT_TRUE(effects.ApplyToFrame(4, e, nullptr, 0));
  EXPECT_TRUE(effects.ApplyToFrame(4, f, nullptr, 1));
  EXPECT_TRUE(effects.ApplyToFrame(4, g, nullptr, 2)); // an input without values: left alone
  EXPECT_EQ(e.ScanLine(3)[0], 255 * 255 >> 8) << "the first input's flip";
  EXPECT_EQ(e.ScanLine(0)[0], 100 + (155 * 255 >> 8));
  EXPECT_EQ(e.ScanLine(0)[5], 100 + (155 * 255 >> 8));
  EXPECT_EQ(f.ScanLine(3)[5], 100 - (100 * 255 >> 8));
  EXPECT_EQ(g.ScanLine(3)[5], 100);
  effects.Clear();
  EXPECT_FALSE(effects.HasTask(0));
}

TEST(TaskEffects, ParallelOldFilmTasksEachReadTheirOwnClip) {
  TTaskEffects effects(ShippedClip());
  TEffectValues film;
  film.OldFilm = 20;
  TEffectValues sharp;
  sharp.Sharpen = 3;
  sharp.FlipVertical = true;
  effects.SetTaskValues(0, film);
  effects.SetTaskValues(1, film);
  effects.SetTaskValues(2, sharp);
  // Each thread writes just its own element, and array elements are separate memory locations, so
  // no lock is needed.
  bool ok[3] = {true, true, true};
  auto task = [&](int index) {
    for (int frame = 0; frame < 40 && ok[index]; ++frame) {
      TBitmap bitmap = Grey(160, 90, 180, index == 1 ? 32 : 24);
      std::string error;
      ok[index] = effects.ApplyToFrame(index, bitmap, &error);
      EXPECT_TRUE(ok[index]) << "task " << index << ": " << error;
      EXPECT_EQ(bitmap.Width(), 160);
      EXPECT_EQ(bitmap.BitsPixel(), index == 1 ? 32 : 24);
    }
  };
  std::thread t0(task, 0), t1(task, 1), t2(task, 2);
  t0.join();
  t1.join();
  t2.join();
}

TEST(TaskEffects, AMissingClipIsReportedAndTheFrameKept) {
  TTaskEffects effects("/nonexistent/folder/oldfilm.dat");
  TEffectValues film;
  film.OldFilm = 3;
  effects.SetTaskValues(0, film);
  TBitmap frame = Grey(10, 10, 77);
  std::string error;
  EXPECT_FALSE(effects.ApplyToFrame(0, frame, &error));
  EXPECT_NE(error.find("/nonexistent/folder/oldfilm.dat"), std::string::npos) << error;
  // Byte 29 ends a row of 10 pixels at 3 bytes each, and row 9 is the last row.
  EXPECT_EQ(frame.ScanLine(9)[29], 77);
}

} // namespace
} // namespace halvex
