// The effect list, the "--effects" and "--flip" texts, clamping.
#include "effects/EffectValues.h"

#include <gtest/gtest.h>

#include <string>

namespace halvex {
namespace {

// The rows are matched to the descriptors by position, so a new, removed or reordered effect needs
// the same change here.
TEST(EffectList, TabsInOrderWithTheirRanges) {
  const struct {
    const char *Caption;
    int Min, Max, Step;
  } expected[] = {
      {"Brightness", -255, 255, 10}, {"Contrast", -255, 255, 10}, {"Saturation", -255, 255, 10},
      {"Mosaic", 0, 30, 1},          {"Blur", 0, 10, 1},          {"Sharpen", 0, 10, 1},
      {"Emboss", 0, 10, 1},          {"Noise", 0, 255, 10},       {"Old Film", 0, 30, 1},
      {"Red", -255, 255, 10},        {"Green", -255, 255, 10},    {"Blue", -255, 255, 10},
  };
  const auto list = EffectDescriptors();
  // This must stop the test, because the loop indexes the expected rows by the list's position and
  // a longer list would read past their end.
  ASSERT_EQ(list.size(), std::size(expected));
  TEffectValues values;
  for (size_t i = 0; i < list.size(); ++i) {
    EXPECT_STREQ(list[i].Caption, expected[i].Caption);
    EXPECT_EQ(list[i].Min, expected[i].Min) << expected[i].Caption;
    EXPECT_EQ(list[i].Max, expected[i].Max) << expected[i].Caption;
    EXPECT_EQ(list[i].Step, expected[i].Step) << expected[i].Caption;
    // The two comparisons joined by "!=" form an exclusive or: a descriptor has either a table
    // builder or an apply function, and having both or neither fails.
    EXPECT_TRUE((list[i].BuildTables != nullptr) != (list[i].Apply != nullptr)) << expected[i].Caption;
    // Every descriptor reads its own field.
    values.*list[i].Field = static_cast<int>(i) + 1;
  }
  // Descriptor i wrote i + 1 through its member pointer, so Old Film at index 8 must hold 9. A
  // descriptor pointing at another's field would leave a wrong number in one of the checked
  // fields.
  EXPECT_EQ(values.Brightness, 1);
  EXPECT_EQ(values.OldFilm, 9);
  EXPECT_EQ(values.Blue, 12);
  EXPECT_EQ(FindEffect("Old Film"), FindEffect("OLDFILM"));
  EXPECT_EQ(FindEffect("sparkle"), nullptr);
}

TEST(EffectValues, ClampAsTheSlidersDo) {
  TEffectValues v;
  v.Brightness = 300;
  v.Contrast = -999;
  v.Mosaic = -4;
  v.Blur = 11;
  v.Noise = 256;
  v.OldFilm = 31;
  v.Green = -255;
  // The input goes past the range on either side, and Green sits exactly on its lower limit, which
  // has to survive. Mosaic starts at 0, so -4 becomes 0 and not -30.
  const TEffectValues c = ClampEffectValues(v);
  EXPECT_EQ(c.Brightness, 255);
  EXPECT_EQ(c.Contrast, -255);
  EXPECT_EQ(c.Mosaic, 0);
  EXPECT_EQ(c.Blur, 10);
  EXPECT_EQ(c.Noise, 255);
  EXPECT_EQ(c.OldFilm, 30);
  EXPECT_EQ(c.Green, -255);
}

TEST(EffectValues, AnyEffectIgnoresTheFlips) {
  TEffectValues v;
  EXPECT_FALSE(AnyEffect(v));
  v.FlipVertical = true;
  v.FlipHorizontal = true;
  EXPECT_FALSE(AnyEffect(v));
  // An effect counts as set when it differs from zero, so a negative amount is enough.
  v.Blue = -1;
  EXPECT_TRUE(AnyEffect(v));
}

// Accepted texts are compared after formatting, which writes lower-case names without spaces and
// leaves out zero values: "blur=99,mosaic=-3,noise=1000" clamps to 10, 0 and 255 and comes back as
// "blur=10,noise=255". A repeated name takes its last value, and a number too long for an integer
// still clamps by its sign.
TEST(EffectsText, ParsesClampsAndRejects) {
  const struct {
    const char *Text;
    bool Ok;
    const char *Expect; // the values afterwards as text, or a piece of the error
  } cases[] = {
      {"", true, ""},
      {"brightness=40,contrast=30,saturation=50,blur=2,sharpen=2,noise=20", true,
       "brightness=40,contrast=30,saturation=50,blur=2,sharpen=2,noise=20"},
      {" Brightness = -255 , OLDFILM=+11 ", true, "brightness=-255,oldfilm=11"},
      {"blur=99,mosaic=-3,noise=1000", true, "blur=10,noise=255"},
      {"red=99999999999999999999", true, "red=255"},
      {"green=-99999999999999999999", true, "green=-255"},
      {"emboss=1,emboss=0", true, ""},
      {"blur=3,", true, "blur=3"},
      {"Old Film=4", true, "oldfilm=4"},
      {"sparkle=3", false, "Unknown effect \"sparkle\""},
      {"blur", false, "has no value"},
      {"blur=", false, "Invalid value"},
      {"blur=2.5", false, "Invalid value \"2.5\" for effect \"blur\""},
      {"blur=x2", false, "Invalid value"},
      {"blur=2 2", false, "Invalid value"},
      {"=2", false, "Unknown effect"},
  };
  for (const auto &c : cases) {
    TEffectValues values;
    std::string error;
    const bool ok = ParseEffectsText(c.Text, values, error);
    EXPECT_EQ(ok, c.Ok) << c.Text << ": " << error;
    if (c.Ok) {
      EXPECT_EQ(FormatEffectsText(values), c.Expect) << c.Text;
    } else {
      EXPECT_NE(error.find(c.Expect), std::string::npos) << c.Text << ": " << error;
    }
  }
}

TEST(EffectsText, AFailedParseChangesNothingAndTextsRoundTrip) {
  TEffectValues values;
  values.Sharpen = 4;
  std::string error;
  // The valid "blur=2" comes before the unknown name, so Blur staying 0 shows that nothing is
  // stored until the whole text has been accepted.
  EXPECT_FALSE(ParseEffectsText("blur=2,bogus=1", values, error));
  EXPECT_EQ(values.Blur, 0);
  EXPECT_EQ(values.Sharpen, 4);

  TEffectValues all;
  // Every field gets a different magnitude, negative where the range allows it: Brightness -1,
  // Mosaic 4, Blue -12. The numbers lie inside their ranges, so clamping cannot hide a mix-up of
  // two fields.
  int n = 1;
  for (const auto &effect : EffectDescriptors())
    all.*effect.Field = effect.Min < 0 ? -n++ : n++;
  TEffectValues back;
  ASSERT_TRUE(ParseEffectsText(FormatEffectsText(all), back, error)) << error;
  EXPECT_EQ(back, all);
}

TEST(FlipText, VerticalHorizontalNone) {
  TEffectValues v;
  std::string error;
  ASSERT_TRUE(ParseFlipText("v", v, error));
  EXPECT_TRUE(v.FlipVertical);
  EXPECT_FALSE(v.FlipHorizontal);
  // The letter's case does not matter. The flag set by the previous call must be cleared, since
  // the text replaces both flips.
  ASSERT_TRUE(ParseFlipText("H", v, error));
  EXPECT_FALSE(v.FlipVertical); // one toggle at a time
  EXPECT_TRUE(v.FlipHorizontal);
  ASSERT_TRUE(ParseFlipText("none", v, error));
  EXPECT_FALSE(v.FlipVertical || v.FlipHorizontal);
  EXPECT_FALSE(ParseFlipText("diagonal", v, error));
  EXPECT_NE(error.find("\"diagonal\""), std::string::npos);
}

} // namespace
} // namespace halvex
