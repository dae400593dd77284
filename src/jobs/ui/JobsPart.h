#pragma once
// The main window's conversion part: the tool bar's import, edit and clear buttons, the profile
// bar and picker, the drawn job list with its menu, the parameter panel, the run buttons with
// `Timer1`, the output-folder controls and the completion menu, and the keys of a desktop user
// (Ctrl+O add files, Delete remove the current item, Ctrl+A tick all, Ctrl+E edit, Ctrl+Return
// convert, Escape cancel). Every handler calls the core controllers (list, panel, run control)
// and then shows TAppState again (SyncControls); no logic lives here.
//
// Thread use: main thread only.
#include <QObject>

#include <functional>
#include <memory>

#include "jobs/JobListControl.h"
#include "jobs/ProfileValues.h"
#include "jobs/RunControl.h"
#include "shell/ui/Form1.h"

class QAction;
class QActionGroup;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QMenu;
class QTimer;

namespace halvex {

class TJobListView;
class TProfileBar;
class TProfilePicker;
class TQovButton;

class TJobsPart : public QObject, public TFormPart {
  Q_OBJECT
public:
  explicit TJobsPart(TForm1 &Form);
  ~TJobsPart() override;

  void Created() override;
  void Teardown() override;
  void JobListChanged() override;

  // The desktop services the end of a run uses (tests pass recording ones).
  void SetDesktop(TDesktop Desktop);
  // Opens the editor on the current item (the editor unit sets it; Edit_button, the list menu's
  // "Edit" and Ctrl+E run it).
  std::function<void()> OnEdit;

  // Handlers (tests call them as the controls do).
  void ADD_videoClick();
  void RUN_ButtonClick();
  void cancel_ButtonClick();
  void Timer1Timer();
  void ChooseProfile(int ProfileIndex, const QString &PageCaption);
  void profile_barMouseDown();
  // Shows the state of the controllers on the controls.
  void SyncControls();
  // Fills the parameter boxes from TAppState::Boxes and the current profile's entries.
  void FillParameterBoxes();

  TJobListControl &List() { return FList; }
  TParameterPanel &Panel() { return FPanel; }
  TRunControl &Run() { return *FRun; }

  // Controls.
  TQovButton *ADD_video = nullptr;
  TQovButton *Edit_button = nullptr;
  TQovButton *Clear_button = nullptr;
  TProfileBar *profile_bar = nullptr;
  TProfilePicker *PRO_MENU = nullptr;
  TJobListView *JobList = nullptr;
  QMenu *PopupMenu_list = nullptr;
  QAction *Edit2 = nullptr, *Delete1 = nullptr, *SelectAll1 = nullptr, *ClearAllSelect1 = nullptr, *Clear1 = nullptr;
  TQovButton *RUN_Button = nullptr;
  TQovButton *cancel_Button = nullptr;
  QTimer *Timer1 = nullptr;
  QLineEdit *EDIT1 = nullptr;
  TQovButton *QovButton1 = nullptr;
  TQovButton *QovButton2 = nullptr;
  TQovButton *QovButton3 = nullptr;
  QMenu *PopupMenu_done = nullptr;
  QActionGroup *DoneGroup = nullptr;
  QWidget *ParameterPanel = nullptr;
  QComboBox *Video_size1 = nullptr, *Video_Encoder = nullptr, *video_quality1 = nullptr, *Video_FrameRate = nullptr,
            *AspectRatio = nullptr, *Norm = nullptr, *Channels = nullptr, *Audio_Encoder = nullptr,
            *audio_quality1 = nullptr, *Audio_SampleRate = nullptr, *Audio_Volume = nullptr, *Vbr_value = nullptr,
            *Subtitle_item = nullptr, *audiochannels_item = nullptr;
  QCheckBox *VBR_CHECK = nullptr, *Join_check = nullptr, *Deinterlace_check = nullptr;
  QLabel *Label20 = nullptr;

private:
  void BuildToolbar();
  void BuildList();
  void BuildRunControls();
  void BuildParameterPanel();
  void BuildKeys();
  void BoxChanged();
  void ShowProfileOnBar();
  void RepaintList();
  std::vector<QWidget *> RunLockExemptions() const;

  TForm1 &FForm;
  TAppState &FState;
  TJobListControl FList;
  TParameterPanel FPanel;
  std::unique_ptr<TRunControl> FRun;
  bool FLocked = false;
  bool FFilling = false;
};

} // namespace halvex
