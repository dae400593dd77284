#pragma once
// Number and time texts of the job list and the option texts: locale-independent on purpose,
// every number written into an option text goes through NumberText.
#include <cstdint>
#include <string>

namespace halvex {

// A floating-point number as text: general format with up to 15 significant digits and no
// trailing zeros (25, 23.976, 1.33333333333333); scientific form ("1.5E-7" style) for values of
// 1E15 and more or below 0.00001. Every character after the first that is not a digit then
// becomes ".", so the decimal separator is always a point whatever the locale. A value that is
// not finite gives "0". Any thread.
std::string NumberText(double Value);

// Microseconds as "%.2d:%.2d:%.2d" (hours, minutes, seconds); hours are not reduced to a day:
// 90061000000 gives "25:01:01". Any thread.
std::string FormatDuration(int64_t Microseconds);

// Value with exactly Decimals digits after a "." (rounded), whatever the locale. Any thread.
std::string FixedText(double Value, int Decimals);

// Reads a whole text (blanks around it allowed) as a number in the forms above; false when the
// text is not one. Locale-independent.
bool TextToNumber(const std::string &Text, double &Value);
// Same for a decimal integer.
bool TextToInteger(const std::string &Text, int64_t &Value);

} // namespace halvex
