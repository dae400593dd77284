#pragma once
// The editor's clock texts "hh:mm:ss" and the mapping of times onto its 703-pixel time line.
// Pure functions, any thread.
#include <cstdint>
#include <optional>
#include <string>

namespace halvex {

// "%.2d:%.2d:%.2d" of a time in microseconds; the hours are not wrapped at 24 ("25:00:00").
std::string FormatClock(int64_t Microseconds);

// Reads "hh:mm:ss" (each part a decimal number, fractions allowed: "00:00:07.5"). Only texts
// longer than 7 characters that split at ':' into exactly three parts are read; a part that is
// not a number, or is exactly -1, makes the text invalid (nullopt). Each of the three terms is
// rounded to whole microseconds.
std::optional<int64_t> ParseClock(const std::string &Text);

// True when a duration rounds (half to even) to 0 whole seconds: such an item can be neither
// edited nor played.
bool UnderOneSecond(int64_t DurationUs);

// The time line: TrackPixels columns from the time 0 (column 0) to the duration (column 703).
// Both handles mark their time with the same column, so a handle placed from a time and a handle
// dragged to that column agree, and no column maps beyond the duration.
struct TTimeLine {
  static constexpr int TrackPixels = 703;
  // Handles closer than this are pushed apart to HandleGap.
  static constexpr int HandleMinDistance = 10;
  static constexpr int HandleGap = 11;

  // Column of a time (rounded), 0..TrackPixels for times inside the duration.
  static int TimeToPixel(int64_t TimeUs, int64_t DurationUs);
  // Time of a column, clamped to 0..DurationUs.
  static int64_t PixelToTime(int Pixel, int64_t DurationUs);

  // A dragged handle's new column. The column is kept on the track; a start handle within
  // HandleMinDistance of the end handle goes HandleGap columns left of it, an end handle within
  // HandleMinDistance of the start handle HandleGap columns right of it (both still on the track).
  static int DragStart(int Wanted, int EndPixel);
  static int DragEnd(int Wanted, int StartPixel);
};

} // namespace halvex
