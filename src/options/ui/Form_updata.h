#pragma once
// Tform_updata: the update window (436 x 131). Shown modal once a check found files to download;
// its timer starts "Download Now" by itself. TUpdateCheck is the check behind "Check Now" and the
// automatic schedule.
#include <QDialog>

#include <atomic>
#include <string>

#include "shell/UpdateSchedule.h"

class QLabel;
class QProgressBar;
class QPushButton;
class QTimer;

namespace halvex {

class TSettings;
class TShell;
class TUpdater;
class TUserPort;

class Tform_updata : public QDialog {
  Q_OBJECT
public:
  Tform_updata(TUpdater &Updater, TUserPort &Port, QWidget *Parent = nullptr);

  // True once the files are handed over to the updater (the application then ends).
  bool HandedOver() const { return FHandedOver; }

  QLabel *Label_state = nullptr;
  QLabel *Label_percent = nullptr;
  QLabel *Label_count = nullptr;
  QLabel *Label_tip = nullptr;
  QProgressBar *ProgressBar1 = nullptr;
  QPushButton *Button_download = nullptr;
  QPushButton *Button_cancel = nullptr;
  QTimer *Timer1 = nullptr;

  void DownloadNow();
  void CancelClick();

protected:
  void showEvent(QShowEvent *Event) override;
  void reject() override;

private:
  void Finish(); // "Download Now" enabled again, the window closed

  TUpdater &FUpdater;
  TUserPort &FPort;
  std::atomic<bool> FCancel{false};
  bool FDownloading = false;
  bool FHandedOver = false;
};

// The update check of the desktop program.
class TUpdateCheck : public TUpdateChecker {
public:
  TUpdateCheck(const TSettings &Settings, TUserPort &Port, TShell &Shell, QWidget *Parent);
  void CheckNow(bool Automatic) override;

private:
  const TSettings &FSettings;
  TUserPort &FPort;
  TShell &FShell;
  QWidget *FParent;
  bool FRunning = false;
};

} // namespace halvex
