/*
 * Builds the options dialog in code and keeps its controls, the settings store and a snapshot in
 * step. The constructor creates the controls, loads the stored values and only then connects the
 * signals, so loading writes nothing back. After that a change goes from control to signal to
 * FSettings at once. Reset and Cancel both go through Restore(), one with fixed defaults, the
 * other with the snapshot taken at show time. RunOptions() reads the controls, not the store.
 */
#include "options/ui/Form_option.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QGroupBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QScreen>
#include <QVBoxLayout>

#include "shell/Settings.h"
#include "shell/ui/Art.h"
#include "shell/ui/Palette.h"
#include "shell/ui/QovButton.h"

namespace halvex {
namespace {

// A labelled image button of the dialog, from its strip.
TQovButton *DialogButton(QWidget *Parent, const char *Name, const QString &Tip) {
  auto *button = new TQovButton(Parent);
  button->setObjectName(Name);
  // Name is also the picture's key: "OK_BUTTON" loads "Form_option_OK_BUTTON". Renaming a button
  // therefore means renaming its art.
  button->SetPicture(LoadArt(QString("Form_option_") + Name));
  // Pins the size the button has now, so the layouts cannot stretch it. It comes after
  // SetPicture() so that a size taken from the picture is the one kept.
  button->setFixedSize(button->size());
  button->setToolTip(Tip);
  return button;
}

} // namespace

TForm_option::TForm_option(const TSettings &Settings, QWidget *Parent) : QDialog(Parent), FSettings(Settings) {
  setObjectName("Form_option");
  setWindowTitle("Option");
  setFixedSize(434, 399);
  setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);

  // The dialog's fixed size holds its texts at a compact size.
  setStyleSheet(QString("QWidget { font-size: %1px; }").arg(palette::FontPixelSmall));

  auto *layout = new QVBoxLayout(this);
  layout->setContentsMargins(12, 10, 12, 10);
  layout->setSpacing(6);

  auto *priority = new QGroupBox("CPU Priority", this);
  priority->setObjectName("grpPriority");
  auto *priorityRow = new QHBoxLayout(priority);
  priorityRow->setContentsMargins(6, 4, 6, 4);
  priorityRow->setSpacing(4);
  // The group's ids are the stored priority values: "Idle" gets 0, "Normal" 3 and "Highest" 5.
  // Reordering the texts below would change the meaning of values already saved.
  grpPriority = new QButtonGroup(this);
  int position = 0;
  for (const char *text : {"Idle", "Lowest", "Lower", "Normal", "Higher", "Highest"}) {
    auto *radio = new QRadioButton(text, priority);
    grpPriority->addButton(radio, position++);
    priorityRow->addWidget(radio);
  }
  layout->addWidget(priority);

  auto *batch = new QGroupBox("Batch Conversion", this);
  auto *batchLayout = new QVBoxLayout(batch);
  batchLayout->setContentsMargins(8, 4, 8, 4);
  batchLayout->setSpacing(2);
  auto *batchRow = new QHBoxLayout();
  batchRow->addWidget(new QLabel("The maximum number of batch conversion (1-10) :", batch));
  ComboBox2 = new QComboBox(batch);
  ComboBox2->setObjectName("ComboBox2");
  // "Auto" takes index 0, so each number sits at the index equal to itself ("4" at index 4) and
  // the index can be stored directly as the batch count.
  ComboBox2->addItem("Auto");
  for (int i = 1; i <= 10; ++i)
    ComboBox2->addItem(QString::number(i));
  batchRow->addWidget(ComboBox2);
  batchRow->addStretch();
  batchLayout->addLayout(batchRow);
  for (const char *line : {"For most video format, support maximum 10 tasks conversion at the same time.",
                           "For codec h264 and AVC1, maximum tasks was limited to 2 items. That means",
                           "even if you set 10 tasks that will only run 2 tasks at the same time."}) {
    auto *label = new QLabel(line, batch);
    label->setObjectName("BatchNote");
    label->setWordWrap(true);
    batchLayout->addWidget(label);
  }
  layout->addWidget(batch);

