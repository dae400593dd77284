#pragma once
// TForm1: the main window of Tarnel_Pro. A borderless 877 x 516 window (680 when expanded) with
// rounded corners, dragged by its background, that owns the process-wide state (TAppState), the
// settings, the user port, the main window's probe and the encoder, and runs the creation steps
// of the start-up in order (the first failure shows its message and the window is never shown).
//
// The window is filled by parts (TFormPart): each other unit of the window creates its controls
// inside the named area widgets below, can add to or replace a creation step by name, and is
// told when the window is first shown and when it is torn down. The parts are created in
// CreateFormParts() (FormParts.cpp): add one line there for a new part.
//
// Areas (children of the window; geometry in window coordinates; a part places its controls
// inside, in the area's own coordinates = window coordinates minus the area's origin):
//
//   area                object name         geometry (x, y, w, h)   owner   holds
//   ToolbarArea         "ToolbarArea"       (8, 36, 600, 52)        list    ADD_video, DVD_Button (dvd), Edit_button,
//                                                                             Clear_button: 109 x 52 strips
//   PreviewArea         "PreviewArea"       (8, 95, 299, 280)       play    Display (290 x 166 at 4, 5 = window
//                                                                             12, 100), play/stop, position bar,
//                                                                             Label8, volume, snap_button
//   JobListArea         "JobListArea"       (315, 100, 556, 276)    list    PaintBox1 (549 x 276 at 0, 0 = window
//                                                                             315, 100), ScrollBox1 at its right
//   ProfileBarArea      "ProfileBarArea"    (16, 392, 622, 21)      list    profile_bar (622 x 21)
//   OutputFolderArea    "OutputFolderArea"  (8, 430, 722, 40)       list    "Output Folder:", EDIT1 (window 96, 441),
//                                                                             QovButton1..3 (window 540/573/649, 439)
//   RunArea             "RunArea"           (739, 384, 104, 104)    list    RUN_Button, cancel_Button
//   ParameterArea       "ParameterArea"     (8, 518, 861, 141)      list    the parameter panel (seen when expanded)
//   ProfileMenuArea     "ProfileMenuArea"   (4, 90, 868, 306)       list    PRO_MENU with Menu_Canvas; hidden, raised
//                                                                             above everything when shown
//
// The window's own controls: MAIN_DUAN and MAIN_BACK (backgrounds), LOGO_panel (8, 95) over the
// preview area while the list is empty, the chrome buttons QovButton4 (information menu),
// Option_button, QovButton6 (minimise), yyysys_max (close) along the top right, and QovButton5,
// the 860 x 15 bar across the bottom that toggles the height. The backgrounds draw the panels
// under the areas (src/shell/ui/ArtNames.h gives their rectangles).
#include <QPointer>
#include <QWidget>

#include <memory>
#include <string>
#include <vector>

#include "jobs/AppState.h"
#include "jobs/JobImport.h"
#include "jobs/Startup.h"
#include "shell/Settings.h"

class QMenu;
class QTimer;

namespace halvex {

class TFFDecoder;
class TFFEncoder;
class TConversionEngine;
class TForm1;
class TForm_about;
class TForm_option;
class TForm_wait;
class TParameterPanel;
class TQovButton;
class TQovImage;
class TQtUserPort;
class TUpdateChecker;

// A unit of the main window (job list, picker, preview ...). Created by CreateFormParts before
// the creation steps run; destroyed in reverse order after the teardown.
class TFormPart {
public:
  virtual ~TFormPart() = default;
  // After every part exists and every creation step succeeded (the window is not shown yet).
  virtual void Created() {}
  // The window is shown for the first time (before the automatic update check).
  virtual void FirstShow() {}
  // Teardown, after the encoder's tasks were stopped and waited for and before the job items are
  // freed: detach events, stop players.
  virtual void Teardown() {}
  // Files were imported or the job list changed otherwise (redraw what shows it).
  virtual void JobListChanged() {}
};

// Creates the window's parts (FormParts.cpp). Each part creates its controls in its areas and may
// extend or replace creation steps through Form.Startup().
void CreateFormParts(TForm1 &Form, std::vector<std::unique_ptr<TFormPart>> &Parts);

class TForm1 : public QWidget {
  Q_OBJECT
public:
  static constexpr int FormWidth = 877;
  static constexpr int CompactHeight = 516;
  static constexpr int ExpandedHeight = 680;
  static constexpr int QovButton5BottomGap = 17; // the bar's top, above the window's bottom edge

