/*
 * Puts up the frameless main window and ties the encoder, the job list, the options, about and
 * busy windows and the parts from CreateFormParts together. The constructor builds the controls
 * and registers startup steps; Create() runs those steps and, when they succeed, makes the other
 * windows and informs the parts. The first show centres the window, then the event loop runs
 * FirstShow on the parts and the update schedule. Dropped files reach ImportFiles, which locks the
 * controls around the import and announces the result through NotifyJobListChanged. Teardown stops
 * the encoder before the parts and the job list go.
 */
#include "shell/ui/Form1.h"

#include <dlfcn.h>

#include <QApplication>
#include <QDesktopServices>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QLabel>
#include <QMenu>
#include <QMimeData>
#include <QPainter>
#include <QPainterPath>
#include <QRegion>
#include <QScreen>
#include <QTimer>
#include <QUrl>
#include <QWindow>

#include "engine/FFEncode.h"
#include "engine/FFLoad.h"
#include "engine/ui/Previewer.h"
#include "jobs/EncoderEngine.h"
#include "media/FFDecode.h"
#include "options/ui/Form_about.h"
#include "options/ui/Form_option.h"
#include "platform/ui/QtUserPort.h"
#include "shell/UpdateSchedule.h"
#include "shell/ui/Art.h"
#include "shell/ui/ArtNames.h"
#include "shell/ui/Palette.h"
#include "shell/ui/Form_wait.h"
#include "shell/ui/QovButton.h"