  auto *sound = new QGroupBox("Sound", this);
  auto *soundLayout = new QVBoxLayout(sound);
  soundLayout->setContentsMargins(8, 4, 8, 4);
  Sound_complete = new QCheckBox("Play sound when the converting process finished.", sound);
  Sound_complete->setObjectName("Sound_complete");
  soundLayout->addWidget(Sound_complete);
  auto *fileRow = new QHBoxLayout();
  Edit3 = new QLineEdit(sound);
  Edit3->setObjectName("Edit3");
  // No typing here: the text changes through setText(), from the file dialog or from Restore().
  Edit3->setReadOnly(true);
  fileRow->addWidget(Edit3);
  openfolderbutton = DialogButton(sound, "openfolderbutton", "Choose the sound file");
  fileRow->addWidget(openfolderbutton);
  soundLayout->addLayout(fileRow);
  layout->addWidget(sound);

  auto *update = new QGroupBox("Update", this);
  auto *updateLayout = new QVBoxLayout(update);
  updateLayout->setContentsMargins(8, 4, 8, 4);
  auto *updateRow = new QHBoxLayout();
  update_check = new QCheckBox("Check for updates automatically:", update);
  update_check->setObjectName("update_check");
  updateRow->addWidget(update_check);
  ComboBox3 = new QComboBox(update);
  ComboBox3->setObjectName("ComboBox3");
  // The position is what gets stored: 0 for a day, 1 for a week, 2 for a month.
  ComboBox3->addItems({"Every Day", "Every Week", "Every Month"});
  updateRow->addWidget(ComboBox3);
  updateRow->addStretch();
  updateLayout->addLayout(updateRow);
  auto *nowRow = new QHBoxLayout();
  nowRow->addStretch();
  Button_now = DialogButton(update, "Button_now", "Check for a newer version now");
  nowRow->addWidget(Button_now);
  updateLayout->addLayout(nowRow);
  layout->addWidget(update);

  // Never shown and in no layout, this box just holds the completion action. Its item order has to
  // agree with the ca... constants, which are used as indexes. The value is not kept in FSettings,
  // so a new dialog starts from caOpenFolder.
  ComboBox1 = new QComboBox(this);
  ComboBox1->setObjectName("ComboBox1");
  ComboBox1->addItems({"No Action", "Exit", "Open Destination Folder", "Exit and Open Destinaltion Folder",
                       "Restart Computer", "Shut Down"});
  ComboBox1->setCurrentIndex(caOpenFolder);
  ComboBox1->hide();

  layout->addStretch();
  auto *buttons = new QHBoxLayout();
  RESETALL_BUTTON = DialogButton(this, "RESETALL_BUTTON", "Back to the default choices");
  OK_BUTTON = DialogButton(this, "OK_BUTTON", "Keep the choices");
  CANCEL_BUTTON = DialogButton(this, "CANCEL_BUTTON", "Put back the choices the dialog was opened with");
  buttons->addWidget(RESETALL_BUTTON);
  buttons->addStretch();
  buttons->addWidget(OK_BUTTON);
  buttons->addWidget(CANCEL_BUTTON);
  layout->addLayout(buttons);

  // The stored choices, without writing them back.
  Edit3->setText(QString::fromStdString(FSettings.SoundFile()));
  // Stored numbers are clamped to valid positions, since the settings may hold anything: 25
  // selects "10" and -3 selects "Auto".
  ComboBox2->setCurrentIndex(std::clamp(FSettings.BatchCount(), 0, 10));
  if (QAbstractButton *radio = grpPriority->button(std::clamp(FSettings.ThreadMode(), 0, 5)))
    radio->setChecked(true);
  Sound_complete->setChecked(FSettings.Sound());
  update_check->setChecked(FSettings.Updata());
  ComboBox3->setCurrentIndex(std::clamp(FSettings.Autoupdata(), 0, 2));
  // Called by hand because the toggled signals are not connected yet; the same goes for the
  // interval box on the next line.
  EnableSoundControls();
  ComboBox3->setEnabled(update_check->isChecked());

