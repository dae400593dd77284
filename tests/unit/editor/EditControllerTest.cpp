/*
 * Exercises clock text parsing and printing, the mapping between time line columns and
 * microseconds, and an edit controller working on a list of items in shared program state. The
 * controller tests add items to that state, call Open, and then compare what the controller
 * reports with what it wrote into the item. Crop tests also call SetUpCrop with the frame and pane
 * sizes after Open, because the pane geometry comes from there. Most tables are cumulative: a row
 * is judged against the state the rows before it left, so their order matters.
 */
#include "editor/EditController.h"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>

namespace halvex {
namespace {

// Text needs exactly three parts and at least eight characters in all. "0:0:0.250" passes with
// single digits because it is nine characters long, while "0:0:1" fails on length alone. Hours are
// not limited to a day: 25 * 3600 s gives 90000000000 us.
TEST(EditClock, ParseClock) {
  const struct {
    const char *Text;
    std::optional<int64_t> Us;
  } cases[] = {
      {"00:01:30", 90000000},
      {"00:00:07.5", 7500000},
      {"01:02:03", 3723000000},
      {"25:00:00", 90000000000},
      {"0:0:0.250", 250000},
      {"1:30", std::nullopt},          // two parts
      {"00:01", std::nullopt},         // too short
      {"0:0:1", std::nullopt},         // seven characters
      {"00:00:00:00", std::nullopt},   // four parts
      {"00:aa:00", std::nullopt},
      {"00:-1:100", std::nullopt},     // -1 is the reader's "not a number"
      {"00: 1:000", std::nullopt},
      {"00:00:", std::nullopt},
      {"00::0000", std::nullopt},
  };
  for (const auto &c : cases)
    EXPECT_EQ(ParseClock(c.Text), c.Us) << c.Text;
}

// Fractions are cut off, not rounded: 59999999 us still prints 59 seconds.
TEST(EditClock, FormatClock) {
  EXPECT_EQ(FormatClock(3723000000), "01:02:03");
  EXPECT_EQ(FormatClock(90000000000), "25:00:00");
  EXPECT_EQ(FormatClock(0), "00:00:00");
  EXPECT_EQ(FormatClock(59999999), "00:00:59");
  // The round trip holds for whole seconds, since printing drops the rest. The last value is 100
  // hours, so the hours part must be able to grow to three digits both ways.
  for (int64_t t : {int64_t(0), int64_t(61000000), int64_t(3723000000), int64_t(360000000000)})
    EXPECT_EQ(ParseClock(FormatClock(t)), t);
}

// One microsecond decides the outcome: 500001 us rounds up to 1 s and no longer counts as under a
// second.
TEST(EditClock, UnderOneSecondRoundsHalfToEven) {
  EXPECT_TRUE(UnderOneSecond(0));
  EXPECT_TRUE(UnderOneSecond(499999));
  EXPECT_TRUE(UnderOneSecond(500000)); // 0.5 rounds to 0
  EXPECT_FALSE(UnderOneSecond(500001));
  EXPECT_FALSE(UnderOneSecond(1500000));
}

TEST(EditClock, TimeLinePlacingAndDraggingAgree) {
  const int64_t d = 10000000;
  EXPECT_EQ(TTimeLine::TimeToPixel(0, d), 0);
  EXPECT_EQ(TTimeLine::TimeToPixel(d, d), TTimeLine::TrackPixels);
  // With a 10 s duration one column is about 14225 us, not a whole number, so the rounding in the
  // two directions must agree or a handle would land a column away from where it was dropped.
  for (int p : {0, 1, 100, 351, 702, 703})
    EXPECT_EQ(TTimeLine::TimeToPixel(TTimeLine::PixelToTime(p, d), d), p) << p;
  // Dragged past either end of the track: kept on it, never beyond the duration.
  EXPECT_EQ(TTimeLine::PixelToTime(800, d), d);
  EXPECT_EQ(TTimeLine::PixelToTime(-5, d), 0);
  EXPECT_EQ(TTimeLine::DragEnd(722, 0), TTimeLine::TrackPixels);
  EXPECT_EQ(TTimeLine::DragStart(-40, 703), 0);
  // Handles stay apart.
  EXPECT_EQ(TTimeLine::DragStart(395, 400), 389);
  // The smallest distance between the handles is 11 columns: 395 is pushed back to 400 - 11 = 389,
  // and 389 itself may stay.
  EXPECT_EQ(TTimeLine::DragStart(389, 400), 389);
  EXPECT_EQ(TTimeLine::DragEnd(105, 100), 111);
  EXPECT_EQ(TTimeLine::DragEnd(111, 100), 111);
  // The end of the track wins over the distance rule: 700 + 11 would be 711, but the handle stops
  // at 703, three columns from the start.
  EXPECT_EQ(TTimeLine::DragEnd(710, 700), 703);
}

class EditControllerTest : public ::testing::Test {
protected:
  // Appends an untrimmed item, its end point equal to its duration. The list holds a pointer to
  // each separately allocated item, so a returned reference stays valid when later calls make the
  // list grow.
  TDVDItem &AddItem(int64_t DurationUs, int Width = 640, int Height = 480) {
    auto item = std::make_unique<TDVDItem>();
    item->Duration = DurationUs;
    item->TrimEnd = DurationUs;
    item->SourceWidth = Width;
    item->SourceHeight = Height;
    // The count is taken before the item is appended, so the first file is clip0.
    item->SourceFile = "/media/clip" + std::to_string(State.ItemCount()) + ".mp4";
    State.JobList.push_back(std::move(item));
    return *State.JobList.back();
  }
  // State must stay declared before Edit: members are constructed in declaration order, and Edit
  // is built from State.
  TAppState State;
  TEditController Edit{State};
};

TEST_F(EditControllerTest, OpeningTakesItemZeroAndRefusesShortItems) {
  AddItem(10000000);
  AddItem(400000);
  // Index 7 lies past the two items, so Open falls back to item 0 and writes that index into the
  // state. The valid index 1 further down is honoured, and its 0.4 s are refused.
  State.CurrentItem = 7;
  EXPECT_EQ(Edit.Open(), TEditOpen::Ready);
  EXPECT_EQ(Edit.ItemIndex(), 0);
  EXPECT_EQ(State.CurrentItem, 0);
  EXPECT_EQ(Edit.EditStart(), 0);
  EXPECT_EQ(Edit.EditEnd(), 10000000);
  // The frame shown for a start at 0 is not the one at time 0, yet the trim point and the cut
  // length still count from 0.
  EXPECT_EQ(Edit.ShownStart(), TEditController::FirstShownFrameUs);
  EXPECT_EQ(Edit.CutLength(), 10000000); // the item still starts at 0
  EXPECT_EQ(Edit.SourceAddresses(), std::vector<std::string>{"/media/clip0.mp4"});
  State.CurrentItem = 1;
  EXPECT_EQ(Edit.Open(), TEditOpen::TooShort);
}

TEST_F(EditControllerTest, TypedTimes) {
  TDVDItem &item = AddItem(60000000);
  ASSERT_EQ(Edit.Open(), TEditOpen::Ready);
  const struct {
    bool Start;
    const char *Text;
    bool Valid;
  } cases[] = {
      {true, "00:00:10", true},   {false, "00:00:50", true},
      {true, "00:00:50", false},  // start equal to the end
      {true, "00:00:51", false},  {false, "00:00:10", false}, // end equal to the start
      {false, "00:01:00.5", false}, // end beyond the duration
      {false, "00:01:00", true},  {true, "00:00:-1.5", false}, // negative
      {true, "00:10", false},     {true, "00:00:07.5", true},
  };
  // These hold the last accepted times. A refused text must leave both the item and the controller
  // at them, so each row also checks that nothing was half applied.
  int64_t start = 0, end = 60000000;
  for (const auto &c : cases) {
    const bool valid = c.Start ? Edit.TypeStart(c.Text) : Edit.TypeEnd(c.Text);
    EXPECT_EQ(valid, c.Valid) << c.Text;
    // Parsing again is limited to accepted text: "00:10" yields nullopt, and dereferencing that
    // would be undefined behaviour.
    if (valid)
      (c.Start ? start : end) = *ParseClock(c.Text);
    EXPECT_EQ(item.TrimStart, start) << c.Text;
    EXPECT_EQ(item.TrimEnd, end) << c.Text;
    EXPECT_EQ(Edit.EditStart(), start);
    EXPECT_EQ(Edit.EditEnd(), end);
  }
}

TEST_F(EditControllerTest, DraggedAndPlayedTrimPoints) {
  TDVDItem &item = AddItem(70300000); // 0.1 s per column
  ASSERT_EQ(Edit.Open(), TEditOpen::Ready);
  // Column 750 is past the track, so the end is held at column 703, which is 703 * 0.1 s = 70.3 s.
  Edit.DragEndTo(750);
  EXPECT_EQ(item.TrimEnd, 70300000);
  Edit.DragStartTo(100);
  EXPECT_EQ(item.TrimStart, 10000000);
  EXPECT_EQ(Edit.StartPixel(), 100);
  Edit.DragEndTo(105); // too close: 11 columns right of the start
  EXPECT_EQ(Edit.EndPixel(), 111);
  EXPECT_EQ(item.TrimEnd, 11100000);
  // A drag is moved to the nearest allowed column, but a position is refused outright: 12 s lies
  // past the end at 11.1 s. Once the end is at 30 s, the same call succeeds.
  EXPECT_FALSE(Edit.StartAtPosition(12000000)); // not before the end
  EXPECT_TRUE(Edit.EndAtPosition(30000000));
  EXPECT_TRUE(Edit.StartAtPosition(12000000));
  EXPECT_FALSE(Edit.EndAtPosition(11000000)); // not after the start
  EXPECT_EQ(item.TrimStart, 12000000);
  EXPECT_EQ(item.TrimEnd, 30000000);
  EXPECT_EQ(Edit.CutLength(), 18000000);
}

TEST_F(EditControllerTest, CropRules) {
  TDVDItem &item = AddItem(10000000, 640, 480);
  ASSERT_EQ(Edit.Open(), TEditOpen::Ready);
  // The pane's height is the limit here: 227 * 640 / 480 = 302.67 gives 303 columns, and (362 -
  // 303) / 2 = 29.5 gives the left edge 29, hence the right edge 332.
  Edit.SetUpCrop(640, 480, 362, 227);
  // 640 x 480 in 362 x 227: 303 x 227 pane pixels, centred.
  EXPECT_EQ(Edit.PictureRect(), (TPaneRect{29, 0, 332, 227}));
  EXPECT_EQ(Edit.CropFrame(), Edit.PictureRect());
  EXPECT_EQ(Edit.CropEdges(), (TCropEdges{0, 640, 0, 480}));
  EXPECT_FALSE(item.CropEnabled);
  TCropBox box;
  // Edges covering the whole frame count as no crop, so there is nothing to preview.
  EXPECT_FALSE(Edit.PreviewCrop(box));

  // Any edge one frame pixel in: a crop; "Restore" takes it away again.
  const struct {
    TCropBoxId Box;
    int Value;
    TCropEdges After;
  } onePixelIn[] = {
      {TCropBoxId::Left, 1, {1, 640, 0, 480}},   {TCropBoxId::Right, 639, {0, 639, 0, 480}},
      {TCropBoxId::Top, 1, {0, 640, 1, 480}},    {TCropBoxId::Bottom, 479, {0, 640, 0, 479}},
      {TCropBoxId::Width, 639, {0, 639, 0, 480}}, {TCropBoxId::Height, 479, {0, 640, 0, 479}},
  };
  for (const auto &c : onePixelIn) {
    EXPECT_EQ(Edit.TypeCrop(c.Box, c.Value), c.After) << static_cast<int>(c.Box);
    EXPECT_TRUE(item.CropEnabled) << static_cast<int>(c.Box);
    ASSERT_TRUE(Edit.PreviewCrop(box));
    EXPECT_EQ((TCropEdges{box.Left, box.Right, box.Top, box.Bottom}), c.After);
    // Restoring at the end of each round gives the next row the full frame to start from, as its
    // expected edges assume.
    Edit.RestoreCrop();
    EXPECT_FALSE(item.CropEnabled);
    EXPECT_EQ(Edit.CropEdges(), (TCropEdges{0, 640, 0, 480}));
  }

  // Each row starts from the edges of the row before. An edge less than 10 pixels inside the
  // opposite one is put 20 from it: right 105 against left 100 becomes 120. Width and height move
  // the right and bottom edges: 100 + 320 = 420, while height 5 would end at 45 and becomes 40 +
  // 20 = 60.
  const struct {
    TCropBoxId Box;
    int Value;
    TCropEdges After;
  } cases[] = {
      {TCropBoxId::Right, 400, {0, 400, 0, 480}},
      {TCropBoxId::Left, 500, {380, 400, 0, 480}}, // not 10 inside the right edge: 20 from it
      {TCropBoxId::Left, 100, {100, 400, 0, 480}},
      {TCropBoxId::Right, 105, {100, 120, 0, 480}},
      {TCropBoxId::Right, 700, {100, 640, 0, 480}}, // kept in the frame
      {TCropBoxId::Top, 471, {100, 640, 460, 480}}, // 470 would still be 10 inside
      {TCropBoxId::Top, 40, {100, 640, 40, 480}},
      {TCropBoxId::Bottom, 440, {100, 640, 40, 440}},
      {TCropBoxId::Width, 320, {100, 420, 40, 440}},
      {TCropBoxId::Height, 5, {100, 420, 40, 60}},
      {TCropBoxId::Left, -3, {0, 420, 40, 60}},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(Edit.TypeCrop(c.Box, c.Value), c.After) << static_cast<int>(c.Box) << " " << c.Value;
    EXPECT_EQ(item.CropLeft, c.After.Left);
    EXPECT_EQ(item.CropRight, c.After.Right);
    EXPECT_EQ(item.CropTop, c.After.Top);
    EXPECT_EQ(item.CropBottom, c.After.Bottom);
    EXPECT_EQ(item.CropMarkLeft, c.After.Left);
    EXPECT_TRUE(item.CropEnabled);
  }

  // The stored crop comes back when the item is opened again, the frame follows it.
  Edit.TypeCrop(TCropBoxId::Left, 64);
  ASSERT_EQ(Edit.Open(), TEditOpen::Ready);
  Edit.SetUpCrop(640, 480, 362, 227);
  EXPECT_EQ(Edit.CropEdges(), (TCropEdges{64, 420, 40, 60}));
  // One pane pixel covers 640 / 303 = 2.11 frame pixels, so edge 64 lies 30.3 pane pixels into the
  // picture, at 59.3. The item stores the whole number 59.
  EXPECT_NEAR(Edit.CropFrame().Left, 29 + 64 / (640.0 / 303), 1e-9);
  EXPECT_EQ(item.CropFrameLeft, 59);

  // Dragged with the mouse: kept inside the picture.
  Edit.SetCropFrame(TPaneRect{0, -10, 180, 300});
  // The rectangle is first cut to the picture, 29..180 by 0..227. The right edge is then (180 -
  // 29) * 640 / 303 = 318.9, rounded to 319.
  EXPECT_EQ(Edit.CropEdges(), (TCropEdges{0, 319, 0, 480}));
  EXPECT_TRUE(item.CropEnabled);
  Edit.SetCropFrame(TPaneRect{29, 0, 332, 227});
  EXPECT_FALSE(item.CropEnabled);
}

// Non-square pixels: the picture takes its display shape in the pane, the edges stay in frame
// pixels and the crop frame goes where they are in that shape.
TEST_F(EditControllerTest, CropOfNonSquarePixels) {
  TDVDItem &item = AddItem(10000000, 720, 576);
  ASSERT_EQ(Edit.Open(), TEditOpen::Ready);
  Edit.SetUpCrop(720, 576, 362, 227, false, 64.0 / 45); // 16:9 PAL: shown 1024 x 576
  // Here the width is the limit: 362 * 576 / 1024 = 203.6 gives 204 rows, and (227 - 204) / 2 =
  // 11.5 gives the top 11.
  EXPECT_EQ(Edit.PictureRect(), (TPaneRect{0, 11, 362, 215}));
  // The two scales differ, about 1.99 across and 2.82 down, so converting an edge with the other
  // axis's scale would misplace it.
  EXPECT_DOUBLE_EQ(Edit.ScaleX(), 720.0 / 362);
  EXPECT_DOUBLE_EQ(Edit.ScaleY(), 576.0 / 204);
  EXPECT_EQ(Edit.CropEdges(), (TCropEdges{0, 720, 0, 576}));
  EXPECT_FALSE(item.CropEnabled);
  Edit.TypeCrop(TCropBoxId::Left, 360);
  Edit.TypeCrop(TCropBoxId::Bottom, 288);
  EXPECT_NEAR(Edit.CropFrame().Left, 181, 1e-9);     // half the picture's width
  EXPECT_NEAR(Edit.CropFrame().Bottom, 11 + 102, 1e-9); // half its height
  EXPECT_EQ(item.CropLeft, 360);
  EXPECT_EQ(item.CropBottom, 288);
  // Dragged to the picture's middle: the same edges back.
  Edit.SetCropFrame(TPaneRect{0, 11, 181, 215});
  EXPECT_EQ(Edit.CropEdges(), (TCropEdges{0, 360, 0, 576}));
  // A broken pixel aspect shows the frame square.
  for (double aspect : {0.0, -1.0, 1000.0, std::nan("")}) {
    Edit.SetUpCrop(720, 576, 362, 227, true, aspect);
    // With square pixels, 227 * 720 / 576 = 283.75 gives 284 columns starting at (362 - 284) / 2 =
    // 39. NaN compares false with everything, so a check for values of zero or less does not catch
    // it.
    EXPECT_EQ(Edit.PictureRect(), (TPaneRect{39, 0, 323, 227})) << aspect;
  }
}

TEST_F(EditControllerTest, EffectsFlipsResetAndSwitching) {
  TDVDItem &a = AddItem(10000000);
  TDVDItem &b = AddItem(20000000);
  b.Contrast = 30;
  b.FlipHorizontal = true;
  ASSERT_EQ(Edit.Open(), TEditOpen::Ready);
  const TEffectDescriptor *brightness = FindEffect("brightness");
  const TEffectDescriptor *blur = FindEffect("blur");
  ASSERT_TRUE(brightness && blur);
  EXPECT_TRUE(Edit.SetEffect(*brightness, 80));
  EXPECT_TRUE(Edit.SetEffect(*blur, 99)); // clamped to 0..10
  EXPECT_EQ(Edit.Values().Blur, 10);
  // The result tells whether the value changed. The earlier 99 was already clamped to 10, so
  // setting 10 again reports false.
  EXPECT_FALSE(Edit.SetEffect(*blur, 10));
  Edit.SetFlipVertical(true);
  Edit.SetFlipHorizontal(true); // releases the other
  EXPECT_FALSE(Edit.Values().FlipVertical);
  EXPECT_TRUE(a.FlipHorizontal);
  Edit.SetFlipHorizontal(false);
  Edit.SetFlipVertical(true);
  ASSERT_TRUE(Edit.TypeEnd("00:00:08"));
  Edit.SetUpCrop(640, 480, 362, 227);
  Edit.TypeCrop(TCropBoxId::Top, 20);
  ASSERT_TRUE(a.CropEnabled);

  // Switching to the other item stores this one's values first and loads the other's.
  EXPECT_EQ(Edit.SelectItem(5000), TEditOpen::Ready);
  // With two items, index 5000 is clamped to the last one; -20 below is clamped to the first in
  // the same way.
  EXPECT_EQ(State.CurrentItem, 1);
  EXPECT_EQ(a.Brightness, 80);
  EXPECT_EQ(a.Blur, 10);
  EXPECT_TRUE(a.FlipVertical);
  EXPECT_EQ(Edit.Values().Contrast, 30);
  EXPECT_EQ(Edit.Values().Brightness, 0);
  EXPECT_TRUE(Edit.Values().FlipHorizontal);
  EXPECT_EQ(Edit.EditEnd(), 20000000);
  EXPECT_EQ(Edit.SelectItem(1), TEditOpen::Same);
  EXPECT_EQ(Edit.SelectItem(-20), TEditOpen::Ready);
  EXPECT_EQ(Edit.ItemIndex(), 0);
  EXPECT_EQ(Edit.Values().Brightness, 80);
  // The end typed before the switch was kept in the item and is loaded again on return.
  EXPECT_EQ(Edit.EditEnd(), 8000000);

  // Reset: trim, crop and effects go, the flip stays.
  Edit.SetUpCrop(640, 480, 362, 227);
  ASSERT_TRUE(a.CropEnabled);
  EXPECT_EQ(Edit.Reset(), TEditOpen::Ready);
  EXPECT_EQ(a.Brightness, 0);
  EXPECT_EQ(a.Blur, 0);
  EXPECT_FALSE(a.AnyEffect());
  EXPECT_EQ(a.TrimStart, 0);
  EXPECT_EQ(a.TrimEnd, 10000000);
  EXPECT_FALSE(a.CropEnabled);
  EXPECT_TRUE(a.FlipVertical);
  EXPECT_TRUE(Edit.Values().FlipVertical);

  // Closing stores the sliders.
  Edit.SetEffect(*FindEffect("noise"), 40);
  // Clearing the item's field first proves that Close itself writes the controller's value back.
  a.Noise = 0;
  Edit.Close();
  EXPECT_EQ(a.Noise, 40);
}

// Reset runs here before any SetUpCrop, so there are no laid-out edges yet. It must still clear
// the stored crop, and the later SetUpCrop must not bring the old marks back.
TEST_F(EditControllerTest, ResetWithoutAFrameStillDropsTheCrop) {
  TDVDItem &item = AddItem(10000000);
  item.CropEnabled = true;
  item.CropMarkLeft = 10;
  item.CropMarkRight = 200;
  item.CropMarkTop = 0;
  item.CropMarkBottom = 100;
  ASSERT_EQ(Edit.Open(), TEditOpen::Ready);
  EXPECT_EQ(Edit.Reset(), TEditOpen::Ready);
  EXPECT_FALSE(item.CropEnabled);
  Edit.SetUpCrop(640, 480, 362, 227);
  EXPECT_EQ(Edit.CropEdges(), (TCropEdges{0, 640, 0, 480}));
}

TEST_F(EditControllerTest, ShortItemInTheStripKeepsThePreviousOne) {
  AddItem(10000000);
  AddItem(300000);
  ASSERT_EQ(Edit.Open(), TEditOpen::Ready);
  EXPECT_EQ(Edit.StripWidth(), 2 * 74 + 10);
  // A strip cell is 74 pixels wide, so item 1 starts at 74, and its thumbnail sits 19 pixels
  // inside the cell, or 12 for the larger ones.
  EXPECT_EQ(Edit.StripThumbnailX(1), 74 + 19);
  EXPECT_EQ(Edit.StripThumbnailY(), 7);
  State.DvdMode = true; // DVD titles' larger thumbnails
  EXPECT_EQ(Edit.StripThumbnailX(1), 74 + 12);
  EXPECT_EQ(Edit.StripThumbnailY(), 1);
  State.DvdMode = false;
  EXPECT_EQ(Edit.StripItemAt(80), 1);
  // Column 80 falls in the second cell, whose 0.3 s item is refused. The refusal must come before
  // any switch, so the index, the shared state and the duration all still belong to item 0.
  EXPECT_EQ(Edit.SelectItem(Edit.StripItemAt(80)), TEditOpen::TooShort);
  EXPECT_EQ(Edit.ItemIndex(), 0);
  EXPECT_EQ(State.CurrentItem, 0);
  EXPECT_EQ(Edit.EditDuration(), 10000000);
}

TEST_F(EditControllerTest, DvdTitlesOpenChapterByChapter) {
  // The item's own duration is 0, so opening succeeds because the length comes from the title
  // information: 12.0 s becomes 12000000 us.
  TDVDItem &title = AddItem(0);
  State.DvdMode = true;
  State.DvdSource = "/dev/sr0";
  title.TitleInfo.SetTitleDuration(12.0);
  title.TitleInfo.SetChapterCount(3);
  ASSERT_EQ(Edit.Open(), TEditOpen::Ready);
  EXPECT_EQ(Edit.EditDuration(), 12000000);
  const auto addresses = Edit.SourceAddresses();
  // One address is made per chapter, numbered from 1. The size is asserted first because the
  // checks below index up to element 2.
  ASSERT_EQ(addresses.size(), 3u);
  // Searching backwards from position 0 makes this a prefix test; whatever follows the first
  // chapter number is left open.
  EXPECT_EQ(addresses[0].rfind("opendvd:/dev/sr0|Title=1,FromChapter=1", 0), 0u) << addresses[0];
  EXPECT_NE(addresses[2].find("FromChapter=3"), std::string::npos);
}

} // namespace
} // namespace halvex