namespace halvex {
namespace {

// Addresses of the information menu's entries.
constexpr const char *HelpFileName = "Help.CHM";
constexpr const char *SupportMail = "mailto:support@rizar-halvex.com";
constexpr const char *ProductPage = "https://www.rizar-halvex.com/halvexpro/";
constexpr const char *LatestVersionPage = "https://www.rizar-halvex.com/halvexpro/latest/";

// An area is a see-through container for controls. The hxArea property marks it, so that
// LockableControls looks inside it instead of treating it as a control.
QWidget *MakeArea(QWidget *Parent, const char *Name, const QRect &Geometry) {
  auto *area = new QWidget(Parent);
  area->setObjectName(Name);
  area->setProperty("hxArea", true);
  area->setGeometry(Geometry);
  area->setAttribute(Qt::WA_TranslucentBackground);
  return area;
}

// A widget without the property yields an invalid QVariant, which reads as false.
bool IsArea(const QWidget *Widget) { return Widget->property("hxArea").toBool(); }

// SDL for the preview's sound: a private copy in Data/ first, else the system's library.
bool SoundLibraryPresent(const std::string &DataFolder) {
  // The bare name in second place goes through the loader's own search. This only tests presence:
  // a handle that opens is closed again at once.
  for (const std::string &name : {DataFolder + "/libSDL2-2.0.so.0", std::string("libSDL2-2.0.so.0")}) {
    if (void *handle = dlopen(name.c_str(), RTLD_LAZY | RTLD_LOCAL)) {
      dlclose(handle);
      return true;
    }
  }
  return false;
}

} // namespace

// With a null Port the window's own FQtPort serves. FQtPort is made in either case, because the
// busy window hook below is set on it.
TForm1::TForm1(const std::string &ProgramFolder, TUserPort *Port, QWidget *Parent)
    : QWidget(Parent, Qt::FramelessWindowHint | Qt::Window), FProgramFolder(ProgramFolder),
      FSettings(ProgramFolder), FQtPort(std::make_unique<TQtUserPort>(this)), FPort(Port ? Port : FQtPort.get()),
      FDecoder(std::make_unique<TFFDecoder>()), FEncoder(std::make_unique<TFFEncoder>()),
      FEngine(std::make_unique<TEncoderEngine>(*FEncoder)), FStartup(*FPort) {
  setObjectName("Form1");
  setWindowTitle("Rizar Halvex Pro");
  setFixedSize(FormWidth, CompactHeight);
  setAcceptDrops(true);
  FEncoder->PreviewWindowFactory = NewPreviewer;
  BuildControls();
  AddCreationSteps();
  // The hook is set before FWait exists, which is made in Create(); busy calls during startup
  // therefore do nothing.
  FQtPort->BusyWindow = [this](bool Show) {
    if (!FWait)
      return;
    if (Show)
      FWait->ShowCentered();
    else
      FWait->hide();
  };
}

TForm1::~TForm1() { Teardown(); }

// A new child widget lies above its earlier siblings, so the backgrounds come first and
// ProfileMenuArea, which overlaps the preview, the job list and the top of the profile bar, comes
// after those areas.
void TForm1::BuildControls() {
  MAIN_BACK = new TQovImage(this);
  MAIN_BACK->setObjectName("MAIN_BACK");
  MAIN_BACK->setGeometry(0, 0, FormWidth, ExpandedHeight);
  MAIN_BACK->SetPicture(LoadArt("MAIN_BACK"));
  MAIN_BACK->hide();
  MAIN_DUAN = new TQovImage(this);
  MAIN_DUAN->setObjectName("MAIN_DUAN");
  MAIN_DUAN->setGeometry(0, 0, FormWidth, CompactHeight);
  MAIN_DUAN->SetPicture(LoadArt("MAIN_DUAN"));
  for (TQovImage *background : {MAIN_BACK, MAIN_DUAN}) {
    connect(background, &TQovImage::MouseDown, this,
            [this, background](Qt::MouseButton Button, QPoint Pos) { BackgroundMouseDown(Button, Pos, background); });
    // Only acts in the fallback drag begun by BackgroundMouseDown. With a press at (100, 10) in
    // the window and the cursor now at (500, 300) on the screen, the window goes to (400, 290).
    connect(background, &TQovImage::MouseMoved, this, [this](QPoint) {
      if (FDragging)
        move(QCursor::pos() - FDragOffset);
    });
    connect(background, &TQovImage::MouseUp, this, [this](Qt::MouseButton, QPoint) { FDragging = false; });
  }

  ToolbarArea = MakeArea(this, "ToolbarArea", QRect(8, 36, 600, 52));
  PreviewArea = MakeArea(this, "PreviewArea", QRect(8, 95, 299, 280));
  JobListArea = MakeArea(this, "JobListArea", QRect(315, 100, 556, 276));
  ProfileBarArea = MakeArea(this, "ProfileBarArea", QRect(16, 392, 622, 21));
  OutputFolderArea = MakeArea(this, "OutputFolderArea", QRect(8, 430, 722, 40));
  RunArea = MakeArea(this, "RunArea", QRect(739, 384, 104, 104));
  ParameterArea = MakeArea(this, "ParameterArea", QRect(8, 518, 861, 141));

  LOGO_panel = new TQovImage(this);
  LOGO_panel->setObjectName("LOGO_panel");
  LOGO_panel->SetPicture(LoadArt("LOGO_panel"));
  // Uses the logical size, so the 2x file of 598 x 340 pixels at ratio 2 still gives a panel of
  // 299 x 170.
  LOGO_panel->setGeometry(QRect(QPoint(8, 95), LOGO_panel->Picture().deviceIndependentSize().toSize()));
  LOGO_panel->hide();

  // Takes the member pointer by reference, to fill it in, and centres the button in the title bar:
  // a height of 20 gives y = (32 - 20) / 2 = 6.
  auto chrome = [this](TQovButton *&Button, const char *Name, int X, const QString &Tip) {
    Button = new TQovButton(this);
    Button->setObjectName(Name);
    Button->SetPicture(LoadArt(QString("Form1_") + Name));
    Button->move(X, (art::MainTitleHeight - Button->height()) / 2);
    Button->setToolTip(Tip);
  };
  chrome(QovButton4, "QovButton4", 768, "Help and information");
  chrome(Option_button, "Option_button", 794, "Options");
  chrome(QovButton6, "QovButton6", 820, "Minimise");
  chrome(yyysys_max, "yyysys_max", 846, "Close");
  connect(QovButton4, &TQovButton::clicked, this, &TForm1::QovButton4Click);
  connect(Option_button, &TQovButton::clicked, this, &TForm1::Option_buttonClick);
  connect(QovButton6, &TQovButton::clicked, this, &TForm1::QovButton6Click);
  connect(yyysys_max, &TQovButton::clicked, this, &TForm1::yyysys_maxClick);

  QovButton5 = new TQovButton(this);
  QovButton5->setObjectName("QovButton5");
  QovButton5->SetPicture(LoadArt("Form1_QovButton5"));
  QovButton5->move((FormWidth - QovButton5->width()) / 2, CompactHeight - QovButton5BottomGap);
  QovButton5->setToolTip("Show or hide the parameters");
  connect(QovButton5, &TQovButton::clicked, this, &TForm1::QovButton5Click);

  ProfileMenuArea = MakeArea(this, "ProfileMenuArea", QRect(4, 90, 868, 306));
  ProfileMenuArea->hide();

  PopupMenu_info = new QMenu(this);
  PopupMenu_info->setObjectName("PopupMenu_info");
  QAction *help = PopupMenu_info->addAction("Help Content");
  help->setObjectName("HelpContent1");
  connect(help, &QAction::triggered, this, [this] {
    QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(FProgramFolder + "/" + HelpFileName)));
  });
  QAction *mail = PopupMenu_info->addAction("Email Support");
  mail->setObjectName("EmailSupport1");
  connect(mail, &QAction::triggered, this, [] { QDesktopServices::openUrl(QUrl(SupportMail)); });
  QAction *product = PopupMenu_info->addAction("Product Info");
  product->setObjectName("ProductInfo1");
  connect(product, &QAction::triggered, this, [] { QDesktopServices::openUrl(QUrl(ProductPage)); });
  QAction *latest = PopupMenu_info->addAction("Check Latest Version");
  latest->setObjectName("CheckUpdate1");
  latest->setVisible(false);
  connect(latest, &QAction::triggered, this, [] { QDesktopServices::openUrl(QUrl(LatestVersionPage)); });
  QAction *about = PopupMenu_info->addAction("About");
  about->setObjectName("About1");
  connect(about, &QAction::triggered, this, &TForm1::About1Click);

  // QTimer repeats by default; stopping it first makes each start lead to one close(), about a
  // second later. It is not started here.
  Timer_close = new QTimer(this);
  Timer_close->setObjectName("Timer_close");
  Timer_close->setInterval(1000);
  connect(Timer_close, &QTimer::timeout, this, [this] {
    Timer_close->stop();
    close();
  });
}

