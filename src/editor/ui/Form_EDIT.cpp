/*
 * Runs the modal editor window: it decodes frames of the current item, shows each one plain on the
 * left and with crop, flips and effects on the right, and edits trim, crop and effects. Handlers
 * hand a change to FEdit, then read the accepted result back into the widgets, with FGuard set so
 * that those writes don't start the handlers again. FFrame holds the last fetched frame, which
 * seeking and playback fill and Preview reads. Initialize comes before the first showing; after
 * that each showing opens the source in FormActivate and done() closes it.
 */
#include "editor/ui/Form_EDIT.h"

#include <QApplication>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QShortcut>
#include <QSlider>
#include <QSpinBox>
#include <QTabWidget>
#include <QTimer>
#include <QWindow>

#include <algorithm>

#include "editor/ui/EditPane.h"
#include "effects/OldFilm.h"
#include "engine/ui/Previewer.h"
#include "platform/UserPort.h"
#include "shell/ui/Art.h"
#include "shell/ui/Palette.h"
#include "shell/ui/QovButton.h"

namespace halvex {

namespace {

constexpr int HandleWidth = 12;
constexpr int BarTop = TForm_EDIT::TrackTop + 6; // the 5-pixel bars, centred on the 17-pixel handles
constexpr int BarHeight = 5;
constexpr int PageTop = 410;
constexpr int PageHeight = 104;
constexpr int StripTop = 534;
constexpr int StripBoxHeight = 52; // a cell's highlight reaches row 49; the scroll bar goes below
constexpr int SeekDecodeLimit = 600; // frames decoded after a seek to reach the wanted time

QString Q(const std::string &Text) { return QString::fromStdString(Text); }

QString TextStyle(palette::TColor Colour, int Pixels = palette::FontPixelNormal, bool Bold = false) {
  return QString("color:%1; font-size:%2px;%3")
      .arg(palette::Hex(Colour).data())
      .arg(Pixels)
      .arg(Bold ? " font-weight:bold;" : "");
}

QLabel *MakeLabel(QWidget *Parent, const QString &Text, int X, int Y, palette::TColor Colour = palette::TextDim) {
  auto *label = new QLabel(Text, Parent);
  label->setStyleSheet(TextStyle(Colour));
  label->move(X, Y);
  label->adjustSize();
  return label;
}

TQovButton *ArtButton(QWidget *Parent, const char *Name, QPoint At, const QString &Tip) {
  auto *button = new TQovButton(Parent);
  button->setObjectName(Name);
  button->SetPicture(LoadArt(QString("Form_EDIT_") + Name));
  button->move(At);
  button->setToolTip(Tip);
  return button;
}

QSpinBox *NumberBox(QWidget *Parent, const char *Name, QRect Geometry, int Min, int Max) {
  auto *box = new QSpinBox(Parent);
  box->setObjectName(Name);
  box->setGeometry(Geometry);
  box->setRange(Min, Max);
  box->setKeyboardTracking(false); // a typed number counts when it is complete (Return, Tab, arrows)
  box->setButtonSymbols(QAbstractSpinBox::NoButtons); // arrows, Page keys and the wheel step it
  return box;
}

// A bar picture cut to Width logical pixels, keeping the art's rounded right end.
QPixmap BarPicture(const QString &Art, int Width) {
  const QPixmap art = LoadArt(Art);
  const qreal ratio = art.devicePixelRatio();
  // A pixmap of zero width would be null and could not be painted on.
  Width = std::max(Width, 1);
  QPixmap bar(int(Width * ratio), art.height());
  bar.setDevicePixelRatio(ratio);
  bar.fill(Qt::transparent);
  QPainter p(&bar);
  const qreal height = art.height() / ratio;
  // The right end is a piece as wide as the bar is high, or half the bar if that is less. For a
  // bar 5 high, width 100 takes 95 pixels from the left of the art and 5 from its right end; width
  // 4 takes 2 and 2.
  const qreal end = std::min<qreal>(height, Width / 2.0);
  // Target rectangles are in logical pixels and source rectangles in the art's own pixels, hence
  // the ratio in the source only.
  p.drawPixmap(QRectF(0, 0, Width - end, height), art, QRectF(0, 0, (Width - end) * ratio, art.height()));
  p.drawPixmap(QRectF(Width - end, 0, end, height), art,
               QRectF(art.width() - end * ratio, 0, end * ratio, art.height()));
  return bar;
}

} // namespace

TForm_EDIT::TForm_EDIT(TAppState &State, TUserPort &Port, QWidget *Parent)
    : QDialog(Parent, Qt::Dialog | Qt::FramelessWindowHint), FState(State), FPort(Port), FEdit(State) {
  setObjectName("Form_EDIT");
  setWindowTitle("Edit");
  setFixedSize(FormWidth, FormHeight);
  QPainterPath path;
  path.addRoundedRect(QRectF(0, 0, FormWidth, FormHeight), palette::WindowCornerRadius / 2.0,
                      palette::WindowCornerRadius / 2.0);
  setMask(QRegion(path.toFillPolygon().toPolygon()));
  FReader.SetBitsPixel(24);
  // The window itself holds the keyboard until a box is clicked, so that Space plays.
  setFocusPolicy(Qt::StrongFocus);
  // ShowPage works on the pages, switches and left pane, so the controls must exist before it
  // runs.
  BuildControls();
  FCropPage = false;
  ShowPage();
}

// The timer is a child that Qt deletes only after this class's members are gone, so it is stopped
// while they still exist.
TForm_EDIT::~TForm_EDIT() { Timer1->stop(); }

// Loads the libraries from the first folder that works, unless they are loaded already, then opens
// the clip and gives it to FEffects. The result names the step that failed; an empty folder list
// with no libraries loaded counts as a library failure.
TStartupFailure TForm_EDIT::Initialize(const std::vector<std::string> &LibraryFolders, const std::string &ClipFile) {
  if (!FReader.LibrariesLoaded()) {
    bool loaded = false;
    for (const std::string &folder : LibraryFolders)
      if ((loaded = FReader.LoadLibraries(folder)))
        break;
    if (!loaded)
      return TStartupFailure::EditorLibraries;
  }
  std::string error;
  auto clip = OpenOldFilmClip(ClipFile, error);
  if (!clip)
    return TStartupFailure::OldFilmClip;
  FEffects.SetClip(std::move(clip));
  return TStartupFailure::None;
}

// ---- Controls ----

void TForm_EDIT::BuildControls() {
  // One arg call fills %1 to %8 in the order of its arguments, so a new colour goes at the end or
  // the numbers after it shift.
  setStyleSheet(QString("QLineEdit, QSpinBox { background:%1; border:1px solid %2; border-radius:3px; padding:1px 4px; }"
                        "QLineEdit:focus, QSpinBox:focus { border-color:%3; }"
                        "QTabWidget::pane { border:1px solid %2; border-radius:4px; background:%4; top:-1px; }"
                        "QTabBar::tab { background:%5; color:%6; padding:4px 7px; margin-right:1px;"
                        " border-top-left-radius:4px; border-top-right-radius:4px; font-size:11px; }"
                        "QTabBar::tab:selected { background:%4; color:%7; }"
                        "QTabBar::tab:hover:!selected { background:%8; }")
                    .arg(palette::Hex(palette::PanelSunken).data(), palette::Hex(palette::Line).data(),
                         palette::Hex(palette::Accent).data(), palette::Hex(palette::Panel).data(),
                         palette::Hex(palette::PanelRaised).data(), palette::Hex(palette::TextDim).data(),
                         palette::Hex(palette::TextStrong).data(), palette::Hex(palette::PanelHot).data()));

  auto *caption = new QLabel("Edit", this);
  caption->setStyleSheet(TextStyle(palette::TextStrong, palette::FontPixelLarge, true));
  caption->move(16, 9);
  caption->adjustSize();
  sys_max = ArtButton(this, "sys_max", {FormWidth - 24 - 10, 8}, "Close");
  connect(sys_max, &TQovButton::clicked, this, &TForm_EDIT::CloseEditor);

  // The two panes.
  MakeLabel(this, "Original", 16, 36);
  MakeLabel(this, "Preview", 386, 36);
  Image32 = new TEditPane(this);
  Image32->setObjectName("Image32");
  Image32->setGeometry(16, 54, 362, 227);
  Image = new TEditPane(this);
  Image->setObjectName("Image");
  Image->setGeometry(386, 54, 365, 227);
  // The pane has already moved its own frame, so only FEdit and the number boxes are brought up to
  // date. While playing, the next tick draws the preview anyway.
  connect(Image32, &TEditPane::CropFrameDragged, this, [this](const QRectF &Frame) {
    FEdit.SetCropFrame(TPaneRect{Frame.left(), Frame.top(), Frame.right(), Frame.bottom()});
    ShowCropBoxes();
    if (!Playing())
      Preview();
  });

  // Player and trim controls.
  Play_Button = ArtButton(this, "Play_Button", {16, 291}, "Play");
  pause_button = ArtButton(this, "pause_button", {16, 291}, "Pause");
  pause_button->hide();
  stop_button = ArtButton(this, "stop_button", {52, 291}, "Stop and go back to the start");
  stop_button->setEnabled(false);
  start_button = ArtButton(this, "start_button", {100, 291}, "Start the cut here");
  end_button = ArtButton(this, "end_button", {136, 291}, "End the cut here");
  start_button->setEnabled(false);
  end_button->setEnabled(false);
  connect(Play_Button, &TQovButton::clicked, this, &TForm_EDIT::Play_ButtonClick);
  connect(pause_button, &TQovButton::clicked, this, &TForm_EDIT::pause_buttonClick);
  connect(stop_button, &TQovButton::clicked, this, &TForm_EDIT::stop_buttonClick);
  connect(start_button, &TQovButton::clicked, this, &TForm_EDIT::start_buttonClick);
  connect(end_button, &TQovButton::clicked, this, &TForm_EDIT::end_buttonClick);

  Label8 = MakeLabel(this, "00:00:00", 180, 299, palette::Text);
  Label8->setObjectName("Label8");
  Label8->setFixedWidth(64);
  MakeLabel(this, "/", 242, 299);
  Label7 = MakeLabel(this, "00:00:00", 252, 299);
  Label7->setObjectName("Label7");
  Label7->setFixedWidth(64);

  MakeLabel(this, "Start", 372, 299);
  Edit1 = new QLineEdit("00:00:00", this);
  Edit1->setObjectName("Edit1");
  Edit1->setGeometry(406, 295, 84, 24);
  MakeLabel(this, "End", 504, 299);
  Edit2 = new QLineEdit("00:00:00", this);
  Edit2->setObjectName("Edit2");
  Edit2->setGeometry(532, 295, 84, 24);
  MakeLabel(this, "Length", 632, 299);
  Label3 = MakeLabel(this, "00:00:00", 684, 299, palette::Text);
  Label3->setObjectName("Label3");
  Label3->setFixedWidth(64);
  // textChanged also fires when the program sets the text, which is why ShowTrim writes these
  // boxes under FGuard.
  connect(Edit1, &QLineEdit::textChanged, this, [this] { TypedTime(true); });
  connect(Edit2, &QLineEdit::textChanged, this, [this] { TypedTime(false); });

  // The time line.
  Image_clip = new QLabel(this);
  Image_clip->setObjectName("Image_clip");
  // The bars lie over the window's own track and must not take presses meant for what is below
  // them.
  Image_clip->setAttribute(Qt::WA_TransparentForMouseEvents);
  Image_play = new QLabel(this);
  Image_play->setObjectName("Image_play");
  Image_play->setAttribute(Qt::WA_TransparentForMouseEvents);
  Image_play->hide();
  QovButton_start = ArtButton(this, "QovButton_start", {TrackLeft - HandleWidth, TrackTop}, "Drag: start of the cut");
  QovButoon_end = ArtButton(this, "QovButoon_end", {TrackLeft + TTimeLine::TrackPixels, TrackTop}, "Drag: end of the cut");
  for (QWidget *handle : {static_cast<QWidget *>(QovButton_start), static_cast<QWidget *>(QovButoon_end)}) {
    // The handles are plain buttons; their dragging is done in eventFilter.
    handle->installEventFilter(this);
    handle->setCursor(Qt::SizeHorCursor);
  }

  // Page switches and flips.
  Crop_button = new TArtToggle("Form_EDIT_Crop_button", this);
  Crop_button->setObjectName("Crop_button");
  Crop_button->move(16, 362);
  Effect_button = new TArtToggle("Form_EDIT_Effect_button", this);
  Effect_button->setObjectName("Effect_button");
  Effect_button->move(117, 362);
  connect(Crop_button, &TArtToggle::clicked, this, &TForm_EDIT::Crop_buttonMouseDown);
  connect(Effect_button, &TArtToggle::clicked, this, &TForm_EDIT::Effect_buttonMouseDown);

  MakeLabel(this, "Flip", 640, 378);
  SpeedButton1 = new TArtToggle("Form_EDIT_SpeedButton1", this);
  SpeedButton1->setObjectName("SpeedButton1");
  SpeedButton1->move(686, 372);
  SpeedButton1->setToolTip("Upside down");
  SpeedButton2 = new TArtToggle("Form_EDIT_SpeedButton2", this);
  SpeedButton2->setObjectName("SpeedButton2");
  SpeedButton2->move(718, 372);
  SpeedButton2->setToolTip("Mirror");
  connect(SpeedButton1, &TArtToggle::clicked, this, [this] { SetFlip(true); });
  connect(SpeedButton2, &TArtToggle::clicked, this, [this] { SetFlip(false); });

  BuildCropPage();
  BuildEffectPage();

  // The thumbnail strip.
  MakeLabel(this, "Items", 16, StripTop - 18);
  StripScroll = new QScrollArea(this);
  StripScroll->setObjectName("StripScroll");
  StripScroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  StripScroll->setGeometry(16, StripTop, FormWidth - 32,
                           StripBoxHeight + StripScroll->horizontalScrollBar()->sizeHint().height());
  StripScroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  StripScroll->setFrameShape(QFrame::NoFrame);
  StripScroll->setStyleSheet("QScrollArea { background: black; }");
  // Made without a parent because setWidget below hands it to the scroll area, which then owns it.
  file_samll_bmp = new TStripBox();
  file_samll_bmp->setObjectName("file_samll_bmp");
  file_samll_bmp->resize(TEditController::StripExtraWidth, StripBoxHeight);
  file_samll_bmp->OnPaint = [this](QPainter &Painter, int From, int To) { PaintStrip(Painter, From, To); };
  StripScroll->setWidget(file_samll_bmp);
  connect(file_samll_bmp, &TStripBox::Clicked, this, &TForm_EDIT::StripClick);

  QovButton3 = ArtButton(this, "QovButton3", {16, FormHeight - 38}, "Remove the trim, the crop and the effects of this item");
  QovButton1 = ArtButton(this, "QovButton1", {FormWidth - 16 - 75, FormHeight - 38}, "Keep the edits and close");
  connect(QovButton3, &TQovButton::clicked, this, &TForm_EDIT::QovButton3Click);
  connect(QovButton1, &TQovButton::clicked, this, &TForm_EDIT::CloseEditor);

  // Space plays and pauses (typing a blank in a box still types it).
  auto *space = new QShortcut(QKeySequence(Qt::Key_Space), this);
  connect(space, &QShortcut::activated, this, [this] { Playing() ? pause_buttonClick() : Play_ButtonClick(); });

  // Playing() asks this timer, so there is no separate playing flag to keep in step.
  Timer1 = new QTimer(this);
  Timer1->setObjectName("Timer1");
  Timer1->setInterval(PlayIntervalMs);
  connect(Timer1, &QTimer::timeout, this, &TForm_EDIT::Timer1Timer);
}

void TForm_EDIT::BuildCropPage() {
  CropPage = new QWidget(this);
  CropPage->setObjectName("CropPage");
  CropPage->setGeometry(16, PageTop, FormWidth - 32, PageHeight);
  MakeLabel(CropPage, "Drag the red and yellow frame over the original picture, or type the edges in pixels.", 12,
            10, palette::TextFaint);
  // Each row ties a member pointer to the id that CropBoxChanged gets. The boxes start with the
  // range 0 to 0 and accept numbers once SetUpCrop has set their maximum.
  const struct {
    QSpinBox **Box;
    const char *Name;
    const char *Caption;
    TCropBoxId Id;
    int X, Y;
  } boxes[] = {
      {&NEdit1, "NEdit1", "Left", TCropBoxId::Left, 12, 38},     {&NEdit2, "NEdit2", "Right", TCropBoxId::Right, 12, 70},
      {&NEdit3, "NEdit3", "Top", TCropBoxId::Top, 180, 38},      {&NEdit4, "NEdit4", "Bottom", TCropBoxId::Bottom, 180, 70},
      {&nedit_x, "nedit_x", "Width", TCropBoxId::Width, 360, 38}, {&nedit_y, "nedit_y", "Height", TCropBoxId::Height, 360, 70},
  };
  for (const auto &b : boxes) {
    MakeLabel(CropPage, b.Caption, b.X, b.Y + 4, palette::Text);
    *b.Box = NumberBox(CropPage, b.Name, QRect(b.X + 56, b.Y, 86, 24), 0, 0);
    // Copied by value into the lambda, because the table is gone when this function returns.
    const TCropBoxId id = b.Id;
    connect(*b.Box, &QSpinBox::valueChanged, this, [this, id](int Value) { CropBoxChanged(id, Value); });
  }
  bsSkinButton6 = ArtButton(CropPage, "bsSkinButton6", {FormWidth - 32 - 75 - 12, 68}, "The whole picture again");
  connect(bsSkinButton6, &TQovButton::clicked, this, &TForm_EDIT::bsSkinButton6Click);
}

void TForm_EDIT::BuildEffectPage() {
  EFFECT_PAGE = new QTabWidget(this);
  EFFECT_PAGE->setObjectName("EFFECT_PAGE");
  EFFECT_PAGE->setGeometry(16, PageTop - 4, FormWidth - 32, PageHeight + 4);
  EFFECT_PAGE->setUsesScrollButtons(false);
  EFFECT_PAGE->setDocumentMode(false);
  // One tab is built for each descriptor, and its slider and box are appended in the same order.
  // LoadValues and SliderChanged depend on that: index i means the same effect in the descriptors,
  // FSliders and FBoxes.
  const auto effects = EffectDescriptors();
  for (size_t i = 0; i < effects.size(); ++i) {
    const TEffectDescriptor &effect = effects[i];
    auto *tab = new QWidget();
    tab->setObjectName(QString("TabSheet_%1").arg(effect.Name));
    MakeLabel(tab, QString("%1:").arg(effect.Caption), 14, 28, palette::Text);
    auto *box = NumberBox(tab, "Value", QRect(110, 24, 70, 24), -255, 255);
    auto *slider = new QSlider(Qt::Horizontal, tab);
    slider->setObjectName("Slider");
    slider->setGeometry(196, 24, 400, 24);
    slider->setRange(effect.Min, effect.Max);
    slider->setSingleStep(effect.Step);
    slider->setPageStep(effect.Step);
    auto *restore = ArtButton(tab, "bsSkinButton6", {614, 24}, "Back to 0");
    restore->setObjectName("Restore");
    MakeLabel(tab, QString("%1 .. %2").arg(effect.Min).arg(effect.Max), 196, 54, palette::TextFaint);
    const int index = static_cast<int>(i);
    connect(slider, &QSlider::valueChanged, this, [this, index](int Value) { SliderChanged(index, Value); });
    // The box has a wider range than a slider may have, and the slider decides. With a slider of 0
    // to 100 standing at 20, typing 200 moves it to 100, and SliderChanged writes 100 back into
    // the box.
    connect(box, &QSpinBox::valueChanged, this, [this, slider](int Value) {
      if (!FGuard)
        slider->setValue(Value); // clamped to the slider's range; runs its handler only on a change
    });
    // Goes through the slider so that SliderChanged updates the box, FEdit and the preview.
    connect(restore, &TQovButton::clicked, this, [slider] { slider->setValue(0); });
    FSliders.push_back(slider);
    FBoxes.push_back(box);
    EFFECT_PAGE->addTab(tab, effect.Caption);
  }
}

// ---- Window ----

int TForm_EDIT::ShowEditor() {
  FClosing = false;
  if (const QScreen *screen = QGuiApplication::primaryScreen()) {
    const QRect area = screen->geometry();
    move(area.x() + area.width() / 2 - width() / 2, area.y() + area.height() / 2 - height() / 2);
  }
  // Blocks in its own event loop until done() runs, so the caller's next line finds the edits
  // finished.
  return exec();
}

// Opening a source blocks, so it is put off until the event loop runs again after the show. FSetUp
// stays set until done(), which keeps a repeated show event from opening the source twice.
void TForm_EDIT::showEvent(QShowEvent *Event) {
  QDialog::showEvent(Event);
  if (!FSetUp)
    QTimer::singleShot(0, this, &TForm_EDIT::FormActivate);
}

// The common end of every closing, Escape included, since QDialog's reject leads here as well.
// Playback stops first, so that no tick decodes from a closed reader, and clearing FSetUp makes
// the next showing open its item afresh.
void TForm_EDIT::done(int Result) {
  StopPlayback();
  FClosing = true;
  FSetUp = false;
  FEdit.Close();
  FReader.CloseMedia();
  FSourceOpen = false;
  QDialog::done(Result);
}

void TForm_EDIT::CloseEditor() { done(QDialog::Accepted); }

void TForm_EDIT::paintEvent(QPaintEvent *) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.fillRect(rect(), QColor::fromRgba(palette::Window));
  p.setPen(QColor::fromRgba(palette::Line));
  p.drawLine(0, 31, width(), 31);
  // The time line's track under the bars.
  p.setPen(Qt::NoPen);
  p.setBrush(QColor::fromRgba(palette::PanelRaised));
  p.drawRoundedRect(QRectF(TrackLeft, BarTop, TTimeLine::TrackPixels, BarHeight), BarHeight / 2.0, BarHeight / 2.0);
  // The crop page's panel (the effects page draws its own).
  if (FCropPage) {
    p.setBrush(QColor::fromRgba(palette::Panel));
    p.setPen(QColor::fromRgba(palette::Line));
    p.drawRoundedRect(QRectF(CropPage->geometry()).adjusted(0.5, 0.5, -0.5, -0.5), 4, 4);
  }
}

