/*
 * Turns numbers and durations into text and reads them back. Floating-point values go through
 * std::to_chars and std::from_chars, which ignore the locale. The two readers share one trimming
 * helper, accept a text only when all of it is a number, and leave the caller's variable untouched
 * when they return false.
 */
#include "jobs/NumberText.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace halvex {

namespace {

// Line ends are cut only from the end of the text; a leading one stays and makes the readers fail.
std::string Trimmed(const std::string &Text) {
  size_t b = 0, e = Text.size();
  while (b < e && (Text[b] == ' ' || Text[b] == '\t'))
    ++b;
  while (e > b && (Text[e - 1] == ' ' || Text[e - 1] == '\t' || Text[e - 1] == '\r' || Text[e - 1] == '\n'))
    --e;
  return Text.substr(b, e - b);
}

} // namespace

std::string NumberText(double Value) {
  if (!std::isfinite(Value) || Value == 0)
    return "0";
  // 15 significant digits: one before the point and 14 after in scientific form.
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, Value, std::chars_format::scientific, 14);
  std::string sci(buf, res.ptr);
  // The digits and the power of ten are split here: 23.976 arrives as 2.39760000000000e+01 and
  // leaves digits 23976 with exponent 1.
  const size_t ePos = sci.find('e');
  const int exponent = std::atoi(sci.c_str() + ePos + 1);
  std::string digits;
  bool negative = false;
  for (size_t i = 0; i < ePos; ++i) {
    if (sci[i] == '-')
      negative = true;
    else if (sci[i] >= '0' && sci[i] <= '9')
      digits += sci[i];
  }
  while (digits.size() > 1 && digits.back() == '0')
    digits.pop_back();
  std::string text = negative ? "-" : "";
  if (exponent >= 15 || std::fabs(Value) < 0.00001) {
    text += digits.substr(0, 1);
    if (digits.size() > 1)
      text += "." + digits.substr(1);
    text += "E" + std::to_string(exponent);
  } else if (exponent < 0) {
    // 0.05 has digits 5 and exponent -2, so one zero goes between the point and the digits.
    text += "0." + std::string(static_cast<size_t>(-exponent - 1), '0') + digits;
  } else {
    // Exponent 1 puts two of the digits 23976 before the point; 2500 has digits 25 and exponent 3,
    // so two zeros are added back.
    const size_t intDigits = static_cast<size_t>(exponent) + 1;
    if (digits.size() <= intDigits) {
      text += digits + std::string(intDigits - digits.size(), '0');
    } else {
      text += digits.substr(0, intDigits) + "." + digits.substr(intDigits);
    }
  }
  for (size_t i = 1; i < text.size(); ++i)
    if (text[i] < '0' || text[i] > '9')
      text[i] = '.';
  return text;
}

std::string FormatDuration(int64_t Microseconds) {
  // Part seconds are dropped, not rounded: 3599999999 gives "00:59:59".
  const int64_t seconds = Microseconds / 1000000;
  const int64_t hours = seconds / 60 / 60;
  const int64_t minutes = (seconds / 60) % 60;
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.2lld:%.2lld:%.2lld", static_cast<long long>(hours),
                static_cast<long long>(minutes), static_cast<long long>(seconds % 60));
  return buf;
}

std::string FixedText(double Value, int Decimals) {
  if (!std::isfinite(Value))
    Value = 0;
  char buf[128];
  auto res = std::to_chars(buf, buf + sizeof buf, Value, std::chars_format::fixed, Decimals);
  // Fails when the text needs more than the 128 characters of the buffer.
  if (res.ec != std::errc())
    return "0";
  return std::string(buf, res.ptr);
}

bool TextToNumber(const std::string &Text, double &Value) {
  const std::string t = Trimmed(Text);
  if (t.empty())
    return false;
  const char *first = t.c_str();
  // std::from_chars does not accept a leading plus sign.
  if (*first == '+')
    ++first;
  double v = 0;
  auto res = std::from_chars(first, t.c_str() + t.size(), v);
  if (res.ec != std::errc() || res.ptr != t.c_str() + t.size() || !std::isfinite(v))
    return false;
  Value = v;
  return true;
}

bool TextToInteger(const std::string &Text, int64_t &Value) {
  const std::string t = Trimmed(Text);
  if (t.empty())
    return false;
  const char *first = t.c_str();
  if (*first == '+')
    ++first;
  int64_t v = 0;
  auto res = std::from_chars(first, t.c_str() + t.size(), v);
  if (res.ec != std::errc() || res.ptr != t.c_str() + t.size())
    return false;
  Value = v;
  return true;
}

} // namespace halvex
