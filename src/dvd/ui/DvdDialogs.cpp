/*
 * Draws and drives the two borderless windows of a DVD load: a modal question about what to load,
 * and a progress window that can ask the load to stop. Both inherit the frame helper, which is no
 * widget itself, so each passes itself in and forwards its paint and mouse events to it.
 * SetUpFrame has to run first in each constructor, because it fixes the size from which the
 * buttons are placed and loads the picture painted later. The dialog hands back its answer through
 * its controls, the progress window through the OnCancel callback.
 */
#include "dvd/ui/DvdDialogs.h"

#include <QCheckBox>
#include <QGuiApplication>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QProgressBar>
#include <QRadioButton>
#include <QScreen>
#include <QWindow>

#include "shell/ui/Art.h"
#include "shell/ui/Palette.h"
#include "shell/ui/QovButton.h"

namespace halvex {

namespace {

// SetUpFrame gives both windows this size. TForm_loaddvd declares constants of the same names and
// values in the header, so a change has to be made in both places.
constexpr int FormWidth = 353;
constexpr int FormHeight = 152;
constexpr qreal CornerRadius = 4.5; // an ellipse of 9 x 9 at each corner

// The button belongs to Parent, which deletes it. The object name lets findChild reach it.
TQovButton *ArtButton(QWidget *Parent, const char *Name, const char *Art) {
  auto *button = new TQovButton(Parent);
  button->setObjectName(Name);
  button->SetPicture(LoadArt(Art));
  return button;
}

} // namespace

void TDvdDialogFrame::SetUpFrame(QWidget &Window, const char *BackArt) {
  Window.setFixedSize(FormWidth, FormHeight);
  QPainterPath path;
  path.addRoundedRect(QRectF(0, 0, FormWidth, FormHeight), CornerRadius, CornerRadius);
  // The mask cuts the corners off the window itself, so they are neither drawn nor clickable.
  Window.setMask(QRegion(path.toFillPolygon().toPolygon()));
  FBack = LoadArt(BackArt);
}

void TDvdDialogFrame::PaintFrame(QWidget &Window) {
  QPainter p(&Window);
  p.drawPixmap(QPoint(0, 0), FBack);
}

// The window system is asked to do the move first. Only when there is no native window or it
// declines does the manual drag start, with the grab point kept in window coordinates.
void TDvdDialogFrame::FramePress(QWidget &Window, QMouseEvent *Event) {
  if (Event->button() == Qt::RightButton)
    return;
  if (Window.windowHandle() && Window.windowHandle()->startSystemMove())
    return;
  FDragging = true;
  FDragOffset = Event->position().toPoint();
}

void TDvdDialogFrame::FrameMove(QWidget &Window, QMouseEvent *Event) {
  // Keeps the grabbed point under the pointer: pressed at (30, 20) and now at (500, 400) on the
  // screen, the window goes to (470, 380).
  if (FDragging)
    Window.move(Event->globalPosition().toPoint() - FDragOffset);
}

void TDvdDialogFrame::CenterOnScreen(QWidget &Window) {
  if (const QScreen *screen = QGuiApplication::primaryScreen()) {
    const QRect area = screen->geometry();
    // Integer halves: on a 1920 x 1080 screen at (0, 0) the window lands at (960 - 176, 540 - 76)
    // = (784, 464). Without a primary screen it stays where it is.
    Window.move(area.x() + area.width() / 2 - Window.width() / 2, area.y() + area.height() / 2 - Window.height() / 2);
  }
}

// ---- TForm_loaddvd ----

TForm_loaddvd::TForm_loaddvd(bool AllMovies, QWidget *Parent) : QDialog(Parent, Qt::Dialog | Qt::FramelessWindowHint) {
  setObjectName("Form_loaddvd");
  setWindowTitle("Load DVD");
  SetUpFrame(*this, "Form_loaddvd_back");
  const QString text = QString("color:%1;").arg(palette::Hex(palette::Text).data());
  RadioButton1 = new QRadioButton("Main Movie", this);
  RadioButton1->setObjectName("RadioButton1");
  RadioButton1->setStyleSheet(text);
  RadioButton1->move(40, 52);
  RadioButton1->adjustSize();
  RadioButton2 = new QRadioButton("All Movies", this);
  RadioButton2->setObjectName("RadioButton2");
  RadioButton2->setStyleSheet(text);
  RadioButton2->move(190, 52);
  RadioButton2->adjustSize();
  // What each choice loads, under its button's text.
  const QString dim = QString("color:%1;").arg(palette::Hex(palette::TextDim).data());
  for (auto [button, what] : {std::pair{RadioButton1, "the longest title"}, std::pair{RadioButton2, "every title"}}) {
    auto *hint = new QLabel(what, this);
    hint->setStyleSheet(dim);
    // Placed from the button's final geometry, hence the adjustSize calls above.
    hint->move(button->x() + 21, button->y() + button->height() + 1);
    hint->adjustSize();
  }
  RadioButton1->setChecked(true);
  // Radio buttons with the same parent exclude each other, so checking the second clears the
  // first.
  if (AllMovies)
    RadioButton2->setChecked(true);
  CheckBox1 = new QCheckBox("Don't Show it Again", this);
  CheckBox1->setObjectName("CheckBox1");
  CheckBox1->setStyleSheet(text);
  CheckBox1->move(40, 112);
  CheckBox1->adjustSize();
  Ok_button = ArtButton(this, "Ok_button", "Form_loaddvd_Ok_button");
  Ok_button->move(width() - Ok_button->width() - 16, height() - Ok_button->height() - 12);
  sys_max = ArtButton(this, "sys_max", "Form_loaddvd_sys_max");
  sys_max->move(width() - sys_max->width() - 8, 8);
  sys_max->setToolTip("Close");
  connect(Ok_button, &TQovButton::clicked, this, &QDialog::accept);
  connect(sys_max, &TQovButton::clicked, this, &QDialog::reject);
}

bool TForm_loaddvd::ShowCentered() {
  CenterOnScreen(*this);
  return exec() == QDialog::Accepted;
}

void TForm_loaddvd::paintEvent(QPaintEvent *) { PaintFrame(*this); }
void TForm_loaddvd::mousePressEvent(QMouseEvent *Event) { FramePress(*this, Event); }
void TForm_loaddvd::mouseMoveEvent(QMouseEvent *Event) { FrameMove(*this, Event); }
void TForm_loaddvd::mouseReleaseEvent(QMouseEvent *) { FrameRelease(); }

// ---- TForm_loaddvdprogress ----

TForm_loaddvdprogress::TForm_loaddvdprogress(QWidget *Parent)
    : QWidget(Parent, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint) {
  setObjectName("Form_loaddvdprogress");
  setWindowTitle("Load DVD");
  SetUpFrame(*this, "Form_loaddvdprogress_back");
  Label1 = new QLabel("Add:", this);
  Label1->setObjectName("Label1");
  Label1->setStyleSheet(QString("color:%1;").arg(palette::Hex(palette::Text).data()));
  Label1->setGeometry(24, 50, 300, 18);
  ProgressBar1 = new QProgressBar(this);
  ProgressBar1->setObjectName("ProgressBar1");
  ProgressBar1->setTextVisible(false);
  ProgressBar1->setGeometry(24, 76, 305, 14);
  Ok_button = ArtButton(this, "Ok_button", "Form_loaddvdprogress_Ok_button");
  Ok_button->move(width() - Ok_button->width() - 16, height() - Ok_button->height() - 12);
  sys_max = ArtButton(this, "sys_max", "Form_loaddvdprogress_sys_max");
  sys_max->move(width() - sys_max->width() - 8, 8);
  sys_max->setToolTip("Close");
  connect(Ok_button, &TQovButton::clicked, this, &TForm_loaddvdprogress::Ok_buttonClick);
  connect(sys_max, &TQovButton::clicked, this, &TForm_loaddvdprogress::Ok_buttonClick);
}

void TForm_loaddvdprogress::ShowCentered(int Maximum) {
  // At least 1, since a range of 0 to 0 turns QProgressBar into a busy indicator.
  ProgressBar1->setRange(0, std::max(Maximum, 1));
  ProgressBar1->setValue(0);
  Label1->setText("Add:");
  CenterOnScreen(*this);
  show();
  raise();
}

// QProgressBar ignores a value outside its range: after ShowCentered(5), position 6 leaves the bar
// as it was, though the text still changes.
void TForm_loaddvdprogress::SetProgress(int Position, const QString &Text) {
  ProgressBar1->setValue(Position);
  Label1->setText(Text);
}

// Serves both buttons. OnCancel is optional, and calling an empty std::function would throw.
// Closing only hides the window, so its owner can show it again.
void TForm_loaddvdprogress::Ok_buttonClick() {
  if (OnCancel)
    OnCancel();
  close();
}

void TForm_loaddvdprogress::paintEvent(QPaintEvent *) { PaintFrame(*this); }
void TForm_loaddvdprogress::mousePressEvent(QMouseEvent *Event) { FramePress(*this, Event); }
void TForm_loaddvdprogress::mouseMoveEvent(QMouseEvent *Event) { FrameMove(*this, Event); }
void TForm_loaddvdprogress::mouseReleaseEvent(QMouseEvent *) { FrameRelease(); }

} // namespace halvex