void TForm_EDIT::mousePressEvent(QMouseEvent *Event) {
  if (Event->button() == Qt::RightButton)
    return;
  // The window system is asked to do the move. Where it can't, the flag and offset below let
  // mouseMoveEvent move the window by hand. Presses that a child ignored, such as those on a pane
  // outside the crop frame, arrive here too.
  if (windowHandle() && windowHandle()->startSystemMove())
    return;
  FMoving = true;
  FMoveOffset = Event->position().toPoint();
}

void TForm_EDIT::mouseMoveEvent(QMouseEvent *Event) {
  if (FMoving)
    move(Event->globalPosition().toPoint() - FMoveOffset);
}

void TForm_EDIT::mouseReleaseEvent(QMouseEvent *) { FMoving = false; }

// Drags the two trim handles. A press stores the handle, the mouse column and the trim column;
// moves turn the distance into a new column, and the release does the seek. Each event still goes
// on to the button, which needs it for its own pressed look.
bool TForm_EDIT::eventFilter(QObject *Watched, QEvent *Event) {
  const bool start = Watched == QovButton_start;
  if (!start && Watched != QovButoon_end)
    return QDialog::eventFilter(Watched, Event);
  auto *mouse = dynamic_cast<QMouseEvent *>(Event);
  switch (Event->type()) {
  case QEvent::MouseButtonPress:
    // A filter sees the event before a disabled widget drops it, so the lock has to be checked
    // here. LockControls disables both handles together, so asking one is enough.
    if (mouse && mouse->button() == Qt::LeftButton && QovButton_start->isEnabled()) {
      FDragHandle = start ? 1 : 2;
      // Global, because the handle moves under the mouse and its local coordinates move with it.
      // Pressed at 500 with the start at column 40, a mouse at 530 asks for column 70.
      FDragX = int(mouse->globalPosition().x());
      FDragPixel = start ? FEdit.StartPixel() : FEdit.EndPixel();
    }
    break;
  case QEvent::MouseMove:
    if (mouse && FDragHandle == (start ? 1 : 2))
      DragHandle(start, FDragPixel + int(mouse->globalPosition().x()) - FDragX);
    break;
  case QEvent::MouseButtonRelease:
    // A release without a drag, as after a right click, matches no handle and causes no seek.
    if (FDragHandle == (start ? 1 : 2))
      ReleaseHandle(start);
    break;
  default:
    break;
  }
  return QDialog::eventFilter(Watched, Event);
}