// Only registers the steps; Create() runs them through FStartup. The lambdas that need the data
// folder copy it, since the local string is gone by then. A step given nullptr has no action from
// this class.
void TForm1::AddCreationSteps() {
  const std::string data = FProgramFolder + "/Data";
  FStartup.AddStep(StepScrollBar, TStartupFailure::None, nullptr);
  FStartup.AddStep(StepStartValues, TStartupFailure::None, [this] {
    FState.LastOutputFile.clear();
    FFirstShow = true;
    FState.MergeMode = false;
    return true;
  });
  FStartup.AddStep(StepLogoPanel, TStartupFailure::None, [this] {
    LOGO_panel->move(8, 95);
    LOGO_panel->show();
    return true;
  });
  FStartup.AddStep(StepRegion, TStartupFailure::None, [this] {
    ApplyRegion();
    return true;
  });
  FStartup.AddStep(StepListHooks, TStartupFailure::None, nullptr);
  FStartup.AddStep(StepMediaLibraries, TStartupFailure::MediaLibraries, [this, data] {
    FFLoader().SetLibraryPath(data);
    // Libraries that are already loaded count as success and are not loaded again.
    return FFLoader().LibrariesLoaded(FullLibrarySet) || FFLoader().LoadLibraries(FullLibrarySet);
  });
  FStartup.AddStep(StepSoundLibrary, TStartupFailure::SoundLibrary, [data] { return SoundLibraryPresent(data); });
  FStartup.AddStep(StepDvdPlugIn, TStartupFailure::DvdPlugIn, nullptr);
  FStartup.AddStep(StepDvdMenu, TStartupFailure::None, nullptr);
  FStartup.AddStep(StepJobList, TStartupFailure::None, [this] {
    FState.JobList.clear();
    // -1 means no current item, the only fitting value for an empty list.
    FState.CurrentItem = -1;
    return true;
  });
  FStartup.AddStep(StepSnapshotFormat, TStartupFailure::None, nullptr);
  FStartup.AddStep(StepSpriteSurface, TStartupFailure::None, nullptr);
  FStartup.AddStep(StepCatalogue, TStartupFailure::Catalogue,
                   [this] { return FState.Catalogue.LoadFromFile(CatalogueFileName(FProgramFolder)); });
  FStartup.AddStep(StepProfilePages, TStartupFailure::None, nullptr);
  FStartup.AddStep(StepPickerSize, TStartupFailure::None, nullptr);
  FStartup.AddStep(StepProfileBar, TStartupFailure::None, [this] {
    // Picks from the catalogue, so StepCatalogue has to have filled it before.
    FState.CurrentProfile = FState.Catalogue.DefaultProfile(FSettings);
    return true;
  });
  FStartup.AddStep(StepOutputFolder, TStartupFailure::None, [this] {
    FState.OutputFolder = FSettings.OutputDIR();
    return true;
  });
}

