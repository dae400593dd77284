/*
 * Draws the window frame's pictures in code and hands them out by name. FramePicture maps a name
 * to one of the drawing functions, and each of these starts from Canvas, which supplies a
 * transparent pixmap scaled for the screen. Everything after that is given in logical pixels.
 * Nothing is cached, so each call draws the picture anew.
 */
#include "shell/ui/FrameArt.h"

#include <QGuiApplication>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

namespace halvex {
namespace {

const QColor Charcoal(0x23, 0x26, 0x2b);
// These colours belong to this file alone: Panel, Accent and Text also exist in Palette.h with
// other values, so a change there does not recolour these pictures.
const QColor Panel(0x2d, 0x31, 0x38);
const QColor Edge(0x3c, 0x41, 0x4a);
const QColor Accent(0x2f, 0xa8, 0xe0);
const QColor Text(0xe8, 0xea, 0xed);
const QColor Muted(0x8a, 0x91, 0x9c);

QPixmap Canvas(int Width, int Height) {
  // Without an application object there is no ratio to ask for, and 1.0 is used.
  const qreal dpr = qApp ? qApp->devicePixelRatio() : 1.0;
  // The pixmap is allocated in device pixels: 299 x 170 at a ratio of 1.5 becomes 449 x 255.
  QPixmap pixmap(qRound(Width * dpr), qRound(Height * dpr));
  // Must be set before a painter is opened on the pixmap, so that callers can draw in logical
  // coordinates.
  pixmap.setDevicePixelRatio(dpr);
  // A new pixmap has undefined contents; clearing it keeps the areas outside rounded corners
  // transparent.
  pixmap.fill(Qt::transparent);
  return pixmap;
}

QPixmap Background(int Height) {
  QPixmap pixmap = Canvas(877, Height);
  QPainter p(&pixmap);
  p.setRenderHint(QPainter::Antialiasing);
  p.fillRect(QRect(0, 0, 877, Height), Charcoal);
  // Title strip.
  QLinearGradient title(0, 0, 0, 32);
  title.setColorAt(0, QColor(0x30, 0x34, 0x3b));
  title.setColorAt(1, Charcoal);
  p.fillRect(QRect(0, 0, 877, 32), title);
  p.setPen(Edge);
  p.drawLine(0, 32, 877, 32);
  p.setPen(Accent);
  QFont font("DejaVu Sans");
  font.setPixelSize(14);
  font.setBold(true);
  p.setFont(font);
  p.drawText(QRect(14, 0, 300, 32), Qt::AlignVCenter | Qt::AlignLeft, "Rizar Halvex Pro");
  // Panels: preview, job list, output row, expanded panel.
  p.setPen(Edge);
  p.setBrush(Panel);
  // The half-pixel offsets centre a one-pixel pen on a pixel, which keeps the antialiased straight
  // edges sharp at a ratio of 1.
  p.drawRoundedRect(QRectF(6.5, 92.5, 303, 285), 4, 4);
  p.drawRoundedRect(QRectF(312.5, 92.5, 559, 285), 4, 4);
  p.drawRoundedRect(QRectF(6.5, 384.5, 724, 104), 4, 4);
  // The expanded panel starts at y = 516.5, so it exists only in the taller background; at 680 it
  // ends at 672.5.
  if (Height > 516)
    p.drawRoundedRect(QRectF(6.5, 516.5, 864, 156), 4, 4);
  return pixmap;
}

// A four-state strip of a small glyph button: normal, hot, pressed, disabled.
QPixmap GlyphStrip(int Width, int Height, const QString &Glyph) {
  QPixmap pixmap = Canvas(Width * 4, Height);
  QPainter p(&pixmap);
  p.setRenderHint(QPainter::Antialiasing);
  // The array order is the state order TQovButton expects: normal, hot, pressed, disabled. The
  // inks below follow the same index.
  const QColor faces[4] = {Panel, Accent, Accent.darker(140), Panel};
  const QColor inks[4] = {Text, Qt::white, Qt::white, Muted};
  for (int k = 0; k < 4; ++k) {
    // The inset keeps border and antialiasing inside the state's own cell, so cutting the strip
    // leaves no traces of a neighbour. For Width 24, Height 20 and k = 1 the face runs from x =
    // 25.5 to 46.5, with its centre at (36, 10).
    const QRectF r(k * Width + 1.5, 1.5, Width - 3, Height - 3);
    // Normal and disabled faces get a visible outline; hot and pressed ones are outlined in their
    // own colour.
    p.setPen(k == 0 || k == 3 ? Edge : faces[k]);
    p.setBrush(faces[k]);
    p.drawRoundedRect(r, 3, 3);
    p.setPen(QPen(inks[k], 1.6));
    const QPointF c = r.center();
    if (Glyph == "close") {
      p.drawLine(c + QPointF(-4, -4), c + QPointF(4, 4));
      p.drawLine(c + QPointF(-4, 4), c + QPointF(4, -4));
    } else if (Glyph == "min") {
      p.drawLine(c + QPointF(-5, 3), c + QPointF(5, 3));
    } else if (Glyph == "info") {
      p.drawEllipse(c, 6, 6);
      p.drawLine(c + QPointF(0, -0.5), c + QPointF(0, 3.5));
      p.drawPoint(c + QPointF(0, -3));
    } else if (Glyph == "option") {
      p.drawEllipse(c, 2.5, 2.5);
      // Eight spokes at 45 degree steps close the full circle, each running from radius 4.5 to 6.5
      // around the hub.
      for (int i = 0; i < 8; ++i) {
        QTransform t;
        t.rotate(45.0 * i);
        p.drawLine(c + t.map(QPointF(0, 4.5)), c + t.map(QPointF(0, 6.5)));
      }
    } else if (Glyph == "bar") {
      p.drawLine(c + QPointF(-6, -1.5), c + QPointF(0, 2.5));
      p.drawLine(c + QPointF(0, 2.5), c + QPointF(6, -1.5));
    }
  }
  return pixmap;
}

QPixmap Splash() {
  QPixmap pixmap = Canvas(420, 160);
  QPainter p(&pixmap);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Edge);
  p.setBrush(Charcoal);
  p.drawRoundedRect(QRectF(0.5, 0.5, 419, 159), 8, 8);
  p.setPen(Qt::NoPen);
  p.setBrush(Accent);
  p.drawRoundedRect(QRectF(28, 44, 72, 72), 14, 14);
  p.setBrush(Charcoal);
  QPainterPath play;
  // The triangle's centroid, x = (54 + 84 + 54) / 3 = 64 and y = 80, is the centre of the accent
  // square, so the symbol looks balanced in it.
  play.moveTo(54, 62);
  play.lineTo(84, 80);
  play.lineTo(54, 98);
  play.closeSubpath();
  p.drawPath(play);
  QFont font("DejaVu Sans");
  font.setPixelSize(26);
  font.setBold(true);
  p.setFont(font);
  p.setPen(Text);
  p.drawText(QRect(120, 48, 290, 34), Qt::AlignLeft | Qt::AlignVCenter, "Rizar Halvex Pro");
  font.setPixelSize(13);
  font.setBold(false);
  p.setFont(font);
  p.setPen(Muted);
  p.drawText(QRect(122, 86, 290, 24), Qt::AlignLeft | Qt::AlignVCenter, "Video converter for phones and devices");
  return pixmap;
}

QPixmap LogoPanel() {
  QPixmap pixmap = Canvas(299, 170);
  QPainter p(&pixmap);
  p.setRenderHint(QPainter::Antialiasing);
  p.fillRect(QRect(0, 0, 299, 170), Qt::black);
  p.setPen(QPen(Edge, 2));
  p.setBrush(Qt::NoBrush);
  p.drawRoundedRect(QRectF(114, 50, 70, 50), 8, 8);
  p.setPen(Qt::NoPen);
  p.setBrush(Muted);
  QPainterPath play;
  play.moveTo(141, 64);
  play.lineTo(161, 75);
  play.lineTo(141, 86);
  play.closeSubpath();
  p.drawPath(play);
  QFont font("DejaVu Sans");
  font.setPixelSize(12);
  p.setFont(font);
  p.setPen(Muted);
  p.drawText(QRect(0, 112, 299, 20), Qt::AlignCenter, "Load video files or a DVD to start");
  return pixmap;
}

} // namespace

// Names are compared exactly, including case. An unknown name yields a null pixmap, which callers
// can test with isNull().
QPixmap FramePicture(const QString &Name) {
  if (Name == "MAIN_DUAN")
    return Background(516);
  if (Name == "MAIN_BACK")
    return Background(680);
  if (Name == "LOGO_FLASH")
    return Splash();
  if (Name == "LOGO_panel")
    return LogoPanel();
  if (Name == "yyysys_max" || Name == "sys_max")
    return GlyphStrip(24, 20, "close");
  if (Name == "QovButton6")
    return GlyphStrip(24, 20, "min");
  if (Name == "QovButton4")
    return GlyphStrip(24, 20, "info");
  if (Name == "Option_button")
    return GlyphStrip(24, 20, "option");
  if (Name == "QovButton5")
    return GlyphStrip(860, 15, "bar");
  return QPixmap();
}

} // namespace halvex