  // idClicked reports user clicks but not setChecked(), which is why Restore() has to write the
  // priority itself. The other controls' signals also fire when code changes them.
  connect(grpPriority, &QButtonGroup::idClicked, this, [this](int Id) { FSettings.WriteThreadMode(Id); });
  connect(ComboBox2, &QComboBox::currentIndexChanged, this, [this](int Index) { FSettings.WriteBatchCount(Index); });
  connect(openfolderbutton, &TQovButton::clicked, this, &TForm_option::openfolderbuttonClick);
  connect(Edit3, &QLineEdit::textChanged, this,
          [this](const QString &Text) { FSettings.WriteSoundFile(Text.toStdString()); });
  connect(Sound_complete, &QCheckBox::toggled, this, [this](bool Checked) {
    EnableSoundControls();
    FSettings.WriteSound(Checked);
  });
  connect(update_check, &QCheckBox::toggled, this, [this](bool Checked) {
    ComboBox3->setEnabled(Checked);
    FSettings.WriteUpdata(Checked);
  });
  connect(ComboBox3, &QComboBox::currentIndexChanged, this, [this](int Index) { FSettings.WriteAutoupdata(Index); });
  connect(ComboBox1, &QComboBox::currentIndexChanged, this, &TForm_option::CompletionActionChanged);
  connect(Button_now, &TQovButton::clicked, this, [this] {
    // Greyed while the check asks the server and shows its messages.
    Button_now->setEnabled(false);
    // Calling an empty std::function throws, so the button does nothing until a check is plugged
    // in.
    if (UpdateChecker)
      UpdateChecker();
    Button_now->setEnabled(true);
  });
  connect(RESETALL_BUTTON, &TQovButton::clicked, this, &TForm_option::RESETALL_BUTTONClick);
  connect(OK_BUTTON, &TQovButton::clicked, this, &TForm_option::OK_BUTTONClick);
  connect(CANCEL_BUTTON, &TQovButton::clicked, this, &TForm_option::CANCEL_BUTTONClick);
  // Gives Cancel valid values even before the first show; showEvent() replaces them.
  FSnapshot = TakeSnapshot();
}

int TForm_option::ShowCentered() {
  if (const QScreen *screen = QGuiApplication::primaryScreen()) {
    const QRect area = screen->geometry();
    // Integer halves: on a 1920 x 1080 screen at the origin the 434 x 399 dialog lands at 960 -
    // 217 = 743 and 540 - 199 = 341.
    move(area.x() + area.width() / 2 - width() / 2, area.y() + area.height() / 2 - height() / 2);
  }
  return exec();
}

void TForm_option::showEvent(QShowEvent *Event) {
  QDialog::showEvent(Event);
  // Taken at show time because the completion action can change through SetCompletionAction()
  // while the dialog is closed; Cancel must not undo that.
  FSnapshot = TakeSnapshot();
}

TForm_option::TSnapshot TForm_option::TakeSnapshot() const {
  TSnapshot values;
  values.CompletionAction = ComboBox1->currentIndex();
  // checkedId() is -1 when no radio button is checked; 3 ("Normal") stands in for it.
  values.Priority = grpPriority->checkedId() < 0 ? 3 : grpPriority->checkedId();
  values.SoundFile = Edit3->text();
  values.Sound = Sound_complete->isChecked();
  values.Update = update_check->isChecked();
  values.Interval = ComboBox3->currentIndex();
  values.Batch = ComboBox2->currentIndex();
  return values;
}