  // Names of the creation steps, in their order. Steps with a failure code: MediaLibraries
  // (Code=002), SoundLibrary (Code=002-1), DvdPlugIn (Code=001), Catalogue (Code=003).
  static constexpr const char *StepScrollBar = "ScrollBar";
  static constexpr const char *StepStartValues = "StartValues";
  static constexpr const char *StepLogoPanel = "LogoPanel";
  static constexpr const char *StepRegion = "Region";
  static constexpr const char *StepListHooks = "ListHooks";
  static constexpr const char *StepMediaLibraries = "MediaLibraries";
  static constexpr const char *StepSoundLibrary = "SoundLibrary";
  static constexpr const char *StepDvdPlugIn = "DvdPlugIn";
  static constexpr const char *StepDvdMenu = "DvdMenu";
  static constexpr const char *StepJobList = "JobList";
  static constexpr const char *StepSnapshotFormat = "SnapshotFormat";
  static constexpr const char *StepSpriteSurface = "SpriteSurface";
  static constexpr const char *StepCatalogue = "Catalogue";
  static constexpr const char *StepProfilePages = "ProfilePages";
  static constexpr const char *StepPickerSize = "PickerSize";
  static constexpr const char *StepProfileBar = "ProfileBar";
  static constexpr const char *StepOutputFolder = "OutputFolder";

  // ProgramFolder: format.dat, Se001.ini and Data/ (the executable's folder in the program).
  // Port: the user port to use (tests pass a scripted one); null = the window's own Qt port.
  explicit TForm1(const std::string &ProgramFolder, TUserPort *Port = nullptr, QWidget *Parent = nullptr);
  ~TForm1() override;

  // `FormCreate`: creates the parts and runs the creation steps. False when a step failed: its
  // message was shown and the program is to end without showing the window.
  bool Create();
  bool Created() const { return FCreated; }
  // The creation steps (before Create(): parts and tests extend or replace them by name).
  TStartupController &Startup() { return FStartup; }

  // ---- What the window owns ----
  TAppState &State() { return FState; }
  const TSettings &Settings() const { return FSettings; }
  const std::string &ProgramFolder() const { return FProgramFolder; }
  TUserPort &Port() { return *FPort; }
  TQtUserPort &QtPort() { return *FQtPort; }
  TFFDecoder &Decoder() { return *FDecoder; }   // the main window's probe (import)
  TFFEncoder &Encoder() { return *FEncoder; }   // the conversion engine's component
  TConversionEngine &Engine() { return *FEngine; }
  TForm_option &OptionForm() { return *FOption; }
  TForm_about &AboutForm() { return *FAbout; }
  // The parameter panel of the job list part (null until it sets one): used by imports.
  TParameterPanel *Panel = nullptr;
  // The update check behind the options dialog's "Check Now" and the automatic schedule (null
  // until the update unit plugs one in).
  TUpdateChecker *UpdateChecker = nullptr;

  // ---- Areas and controls ----
  QWidget *ToolbarArea = nullptr;
  QWidget *ProfileBarArea = nullptr;
  QWidget *PreviewArea = nullptr;
  QWidget *JobListArea = nullptr;
  QWidget *OutputFolderArea = nullptr;
  QWidget *RunArea = nullptr;
  QWidget *ParameterArea = nullptr;
  QWidget *ProfileMenuArea = nullptr;
  TQovImage *MAIN_DUAN = nullptr;
  TQovImage *MAIN_BACK = nullptr;
  TQovImage *LOGO_panel = nullptr;
  TQovButton *yyysys_max = nullptr;
  TQovButton *QovButton4 = nullptr;
  TQovButton *QovButton5 = nullptr;
  TQovButton *QovButton6 = nullptr;
  TQovButton *Option_button = nullptr;
  QMenu *PopupMenu_info = nullptr;
  QTimer *Timer_close = nullptr;

