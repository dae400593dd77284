// Backgrounds, splash, the empty-list panel, job list pictures, badges, boxes and icons.
#include "ArtKit.h"
#include "ArtPictures.h"

#include "shell/ui/ArtNames.h"

#include <QPainterPath>

namespace artgen {
namespace {

namespace an = halvex::art;

// The layout rectangles come from the shared header shell/ui/ArtNames.h, so a panel painted here
// sits exactly where that header puts it.
QRectF Rect(const an::TArtRect &R) { return QRectF(R.Left, R.Top, R.Width, R.Height); }

// The frame of a borderless window: charcoal with a hairline border inside the rounded region.
void WindowFrame(QPainter &P, int W, int H, bool Flat = false) {
  // The caller's pen and brush come back at the end, so a background can draw its frame first
  // without inheriting the hairline pen.
  P.save();
  P.setPen(Qt::NoPen);
  QLinearGradient g(0, 0, 0, H);
  // With Flat all three stops are the window colour and the gradient becomes a plain fill.
  // Otherwise a tint of the raised panel colour fades out over the top quarter of the height.
  g.setColorAt(0, Col(Flat ? pal::Window : pal::Mix(pal::Window, pal::PanelRaised, 40)));
  g.setColorAt(0.25, Col(pal::Window));
  g.setColorAt(1, Col(pal::Window));
  P.setBrush(g);
  // The ground fills the square corners too; only the border follows the rounded shape.
  P.drawRect(QRectF(0, 0, W, H));
  P.setPen(QPen(Col(pal::Line), 1.0));
  P.setBrush(Qt::NoBrush);
  // A 1-pixel pen is centred on its path, so the half-pixel inset lets the line cover exactly the
  // outermost row and column. drawRoundedRect takes radii, hence the halved constant.
  P.drawRoundedRect(QRectF(0.5, 0.5, W - 1, H - 1), pal::WindowCornerRadius / 2.0, pal::WindowCornerRadius / 2.0);
  P.restore();
}

// Lays out a square mark of side Mark and two text runs on one line, centred on the mark's height.
// The text starts 0.35 of a mark after it: for At.x 12 and Mark 18 that is 12 + 18 + 6.3 = 36.3.
void Wordmark(QPainter &P, QPointF At, double Mark, double TextPixel) {
  DrawProductMark(P, QRectF(At.x(), At.y(), Mark, Mark));
  const QFont bold = Font(TextPixel, true);
  const QFont light = Font(TextPixel, false);
  const double x = At.x() + Mark + Mark * 0.35;
  const QRectF line(x, At.y(), 400, Mark);
  P.save();
  P.setFont(bold);
  P.setPen(Col(pal::TextStrong));
  // The trailing space is part of the measured text below, and it makes the gap before the second
  // run.
  const QString first = QStringLiteral("Rizar Halvex ");
  P.drawText(line, Qt::AlignLeft | Qt::AlignVCenter, first);
  P.setFont(light);
  P.setPen(Col(pal::Accent));
  // The offset must be measured with the bold font, because the first run was drawn in it. Only
  // the left edge of the box moves.
  P.drawText(line.adjusted(QFontMetricsF(bold).horizontalAdvance(first), 0, 0, 0), Qt::AlignLeft | Qt::AlignVCenter,
             QStringLiteral("Pro"));
  P.restore();
}

// Paints both states of the main window from one layout; Expanded adds just the parameter panel,
// so the other panels are identical in the two pictures.
void MainBackground(QPainter &P, int W, int H, bool Expanded) {
  WindowFrame(P, W, H);
  Wordmark(P, QPointF(12, 7), 18, 13);
  // A hairline under the title row.
  P.setPen(QPen(Col(pal::WithAlpha(pal::Line, 0xA0)), 1.0));
  // The half-pixel offset puts the hairline on the last pixel row of the title area instead of
  // smearing it over two rows.
  P.drawLine(QPointF(8, an::MainTitleHeight - 0.5), QPointF(W - 8, an::MainTitleHeight - 0.5));

  // These panels are at fixed places and do not follow W and H, so a change of picture size needs
  // a matching change of the layout rectangles.
  FillRounded(P, Rect(an::MainPreviewPanel), pal::CornerRadius, Col(pal::Panel), Col(pal::Line));
  FillRounded(P, Rect(an::MainListPanel), pal::CornerRadius, Col(pal::Panel), Col(pal::Line));
  FillRounded(P, Rect(an::MainOutputPanel), pal::CornerRadius, Col(pal::Panel), Col(pal::Line));
  if (Expanded)
    FillRounded(P, Rect(an::MainParameterPanel), pal::CornerRadius, Col(pal::Panel), Col(pal::Line));
}

// Works from back to front: ground and glow inside a clip, then border, mark, text and the rule at
// the bottom.
void Splash(QPainter &P, int W, int H) {
  QPainterPath shape;
  shape.addRoundedRect(QRectF(0, 0, W, H), 12, 12);
  P.save();
  // The clip keeps both fills inside the rounded shape and leaves the corners as the image came.
  // It is set after save, so the restore below drops it before the border is drawn.
  P.setClipPath(shape);
  QLinearGradient g(0, 0, W, H);
  g.setColorAt(0, Col(pal::PanelRaised));
  g.setColorAt(1, Col(pal::Window));
  P.fillRect(QRectF(0, 0, W, H), g);
  // Soft accent glow behind the mark.
  QRadialGradient glow(QPointF(62, 80), 90);
  // Both stops have the same colour and differ only in alpha. Beyond the 90-pixel radius the last
  // stop continues, fully transparent, so filling the whole picture tints only the circle.
  glow.setColorAt(0, Col(pal::WithAlpha(pal::Accent, 0x40)));
  glow.setColorAt(1, Col(pal::WithAlpha(pal::Accent, 0x00)));
  P.fillRect(QRectF(0, 0, W, H), glow);
  P.restore();
  P.setPen(QPen(Col(pal::Line), 1.0));
  P.setBrush(Qt::NoBrush);
  P.drawRoundedRect(QRectF(0.5, 0.5, W - 1, H - 1), 12, 12);
  DrawProductMark(P, QRectF(32, 48, 60, 60));
  P.setFont(Font(26, true));
  P.setPen(Col(pal::TextStrong));
  P.drawText(QRectF(112, 44, 300, 34), Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("Rizar Halvex"));
  P.setFont(Font(26, false));
  P.setPen(Col(pal::Accent));
  // The second run starts where the bold run ends, with the trailing space counted in the width.
  // The text and font here must stay the same as in the bold run above, or the gap changes.
  const double proX = 112 + QFontMetricsF(Font(26, true)).horizontalAdvance(QStringLiteral("Rizar Halvex "));
  P.drawText(QRectF(proX, 44, 100, 34), Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("Pro"));
  P.setFont(Font(13));
  P.setPen(Col(pal::TextDim));
  P.drawText(QRectF(113, 80, 300, 20), Qt::AlignLeft | Qt::AlignVCenter,
             QStringLiteral("Videos and DVDs for your phone"));
  // A thin accent rule along the bottom.
  P.setPen(Qt::NoPen);
  // The gradient spans the full width, but the bar begins and ends 40 pixels inside it. Its ends
  // are therefore already faintly coloured instead of fully transparent.
  QLinearGradient rule(0, 0, W, 0);
  rule.setColorAt(0, Col(pal::WithAlpha(pal::Accent, 0)));
  rule.setColorAt(0.5, Col(pal::Accent));
  rule.setColorAt(1, Col(pal::WithAlpha(pal::Accent, 0)));
  P.setBrush(rule);
  P.drawRect(QRectF(40, H - 14, W - 80, 2));
}

void LogoPanel(QPainter &P, int W, int H) {
  FillRounded(P, QRectF(0, 0, W, H), pal::CornerRadius, Col(pal::PanelSunken));
  QPen dashed(Col(pal::LineStrong), 1.0);
  // Dash lengths are in units of the pen width, so with a width of 1 this gives 4 pixels on and 4
  // off.
  dashed.setDashPattern({4, 4});
  P.setPen(dashed);
  P.setBrush(Qt::NoBrush);
  // The inset of 6.5 on each side takes 13 off both dimensions and keeps the 1-pixel dashes on
  // whole pixels.
  P.drawRoundedRect(QRectF(6.5, 6.5, W - 13, H - 13), pal::CornerRadius - 1, pal::CornerRadius - 1);
  // A film, an arrow, a phone: what the program does.
  const double cy = 58, cx = W / 2.0;
  // The three symbols are centred at cx - 64, cx and cx + 64, all at the height cy. Each rectangle
  // subtracts half its own size, so a symbol can be resized without moving its centre.
  DrawIcon(P, TIcon::Film, QRectF(cx - 64 - 20, cy - 20, 40, 40), Col(pal::TextDim));
  DrawIcon(P, TIcon::Convert, QRectF(cx - 13, cy - 13, 26, 26), Col(pal::Accent));
  P.setPen(StrokePen(Col(pal::TextDim)));
  P.setBrush(Qt::NoBrush);
  const QRectF phone(cx + 64 - 13, cy - 23, 26, 46);
  P.drawRoundedRect(phone, 5, 5);
  P.setPen(StrokePen(Col(pal::TextDim), 1.0));
  // A short bar 6 pixels long, centred near the foot of the phone; it is drawn from the phone's
  // rectangle and moves with it.
  P.drawLine(QPointF(phone.center().x() - 3, phone.bottom() - 4.5), QPointF(phone.center().x() + 3, phone.bottom() - 4.5));
  DrawIcon(P, TIcon::Play, QRectF(phone.center().x() - 7, phone.center().y() - 8, 14, 14), Col(pal::Accent));
  DrawFittedText(P, QRectF(10, 100, W - 20, 22), QStringLiteral("Add a video or a DVD to start"), Col(pal::Text), 14,
                 true, 10);
  DrawFittedText(P, QRectF(10, 124, W - 20, 18), QStringLiteral("Load Video, Load DVD, or drop files here"),
                 Col(pal::TextDim), 11, false, 9);
}

// The layers overlap on purpose: the accent strip covers the left end of the top highlight, and
// the separator, painted last, covers the foot of the strip.
void ListRow(QPainter &P, int W, int H, bool Current) {
  P.fillRect(QRectF(0, 0, W, H), Col(Current ? pal::AccentMuted : pal::Panel));
  if (Current) {
    // This line is translucent, so it blends with the muted accent ground and needs that ground
    // painted first.
    P.fillRect(QRectF(0, 0, W, 1), Col(pal::WithAlpha(pal::Accent, 0x50)));
    P.fillRect(QRectF(0, 0, 3, H), Col(pal::Accent));
  }
  P.fillRect(QRectF(0, H - 1, W, 1), Col(pal::Line));
  // The thumbnail well's ground and the two text columns get no boxes: the row stays calm.
}

// All tick and corner sizes are fractions of the box width, so one routine serves the 20-pixel and
// the 13-pixel boxes. Box should be square, since the tick's heights use the width too. Disabled
// takes precedence over Current in every colour choice.
void CheckBox(QPainter &P, QRectF Box, bool Checked, bool Current, bool Disabled = false) {
  const double r = Box.width() * 0.22;
  if (Checked) {
    const QColor fill = Disabled ? Col(pal::AccentDisabled) : Col(Current ? pal::AccentHot : pal::Accent);
    FillRounded(P, Box, r, fill);
    const double s = Box.width();
    // The 20-pixel box gets a stroke of 2.2 and the 13-pixel box one of 1.6, so the small tick
    // does not clog.
    P.setPen(StrokePen(Disabled ? Col(pal::TextDisabled) : Col(pal::TextStrong), s >= 18 ? 2.2 : 1.6));
    P.setBrush(Qt::NoBrush);
    QPainterPath tick;
    // For the box at (8, 8) with side 20 the tick runs from (12.8, 18.4) down to (16.6, 22) and up
    // to (23.4, 14.4).
    tick.moveTo(Box.left() + s * 0.24, Box.top() + s * 0.52);
    tick.lineTo(Box.left() + s * 0.43, Box.top() + s * 0.70);
    tick.lineTo(Box.left() + s * 0.77, Box.top() + s * 0.32);
    P.drawPath(tick);
  } else {
    const QColor border = Disabled ? Col(pal::Line) : Col(Current ? pal::TextDim : pal::LineStrong);
    P.setPen(QPen(border, 1.5));
    P.setBrush(Col(Disabled ? pal::Panel : pal::PanelSunken));
    // The inset is half of the 1.5 pen, so the outer edge of the stroke meets the edge of Box and
    // the empty box is as large as the filled one.
    P.drawRoundedRect(Box.adjusted(0.75, 0.75, -0.75, -0.75), r, r);
  }
}

void Radio(QPainter &P, QRectF Box, bool On) {
  P.setPen(QPen(Col(On ? pal::Accent : pal::LineStrong), 1.5));
  P.setBrush(Col(pal::PanelSunken));
  // Same half-pen inset as in the empty check box, so the ring stays within Box.
  P.drawEllipse(Box.adjusted(0.75, 0.75, -0.75, -0.75));
  if (On) {
    P.setPen(Qt::NoPen);
    P.setBrush(Col(pal::Accent));
    // These are radii: in the 13-pixel box the dot is about 6.2 across, inside a ring whose inner
    // edge is 10 across.
    P.drawEllipse(Box.center(), Box.width() * 0.24, Box.width() * 0.24);
  }
}

// Shades from a lighter tone at the top to a darker one at the bottom. Nothing varies from left to
// right, so every column looks the same and a cut at any width shows no difference.
void ProgressFill(QPainter &P, int W, int H, pal::TColor Colour) {
  QLinearGradient g(0, 0, 0, H);
  g.setColorAt(0, Col(pal::Mix(Colour, 0xFFFFFFFF, 40)));
  g.setColorAt(1, Col(pal::Mix(Colour, 0xFF000000, 30)));
  P.fillRect(QRectF(0, 0, W, H), g);
}

// A badge of the job list: rounded tile with an icon, 24 x 29 with the tile in its lower part.
void Badge(QPainter &P, TIcon Icon, bool Current) {
  // In a 24 x 29 picture this leaves 1 pixel at each side, 5 above and 2 below. The icon inside
  // gets 16 x 16 after the 3-pixel inset.
  const QRectF tile(1, 5, 22, 22);
  FillRounded(P, tile, 5, Col(Current ? pal::Accent : pal::PanelRaised), Current ? QColor() : Col(pal::Line));
  DrawIcon(P, Icon, tile.adjusted(3, 3, -3, -3), Col(Current ? pal::TextStrong : pal::TextDim));
}

void FitBadge(QPainter &P, bool Fits) {
  const pal::TColor c = Fits ? pal::Success : pal::Danger;
  // The same tile as in Badge, so both kinds of badge line up in a row; change the two together.
  const QRectF tile(1, 5, 22, 22);
  FillRounded(P, tile, 5, Col(pal::PanelRaised), Col(pal::Line));
  // A phone with the verdict in a dot at its corner.
  P.setPen(StrokePen(Col(pal::Text), 1.3));
  P.setBrush(Qt::NoBrush);
  P.drawRoundedRect(QRectF(5.5, 8.5, 9, 15), 2, 2);
  P.drawLine(QPointF(9, 21), QPointF(11, 21));
  const QPointF dot(16, 20);
  // The dot's outline has the tile's colour, which cuts a clear gap between the dot and the
  // phone's corner underneath. The phone must be drawn first for this to work.
  P.setPen(QPen(Col(pal::PanelRaised), 1.5));
  P.setBrush(Col(c));
  P.drawEllipse(dot, 5.2, 5.2);
  DrawIcon(P, Fits ? TIcon::Check : TIcon::Cross, QRectF(dot.x() - 4.5, dot.y() - 4.5, 9, 9), Col(pal::TextStrong),
           0.9);
}

// Category icons: Recent, Lumia, Nseries, Xseries, Eseries, Asha, 5series, Other, Audio. Drawn
// on the 16-pixel grid itself (1-pixel lines on half pixels, fills on whole pixels), so they
// stay sharp at 1x as well as at 2x.
void CategoryIcon(QPainter &P, int Index, int W) {
  const QColor ink = Col(pal::Accent);
  P.save();
  // All coordinates below are in a 16-unit square. Both axes use the width, so the icon keeps its
  // proportions whatever the height; at W = 16 the factor is 1. The scale lasts until the restore
  // at the end.
  P.scale(W / 16.0, W / 16.0);
  const QPen line = [&] {
    QPen pen(ink, 1.0);
    pen.setJoinStyle(Qt::RoundJoin);
    // Flat caps end a line exactly at its end points; Qt's default square cap would add half a
    // unit at each end.
    pen.setCapStyle(Qt::FlatCap);
    return pen;
  }();
  // Leaves the line pen and an empty brush set on the painter, which the film frame below relies
  // on.
  auto body = [&](QRectF R, double Radius) {
    P.setPen(line);
    P.setBrush(Qt::NoBrush);
    P.drawRoundedRect(R, Radius, Radius);
  };
  // fillRect ignores the pen, so whole-number rectangles come out without an outline.
  auto solid = [&](QRectF R) { P.fillRect(R, ink); };
  // The letter's box is 13 high from 1 and the outline runs from 0.5 to 15.5, so the letter is
  // centred half a unit above the middle of the outline.
  auto lettered = [&](const char *letter) {
    body(QRectF(3.5, 0.5, 9, 15), 2);
    P.setFont(Font(9, true));
    P.setPen(ink);
    P.drawText(QRectF(3.5, 1, 9, 13), Qt::AlignCenter, QString::fromLatin1(letter));
  };
  // The index is the number in the ROOTPRO_ picture names, so reordering the cases changes which
  // category gets which icon.
  switch (Index) {
  case 0: { // a clock
    P.setPen(line);
    P.setBrush(Qt::NoBrush);
    P.drawEllipse(QPointF(8, 8), 6.5, 6.5);
    // A copy gets the round caps, because the shared pen is const and must keep its flat ones.
    QPen hands = line;
    hands.setCapStyle(Qt::RoundCap);
    P.setPen(hands);
    P.drawPolyline(QPolygonF({QPointF(8, 4), QPointF(8, 8.5), QPointF(10.5, 10)}));
    break;
  }
  case 1: // tiles
    body(QRectF(2.5, 0.5, 10, 15), 1.5);
    solid(QRectF(4, 2, 3, 3));
    solid(QRectF(8, 2, 3, 3));
    solid(QRectF(4, 6, 3, 3));
    solid(QRectF(8, 6, 3, 3));
    solid(QRectF(4, 10, 7, 2));
    break;
  case 2: lettered("N"); break;
  case 3: lettered("X"); break;
  case 4: lettered("E"); break;
  case 5: // a keypad phone
    body(QRectF(4.5, 0.5, 7, 15), 2);
    solid(QRectF(6, 2, 4, 4));
    // Nine 1-unit dots on a pitch of 2, with left edges at 6, 8 and 10 and tops at 8, 10 and 12.
    for (int r = 0; r < 3; ++r)
      for (int c = 0; c < 3; ++c)
        solid(QRectF(6 + 2 * c, 8 + 2 * r, 1, 1));
    break;
  case 6: lettered("5"); break;
  case 7: { // a film frame with a play mark
    body(QRectF(0.5, 2.5, 15, 11), 1.5);
    // The two bars use the pen that body has just set, so they must come before the pen is
    // switched off for the play mark.
    P.drawLine(QPointF(3.5, 2.5), QPointF(3.5, 13.5));
    P.drawLine(QPointF(12.5, 2.5), QPointF(12.5, 13.5));
    QPainterPath play;
    play.moveTo(6.5, 5.5);
    play.lineTo(10, 8);
    play.lineTo(6.5, 10.5);
    play.closeSubpath();
    P.setPen(Qt::NoPen);
    P.setBrush(ink);
    P.drawPath(play);
    break;
  }
  // Takes index 8 and also any number without a case of its own, so a new category shows the notes
  // until it gets a drawing.
  default: { // two notes
    P.setPen(Qt::NoPen);
    P.setBrush(ink);
    P.drawEllipse(QPointF(4.5, 12.5), 2.2, 1.7);
    P.drawEllipse(QPointF(11.5, 11), 2.2, 1.7);
    // Each stem ends at the height of its note head's centre and overlaps the head's right edge:
    // the left head reaches to 6.7 and its stem covers 6 to 7.
    P.fillRect(QRectF(6, 3, 1, 9.5), ink);
    P.fillRect(QRectF(13, 1.5, 1, 9.5), ink);
    QPainterPath beam;
    // The beam's upper corners are the tops of the two stems, 3 and 1.5, so the stems and the beam
    // must be moved together.
    beam.moveTo(6, 3);
    beam.lineTo(14, 1.5);
    beam.lineTo(14, 3.5);
    beam.lineTo(6, 5);
    beam.closeSubpath();
    P.drawPath(beam);
    break;
  }
  }
  P.restore();
}

void ProfileBar(QPainter &P, int W, int H) {
  // The picture holds four states side by side, each a quarter of the width.
  const double state = W / 4.0;
  for (int s = 0; s < 4; ++s) {
    const double x = s * state;
    const QRectF r(x + 0.5, 0.5, state - 1, H - 1);
    // These defaults are state 0. State 3 changes only the border and the chevron and keeps the
    // sunken fill.
    QColor fill = Col(pal::PanelSunken), border = Col(pal::Line), chevron = Col(pal::TextDim);
    if (s == 1) {
      fill = Col(pal::PanelRaised);
      border = Col(pal::Accent);
      chevron = Col(pal::Accent);
    } else if (s == 2) {
      fill = Col(pal::PanelPressed);
      border = Col(pal::AccentPressed);
      chevron = Col(pal::AccentPressed);
    } else if (s == 3) {
      border = Col(pal::LineStrong);
      chevron = Col(pal::Accent);
    }
    P.setPen(QPen(border, 1.0));
    P.setBrush(fill);
    P.drawRoundedRect(r, 4, 4);
    // The chevron's box is 16 wide and ends 3 pixels before the right edge of its state.
    DrawIcon(P, TIcon::ChevronDown, QRectF(x + state - 19, (H - 16) / 2.0, 16, 16), chevron);
  }
}

void DialogBackground(QPainter &P, int W, int H, TIcon Icon, const QString &Title) {
  WindowFrame(P, W, H);
  // The panel starts below the title row and keeps a margin of 8 at the sides and the bottom: 34 +
  // (H - 42) = H - 8.
  FillRounded(P, QRectF(8, 34, W - 16, H - 42), pal::CornerRadius, Col(pal::Panel), Col(pal::Line));
  DrawIcon(P, Icon, QRectF(12, 7, 18, 18), Col(pal::Accent));
  P.setFont(Font(pal::FontPixelNormal + 1, true));
  P.setPen(Col(pal::Text));
  // The text box is centred at y = 16, as is the icon beside it. It ends at W - 44, clear of the
  // right end of the title row.
  P.drawText(QRectF(36, 4, W - 80, 24), Qt::AlignLeft | Qt::AlignVCenter, Title);
}

void AboutBackground(QPainter &P, int W, int H) {
  WindowFrame(P, W, H);
  // The centre is that of the mark drawn below: 28 + 56 / 2 = 56 and 40 + 56 / 2 = 68.
  QRadialGradient glow(QPointF(56, 68), 66);
  glow.setColorAt(0, Col(pal::WithAlpha(pal::Accent, 0x30)));
  glow.setColorAt(1, Col(pal::WithAlpha(pal::Accent, 0)));
  // The fill starts 1 pixel in to keep the tint off the border, and its height of 140 takes in the
  // whole glow, which ends at y = 68 + 66 = 134.
  P.fillRect(QRectF(1, 1, W - 2, 140), glow);
  DrawProductMark(P, QRectF(28, 40, 56, 56));
  P.setFont(Font(22, true));
  P.setPen(Col(pal::TextStrong));
  P.drawText(QRectF(100, 40, 320, 30), Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("Rizar Halvex Pro"));
  P.setFont(Font(12));
  P.setPen(Col(pal::TextDim));
  P.drawText(QRectF(101, 70, 320, 20), Qt::AlignLeft | Qt::AlignVCenter,
             QStringLiteral("Videos and DVDs for your phone"));
  P.setPen(QPen(Col(pal::Line), 1.0));
  P.drawLine(QPointF(20, 124.5), QPointF(W - 20, 124.5));
}

void WaitBackground(QPainter &P, int W, int H) {
  // Flat, so the animation's own ground (the window colour) meets it without a seam.
  WindowFrame(P, W, H, true);
  // Both text lines are placed relative to this rectangle, so they follow the animation if its
  // spot moves.
  const QRectF spot = Rect(an::WaitAnimationSpot);
  P.setFont(Font(15, true));
  P.setPen(Col(pal::Text));
  // The text starts 18 pixels after the spot and its box ends at W - 12, whatever the spot's
  // width.
  P.drawText(QRectF(spot.right() + 18, spot.top() + 2, W - spot.right() - 30, 24), Qt::AlignLeft | Qt::AlignVCenter,
             QStringLiteral("Please wait..."));
  P.setFont(Font(pal::FontPixelNormal));
  P.setPen(Col(pal::TextDim));
  P.drawText(QRectF(spot.right() + 18, spot.top() + 26, W - spot.right() - 30, 20), Qt::AlignLeft | Qt::AlignVCenter,
             QStringLiteral("This takes a moment."));
}

// The 860 x 15 bar across the bottom: a grip line with a chevron.
void BottomBar(QPainter &P, int W, int H, bool More) {
  // At a width of 860 each state is 215 wide. States 0 and 3 get no ground of their own, only
  // their ink.
  const double state = W / 4.0;
  for (int s = 0; s < 4; ++s) {
    const double x = s * state;
    QColor ink = Col(pal::TextFaint);
    if (s == 1) {
      FillRounded(P, QRectF(x, 0, state, H), 4, Col(pal::PanelRaised));
      ink = Col(pal::Accent);
    } else if (s == 2) {
      FillRounded(P, QRectF(x, 0, state, H), 4, Col(pal::PanelPressed));
      ink = Col(pal::AccentPressed);
    } else if (s == 3) {
      ink = Col(pal::TextDisabled);
    }
    const double cx = x + state / 2;
    P.setPen(QPen(ink, 1.0));
    // At a height of 15 the line lies at 7.5, so it fills one pixel row sharply. The two halves
    // stop 16 pixels from the centre, which leaves 8 on each side of the chevron.
    P.drawLine(QPointF(cx - 60, H / 2.0), QPointF(cx - 16, H / 2.0));
    P.drawLine(QPointF(cx + 16, H / 2.0), QPointF(cx + 60, H / 2.0));
    DrawIcon(P, More ? TIcon::ChevronDown : TIcon::ChevronUp, QRectF(cx - 8, (H - 16) / 2.0, 16, 16), ink);
  }
}

} // namespace

// Registers one drawing per picture name. Functions that take just the painter and the size are
// stored as they are; the others are wrapped to fix their extra arguments. A name already in the
// map is replaced.
void AddFixedPictures(std::map<std::string, std::function<void(QPainter &, int, int)>> &R) {
  R["MAIN_DUAN"] = [](QPainter &p, int w, int h) { MainBackground(p, w, h, false); };
  R["MAIN_BACK"] = [](QPainter &p, int w, int h) { MainBackground(p, w, h, true); };
  R["TLOGO_FLASH"] = Splash;
  // Margins of 6% on both sides and 88% for the mark add up to the full size.
  R["RizarHalvex"] = [](QPainter &p, int w, int h) { DrawProductMark(p, QRectF(w * 0.06, h * 0.06, w * 0.88, h * 0.88)); };
  R["LOGO_panel"] = LogoPanel;
  R["Form1_QovButton5"] = [](QPainter &p, int w, int h) { BottomBar(p, w, h, true); };
  R["Form1_QovButton5_less"] = [](QPainter &p, int w, int h) { BottomBar(p, w, h, false); };
  R["list_1"] = [](QPainter &p, int w, int h) { ListRow(p, w, h, false); };
  R["list_2"] = [](QPainter &p, int w, int h) { ListRow(p, w, h, true); };
  // The box is placed by fixed numbers and ignores the picture size. The lambdas copy it, because
  // they are called after this function has returned.
  const QRectF listBox(8, 8, 20, 20);
  // In these four names "yes" stands for Current, and the closing true or false for Checked.
  R["check_yes_true"] = [=](QPainter &p, int, int) { CheckBox(p, listBox, true, true); };
  R["check_true"] = [=](QPainter &p, int, int) { CheckBox(p, listBox, true, false); };
  R["check_yes_false"] = [=](QPainter &p, int, int) { CheckBox(p, listBox, false, true); };
  R["check_false"] = [=](QPainter &p, int, int) { CheckBox(p, listBox, false, false); };
  const QRectF smallBox(1, 1, 13, 13);
  R["box_unchecked"] = [=](QPainter &p, int, int) { CheckBox(p, smallBox, false, false); };
  R["box_checked"] = [=](QPainter &p, int, int) { CheckBox(p, smallBox, true, false); };
  R["box_unchecked_disabled"] = [=](QPainter &p, int, int) { CheckBox(p, smallBox, false, false, true); };
  R["box_checked_disabled"] = [=](QPainter &p, int, int) { CheckBox(p, smallBox, true, false, true); };
  R["radio_off"] = [=](QPainter &p, int, int) { Radio(p, smallBox, false); };
  R["radio_on"] = [=](QPainter &p, int, int) { Radio(p, smallBox, true); };
  R["Progress_image"] = [](QPainter &p, int w, int h) { ProgressFill(p, w, h, pal::Accent); };
  R["Progress_ok_image"] = [](QPainter &p, int w, int h) { ProgressFill(p, w, h, pal::Success); };
  // Each icon has two pictures, the even number for the current look and the odd one for the
  // normal look.
  R["ImageList2_0"] = [](QPainter &p, int, int) { Badge(p, TIcon::Sparkles, true); };
  R["ImageList2_1"] = [](QPainter &p, int, int) { Badge(p, TIcon::Sparkles, false); };
  R["ImageList2_2"] = [](QPainter &p, int, int) { Badge(p, TIcon::Crop, true); };
  R["ImageList2_3"] = [](QPainter &p, int, int) { Badge(p, TIcon::Crop, false); };
  R["fit_yes"] = [](QPainter &p, int, int) { FitBadge(p, true); };
  R["fit_no"] = [](QPainter &p, int, int) { FitBadge(p, false); };
  R["profile_bak"] = ProfileBar;
  // The counter is captured by value, so each stored drawing keeps its own category number.
  for (int i = 0; i < an::CategoryCount; ++i)
    R["ROOTPRO_" + std::to_string(i)] = [i](QPainter &p, int w, int) { CategoryIcon(p, i, w); };
  // A radius of half the height gives fully round ends.
  R["Form_EDIT_Image_clip"] = [](QPainter &p, int w, int h) { FillRounded(p, QRectF(0, 0, w, h), h / 2.0, Col(pal::Accent)); };
  R["Form_EDIT_Image_play"] = [](QPainter &p, int w, int h) {
    FillRounded(p, QRectF(0, 0, w, h), h / 2.0, Col(pal::Mix(pal::AccentHot, 0xFFFFFFFF, 110)));
  };
  R["Form_about_back"] = AboutBackground;
  R["Form_loaddvd_back"] = [](QPainter &p, int w, int h) { DialogBackground(p, w, h, TIcon::Disc, QStringLiteral("Load DVD")); };
  R["Form_loaddvdprogress_back"] = [](QPainter &p, int w, int h) {
    DialogBackground(p, w, h, TIcon::Disc, QStringLiteral("Loading DVD titles"));
  };
  R["Form_wait_back"] = WaitBackground;
}

} // namespace artgen