// The parts are made before the startup runs, but get Created() only at the end, when the other
// windows exist. On a failed startup FOption, FAbout and FWait stay null, which is why the
// handlers test them.
bool TForm1::Create() {
  CreateFormParts(*this, FParts);
  if (!FStartup.Run())
    return false;
  // The other windows exist only once the main window was created.
  FOption = std::make_unique<TForm_option>(FSettings);
  // Reads the window's UpdateChecker at the time of the call, so it may be plugged in after
  // Create().
  FOption->UpdateChecker = [this] {
    if (UpdateChecker)
      UpdateChecker->CheckNow(false);
  };
  FAbout = std::make_unique<TForm_about>();
  FWait = std::make_unique<TForm_wait>(FProgramFolder);
  FCreated = true;
  for (auto &part : FParts)
    part->Created();
  return true;
}

// Cuts the window to rounded corners. The mask is built from the current size and does not follow
// a resize, so call this again after each one. Halving the constant makes it act as the diameter
// of the corner circle.
void TForm1::ApplyRegion() {
  QPainterPath path;
  path.addRoundedRect(QRectF(0, 0, width(), height()), palette::WindowCornerRadius / 2.0,
                      palette::WindowCornerRadius / 2.0);
  setMask(QRegion(path.toFillPolygon().toPolygon()));
}

// isHidden() tells whether the widget itself was hidden, while isVisible() is also false when the
// window is not on screen. The second test thus keeps the answer right before the first show.
bool TForm1::Expanded() const { return MAIN_BACK->isVisible() || !MAIN_BACK->isHidden(); }

// Whether MAIN_BACK is hidden is the one record of the window's state; the switch, the button
// picture and Expanded() all read it.
void TForm1::QovButton5Click() {
  QApplication::processEvents();
  if (!MAIN_BACK->isHidden()) {
    setFixedSize(FormWidth, CompactHeight);
    MAIN_DUAN->show();
    MAIN_BACK->hide();
  } else {
    setFixedSize(FormWidth, ExpandedHeight);
    MAIN_BACK->show();
    MAIN_DUAN->hide();
  }
  // Puts the backgrounds back beneath all the other controls.
  MAIN_BACK->lower();
  MAIN_DUAN->lower();
  // "Show more" in the compact window, "show less" in the expanded one.
  QovButton5->SetPicture(LoadArt(MAIN_BACK->isHidden() ? "Form1_QovButton5" : "Form1_QovButton5_less"));
  // Uses the new height and the new picture's width, so it has to follow both changes.
  QovButton5->move((FormWidth - QovButton5->width()) / 2, height() - QovButton5BottomGap);
  // Without this the compact mask would cut off the lower part of the expanded window.
  ApplyRegion();
  QApplication::processEvents();
}

void TForm1::QovButton6Click() { showMinimized(); }

void TForm1::yyysys_maxClick() { close(); }

// The menu opens 30 pixels below the button's top edge; popup() returns without waiting for a
// choice.
void TForm1::QovButton4Click() { PopupMenu_info->popup(QovButton4->mapToGlobal(QPoint(0, 30))); }

void TForm1::Option_buttonClick() {
  if (!FOption)
    return;
  FOption->ShowCentered();
  emit JobListChangedSignal(); // nothing changed, but the list takes the focus back
  if (auto *list = JobListArea->findChild<QWidget *>("ScrollBox1"); list && list->isVisible() && list->isEnabled())
    list->setFocus();
}

void TForm1::About1Click() {
  if (FAbout)
    FAbout->ShowCentered();
}

// A minimised window is restored first, since raising alone would not bring it back.
void TForm1::BringToFront() {
  if (isMinimized())
    showNormal();
  show();
  raise();
  activateWindow();
  if (QWindow *window = windowHandle())
    window->requestActivate();
}

