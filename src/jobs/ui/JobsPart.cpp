/*
 * Connects the main window's conversion controls to the list, panel and run controllers that share
 * FState. A parameter edit is copied from the boxes into FState.Boxes and handed to FPanel.
 * FillParameterBoxes goes the other way, and FFilling keeps the two directions from triggering
 * each other. Run state comes back through FState.RunView, which SyncControls turns into button
 * states, the busy lock and Timer1. The constructor creates the run control and the controls,
 * startup steps fill the picker, bar and folder box, Created takes the run options from the option
 * form, and Teardown detaches the engine before the run control goes.
 */
#include "jobs/ui/JobsPart.h"

#include <QAction>
#include <QActionGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QShortcut>
#include <QTimer>

#include "jobs/JobImport.h"
#include "jobs/ui/JobListView.h"
#include "jobs/ui/ProfilePicker.h"
#include "options/ui/Form_option.h"
#include "platform/Power.h"
#include "platform/Shell.h"
#include "platform/Sound.h"
#include "platform/ui/QtUserPort.h"
#include "shell/ui/Art.h"
#include "shell/ui/Palette.h"
#include "shell/ui/QovButton.h"

namespace halvex {

namespace {

// fromStdString reads UTF-8 and toStdString writes it, so a text that goes from the core into a
// box and back in BoxChanged stays the same.
QString Q(const std::string &Text) { return QString::fromStdString(Text); }

// The parent owns the button, so the pointers kept in the class are never deleted here.
TQovButton *ImageButton(QWidget *Parent, const char *Name, const QString &Art, QPoint At, const QString &Tip) {
  auto *button = new TQovButton(Parent);
  button->setObjectName(Name);
  button->SetPicture(LoadArt(Art));
  button->move(At);
  button->setToolTip(Tip);
  return button;
}

// A combo box with its entries; the current text becomes Text (added when it is not an entry).
void SetEntries(QComboBox *Box, const std::vector<std::string> &Entries, const std::string &Text) {
  // clear() and the first addItem() both emit currentIndexChanged, so a caller must have FFilling
  // set or the half-filled box is taken for a user's choice.
  Box->clear();
  for (const auto &e : Entries)
    Box->addItem(Q(e));
  // MatchFixedString ignores case: a Text of "abc" selects an entry "ABC", and the box then shows
  // the entry's spelling.
  int index = Box->findText(Q(Text), Qt::MatchFixedString);
  if (index < 0 && !Text.empty()) {
    Box->addItem(Q(Text));
    index = Box->count() - 1;
  }
  // With entries A and B, a Text of C is added and selected at index 2. An empty Text that matches
  // no entry falls back to index 0.
  Box->setCurrentIndex(index < 0 ? 0 : index);
}

} // namespace

TJobsPart::TJobsPart(TForm1 &Form)
    : FForm(Form), FState(Form.State()), FList(Form.State(), Form.Port()), FPanel(Form.State(), &Form.Settings()) {
  // The form only borrows this pointer to a member; the destructor takes it back.
  FForm.Panel = &FPanel;
  SetDesktop(TDesktop{&SystemShell(), &SystemPower(), &SystemSound()});
  BuildToolbar();
  BuildList();
  BuildRunControls();
  BuildParameterPanel();
  BuildKeys();
  connect(&FForm.QtPort(), &TQtUserPort::RepaintRequested, this, [this] { SyncControls(); });
  // The picker's pages and the profile bar once the catalogue is loaded.
  FForm.Startup().ExtendStep(TForm1::StepProfilePages, [this] {
    PRO_MENU->BuildPages();
    return true;
  });
  FForm.Startup().ExtendStep(TForm1::StepProfileBar, [this] {
    ShowProfileOnBar();
    profile_bar->SetBarState(TProfileBar::bsStartup);
    return true;
  });
  FForm.Startup().ExtendStep(TForm1::StepOutputFolder, [this] {
    EDIT1->setText(Q(FState.OutputFolder));
    return true;
  });
}

TJobsPart::~TJobsPart() {
  // Cleared only while it still points at this panel, so a panel set by someone else in the
  // meantime is left in place.
  if (FForm.Panel == &FPanel)
    FForm.Panel = nullptr;
}

// Replaces the run control and hooks this part into the engine's callbacks. It can be called again
// after construction; only ApplyEffects is carried over from the old run control, the other hooks
// are set anew below.
void TJobsPart::SetDesktop(TDesktop Desktop) {
  auto applyEffects = FRun ? FRun->ApplyEffects : nullptr; // the editor's hook handler stays
  // Destroyed first, because make_unique would otherwise build the new run control while the old
  // one still held the same state and engine.
  FRun.reset();
  FRun = std::make_unique<TRunControl>(FState, FForm.Port(), FForm.Engine(), Desktop, &FForm.Settings(),
                                       &FForm.Decoder());
  FRun->ApplyEffects = std::move(applyEffects);
  // Progress and the end of tasks redraw the list and the buttons.
  auto progress = FForm.Engine().OnProgress;
  // The handler found here runs first, so SyncControls shows the state it has left behind. It is
  // called without a test and so must already be set when SetDesktop runs. A later SetDesktop
  // wraps the wrapper of the earlier one.
  FForm.Engine().OnProgress = [this, progress](const TProgressInfo &Info) {
    progress(Info);
    SyncControls();
    RepaintList();
  };
  auto terminate = FForm.Engine().OnTerminate;
  FForm.Engine().OnTerminate = [this, terminate](const TTerminateInfo &Info) {
    terminate(Info);
    SyncControls();
    RepaintList();
  };
  // Starting a timer instead of closing here lets the run control's own call return before
  // anything is closed.
  FRun->OnCloseRequested = [this] { FForm.Timer_close->start(); };
  FRun->OnFitChecked = [this] { RepaintList(); };
}

void TJobsPart::BuildToolbar() {
  QWidget *bar = FForm.ToolbarArea;
  ADD_video = ImageButton(bar, "ADD_video", "Form1_ADD_video", {0, 0}, "Add video files (Ctrl+O)");
  Edit_button = ImageButton(bar, "Edit_button", "Form1_Edit_button", {234, 0}, "Trim, crop and effects (Ctrl+E)");
  Clear_button = ImageButton(bar, "Clear_button", "Form1_Clear_button", {351, 0}, "Remove every item from the list");
  connect(ADD_video, &TQovButton::clicked, this, &TJobsPart::ADD_videoClick);
  connect(Edit_button, &TQovButton::clicked, this, [this] {
    // Tested at the click and not when connecting, since OnEdit is assigned from outside after
    // this part is built.
    if (OnEdit)
      OnEdit();
  });
  connect(Clear_button, &TQovButton::clicked, this, [this] {
    FList.Clear_buttonClick();
    FForm.NotifyJobListChanged();
  });

  profile_bar = new TProfileBar(FForm.ProfileBarArea);
  connect(profile_bar, &TProfileBar::MouseDown, this, [this](Qt::MouseButton Button) {
    // Any button but the right one opens the picker.
    if (Button != Qt::RightButton)
      profile_barMouseDown();
  });
  connect(profile_bar, &TProfileBar::MouseUp, this, [this](Qt::MouseButton Button) {
    // With an empty list the bar keeps the state it had; it turns hot on release only when there
    // are jobs.
    if (Button != Qt::RightButton && !FState.JobList.empty())
      profile_bar->SetBarState(TProfileBar::bsHot);
  });

  PRO_MENU = new TProfilePicker(FState.Catalogue, &FForm.Settings(), FForm.ProfileMenuArea);
  PRO_MENU->move(0, 0);
  connect(PRO_MENU, &TProfilePicker::ProfileChosen, this, &TJobsPart::ChooseProfile);
  connect(PRO_MENU, &TProfilePicker::Closed, this, [this] {
    // The controller is told first, because SyncControls compares Window.PickerVisible with the
    // picker's own visibility.
    FList.HidePicker();
    SyncControls();
  });
}

void TJobsPart::BuildList() {
  JobList = new TJobListView(FState, FList, FForm.JobListArea);
  JobList->move(0, 0);
  connect(JobList, &TJobListView::SelectionChanged, this, [this] { SyncControls(); });
  PopupMenu_list = new QMenu(JobList);
  PopupMenu_list->setObjectName("PopupMenu_list");
  Edit2 = PopupMenu_list->addAction("Edit");
  Delete1 = PopupMenu_list->addAction("Delete");
  SelectAll1 = PopupMenu_list->addAction("Select All");
  ClearAllSelect1 = PopupMenu_list->addAction("Deselect All");
  Clear1 = PopupMenu_list->addAction("Clear");
  connect(Edit2, &QAction::triggered, this, [this] {
    if (OnEdit)
      OnEdit();
  });
  connect(Delete1, &QAction::triggered, this, [this] {
    FList.Delete1Click();
    FForm.NotifyJobListChanged();
  });
  connect(SelectAll1, &QAction::triggered, this, [this] {
    FList.SelectAll1Click();
    SyncControls();
    RepaintList();
  });
  connect(ClearAllSelect1, &QAction::triggered, this, [this] {
    FList.ClearAllSelect1Click();
    RepaintList();
  });
  connect(Clear1, &QAction::triggered, this, [this] {
    FList.Clear_buttonClick();
    FForm.NotifyJobListChanged();
  });
  // popup() returns at once; the choice arrives later through the triggered handlers above.
  connect(JobList, &TJobListView::MenuRequested, this, [this](const QPoint &At) { PopupMenu_list->popup(At); });
}

void TJobsPart::BuildRunControls() {
  RUN_Button = ImageButton(FForm.RunArea, "RUN_Button", "Form1_RUN_Button", {0, 0}, "Convert the ticked items (Ctrl+Return)");
  // Both buttons lie at the same spot in RunArea. SyncControls decides from RunView which of them
  // is shown.
  cancel_Button = ImageButton(FForm.RunArea, "cancel_Button", "Form1_cancel_Button", {0, 0}, "Stop converting (Escape)");
  cancel_Button->hide();
  cancel_Button->setEnabled(false);
  RUN_Button->setEnabled(false);
  connect(RUN_Button, &TQovButton::clicked, this, &TJobsPart::RUN_ButtonClick);
  connect(cancel_Button, &TQovButton::clicked, this, &TJobsPart::cancel_ButtonClick);
  Timer1 = new QTimer(this);
  Timer1->setObjectName("Timer1");
  // One tick a second. The timer is not started here: SyncControls starts and stops it as
  // RunView.TimerActive says.
  Timer1->setInterval(1000);
  connect(Timer1, &QTimer::timeout, this, &TJobsPart::Timer1Timer);

  QWidget *area = FForm.OutputFolderArea;
  auto *label = new QLabel("Output Folder:", area);
  label->setGeometry(0, 8, 86, 20);
  EDIT1 = new QLineEdit(area);
  EDIT1->setObjectName("EDIT1");
  EDIT1->setReadOnly(true);
  EDIT1->setFocusPolicy(Qt::ClickFocus); // shown, not typed into: the window opens with the focus elsewhere
  EDIT1->setGeometry(88, 7, 439, 22);
  QovButton1 = ImageButton(area, "QovButton1", "Form1_QovButton1", {532, 5}, "Choose the output folder");
  QovButton2 = ImageButton(area, "QovButton2", "Form1_QovButton2", {565, 5}, "Open the output folder");
  QovButton3 = ImageButton(area, "QovButton3", "Form1_QovButton3", {641, 5}, "What to do when converting ends");
  connect(QovButton1, &TQovButton::clicked, this, [this] {
    FRun->QovButton1Click();
    // The text is read back from the run control's setting and not from the dialog, so the box
    // shows what is in force whatever the dialog's outcome.
    EDIT1->setText(Q(FRun->OutputDirSetting()));
  });
  connect(QovButton2, &TQovButton::clicked, this, [this] { FRun->OpenOutputFolder(); });

  PopupMenu_done = new QMenu(QovButton3);
  PopupMenu_done->setObjectName("PopupMenu_done");
  DoneGroup = new QActionGroup(PopupMenu_done);
  // The order is part of the meaning: an entry's position is the completion action's number,
  // passed to SetCompletionAction and used by SyncControls as an index into the group. "Restart
  // Computer", for example, is action 4. Inserting or moving an entry renumbers those after it.
  const std::pair<const char *, const char *> entries[] = {
      {"NoAction1", "No Action"},
      {"Exit1", "Exit"},
      {"OpenDestinationFolder1", "Open Destination Folder"},
      {"ExitandOpenDestinaltionFolder1", "Exit and Open Destinaltion Folder"},
      {"RestartComputer1", "Restart Computer"},
      {"ShutDown1", "Shut Down"}};
  int position = 0;
  for (const auto &[name, text] : entries) {
    QAction *action = PopupMenu_done->addAction(text);
    action->setObjectName(name);
    action->setCheckable(true);
    action->setChecked(position == caOpenFolder);
    DoneGroup->addAction(action);
    // position is captured by value, so each action keeps its own number while the loop counts on.
    connect(action, &QAction::triggered, this, [this, position] {
      FRun->SetCompletionAction(position);
      // The option form is told as well because RUN_ButtonClick copies its run options over
      // FState.RunOptions; a choice kept only in the run control would be lost there.
      if (FForm.Created())
        FForm.OptionForm().SetCompletionAction(position);
      SyncControls();
    });
    ++position;
  }
  connect(QovButton3, &TQovButton::clicked, this,
          [this] { PopupMenu_done->popup(QovButton3->mapToGlobal(QPoint(36, 12))); });
}

void TJobsPart::BuildParameterPanel() {
  ParameterPanel = new QWidget(FForm.ParameterArea);
  ParameterPanel->setObjectName("ParameterPanel");
  ParameterPanel->setGeometry(0, 0, 861, 152);
  // Places a label with its combo box in a grid of 170 by 48 pixels. Column 2, row 2 gives x = 8 +
  // 340 = 348 and y = 4 + 96 = 100; the box then starts at 117 and ends at 141, inside the panel's
  // height of 152.
  auto box = [this](const char *Name, const char *Label, int Column, int Row) {
    const int x = 8 + Column * 170, y = 4 + Row * 48;
    auto *label = new QLabel(Label, ParameterPanel);
    label->setGeometry(x, y, 150, 16);
    auto *combo = new QComboBox(ParameterPanel);
    combo->setObjectName(Name);
    combo->setGeometry(x, y + 17, 150, 24);
    return combo;
  };
  Video_size1 = box("Video_size1", "Resolution:", 0, 0);
  Video_Encoder = box("Video_Encoder", "Encoder:", 1, 0);
  video_quality1 = box("video_quality1", "Bit Rate:", 2, 0);
  Video_FrameRate = box("Video_FrameRate", "Frame Rate:", 3, 0);
  AspectRatio = box("AspectRatio", "Aspect Ratio:", 4, 0);
  Channels = box("Channels", "Channels:", 0, 1);
  Audio_Encoder = box("Audio_Encoder", "Encoder:", 1, 1);
  audio_quality1 = box("audio_quality1", "Bit Rate:", 2, 1);
  Audio_SampleRate = box("Audio_SampleRate", "Sample Rate:", 3, 1);
  Audio_Volume = box("Audio_Volume", "Volume:", 4, 1);
  Norm = box("Norm", "Norm:", 0, 2);
  Subtitle_item = box("Subtitle_item", "Subtitle:", 1, 2);
  audiochannels_item = box("audiochannels_item", "Audio Track:", 2, 2);
  // These three lists do not depend on the profile and are filled once. That happens before the
  // change signals are connected below, so filling them does not reach BoxChanged.
  for (const auto &e : AspectEntries())
    AspectRatio->addItem(Q(e));
  for (const auto &e : NormEntries())
    Norm->addItem(Q(e));
  for (const auto &e : VolumeEntries())
    Audio_Volume->addItem(Q(e));
  // The VBR quality box lies over the bit rate box while VBR is ticked.
  Vbr_value = new QComboBox(ParameterPanel);
  Vbr_value->setObjectName("Vbr_value");
  Vbr_value->setGeometry(video_quality1->geometry());
  Vbr_value->addItems({"Highest", "Medium", "Lowest"});
  Vbr_value->hide();
  VBR_CHECK = new QCheckBox("VBR", ParameterPanel);
  VBR_CHECK->setObjectName("VBR_CHECK");
  // Sits in the label row of the bit rate column: x = 8 + 340 + 100 = 448, to the right of the
  // "Bit Rate:" text.
  VBR_CHECK->setGeometry(8 + 2 * 170 + 100, 4, 60, 16);
  Deinterlace_check = new QCheckBox(ParameterPanel);
  Deinterlace_check->setObjectName("Deinterlace_check");
  Deinterlace_check->setGeometry(518, 4 + 2 * 48 + 20, 16, 16);
  Label20 = new QLabel("Deinterlace", ParameterPanel);
  Label20->setObjectName("Label20");
  Label20->setGeometry(538, 4 + 2 * 48 + 20, 100, 16);
  Join_check = new QCheckBox("Merge into one file", ParameterPanel);
  Join_check->setObjectName("Join_check");
  Join_check->setGeometry(683, 4 + 2 * 48 + 20, 170, 16);

  // One handler serves all these boxes, since BoxChanged reads every one of them again. Vbr_value
  // and Subtitle_item are left out because they have handlers of their own.
  for (QComboBox *combo : {Video_size1, Video_Encoder, video_quality1, Video_FrameRate, AspectRatio, Norm, Channels,
                           Audio_Encoder, audio_quality1, Audio_SampleRate, Audio_Volume})
    connect(combo, &QComboBox::currentIndexChanged, this, [this] { BoxChanged(); });
  connect(Vbr_value, &QComboBox::currentIndexChanged, this, [this](int Index) {
    if (FFilling)
      return;
    FPanel.Vbr_valueChange(Index);
    RepaintList();
    SyncControls();
  });
  // clicked is emitted for the user's action but not for setChecked(), so the fill in
  // FillParameterBoxes does not come back here and no FFilling test is needed.
  connect(VBR_CHECK, &QCheckBox::clicked, this, [this](bool Checked) {
    FPanel.VBR_CHECKClick(Checked);
    RepaintList();
    SyncControls();
  });
  connect(Join_check, &QCheckBox::clicked, this, [this](bool Checked) { FRun->Join_checkClick(Checked); });
  connect(Deinterlace_check, &QCheckBox::clicked, this,
          [this](bool Checked) { FList.Deinterlace_checkClick(Checked); });
  connect(Subtitle_item, &QComboBox::currentIndexChanged, this, [this](int Index) {
    // A negative index means that nothing is selected, as after clear(), and is not a choice.
    if (FFilling || Index < 0)
      return;
    // Kept in the window state because SyncControls rebuilds this box and selects the entry again
    // from there.
    FState.Window.SubtitleIndex = Index;
    // Outside DVD mode the choice goes to every item in the list, not just the current one.
    if (!FState.DvdMode)
      for (auto &item : FState.JobList)
        item->SubtitleChoice = Index;
  });
}

void TJobsPart::BuildKeys() {
  auto key = [this](QKeySequence Keys, std::function<void()> Action) {
    // The form owns the shortcut, but the connection below is bound to this part, so a key pressed
    // after the part is gone calls nothing.
    auto *shortcut = new QShortcut(Keys, &FForm);
    shortcut->setContext(Qt::WindowShortcut);
    connect(shortcut, &QShortcut::activated, this, Action);
  };
  // While an import, a DVD load or a run holds the busy lock, the keys that change the list keep still
  // (the lock reaches the window's controls, not the list menu's entries behind these keys).
  key(QKeySequence::Open, [this] {
    if (ADD_video->isEnabled() && !FForm.ControlsLocked())
      ADD_videoClick();
  });
  key(QKeySequence::Delete, [this] {
    if (Delete1->isEnabled() && !FForm.ControlsLocked()) {
      FList.Delete1Click();
      FForm.NotifyJobListChanged();
    }
  });
  key(QKeySequence::SelectAll, [this] {
    if (SelectAll1->isEnabled() && !FForm.ControlsLocked()) {
      FList.SelectAll1Click();
      SyncControls();
      RepaintList();
    }
  });
  key(QKeySequence(Qt::CTRL | Qt::Key_E), [this] {
    if (Edit2->isEnabled() && OnEdit && !FForm.ControlsLocked())
      OnEdit();
  });
  // Qt reports the main Return key and the keypad's Enter as different keys, so each gets its own
  // shortcut.
  for (auto k : {Qt::Key_Return, Qt::Key_Enter})
    key(QKeySequence(Qt::CTRL | k), [this] {
      // The button itself is asked, so the key does nothing whenever a click could not start a run
      // either.
      if (RUN_Button->isVisible() && RUN_Button->isEnabled())
        RUN_ButtonClick();
    });
  key(QKeySequence(Qt::Key_Escape), [this] {
    // The picker comes first: with it open during a run, the first Escape closes it and only a
    // second one cancels.
    if (PRO_MENU->isVisible()) {
      PRO_MENU->Close();
      FList.HidePicker();
      SyncControls();
    } else if (cancel_Button->isVisible() && cancel_Button->isEnabled()) {
      cancel_ButtonClick();
    }
  });
}

// Does the work that needs the option form; before this point handlers test FForm.Created() before
// using it. The run options are copied before SyncControls, which ticks the matching completion
// entry.
void TJobsPart::Created() {
  connect(&FForm.OptionForm(), &TForm_option::CompletionActionChanged, this, [this](int Action) {
    FState.RunOptions.CompletionAction = Action;
    SyncControls();
  });
  FState.RunOptions = FForm.OptionForm().RunOptions();
  EnterEmptyState(FState, FForm.Port());
  SyncControls();
  RepaintList();
}

// The order matters. Timer1Timer uses FRun without a test, so the timer stops first, and the
// engine's callbacks, which hold this part, are dropped before the run control is destroyed.
// Afterwards SyncControls returns at once, but Run() and the run handlers must not be used.
void TJobsPart::Teardown() {
  Timer1->stop();
  PRO_MENU->Ani.stop();
  FForm.Engine().OnProgress = nullptr;
  FForm.Engine().OnTerminate = nullptr;
  FRun.reset();
}

void TJobsPart::JobListChanged() {
  // The empty state is entered first, because the boxes, the bar and the controls below are all
  // drawn from FState.
  if (FState.JobList.empty())
    EnterEmptyState(FState, FForm.Port());
  FillParameterBoxes();
  ShowProfileOnBar();
  SyncControls();
  RepaintList();
}

void TJobsPart::ShowProfileOnBar() {
  if (!FState.Catalogue.IsValidIndex(FState.CurrentProfile))
    return;
  const TFormat &profile = FState.Catalogue[FState.CurrentProfile];
  profile_bar->SetProfile(profile.Category, Q(profile.Name));
}

void TJobsPart::RepaintList() { JobList->PaintBox1Paint(); }

void TJobsPart::ADD_videoClick() {
  // Local to this call, as is its OnItemAdded handler; nothing of it is kept once the import is
  // over.
  TJobImport import(FState, FForm.Port(), FForm.Decoder(), &FPanel);
  if (!import.ConfirmDvdReplacement())
    return;
  std::vector<std::string> files;
  if (!FForm.Port().OpenFiles("Open", VideoFileFilter(), files))
    return;
  // Each probed file shows at once; the rest follow as they are probed.
  import.OnItemAdded = [this](int) {
    JobList->PaintBox1Paint();
    // repaint() draws within this call, whereas update() would wait until control is back in the
    // event loop.
    JobList->PaintBox1->repaint();
  };
  // The same exemptions must be passed to LockControls and UnlockControls. Both early returns lie
  // above this line, so a cancelled dialog never leaves the window locked.
  FForm.LockControls({FForm.ProfileMenuArea, PRO_MENU});
  FForm.Port().SetBusy(true);
  import.ImportFiles(files);
  FForm.Port().SetBusy(false);
  FForm.UnlockControls({FForm.ProfileMenuArea, PRO_MENU});
  // Sent after the unlock, so that the states set for the new list are written last and not while
  // the lock is held.
  FForm.NotifyJobListChanged();
  if (FState.Window.FocusList) {
    // A one-time request: it is cleared as it is carried out, so the next import does not take the
    // focus again.
    FState.Window.FocusList = false;
    JobList->ScrollBox1->setFocus();
  }
}

void TJobsPart::profile_barMouseDown() {
  if (!FList.profile_barMouseDown())
    return;
  // The area is shown before the picker opens, because a Qt widget does not count as visible while
  // its parent is hidden and SyncControls relies on PRO_MENU->isVisible().
  FForm.ProfileMenuArea->show();
  FForm.ProfileMenuArea->raise();
  PRO_MENU->Open();
}

void TJobsPart::ChooseProfile(int ProfileIndex, const QString &PageCaption) {
  // Remembered because the panel may change CurrentProfile; the recent page is rebuilt only if it
  // did. When the panel refuses the choice, the picker stays open and nothing is refilled.
  const int before = FState.CurrentProfile;
  if (!FPanel.ChooseProfile(ProfileIndex, PageCaption.toStdString()))
    return;
  ShowProfileOnBar();
  profile_bar->SetBarState(TProfileBar::bsNormal);
  if (FState.CurrentProfile != before)
    PRO_MENU->RebuildRecentPage();
  PRO_MENU->Close();
  FillParameterBoxes();
  SyncControls();
  RepaintList();
}

// Two guards are set. FFilling silences this class's handlers: without it the first box filled
// would run BoxChanged, which writes all boxes back into FState.Boxes while b is still being read
// from it. FState.Updating marks the fill for the core and is restored, not cleared, so a fill
// inside a larger update does not end that update.
void TJobsPart::FillParameterBoxes() {
  FFilling = true;
  const bool wasUpdating = FState.Updating;
  FState.Updating = true;
  const TBoxEntries e = FPanel.CurrentEntries();
  const TParameterBoxes &b = FState.Boxes;
  SetEntries(Video_size1, e.VideoSize, b.VideoSize);
  SetEntries(Video_Encoder, e.VideoEncoder, b.VideoEncoder);
  SetEntries(video_quality1, e.VideoBitrate, b.VideoBitrate);
  SetEntries(Video_FrameRate, e.FrameRate, b.FrameRate);
  SetEntries(Channels, e.Channels, b.Channels);
  SetEntries(Audio_Encoder, e.AudioEncoder, b.AudioEncoder);
  SetEntries(audio_quality1, e.AudioBitrate, b.AudioBitrate);
  SetEntries(Audio_SampleRate, e.SampleRate, b.SampleRate);
  // findText gives -1 for an unknown text, which max turns into the first entry. Unlike
  // SetEntries, this adds nothing to the fixed list.
  AspectRatio->setCurrentIndex(std::max(0, AspectRatio->findText(Q(b.Aspect))));
  Norm->setCurrentIndex(b.Norm);
  Audio_Volume->setCurrentIndex(std::max(0, Audio_Volume->findText(Q(b.Volume))));
  Vbr_value->setCurrentIndex(b.VbrValue);
  VBR_CHECK->setChecked(b.VbrChecked);
  FState.Updating = wasUpdating;
  FFilling = false;
}

// Takes over all boxes at once, whichever of them changed, and then lets the panel work from
// FState.Boxes. The VBR values are not copied here; their own handlers pass them to the panel.
void TJobsPart::BoxChanged() {
  if (FFilling)
    return;
  TParameterBoxes &b = FState.Boxes;
  b.VideoSize = Video_size1->currentText().toStdString();
  b.VideoEncoder = Video_Encoder->currentText().toStdString();
  b.VideoBitrate = video_quality1->currentText().toStdString();
  b.FrameRate = Video_FrameRate->currentText().toStdString();
  b.Aspect = AspectRatio->currentText().toStdString();
  // With nothing selected the index is -1; it is stored as 0 so that Norm stays a valid entry
  // number.
  b.Norm = std::max(0, Norm->currentIndex());
  b.Channels = Channels->currentText().toStdString();
  b.AudioEncoder = Audio_Encoder->currentText().toStdString();
  b.AudioEncoderIndex = Audio_Encoder->currentIndex();
  b.AudioBitrate = audio_quality1->currentText().toStdString();
  b.SampleRate = Audio_SampleRate->currentText().toStdString();
  b.Volume = Audio_Volume->currentText().toStdString();
  FPanel.Video_size1Change();
  RepaintList();
  SyncControls();
}

// Used for both locking and unlocking a run, so the two lists cannot differ.
std::vector<QWidget *> TJobsPart::RunLockExemptions() const {
  return {FForm.QovButton6, FForm.yyysys_max, RUN_Button, cancel_Button, PRO_MENU, JobList};
}

void TJobsPart::RUN_ButtonClick() {
  // Read again at each start, so the run uses what the option form holds now.
  if (FForm.Created())
    FState.RunOptions = FForm.OptionForm().RunOptions();
  PRO_MENU->Close();
  FRun->RUN_ButtonClick();
  SyncControls();
  RepaintList();
}

void TJobsPart::cancel_ButtonClick() {
  FRun->cancel_ButtonClick();
  SyncControls();
  RepaintList();
}

void TJobsPart::Timer1Timer() {
  FRun->Timer1Timer();
  RepaintList();
}

// Can be called at any time and as often as wanted, since it only shows the state. The lock is
// settled first and the run buttons are set after it, so RunView has the last word on them.
void TJobsPart::SyncControls() {
  if (!FRun)
    return;
  const TRunView &v = FState.RunView;
  // The busy lock of a run: taken and released as the run control says.
  if (v.Locked != FLocked) {
    // FLocked turns a repeated state into a single action: ten progress reports with Locked set
    // lead to one LockControls call. It is updated before the call, so a nested SyncControls sees
    // no change.
    FLocked = v.Locked;
    if (FLocked)
      FForm.LockControls(RunLockExemptions());
    else
      FForm.UnlockControls(RunLockExemptions());
  }
  RUN_Button->setVisible(v.RunButtonVisible);
  RUN_Button->setEnabled(v.RunButtonEnabled);
  cancel_Button->setVisible(v.CancelVisible);
  cancel_Button->setEnabled(v.CancelEnabled);
  // start() on a running QTimer begins its interval anew. Without the isActive() test, progress
  // reports less than a second apart would keep Timer1 from ever firing.
  if (v.TimerActive && !Timer1->isActive())
    Timer1->start();
  else if (!v.TimerActive && Timer1->isActive())
    Timer1->stop();
  if (FLocked)
    return; // the lock decides the other controls until it is released

  const TWindowState &w = FState.Window;
  FForm.LOGO_panel->setVisible(FState.JobList.empty());
  for (QWidget *control : std::initializer_list<QWidget *>{Clear_button, Edit_button})
    control->setEnabled(w.ListActionsEnabled);
  for (QAction *action : {Edit2, Delete1, SelectAll1, ClearAllSelect1, Clear1})
    action->setEnabled(w.ListActionsEnabled);
  for (QWidget *control : std::initializer_list<QWidget *>{Video_size1, Video_Encoder, video_quality1, Video_FrameRate,
                                                           AspectRatio, Norm, Channels, Audio_Encoder, audio_quality1,
                                                           Audio_SampleRate, Audio_Volume, VBR_CHECK, Vbr_value})
    control->setEnabled(w.ParametersEnabled);
  Join_check->setEnabled(w.JoinEnabled);
  Vbr_value->setVisible(w.VbrValueVisible);
  Deinterlace_check->setEnabled(w.DeinterlaceEnabled);
  Label20->setEnabled(w.DeinterlaceEnabled);
  audiochannels_item->setEnabled(w.AudioTrackEnabled);
  if (!FState.DvdMode) {
    // Without the guard a rebuild would lose the choice. With SubtitleIndex at 2, the first
    // addItem reports index 0, the handler stores 0 in the window state and in every item, and the
    // line that selects SubtitleIndex again then finds 0.
    FFilling = true;
    Subtitle_item->clear();
    for (const auto &e : w.SubtitleEntries)
      Subtitle_item->addItem(Q(e));
    Subtitle_item->setCurrentIndex(w.SubtitleIndex);
    Subtitle_item->setEnabled(!w.SubtitleEntries.empty());
    FFilling = false;
  }
  if (!w.PickerVisible && PRO_MENU->isVisible())
    PRO_MENU->Close();
  // Follows the picker itself, after the Close above, so that an empty area does not stay over the
  // window.
  FForm.ProfileMenuArea->setVisible(PRO_MENU->isVisible());
  const QList<QAction *> done = DoneGroup->actions();
  const int action = FState.RunOptions.CompletionAction;
  // The range test leaves the ticks alone for a number that has no entry. The group is exclusive,
  // so ticking one entry unticks the last, and setChecked() does not emit triggered, so the choice
  // is not sent round again.
  if (action >= 0 && action < done.size())
    done[action]->setChecked(true);
}

} // namespace halvex
