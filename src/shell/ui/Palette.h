#pragma once
// The program's colours, fonts and line weights: the one place the look is decided.
//
// A calm dark theme: charcoal window and panels, light text, and one accent colour that marks
// what acts (buttons that start something, the selected row, progress). Green and red are kept
// for verdicts only (done, fits / does not fit, failed).
//
// Plain constants with no Qt include, so the art generator (build time) and every window share
// them. Colours are 0xAARRGGBB, the layout of QRgb: QColor::fromRgba(palette::Accent) or
// QColor(palette::Accent) (alpha ignored) in Qt code; Hex() gives "#rrggbb" for style sheets.
#include <array>
#include <cstdint>

namespace halvex::palette {

using TColor = std::uint32_t;

// Surfaces, from the deepest to the most raised.
inline constexpr TColor Window = 0xFF1B1E23;      // window background, outside the panels
inline constexpr TColor PanelSunken = 0xFF15171B; // wells: video display, edits, the list area
inline constexpr TColor Panel = 0xFF23272D;       // panels on the window
inline constexpr TColor PanelRaised = 0xFF2C3138; // buttons at rest, the hot list row, tabs
inline constexpr TColor PanelHot = 0xFF363C45;    // buttons under the mouse
inline constexpr TColor PanelPressed = 0xFF1F2328;
inline constexpr TColor Line = 0xFF3A414B;        // panel borders and separators
inline constexpr TColor LineStrong = 0xFF4C5560;  // outlines of silhouettes and boxes on panels

// Text.
inline constexpr TColor Text = 0xFFE6E9ED;        // body text and labels
inline constexpr TColor TextStrong = 0xFFFFFFFF;  // titles, text on the accent
inline constexpr TColor TextDim = 0xFFA2A9B3;     // secondary text (other rows, hints)
inline constexpr TColor TextFaint = 0xFF6C747F;   // captions of empty states
inline constexpr TColor TextDisabled = 0xFF555C66;

// The accent: actions, the selection, progress.
inline constexpr TColor Accent = 0xFF3B9EEA;
inline constexpr TColor AccentHot = 0xFF5DB2F2;
inline constexpr TColor AccentPressed = 0xFF2C7FC2;
inline constexpr TColor AccentMuted = 0xFF1F3F5C; // selected row, accent-tinted panels
inline constexpr TColor AccentDisabled = 0xFF2A3744;

// Verdicts.
inline constexpr TColor Success = 0xFF4CBB7F;     // finished, fits the device
inline constexpr TColor Danger = 0xFFE2625B;      // failed, does not fit
inline constexpr TColor Warning = 0xFFE7AA45;

// Silhouettes and pictures: one stroke weight everywhere (logical pixels; 2x doubles it).
inline constexpr double StrokeWidth = 1.5;
inline constexpr TColor DeviceBody = 0xFF2F353D;  // body fill of device silhouettes
inline constexpr TColor DeviceScreen = 0xFF101317;
inline constexpr TColor DeviceStroke = 0xFFB9C1CB;

// Fonts: DejaVu Sans is what the program ships with (Debian fonts-dejavu-core).
inline constexpr const char *FontFamily = "DejaVu Sans";
inline constexpr int FontPixelSmall = 11;  // list details, hints
inline constexpr int FontPixelNormal = 12; // labels, buttons
inline constexpr int FontPixelLarge = 14;  // headings
inline constexpr int CornerRadius = 6;     // panels and buttons
inline constexpr int WindowCornerRadius = 9;

// Parts of a colour.
constexpr int Red(TColor C) { return int((C >> 16) & 0xFF); }
constexpr int Green(TColor C) { return int((C >> 8) & 0xFF); }
constexpr int Blue(TColor C) { return int(C & 0xFF); }
constexpr int Alpha(TColor C) { return int((C >> 24) & 0xFF); }
constexpr TColor WithAlpha(TColor C, int A) { return (TColor(A & 0xFF) << 24) | (C & 0x00FFFFFF); }

// Mix of two colours, T in 0..256 parts of B.
constexpr TColor Mix(TColor A, TColor B, int T) {
  auto part = [T](int a, int b) { return TColor((a * (256 - T) + b * T) / 256); };
  return (part(Alpha(A), Alpha(B)) << 24) | (part(Red(A), Red(B)) << 16) | (part(Green(A), Green(B)) << 8) |
         part(Blue(A), Blue(B));
}

// "#rrggbb" for style sheets (a terminated array of 8 characters).
constexpr std::array<char, 8> Hex(TColor C) {
  constexpr char digits[] = "0123456789abcdef";
  std::array<char, 8> s{};
  s[0] = '#';
  for (int i = 0; i < 6; ++i)
    s[1 + i] = digits[(C >> (20 - 4 * i)) & 0xF];
  s[7] = '\0';
  return s;
}

} // namespace halvex::palette
