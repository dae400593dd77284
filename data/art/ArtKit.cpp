/*
 * Paints buttons, icons and the product mark as vector shapes, so one set of coordinates serves
 * each output scale. A drawing starts with NewImage and BeginPaint, which puts the scale on the
 * painter; from then on the functions work in logical units. DrawButtonState is the top layer: it
 * asks Colours for the colours of a state, lays out the button by style and hands the parts to
 * FillRounded, DrawIcon and DrawFittedText. The drawing functions save and restore the painter, so
 * a pen, brush or transform set in one does not leak into the next.
 */
#include "ArtKit.h"

#include <QPainterPath>
#include <QtMath>

#include <cmath>

namespace artgen {

// QImage leaves new pixels uninitialised, so the fill is needed before blending onto them. The
// image is sized in device pixels: 40 x 20 at Scale 2 gives 80 x 40. No device pixel ratio is set
// on it, which is why BeginPaint has to scale the painter.
QImage NewImage(int W, int H, int Scale) {
  QImage image(W * Scale, H * Scale, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  return image;
}

// begin() resets the painter's state, so the hints and the scale must come after it. Scale has to
// match the one given to NewImage: at 2, x = 10 lands on device pixel 20. The painter is still
// active on return, so the caller ends it, and Image must outlive the painting.
void BeginPaint(QPainter &P, QImage &Image, int Scale) {
  P.begin(&Image);
  P.setRenderHint(QPainter::Antialiasing);
  P.setRenderHint(QPainter::TextAntialiasing);
  P.setRenderHint(QPainter::SmoothPixmapTransform);
  P.scale(Scale, Scale);
}

// setPixelSize wants a whole number above zero, so the size is rounded and held at 1 or more.
// Halves round up: 12.5 gives the same font as 13.
QFont Font(double PixelSize, bool Bold) {
  QFont font(QString::fromLatin1(pal::FontFamily));
  font.setPixelSize(qMax(1, int(std::lround(PixelSize))));
  font.setBold(Bold);
  font.setHintingPreference(QFont::PreferNoHinting);
  font.setStyleStrategy(QFont::PreferAntialias);
  return font;
}

// Works in two stages: the font shrinks in half-pixel steps while the text is too wide, then
// whatever still does not fit is elided. Only the width is checked, so the caller must give a box
// tall enough for the font.
void DrawFittedText(QPainter &P, const QRectF &Box, const QString &Text, const QColor &Color, double PixelSize,
                    bool Bold, double MinPixel, int Flags) {
  double size = PixelSize;
  QFont font = Font(size, Bold);
  // Font rounds to whole pixels, so only every second step changes the glyphs: from 13 the loop
  // tries 12.5 (still 13 px), then 12. A PixelSize at or below MinPixel skips the loop and goes
  // straight to eliding.
  while (size > MinPixel && QFontMetricsF(font).horizontalAdvance(Text) > Box.width()) {
    size -= 0.5;
    font = Font(size, Bold);
  }
  P.save();
  P.setFont(font);
  P.setPen(Color);
  // Must measure with the font the loop ended on. Text that fits comes back unchanged; a longer
  // one loses its end to an ellipsis.
  const QString shown = QFontMetricsF(font).elidedText(Text, Qt::ElideRight, Box.width());
  P.drawText(Box, Flags, shown);
  P.restore();
}

// Width is in the painter's current units, so a scaled painter thickens the stroke. DrawIcon
// divides by its own scale to cancel that; DrawProductMark lets it happen.
QPen StrokePen(const QColor &Color, double Width) {
  QPen pen(Color, Width);
  pen.setCapStyle(Qt::RoundCap);
  pen.setJoinStyle(Qt::RoundJoin);
  return pen;
}

// An invalid Border, which is the default, means no outline, and the fill then reaches the edges
// of R.
void FillRounded(QPainter &P, const QRectF &R, double Radius, const QColor &Fill, const QColor &Border) {
  P.save();
  if (Border.isValid()) {
    P.setPen(QPen(Border, 1.0));
    P.setBrush(Fill);
    // A pen of width 1 straddles its path, so the path moves in by half a unit to keep the border
    // inside R. For an R from 0 to 20 the path runs from 0.5 to 19.5 and the line covers 0 to 1
    // and 19 to 20.
    P.drawRoundedRect(R.adjusted(0.5, 0.5, -0.5, -0.5), Radius, Radius);
  } else {
    P.setPen(Qt::NoPen);
    P.setBrush(Fill);
    P.drawRoundedRect(R, Radius, Radius);
  }
  P.restore();
}

namespace {

// A 4-pointed star centred at C with arm length R.
QPainterPath Star(QPointF C, double R) {
  // Each side is a quadratic curve whose control point lies close to the centre, which pulls the
  // side inwards. With R = 10, k is 2.2 and the middle of a side lies 3.6 from the centre on both
  // axes, where a straight side would pass at 5.
  QPainterPath path;
  const double k = R * 0.22;
  path.moveTo(C.x(), C.y() - R);
  path.quadTo(C.x() + k, C.y() - k, C.x() + R, C.y());
  path.quadTo(C.x() + k, C.y() + k, C.x(), C.y() + R);
  path.quadTo(C.x() - k, C.y() + k, C.x() - R, C.y());
  path.quadTo(C.x() - k, C.y() - k, C.x(), C.y() - R);
  return path;
}

// Joins the points in order. The first one must be a moveTo, or the path would start with a line
// from the origin. Closed adds the edge back to the start with a proper join; an empty list gives
// an empty path.
QPainterPath Polyline(std::initializer_list<QPointF> Points, bool Closed = false) {
  QPainterPath path;
  bool first = true;
  for (const QPointF &p : Points) {
    if (first)
      path.moveTo(p);
    else
      path.lineTo(p);
    first = false;
  }
  if (Closed)
    path.closeSubpath();
  return path;
}

} // namespace

// Maps the 24-unit grid onto Box and strokes or fills the shape for Icon. The scale comes from the
// width alone, so a box that is not square gets an icon as tall as it is wide, starting at the
// top.
void DrawIcon(QPainter &P, TIcon Icon, const QRectF &Box, const QColor &Color, double Weight) {
  if (Icon == TIcon::None)
    return;
  P.save();
  P.translate(Box.topLeft());
  const double s = Box.width() / 24.0;
  P.scale(s, s);
  // The painter is already scaled by s, so dividing by s keeps the stroke equally thick at any
  // icon size. In a 12-unit box s is 0.5: the pen is doubled here and halved again when painted.
  const QPen pen = StrokePen(Color, pal::StrokeWidth * Weight / s);
  const QPen thin = StrokePen(Color, pal::StrokeWidth * Weight * 0.75 / s);
  P.setPen(pen);
  P.setBrush(Qt::NoBrush);
  // Fills without an outline. The inner save and restore bring back the stroke pen, so a case can
  // mix filled parts and lines in any order, as the Note icon does.
  auto fill = [&](const QPainterPath &path) {
    P.save();
    P.setPen(Qt::NoPen);
    P.setBrush(Color);
    P.drawPath(path);
    P.restore();
  };
  auto phone = [&](QRectF body, double radius) {
    P.drawRoundedRect(body, radius, radius);
  };
  // There is no default branch, so a new TIcon value needs its own case here or it draws nothing.
  // A case may leave another pen set, because the restore after the switch undoes it.
  switch (Icon) {
  case TIcon::None:
    break;
  case TIcon::Film:
  case TIcon::Video: {
    P.drawRoundedRect(QRectF(3, 5, 18, 14), 2, 2);
    P.drawLine(QPointF(6.5, 5), QPointF(6.5, 19));
    P.drawLine(QPointF(17.5, 5), QPointF(17.5, 19));
    P.setPen(thin);
    for (double y : {8.5, 12.0, 15.5}) {
      P.drawLine(QPointF(4.3, y), QPointF(5.2, y));
      P.drawLine(QPointF(18.8, y), QPointF(19.7, y));
    }
    fill(Polyline({{10, 9}, {14.8, 12}, {10, 15}}, true));
    break;
  }
  case TIcon::Disc:
    P.drawEllipse(QPointF(12, 12), 9, 9);
    P.drawEllipse(QPointF(12, 12), 2.5, 2.5);
    P.setPen(thin);
    // Qt measures arcs in sixteenths of a degree, counterclockwise from three o'clock, hence the
    // factor 16. This one runs from 100 to 170 degrees, a glint in the upper left of the disc.
    P.drawArc(QRectF(6, 6, 12, 12), 100 * 16, 70 * 16);
    break;
  case TIcon::Edit:
    P.drawEllipse(QPointF(7.5, 17.5), 2.8, 2.8);
    P.drawEllipse(QPointF(16.5, 17.5), 2.8, 2.8);
    P.drawLine(QPointF(9.4, 15.4), QPointF(17.5, 4));
    P.drawLine(QPointF(14.6, 15.4), QPointF(6.5, 4));
    break;
  case TIcon::Trash:
    P.drawLine(QPointF(4, 6.5), QPointF(20, 6.5));
    P.drawPath(Polyline({{9, 6.5}, {9.5, 4}, {14.5, 4}, {15, 6.5}}));
    P.drawPath(Polyline({{6, 6.5}, {7, 20}, {17, 20}, {18, 6.5}}));
    P.drawLine(QPointF(10, 10), QPointF(10, 16.5));
    P.drawLine(QPointF(14, 10), QPointF(14, 16.5));
    break;
  case TIcon::Close:
  case TIcon::Cross:
    P.drawLine(QPointF(7, 7), QPointF(17, 17));
    P.drawLine(QPointF(17, 7), QPointF(7, 17));
    break;
  case TIcon::Minimise:
    P.drawLine(QPointF(7, 15), QPointF(17, 15));
    break;
  case TIcon::Info:
    P.drawEllipse(QPointF(12, 12), 8.5, 8.5);
    P.drawLine(QPointF(12, 11), QPointF(12, 16.5));
    fill([] { QPainterPath p; p.addEllipse(QPointF(12, 7.8), 1.1, 1.1); return p; }());
    break;
  case TIcon::Gear: {
    QPainterPath gear;
    // Each pass adds one tooth centred on angle a: up from the root circle (radius 6.6) at a -
    // 16.5 degrees, across the tip (radius 9.2) from a - 11 to a + 11, and down at a + 16.5. The
    // next tooth starts 28.5 degrees after a, so the line joining them spans a 12-degree gap.
    for (int i = 0; i < 8; ++i) {
      const double a = qDegreesToRadians(i * 45.0);
      const double d = qDegreesToRadians(11.0), v = qDegreesToRadians(22.5 - 6.0);
      const auto at = [](double r, double ang) { return QPointF(12 + r * std::cos(ang), 12 + r * std::sin(ang)); };
      if (i == 0)
        gear.moveTo(at(6.6, a - v));
      else
        gear.lineTo(at(6.6, a - v));
      gear.lineTo(at(9.2, a - d));
      gear.lineTo(at(9.2, a + d));
      gear.lineTo(at(6.6, a + v));
    }
    gear.closeSubpath();
    P.drawPath(gear);
    P.drawEllipse(QPointF(12, 12), 2.8, 2.8);
    break;
  }
  case TIcon::Play:
    fill(Polyline({{8, 5}, {19.5, 12}, {8, 19}}, true));
    break;
  case TIcon::Pause: {
    QPainterPath p;
    p.addRoundedRect(QRectF(7, 5.5, 3.6, 13), 1, 1);
    p.addRoundedRect(QRectF(13.4, 5.5, 3.6, 13), 1, 1);
    fill(p);
    break;
  }
  case TIcon::Stop: {
    QPainterPath p;
    p.addRoundedRect(QRectF(6.5, 6.5, 11, 11), 1.5, 1.5);
    fill(p);
    break;
  }
  case TIcon::Speaker:
  case TIcon::SpeakerMute:
    P.drawPath(Polyline({{3.5, 9.5}, {7.5, 9.5}, {12.5, 5}, {12.5, 19}, {7.5, 14.5}, {3.5, 14.5}}, true));
    if (Icon == TIcon::Speaker) {
      // Both waves sweep from -60 to 60 degrees, which centres them on the right-hand side, level
      // with the middle of the cone.
      P.drawArc(QRectF(10.5, 8.5, 7, 7), -60 * 16, 120 * 16);
      P.drawArc(QRectF(9, 5, 12, 14), -60 * 16, 120 * 16);
    } else {
      P.drawLine(QPointF(15.5, 9.5), QPointF(20.5, 14.5));
      P.drawLine(QPointF(20.5, 9.5), QPointF(15.5, 14.5));
    }
    break;
  case TIcon::Camera:
    P.drawRoundedRect(QRectF(3, 7.5, 18, 12), 2.5, 2.5);
    P.drawPath(Polyline({{8, 7.5}, {9.5, 5}, {14.5, 5}, {16, 7.5}}));
    P.drawEllipse(QPointF(12, 13.5), 3.5, 3.5);
    break;
  case TIcon::ChevronDown:
    P.drawPath(Polyline({{6.5, 9.5}, {12, 15}, {17.5, 9.5}}));
    break;
  case TIcon::ChevronUp:
    P.drawPath(Polyline({{6.5, 14.5}, {12, 9}, {17.5, 14.5}}));
    break;
  case TIcon::Folder:
    P.drawPath(Polyline({{3.5, 6}, {9.5, 6}, {11.5, 8.5}, {20.5, 8.5}, {20.5, 18.5}, {3.5, 18.5}}, true));
    break;
  case TIcon::FolderOpen:
    P.drawPath(Polyline({{3.5, 18.5}, {3.5, 6}, {9.5, 6}, {11.5, 8.5}, {18.5, 8.5}, {18.5, 11}}));
    P.drawPath(Polyline({{3.5, 18.5}, {6.5, 11}, {21.5, 11}, {18.5, 18.5}}, true));
    break;
  case TIcon::Convert:
    P.drawLine(QPointF(4.5, 12), QPointF(18.5, 12));
    P.drawPath(Polyline({{13, 6.5}, {18.5, 12}, {13, 17.5}}));
    break;
  case TIcon::Clock:
    P.drawEllipse(QPointF(12, 12), 8.5, 8.5);
    P.drawPath(Polyline({{12, 7}, {12, 12}, {15.5, 14}}));
    break;
  case TIcon::Note: {
    QPainterPath heads;
    heads.addEllipse(QPointF(7.6, 17.2), 2.8, 2.2);
    heads.addEllipse(QPointF(16.6, 15.2), 2.8, 2.2);
    fill(heads);
    // The stems are placed at the right edge of the heads, and the beam below reuses their x
    // values and top ends, so these numbers have to move together.
    P.drawLine(QPointF(10.2, 17), QPointF(10.2, 6));
    P.drawLine(QPointF(19.2, 15), QPointF(19.2, 4));
    QPainterPath beam = Polyline({{10.2, 6}, {19.2, 4}, {19.2, 6.6}, {10.2, 8.6}}, true);
    fill(beam);
    break;
  }
  case TIcon::Sparkles:
    fill(Star(QPointF(10, 13.5), 7.5));
    fill(Star(QPointF(18, 5.5), 3.5));
    fill(Star(QPointF(19, 17.5), 2.5));
    break;
  case TIcon::Crop:
    P.drawPath(Polyline({{7, 3}, {7, 17}, {21, 17}}));
    P.drawPath(Polyline({{3, 7}, {17, 7}, {17, 21}}));
    break;
  case TIcon::Check:
    P.drawPath(Polyline({{5.5, 12.5}, {10, 17}, {18.5, 7.5}}));
    break;
  // TrimStart and TrimEnd are mirror images about x = 12: 9.5 becomes 14.5 and 18.5 becomes 5.5. A
  // change to one needs the same change at 24 - x in the other.
  case TIcon::TrimStart:
    P.drawPath(Polyline({{9.5, 5}, {6, 5}, {6, 19}, {9.5, 19}}));
    fill(Polyline({{11, 8}, {18.5, 12}, {11, 16}}, true));
    break;
  case TIcon::TrimEnd:
    P.drawPath(Polyline({{14.5, 5}, {18, 5}, {18, 19}, {14.5, 19}}));
    fill(Polyline({{13, 8}, {5.5, 12}, {13, 16}}, true));
    break;
  case TIcon::Reset: {
    // Starts at 100 degrees and sweeps 290 counterclockwise to 30 degrees, leaving a gap of 70
    // degrees at the upper right.
    P.drawArc(QRectF(4.5, 4.5, 15, 15), 100 * 16, 290 * 16);
    const QPointF tip(4.9, 9.8);
    fill(Polyline({tip + QPointF(-2.6, -1.2), tip + QPointF(2.4, -2.2), tip + QPointF(0.6, 2.8)}, true));
    break;
  }
  case TIcon::FlipVertical: {
    // Upside down: a shape and its reflection across a dashed line.
    fill(Polyline({{12, 3.5}, {19, 10}, {5, 10}}, true));
    P.setPen(thin);
    // Each y is 24 minus that of the filled triangle (3.5 to 20.5, 10 to 14), so the two halves
    // mirror about y = 12. The reflection is only outlined, which tells it from the original.
    P.drawPath(Polyline({{12, 20.5}, {19, 14}, {5, 14}}, true));
    P.drawLine(QPointF(3, 12), QPointF(5.5, 12));
    P.drawLine(QPointF(10.75, 12), QPointF(13.25, 12));
    P.drawLine(QPointF(18.5, 12), QPointF(21, 12));
    break;
  }
  case TIcon::FlipHorizontal: {
    fill(Polyline({{3.5, 12}, {10, 5}, {10, 19}}, true));
    P.setPen(thin);
    // The same mirroring about x = 12: 3.5 becomes 20.5 and 10 becomes 14.
    P.drawPath(Polyline({{20.5, 12}, {14, 5}, {14, 19}}, true));
    P.drawLine(QPointF(12, 3), QPointF(12, 5.5));
    P.drawLine(QPointF(12, 10.75), QPointF(12, 13.25));
    P.drawLine(QPointF(12, 18.5), QPointF(12, 21));
    break;
  }
  case TIcon::Download:
    P.drawLine(QPointF(12, 4), QPointF(12, 15));
    P.drawPath(Polyline({{7, 10}, {12, 15}, {17, 10}}));
    P.drawLine(QPointF(5, 19.5), QPointF(19, 19.5));
    break;
  case TIcon::Tiles: {
    phone(QRectF(6, 2.5, 12, 19), 2);
    QPainterPath tiles;
    tiles.addRect(QRectF(8.5, 5.5, 3, 3));
    tiles.addRect(QRectF(12.5, 5.5, 3, 3));
    tiles.addRect(QRectF(8.5, 9.5, 3, 3));
    tiles.addRect(QRectF(12.5, 9.5, 3, 3));
    // The last tile is 7 wide, two tiles of 3 plus the gap of 1, so it lines up with the columns
    // above.
    tiles.addRect(QRectF(8.5, 13.5, 7, 3));
    fill(tiles);
    break;
  }
  case TIcon::Keypad: {
    phone(QRectF(6.5, 2.5, 11, 19), 3);
    P.setPen(thin);
    P.drawRect(QRectF(8.8, 5, 6.4, 5));
    QPainterPath keys;
    for (int r = 0; r < 3; ++r)
      for (int c = 0; c < 3; ++c)
        keys.addEllipse(QPointF(9.5 + c * 2.5, 13 + r * 2.5), 0.8, 0.8);
    fill(keys);
    break;
  }
  case TIcon::Qwerty: {
    phone(QRectF(5, 2.5, 14, 19), 2.5);
    P.setPen(thin);
    P.drawRect(QRectF(7.5, 5, 9, 6.5));
    QPainterPath keys;
    for (int r = 0; r < 3; ++r)
      for (int c = 0; c < 4; ++c)
        keys.addRect(QRectF(7.6 + c * 2.3, 13.3 + r * 2.3, 1.4, 1.2));
    fill(keys);
    break;
  }
  case TIcon::TouchPhone:
    phone(QRectF(6.5, 2.5, 11, 19), 2.5);
    P.setPen(thin);
    P.drawRect(QRectF(8.5, 5, 7, 12));
    P.drawLine(QPointF(11, 19), QPointF(13, 19));
    break;
  case TIcon::SlimPhone: {
    phone(QRectF(7, 2, 10, 20), 2.5);
    QPainterPath note;
    note.addEllipse(QPointF(11, 14.5), 1.6, 1.3);
    fill(note);
    P.setPen(thin);
    P.drawPath(Polyline({{12.5, 14.5}, {12.5, 8}, {14.8, 9.3}}));
    break;
  }
  }
  P.restore();
}

namespace {

// Ink and Label are separate because Tool and Tab buttons can tint the icon apart from the text.
// Colours fills this by position, so the order of the fields matters.
struct TStateColours {
  QColor Ground; // invalid: none
  QColor Border; // invalid: none
  QColor Ink;    // icon
  QColor Label;
};

// Looks up the colours by style, then by state. A State other than 1, 2 or 3 gets the normal
// colours. An invalid Ground tells DrawButtonState to paint no background, which is how Ghost,
// Close, Tool and Tab stay transparent at rest.
TStateColours Colours(TButtonStyle Style, int State) {
  const QColor none;
  switch (Style) {
  case TButtonStyle::Primary:
  case TButtonStyle::Round:
    switch (State) {
    case 1: return {Col(pal::AccentHot), none, Col(pal::TextStrong), Col(pal::TextStrong)};
    case 2: return {Col(pal::AccentPressed), none, Col(pal::TextStrong), Col(pal::TextStrong)};
    case 3: return {Col(pal::AccentDisabled), none, Col(pal::TextDisabled), Col(pal::TextDisabled)};
    default: return {Col(pal::Accent), none, Col(pal::TextStrong), Col(pal::TextStrong)};
    }
  // RoundStop borrows the Secondary colours; DrawButtonState then swaps the icon colour for the
  // danger colour.
  case TButtonStyle::Secondary:
  case TButtonStyle::RoundStop:
    switch (State) {
    case 1: return {Col(pal::PanelHot), Col(pal::LineStrong), Col(pal::TextStrong), Col(pal::TextStrong)};
    case 2: return {Col(pal::PanelPressed), Col(pal::Line), Col(pal::Text), Col(pal::Text)};
    case 3: return {Col(pal::Panel), Col(pal::Line), Col(pal::TextDisabled), Col(pal::TextDisabled)};
    default: return {Col(pal::PanelRaised), Col(pal::Line), Col(pal::Text), Col(pal::Text)};
    }
  case TButtonStyle::Ghost:
    switch (State) {
    case 1: return {Col(pal::PanelHot), none, Col(pal::TextStrong), Col(pal::TextStrong)};
    case 2: return {Col(pal::PanelPressed), none, Col(pal::Accent), Col(pal::Accent)};
    case 3: return {none, none, Col(pal::TextDisabled), Col(pal::TextDisabled)};
    default: return {none, none, Col(pal::Text), Col(pal::Text)};
    }
  case TButtonStyle::Close:
    switch (State) {
    case 1: return {Col(pal::Danger), none, Col(pal::TextStrong), Col(pal::TextStrong)};
    case 2: return {Col(pal::Mix(pal::Danger, 0xFF000000, 60)), none, Col(pal::TextStrong), Col(pal::TextStrong)};
    case 3: return {none, none, Col(pal::TextDisabled), Col(pal::TextDisabled)};
    default: return {none, none, Col(pal::TextDim), Col(pal::TextDim)};
    }
  case TButtonStyle::Tool:
    switch (State) {
    case 1: return {Col(pal::PanelHot), none, Col(pal::AccentHot), Col(pal::TextStrong)};
    case 2: return {Col(pal::PanelPressed), none, Col(pal::AccentPressed), Col(pal::Text)};
    case 3: return {none, none, Col(pal::TextDisabled), Col(pal::TextDisabled)};
    default: return {none, none, Col(pal::Accent), Col(pal::Text)};
    }
  case TButtonStyle::Tab:
    switch (State) {
    case 1: return {Col(pal::PanelHot), none, Col(pal::TextStrong), Col(pal::TextStrong)};
    case 2: return {Col(pal::PanelRaised), none, Col(pal::Accent), Col(pal::TextStrong)};
    case 3: return {none, none, Col(pal::TextDisabled), Col(pal::TextDisabled)};
    default: return {none, none, Col(pal::TextDim), Col(pal::TextDim)};
    }
  case TButtonStyle::Handle:
    switch (State) {
    // A handle has neither icon nor text drawn, so both inks stay invalid; the Border colour also
    // draws the grip line.
    case 1: return {Col(pal::AccentHot), Col(pal::TextStrong), none, none};
    case 2: return {Col(pal::AccentPressed), Col(pal::TextStrong), none, none};
    case 3: return {Col(pal::AccentDisabled), Col(pal::Line), none, none};
    default: return {Col(pal::Accent), Col(pal::Text), none, none};
    }
  }
  // Reached only for a value outside the enum; all four colours are then invalid.
  return {};
}

} // namespace

// Paints one cell whose top is at y = 0 and whose left edge is X, so calls with a growing X can
// place states side by side on one image. The background goes first, then icon and label over it.
void DrawButtonState(QPainter &P, const TButton &B, int State, double X, double W, double H) {
  const TStateColours c = Colours(B.Style, State);
  const QRectF box(X, 0, W, H);
  const QString label = B.Label ? QString::fromUtf8(B.Label) : QString();
  P.save();
  switch (B.Style) {
  case TButtonStyle::Primary:
  case TButtonStyle::Secondary:
  case TButtonStyle::Ghost:
  case TButtonStyle::Close: {
    const QRectF ground = box.adjusted(1, 1, -1, -1);
    // The ground is inset by 1, so its corner radius is 1 less than the palette's. The limit of
    // half the height turns a low button into a pill shape.
    const double radius = qMin(double(pal::CornerRadius) - 1, ground.height() / 2);
    if (c.Ground.isValid())
      FillRounded(P, ground, radius, c.Ground, c.Border);
    // Pressing nudges the content down by half a logical pixel, one device pixel at 2x. Ghost
    // buttons stay put.
    const double shift = (State == 2 && B.Style != TButtonStyle::Ghost) ? 0.5 : 0.0;
    if (label.isEmpty()) {
      // The margin depends on the height: a 32 x 32 button gets a 24-unit icon, a 24 x 24 one gets
      // 18.
      const double side = qMin(W, H) - (H >= 28 ? 8 : 6);
      DrawIcon(P, B.Icon, QRectF(box.center().x() - side / 2, box.center().y() - side / 2 + shift, side, side),
               c.Ink);
    } else if (B.Icon != TIcon::None) {
      // Icon and label side by side; the label shrinks until both fit.
      const double side = qMin(16.0, H - 8);
      const bool bold = B.Style == TButtonStyle::Primary;
      double pixel = pal::FontPixelNormal;
      double textWidth = QFontMetricsF(Font(pixel, bold)).horizontalAdvance(label);
      // Leaves 6 units free on each side and 5 between icon and label. With W = 100 and a 16-unit
      // icon the label may be 67 wide. The loop gives up at 9 pixels even if the label is still
      // wider.
      while (pixel > 9 && side + 5 + textWidth > W - 12) {
        pixel -= 0.5;
        textWidth = QFontMetricsF(Font(pixel, bold)).horizontalAdvance(label);
      }
      const double total = side + 5 + textWidth;
      const double left = box.center().x() - total / 2;
      DrawIcon(P, B.Icon, QRectF(left, box.center().y() - side / 2 + shift, side, side), c.Ink);
      // The size has been settled above, so the minimum equals the size and the box has one unit
      // to spare; DrawFittedText then neither shrinks nor elides the label again.
      DrawFittedText(P, QRectF(left + side + 5, box.top() + shift, textWidth + 1, H), label, c.Label, pixel, bold,
                     pixel, Qt::AlignLeft | Qt::AlignVCenter);
    } else {
      // Top and bottom move by the same shift, so the text box travels down without changing
      // height.
      DrawFittedText(P, box.adjusted(6, shift, -6, shift), label, c.Label, pal::FontPixelNormal,
                     B.Style == TButtonStyle::Primary, 8);
    }
    break;
  }
  case TButtonStyle::Tool:
  case TButtonStyle::Tab: {
    const QRectF ground = box.adjusted(2, 2, -2, -2);
    if (c.Ground.isValid())
      FillRounded(P, ground, pal::CornerRadius, c.Ground);
    if (B.Style == TButtonStyle::Tab && State == 2) {
      P.setPen(Qt::NoPen);
      P.setBrush(Col(pal::Accent));
      // The underline marks the selected tab. It ends at H - 2, flush with the bottom of the
      // ground, and stops 14 units short of each side.
      P.drawRoundedRect(QRectF(box.left() + 14, box.bottom() - 4.5, W - 28, 2.5), 1.25, 1.25);
    }
    const double side = B.Style == TButtonStyle::Tool ? 22 : 20;
    if (B.Style == TButtonStyle::Tool) {
      // Tool buttons use fixed rows whatever H is: the icon covers y 6 to 28 and the label 30 to
      // 46, so the button must be at least that tall.
      DrawIcon(P, B.Icon, QRectF(box.center().x() - side / 2, 6, side, side), c.Ink);
      DrawFittedText(P, QRectF(X + 4, 30, W - 8, 16), label, c.Label, pal::FontPixelNormal, false, 9);
    } else {
      // Tab: icon left of the label, in the middle.
      const QFont font = Font(pal::FontPixelNormal + 1, State == 2);
      const double textWidth = QFontMetricsF(font).horizontalAdvance(label);
      const double total = side + 6 + textWidth;
      const double left = box.center().x() - total / 2;
      DrawIcon(P, B.Icon, QRectF(left, box.center().y() - side / 2 - 1, side, side), c.Ink);
      DrawFittedText(P, QRectF(left + side + 6, box.top() - 1, textWidth + 2, H), label, c.Label,
                     pal::FontPixelNormal + 1, State == 2, 9, Qt::AlignLeft | Qt::AlignVCenter);
    }
    break;
  }
  case TButtonStyle::Round:
  case TButtonStyle::RoundStop: {
    // Leaves 4 units around the disc. The halo needs 3 of them: it is drawn 2 outside the disc
    // with a pen 2 wide.
    const double d = qMin(W, H) - 8;
    const QRectF disc(box.center().x() - d / 2, box.center().y() - d / 2, d, d);
    P.setPen(c.Border.isValid() ? QPen(c.Border, 1.0) : Qt::NoPen);
    P.setBrush(c.Ground);
    P.drawEllipse(disc.adjusted(0.5, 0.5, -0.5, -0.5));
    if (State == 1 && B.Style == TButtonStyle::Round) {
      // A soft halo while hot.
      P.setPen(QPen(Col(pal::WithAlpha(pal::AccentHot, 0x60)), 2.0));
      P.setBrush(Qt::NoBrush);
      P.drawEllipse(disc.adjusted(-2, -2, 2, 2));
    }
    // The content scales with the disc: for d = 100 the icon covers 20 to 56 from the top and the
    // label box 58 to 76. The label box keeps its height of 18 at any size.
    const double side = d * 0.36;
    QColor ink = c.Ink;
    // Only the icon turns red, the label keeps its own colour, and a disabled button stays grey.
    if (B.Style == TButtonStyle::RoundStop && State != 3)
      ink = Col(pal::Danger);
    DrawIcon(P, B.Icon, QRectF(disc.center().x() - side / 2, disc.top() + d * 0.2, side, side), ink, 2.0);
    DrawFittedText(P, QRectF(disc.left() + 8, disc.top() + d * 0.58, d - 16, 18), label, c.Label,
                   pal::FontPixelLarge, true, 10);
    break;
  }
  case TButtonStyle::Handle: {
    // A marker pin: square head, point at the bottom on the time line.
    QPainterPath pin;
    // The sides are inset so the outline stays inside the cell. They run straight down to 62
    // percent of the height and then slant to the point in the middle: with H = 20 the slant
    // starts at 12.4 and the tip is at 19.5.
    const double l = X + 1, r = X + W - 1, t = 0.5, mid = X + W / 2;
    pin.moveTo(l + 2, t);
    pin.lineTo(r - 2, t);
    pin.quadTo(r, t, r, t + 2);
    pin.lineTo(r, H * 0.62);
    pin.lineTo(mid, H - 0.5);
    pin.lineTo(l, H * 0.62);
    pin.lineTo(l, t + 2);
    pin.quadTo(l, t, l + 2, t);
    P.setPen(QPen(c.Border, 1.0));
    P.setBrush(c.Ground);
    P.drawPath(pin);
    P.setPen(QPen(c.Border, 1.0));
    // The label is not drawn here; it picks the side of the grip line. Exactly "start" puts it 1.5
    // left of the middle, any other label or none puts it 1.5 to the right.
    const bool start = label == QLatin1String("start");
    const double gx = start ? mid - 1.5 : mid + 1.5;
    P.drawLine(QPointF(gx, 3.5), QPointF(gx, 8.5));
    break;
  }
  }
  P.restore();
}

// Designed on a 48-unit grid and scaled by the width of Box. The outline pen is not divided by s,
// unlike in DrawIcon, so it thins with the mark: 3 units at full size, 1.5 in a 24-unit box.
void DrawProductMark(QPainter &P, const QRectF &Box) {
  P.save();
  P.translate(Box.topLeft());
  const double s = Box.width() / 48.0;
  P.scale(s, s);
  P.setPen(Qt::NoPen);
  // The gradient is given in grid units and follows the painter's transform, so it spans the whole
  // square at any size.
  QLinearGradient g(0, 0, 0, 48);
  g.setColorAt(0, Col(pal::AccentHot));
  g.setColorAt(1, Col(pal::AccentPressed));
  P.setBrush(g);
  P.drawRoundedRect(QRectF(0, 0, 48, 48), 11, 11);
  // A phone outline with a play arrow: video for devices.
  P.setPen(StrokePen(Col(pal::TextStrong), 3.0));
  P.setBrush(Qt::NoBrush);
  P.drawRoundedRect(QRectF(15, 8, 18, 32), 4, 4);
  P.setPen(Qt::NoPen);
  P.setBrush(Col(pal::TextStrong));
  QPainterPath play;
  play.moveTo(21, 17);
  play.lineTo(29.5, 24);
  play.lineTo(21, 31);
  play.closeSubpath();
  P.drawPath(play);
  P.restore();
}

} // namespace artgen