// Sets every control and also writes every stored value explicitly. The change signals fire only
// when a value differs, so an unchanged control would otherwise store nothing. A changed one is
// simply written twice with the same value.
void TForm_option::Restore(const TSnapshot &Values) {
  // Each value is set as the user would set it, so each is stored again.
  ComboBox1->setCurrentIndex(Values.CompletionAction);
  if (QAbstractButton *radio = grpPriority->button(Values.Priority))
    radio->setChecked(true);
  FSettings.WriteThreadMode(Values.Priority);
  Edit3->setText(Values.SoundFile);
  FSettings.WriteSoundFile(Values.SoundFile.toStdString());
  Sound_complete->setChecked(Values.Sound);
  FSettings.WriteSound(Values.Sound);
  // Needed when the tick stays as it was, because toggled does not fire then.
  EnableSoundControls();
  update_check->setChecked(Values.Update);
  FSettings.WriteUpdata(Values.Update);
  ComboBox3->setEnabled(Values.Update);
  ComboBox3->setCurrentIndex(Values.Interval);
  FSettings.WriteAutoupdata(Values.Interval);
  ComboBox2->setCurrentIndex(Values.Batch);
  FSettings.WriteBatchCount(Values.Batch);
}

// Applies and stores the defaults: "Normal" priority, sound on, a weekly update check and "Auto"
// batch count. The dialog stays open and FSnapshot is untouched, so Cancel can still return to the
// choices from before the reset.
void TForm_option::RESETALL_BUTTONClick() {
  TSnapshot defaults;
  defaults.CompletionAction = caNoAction;
  defaults.Priority = 3;
  defaults.SoundFile = QString::fromStdString(FSettings.DefaultSoundFile());
  defaults.Sound = true;
  defaults.Update = true;
  defaults.Interval = 1;
  defaults.Batch = 0;
  Restore(defaults);
}

// Nothing to save here, as each change was stored when it was made.
void TForm_option::OK_BUTTONClick() { accept(); }

void TForm_option::CANCEL_BUTTONClick() {
  // Runs before reject(), so controls and settings are back in place by the time exec() returns to
  // the caller.
  Restore(FSnapshot);
  reject();
}

// Only fills Edit3; its textChanged handler stores the path. A cancelled dialog, or picking the
// same file again, leaves the setting alone.
void TForm_option::openfolderbuttonClick() {
  QFileDialog dialog(this, "Open");
  dialog.setOption(QFileDialog::DontUseNativeDialog);
  dialog.setFileMode(QFileDialog::ExistingFile);
  dialog.setNameFilter("Wave File *.wav (*.wav)");
  if (dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty())
    Edit3->setText(dialog.selectedFiles().front());
}

// Greys the path and its button without clearing the path, so RunOptions() still returns it when
// the sound is off; SoundComplete tells whether it applies.
void TForm_option::EnableSoundControls() {
  Edit3->setEnabled(Sound_complete->isChecked());
  openfolderbutton->setEnabled(Sound_complete->isChecked());
}

// Returns a copy of the current choices, so later changes in the dialog do not alter options
// already handed out. BatchIndex is the list position, with 0 for "Auto".
TRunOptions TForm_option::RunOptions() const {
  TRunOptions options;
  options.Priority = grpPriority->checkedId() < 0 ? 3 : grpPriority->checkedId();
  options.BatchIndex = ComboBox2->currentIndex();
  options.SoundComplete = Sound_complete->isChecked();
  options.SoundFile = Edit3->text().toStdString();
  options.CompletionAction = ComboBox1->currentIndex();
  return options;
}

bool TForm_option::UpdateCheckTicked() const { return update_check->isChecked(); }
int TForm_option::ComboBox3Index() const { return ComboBox3->currentIndex(); }
int TForm_option::CompletionAction() const { return ComboBox1->currentIndex(); }
// Goes through ComboBox1, so CompletionActionChanged is emitted, but only if the index differs. A
// menu that sets the action and listens to the signal therefore does not loop.
void TForm_option::SetCompletionAction(int Action) { ComboBox1->setCurrentIndex(Action); }

} // namespace halvex