// Remembers the state of each direct child before disabling it, so that a button such as
// stop_button, disabled beforehand, is still disabled after UnlockControls. Widgets deeper down
// follow their parent. The calls must not nest: a second lock would record every child as
// disabled.
void TForm_EDIT::LockControls() {
  FSavedEnabled.clear();
  for (QWidget *child : findChildren<QWidget *>(QString(), Qt::FindDirectChildrenOnly)) {
    FSavedEnabled.emplace_back(child, child->isEnabled());
    child->setEnabled(false);
  }
}

void TForm_EDIT::UnlockControls() {
  for (auto &[child, enabled] : FSavedEnabled)
    child->setEnabled(enabled);
  FSavedEnabled.clear();
}

// ---- Opening ----

void TForm_EDIT::FormActivate() {
  // The window may have been closed, or set up by an earlier queued call, before this one runs.
  if (FSetUp || !isVisible())
    return;
  FSetUp = true;
  QApplication::setOverrideCursor(Qt::WaitCursor);
  FCropPage = false;
  ShowPage();
  const TEditOpen opened = FEdit.Open();
  file_samll_bmp->resize(FEdit.StripWidth(), StripBoxHeight);
  file_samll_bmp->update();
  if (FEdit.ItemIndex() < 0) {
    QApplication::restoreOverrideCursor();
    return;
  }
  // Done before the length check, so that the controls show the values of a refused item too.
  LoadValues();
  if (opened == TEditOpen::TooShort) {
    QApplication::restoreOverrideCursor();
    FPort.MessageBox(TEditController::TooShortMessage, "", TMsgButtons::Ok, TMsgIcon::Information);
    return;
  }
  // A point near the middle of the item's cell is brought into view, with 60 pixels to either side
  // where possible.
  StripScroll->ensureVisible(FEdit.ItemIndex() * TEditController::StripCellWidth + 40, 0, 60, 0);
  SelectLoaded(false);
  setFocus(Qt::OtherFocusReason); // not the start box: a Space there would type a blank
  QApplication::restoreOverrideCursor();
}