void TForm1::CenterOnScreen() {
  const QScreen *screen = this->screen() ? this->screen() : QGuiApplication::primaryScreen();
  if (!screen)
    return;
  const QRect area = screen->geometry();
  // Adding the screen's origin keeps the window on its own monitor. On a 1920 x 1080 screen at (0,
  // 0), a window of 877 x 516 goes to x = 960 - 438 = 522 and y = 540 - 258 = 282.
  move(area.x() + area.width() / 2 - width() / 2, area.y() + area.height() / 2 - height() / 2);
}

void TForm1::showEvent(QShowEvent *Event) {
  QWidget::showEvent(Event);
  if (!FFirstShow)
    return;
  CenterOnScreen();
  // StepStartValues sets this flag; clearing it here keeps later shows from centring the window
  // again or repeating the first-show work.
  FFirstShow = false;
  // After the show itself: the update check may open windows of its own.
  QTimer::singleShot(0, this, &TForm1::FormFirstShow);
}

void TForm1::FormFirstShow() {
  // Lets pending events, such as the first paint, through before the parts start their work.
  QApplication::processEvents();
  for (auto &part : FParts)
    part->FirstShow();
  RunUpdateSchedule(TodayText());
}

// Takes the choices from the options dialog's controls when it exists, else from the stored
// settings.
void TForm1::RunUpdateSchedule(const std::string &Today) {
  const int interval = FOption ? FOption->ComboBox3Index() : FSettings.Autoupdata();
  const bool automatic = FOption ? FOption->UpdateCheckTicked() : FSettings.Updata();
  // The schedule call stands first so that the day is counted even when the automatic check is off
  // or no checker is plugged in. With "Every Week" and a stored count of 6, a start on a new day
  // makes 7, which reaches the interval: the count goes back to 0 and the check is due.
  if (AdvanceUpdateSchedule(FSettings, interval, Today) && automatic && UpdateChecker)
    UpdateChecker->CheckNow(true);
}

// Every repaint of the window offers the keyboard focus to the job list; a hidden or disabled
// list, as during a lock, is passed over.
void TForm1::paintEvent(QPaintEvent *Event) {
  QWidget::paintEvent(Event);
  if (auto *list = JobListArea->findChild<QWidget *>("ScrollBox1"); list && list->isVisible() && list->isEnabled())
    list->setFocus();
}

// Leaves the move to the window system where it can do it; startSystemMove() returns false where
// it cannot, and only then is FDragging set.
void TForm1::BackgroundMouseDown(Qt::MouseButton Button, QPoint Pos, QWidget *From) {
  if (Button == Qt::RightButton)
    return;
  QWindow *window = windowHandle();
  if (window && window->startSystemMove())
    return;
  // No window manager to move us: follow the mouse ourselves.
  FDragging = true;
  // Converted from the background's coordinates to the window's, because the move handlers
  // subtract it from the screen position to get the window's corner.
  FDragOffset = From->mapTo(this, Pos);
}

void TForm1::mouseMoveEvent(QMouseEvent *Event) {
  if (FDragging)
    move(QCursor::pos() - FDragOffset);
  QWidget::mouseMoveEvent(Event);
}

void TForm1::mouseReleaseEvent(QMouseEvent *Event) {
  FDragging = false;
  QWidget::mouseReleaseEvent(Event);
}

// Collects the controls to lock, descending through areas only. The children of an ordinary
// control are not listed, as disabling a widget disables its children too. Labels are left out and
// keep their look.
std::vector<QWidget *> TForm1::LockableControls() const {
  std::vector<QWidget *> controls;
  std::function<void(const QWidget *)> walk = [&](const QWidget *Parent) {
    for (QObject *child : Parent->children()) {
      auto *widget = qobject_cast<QWidget *>(child);
      // Skips objects that are no widgets, such as Timer_close, and windows of their own, such as
      // PopupMenu_info.
      if (!widget || widget->isWindow())
        continue;
      if (IsArea(widget)) {
        walk(widget);
        continue;
      }
      if (qobject_cast<QLabel *>(widget))
        continue;
      controls.push_back(widget);
    }
  };
  walk(this);
  return controls;
}

// Disables every lockable control but MAIN_BACK and the exempt ones, remembering the state of
// each. The record is rebuilt on each call, so locks do not nest: pair each with one
// UnlockControls.
void TForm1::LockControls(const std::vector<QWidget *> &Exempt) {
  FControlsLocked = true;
  FSavedEnabled.clear();
  for (QWidget *control : LockableControls()) {
    if (control == MAIN_BACK || std::find(Exempt.begin(), Exempt.end(), control) != Exempt.end())
      continue;
    // WA_ForceDisabled tells whether the control itself was disabled. isEnabled() would also be
    // false under a disabled parent, and the unlock would then leave the control disabled for
    // good.
    FSavedEnabled.emplace_back(control, !control->testAttribute(Qt::WA_ForceDisabled));
    control->setEnabled(false);
  }
}

