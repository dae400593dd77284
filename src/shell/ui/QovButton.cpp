/*
 * Implements a picture button with a fading hover effect and a plain picture control with mouse
 * signals. In the button, mouse events set the fade direction and start the timer, and FadeTick
 * moves FFadePosition and asks ShowBlend for a mixed picture. ShowState and ShowBlend record what
 * is to be seen in FShown and FBlend; paintEvent only reads them. A fade ends in ShowState, so the
 * resting pictures are the exact ones from the strip.
 */
#include "shell/ui/QovButton.h"

#include <QEnterEvent>
#include <QMouseEvent>
#include <QPainter>

#include <array>
#include <memory>

namespace halvex {
namespace {

// T[a][d + 255] = (a * d) >> 8 for a = 0..255 and d = -255..255: the fade needs no
// multiplication per byte. One table serves every button.
const std::array<std::array<int16_t, 511>, 256> &BlendTable() {
  static const auto table = [] {
    // The table takes about 256 KB, so it is built on the heap rather than on the stack.
    auto t = std::make_unique<std::array<std::array<int16_t, 511>, 256>>();
    for (int a = 0; a < 256; ++a)
      for (int d = -255; d <= 255; ++d)
        (*t)[static_cast<size_t>(a)][static_cast<size_t>(d + 255)] = static_cast<int16_t>((a * d) >> 8);
    return t;
  }();
  return *table;
}

} // namespace

TQovButton::TQovButton(QWidget *Parent) : QWidget(Parent) {
  resize(105, 105);
  setAttribute(Qt::WA_Hover, false);
  FTimer.setInterval(FadeIntervalMs);
  connect(&FTimer, &QTimer::timeout, this, &TQovButton::FadeTick);
  // Builds the table with the first button, so that the first fade does not have to wait for it.
  BlendTable();
}

void TQovButton::SetPicture(const QPixmap &Strip) {
  FPicture = Strip;
  const QSizeF logical = Strip.deviceIndependentSize();
  if (Strip.width() > 0 && Strip.height() > 0) {
    // The widget takes a quarter of the logical width: a strip 96 wide gives a button 24 wide,
    // whatever its pixel ratio.
    resize(static_cast<int>(logical.width()) / 4, static_cast<int>(logical.height()));
    FAni = true;
  }
  update();
}

void TQovButton::SetMYText(const QString &Text) {
  FText = Text;
  update();
}

void TQovButton::SetMYTextColor(const QColor &Color) {
  FTextColor = Color;
  update();
}

QImage TQovButton::StateImage(int State) const {
  if (FPicture.isNull())
    return QImage();
  const int w = FPicture.width() / 4; // device pixels
  // Cuts one state in device pixels. The fixed 32-bit format lets ShowBlend treat the image as
  // four bytes per pixel.
  QImage image = FPicture.copy(State * w, 0, w, FPicture.height()).toImage().convertToFormat(
      QImage::Format_ARGB32_Premultiplied);
  image.setDevicePixelRatio(FPicture.devicePixelRatio());
  return image;
}

void TQovButton::ShowState(int State) {
  FShown = State;
  FBlend = QImage();
  update();
}

// Mixes the normal and hot pictures at FFadePosition, changing its copy of the normal one in
// place. Without a picture there is nothing to mix, and the state number just flips halfway, at
// 128.
void TQovButton::ShowBlend() {
  QImage normal = StateImage(0);
  const QImage hot = StateImage(1);
  if (normal.isNull() || hot.size() != normal.size()) {
    ShowState(FFadePosition >= 128 ? 1 : 0);
    return;
  }
  const auto &row = BlendTable()[static_cast<size_t>(std::clamp(FFadePosition, 0, 255))];
  for (int y = 0; y < normal.height(); ++y) {
    uchar *n = normal.scanLine(y);
    const uchar *t = hot.constScanLine(y);
    const int bytes = normal.width() * 4;
    // Moves each byte towards the hot picture: at position 100, going from 50 to 200 gives 50 +
    // (100 * 150 >> 8) = 108. The added 255 keeps the index within 0..510. Alpha is mixed by the
    // same formula, so premultiplied colours never exceed it.
    for (int i = 0; i < bytes; ++i)
      n[i] = static_cast<uchar>(n[i] + row[static_cast<size_t>(t[i] - n[i] + 255)]);
  }
  FShown = -1;
  FBlend = normal;
  update();
}

// Draws first and steps afterwards: fading in shows 0, 10, ... 250 and the 26th tick ends at 260,
// while fading out from 255 shows down to 5 and ends at -5. Both ends are then set to the exact
// limit.
void TQovButton::FadeTick() {
  if (FFadingIn) {
    ShowBlend();
    FFadePosition += FadeStep;
  } else if (FFadingOut) {
    ShowBlend();
    FFadePosition -= FadeStep;
  }
  if (FFadePosition >= 0 && FFadePosition <= 255 && (FFadingIn || FFadingOut))
    return;
  if (FFadingIn) {
    FFadePosition = 255;
    ShowState(1);
  } else {
    FFadePosition = 0;
    ShowState(0);
  }
  FTimer.stop();
  FFadingIn = false;
  FFadingOut = false;
}

void TQovButton::MouseEnter() {
  if (FAni && isEnabled()) {
    // Only the direction changes, not the position, so a fade that is turned round midway
    // continues from the blend on the screen.
    FFadingIn = true;
    FFadingOut = false;
    FTimer.start();
  } else if (isEnabled()) {
    ShowState(1);
  }
  emit MouseEntered();
}

void TQovButton::MouseLeave() {
  if (FAni && isEnabled()) {
    FFadingOut = true;
    FFadingIn = false;
    FTimer.start();
  } else if (isEnabled()) {
    ShowState(0);
  }
  emit MouseLeft();
}

void TQovButton::enterEvent(QEnterEvent *Event) {
  QWidget::enterEvent(Event);
  MouseEnter();
}

void TQovButton::leaveEvent(QEvent *Event) {
  QWidget::leaveEvent(Event);
  MouseLeave();
}

void TQovButton::mousePressEvent(QMouseEvent *Event) {
  if (Event->button() == Qt::LeftButton) {
    FTimer.stop();
    FFadingIn = false;
    FFadingOut = false;
    // A press counts as fully hot, so when the mouse leaves later the fade-out starts from the hot
    // picture.
    FFadePosition = 255;
    ShowState(2);
  }
  emit MouseDown(Event->button());
}

void TQovButton::mouseReleaseEvent(QMouseEvent *Event) {
  if (Event->button() == Qt::LeftButton) {
    FTimer.stop();
    FFadingIn = false;
    FFadingOut = false;
    ShowState(1);
  }
  emit MouseUp(Event->button());
  // Qt sends the release to the widget that got the press, even outside it, so dragging off
  // cancels the click. The enabled state is read after MouseUp, whose directly connected slots may
  // have changed it.
  if (Event->button() == Qt::LeftButton && rect().contains(Event->position().toPoint()) && isEnabled())
    emit clicked();
}

void TQovButton::changeEvent(QEvent *Event) {
  QWidget::changeEvent(Event);
  if (Event->type() == QEvent::EnabledChange) {
    if (!isEnabled()) {
      FTimer.stop();
      FFadingIn = false;
      FFadingOut = false;
      FFadePosition = 0;
    }
    // Also run on disabling: paintEvent picks picture 3 by itself, and the button is back at
    // normal when enabled again.
    ShowState(0);
  }
}

void TQovButton::paintEvent(QPaintEvent *) {
  QPainter painter(this);
  if (FPicture.isNull()) {
    painter.setPen(palette().color(QPalette::Mid));
    painter.drawRect(rect().adjusted(0, 0, -1, -1));
  } else if (!isEnabled()) {
    painter.drawImage(QPoint(0, 0), StateImage(3));
  } else if (FShown < 0 && !FBlend.isNull()) {
    painter.drawImage(QPoint(0, 0), FBlend);
  } else {
    painter.drawImage(QPoint(0, 0), StateImage(std::max(FShown, 0)));
  }
  if (!FText.isEmpty()) {
    QFont font = painter.font();
    font.setPixelSize(18);
    font.setBold(true);
    painter.setFont(font);
    painter.setPen(FTextColor);
    const int textWidth = painter.fontMetrics().horizontalAdvance(FText);
    // drawText takes the baseline, hence the added ascent for a top margin of 9. The text sits 20
    // pixels left of centre.
    painter.drawText(QPoint(width() / 2 - textWidth / 2 - 20, 9 + painter.fontMetrics().ascent()), FText);
  }
}

TQovImage::TQovImage(QWidget *Parent) : QWidget(Parent) {}

void TQovImage::SetPicture(const QPixmap &Picture) {
  FPicture = Picture;
  update();
}

void TQovImage::SetStretch(bool Value) {
  FStretch = Value;
  update();
}

void TQovImage::SetFill(const QColor &Colour) {
  FFill = Colour;
  update();
}

void TQovImage::paintEvent(QPaintEvent *) {
  QPainter painter(this);
  // An invalid colour, the default, means no fill; with a fill but no picture, the control is a
  // plain coloured area.
  if (FFill.isValid())
    painter.fillRect(rect(), FFill);
  if (FPicture.isNull())
    return;
  if (FStretch)
    painter.drawPixmap(rect(), FPicture);
  else
    painter.drawPixmap(QPoint(0, 0), FPicture);
}

void TQovImage::enterEvent(QEnterEvent *Event) {
  QWidget::enterEvent(Event);
  emit MouseEntered();
}

void TQovImage::leaveEvent(QEvent *Event) {
  QWidget::leaveEvent(Event);
  emit MouseLeft();
}

void TQovImage::mousePressEvent(QMouseEvent *Event) {
  // The base handler is not called, since it would ignore the event and pass it on to the parent
  // widget.
  emit MouseDown(Event->button(), Event->position().toPoint());
}

void TQovImage::mouseReleaseEvent(QMouseEvent *Event) {
  emit MouseUp(Event->button(), Event->position().toPoint());
  if (Event->button() == Qt::LeftButton && rect().contains(Event->position().toPoint()))
    emit clicked();
}

// Unless mouse tracking is switched on for the control, Qt sends moves only while a button is
// held.
void TQovImage::mouseMoveEvent(QMouseEvent *Event) { emit MouseMoved(Event->position().toPoint()); }

} // namespace halvex