// Brings the chosen item to the screen, and the order matters. OpenSource sets the pixel aspect,
// ShowStartFrame fills FFrame, and both RenewLines and SetUpCrop take their size from that frame.
// Preview runs again at the end because the first one was drawn before the crop was set up.
void TForm_EDIT::SelectLoaded(bool WholePictureCrop) {
  if (!OpenSource())
    return;
  ShowStartFrame();
  FEffects.RewindClip();
  if (FEdit.Values().OldFilm)
    FEffects.RenewLines(FEdit.Values().OldFilm, FFrame.Width());
  SetUpCrop(WholePictureCrop);
  Preview();
}

bool TForm_EDIT::OpenSource() {
  LockControls();
  FPort.SetBusy(true);
  FSourceOpen = false;
  // The addresses are tried in turn, and the first that opens with a video stream wins. One that
  // opens without video is closed at the start of the next round, or below if it was the last.
  for (const std::string &address : FEdit.SourceAddresses()) {
    FReader.CloseMedia();
    try {
      if (FReader.OpenMedia(address) && FReader.VideoStreamCount() > 0) {
        FSourceOpen = true;
        break;
      }
    } catch (const std::exception &) {
      break; // no libraries: reported as a failed load below
    }
  }
  if (FSourceOpen) {
    // Frames with non-square pixels (DVD and other anamorphic video) show in their display shape.
    TVideoStreamInfo info;
    FReader.QueryVideoStreamInfo(info);
    // A sample aspect of 16:15 gives about 1.067. A zero or negative part means the aspect is
    // unknown and counts as square.
    FPixelAspect = info.SampleAspect.num > 0 && info.SampleAspect.den > 0
                       ? double(info.SampleAspect.num) / info.SampleAspect.den
                       : 1.0;
    // Ratios beyond the controller's limits fall back to square pixels.
    if (!(FPixelAspect >= TEditController::MinPixelAspect && FPixelAspect <= TEditController::MaxPixelAspect))
      FPixelAspect = 1;
    Image32->SetPixelAspect(FPixelAspect);
    Image->SetPixelAspect(FPixelAspect);
  } else {
    FReader.CloseMedia(); // the panes keep the previous pictures, in their shape
  }
  // Controls and busy state are restored before the message box, on success and failure alike.
  UnlockControls();
  FPort.SetBusy(false);
  if (!FSourceOpen)
    FPort.MessageBox(TEditController::LoadFailedMessage, "", TMsgButtons::Ok, TMsgIcon::Warning);
  return FSourceOpen;
}