// Gives the controls their saved states back, so one that was disabled before the lock stays so.
// It walks the controls present now and only compares the saved pointers, so a control deleted
// meanwhile is not touched, and one added since is left as it is.
void TForm1::UnlockControls(const std::vector<QWidget *> &Exempt) {
  FControlsLocked = false;
  for (QWidget *control : LockableControls()) {
    if (control == MAIN_BACK || std::find(Exempt.begin(), Exempt.end(), control) != Exempt.end())
      continue;
    for (const auto &[saved, enabled] : FSavedEnabled)
      if (saved == control) {
        control->setEnabled(enabled);
        break;
      }
  }
}

// An empty list returns a default result without any question, lock or notification.
TImportResult TForm1::ImportFiles(const std::vector<std::string> &Files) {
  TImportResult result;
  if (Files.empty())
    return result;
  TJobImport import(FState, *FPort, *FDecoder, Panel);
  // Asked before the lock, so a refusal can return at once with nothing to undo.
  if (!import.ConfirmDvdReplacement()) {
    result.Cancelled = true;
    return result;
  }
  LockControls();
  FPort->SetBusy(true);
  try {
    result = import.ImportFiles(Files);
  } catch (...) {
    // The busy state and the lock must not outlive a failed import; the exception then goes on to
    // the caller.
    FPort->SetBusy(false);
    UnlockControls();
    throw;
  }
  FPort->SetBusy(false);
  // Unlock before notifying: otherwise the saved states would overwrite any enabling or disabling
  // a part does in JobListChanged.
  UnlockControls();
  NotifyJobListChanged();
  return result;
}

// Call after the job list changes. The logo panel shows only while the list is empty; the parts
// are updated before the signal goes out, so its receivers find them current.
void TForm1::NotifyJobListChanged() {
  LOGO_panel->setVisible(FState.JobList.empty());
  for (auto &part : FParts)
    part->JobListChanged();
  emit JobListChangedSignal();
}

// One local file among the URLs is enough to accept the drag; folders and web links alone leave it
// refused.
void TForm1::dragEnterEvent(QDragEnterEvent *Event) {
  if (!Event->mimeData()->hasUrls())
    return;
  for (const QUrl &url : Event->mimeData()->urls())
    if (url.isLocalFile() && QFileInfo(url.toLocalFile()).isFile()) {
      Event->acceptProposedAction();
      return;
    }
}

// Filters once more, since an accepted drag may be mixed: two videos, a folder and a web link
// import just the two videos.
void TForm1::dropEvent(QDropEvent *Event) {
  std::vector<std::string> files;
  for (const QUrl &url : Event->mimeData()->urls())
    if (url.isLocalFile() && QFileInfo(url.toLocalFile()).isFile())
      files.push_back(url.toLocalFile().toStdString());
  if (files.empty())
    return;
  Event->acceptProposedAction();
  // After the drop has finished: the import may ask questions.
  QTimer::singleShot(0, this, [this, files] { ImportFiles(files); });
}

// Runs once, whether called directly or by the destructor; the flag is set first, so a call made
// during the teardown returns at once.
void TForm1::Teardown() {
  if (FTornDown)
    return;
  FTornDown = true;
  // The encoder first: no event may reach a part or an item once the tasks are gone.
  FEncoder->OnProgress = nullptr;
  FEncoder->OnTerminate = nullptr;
  FEncoder->OnVideoInputHook = nullptr;
  FEncoder->OnVideoOutputHook = nullptr;
  FEncoder->OnFrameInputHook = nullptr;
  FEncoder->OnFrameOutputHook = nullptr;
  FEncoder->StopTasks(true);
  // In reverse order of creation, so a part can still rely on those made before it. The parts are
  // only destroyed after all have been torn down and the job list is empty.
  for (auto it = FParts.rbegin(); it != FParts.rend(); ++it)
    (*it)->Teardown();
  FState.JobList.clear();
  FState.CurrentItem = -1;
  FParts.clear();
}

} // namespace halvex
