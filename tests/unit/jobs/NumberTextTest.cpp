// Number and time texts, and the estimated output size.
#include "jobs/NumberText.h"

#include <gtest/gtest.h>

#include <clocale>

#include "jobs/JobItems.h"

namespace halvex {
namespace {

// Fifteen significant digits are kept, so 4.0 / 3 gives one digit before the point and fourteen
// after it. Beyond that the exponent form appears: for 0.000001 both the E and the minus of "1E-6"
// become points, while the leading minus of -2.5 stays.
TEST(NumberTextTest, GeneralFormatWithPoint) {
  struct TCase {
    double Value;
    const char *Text;
  } cases[] = {{25, "25"},
               {23.976, "23.976"},
               {4.0 / 3, "1.33333333333333"},
               {125.4, "125.4"},
               {0, "0"},
               {-2.5, "-2.5"},
               {0.01, "0.01"},
               {100, "100"},
               {29.97, "29.97"},
               {1e15, "1.15"}, // "1E15" with its E made a point
               {0.000001, "1..6"},
               {123456789012345.0, "123456789012345"}};
  for (const auto &c : cases)
    EXPECT_EQ(NumberText(c.Value), c.Text) << c.Value;
}

TEST(NumberTextTest, IgnoresTheLocale) {
  // A null locale only asks for the current one. The answer is copied into a string because a
  // later setlocale call may overwrite it, and the locale is process-wide, so it has to be put
  // back for the other tests.
  const char *old = std::setlocale(LC_NUMERIC, nullptr);
  const std::string saved = old ? old : "C";
  if (std::setlocale(LC_NUMERIC, "de_DE.UTF-8") || std::setlocale(LC_NUMERIC, "fr_FR.UTF-8")) {
    EXPECT_EQ(NumberText(23.976), "23.976");
    EXPECT_EQ(FixedText(8.46, 1), "8.5");
  }
  std::setlocale(LC_NUMERIC, saved.c_str());
}

TEST(NumberTextTest, FormatDuration) {
  // Microseconds in: 90061 s is 25 h, 1 min and 1 s, and the hours run on past 24.
  EXPECT_EQ(FormatDuration(90061000000), "25:01:01");
  EXPECT_EQ(FormatDuration(0), "00:00:00");
  EXPECT_EQ(FormatDuration(10999999), "00:00:10");
  EXPECT_EQ(FormatDuration(30000000), "00:00:30");
}

TEST(NumberTextTest, EstimateOutputSize) {
  TDVDItem item;
  item.Duration = 60000000;
  // 60 s x (1000000 + 128000) bit/s / 8 = 8460000 bytes, shown in decimal megabytes.
  EXPECT_EQ(EstimateOutputSize(item, 1000000, 128000), "8.5 MB");
  EXPECT_EQ(EstimateOutputSize(item, 1000000000, 128000), "7.5 GB");
  item.Duration = 7200000000LL;
  EXPECT_EQ(EstimateOutputSize(item, 1000000, 128000), "1.0 GB");
  item.Duration = 0;
  EXPECT_EQ(EstimateOutputSize(item, 1000000, 128000), "0.0 MB");
}

TEST(NumberTextTest, TextToNumbers) {
  double d = 0;
  // Blanks around the number are accepted, any other leftover character refuses the text.
  EXPECT_TRUE(TextToNumber(" 1.5 ", d));
  EXPECT_DOUBLE_EQ(d, 1.5);
  EXPECT_FALSE(TextToNumber("1.5x", d));
  EXPECT_FALSE(TextToNumber("", d));
  int64_t i = 0;
  EXPECT_TRUE(TextToInteger("-12", i));
  EXPECT_EQ(i, -12);
  EXPECT_FALSE(TextToInteger("12.5", i));
}

} // namespace
} // namespace halvex