// Puts the frame nearest to TimeUs into FFrame and its time into FShownPTS. It returns false, with
// FShownPTS unchanged, if no source is open, nothing could be decoded or the conversion failed.
bool TForm_EDIT::SeekAndFetch(int64_t TimeUs) {
  if (!FSourceOpen)
    return false;
  FReader.SeekMedia(std::max<int64_t>(TimeUs, 0));
  // From the key frame before the time, decode up to the frame that shows it.
  const AVRational rate = FReader.DecodeFrameRate();
  // Half the length of a frame in microseconds: 20000 at 25/1, 16683 at 30000/1001. An unknown
  // rate is treated as 25 frames a second.
  const int64_t halfFrame = rate.num > 0 && rate.den > 0 ? int64_t(500000.0 * rate.den / rate.num) : 20000;
  bool got = false;
  // At 25 frames a second the limit covers 24 seconds after the key frame.
  for (int i = 0; i < SeekDecodeLimit; ++i) {
    if (!FReader.DecodeVideoFrame())
      break;
    got = true;
    const int64_t pts = FReader.FramePTS();
    // Half a frame of tolerance picks the nearest frame. At 25 a second, a wish for 975000 stops
    // at 960000, while 990000 goes on to 1000000. A frame without a time can't be compared, so it
    // is taken as it is.
    if (pts == DecoderNoPTS || pts + halfFrame >= TimeUs)
      break;
  }
  // Running out of frames early is no failure if at least one was decoded: the last one is used.
  if (!got || !FReader.FrameToBitmap(FFrame))
    return false;
  // start_buttonClick and end_buttonClick cut at this time, so a frame without its own gets the
  // time asked for.
  FShownPTS = FReader.FramePTS() == DecoderNoPTS ? TimeUs : FReader.FramePTS();
  return true;
}

