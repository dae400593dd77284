#include "dvd/ui/DvdPart.h"


#include <QAbstractButton>
#include <QCheckBox>
#include <QRadioButton>
#include <QComboBox>
#include <QCoreApplication>
#include <QMenu>
#include <QSignalBlocker>


#include "dvd/DVDPlugIn.h"
#include "dvd/ui/DvdDialogs.h"
#include "jobs/AppState.h"
#include "jobs/ui/JobListView.h"
#include "media/ui/PreviewPane.h"
#include "shell/ui/Art.h"
#include "shell/ui/Palette.h"
#include "shell/ui/QovButton.h"

namespace halvex {

namespace {

constexpr const char *PlugInInitText = "Tarnel_Pro";
constexpr const char *SelectFolderCaption = "Select DVD Folder";
constexpr const char *SelectIsoCaption = "Select ISO File";


} // namespace

TDvdPart::TDvdPart(TForm1 &Form) : FForm(Form) {
  // The menu step needs a loader, so one is made here with no panel; Created replaces it with one
  // that has FForm.Panel.
  FLoader = std::make_unique<TDvdLoader>(Form.State(), Form.Port(), Form.Decoder(), nullptr, &Form.Settings(), this);
  Form.Startup().ExtendStep(TForm1::StepDvdPlugIn, [this] { return LoadPlugIn(); });
  Form.Startup().ExtendStep(TForm1::StepDvdMenu, [this] { return BuildMenu(); });
}

TDvdPart::~TDvdPart() = default;

bool TDvdPart::LoadPlugIn() {
  // Data/ of the program folder; a program started from another folder finds it beside itself.
  return LoadDVDPlugin(FForm.ProgramFolder() + "/Data", PlugInInitText) ||
         LoadDVDPlugin(ExecutableFolder() + "/Data", PlugInInitText);
}

bool TDvdPart::BuildMenu() {
  std::vector<std::string> drives;
  ListOpticalDrives(&drives);
  PopupMenu1 = new QMenu(&FForm);
  PopupMenu1->setObjectName("PopupMenu1");
  // The dark palette leaves the style's own frame and separator all but invisible.
  // Its disabled entry ("No DVD Device found") is drawn plain, not etched.
  PopupMenu1->setStyleSheet(QString("QMenu { border: 1px solid %1; padding: 3px 0px; }"
                                    "QMenu::separator { height: 1px; background: %1; margin: 4px 8px; }"
                                    "QMenu::item { padding: 4px 24px 4px 20px; }"
                                    "QMenu::item:selected { background: %2; color: %3; }"
                                    "QMenu::item:disabled { color: %4; }")
                                .arg(palette::Hex(palette::Line).data(), palette::Hex(palette::Accent).data(),
                                     palette::Hex(palette::TextStrong).data(), palette::Hex(palette::TextFaint).data()));
  for (const TDvdMenuEntry &entry : FLoader->BuildSourceMenu(drives)) {
    if (entry.Caption.empty()) {
      PopupMenu1->addSeparator();
      continue;
    }
    if (!entry.SubItems.empty()) {
      QMenu *sub = PopupMenu1->addMenu(QString::fromStdString(entry.Caption));
      for (const auto &drive : entry.SubItems) {
        const QString caption = QString::fromStdString(drive);
        connect(sub->addAction(caption), &QAction::triggered, this, [this, caption] { MenuItemClick(caption); });
      }
      continue;
    }
    QAction *action = PopupMenu1->addAction(QString::fromStdString(entry.Caption));
    action->setEnabled(entry.Enabled);
    const QString caption = action->text();
    connect(action, &QAction::triggered, this, [this, caption] { MenuItemClick(caption); });
  }
  return true;
}

void TDvdPart::Created() {
  FLoader = std::make_unique<TDvdLoader>(FForm.State(), FForm.Port(), FForm.Decoder(), FForm.Panel,
                                         &FForm.Settings(), this);
  // Track changes restart the window's preview where it was.
  if (auto *preview = FForm.Part<TPreviewPart>())
    FLoader->SetPreview(&preview->DvdPreview());
  // The toolbar's DVD buttons: the job list's when it made them, else our own beside the import.
  DVD_Button = FForm.findChild<QWidget *>("DVD_Button");
  if (!DVD_Button && FForm.ToolbarArea) {
    auto *button = new TQovButton(FForm.ToolbarArea);
    button->setObjectName("DVD_Button");
    button->SetPicture(LoadArt("Form1_DVD_Button"));
    button->move(117, 0); // between ADD_video and Edit_button
    button->setToolTip("Load the titles of a DVD");
    button->show();
    DVD_Button = button;
  }
  select_Button = FForm.findChild<QWidget *>("select_Button");
  if (!select_Button && DVD_Button) {
    auto *button = new TQovButton(DVD_Button->parentWidget());
    button->setObjectName("select_Button");
    button->SetPicture(LoadArt("Form1_snot_button"));
    // In the DVD button's bottom-right corner.
    button->move(DVD_Button->x() + DVD_Button->width() - button->width() - 4,
                 DVD_Button->y() + DVD_Button->height() - button->height() - 2);
    button->raise();
    button->setToolTip("Choose the DVD source");
    button->show();
    select_Button = button;
  }
  auto connectClick = [this](QWidget *Widget, void (TDvdPart::*Handler)()) {
    if (auto *qov = qobject_cast<TQovButton *>(Widget))
      connect(qov, &TQovButton::clicked, this, Handler);
    else if (auto *button = qobject_cast<QAbstractButton *>(Widget))
      connect(button, &QAbstractButton::clicked, this, Handler);
  };
  connectClick(DVD_Button, &TDvdPart::DVD_ButtonClick);
  connectClick(select_Button, &TDvdPart::select_ButtonClick);

  audiochannels_item = FForm.findChild<QComboBox *>("audiochannels_item");
  Subtitle_item = FForm.findChild<QComboBox *>("Subtitle_item");
  // The lists are the DVD titles' only while the list holds titles (files use the subtitle box
  // for "Keep original" / "Disable"); the change is handled after the box's own signal returns.
  if (audiochannels_item)
    connect(audiochannels_item, &QComboBox::currentIndexChanged, this,
            [this](int Index) {
              if (FForm.State().DvdMode && Index >= 0)
                FLoader->audiochannels_itemChange(Index);
            }, Qt::QueuedConnection);
  if (Subtitle_item)
    connect(Subtitle_item, &QComboBox::currentIndexChanged, this,
            [this](int Index) {
              if (FForm.State().DvdMode && Index >= 0)
                FLoader->Subtitle_itemChange(Index);
            }, Qt::QueuedConnection);
  // The "Deinterlace" box: the job list stores the flag, then a preview of the title shows it at
  // once, where it was.
  Deinterlace_check = FForm.findChild<QCheckBox *>("Deinterlace_check");
  if (Deinterlace_check)
    connect(Deinterlace_check, &QCheckBox::clicked, this,
            [this] {
              if (FForm.State().DvdMode)
                FLoader->DeinterlaceChanged();
            }, Qt::QueuedConnection);
  // A title chosen in the list shows its own tracks and deinterlace flag.
  if (auto *list = FForm.findChild<TJobListView *>())
    connect(list, &TJobListView::SelectionChanged, this, [this] {
      if (FForm.State().DvdMode)
        JobListChanged();
    });
}

void TDvdPart::select_ButtonClick() {
  if (PopupMenu1 && select_Button)
    PopupMenu1->popup(select_Button->mapToGlobal(QPoint(0, select_Button->height())));
}

void TDvdPart::MenuItemClick(const QString &Caption) {
  // The two fixed captions must match those the loader puts in the menu: any other text is taken
  // for a drive.
  if (Caption == SelectFolderCaption)
    FLoader->SelectFolder();
  else if (Caption == SelectIsoCaption)
    FLoader->SelectIsoFile();
  else
    FLoader->SelectDrive(Caption.toStdString());
}

void TDvdPart::DVD_ButtonClick() {
  // The window's controls stay locked for the whole load (the list changes under them); its
  // dialog and progress window are windows of their own and stay usable.
  const std::vector<QWidget *> exempt;
  FForm.LockControls(exempt);
  TDvdLoadResult result = TDvdLoadResult::Declined;
  try {
    result = FLoader->DVD_ButtonClick();
  } catch (...) {
    FForm.UnlockControls(exempt);
    throw;
  }
  FForm.UnlockControls(exempt);
  if (result != TDvdLoadResult::Loaded)
    return;
  if (FForm.LOGO_panel)
    FForm.LOGO_panel->setVisible(FForm.State().JobList.empty());
  FForm.NotifyJobListChanged();
}

void TDvdPart::JobListChanged() {
  // The loader's lists are rebuilt for the current item first, since FillTrackLists only copies
  // them.
  if (FForm.State().DvdMode)
    FLoader->BuildTrackLists(FForm.State().CurrentItem);
  FillTrackLists();
}

void TDvdPart::FillTrackLists() {
  const bool dvd = FForm.State().DvdMode && !FForm.State().JobList.empty();
  auto fill = [dvd](QComboBox *Box, const std::vector<std::string> &Entries, int Selection) {
    if (!Box)
      return;
    const QSignalBlocker block(Box);
    Box->clear();
    if (!dvd)
      return;
    for (const auto &entry : Entries)
      Box->addItem(QString::fromStdString(entry));
    Box->setCurrentIndex(Selection);
    Box->setEnabled(true);
  };
  fill(audiochannels_item, FLoader->AudioList(), FLoader->AudioSelection());
  fill(Subtitle_item, FLoader->SubtitleList(), FLoader->SubtitleSelection());
  const TAppState &state = FForm.State();
  if (dvd && Deinterlace_check && state.CurrentItem >= 0 && state.CurrentItem < state.ItemCount())
    Deinterlace_check->setChecked(state.Item(state.CurrentItem).DvdSelection.Deinterlace != 0);
}

bool TDvdPart::LoadModeDialog(bool &AllMovies, bool &DontShowAgain) {
  TForm_loaddvd dialog(AllMovies, &FForm);
  // On a refusal both arguments keep the caller's values.
  if (!dialog.ShowCentered())
    return false;
  AllMovies = dialog.RadioButton2->isChecked();
  DontShowAgain = dialog.CheckBox1->isChecked();
  return true;
}

void TDvdPart::ShowProgress(int Maximum) {
  // The window is made on the first load and kept, hidden, for the next ones.
  if (!FProgress) {
    FProgress = std::make_unique<TForm_loaddvdprogress>(&FForm);
    FProgress->OnCancel = [this] { FLoader->CancelLoad(); };
  }
  FProgress->ShowCentered(Maximum);
  // Lets the window appear before the load goes on; pending clicks are handled here too.
  QCoreApplication::processEvents();
}

void TDvdPart::Progress(int Position, const std::string &Text) {
  if (!FProgress)
    return;
  FProgress->SetProgress(Position, QString::fromStdString(Text));
  // The window's own events between titles: the bar is drawn, and a press of its OK or close
  // button reaches it and stops the load (the main window's controls are locked meanwhile).
  QCoreApplication::processEvents();
}

void TDvdPart::CloseProgress() {
  if (FProgress)
    FProgress->hide();
}

} // namespace halvex
