#pragma once
// TForm_EDIT: the trim, crop and effects editor (caption "Edit"), a borderless modal window over
// the current job item. Left pane: the unprocessed frame with the crop frame; right pane: the
// frame through the effect pipeline. Under them the player (play, pause, stop, take the position
// as start or end), the time line with its two handles and the start and end clock boxes; then
// the crop page or the effects page (one tab per effect descriptor, the same list as halvex's
// "--effects"), the flips, the thumbnail strip of every item, "Reset All" and "OK". Space plays
// and pauses.
//
// The rules live in TEditController (core); this window shows its state and does the media work:
// the frame reader on the item's source, seeking, playback with Timer1, the preview.
//
// Thread use: main thread only.
#include <QDialog>
#include <QPoint>

#include <memory>
#include <string>
#include <vector>

#include "editor/EditController.h"
#include "effects/EffectPipeline.h"
#include "jobs/Startup.h"
#include "media/FFDecode.h"
#include "platform/Bitmap.h"

class QLabel;
class QLineEdit;
class QScrollArea;
class QSlider;
class QSpinBox;
class QTabWidget;
class QTimer;

namespace halvex {

class TArtToggle;
class TEditPane;
class TQovButton;
class TStripBox;
class TUserPort;

class TForm_EDIT : public QDialog {
  Q_OBJECT
public:
  static constexpr int FormWidth = 767;
  static constexpr int FormHeight = 646;
  static constexpr int TrackLeft = 32; // the time line's column 0, window pixels
  static constexpr int TrackTop = 333;
  static constexpr int PlayIntervalMs = 33;
  static constexpr const char *SeekingText = "Seeking please wait...";

  TForm_EDIT(TAppState &State, TUserPort &Port, QWidget *Parent = nullptr);
  ~TForm_EDIT() override;

  // Creation: the frame readers need the codec libraries (loaded from the first of LibraryFolders
  // that has them when not loaded yet: Code=004), the old-film reader opens ClipFile (Code=005).
  // None when both are ready.
  TStartupFailure Initialize(const std::vector<std::string> &LibraryFolders, const std::string &ClipFile);

  // `Edit_buttonClick`'s part: clears the closing flag, centres the window and shows it modally.
  int ShowEditor();

  TEditController &Edit() { return FEdit; }
  TEffectState &Effects() { return FEffects; }
  TFFDecoder &VIEW_AVProbe() { return FReader; }
  const TBitmap &CurrentFrame() const { return FFrame; }
  bool Playing() const;
  bool CropPageActive() const { return FCropPage; }
  // The time of the frame shown in the left pane (microseconds).
  int64_t ShownPosition() const { return FShownPTS; }
  // The width of one source pixel over its height, as the panes show the frames.
  double PixelAspect() const { return FPixelAspect; }
  bool SetUp() const { return FSetUp; }

  // Handlers (tests call them as the controls do).
  void FormActivate();
  void Play_ButtonClick();
  void pause_buttonClick();
  void stop_buttonClick();
  void start_buttonClick();
  void end_buttonClick();
  void Timer1Timer();
  void Crop_buttonMouseDown();
  void Effect_buttonMouseDown();
  void bsSkinButton6Click(); // crop "Restore"
  void QovButton3Click();    // reset
  void CloseEditor();        // OK and the title bar's close
  void StripClick(int X);
  // A handle dragged to a column of the time line (the mouse's path), then released.
  void DragHandle(bool Start, int Pixel);
  void ReleaseHandle(bool Start);
  // The effect tab of a descriptor: its slider and box.
  QSlider *EffectSlider(int Index) const { return FSliders.at(static_cast<size_t>(Index)); }
  QSpinBox *EffectBox(int Index) const { return FBoxes.at(static_cast<size_t>(Index)); }

  // Controls.
  TEditPane *Image32 = nullptr; // unprocessed frame with the crop frame
  TEditPane *Image = nullptr;   // processed frame
  TQovButton *Play_Button = nullptr, *pause_button = nullptr, *stop_button = nullptr;
  TQovButton *start_button = nullptr, *end_button = nullptr;
  TQovButton *QovButton_start = nullptr, *QovButoon_end = nullptr;
  QLabel *Image_clip = nullptr, *Image_play = nullptr;
  QLineEdit *Edit1 = nullptr, *Edit2 = nullptr;
  QLabel *Label8 = nullptr, *Label7 = nullptr, *Label3 = nullptr;
  TArtToggle *Crop_button = nullptr, *Effect_button = nullptr;
  QWidget *CropPage = nullptr;
  QSpinBox *NEdit1 = nullptr, *NEdit2 = nullptr, *NEdit3 = nullptr, *NEdit4 = nullptr;
  QSpinBox *nedit_x = nullptr, *nedit_y = nullptr;
  TQovButton *bsSkinButton6 = nullptr;
  QTabWidget *EFFECT_PAGE = nullptr;
  TArtToggle *SpeedButton1 = nullptr, *SpeedButton2 = nullptr;
  QScrollArea *StripScroll = nullptr;
  TStripBox *file_samll_bmp = nullptr;
  TQovButton *QovButton3 = nullptr, *QovButton1 = nullptr, *sys_max = nullptr;
  QTimer *Timer1 = nullptr;

public slots:
  void done(int Result) override;

protected:
  void showEvent(QShowEvent *Event) override;
  void paintEvent(QPaintEvent *Event) override;
  void mousePressEvent(QMouseEvent *Event) override;
  void mouseMoveEvent(QMouseEvent *Event) override;
  void mouseReleaseEvent(QMouseEvent *Event) override;
  bool eventFilter(QObject *Watched, QEvent *Event) override;

private:
  void BuildControls();
  void BuildCropPage();
  void BuildEffectPage();
  void LockControls();
  void UnlockControls();
  // The shared steps.
  bool OpenSource();
  bool ShowStartFrame();
  void SetUpCrop(bool WholePicture);
  void LoadValues();
  void Preview();
  // Seeks the reader to a time and decodes up to it; the frame is then in FFrame.
  bool SeekAndFetch(int64_t TimeUs);
  void SeekAndShow(bool Start);
  void ShowFrame(int64_t PTS);
  void ShowTrim();
  void ShowPlayed(int64_t PositionUs);
  void ShowCropBoxes();
  void ShowCropFrame();
  void ShowPage();
  void TypedTime(bool Start);
  void CropBoxChanged(TCropBoxId Box, int Value);
  void SliderChanged(int Index, int Value);
  void SetFlip(bool Vertical);
  void StopPlayback();
  void PaintStrip(QPainter &Painter, int From, int To);
  void SelectLoaded(bool WholePictureCrop);

  TAppState &FState;
  TUserPort &FPort;
  TEditController FEdit;
  TEffectState FEffects;
  TFFDecoder FReader;
  TBitmap FFrame;     // the current frame, uncropped
  TBitmap FPane;      // the processed picture of the right pane
  int64_t FShownPTS = 0;
  double FPixelAspect = 1;
  std::vector<QSlider *> FSliders;
  std::vector<QSpinBox *> FBoxes;
  std::vector<std::pair<QWidget *, bool>> FSavedEnabled;
  bool FSetUp = false;
  bool FClosing = false;
  bool FGuard = false;
  bool FCropPage = false;
  bool FSourceOpen = false;
  int FDragHandle = 0; // 1 start, 2 end
  int FDragX = 0;
  int FDragPixel = 0;
  bool FMoving = false;
  QPoint FMoveOffset;
};

} // namespace halvex
