/*
 * Keeps the twelve picture effects in one table and derives the rest from it: name lookup,
 * clamping, the test for active values, and the text form read and written for "--effects". Each
 * row ties a name and a range to a TEffectValues field through a member pointer, so a loop over
 * the rows reaches the values without naming a field. A row also carries either a table builder or
 * an apply function, both driven by the field's value. Parsing runs from text through FindEffect
 * and the range clamp into the field; formatting walks the same rows back to text. The flips sit
 * outside the table and have their own parser.
 */
#include "effects/EffectValues.h"

#include "effects/EffectPipeline.h"
#include "effects/FastBMP.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <vector>

namespace halvex {

namespace {

void BrightnessTables(int Value, uint8_t *Blue, uint8_t *Green, uint8_t *Red) {
  BuildBrightnessTable(Value, Blue);
  std::copy_n(Blue, 256, Green);
  std::copy_n(Blue, 256, Red);
}
void ContrastTables(int Value, uint8_t *Blue, uint8_t *Green, uint8_t *Red) {
  BuildContrastTable(Value, Blue);
  std::copy_n(Blue, 256, Green);
  std::copy_n(Blue, 256, Red);
}
// The colour offsets are three separate passes, each clamped on its own.
void RedTables(int Value, uint8_t *Blue, uint8_t *Green, uint8_t *Red) {
  // Delta 0 fills a table with Table[i] = i, so the channels that are not meant pass through
  // unchanged.
  BuildOffsetTable(0, Blue);
  BuildOffsetTable(0, Green);
  BuildOffsetTable(Value, Red);
}
void GreenTables(int Value, uint8_t *Blue, uint8_t *Green, uint8_t *Red) {
  BuildOffsetTable(0, Blue);
  BuildOffsetTable(Value, Green);
  BuildOffsetTable(0, Red);
}
void BlueTables(int Value, uint8_t *Blue, uint8_t *Green, uint8_t *Red) {
  BuildOffsetTable(Value, Blue);
  BuildOffsetTable(0, Green);
  BuildOffsetTable(0, Red);
}

// Moves the slider's -255..255 onto ApplySaturation's 0..510: -255 becomes 0 (grey), 1 becomes
// 256, which keeps the picture, and 255 becomes 510.
void Saturation(TFastBMP &Raster, int Value, TEffectState &) { Raster.ApplySaturation(Value + 255); }
void Mosaic(TFastBMP &Raster, int Value, TEffectState &) { Raster.ApplyMosaic(Value, Value); }
void Blur(TFastBMP &Raster, int Value, TEffectState &) { Raster.ApplyBlur(Value); }
void Sharpen(TFastBMP &Raster, int Value, TEffectState &) { Raster.ApplySharpen(Value); }
// The value is dropped because ApplyEmboss has no strength: 1 and 10 give the same picture.
void Emboss(TFastBMP &Raster, int, TEffectState &) { Raster.ApplyEmboss(); }
void Noise(TFastBMP &Raster, int Value, TEffectState &State) { Raster.ApplyMonoNoise(Value, State.Random()); }
// The old film's fade to grey: 25/256 of the colour less per step, fully grey from 11 up.
void OldFilmGrading(TFastBMP &Raster, int Value, TEffectState &) {
  // Value 1 gives 230 and 10 gives 5; 11 would give -20 and is held at 0.
  Raster.ApplySaturation(std::max(0, 255 - 25 * Value));
}

constexpr int ColourRange = 255;

// Row order also fixes the order of FormatEffectsText. Every range contains 0, the value that
// AnyEffect and FormatEffectsText take as off. A new row needs its own field, a larger array size
// and exactly one of the last two pointers set.
const std::array<TEffectDescriptor, 12> Descriptors = {{
    {"brightness", "Brightness", -ColourRange, ColourRange, 10, &TEffectValues::Brightness, BrightnessTables, nullptr},
    {"contrast", "Contrast", -ColourRange, ColourRange, 10, &TEffectValues::Contrast, ContrastTables, nullptr},
    {"saturation", "Saturation", -ColourRange, ColourRange, 10, &TEffectValues::Saturation, nullptr, Saturation},
    {"mosaic", "Mosaic", 0, 30, 1, &TEffectValues::Mosaic, nullptr, Mosaic},
    {"blur", "Blur", 0, 10, 1, &TEffectValues::Blur, nullptr, Blur},
    {"sharpen", "Sharpen", 0, 10, 1, &TEffectValues::Sharpen, nullptr, Sharpen},
    {"emboss", "Emboss", 0, 10, 1, &TEffectValues::Emboss, nullptr, Emboss},
    {"noise", "Noise", 0, 255, 10, &TEffectValues::Noise, nullptr, Noise},
    {"oldfilm", "Old Film", 0, 30, 1, &TEffectValues::OldFilm, nullptr, OldFilmGrading},
    {"red", "Red", -ColourRange, ColourRange, 10, &TEffectValues::Red, RedTables, nullptr},
    {"green", "Green", -ColourRange, ColourRange, 10, &TEffectValues::Green, GreenTables, nullptr},
    {"blue", "Blue", -ColourRange, ColourRange, 10, &TEffectValues::Blue, BlueTables, nullptr},
}};

// The cast to unsigned char matters: std::tolower is undefined for negative values other than EOF,
// and a plain char can be negative.
std::string Lower(std::string_view Text) {
  std::string out(Text);
  for (char &c : out)
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// The result is a view into the caller's characters and must not outlive them.
std::string_view Trim(std::string_view Text) {
  while (!Text.empty() && std::isspace(static_cast<unsigned char>(Text.front())))
    Text.remove_prefix(1);
  while (!Text.empty() && std::isspace(static_cast<unsigned char>(Text.back())))
    Text.remove_suffix(1);
  return Text;
}

std::string KnownNames() {
  std::string names;
  for (const auto &effect : Descriptors) {
    if (!names.empty())
      names += ", ";
    names += effect.Name;
  }
  return names;
}

} // namespace

std::span<const TEffectDescriptor> EffectDescriptors() { return Descriptors; }

// Only outer blanks are trimmed: " Old Film " and "OLDFILM" both match, "old-film" does not.
const TEffectDescriptor *FindEffect(const std::string &Name) {
  const std::string wanted = Lower(Trim(Name));
  for (const auto &effect : Descriptors)
    if (wanted == effect.Name || wanted == Lower(effect.Caption))
      return &effect;
  return nullptr;
}

TEffectValues ClampEffectValues(const TEffectValues &Values) {
  TEffectValues out = Values;
  for (const auto &effect : Descriptors)
    out.*effect.Field = std::clamp(out.*effect.Field, effect.Min, effect.Max);
  return out;
}

bool AnyEffect(const TEffectValues &Values) {
  return std::any_of(Descriptors.begin(), Descriptors.end(),
                     [&](const TEffectDescriptor &effect) { return Values.*effect.Field != 0; });
}

bool ParseEffectsText(const std::string &Text, TEffectValues &Values, std::string &Error) {
  // Work goes into a copy that starts from Values, so effects the text doesn't name keep their
  // value and an error halfway leaves the caller's struct alone.
  TEffectValues parsed = Values;
  std::string_view rest(Text);
  while (true) {
    const size_t comma = rest.find(',');
    // Without a comma the count is npos and substr takes the whole rest. Empty items are skipped,
    // so a trailing or doubled comma is accepted.
    const std::string_view item = Trim(rest.substr(0, comma));
    if (!item.empty()) {
      const size_t equals = item.find('=');
      if (equals == std::string_view::npos) {
        Error = "Effect \"" + std::string(item) + "\" has no value (write name=value)";
        return false;
      }
      const std::string name(Trim(item.substr(0, equals)));
      const TEffectDescriptor *effect = FindEffect(name);
      if (!effect) {
        Error = "Unknown effect \"" + name + "\" (known: " + KnownNames() + ")";
        return false;
      }
      std::string_view number = Trim(item.substr(equals + 1));
      // std::from_chars reads a leading minus but rejects a plus, so the plus is removed first.
      if (!number.empty() && number.front() == '+')
        number.remove_prefix(1);
      long long value = 0;
      const auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), value);
      // The number must reach the end of the item, so "5x" and "1.5" fail. A pure digit string too
      // long for long long still gets past this test.
      if (number.empty() || end != number.data() + number.size() ||
          (ec != std::errc() && ec != std::errc::result_out_of_range)) {
        Error = "Invalid value \"" + std::string(Trim(item.substr(equals + 1))) + "\" for effect \"" + effect->Name +
                "\" (an integer from " + std::to_string(effect->Min) + " to " + std::to_string(effect->Max) + ")";
        return false;
      }
      // On overflow from_chars leaves value at 0, so the sign alone picks the limit: twenty nines
      // after a minus give Min.
      if (ec == std::errc::result_out_of_range)
        value = number.front() == '-' ? effect->Min : effect->Max;
      // Clamping happens in long long, before narrowing: 4294967296 becomes Max instead of
      // wrapping to 0 in an int.
      parsed.*effect->Field = static_cast<int>(std::clamp<long long>(value, effect->Min, effect->Max));
    }
    if (comma == std::string_view::npos)
      break;
    rest.remove_prefix(comma + 1);
  }
  Values = parsed;
  return true;
}

// Each accepted word sets both toggles, so an earlier choice is replaced and not added to. Unlike
// the effects text, an empty text is an error.
bool ParseFlipText(const std::string &Text, TEffectValues &Values, std::string &Error) {
  const std::string flip = Lower(Trim(Text));
  if (flip == "v" || flip == "vertical") {
    Values.FlipVertical = true;
    Values.FlipHorizontal = false;
  } else if (flip == "h" || flip == "horizontal") {
    Values.FlipVertical = false;
    Values.FlipHorizontal = true;
  } else if (flip == "none") {
    Values.FlipVertical = Values.FlipHorizontal = false;
  } else {
    Error = "Invalid flip \"" + std::string(Trim(Text)) + "\" (v, h or none)";
    return false;
  }
  return true;
}

// Parsing the result into default values restores the twelve values if they were in range; the
// flips are not part of the text.
std::string FormatEffectsText(const TEffectValues &Values) {
  std::string text;
  for (const auto &effect : Descriptors) {
    const int value = Values.*effect.Field;
    if (value == 0)
      continue;
    if (!text.empty())
      text += ',';
    text += std::string(effect.Name) + "=" + std::to_string(value);
  }
  return text;
}

} // namespace halvex