bool TForm_EDIT::ShowStartFrame() {
  if (!SeekAndFetch(FEdit.ShownStart()))
    return false;
  ShowFrame(FShownPTS);
  return true;
}

void TForm_EDIT::ShowFrame(int64_t PTS) {
  Image32->SetPicture(BitmapToImage(FFrame));
  Label8->setText(Q(FormatClock(std::max<int64_t>(PTS, 0))));
  Preview();
}

// Builds the right pane anew from FFrame with the present values. FFrame must stay the plain
// decoded frame, since each call starts from it; the result goes into FPane. With no frame yet the
// pane turns black.
void TForm_EDIT::Preview() {
  if (FFrame.Empty()) {
    Image->SetPicture(QImage());
    return;
  }
  TCropBox box;
  const bool crop = FEdit.PreviewCrop(box);
  ApplyEffectsPreview(FFrame, crop ? &box : nullptr, FEdit.Values(), FEffects, FPane);
  Image->SetPicture(BitmapToImage(FPane));
}

void TForm_EDIT::LoadValues() {
  // Without the guard each setValue would run the handlers and store half-loaded values back into
  // FEdit.
  FGuard = true;
  const auto effects = EffectDescriptors();
  for (size_t i = 0; i < effects.size(); ++i) {
    const int value = FEdit.Values().*(effects[i].Field);
    FSliders[i]->setValue(value);
    FBoxes[i]->setValue(value);
  }
  FGuard = false;
  SpeedButton1->SetDown(FEdit.Values().FlipVertical);
  SpeedButton2->SetDown(FEdit.Values().FlipHorizontal);
  ShowTrim();
  Image_play->hide();
  // Cutting at the shown position becomes possible with the first played frame, when Timer1Timer
  // enables both buttons.
  start_button->setEnabled(false);
  end_button->setEnabled(false);
}

// ---- Trim ----

void TForm_EDIT::ShowTrim() {
  // The guard keeps the new texts from reaching TypedTime, which would take them as typed and
  // seek.
  FGuard = true;
  for (QLineEdit *edit : {Edit1, Edit2})
    edit->setStyleSheet("");
  Edit1->setText(Q(FormatClock(FEdit.EditStart())));
  Edit2->setText(Q(FormatClock(FEdit.EditEnd())));
  FGuard = false;
  Label7->setText(Q(FormatClock(FEdit.EditDuration())));
  Label3->setText(Q(FormatClock(FEdit.CutLength())));
  const int s = FEdit.StartPixel(), e = FEdit.EndPixel();
  // The start handle's right edge and the end handle's left edge mark their columns.
  QovButton_start->move(TrackLeft + s - HandleWidth, TrackTop);
  QovButoon_end->move(TrackLeft + e, TrackTop);
  // At least one pixel wide, so the bar stays visible when both handles mark the same column.
  Image_clip->setPixmap(BarPicture("Form_EDIT_Image_clip", std::max(e - s, 1)));
  Image_clip->setGeometry(TrackLeft + s, BarTop, std::max(e - s, 1), BarHeight);
}

void TForm_EDIT::ShowPlayed(int64_t PositionUs) {
  const int s = FEdit.StartPixel();
  // The bar runs from the start of the cut to the position, but not past the end handle. With
  // start 100 and end 300, column 350 gives width 200; column 80 gives -20, and the bar is hidden.
  const int width = std::min(TTimeLine::TimeToPixel(PositionUs, FEdit.EditDuration()), FEdit.EndPixel()) - s;
  if (width <= 0) {
    Image_play->hide();
    return;
  }
  Image_play->setPixmap(BarPicture("Form_EDIT_Image_play", width));
  Image_play->setGeometry(TrackLeft + s, BarTop, width, BarHeight);
  Image_play->show();
  // It lies on the same row as Image_clip and has to be on top to be seen.
  Image_play->raise();
}

// Takes over a typed start or end as the text changes. Text that FEdit refuses turns red and moves
// nothing on the time line.
void TForm_EDIT::TypedTime(bool Start) {
  if (FGuard)
    return;
  QLineEdit *edit = Start ? Edit1 : Edit2;
  const bool valid = Start ? FEdit.TypeStart(edit->text().toStdString()) : FEdit.TypeEnd(edit->text().toStdString());
  // Refused text shows red; the theme's own text colour otherwise.
  edit->setStyleSheet(valid ? "" : QString("color:%1;").arg(palette::Hex(0xFFFF0000).data()));
  if (!valid)
    return;
  // The handles and the bar are moved here and not through ShowTrim, because that would also
  // rewrite the box the user is still typing in.
  const int s = FEdit.StartPixel(), e = FEdit.EndPixel();
  QovButton_start->move(TrackLeft + s - HandleWidth, TrackTop);
  QovButoon_end->move(TrackLeft + e, TrackTop);
  Image_clip->setPixmap(BarPicture("Form_EDIT_Image_clip", std::max(e - s, 1)));
  Image_clip->setGeometry(TrackLeft + s, BarTop, std::max(e - s, 1), BarHeight);
  Label3->setText(Q(FormatClock(FEdit.CutLength())));
  SeekAndShow(Start);
}

void TForm_EDIT::DragHandle(bool Start, int Pixel) {
  if (Start) {
    FEdit.DragStartTo(Pixel);
    // The played bar begins at the start column, so it no longer fits once that column moves.
    Image_play->hide();
  } else {
    FEdit.DragEndTo(Pixel);
  }
  // Redrawn from FEdit and not from Pixel, so the handle stands where the edit accepted it.
  ShowTrim();
}

