/*
 * Formats printf-style text into strings and cuts text into trimmed pieces and lines. Format
 * gathers its variable arguments and leaves the work to FormatV; the other functions stand alone,
 * and none shares state with another.
 */
#include "platform/Text.h"

#include <cstdio>

namespace halvex {

std::string FormatV(const char *Fmt, va_list Args) {
  char small[1024];
  va_list copy;
  va_copy(copy, Args);
  const int need = std::vsnprintf(small, sizeof small, Fmt, copy);
  va_end(copy);
  if (need < 0)
    return std::string();
  // vsnprintf's count leaves out the terminating zero: 1023 characters still fit in small, 1024
  // need the second pass.
  if (static_cast<size_t>(need) < sizeof small)
    return std::string(small, static_cast<size_t>(need));
  std::string text(static_cast<size_t>(need) + 1, '\0');
  // A va_list that vsnprintf has walked cannot be used again, so each pass gets its own copy of
  // Args.
  va_copy(copy, Args);
  std::vsnprintf(text.data(), text.size(), Fmt, copy);
  va_end(copy);
  text.resize(static_cast<size_t>(need));
  return text;
}

std::string Format(const char *Fmt, ...) {
  va_list args;
  va_start(args, Fmt);
  std::string text = FormatV(Fmt, args);
  va_end(args);
  return text;
}

std::string TrimBlanks(const std::string &Text) {
  const char *blanks = " \t\r\n\v\f";
  const size_t first = Text.find_first_not_of(blanks);
  if (first == std::string::npos)
    return std::string();
  const size_t last = Text.find_last_not_of(blanks);
  return Text.substr(first, last - first + 1);
}

std::vector<std::string> SplitLines(const std::string &Text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < Text.size()) {
    size_t end = Text.find('\n', start);
    if (end == std::string::npos)
      end = Text.size();
    std::string line = Text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r')
      line.pop_back();
    lines.push_back(std::move(line));
    // Skips the line feed: "a\n\nb" gives "a", "" and "b", while "a\n" gives one line.
    start = end + 1;
  }
  return lines;
}

} // namespace halvex
