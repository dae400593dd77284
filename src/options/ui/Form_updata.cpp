/*
 * Runs an update check and, when files are offered, a modal window that downloads them and hands
 * them over. CheckNow() owns the updater and the window for one check. The download runs in the
 * main thread, and its callbacks pump events so that the window repaints and Cancel can be pressed
 * meanwhile. Each way out ends in Finish(), which closes the window from the event loop.
 */
#include "options/ui/Form_updata.h"

#include <QApplication>
#include <QFileInfo>
#include <QGuiApplication>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "options/Update.h"
#include "platform/UserPort.h"

namespace halvex {

Tform_updata::Tform_updata(TUpdater &Updater, TUserPort &Port, QWidget *Parent)
    : QDialog(Parent, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint),
      FUpdater(Updater), FPort(Port) {
  setWindowTitle("Update");
  setFixedSize(436, 131);
  Label_state = new QLabel("Updating ...", this);
  Label_state->setGeometry(16, 10, 200, 18);
  Label_percent = new QLabel("0%", this);
  Label_percent->setGeometry(360, 10, 60, 18);
  Label_percent->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  ProgressBar1 = new QProgressBar(this);
  ProgressBar1->setGeometry(16, 32, 404, 18);
  ProgressBar1->setTextVisible(false);
  ProgressBar1->setRange(0, 1);
  // A new QProgressBar holds -1, not 0. CancelClick() compares with 0, so the value is set
  // explicitly.
  ProgressBar1->setValue(0);
  Label_count = new QLabel("[1/1]", this);
  Label_count->setGeometry(16, 56, 80, 18);
  Button_download = new QPushButton("Download Now", this);
  Button_download->setGeometry(230, 56, 100, 25);
  Button_cancel = new QPushButton("Cancel", this);
  Button_cancel->setGeometry(338, 56, 82, 25);
  Label_tip = new QLabel("Tip: After the downloading has been completed, it will restart automatically.", this);
  Label_tip->setGeometry(16, 88, 404, 36);
  Label_tip->setWordWrap(true);
  Timer1 = new QTimer(this);
  Timer1->setInterval(500);
  // Stopping the repeating timer in its first tick makes it fire once per show, half a second
  // after the window appears.
  connect(Timer1, &QTimer::timeout, this, [this] {
    Timer1->stop();
    DownloadNow();
  });
  connect(Button_download, &QPushButton::clicked, this, &Tform_updata::DownloadNow);
  connect(Button_cancel, &QPushButton::clicked, this, &Tform_updata::CancelClick);
}

void Tform_updata::showEvent(QShowEvent *Event) {
  QDialog::showEvent(Event);
  Label_count->setText(QString("[1/%1]").arg(FUpdater.Manifest().Addresses.size()));
  QApplication::processEvents();
  Timer1->start();
}

void Tform_updata::DownloadNow() {
  // Pressed before the timer's tick, or the tick during a download's pending messages: one
  // download at a time.
  Timer1->stop();
  if (FDownloading)
    return;
  FDownloading = true;
  Button_download->setEnabled(false);
  FCancel = false;
  FUpdater.OnFile = [this](int Index, int Count, int64_t Length) {
    // The bar takes int values, so 64-bit lengths are capped at INT32_MAX. The percentage below is
    // worked out from the uncapped numbers.
    ProgressBar1->setRange(0, static_cast<int>(std::min<int64_t>(Length, INT32_MAX)));
    // Needed after setRange(), which resets the bar to -1 if the last file's value lies outside
    // the new range.
    ProgressBar1->setValue(0);
    Label_count->setText(QString("[%1/%2]").arg(Index).arg(Count));
    QApplication::processEvents();
  };
  FUpdater.OnProgress = [this](int64_t Position, int64_t Length) {
    ProgressBar1->setValue(static_cast<int>(std::min<int64_t>(Position, INT32_MAX)));
    // Rounded to the nearest whole number: 1 of 3 bytes gives 33, 2 of 3 gives 67. A length of
    // zero gives 0 instead of a division by zero.
    const long percent = Length > 0 ? std::lround(static_cast<double>(Position) / static_cast<double>(Length) * 100) : 0;
    Label_percent->setText(QString("%1 %").arg(percent));
    QApplication::processEvents();
  };
  const auto result = FUpdater.Download(FCancel);
  // The callbacks capture this window, while the updater outlives it.
  FUpdater.OnFile = nullptr;
  FUpdater.OnProgress = nullptr;
  FDownloading = false;
  if (result == TUpdater::TDownload::Done) {
    Label_percent->setText("100 %");
    if (FUpdater.HandOver(true)) {
      FHandedOver = true;
      // Bound to qApp rather than to this window, so the quit still happens if the window is
      // destroyed first.
      QTimer::singleShot(0, qApp, &QCoreApplication::quit);
    }
  }
  Finish();
}

void Tform_updata::CancelClick() {
  // Asks for confirmation only once the current file has made progress; at 0 it cancels straight
  // away.
  if (ProgressBar1->value() == 0 ||
      FPort.MessageBox(UpdateText::ConfirmCancel, UpdateText::Caption, TMsgButtons::OkCancel, TMsgIcon::Question) ==
          TMsgResult::Ok) {
    FCancel = true;
    Finish();
  }
}

// Escape and the window's close button arrive here, so they follow the same path as Cancel.
void Tform_updata::reject() { CancelClick(); }

void Tform_updata::Finish() {
  Timer1->stop();
  Button_download->setEnabled(true);
  // From the event loop: a download that ends while the window is still being shown (its
  // pending messages run then) must not close it before exec() waits, or exec() never returns.
  QTimer::singleShot(0, this, [this] { done(QDialog::Rejected); });
}

TUpdateCheck::TUpdateCheck(const TSettings &Settings, TUserPort &Port, TShell &Shell, QWidget *Parent)
    : FSettings(Settings), FPort(Port), FShell(Shell), FParent(Parent) {}

void TUpdateCheck::CheckNow(bool Automatic) {
  // The window's event loop can deliver another request while a check is open; that request is
  // dropped.
  if (FRunning)
    return;
  FRunning = true;
  const std::string program = QFileInfo(QCoreApplication::applicationFilePath()).fileName().toStdString();
  TUpdater updater(FSettings, FPort, FShell, program.empty() ? std::string("Tarnel_Pro") : program);
  QGuiApplication::setOverrideCursor(Qt::WaitCursor);
  const auto check = updater.Check(!Automatic);
  // Override cursors stack, so each set needs one restore, made here before the window opens.
  QGuiApplication::restoreOverrideCursor();
  if (check == TUpdater::TCheck::Offered) {
    Tform_updata window(updater, FPort, FParent);
    if (const QScreen *screen = QGuiApplication::primaryScreen())
      window.move(screen->availableGeometry().center() - window.rect().center());
    window.exec();
  }
  FRunning = false;
}

} // namespace halvex
