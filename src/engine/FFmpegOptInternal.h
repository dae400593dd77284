#pragma once
// Helpers shared by the option parser's units (FFmpegOpt*.cpp); not part of the engine's interface.
#include <cstdint>
#include <string>
#include <vector>

#include "platform/Text.h"

namespace halvex::optdetail {

// printf-style formatting into a string.
using halvex::Format;

// Whole-text number conversions (no blanks, an optional sign, nothing after the number).
bool ParseInt32(const std::string &Text, int &Value);
bool ParseInt64(const std::string &Text, int64_t &Value);
bool ParseUInt64(const std::string &Text, uint64_t &Value);
// Decimal floating-point text with "." whatever the locale; infinities and NaN are refused.
bool ParseFloat(const std::string &Text, float &Value);
bool ParseDouble(const std::string &Text, double &Value);

// Removes control characters and blanks at both ends.
std::string Trim(const std::string &Text);
// The text after the first colon of an option name ("" when there is none), and the part before.
std::string SpecifierOf(const std::string &Name);
std::string BaseName(const std::string &Name);
bool StartsWith(const std::string &Text, const char *Prefix);
bool SameTextNoCase(const std::string &A, const char *B);

} // namespace halvex::optdetail
