/*
 * Converts clock texts to microseconds and back, and times to time line columns and back.
 * ParseClock splits the text at the colons and has ReadNumber vet each part, so only plain
 * decimals reach the sum. No state is kept between calls: a dragged handle first gets its
 * permitted column from DragStart or DragEnd, then its time from PixelToTime.
 */
#include "editor/EditClock.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace halvex {
namespace {

// A decimal number with optional sign and fraction, nothing else (no blanks, no exponent).
std::optional<double> ReadNumber(const std::string &Part) {
  size_t i = 0;
  if (i < Part.size() && (Part[i] == '-' || Part[i] == '+'))
    ++i;
  bool digits = false, point = false;
  for (; i < Part.size(); ++i) {
    const char c = Part[i];
    if (c >= '0' && c <= '9')
      digits = true;
    else if (c == '.' && !point)
      point = true;
    else
      return std::nullopt;
  }
  if (!digits)
    return std::nullopt;
  // strtod reports a range error through errno but never clears it, so an old ERANGE would refuse
  // a good number.
  errno = 0;
  const double value = std::strtod(Part.c_str(), nullptr);
  if (errno == ERANGE || !std::isfinite(value))
    return std::nullopt;
  return value;
}

} // namespace

std::string FormatClock(int64_t Microseconds) {
  const int64_t hours = Microseconds / 1000000 / 3600;
  const int64_t minutes = (Microseconds / 60000000) % 60;
  const int64_t seconds = (Microseconds / 1000000) % 60;
  char text[48];
  std::snprintf(text, sizeof text, "%.2lld:%.2lld:%.2lld", static_cast<long long>(hours),
                static_cast<long long>(minutes), static_cast<long long>(seconds));
  return text;
}

std::optional<int64_t> ParseClock(const std::string &Text) {
  if (Text.size() <= 7)
    return std::nullopt;
  std::vector<std::string> parts(1);
  for (char c : Text) {
    if (c == ':')
      parts.emplace_back();
    else
      parts.back() += c;
  }
  if (parts.size() != 3)
    return std::nullopt;
  static constexpr double Scale[3] = {3600000000.0, 60000000.0, 1000000.0};
  double total = 0;
  for (size_t i = 0; i < 3; ++i) {
    const auto value = ReadNumber(parts[i]);
    if (!value || *value == -1)
      return std::nullopt;
    // "00:01:07.5" sums to 0 + 60000000 + 7500000 = 67500000. Negative parts other than -1 pass,
    // so callers check the total's range.
    total += std::round(*value * Scale[i]);
  }
  // Far beyond any media length: refused rather than overflowing.
  if (std::fabs(total) > 9.0e15)
    return std::nullopt;
  return static_cast<int64_t>(total);
}

bool UnderOneSecond(int64_t DurationUs) {
  return std::nearbyint(static_cast<double>(DurationUs) / 1000000.0) == 0; // default mode: half to even
}

int TTimeLine::TimeToPixel(int64_t TimeUs, int64_t DurationUs) {
  if (DurationUs <= 0)
    return 0;
  // With a duration of 7030000 a column spans 10000, so 15000 lands on column 2, which PixelToTime
  // reads back as 20000.
  return static_cast<int>(std::lround(static_cast<double>(TimeUs) * TrackPixels / static_cast<double>(DurationUs)));
}

int64_t TTimeLine::PixelToTime(int Pixel, int64_t DurationUs) {
  if (DurationUs <= 0)
    return 0;
  Pixel = std::clamp(Pixel, 0, TrackPixels);
  if (Pixel == TrackPixels)
    return DurationUs;
  return static_cast<int64_t>(std::llround(static_cast<double>(DurationUs) * Pixel / TrackPixels));
}

int TTimeLine::DragStart(int Wanted, int EndPixel) {
  int pixel = std::clamp(Wanted, 0, TrackPixels);
  // With the end at 100, a wish for 95 or for 300 becomes 89. With the end at 5 the gap gives -6,
  // raised to 0 below.
  if (EndPixel - pixel <= HandleMinDistance)
    pixel = EndPixel - HandleGap;
  return std::max(pixel, 0);
}

int TTimeLine::DragEnd(int Wanted, int StartPixel) {
  int pixel = std::clamp(Wanted, 0, TrackPixels);
  if (pixel - StartPixel <= HandleMinDistance)
    pixel = StartPixel + HandleGap;
  return std::min(pixel, TrackPixels);
}

} // namespace halvex
