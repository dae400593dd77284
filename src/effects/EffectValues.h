#pragma once
// The twelve effect values of a job item with the two flip toggles, and the list of effect
// descriptors from which the editor's tabs, the "--effects" text of halvex and the pipeline's
// order are all built.
#include <cstdint>
#include <span>
#include <string>

namespace halvex {

class TFastBMP;
class TEffectState;

struct TEffectValues {
  int Brightness = 0; // -255..255
  int Contrast = 0;   // -255..255
  int Saturation = 0; // -255..255
  int Mosaic = 0;     // 0..30
  int Blur = 0;       // 0..10
  int Sharpen = 0;    // 0..10
  int Emboss = 0;     // 0..10, any value but 0 switches it on
  int Noise = 0;      // 0..255
  int OldFilm = 0;    // 0..30
  int Red = 0;        // -255..255
  int Green = 0;      // -255..255
  int Blue = 0;       // -255..255
  // The editor's toggles: upside-down and mirror (one at a time from the editor; both may be up).
  bool FlipVertical = false;
  bool FlipHorizontal = false;

  bool operator==(const TEffectValues &) const = default;
};

// One effect: its name in "--effects" texts, its tab caption, its slider range and step, the
// value it reads, and what it does to a raster when that value is not 0. Point effects give a
// table builder instead (the pipeline chains neighbouring tables into one pass); the others an
// apply function.
struct TEffectDescriptor {
  const char *Name;
  const char *Caption;
  int Min;
  int Max;
  int Step;
  int TEffectValues::*Field;
  // Point effect: fills the blue, green and red tables for Value.
  void (*BuildTables)(int Value, uint8_t *Blue, uint8_t *Green, uint8_t *Red);
  // Any other effect: applies Value to the raster in place.
  void (*Apply)(TFastBMP &Raster, int Value, TEffectState &State);
};

// The effects in tab order, which is also the order the pipeline applies them in (after the flips).
std::span<const TEffectDescriptor> EffectDescriptors();
// The descriptor of a name ("brightness", "oldfilm" ...) or a caption ("Old Film"), any case;
// nullptr when unknown.
const TEffectDescriptor *FindEffect(const std::string &Name);

// Each value clamped into its slider's range, as the editor's sliders do.
TEffectValues ClampEffectValues(const TEffectValues &Values);
// True when any of the twelve values is not 0 (the flips alone do not count): such an item gets a
// video hook in its conversion.
bool AnyEffect(const TEffectValues &Values);

// Reads "name=value,name=value..." (names as in the descriptors, any case, blanks around items
// allowed, an empty text sets nothing). Values are integers, clamped into the slider's range; a
// name given twice takes the last value. On an unknown name, a missing or non-integer value the
// result is false, Error says which item, and Values is unchanged.
bool ParseEffectsText(const std::string &Text, TEffectValues &Values, std::string &Error);
// Reads the flip choice "v" (upside down), "h" (mirror) or "none" (also "vertical",
// "horizontal", any case) into the two toggles. False with Error set otherwise.
bool ParseFlipText(const std::string &Text, TEffectValues &Values, std::string &Error);
// The non-zero values as an "--effects" text, in descriptor order ("" when none).
std::string FormatEffectsText(const TEffectValues &Values);

} // namespace halvex
