/*
 * Runs the preview pane: it builds the controls, turns clicks and slider moves into player calls,
 * and shows a still of the selected item while nothing plays. The player answers through
 * callbacks, and FFPlayerState sets the buttons from the state reported. Opening a source locks
 * the controls, and the unlock brings back their earlier state, so OpenUnderBusy applies the
 * playing state again afterwards. PreviewDuration, set when an item is shown, converts between
 * slider positions and microseconds. Snapshots pause the player, capture its current frame,
 * correct the aspect of DVD titles and save under the name the dialog returns.
 */
#include "media/ui/PreviewPane.h"

#include <QAction>
#include <QApplication>
#include <QFileDialog>
#include <QFrame>
#include <QLabel>
#include <QMenu>
#include <QShortcut>
#include <QSlider>
#include <QThread>
#include <QTimer>

#include <cmath>
#include <cstring>
#include <ctime>

#include "media/PictureWriter.h"
#include "media/Snapshot.h"
#include "media/ui/Display.h"
#include "platform/Bitmap.h"
#include "platform/MainThread.h"
#include "platform/Shell.h"
#include "platform/UserPort.h"
#include "shell/ui/Art.h"
#include "shell/ui/Palette.h"
#include "shell/ui/QovButton.h"

namespace halvex {

namespace {

// Gauge pixels for one slider step, rounded when used: a volume of 100 draws 56 pixels, a position
// of 300 draws 286.
constexpr double PositionGaugeScale = 0.9535;
constexpr double VolumeGaugeScale = 0.5585;
constexpr int ShortPreviewUs = 500000; // shorter previews only flash the Pause button
constexpr int64_t StillPositionUs = 100000; // 0.1 s in, past black lead-in frames, as the import looks
constexpr const char *SnapshotFilter = "JPEG Image File (*.jpg);;Bitmaps (*.bmp)";

// "hh:mm:ss" of a time in microseconds.
std::string TimeText(int64_t Microseconds) {
  // Negative times show as zero and fractions are dropped: 3725900000 microseconds are 3725 whole
  // seconds, shown as "01:02:05".
  const int64_t seconds = Microseconds > 0 ? Microseconds / 1000000 : 0;
  char text[32];
  std::snprintf(text, sizeof text, "%.2d:%.2d:%.2d", static_cast<int>(seconds / 3600),
                static_cast<int>(seconds / 60 % 60), static_cast<int>(seconds % 60));
  return text;
}

QString Hex(palette::TColor Color) { return QColor::fromRgba(Color).name(QColor::HexRgb); }

TQovButton *MakeButton(QWidget *Parent, const char *Name, const char *Art, int X, int Y, const char *Tip) {
  auto *button = new TQovButton(Parent);
  button->setObjectName(Name);
  button->setToolTip(Tip);
  button->SetPicture(LoadArt(Art));
  button->move(X, Y);
  return button;
}

QSlider *MakeBar(QWidget *Parent, const char *Name, QRect Geometry, int Max) {
  auto *bar = new QSlider(Qt::Horizontal, Parent);
  bar->setObjectName(Name);
  bar->setRange(0, Max);
  bar->setGeometry(Geometry);
  bar->setFocusPolicy(Qt::NoFocus);
  bar->setStyleSheet(QString("QSlider::groove:horizontal { height: 4px; background: %1; border-radius: 2px; }"
                             "QSlider::handle:horizontal { width: 10px; margin: -4px 0; background: %2;"
                             " border-radius: 5px; }"
                             "QSlider::handle:horizontal:disabled { background: %3; }")
                         .arg(Hex(palette::Line), Hex(palette::Text), Hex(palette::TextDisabled)));
  return bar;
}

QFrame *MakeGauge(QWidget *Parent, const char *Name, QRect Geometry) {
  auto *gauge = new QFrame(Parent);
  gauge->setObjectName(Name);
  gauge->setGeometry(Geometry);
  gauge->setStyleSheet(QString("background: %1; border-radius: 1px;").arg(Hex(palette::Accent)));
  // The gauge is only a drawn bar, so mouse events pass through it to what lies beneath.
  gauge->setAttribute(Qt::WA_TransparentForMouseEvents);
  return gauge;
}

} // namespace

namespace {

// A DVD track change stops the preview and plays the new address from where it was.
class TDvdPreviewAdapter : public TDvdPreview {
public:
  explicit TDvdPreviewAdapter(TPreviewPart &Part) : FPart(Part) {}
  // Follows the last state reported to FFPlayerState, not the player itself: a preview paused at
  // its end still counts as active, and only psStop ends it.
  bool Active() const override { return !FPart.PlayerStopped; }
  bool Paused() const override { return FPart.FFPlayer().Paused(); }
  int64_t CurrentPosition() const override { return FPart.FFPlayer().CurrentPosition(); }
  void Stop() override { FPart.FFPlayer().Stop(true); }
  bool Open(const std::string &Address, int64_t StartTime, bool Paused) override {
    return FPart.RestartAt(Address, StartTime, Paused);
  }

private:
  TPreviewPart &FPart;
};

} // namespace

// The player must exist before BuildControls runs, because the display receives its pointer there
// and setting the start volume already calls it. The callbacks are set after BuildControls, since
// their handlers use the controls.
TPreviewPart::TPreviewPart(TForm1 &Form)
    : FForm(Form), FPlayer(std::make_unique<TFFPlayer>()), FStillDecoder(std::make_unique<TFFDecoder>()),
      FDvdPreview(std::make_unique<TDvdPreviewAdapter>(*this)) {
  SnapshotDialog = [this](std::string &File, bool &JpegChosen) { return DefaultSnapshotDialog(File, JpegChosen); };
  BuildControls();
  FPlayer->SetVideoHook(true); // set without a handler, as the window always had it: no effect
  FPlayer->SetOnState([this](TFFPlayer *, TPlayState State) { FFPlayerState(State); });
  FPlayer->SetOnPosition([this](TFFPlayer *, int64_t Pts) { FFPlayerPosition(Pts); });
  FPlayer->SetOnFileOpen([this](TFFPlayer *, int64_t, int, int, int &, int &) { FFPlayerFileOpen(); });

  // The libraries through the player: SDL is required from now on.
  const std::string data = Form.ProgramFolder() + "/Data";
  Form.Startup().ExtendStep(TForm1::StepSoundLibrary, [this, data] {
    // The first success ends the chain: a library already loaded is not loaded again, and the
    // program's Data folder is tried before the call without it.
    return FPlayer->SDLLoaded() || FPlayer->LoadSDL(data, DefaultSDLLibraryName()) ||
           FPlayer->LoadSDL("", DefaultSDLLibraryName());
  });
  Form.Startup().ExtendStep(TForm1::StepSnapshotFormat, [this] {
    // Replaces the JPEG mark that BuildControls set by default. setChecked does not emit
    // triggered, so reading the setting here does not write it back.
    const bool jpeg = FForm.Settings().SnapIsJpeg();
    Jpeg1->setChecked(jpeg);
    Bmp1->setChecked(!jpeg);
    return true;
  });

  TPreviewLink &link = Form.State().Preview;
  // These functions capture this, so Teardown has to clear them before the part goes away.
  link.Stop = [this](bool Wait) { FPlayer->Stop(Wait); };
  link.ShowItem = [this](int ItemIndex) { ShowItem(ItemIndex); };

  auto *space = new QShortcut(QKeySequence(Qt::Key_Space), &Form);
  space->setContext(Qt::WindowShortcut);
  connect(space, &QShortcut::activated, this, [this] { PlayPauseKey(); });
}

TPreviewPart::~TPreviewPart() { Teardown(); }

void TPreviewPart::BuildControls() {
  QWidget *area = FForm.PreviewArea;
  Display = new TDisplay(area);
  Display->setGeometry(4, 5, 290, 166);
  Display->SetPlayer(FPlayer.get());

  bsSkinTrackBar1 = MakeBar(area, "bsSkinTrackBar1", QRect(4, 176, 290, 14), PositionMax);
  bsSkinTrackBar1->setPageStep(0); // no jump on click
  bsSkinTrackBar1->setEnabled(false);
  Gauge1 = MakeGauge(area, "Gauge1", QRect(10, 192, 0, 3));
  Label8 = new QLabel("00:00:00", area);
  Label8->setObjectName("Label8");
  Label8->setGeometry(4, 198, 80, 14);
  Label8->setStyleSheet(QString("color: %1;").arg(Hex(palette::TextDim)));
  DurationLabel = new QLabel("00:00:00", area);
  DurationLabel->setObjectName("DurationLabel");
  DurationLabel->setGeometry(214, 198, 80, 14);
  DurationLabel->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  DurationLabel->setStyleSheet(QString("color: %1;").arg(Hex(palette::TextDim)));

  // Play and Pause share one place and are swapped by showing one and hiding the other; the two
  // sound buttons work the same way. No separate mute flag is kept here: SOUND_button being
  // visible means the sound is on.
  Play_Button = MakeButton(area, "Play_Button", "Form1_Play_Button", 4, 218, "Play (Space)");
  Pause_Button = MakeButton(area, "Pause_Button", "Form1_Pause_Button", 4, 218, "Pause (Space)");
  Play_Button->setEnabled(false);
  Pause_Button->hide();
  Stop_Button = MakeButton(area, "Stop_Button", "Form1_Stop_Button", 40, 218, "Stop");
  Stop_Button->setEnabled(false);
  SOUND_button = MakeButton(area, "SOUND_button", "Form1_SOUND_button", 120, 222, "Mute the sound");
  Mute_button = MakeButton(area, "Mute_button", "Form1_Mute_button", 120, 222, "Turn the sound back on");
  Mute_button->hide();
  bsSkinTrackBar2 = MakeBar(area, "bsSkinTrackBar2", QRect(148, 226, 74, 14), VolumeMax);
  Gauge2 = MakeGauge(area, "Gauge2", QRect(149, 242, 0, 3));
  snap_button = MakeButton(area, "snap_button", "Form1_snap_button", 244, 218, "Save the picture shown as a snapshot");
  snap_button->setEnabled(false);
  snot_button = MakeButton(area, "snot_button", "Form1_snot_button", 276, 218, "Snapshot format and folder");

  snap_menu = new QMenu(&FForm);
  snap_menu->setObjectName("snap_menu");
  Jpeg1 = snap_menu->addAction("JPEG");
  Jpeg1->setObjectName("Jpeg1");
  Jpeg1->setCheckable(true);
  Jpeg1->setChecked(true);
  Bmp1 = snap_menu->addAction("BMP");
  Bmp1->setObjectName("Bmp1");
  Bmp1->setCheckable(true);
  snap_menu->addSeparator();
  Selectoutputfolder1 = snap_menu->addAction("Select output folder");
  Openoutputfolder1 = snap_menu->addAction("Open output folder");

  // Restarted at the end of each drag; until it fires, position reports leave the slider where the
  // user put it.
  seek_timer = new QTimer(this);
  seek_timer->setInterval(QuietAfterSeekMs);
  seek_timer->setSingleShot(true);

  connect(Play_Button, &TQovButton::clicked, this, [this] { Play_ButtonClick(); });
  connect(Pause_Button, &TQovButton::clicked, this, [this] { Pause_ButtonClick(); });
  connect(Stop_Button, &TQovButton::clicked, this, [this] { Stop_ButtonClick(); });
  connect(bsSkinTrackBar1, &QSlider::valueChanged, this, [this](int Value) { bsSkinTrackBar1Change(Value); });
  connect(bsSkinTrackBar1, &QSlider::sliderReleased, this, [this] { bsSkinTrackBar1MouseUp(); });
  connect(seek_timer, &QTimer::timeout, this, [this] { seek_timerTimer(); });
  connect(SOUND_button, &TQovButton::clicked, this, [this] { SOUND_buttonClick(); });
  connect(Mute_button, &TQovButton::clicked, this, [this] { Mute_buttonClick(); });
  connect(bsSkinTrackBar2, &QSlider::valueChanged, this, [this](int Value) { bsSkinTrackBar2Change(Value); });
  connect(snap_button, &TQovButton::clicked, this, [this] { snap_buttonClick(); });
  connect(snot_button, &TQovButton::clicked, this, [this] { snot_buttonClick(); });
  connect(Jpeg1, &QAction::triggered, this, [this] { Jpeg1Click(); });
  connect(Bmp1, &QAction::triggered, this, [this] { Bmp1Click(); });
  connect(Selectoutputfolder1, &QAction::triggered, this, [this] { Selectoutputfolder1Click(); });
  connect(Openoutputfolder1, &QAction::triggered, this, [this] { Openoutputfolder1Click(); });
  // Set after the connections, so that a start value other than zero passes through
  // bsSkinTrackBar2Change, which sizes Gauge2 and gives the player its volume.
  bsSkinTrackBar2->setValue(StartVolume);
}

void TPreviewPart::Created() {}

void TPreviewPart::Teardown() {
  if (!FPlayer)
    return;
  FPlayer->Stop(true);
  // Comes after the waiting stop, so that whatever the stop left pending is handled while the part
  // still exists.
  ProcessPendingMessages();
  TPreviewLink &link = FForm.State().Preview;
  link.Stop = nullptr;
  link.ShowItem = nullptr;
}

void TPreviewPart::JobListChanged() {
  // An import or a DVD load prepares the pane under the busy lock, whose release gives the Play
  // button back the state it had before: it is set again for the current item.
  const TAppState &state = FForm.State();
  const bool item = state.CurrentItem >= 0 && state.CurrentItem < state.ItemCount();
  Play_Button->setEnabled(item);
  if (!item) {
    // A duration of zero also keeps Play from opening anything and position reports from moving
    // the slider.
    PreviewDuration = 0;
    DurationLabel->setText("00:00:00");
    Display->SetStill(QImage(), 0);
  }
}

void TPreviewPart::EnterBusy() {
  FForm.LockControls();
  FForm.Port().SetBusy(true);
  // Lets the locked controls be painted before the caller blocks this thread with an open.
  QApplication::processEvents();
}

void TPreviewPart::LeaveBusy() {
  FForm.UnlockControls();
  // Events that piled up during the open are handled while the port is still marked busy; the mark
  // is removed last.
  QApplication::processEvents();
  FForm.Port().SetBusy(false);
}

void TPreviewPart::ShowItem(int ItemIndex) {
  // The old preview is stopped before the duration and the controls change, so that they are not
  // set for the new item while the old one still plays.
  FPlayer->Stop(true);
  const TAppState &state = FForm.State();
  PreviewDuration = 0;
  if (ItemIndex >= 0 && ItemIndex < static_cast<int>(state.JobList.size())) {
    const TDVDItem &item = *state.JobList[static_cast<size_t>(ItemIndex)];
    // DVD titles give their length in seconds, so 90.5 becomes 90500000; the other items already
    // hold microseconds.
    PreviewDuration = state.DvdMode ? static_cast<int64_t>(item.TitleInfo.TitleDuration() * 1000000.0) : item.Duration;
  }
  Play_Button->setEnabled(ItemIndex >= 0);
  Play_Button->show();
  Pause_Button->hide();
  // Moving the slider also shrinks Gauge1 through bsSkinTrackBar1Change; it causes no seek,
  // because that needs a slider held down.
  bsSkinTrackBar1->setValue(0);
  Label8->setText("00:00:00");
  DurationLabel->setText(QString::fromStdString(TimeText(PreviewDuration)));
  ShowStill(ItemIndex);
}

// Decodes one picture with a decoder of its own, so the player and its settings stay untouched.
// Every failure ends in a null image, which makes SetStill clear the previous item's picture
// instead of leaving it under the new selection.
void TPreviewPart::ShowStill(int ItemIndex) {
  const TAppState &state = FForm.State();
  QImage still;
  double aspect = 0;
  if (ItemIndex >= 0 && ItemIndex < static_cast<int>(state.JobList.size()) && FStillDecoder->LibrariesLoaded()) {
    const TDVDItem &item = *state.JobList[static_cast<size_t>(ItemIndex)];
    std::string address = item.SourceFile;
    if (state.DvdMode) {
      // An item without a title number of its own takes its place in the list: index 2 means title
      // 3.
      const int title = item.DvdTitle > 0 ? item.DvdTitle : ItemIndex + 1;
      address = ComposeDvdAddress(state.DvdSource, title, 1, item.DvdSelection.ToChapter, item.DvdSelection.AudioID,
                                  item.DvdSelection.SubtitleID, item.DvdSelection.AudioChannels,
                                  item.DvdSelection.Deinterlace);
    }
    TFFDecoder &decoder = *FStillDecoder;
    try {
      if (decoder.OpenMedia(address)) {
        decoder.SeekMedia(StillPositionUs, 0); // a source that cannot seek shows its first picture
        TBitmap picture;
        // Asks for four bytes a pixel, which the row copy into Format_RGB32 below relies on; a
        // picture of another depth is not used.
        decoder.SetBitsPixel(32);
        if (decoder.DecodeVideoFrame(-1) && decoder.FrameToBitmap(picture) && picture.BitsPixel() == 32) {
          still = QImage(picture.Width(), picture.Height(), QImage::Format_RGB32);
          for (int y = 0; y < picture.Height(); ++y)
            std::memcpy(still.scanLine(y), picture.ScanLine(y), static_cast<size_t>(picture.Width()) * 4);
          TVideoStreamInfo info;
          decoder.QueryVideoStreamInfo(info);
          // An aspect that is not given stays 0, and SetStill then uses the picture's own width
          // and height. The check on den also prevents a division by zero.
          if (info.DisplayAspect.num > 0 && info.DisplayAspect.den > 0)
            aspect = static_cast<double>(info.DisplayAspect.num) / info.DisplayAspect.den;
        }
      }
    } catch (const std::exception &) {
      still = QImage(); // no still: the panel stays black
    }
    // Also reached after a failed open or a caught exception, so the source is not kept open once
    // its still is taken.
    decoder.CloseMedia();
  }
  Display->SetStill(still, aspect);
}

void TPreviewPart::Play_ButtonClick() {
  TAppState &state = FForm.State();
  // Below half a second, and so also when no duration is known, the Pause button only appears for
  // 200 ms and nothing is opened. processEvents has to run before the sleep, since the sleeping
  // thread cannot paint the change.
  if (PreviewDuration < ShortPreviewUs) {
    Pause_Button->show();
    Play_Button->hide();
    QApplication::processEvents();
    QThread::msleep(200);
    Play_Button->show();
    Pause_Button->hide();
    return;
  }
  // Volume and mute are sent before the paused case returns, so a resumed preview gets the current
  // settings too.
  FPlayer->SetAudioVolume(bsSkinTrackBar2->value());
  FPlayer->SetMute(!SOUND_button->isVisible());
  // A paused preview continues where it is; going on from here would stop it and open the source
  // again.
  if (FPlayer->PlayState() == psPause) {
    FPlayer->Resume();
    return;
  }
  if (state.CurrentItem < 0 || state.CurrentItem >= static_cast<int>(state.JobList.size()))
    return;
  const TDVDItem &item = *state.JobList[static_cast<size_t>(state.CurrentItem)];
  FPlayer->Stop(true);
  // Clears the start time a DVD track change may have set through RestartAt, so that Play begins
  // at the start.
  if (state.DvdMode)
    FPlayer->SetStartTime(0);
  FPlayer->SetScreenWidth(0);
  FPlayer->SetScreenHeight(0);
  bool opened = false;
  if (state.DvdMode) {
    // The first chapter that opens: a title may start with chapters the reader cannot give.
    const int title = item.DvdTitle > 0 ? item.DvdTitle : state.CurrentItem + 1;
    // Chapters count from 1 and the loop ends at the first success: if chapter 1 fails and chapter
    // 2 opens, CurrentAddress keeps the address of chapter 2. A title with no chapters tries
    // nothing and ends in the error message below.
    for (int c = 1; c <= item.TitleInfo.ChapterCount() && !opened; ++c) {
      CurrentAddress = ComposeDvdAddress(state.DvdSource, title, c, item.DvdSelection.ToChapter,
                                         item.DvdSelection.AudioID, item.DvdSelection.SubtitleID,
                                         item.DvdSelection.AudioChannels, item.DvdSelection.Deinterlace);
      QApplication::processEvents();
      opened = OpenUnderBusy(CurrentAddress);
    }
  } else {
    opened = OpenUnderBusy(item.SourceFile);
  }
  if (state.DvdMode && !opened)
    FForm.Port().MessageBox("Open DVD Error! Code=003", "", TMsgButtons::Ok, TMsgIcon::Error);
}

bool TPreviewPart::OpenUnderBusy(const std::string &Address, bool Paused) {
  EnterBusy();
  bool opened = false;
  try {
    opened = FPlayer->Open(Address, Display, Paused);
    // The display drops pictures that are not 32-bit, so the player has to deliver this depth.
    FPlayer->SetBitsPixel(32);
  } catch (...) {
    // The lock is released before the exception goes on; otherwise the window would stay locked
    // and the port busy.
    LeaveBusy();
    throw;
  }
  LeaveBusy();
  // The player reports psPlay while Open waits, under the busy lock, whose release gave the
  // controls back their state from before: they are set again for the state reported.
  // A paused open reports psPlay, then psPause: the controls of a shown source with Play offered.
  if (opened && !PlayerStopped && (LastState == psPlay || LastState == psResume || LastState == psPause)) {
    ShowPlaying();
    if (LastState == psPause) {
      Play_Button->show();
      Pause_Button->hide();
    }
  }
  return opened;
}

// Opens an address at a given position without stopping first: TDvdPreview offers Stop as a
// separate call, which has to come before this one. Screen size, volume and mute are set as Play
// sets them, so the change of track does not alter the sound settings.
bool TPreviewPart::RestartAt(const std::string &Address, int64_t StartTime, bool Paused) {
  FPlayer->SetStartTime(StartTime);
  FPlayer->SetScreenWidth(0);
  FPlayer->SetScreenHeight(0);
  FPlayer->SetAudioVolume(bsSkinTrackBar2->value());
  FPlayer->SetMute(!SOUND_button->isVisible());
  CurrentAddress = Address;
  return OpenUnderBusy(Address, Paused);
}

void TPreviewPart::Pause_ButtonClick() { FPlayer->Pause(); }

void TPreviewPart::Stop_ButtonClick() { FPlayer->Stop(false); }

void TPreviewPart::PlayPauseKey() {
  const TPlayState state = FPlayer->PlayState();
  // Paused() is asked as well as the state, so a player that still reports psPlay but is already
  // paused counts as paused. Play goes through its button's enabled state, which keeps the key
  // without effect when no item is selected.
  if (!FPlayer->Paused() && (state == psPlay || state == psResume))
    Pause_ButtonClick();
  else if (Play_Button->isEnabled())
    Play_ButtonClick();
}

void TPreviewPart::ShowPlaying() {
  Pause_Button->show();
  Play_Button->hide();
  Stop_Button->setEnabled(true);
  snap_button->setEnabled(true);
  bsSkinTrackBar1->setEnabled(true);
}

void TPreviewPart::FFPlayerState(TPlayState State) {
  // Cleared for each report and set again only by psStop, so the end of a source does not count as
  // stopped.
  PlayerStopped = false;
  LastState = State;
  switch (State) {
  case psPlay:
  case psResume:
    ShowPlaying();
    break;
  case psPause:
  case psStep:
    Play_Button->show();
    Pause_Button->hide();
    // A source opened paused may report only psPause (the psPlay before it merged away): it is
    // shown, so it can be stopped, captured and sought all the same.
    if (State == psPause) {
      // Stepping leaves these three as they are, because a source being stepped through has
      // already been shown.
      Stop_Button->setEnabled(true);
      snap_button->setEnabled(true);
      bsSkinTrackBar1->setEnabled(true);
    }
    break;
  case psStop:
    PlayerStopped = true;
    Display->update();
    Play_Button->setEnabled(true);
    Play_Button->show();
    Pause_Button->hide();
    Stop_Button->setEnabled(false);
    snap_button->setEnabled(false);
    bsSkinTrackBar1->setEnabled(false);
    // Takes the position gauge back to zero along with the slider.
    bsSkinTrackBar1->setValue(0);
    break;
  case psEnd:
    Play_Button->setEnabled(true);
    Play_Button->show();
    Pause_Button->hide();
    // At its end the source stays open, paused and moved back to the beginning, so the next Play
    // can resume it without opening it again. Stop and the snapshot button stay enabled for the
    // same reason.
    FPlayer->Pause();
    FPlayer->Seek(0, false, 0);
    break;
  }
}

void TPreviewPart::FFPlayerFileOpen() { bsSkinTrackBar1->setValue(0); }

void TPreviewPart::FFPlayerPosition(int64_t APTS) {
  // The time label follows every report, even during a drag; only the slider is held back.
  Label8->setText(QString::fromStdString(TimeText(APTS)));
  // A report must not pull the slider from under the mouse or back to a position from before the
  // seek. The duration test also guards the division below.
  if (bsSkinTrackBar1->isSliderDown() || Dragging || QuietAfterSeek || PreviewDuration <= 0)
    return;
  // The 64-bit time keeps the product from overflowing: with a maximum of 300, 30 s of a 60 s
  // preview gives 300 x 30000000 / 60000000 = 150.
  bsSkinTrackBar1->setValue(static_cast<int>(bsSkinTrackBar1->maximum() * APTS / PreviewDuration));
}

void TPreviewPart::bsSkinTrackBar1Change(int Value) {
  Gauge1->resize(static_cast<int>(std::lround(Value * PositionGaugeScale)), Gauge1->height());
  // valueChanged also fires when the code moves the slider. Without this test each position report
  // would cause a seek.
  if (!bsSkinTrackBar1->isSliderDown())
    return;
  // Only the first move of a drag finds the player running and notes that it has to be resumed;
  // later moves find it paused and leave the note as it is.
  if (!FPlayer->Paused()) {
    FPlayer->Pause();
    ResumeAfterSeek = true;
  }
  Dragging = true;
  QuietAfterSeek = true;
  // The reverse of FFPlayerPosition: value 150 of 300 in a 60 s preview seeks to 30000000
  // microseconds.
  FPlayer->Seek(0, true, PreviewDuration * Value / bsSkinTrackBar1->maximum());
}

void TPreviewPart::bsSkinTrackBar1MouseUp() {
  // A press and release that did not change the value has sought nothing, so there is nothing to
  // finish.
  if (!Dragging)
    return;
  FPlayer->Seek(SeekAny, false, PreviewDuration * bsSkinTrackBar1->value() / bsSkinTrackBar1->maximum());
  // A preview that was already paused before the drag stays paused at its new position.
  if (ResumeAfterSeek) {
    FPlayer->Resume();
    ResumeAfterSeek = false;
  }
  Dragging = false;
  // Dragging is already off, but QuietAfterSeek stays on until the timer fires, so late reports
  // from before the seek cannot move the slider back.
  seek_timer->start();
}

void TPreviewPart::seek_timerTimer() {
  QuietAfterSeek = false;
  seek_timer->stop();
}

void TPreviewPart::SOUND_buttonClick() {
  SOUND_button->hide();
  Mute_button->show();
  FPlayer->SetMute(true);
  // The slider keeps its value while muted, so the volume is unchanged when the sound returns.
  bsSkinTrackBar2->setEnabled(false);
}

void TPreviewPart::Mute_buttonClick() {
  Mute_button->hide();
  SOUND_button->show();
  FPlayer->SetMute(false);
  bsSkinTrackBar2->setEnabled(true);
}

void TPreviewPart::bsSkinTrackBar2Change(int Value) {
  Gauge2->resize(static_cast<int>(std::lround(Value * VolumeGaugeScale)), Gauge2->height());
  FPlayer->SetAudioVolume(Value);
}

void TPreviewPart::snot_buttonClick() {
  const QPoint corner = snot_button->mapTo(&FForm, QPoint(0, snot_button->height()));
  snap_menu->popup(FForm.mapToGlobal(corner));
}

void TPreviewPart::Jpeg1Click() {
  // A click on a checkable action toggles it, so choosing the format already marked would clear
  // its mark; both marks are therefore set explicitly.
  Jpeg1->setChecked(true);
  Bmp1->setChecked(false);
  FForm.Settings().WriteSnap("JPEG");
}

void TPreviewPart::Bmp1Click() {
  Bmp1->setChecked(true);
  Jpeg1->setChecked(false);
  FForm.Settings().WriteSnap("BMP");
}

std::string TPreviewPart::SnapshotFolderNow() const {
  return SnapshotFolder(FForm.ProgramFolder(), FForm.Settings().SnapDIR());
}

void TPreviewPart::Selectoutputfolder1Click() {
  std::string folder = SnapshotFolderNow();
  FForm.Port().ChooseFolder("Select output folder", folder); // cancelled: the shown folder stays
  FForm.Settings().WriteSnapDIR(folder);
}

void TPreviewPart::Openoutputfolder1Click() { SystemShell().Open(SnapshotFolderNow()); }

// The dialog used unless SnapshotDialog is replaced. File and JpegChosen carry the proposal in and
// the choice out, and both stay unchanged when the user cancels.
bool TPreviewPart::DefaultSnapshotDialog(std::string &File, bool &JpegChosen) {
  QFileDialog dialog(&FForm, "Save picture");
  dialog.setOption(QFileDialog::DontUseNativeDialog);
  dialog.setAcceptMode(QFileDialog::AcceptSave);
  dialog.setNameFilter(SnapshotFilter);
  const QString file = QString::fromStdString(File);
  // Without a slash the index is -1, so the directory part is empty and the whole text is the file
  // name.
  const int slash = file.lastIndexOf('/');
  dialog.setDirectory(file.left(slash + 1));
  // These texts must match the entries of SnapshotFilter exactly, or the filter is not
  // preselected.
  dialog.selectNameFilter(JpegChosen ? "JPEG Image File (*.jpg)" : "Bitmaps (*.bmp)");
  dialog.selectFile(file.mid(slash + 1));
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
    return false;
  File = dialog.selectedFiles().first().toStdString();
  // The format comes from the selected filter, not from a typed extension; SnapshotFileName later
  // makes the extension agree with it.
  JpegChosen = dialog.selectedNameFilter().startsWith("JPEG");
  return true;
}

void TPreviewPart::snap_buttonClick() {
  // Pausing keeps the picture from moving on while the dialog is open. The flag is the one a drag
  // uses, and an already paused preview is not resumed afterwards.
  if (!FPlayer->Paused()) {
    FPlayer->Pause();
    ResumeAfterSeek = true;
  }
  // The capture is taken at 24 bits, and the earlier depth is put back at the end because the
  // panel accepts only 32-bit pictures.
  const int bitsPixel = FPlayer->BitsPixel();
  FPlayer->SetBitsPixel(24);
  TBitmap bitmap = FPlayer->CaptureCurrentFrame();
  if (bitmap.Width() > 0) {
    try {
      const TAppState &state = FForm.State();
      // Sources other than DVD titles keep this code and get no aspect of their own. For a DVD
      // picture of 720 x 576, "HDTV(16:9)" gives 1024 x 576 and "TV(4:3)" gives 768 x 576.
      int aspectCode = TTitleInfo::UnknownAspect;
      if (state.DvdMode && state.CurrentItem >= 0 && state.CurrentItem < static_cast<int>(state.JobList.size()))
        aspectCode = state.JobList[static_cast<size_t>(state.CurrentItem)]->TitleInfo.TitleAspect();
      CorrectSnapshotAspect(bitmap, SnapshotAspectName(aspectCode)); // a failure keeps the picture as it is
      const std::time_t now = std::time(nullptr);
      std::tm local{};
      localtime_r(&now, &local);
      // The folder text ends in "/", so the name can be appended directly; item index 2 gives a
      // name starting with "Title3(".
      std::string file = SnapshotFolderNow() + SnapshotBaseName(state.CurrentItem, local);
      bool jpeg = Jpeg1->isChecked();
      if (SnapshotDialog(file, jpeg)) {
        // Has to come before saving, because SavePicture gets its format from the extension of
        // this name.
        file = SnapshotFileName(file, jpeg);
        std::string error;
        // A failed save is thrown so that it ends in the same message as any other failure here.
        // LastSnapshotFile changes only after a successful save, and a cancelled dialog shows no
        // message.
        if (!SavePicture(bitmap, file, PictureFormatOfFileName(file), 100, pwReplace, error))
          throw std::runtime_error(error);
        LastSnapshotFile = file;
      }
    } catch (const std::exception &) {
      FForm.Port().MessageBox("Error, picture has not been saved.", "Tips", TMsgButtons::Ok, TMsgIcon::Error);
    }
  }
  // Reached after a save, a cancel, a failure and an empty capture alike, so a preview paused for
  // the snapshot goes on in each case.
  if (ResumeAfterSeek) {
    FPlayer->Resume();
    ResumeAfterSeek = false;
  }
  FPlayer->SetBitsPixel(bitsPixel);
}

} // namespace halvex