void TForm_EDIT::ReleaseHandle(bool Start) {
  FDragHandle = 0;
  // The seek waits for the release, since one seek may decode hundreds of frames and would hold up
  // each move of the drag.
  SeekAndShow(Start);
}

void TForm_EDIT::SeekAndShow(bool Start) {
  if (!FSourceOpen)
    return;
  QApplication::setOverrideCursor(Qt::WaitCursor);
  // SetOverlayText paints at once, so the text is visible while the seek below blocks the event
  // loop.
  Image32->SetOverlayText(SeekingText);
  Image->SetOverlayText(SeekingText);
  const int64_t target = Start ? FEdit.ShownStart() : FEdit.EditEnd();
  const bool shown = SeekAndFetch(target);
  // Cleared whether or not the seek worked, so a failed one doesn't leave the text standing.
  Image32->SetOverlayText("");
  Image->SetOverlayText("");
  if (shown)
    ShowFrame(FShownPTS);
  QApplication::restoreOverrideCursor();
  if (Start)
    Image_play->hide();
  else
    ShowPlayed(FShownPTS);
}

// ---- Playback ----

bool TForm_EDIT::Playing() const { return Timer1->isActive(); }

void TForm_EDIT::Play_ButtonClick() {
  // Playback goes on from wherever the reader stands, after a pause or a seek, so nothing is
  // rewound here.
  if (!FSourceOpen || Playing())
    return;
  TVideoStreamInfo info;
  FReader.QueryVideoStreamInfo(info);
  bool playable = info.DurationUs > 0 && !UnderOneSecond(info.DurationUs);
  if (!playable) {
    // When the stream's duration is missing or too short, the file's text is tried. From
    // "Duration: 00:01:23.45" the 8 characters after the 10 of the label give 00:01:23, which is
    // long enough. Text that doesn't parse leaves the item unplayable.
    const std::string text = FReader.FileInfoText();
    const size_t at = text.find("Duration: ");
    if (at != std::string::npos) {
      const auto duration = ParseClock(text.substr(at + 10, 8));
      playable = duration && *duration >= 1000000;
    }
  }
  Play_Button->hide();
  pause_button->show();
  if (!playable) {
    // Too short to play: the pause picture shows for a moment.
    QTimer::singleShot(200, this, [this] {
      pause_button->hide();
      Play_Button->show();
    });
    return;
  }
  stop_button->setEnabled(true);
  Timer1->start();
}

void TForm_EDIT::Timer1Timer() {
  // Skips the tick while the effects are still at work, so frames don't pile up.
  if (FEffects.Busy())
    return;
  if (!FReader.DecodeVideoFrame() || !FReader.FrameToBitmap(FFrame)) {
    stop_buttonClick(); // the end of the stream
    return;
  }
  // Read now, because the decode below replaces the reader's current frame. FFrame already holds
  // the picture that belongs to this time.
  const int64_t position = FReader.FramePTS();
  // Two frames a tick: the second is decoded and passed over.
  const bool next = FReader.DecodeVideoFrame();
  // The second frame decides whether to go on: if it reaches the end of the cut or doesn't exist,
  // playback stops and the first one isn't shown.
  if (next && FReader.FramePTS() < FEdit.EditEnd()) {
    FShownPTS = position;
    ShowFrame(position);
    // During a drag the handle's own code looks after the bars.
    if (!FDragHandle)
      ShowPlayed(position);
    start_button->setEnabled(true);
    end_button->setEnabled(true);
  } else {
    stop_buttonClick();
  }
}

// Stops the timer and swaps the buttons but leaves reader and frame where they are, so a pause can
// go on from the same place.
void TForm_EDIT::StopPlayback() {
  Timer1->stop();
  pause_button->hide();
  Play_Button->show();
}

void TForm_EDIT::pause_buttonClick() { StopPlayback(); }

// Goes back to the first frame of the cut. Timer1Timer also calls it at the end of the cut or the
// stream, so playing to the end leaves the window as the stop button does.
void TForm_EDIT::stop_buttonClick() {
  StopPlayback();
  if (SeekAndFetch(FEdit.ShownStart()))
    ShowFrame(FShownPTS);
  start_button->setEnabled(false);
  end_button->setEnabled(false);
  stop_button->setEnabled(false);
  Image_play->hide();
}

void TForm_EDIT::start_buttonClick() {
  if (!FEdit.StartAtPosition(FShownPTS))
    return;
  ShowTrim();
  Image_play->hide();
  // The shown frame is now the start, so an end here would leave nothing between them. The next
  // played frame enables the button again.
  end_button->setEnabled(false);
}

void TForm_EDIT::end_buttonClick() {
  if (!FEdit.EndAtPosition(FShownPTS))
    return;
  ShowTrim();
  // The same in reverse: the shown frame is now the end.
  start_button->setEnabled(false);
}

// ---- Crop ----

void TForm_EDIT::SetUpCrop(bool WholePicture) {
  // FEdit works out where the frame lies in the left pane. The frame size, pane size and pixel
  // aspect must be current, so this runs after a frame has been fetched.
  FEdit.SetUpCrop(FFrame.Width(), FFrame.Height(), Image32->width(), Image32->height(), WholePicture, FPixelAspect);
  if (!FEdit.CropReady())
    return;
  const TPaneRect &picture = FEdit.PictureRect();
  // The pane gets the controller's rectangle and no longer fits the picture itself, so that crop
  // frame and picture use the same pane coordinates.
  Image32->SetPictureRect(QRectF(QPointF(picture.Left, picture.Top), QPointF(picture.Right, picture.Bottom)));
  // Lowering a maximum below a box's value changes that value and would run CropBoxChanged.
  FGuard = true;
  for (QSpinBox *box : {NEdit1, NEdit2, nedit_x})
    box->setMaximum(FEdit.FrameWidth());
  for (QSpinBox *box : {NEdit3, NEdit4, nedit_y})
    box->setMaximum(FEdit.FrameHeight());
  FGuard = false;
  ShowCropFrame();
  ShowCropBoxes();
}

void TForm_EDIT::ShowCropFrame() {
  const TPaneRect &f = FEdit.CropFrame();
  Image32->SetCropFrame(QRectF(QPointF(f.Left, f.Top), QPointF(f.Right, f.Bottom)));
}

