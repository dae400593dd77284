#pragma once
// Drawing kit of the art generator: colours from the palette, fonts, icons in one stroke weight,
// button strips and panels. Everything is drawn in logical pixels on a painter that the caller
// scaled for 1x or 2x.
#include "shell/ui/Palette.h"

#include <QColor>
#include <QFont>
#include <QImage>
#include <QPainter>
#include <QRectF>
#include <QString>

namespace artgen {

namespace pal = halvex::palette;

inline QColor Col(pal::TColor C) { return QColor::fromRgba(C); }

// A transparent image of W x H logical pixels at Scale, and a painter ready to draw in logical
// coordinates with antialiasing.
QImage NewImage(int W, int H, int Scale);
void BeginPaint(QPainter &P, QImage &Image, int Scale);

QFont Font(double PixelSize, bool Bold = false);

// Text centred in a box; shrinks the font (down to MinPixel) until it fits the box width.
void DrawFittedText(QPainter &P, const QRectF &Box, const QString &Text, const QColor &Color, double PixelSize,
                    bool Bold, double MinPixel = 8.0, int Flags = Qt::AlignCenter);

// Pen of the one stroke weight (palette::StrokeWidth), round caps and joins.
QPen StrokePen(const QColor &Color, double Width = pal::StrokeWidth);

enum class TIcon {
  None, Film, Disc, Edit, Trash, Close, Minimise, Info, Gear, Play, Pause, Stop, Speaker, SpeakerMute, Camera,
  ChevronDown, ChevronUp, Folder, FolderOpen, Convert, Clock, Note, Sparkles, Crop, Check, Cross, TrimStart,
  TrimEnd, Reset, Download, Tiles, Keypad, Qwerty, TouchPhone, SlimPhone, Video, FlipVertical, FlipHorizontal
};

// An icon drawn in a square box (designed on a 24 x 24 grid), in one colour, in the one stroke
// weight (Weight > 1 only for the big round buttons, whose icons would look faint otherwise).
void DrawIcon(QPainter &P, TIcon Icon, const QRectF &Box, const QColor &Color, double Weight = 1.0);

enum class TButtonStyle {
  Primary,   // accent fill, light label: the actions
  Secondary, // raised panel with a border
  Ghost,     // no ground until the mouse is over it (title bar, player)
  Tool,      // tool bar: icon over label, ground on hover
  Close,     // like Ghost, red ground on hover
  Round,     // the big convert disc
  RoundStop, // the big cancel disc
  Tab,       // page switch: state 2 is "selected"
  Handle     // trim handle
};

struct TButton {
  const char *Name;
  TButtonStyle Style;
  TIcon Icon;
  const char *Label; // nullptr: icon only
};

// One state (0 normal, 1 hot, 2 pressed, 3 disabled) of a button of W x H in the box at X.
void DrawButtonState(QPainter &P, const TButton &B, int State, double X, double W, double H);

// Panels and wells of the backgrounds.
void FillRounded(QPainter &P, const QRectF &R, double Radius, const QColor &Fill, const QColor &Border = QColor());
// The product mark: a rounded accent square with a play arrow turning into a phone.
void DrawProductMark(QPainter &P, const QRectF &Box);

} // namespace artgen
