#pragma once
// Small text helpers shared by every layer. Any thread.
#include <cstdarg>
#include <string>
#include <vector>

namespace halvex {

// printf-style formatting into a string of any length (the C locale's number forms apply only as
// far as the process locale does; option texts use NumberText instead).
std::string FormatV(const char *Fmt, va_list Args);
std::string Format(const char *Fmt, ...) __attribute__((format(printf, 1, 2)));

// The text without blanks, tabs and line breaks at both ends.
std::string TrimBlanks(const std::string &Text);

// The lines of a text; "\n" and "\r\n" end a line, a last line without an ending counts.
std::vector<std::string> SplitLines(const std::string &Text);

} // namespace halvex
