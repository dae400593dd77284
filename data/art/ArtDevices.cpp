// Profile pictures: flat device silhouettes in one line weight, recognisable per family (Lumia
// tiles and three keys, Asha keypads and keyboards, Symbian touch phones with their menu key,
// sliders and tablets), and format tiles for the generic video and audio profiles.
#include "ArtKit.h"
#include "ArtPictures.h"
#include "shell/ui/ArtNames.h"

#include <QPainterPath>

#include <map>

namespace artgen {
namespace {

// Draws the picture for one conversion profile: a card, a small vector drawing of a device or
// format tile, and a label. DrawProfilePicture is the way in. It looks the picture name up in the
// table from Devices, falls back to ForCategory, centres the body rectangle and hands it to the
// drawer for the entry's TForm. The drawers paint back to front from shared helpers such as
// Outline, ScreenAt and KeyGrid, so the order of calls decides what covers what. The painter is
// shared by all of them, and a pen or brush set in a drawer stays set after it returns.
enum class TForm {
  Touch,        // slab with a full screen
  Keypad,       // candy bar: small screen over a number keypad
  QwertyBar,    // candy bar: screen over a keyboard
  SliderKeypad, // portrait slider: screen half pushed up over a keypad
  SliderQwerty, // landscape slider: screen over a keyboard, both wide
  TiltQwerty,   // landscape screen tilted up over a keyboard
  Twist,        // keypad bar with a turning top half
  Tablet,       // internet tablet: wide screen, keys at the sides
  CameraBack,   // seen from the back: the big camera
  VideoTile,
  AudioTile,
  WebTile,
  Generic       // a name nobody drew: a plain tile
};

// Only DrawTouch reads this. None also removes the earpiece and lets the screen grow into the
// space the key row would take.
enum class TKeys { None, Lumia, One, Three };

// One table entry. W, H and Radius serve the drawers in general, while the other fields belong to
// single forms: Keys, Tiles and Chamfer to DrawTouch, Hd to DrawVideoTile, Square to
// DrawQwertyBar. Setting one of them on another form changes nothing.
struct TDevice {
  TForm Form = TForm::Generic;
  double W = 34, H = 64; // body in logical pixels
  double Radius = 6;
  TKeys Keys = TKeys::None;
  bool Tiles = false;    // Lumia start screen
  bool Hd = false;       // HD format tile
  bool Square = false;   // squarish screen (E6, X5)
  bool Chamfer = false;  // cut corners (X7)
};

// The one builder that sets Keys and Tiles. Chamfer stays false and has to be set on the result,
// as the X7 entry does.
TDevice Touch(double W, double H, double R, TKeys K, bool Tiles = false) {
  TDevice d;
  d.Form = TForm::Touch;
  d.W = W;
  d.H = H;
  d.Radius = R;
  d.Keys = K;
  d.Tiles = Tiles;
  return d;
}

// For the forms without a touch key row: Keys stays None and the flags stay false, so callers set
// Hd or Square on the returned copy.
TDevice Of(TForm F, double W, double H, double R) {
  TDevice d;
  d.Form = F;
  d.W = W;
  d.H = H;
  d.Radius = R;
  return d;
}

TDevice Lumia(double W, double H, double R) { return Touch(W, H, R, TKeys::Lumia, true); }

// Keys are matched exactly, including case, against the Picture argument of DrawProfilePicture.
// The map is built on the first call and then lives to the end of the program, so the returned
// reference and its iterators stay valid.
const std::map<QString, TDevice> &Devices() {
  static const std::map<QString, TDevice> devices = [] {
    std::map<QString, TDevice> d;
    // Lumia: tiles and the three keys; the 800 and 900 are rounder, the 920 rounder still.
    d[QStringLiteral("LUMIA510")] = Lumia(35, 66, 5);
    d[QStringLiteral("LUMIA610")] = Lumia(34, 65, 6);
    d[QStringLiteral("LUMIA610C")] = Lumia(34, 65, 6);
    d[QStringLiteral("LUMIA710")] = Lumia(35, 66, 5);
    d[QStringLiteral("LUMIA800")] = Lumia(33, 65, 10);
    d[QStringLiteral("LUMIA800C")] = Lumia(33, 65, 10);
    d[QStringLiteral("LUMIA810")] = Lumia(36, 67, 6);
    d[QStringLiteral("LUMIA820")] = Lumia(36, 67, 8);
    d[QStringLiteral("LUMIA822")] = Lumia(36, 67, 8);
    d[QStringLiteral("LUMIA900")] = Lumia(36, 69, 10);
    d[QStringLiteral("LUMIA920")] = Lumia(37, 70, 11);
    d[QStringLiteral("LUMIA928")] = Lumia(37, 69, 7);
    d[QStringLiteral("LUMIA1020")] = Of(TForm::CameraBack, 37, 70, 9);
    d[QStringLiteral("PUREVIEW808")] = Of(TForm::CameraBack, 36, 68, 8);
    // N series and the other Symbian touch phones: one menu key under the screen.
    d[QStringLiteral("N8")] = Touch(35, 66, 6, TKeys::One);
    d[QStringLiteral("N9")] = Touch(35, 68, 11, TKeys::None);
    d[QStringLiteral("N603")] = Touch(34, 63, 7, TKeys::One);
    d[QStringLiteral("N700")] = Touch(32, 60, 6, TKeys::One);
    d[QStringLiteral("N701")] = Touch(34, 64, 6, TKeys::One);
    d[QStringLiteral("702T")] = Touch(34, 64, 6, TKeys::One);
    d[QStringLiteral("T7")] = Touch(34, 64, 5, TKeys::One);
    d[QStringLiteral("ORO")] = Touch(33, 62, 8, TKeys::One);
    d[QStringLiteral("N900")] = Of(TForm::SliderQwerty, 66, 36, 6);
    d[QStringLiteral("N950")] = Of(TForm::SliderQwerty, 66, 34, 4);
    d[QStringLiteral("N97")] = Of(TForm::TiltQwerty, 66, 36, 6);
    d[QStringLiteral("N97MINI")] = Of(TForm::TiltQwerty, 60, 34, 6);
    d[QStringLiteral("N86")] = Of(TForm::SliderKeypad, 34, 62, 6);
    d[QStringLiteral("N810")] = Of(TForm::Tablet, 70, 40, 6);
    // X series.
    d[QStringLiteral("X1")] = Of(TForm::SliderKeypad, 34, 62, 8);
    d[QStringLiteral("X2")] = Of(TForm::Keypad, 32, 64, 5);
    d[QStringLiteral("X3")] = Of(TForm::SliderKeypad, 32, 60, 4);
    {
      // At 46 x 48 this body is under the height of 55 and over the width of 44 that DrawQwertyBar
      // tests, so it gets the flatter square screen and eight key columns.
      TDevice x5 = Of(TForm::QwertyBar, 46, 48, 8);
      x5.Square = true;
      d[QStringLiteral("X5")] = x5;
    }
    d[QStringLiteral("X6")] = Touch(35, 67, 6, TKeys::Three);
    {
      // With Chamfer set, the radius of 3 and the key choice are not used: DrawTouch takes its
      // cut-corner branch and returns early.
      TDevice x7 = Touch(38, 68, 3, TKeys::None);
      x7.Chamfer = true;
      d[QStringLiteral("X7")] = x7;
    }
    // E series: keyboards.
    d[QStringLiteral("E5")] = Of(TForm::QwertyBar, 40, 64, 6);
    {
      // At 62 high this one takes the 0.85 screen ratio in DrawQwertyBar, unlike the 48 high X5.
      TDevice e6 = Of(TForm::QwertyBar, 40, 62, 5);
      e6.Square = true;
      d[QStringLiteral("E6")] = e6;
    }
    d[QStringLiteral("E66")] = Of(TForm::QwertyBar, 40, 64, 7);
    d[QStringLiteral("E7")] = Of(TForm::SliderQwerty, 68, 34, 5);
    d[QStringLiteral("E73")] = Of(TForm::QwertyBar, 40, 66, 5);
    // Asha.
    d[QStringLiteral("ASHA201")] = Of(TForm::QwertyBar, 42, 64, 7);
    d[QStringLiteral("ASHA302")] = Of(TForm::QwertyBar, 40, 64, 5);
    d[QStringLiteral("ASHA300")] = Of(TForm::Keypad, 32, 64, 6);
    d[QStringLiteral("ASHA309")] = Touch(35, 63, 7, TKeys::One);
    d[QStringLiteral("ASHA311")] = Touch(35, 64, 8, TKeys::One);
    // 5 series (XpressMusic).
    d[QStringLiteral("N5230")] = Touch(34, 64, 6, TKeys::Three);
    d[QStringLiteral("N5530")] = Touch(34, 60, 6, TKeys::Three);
    d[QStringLiteral("N5630")] = Of(TForm::Keypad, 31, 64, 4);
    d[QStringLiteral("N5700")] = Of(TForm::Twist, 32, 68, 5);
    d[QStringLiteral("N5800")] = Touch(35, 66, 6, TKeys::Three);
    // Other phones: classic bars.
    for (const char *n : {"N3050", "N3070", "N3080", "N3090", "N3110", "C2", "OTHERS"})
      d[QString::fromLatin1(n)] = Of(TForm::Keypad, 32, 64, 6);
    // Has to follow the loop above, which also stores N3110. The later assignment wins and gives
    // it a height of 66 and a radius of 4 in place of 64 and 6.
    d[QStringLiteral("N3110")] = Of(TForm::Keypad, 32, 66, 4);
    d[QStringLiteral("C6")] = Of(TForm::SliderKeypad, 35, 64, 6);
    d[QStringLiteral("C7")] = Touch(35, 66, 6, TKeys::Three);
    // Formats.
    for (const char *n : {"3GP", "3GP2", "ASF", "AVI", "DV", "FLV", "M4V", "MKV", "MOV", "MP4", "MPG", "SWF",
                          "WMV", "OGG"})
      d[QString::fromLatin1(n)] = Of(TForm::VideoTile, 58, 46, 5);
    // Same tile size as the plain formats. The flag only adds the HD badge, which sticks out past
    // the body.
    for (const char *n : {"HDAVI", "HDMKV", "HDMOV", "HDMP4", "HDMPG", "HDTS", "HDWMV"}) {
      TDevice t = Of(TForm::VideoTile, 58, 46, 5);
      t.Hd = true;
      d[QString::fromLatin1(n)] = t;
    }
    for (const char *n : {"FACEBOOK", "MYSPACE", "YAHOO", "YOUTUBE"})
      d[QString::fromLatin1(n)] = Of(TForm::WebTile, 60, 46, 5);
    for (const char *n : {"AAC", "AC3", "AIFF", "AU", "FLAC", "M4A", "MKA", "MP3", "WAV", "WMA"})
      d[QString::fromLatin1(n)] = Of(TForm::AudioTile, 50, 50, 10);
    return d;
  }();
  return devices;
}

// The drawing for a name nobody drew: by the profile's category.
TDevice ForCategory(int Category) {
  switch (Category) {
  case 1: return Lumia(35, 66, 7);
  case 2: return Touch(34, 64, 6, TKeys::One);
  case 3: return Touch(35, 66, 6, TKeys::None);
  case 4: return Of(TForm::QwertyBar, 40, 64, 6);
  case 5: return Of(TForm::Keypad, 32, 64, 6);
  case 6: return Touch(34, 64, 6, TKeys::Three);
  default: return Of(TForm::Generic, 58, 46, 6);
  }
}

const QColor Body() { return Col(pal::DeviceBody); }
const QColor Ink() { return Col(pal::DeviceStroke); }
const QColor Screen() { return Col(pal::DeviceScreen); }
const QColor KeyFill() { return Col(pal::LineStrong); }

// Leaves its pen and brush set on the painter. A caller that goes on to fill shapes without a
// border must set Qt::NoPen itself, or they get the ink stroke too.
void Outline(QPainter &P, const QRectF &R, double Radius, const QColor &Fill) {
  P.setPen(StrokePen(Ink()));
  P.setBrush(Fill);
  P.drawRoundedRect(R, Radius, Radius);
}

// A screen with a faint glow, and what it shows.
void ScreenAt(QPainter &P, const QRectF &R, double Radius, bool Tiles) {
  // The painter is saved here and restored at the end, so the caller's pen and brush survive the
  // gradient and the tiles.
  P.save();
  P.setPen(Qt::NoPen);
  QLinearGradient g(R.topLeft(), R.bottomRight());
  g.setColorAt(0, Col(pal::Mix(pal::DeviceScreen, pal::Accent, 48)));
  g.setColorAt(1, Screen());
  P.setBrush(g);
  P.drawRoundedRect(R, Radius, Radius);
  if (Tiles) {
    // The tile start screen: two columns, one wide tile.
    const double m = 2.5, gap = 1.6;
    // Two columns share what the margins and the gap leave. For a 35 x 66 Lumia the screen is 29
    // wide, so cw is (29 - 5 - 1.6) / 2 = 11.2.
    const double cw = (R.width() - 2 * m - gap) / 2;
    double y = R.top() + m + 1;
    int row = 0;
    // Draws only rows that fit whole. On that 29 x 48 screen a tile is 10.08 high and the step is
    // 11.68, so rows start 3.5, 15.18 and 26.86 below the top. A fourth would end at 48.62, past
    // the limit of 45.5. The step must stay positive for the loop to end, so the screen must not
    // be narrower than the margins and gap.
    while (y + cw * 0.9 < R.bottom() - m) {
      // The third row is the wide one, so a screen with room for only two rows shows none.
      const bool wide = row == 2;
      const pal::TColor tint = (row % 2) ? pal::AccentPressed : pal::Accent;
      P.setBrush(Col(tint));
      if (wide) {
        P.drawRect(QRectF(R.left() + m, y, 2 * cw + gap, cw * 0.9));
      } else {
        P.drawRect(QRectF(R.left() + m, y, cw, cw * 0.9));
        // The right tile takes the opposite tint of the left one, and the pair swaps on each row,
        // giving a checkerboard.
        P.setBrush(Col(row % 2 ? pal::Accent : pal::AccentPressed));
        P.drawRect(QRectF(R.left() + m + cw + gap, y, cw, cw * 0.9));
      }
      y += cw * 0.9 + gap;
      ++row;
    }
  }
  P.restore();
}

// Fills R exactly: the gaps are fixed at 1.4 and the keys share the rest. A 22 wide grid of 3
// columns gives keys of (22 - 2.8) / 3 = 6.4. Rows and Cols must be at least 1, and R must be
// larger than the sum of the gaps, or the key sizes turn negative.
void KeyGrid(QPainter &P, const QRectF &R, int Rows, int Cols, double KeyRadius) {
  P.save();
  P.setPen(Qt::NoPen);
  P.setBrush(KeyFill());
  const double gx = 1.4, gy = 1.4;
  const double kw = (R.width() - (Cols - 1) * gx) / Cols;
  const double kh = (R.height() - (Rows - 1) * gy) / Rows;
  for (int r = 0; r < Rows; ++r)
    for (int c = 0; c < Cols; ++c)
      P.drawRoundedRect(QRectF(R.left() + c * (kw + gx), R.top() + r * (kh + gy), kw, kh), KeyRadius, KeyRadius);
  P.restore();
}

// Navigation key: a ring with a centre key.
void NaviKey(QPainter &P, QPointF C, double R) {
  P.save();
  P.setPen(StrokePen(Ink(), 1.0));
  P.setBrush(Qt::NoBrush);
  P.drawEllipse(C, R, R);
  P.setPen(Qt::NoPen);
  P.setBrush(KeyFill());
  P.drawEllipse(C, R * 0.45, R * 0.45);
  P.restore();
}

// Two separate drawings: the cut-corner body, which returns early, and the rounded body, whose
// margins depend on the keys.
void DrawTouch(QPainter &P, const QRectF &B, const TDevice &D) {
  if (D.Chamfer) {
    // The cut runs from 6 along one edge to 6 along the other, so the eight points below go
    // clockwise from the top edge.
    const double c = 6;
    QPainterPath body;
    body.moveTo(B.left() + c, B.top());
    body.lineTo(B.right() - c, B.top());
    body.lineTo(B.right(), B.top() + c);
    body.lineTo(B.right(), B.bottom() - c);
    body.lineTo(B.right() - c, B.bottom());
    body.lineTo(B.left() + c, B.bottom());
    body.lineTo(B.left(), B.bottom() - c);
    body.lineTo(B.left(), B.top() + c);
    body.closeSubpath();
    P.setPen(StrokePen(Ink()));
    P.setBrush(Body());
    P.drawPath(body);
    // The four corner grilles.
    P.setPen(StrokePen(KeyFill(), 1.0));
    for (const QPointF &corner : {B.topLeft(), B.topRight(), B.bottomLeft(), B.bottomRight()}) {
      // The signs point from each corner towards the centre, so one pair of offsets serves all
      // four. The grille joins (3, 7.5) and (7.5, 3) measured from the corner, which makes it
      // parallel to the cut between (0, 6) and (6, 0) and keeps it inside the body.
      const double sx = corner.x() < B.center().x() ? 1 : -1, sy = corner.y() < B.center().y() ? 1 : -1;
      P.drawLine(corner + QPointF(sx * 3, sy * 7.5), corner + QPointF(sx * 7.5, sy * 3));
    }
    ScreenAt(P, B.adjusted(3.5, 8, -3.5, -8), 1, false);
    return;
  }
  Outline(P, B, D.Radius, Body());
  const bool keys = D.Keys != TKeys::None;
  // The rounder bodies get half a pixel more at the sides, so that the screen corners keep clear
  // of the curved outline.
  const double side = D.Radius >= 10 ? 3.5 : 3;
  // With keys, 8 is kept free above for the earpiece and 10 below for the key row. Without keys
  // both are side + 2: the 35 x 68 N9 has a radius of 11, so side is 3.5 and its screen is 28 x
  // 57.
  const double top = D.Keys == TKeys::None ? side + 2 : 8;
  const double bottom = keys ? 10 : side + 2;
  ScreenAt(P, B.adjusted(side, top, -side, -bottom), qMax(1.0, D.Radius - 5), D.Tiles);
  // Earpiece.
  P.setPen(Qt::NoPen);
  P.setBrush(KeyFill());
  if (D.Keys != TKeys::None)
    P.drawRoundedRect(QRectF(B.center().x() - 4, B.top() + 3.2, 8, 1.6), 0.8, 0.8);
  // Centre line of the key row, halfway up the strip of 10 left free under the screen.
  const double ky = B.bottom() - 5;
  const double cx = B.center().x();
  switch (D.Keys) {
  case TKeys::None:
    break;
  case TKeys::Lumia: {
    // Back, start, search.
    P.setPen(StrokePen(Ink(), 1.0));
    P.setBrush(Qt::NoBrush);
    const double dx = B.width() * 0.3;
    QPainterPath back;
    back.moveTo(cx - dx + 2.2, ky - 1.8);
    back.lineTo(cx - dx - 1.2, ky);
    back.lineTo(cx - dx + 2.2, ky + 1.8);
    P.drawPath(back);
    P.setPen(Qt::NoPen);
    P.setBrush(Ink());
    // Four squares of 1.5 with a gap of 0.5 make a window 3.5 across, centred on (cx, ky).
    const double s = 1.5, g = 0.5;
    P.drawRect(QRectF(cx - s - g / 2, ky - s - g / 2, s, s));
    P.drawRect(QRectF(cx + g / 2, ky - s - g / 2, s, s));
    P.drawRect(QRectF(cx - s - g / 2, ky + g / 2, s, s));
    P.drawRect(QRectF(cx + g / 2, ky + g / 2, s, s));
    // The window was filled without a pen, so the stroke has to be set again for the lens and its
    // handle.
    P.setPen(StrokePen(Ink(), 1.0));
    P.setBrush(Qt::NoBrush);
    P.drawEllipse(QPointF(cx + dx - 0.6, ky - 0.6), 1.5, 1.5);
    P.drawLine(QPointF(cx + dx + 0.5, ky + 0.5), QPointF(cx + dx + 1.8, ky + 1.8));
    break;
  }
  case TKeys::One:
    P.setPen(Qt::NoPen);
    P.setBrush(KeyFill());
    P.drawRoundedRect(QRectF(cx - 5, ky - 1.3, 10, 2.6), 1.3, 1.3);
    break;
  case TKeys::Three:
    // The side keys are placed from the body's edges and the middle one from its centre, so a
    // narrower body closes the gaps between them. At 34 wide, 3 remains on each side of the middle
    // key.
    P.setPen(Qt::NoPen);
    P.setBrush(Col(pal::Success));
    P.drawRoundedRect(QRectF(B.left() + 5, ky - 1.2, 6, 2.4), 1.2, 1.2);
    P.setBrush(Col(pal::Danger));
    P.drawRoundedRect(QRectF(B.right() - 11, ky - 1.2, 6, 2.4), 1.2, 1.2);
    P.setBrush(KeyFill());
    P.drawRoundedRect(QRectF(cx - 3, ky - 1.5, 6, 3), 1.5, 1.5);
    break;
  }
}

// Laid out from the top down, each part placed from the one above: screen, navigation row, keypad.
// On a 32 x 64 body the screen ends at 31.04, the navigation key sits at 37.54 and the keypad runs
// from 43.54 to 60.
void DrawKeypad(QPainter &P, const QRectF &B, const TDevice &D) {
  Outline(P, B, D.Radius, Body());
  const double m = 4;
  const QRectF screen(B.left() + m, B.top() + 8, B.width() - 2 * m, B.height() * 0.36);
  ScreenAt(P, screen, 1, false);
  P.setPen(Qt::NoPen);
  P.setBrush(KeyFill());
  P.drawRoundedRect(QRectF(B.center().x() - 4, B.top() + 3.5, 8, 1.6), 0.8, 0.8);
  const double navY = screen.bottom() + 6.5;
  // NaviKey restores the painter, so the Qt::NoPen set above still holds for the call and end
  // keys.
  NaviKey(P, QPointF(B.center().x(), navY), 4.2);
  // Call and end keys beside the navigation key.
  P.setBrush(Col(pal::Success));
  P.drawRoundedRect(QRectF(B.left() + m + 1, navY - 1.2, 6, 2.4), 1.2, 1.2);
  P.setBrush(Col(pal::Danger));
  P.drawRoundedRect(QRectF(B.right() - m - 7, navY - 1.2, 6, 2.4), 1.2, 1.2);
  // The height is chosen so that the grid ends 4 above the body's bottom edge, wherever the screen
  // ended.
  KeyGrid(P, QRectF(B.left() + m + 1, navY + 6, B.width() - 2 * m - 2, B.bottom() - navY - 10), 4, 3, 1.2);
}

void DrawQwertyBar(QPainter &P, const QRectF &B, const TDevice &D) {
  Outline(P, B, D.Radius, Body());
  const double m = 3.5;
  // A square screen takes its height from the body's width, not its height. The short 46 x 48 body
  // needs the 0.55: its screen is 39 x 21.45 and leaves 8.05 for the keys. With 0.85 the screen
  // would be 33.15 high and the key grid's height would fall below zero.
  const double screenH = D.Square ? (B.width() - 2 * m) * (D.Form == TForm::QwertyBar && B.height() < 55 ? 0.55 : 0.85)
                                  : B.height() * 0.38;
  const QRectF screen(B.left() + m, B.top() + 6, B.width() - 2 * m, screenH);
  ScreenAt(P, screen, 1, false);
  const double navY = screen.bottom() + 4.5;
  P.setPen(Qt::NoPen);
  P.setBrush(KeyFill());
  P.drawRoundedRect(QRectF(B.center().x() - 5, navY - 1.5, 10, 3), 1.5, 1.5);
  P.setBrush(Col(pal::Success));
  P.drawRoundedRect(QRectF(B.left() + m + 1, navY - 1, 6, 2), 1, 1);
  P.setBrush(Col(pal::Danger));
  P.drawRoundedRect(QRectF(B.right() - m - 7, navY - 1, 6, 2), 1, 1);
  // Eight columns only on bodies wider than 44, seven on the others. The grid again stops 4 above
  // the bottom edge.
  KeyGrid(P, QRectF(B.left() + m, navY + 4, B.width() - 2 * m, B.bottom() - navY - 8), 4, B.width() > 44 ? 8 : 7,
          0.6);
}

void DrawSliderKeypad(QPainter &P, const QRectF &B, const TDevice &D) {
  // The lower half with the keypad shows under the screen half pushed up.
  const double shift = B.height() * 0.3;
  // Both halves are 70 percent of the body's height, one flush with its bottom and one with its
  // top. At a height of 62 the lower starts at 18.6 and the upper ends at 43.4, so only the last
  // 18.6 of the lower half stays visible for the keypad.
  const QRectF lower(B.left(), B.top() + shift, B.width(), B.height() - shift);
  const QRectF upper(B.left(), B.top(), B.width(), B.height() - shift);
  Outline(P, lower, D.Radius, Col(pal::Mix(pal::DeviceBody, 0xFF000000, 40)));
  KeyGrid(P, QRectF(lower.left() + 5, upper.bottom() + 3, lower.width() - 10, lower.bottom() - upper.bottom() - 7), 4,
          3, 1.2);
  // Must come after the lower half, because it covers that half's upper part and outline.
  Outline(P, upper, D.Radius, Body());
  const QRectF screen = upper.adjusted(3.5, 7, -3.5, -11);
  ScreenAt(P, screen, 1, false);
  NaviKey(P, QPointF(upper.center().x(), upper.bottom() - 5.5), 3.6);
}

void DrawLandscapeQwerty(QPainter &P, const QRectF &B, const TDevice &D, bool Tilted) {
  // The keyboard half below, the screen half slid (or tilted) up over it.
  const double keysH = B.height() * 0.85;
  const QRectF lower(B.left(), B.center().y() - 2, B.width(), keysH);
  const QRectF upper(B.left(), B.center().y() - keysH + 4, B.width(), keysH);
  Outline(P, lower, D.Radius, Col(pal::Mix(pal::DeviceBody, 0xFF000000, 40)));
  // The keys start 3 under the screen half and end 4 above the lower edge, so the upper half drawn
  // next doesn't cover them.
  KeyGrid(P, QRectF(lower.left() + 5, upper.bottom() + 3, lower.width() - 10, lower.bottom() - upper.bottom() - 7), 3,
          10, 0.6);
  if (Tilted) {
    // The tilted screen is a little narrower at the top.
    QPainterPath body;
    const double in = 3;
    // The path starts after the top left corner and runs clockwise. The top edge is drawn in by 3
    // at each side, the sides lean out to the full width, and the two curves stand in for the
    // rounded corners.
    body.moveTo(upper.left() + in + D.Radius, upper.top());
    body.lineTo(upper.right() - in - D.Radius, upper.top());
    body.quadTo(upper.right() - in, upper.top(), upper.right() - in + 0.5, upper.top() + D.Radius);
    body.lineTo(upper.right(), upper.bottom() - 2);
    body.lineTo(upper.left(), upper.bottom() - 2);
    body.lineTo(upper.left() + in - 0.5, upper.top() + D.Radius);
    body.quadTo(upper.left() + in, upper.top(), upper.left() + in + D.Radius, upper.top());
    P.setPen(StrokePen(Ink()));
    P.setBrush(Body());
    P.drawPath(body);
    // Inset by 9 at each side so that the upright screen rectangle stays inside the leaning edges.
    ScreenAt(P, QRectF(upper.left() + 9, upper.top() + 4, upper.width() - 18, upper.height() - 10), 1, false);
  } else {
    Outline(P, upper, D.Radius, Body());
    ScreenAt(P, upper.adjusted(8, 4, -8, -5), 1, false);
    P.setPen(Qt::NoPen);
    P.setBrush(KeyFill());
    P.drawEllipse(QPointF(upper.left() + 4.2, upper.center().y()), 1.2, 1.2);
  }
}

void DrawTwist(QPainter &P, const QRectF &B, const TDevice &D) {
  Outline(P, B, D.Radius, Body());
  const double split = B.top() + B.height() * 0.5;
  // The height is counted back from the seam: the screen starts 7 under the top and ends 5 above
  // the split.
  ScreenAt(P, QRectF(B.left() + 3.5, B.top() + 7, B.width() - 7, split - B.top() - 12), 1, false);
  // The turning seam with its swivel mark.
  P.setPen(StrokePen(Ink(), 1.0));
  P.drawLine(QPointF(B.left(), split), QPointF(B.right(), split));
  P.setBrush(Qt::NoBrush);
  // Qt counts arc angles in sixteenths of a degree, anticlockwise from three o'clock. This starts
  // at 20 degrees and sweeps 140, leaving an arch above the seam.
  P.drawArc(QRectF(B.center().x() - 4, split - 4, 8, 8), 20 * 16, 140 * 16);
  P.setPen(Qt::NoPen);
  P.setBrush(KeyFill());
  P.drawRoundedRect(QRectF(B.center().x() - 6, split - 6, 12, 2), 1, 1);
  KeyGrid(P, QRectF(B.left() + 4.5, split + 8, B.width() - 9, B.bottom() - split - 12), 4, 3, 1.2);
  NaviKey(P, QPointF(B.center().x(), split + 4.2), 2.4);
}

// The screen is inset by 12 at both sides, which leaves room for the navigation key on the left
// and three round keys on the right.
void DrawTablet(QPainter &P, const QRectF &B, const TDevice &D) {
  Outline(P, B, D.Radius, Body());
  ScreenAt(P, QRectF(B.left() + 12, B.top() + 4, B.width() - 24, B.height() - 8), 1, false);
  NaviKey(P, QPointF(B.left() + 6, B.center().y()), 3.4);
  P.setPen(Qt::NoPen);
  P.setBrush(KeyFill());
  for (int i = 0; i < 3; ++i)
    P.drawEllipse(QPointF(B.right() - 6, B.top() + 10 + i * 8), 1.4, 1.4);
}

void DrawCameraBack(QPainter &P, const QRectF &B, const TDevice &D, bool Hump) {
  Outline(P, B, D.Radius, Body());
  // The lens centre follows the body's height and its radius the width. On a 37 x 70 body it lies
  // 19.6 from the top with a radius of 12.58, so the ring clears the top edge by about 7.
  const QPointF c(B.center().x(), B.top() + B.height() * 0.28);
  const double r = B.width() * 0.34;
  if (Hump) {
    // The 808's camera hump: a raised band across the top.
    P.setPen(StrokePen(Ink(), 1.0));
    P.setBrush(Col(pal::Mix(pal::DeviceBody, 0xFFFFFFFF, 18)));
    P.drawRoundedRect(QRectF(B.left() + 3, c.y() - r - 4, B.width() - 6, 2 * r + 8), 6, 6);
  }
  P.setPen(StrokePen(Ink()));
  P.setBrush(Screen());
  P.drawEllipse(c, r, r);
  // The bright spot is shifted up and left, the same way as the small highlight, so both suggest
  // one light source. Ring, glass and highlight have to be painted in this order, each over the
  // last.
  QRadialGradient lens(c - QPointF(r * 0.3, r * 0.3), r);
  lens.setColorAt(0, Col(pal::Mix(pal::Accent, pal::DeviceScreen, 120)));
  lens.setColorAt(1, Screen());
  P.setPen(Qt::NoPen);
  P.setBrush(lens);
  P.drawEllipse(c, r * 0.62, r * 0.62);
  P.setBrush(Col(pal::WithAlpha(pal::TextStrong, 0xB0)));
  P.drawEllipse(c - QPointF(r * 0.25, r * 0.25), r * 0.12, r * 0.12);
  // Flash and the maker's line.
  P.setBrush(Col(pal::Warning));
  // Starts 4 under the ring, which is also where the hump's band ends, so the flash sits just
  // below the band when there is one.
  P.drawRoundedRect(QRectF(c.x() - 3, c.y() + r + 4, 6, 2.4), 1.2, 1.2);
  P.setPen(QPen(KeyFill(), 1.0));
  P.drawLine(QPointF(B.center().x() - 7, B.bottom() - 12), QPointF(B.center().x() + 7, B.bottom() - 12));
}

void DrawVideoTile(QPainter &P, const QRectF &B, const TDevice &D) {
  Outline(P, B, D.Radius, Body());
  // Film perforations along the top and the bottom.
  P.setPen(Qt::NoPen);
  P.setBrush(KeyFill());
  // Holes 3 wide at a step of 6, kept at least 3 from the right edge. A 58 wide tile gets eight,
  // starting 5 to 47 from its left edge.
  for (double x = B.left() + 5; x + 3 <= B.right() - 3; x += 6) {
    P.drawRoundedRect(QRectF(x, B.top() + 3, 3, 2.5), 0.6, 0.6);
    P.drawRoundedRect(QRectF(x, B.bottom() - 5.5, 3, 2.5), 0.6, 0.6);
  }
  const QRectF frame = B.adjusted(4, 8, -4, -8);
  ScreenAt(P, frame, 1.5, false);
  DrawIcon(P, TIcon::Play, QRectF(frame.center().x() - 9, frame.center().y() - 9, 18, 18), Col(pal::Accent));
  if (D.Hd) {
    // The badge overhangs the tile by 3 at the right and 5 at the top, so the card needs that much
    // room beyond the body.
    const QRectF pill(B.right() - 19, B.top() - 5, 22, 12);
    FillRounded(P, pill, 6, Col(pal::Accent));
    P.setFont(Font(8.5, true));
    P.setPen(Col(pal::TextStrong));
    P.drawText(pill, Qt::AlignCenter, QStringLiteral("HD"));
  }
}

void DrawWebTile(QPainter &P, const QRectF &B, const TDevice &D) {
  Outline(P, B, D.Radius, Body());
  P.setPen(QPen(Ink(), 1.0));
  P.drawLine(QPointF(B.left() + 1, B.top() + 9.5), QPointF(B.right() - 1, B.top() + 9.5));
  P.setPen(Qt::NoPen);
  P.setBrush(KeyFill());
  for (int i = 0; i < 3; ++i)
    P.drawEllipse(QPointF(B.left() + 5.5 + i * 4.5, B.top() + 5), 1.3, 1.3);
  // The address bar begins right of the three window dots, the last of which is centred at 14.5,
  // and stops 5 short of the right edge.
  P.drawRoundedRect(QRectF(B.left() + 19, B.top() + 3.5, B.width() - 24, 3), 1.5, 1.5);
  const QRectF view = B.adjusted(4, 12.5, -4, -4);
  ScreenAt(P, view, 1.5, false);
  const QRectF disc(view.center().x() - 9, view.center().y() - 9, 18, 18);
  FillRounded(P, disc, 9, Col(pal::Accent));
  // The uneven insets leave a 10 x 10 box half a pixel right of the disc's centre, which balances
  // the pointed shape of the play triangle.
  DrawIcon(P, TIcon::Play, disc.adjusted(4.5, 4, -3.5, -4), Col(pal::TextStrong));
}

void DrawAudioTile(QPainter &P, const QRectF &B, const TDevice &D) {
  Outline(P, B, D.Radius, Body());
  DrawIcon(P, TIcon::Note, QRectF(B.center().x() - 12, B.top() + 6, 24, 24), Col(pal::Accent));
  // A waveform under the note.
  P.setPen(Qt::NoPen);
  P.setBrush(KeyFill());
  static const double heights[] = {3, 6, 9, 5, 10, 7, 4, 8, 5, 3};
  // Ten bars of 2 at a step of 3 span 29, so starting 14.5 left of the centre centres them. The
  // bars are centred on base, not standing on it: the tallest, 10, reaches 5 above and 5 below.
  const double x0 = B.center().x() - 14.5, base = B.bottom() - 9;
  for (int i = 0; i < 10; ++i)
    P.drawRoundedRect(QRectF(x0 + i * 3, base - heights[i] / 2, 2, heights[i]), 1, 1);
}

void DrawGeneric(QPainter &P, const QRectF &B, const TDevice &D) {
  Outline(P, B, D.Radius, Body());
  DrawIcon(P, TIcon::Video, QRectF(B.center().x() - 12, B.center().y() - 12, 24, 24), Col(pal::TextDim));
}

// The label under the picture: short, so it reads at picture size.
QString ShortLabel(const QString &Picture, const QString &Name, TForm Form) {
  // Names whose long form says less than the model alone.
  if (Picture == QLatin1String("N810"))
    return QStringLiteral("N810");
  if (Picture == QLatin1String("LUMIA610C"))
    return QStringLiteral("Lumia 610 NFC");
  // An empty name falls back to the picture key, which the format shortening below then leaves
  // alone.
  QString label = Name.isEmpty() ? Picture : Name;
  const int paren = label.indexOf(QStringLiteral(" ("));
  // Cuts from the first bracket after a space, but never at position 0, so the cut cannot leave an
  // empty label.
  if (paren > 0)
    label = label.left(paren);
  const bool format = Form == TForm::VideoTile || Form == TForm::AudioTile || Form == TForm::WebTile;
  if (format && !Name.isEmpty()) {
    const QStringList words = label.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    // Formats keep their first word only, so "MP4 Video" becomes "MP4". HD alone would not tell
    // the formats apart, so it keeps the word after it: "HD MP4 Video" becomes "HD MP4". Device
    // names keep all their words.
    if (words.size() >= 2 && words[0] == QLatin1String("HD"))
      label = words[0] + QLatin1Char(' ') + words[1];
    else if (!words.isEmpty())
      label = words[0];
  }
  return label;
}

} // namespace

// Paints from the painter's origin and does not save its state, so a caller that needs its own
// pen, brush or font afterwards must save and restore around the call. An unknown Picture is not
// an error, as Category then picks the drawing.
void DrawProfilePicture(QPainter &P, int W, int H, const QString &Picture, const QString &Name, int Category) {
  const auto &devices = Devices();
  const auto it = devices.find(Picture);
  const TDevice d = it != devices.end() ? it->second : ForCategory(Category);

  // The card: opaque, on the picker's panel colour.
  P.fillRect(QRectF(0, 0, W, H), Col(pal::Panel));
  // Inset by 1, with the fill above showing as panel colour around the rounded corners.
  FillRounded(P, QRectF(1, 1, W - 2, H - 2), 8, Col(pal::Mix(pal::Panel, pal::PanelRaised, 128)), Col(pal::Line));

  // The vertical centre is fixed and does not follow H. The tallest bodies, 70 high, reach from 7
  // to 77, and the label has to fit below that.
  const QPointF centre(W / 2.0, 42);
  const QRectF body(centre.x() - d.W / 2, centre.y() - d.H / 2, d.W, d.H);
  // There is no default: a new TForm value needs its own case, otherwise only the card and the
  // label are drawn.
  switch (d.Form) {
  case TForm::Touch: DrawTouch(P, body, d); break;
  case TForm::Keypad: DrawKeypad(P, body, d); break;
  case TForm::QwertyBar: DrawQwertyBar(P, body, d); break;
  case TForm::SliderKeypad: DrawSliderKeypad(P, body, d); break;
  case TForm::SliderQwerty: DrawLandscapeQwerty(P, body, d, false); break;
  case TForm::TiltQwerty: DrawLandscapeQwerty(P, body, d, true); break;
  case TForm::Twist: DrawTwist(P, body, d); break;
  case TForm::Tablet: DrawTablet(P, body, d); break;
  // The hump is chosen by the picture's name, not by a field of TDevice, so another entry of this
  // form gets a flat back.
  case TForm::CameraBack: DrawCameraBack(P, body, d, Picture == QLatin1String("PUREVIEW808")); break;
  case TForm::VideoTile: DrawVideoTile(P, body, d); break;
  case TForm::AudioTile: DrawAudioTile(P, body, d); break;
  case TForm::WebTile: DrawWebTile(P, body, d); break;
  case TForm::Generic: DrawGeneric(P, body, d); break;
  }

  // The label: shrink first, then drop trailing words, so it always reads whole.
  const QRectF labelBox(halvex::art::ProfileLabelInset, halvex::art::ProfileLabelTop,
                        W - 2 * halvex::art::ProfileLabelInset, halvex::art::ProfileLabelHeight);
  QString label = ShortLabel(Picture, Name, d.Form);
  const double minPixel = 8;
  // Measures at the smallest size allowed, so words go only when shrinking alone would not be
  // enough. A single long word is never cut here and is passed on as it is.
  while (label.contains(QLatin1Char(' ')) &&
         QFontMetricsF(Font(minPixel, true)).horizontalAdvance(label) > labelBox.width())
    label = label.left(label.lastIndexOf(QLatin1Char(' ')));
  DrawFittedText(P, labelBox, label, Col(pal::Text), 11.5, true, minPixel);
}

} // namespace artgen