  // ---- Chrome ----
  bool Expanded() const;
  void QovButton5Click();   // compact <-> expanded
  void QovButton6Click();   // minimise
  void yyysys_maxClick();   // close
  void QovButton4Click();   // information menu
  void Option_buttonClick(); // options dialog
  void About1Click();
  // Brings the window to the front, restored if minimised (a second start asks for this).
  void BringToFront();

  // ---- Busy lock ----
  // Disables every control of the window (the direct children of the window and of its areas, in
  // child order) but labels, MAIN_BACK and Exempt, saving each one's own enabled state. Locks do
  // not nest: a second lock overwrites the saved states.
  void LockControls(const std::vector<QWidget *> &Exempt = {});
  // Gives every control saved by the last lock (same exemptions) exactly its saved state.
  void UnlockControls(const std::vector<QWidget *> &Exempt = {});
  // The controls the busy lock walks, in order.
  std::vector<QWidget *> LockableControls() const;
  // True from a lock until the unlock: the window's keys that change the list keep still meanwhile.
  bool ControlsLocked() const { return FControlsLocked; }

  // ---- Import ----
  // Files from the command line, a drop or another start: imported as the import button would
  // (busy lock and busy window around it); the parts are told when the list changed.
  TImportResult ImportFiles(const std::vector<std::string> &Files);
  // Tells every part that the job list changed.
  void NotifyJobListChanged();

  // ---- First show ----
  bool FirstShowDone() const { return !FFirstShow; }
  // Runs the automatic update schedule for Today (FirstShow calls it with today's date).
  void RunUpdateSchedule(const std::string &Today);

  // The window's parts (for parts that talk to each other).
  const std::vector<std::unique_ptr<TFormPart>> &Parts() const { return FParts; }
  template <class T> T *Part() const {
    for (const auto &part : FParts)
      if (auto *p = dynamic_cast<T *>(part.get()))
        return p;
    return nullptr;
  }

  // `FormDestroy`: stops the encoder and waits for it, tears the parts down, frees the items.
  // Runs once (the destructor calls it when nobody did).
  void Teardown();

signals:
  void JobListChangedSignal();

protected:
  void showEvent(QShowEvent *Event) override;
  void paintEvent(QPaintEvent *Event) override;
  void dragEnterEvent(QDragEnterEvent *Event) override;
  void dropEvent(QDropEvent *Event) override;
  void mouseMoveEvent(QMouseEvent *Event) override;
  void mouseReleaseEvent(QMouseEvent *Event) override;

private:
  void BuildControls();
  void AddCreationSteps();
  void ApplyRegion();
  void BackgroundMouseDown(Qt::MouseButton Button, QPoint Pos, QWidget *From);
  void FormFirstShow();
  void CenterOnScreen();

  std::string FProgramFolder;
  TSettings FSettings;
  TAppState FState;
  std::unique_ptr<TQtUserPort> FQtPort;
  TUserPort *FPort;
  std::unique_ptr<TFFDecoder> FDecoder;
  std::unique_ptr<TFFEncoder> FEncoder;
  std::unique_ptr<TConversionEngine> FEngine;
  TStartupController FStartup;
  std::unique_ptr<TForm_option> FOption;
  std::unique_ptr<TForm_about> FAbout;
  std::unique_ptr<TForm_wait> FWait;
  std::vector<std::unique_ptr<TFormPart>> FParts;
  std::vector<std::pair<QPointer<QWidget>, bool>> FSavedEnabled;
  bool FControlsLocked = false;
  bool FCreated = false;
  bool FFirstShow = true;
  bool FTornDown = false;
  QPoint FDragOffset;
  bool FDragging = false;
};

} // namespace halvex
