#pragma once
// TForm_option: the options dialog ("Option", 434 x 399). Its controls are the live values: a
// run and the first-show update check read them (RunOptions(), UpdateCheckTicked(),
// ComboBox3Index()); every change is written at once into the settings file. "Cancel" puts back
// the choices the dialog had when it was shown and stores them again.
#include <QDialog>

#include <functional>

#include "jobs/AppState.h"

class QButtonGroup;
class QCheckBox;
class QComboBox;
class QGroupBox;
class QLineEdit;
class QRadioButton;

namespace halvex {

class TQovButton;
class TSettings;

class TForm_option : public QDialog {
  Q_OBJECT
public:
  // Settings must outlive the dialog. Reads every stored choice into the controls.
  explicit TForm_option(const TSettings &Settings, QWidget *Parent = nullptr);

  // Centres the dialog on the screen and shows it modally.
  int ShowCentered();

  // The values a run reads.
  TRunOptions RunOptions() const;
  bool UpdateCheckTicked() const;
  int ComboBox3Index() const;
  // The completion action (position of the hidden ComboBox1).
  int CompletionAction() const;
  void SetCompletionAction(int Action);

  // "Check Now" (the update unit plugs in its check).
  std::function<void()> UpdateChecker;

  // Buttons (tests press them).
  void RESETALL_BUTTONClick();
  void OK_BUTTONClick();
  void CANCEL_BUTTONClick();

  QButtonGroup *grpPriority = nullptr;
  QComboBox *ComboBox2 = nullptr;
  QLineEdit *Edit3 = nullptr;
  TQovButton *openfolderbutton = nullptr;
  QCheckBox *Sound_complete = nullptr;
  QCheckBox *update_check = nullptr;
  QComboBox *ComboBox3 = nullptr;
  TQovButton *Button_now = nullptr;
  QComboBox *ComboBox1 = nullptr;
  TQovButton *RESETALL_BUTTON = nullptr;
  TQovButton *OK_BUTTON = nullptr;
  TQovButton *CANCEL_BUTTON = nullptr;

signals:
  // ComboBox1 changed: the main window's completion menu ticks the matching entry.
  void CompletionActionChanged(int Action);

protected:
  void showEvent(QShowEvent *Event) override;

private:
  struct TSnapshot {
    int CompletionAction = 2;
    int Priority = 3;
    QString SoundFile;
    bool Sound = true;
    bool Update = true;
    int Interval = 1;
    int Batch = 0;
  };
  TSnapshot TakeSnapshot() const;
  void Restore(const TSnapshot &Values);
  void openfolderbuttonClick();
  void EnableSoundControls();

  const TSettings &FSettings;
  TSnapshot FSnapshot;
};

} // namespace halvex