void TForm_EDIT::ShowCropBoxes() {
  const TCropEdges &e = FEdit.CropEdges();
  // All six boxes are rewritten together, because a change of one edge also changes a width or
  // height. The guard stops each write from being taken as typing.
  FGuard = true;
  NEdit1->setValue(e.Left);
  NEdit2->setValue(e.Right);
  NEdit3->setValue(e.Top);
  NEdit4->setValue(e.Bottom);
  nedit_x->setValue(e.Width());
  nedit_y->setValue(e.Height());
  FGuard = false;
}

void TForm_EDIT::CropBoxChanged(TCropBoxId Box, int Value) {
  // Program writes and numbers that arrive before the crop has a frame size are dropped.
  if (FGuard || !FEdit.CropReady())
    return;
  FEdit.TypeCrop(Box, Value);
  // Read back from FEdit, so the typed box also shows the value that was accepted.
  ShowCropBoxes();
  ShowCropFrame();
  if (!Playing())
    Preview();
}

void TForm_EDIT::bsSkinButton6Click() {
  FEdit.RestoreCrop();
  ShowCropFrame();
  ShowCropBoxes();
  Preview();
}

// Makes pages, switches and crop frame agree with FCropPage, the one flag that says which page is
// up. It changes no edit values.
void TForm_EDIT::ShowPage() {
  CropPage->setVisible(FCropPage);
  EFFECT_PAGE->setVisible(!FCropPage);
  Crop_button->SetDown(FCropPage);
  Effect_button->SetDown(!FCropPage);
  Image32->SetCropShown(FCropPage);
  Image32->SetCropActive(FCropPage);
  // The crop page's panel is painted by the window itself, so the window needs a repaint too.
  update();
}

void TForm_EDIT::Crop_buttonMouseDown() {
  if (FCropPage)
    return;
  FCropPage = true;
  ShowPage();
  // The crop is measured on FFrame, so without a frame or an open source only the page changes.
  if (!FFrame.Empty() && FSourceOpen) {
    SetUpCrop(false);
    if (!Playing())
      Preview();
  }
}

void TForm_EDIT::Effect_buttonMouseDown() {
  if (!FCropPage)
    return;
  FCropPage = false;
  ShowPage();
}

// ---- Effects ----

void TForm_EDIT::SliderChanged(int Index, int Value) {
  if (FGuard)
    return;
  // The box follows the slider under the guard, so its own handler doesn't set the slider again.
  FGuard = true;
  FBoxes[static_cast<size_t>(Index)]->setValue(Value);
  FGuard = false;
  const TEffectDescriptor &effect = EffectDescriptors()[static_cast<size_t>(Index)];
  FEdit.SetEffect(effect, Value);
  // The effect is recognised by the field it writes and not by its place in the list, so
  // reordering the descriptors doesn't break this. The new lines depend on the value and on the
  // frame's width.
  if (effect.Field == &TEffectValues::OldFilm)
    FEffects.RenewLines(Value, FFrame.Width());
  Preview();
}

void TForm_EDIT::SetFlip(bool Vertical) {
  // The toggles don't switch themselves: the opposite of the shown state goes to FEdit, and both
  // are then set from what it holds.
  if (Vertical)
    FEdit.SetFlipVertical(!SpeedButton1->Down());
  else
    FEdit.SetFlipHorizontal(!SpeedButton2->Down());
  SpeedButton1->SetDown(FEdit.Values().FlipVertical);
  SpeedButton2->SetDown(FEdit.Values().FlipHorizontal);
  Preview();
}

// ---- Reset and items ----

void TForm_EDIT::QovButton3Click() {
  // Playback stops before the values change under it, and the controls are reloaded even if the
  // item turns out too short. Otherwise the item is opened again with the crop on the whole
  // picture.
  StopPlayback();
  const TEditOpen reset = FEdit.Reset();
  LoadValues();
  if (reset == TEditOpen::TooShort) {
    FPort.MessageBox(TEditController::TooShortMessage, "", TMsgButtons::Ok, TMsgIcon::Information);
    return;
  }
  SelectLoaded(true);
}

void TForm_EDIT::StripClick(int X) {
  const TEditOpen selected = FEdit.SelectItem(FEdit.StripItemAt(X));
  // A click that leaves the item as it is does not disturb playback or open the source again.
  if (selected == TEditOpen::Same)
    return;
  file_samll_bmp->update();
  // This return comes before LoadValues and SelectLoaded, so panes and controls keep what they
  // showed.
  if (selected == TEditOpen::TooShort) {
    FPort.MessageBox(TEditController::TooShortMessage, "", TMsgButtons::Ok, TMsgIcon::Information);
    return;
  }
  StopPlayback();
  LoadValues();
  SelectLoaded(false);
}

void TForm_EDIT::PaintStrip(QPainter &Painter, int From, int To) {
  // To is the last column itself, hence the + 1 in the width.
  Painter.fillRect(QRect(From, 0, To - From + 1, file_samll_bmp->height()), Qt::black);
  const int count = FState.ItemCount();
  if (count == 0)
    return;
  const int cell = TEditController::StripCellWidth;
  // One cell more on either side is drawn, for pictures that reach over a cell's border. If From
  // lies in cell 5 and To in cell 9, cells 4 to 10 are painted, cut to the items that exist.
  const int first = std::max(From / cell - 1, 0);
  const int last = std::min(To / cell + 1, count - 1);
  for (int i = first; i <= last; ++i) {
    const int x = i * cell;
    if (i == FEdit.ItemIndex()) {
      Painter.setPen(QColor(180, 180, 180));
      Painter.setBrush(QColor(0, 50, 250));
      // Both corners belong to the rectangle, and the outline adds one more pixel to the right and
      // below: columns x + 7 to x + 82, rows 2 to 49.
      Painter.drawRect(QRect(QPoint(x + 7, 2), QPoint(x + 81, 48)));
    }
    const QImage thumb = BitmapToImage(FState.Item(i).Thumbnail);
    if (!thumb.isNull())
      Painter.drawImage(QPoint(FEdit.StripThumbnailX(i), FEdit.StripThumbnailY()), thumb);
  }
}

} // namespace halvex
