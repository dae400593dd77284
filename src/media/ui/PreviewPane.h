#pragma once
// TPreviewPart: the main window's preview pane: the player's Display, Play/Pause, Stop, the
// position bar with its gauge, the time label, sound/mute and volume, the snapshot button with
// its menu (JPEG or BMP, snapshot folder). It owns the window's preview player and answers the
// job list's requests (stop the player, show an item) through TAppState::Preview. A selected
// item shows a still of its picture 0.1 s in and its duration until it is played.
//
// Main thread only. The player's events arrive here through the main-thread dispatcher.
#include <QObject>

#include <functional>
#include <memory>
#include <string>

#include "dvd/DVDLoad.h"
#include "media/FFPlay.h"
#include "shell/ui/Form1.h"

class QAction;
class QFrame;
class QLabel;
class QMenu;
class QSlider;
class QTimer;

namespace halvex {

class TDisplay;
class TQovButton;

class TPreviewPart : public QObject, public TFormPart {
  Q_OBJECT
public:
  static constexpr int PositionMax = 279;
  static constexpr int VolumeMax = 128;
  static constexpr int StartVolume = 80;
  static constexpr int QuietAfterSeekMs = 5000;

  explicit TPreviewPart(TForm1 &Form);
  ~TPreviewPart() override;

  void Created() override;
  void Teardown() override;
  void JobListChanged() override;

  // Handlers.
  void Play_ButtonClick();
  void Pause_ButtonClick();
  void Stop_ButtonClick();
  void FFPlayerState(TPlayState State);
  void FFPlayerFileOpen();
  void FFPlayerPosition(int64_t APTS);
  void bsSkinTrackBar1Change(int Value);
  void bsSkinTrackBar1MouseUp();
  void seek_timerTimer();
  void SOUND_buttonClick();
  void Mute_buttonClick();
  void bsSkinTrackBar2Change(int Value);
  void snot_buttonClick();
  void Jpeg1Click();
  void Bmp1Click();
  void Selectoutputfolder1Click();
  void Openoutputfolder1Click();
  void snap_buttonClick();
  // Space: pauses a playing preview, else plays it.
  void PlayPauseKey();

  // Plays Address from StartTime (µs), as a DVD track change does, or with Paused shows the
  // picture there and stays paused; false when it cannot be opened.
  bool RestartAt(const std::string &Address, int64_t StartTime, bool Paused = false);

  // The job list's request: the pane is made ready for an item (player stopped, Play enabled).
  void ShowItem(int ItemIndex);

  // The snapshot's file choice: File holds the proposed full name on entry and the chosen one on
  // return; JpegChosen says which type entry is selected (in and out). False = cancelled. The
  // default shows the save-picture dialog; tests replace it.
  std::function<bool(std::string &File, bool &JpegChosen)> SnapshotDialog;

  // The DVD loader's view of the preview: a track change restarts it where it was.
  TDvdPreview &DvdPreview() { return *FDvdPreview; }

  TFFPlayer &FFPlayer() { return *FPlayer; }
  TDisplay *Display = nullptr;
  TQovButton *Play_Button = nullptr;
  TQovButton *Pause_Button = nullptr;
  TQovButton *Stop_Button = nullptr;
  QSlider *bsSkinTrackBar1 = nullptr;
  QFrame *Gauge1 = nullptr;
  QLabel *Label8 = nullptr;
  QLabel *DurationLabel = nullptr; // the selected item's duration, at the end of the position bar
  TQovButton *SOUND_button = nullptr;
  TQovButton *Mute_button = nullptr;
  QSlider *bsSkinTrackBar2 = nullptr;
  QFrame *Gauge2 = nullptr;
  TQovButton *snap_button = nullptr;
  TQovButton *snot_button = nullptr;
  QMenu *snap_menu = nullptr;
  QAction *Jpeg1 = nullptr;
  QAction *Bmp1 = nullptr;
  QAction *Selectoutputfolder1 = nullptr;
  QAction *Openoutputfolder1 = nullptr;
  QTimer *seek_timer = nullptr;

  int64_t PreviewDuration = 0;
  bool PlayerStopped = true;
  TPlayState LastState = psStop; // the last state the player reported
  bool Dragging = false;
  bool QuietAfterSeek = false;
  bool ResumeAfterSeek = false;
  std::string CurrentAddress;
  // The last snapshot written ("" when none).
  std::string LastSnapshotFile;

private:
  void BuildControls();
  std::string SnapshotFolderNow() const;
  bool DefaultSnapshotDialog(std::string &File, bool &JpegChosen);
  void EnterBusy();
  void LeaveBusy();
  // The controls of the psPlay/psResume row of the state table.
  void ShowPlaying();
  // The still of the item on the panel (cleared for no item or one without a picture).
  void ShowStill(int ItemIndex);
  // Opens Address (a file or an "opendvd:" address) under the busy state, playing or paused.
  bool OpenUnderBusy(const std::string &Address, bool Paused = false);

  TForm1 &FForm;
  std::unique_ptr<TFFPlayer> FPlayer;
  std::unique_ptr<TFFDecoder> FStillDecoder;
  std::unique_ptr<TDvdPreview> FDvdPreview;
};

} // namespace halvex
