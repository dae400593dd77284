// The update window and "Check Now" against a loopback server with signed files.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QTimer>

#include <fstream>
#include <string>

#include "UiSupport.h"
#include "options/Update.h"
#include "options/ui/Form_about.h"
#include "options/ui/Form_option.h"
#include "options/ui/Form_updata.h"
#include "platform/Shell.h"
#include "platform/UserPort.h"
#include "shell/Settings.h"
#include "shell/UpdateSchedule.h"
#include "shell/ui/Form1.h"
#include "shell/ui/QovButton.h"
#include "support/UpdateServer.h"
#include "uninstall/window/UninstallWindow.h"

namespace halvex {
namespace {

class UpdateWindowTest : public ::testing::Test {
protected:
  void SetUp() override {
    Settings.WriteUpdateServer(Server.Base());
    Settings.WriteUpdateKey(Key.PublicBase64());
    Settings.WriteDateCount(5);
    Settings.WriteDate("2000-01-01");
    // An updater that only says it was started.
    const QString upgrade = Folder.filePath("Upgrade");
    std::ofstream(upgrade.toStdString()) << "#!/bin/sh\necho \"started $*\" > \"$(dirname \"$0\")/upgrade-ran\"\n";
    QFile::setPermissions(upgrade, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  }
  std::string Publish(const std::string &Path, const std::string &Body, int PieceDelayMs = 0) {
    Server.Set(Path, {Body, false, PieceDelayMs});
    Server.Set(Path + ".sig", {Key.Sign(Body)});
    return Server.Base() + Path;
  }
  void Manifest(const std::string &Text) { Server.Set(ManifestPath, {Text}); }
  QString Path(const QString &Name) const { return Folder.filePath(Name); }

  QTemporaryDir Folder;
  TSettings Settings{Folder.path().toStdString()};
  testsupport::TLoopbackServer Server;
  testsupport::TTestKey Key;
  TScriptedUserPort Port;
  TRecordingShell Shell;
};

TEST_F(UpdateWindowTest, TheWindowDownloadsByItselfAndHandsOver) {
  Manifest("6.2\nVersion 6.2\n<download>\n" + Publish("/f/Tool.dll", std::string(40000, 't'), 1) +
           "\n12345678Data\\\n" + Publish("/f/notes.txt", "notes") + "\n12345678\n<end>\n");
  TUpdater updater(Settings, Port, Shell, "Tarnel_Pro");
  ASSERT_EQ(updater.Check(false), TUpdater::TCheck::Offered);
  Tform_updata window(updater, Port);
  // While the first file arrives: its counter and a percent between 0 and 100.
  QString counterWhileRunning, percentWhileRunning;
  QTimer watch;
  QObject::connect(&watch, &QTimer::timeout, [&] {
    if (counterWhileRunning.isEmpty() && window.ProgressBar1->value() > 0) {
      counterWhileRunning = window.Label_count->text();
      percentWhileRunning = window.Label_percent->text();
      uitest::SaveScreenshot(window, "update-window");
    }
  });
  watch.start(5);
  window.exec(); // the timer starts "Download Now" by itself
  watch.stop();
  EXPECT_EQ(window.windowTitle(), "Update");
  EXPECT_EQ(window.size(), QSize(436, 131));
  EXPECT_EQ(counterWhileRunning, "[1/2]");
  EXPECT_TRUE(percentWhileRunning.endsWith(" %")) << percentWhileRunning.toStdString();
  EXPECT_EQ(window.Label_count->text(), "[2/2]");
  EXPECT_EQ(window.Label_percent->text(), "100 %");
  EXPECT_TRUE(window.HandedOver());
  EXPECT_EQ(Port.LastMessage(), UpdateText::Finished);
  QFile list(Path("Update.dat"));
  ASSERT_TRUE(list.open(QIODevice::ReadOnly));
  const QStringList lines = QString::fromUtf8(list.readAll()).split('\n', Qt::SkipEmptyParts);
  ASSERT_EQ(lines.size(), 3);
  EXPECT_EQ(lines[0], "Tarnel_Pro");
  EXPECT_TRUE(lines[1].endsWith("Tool.dll"));
  EXPECT_TRUE(lines[2].endsWith("notes.txt"));
  QElapsedTimer waited;
  waited.start();
  while (!QFile::exists(Path("upgrade-ran")) && waited.elapsed() < 5000)
    QThread::msleep(20);
  EXPECT_TRUE(QFile::exists(Path("upgrade-ran")));
  EXPECT_EQ(Settings.DateCount(), 0);
  EXPECT_EQ(Settings.Date(), TodayText());
}

// "Download Now" pressed by hand: one download, however the window's timer falls, and the
// window closes even when the download ends while the window is still being shown.
TEST_F(UpdateWindowTest, DownloadNowPressedByHandDownloadsOnce) {
  struct TCase {
    const char *Name;
    bool WhileShowing; // pressed before the window's loop runs (its show lets messages run)
    size_t Size;
    int PieceDelayMs;
  } cases[] = {{"while showing", true, 6000, 0}, {"before the timer's tick", false, 300000, 2}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.Name);
    const std::string path = std::string("/f/") + (c.WhileShowing ? "A" : "B") + ".dll";
    Manifest("6.2\nm\n<download>\n" + Publish(path, std::string(c.Size, 'b'), c.PieceDelayMs) + "\n12345678\n<end>\n");
    Port.Messages.clear();
    TUpdater updater(Settings, Port, Shell, "Tarnel_Pro");
    ASSERT_EQ(updater.Check(false), TUpdater::TCheck::Offered);
    Tform_updata window(updater, Port);
    if (c.WhileShowing)
      QTimer::singleShot(0, window.Button_download, &QPushButton::click);
    else
      uitest::OnNextModal([&](QWidget *) { window.Button_download->click(); });
    window.exec();
    EXPECT_TRUE(window.HandedOver());
    int fetched = 0;
    for (const auto &asked : Server.Requests())
      fetched += asked == path ? 1 : 0;
    EXPECT_EQ(fetched, 2); // its length, then its body: once
    int finished = 0;
    for (const auto &m : Port.Messages)
      finished += m.Text == UpdateText::Finished ? 1 : 0;
    EXPECT_EQ(finished, 1);
    QFile::remove(Path("Update.dat"));
  }
}

TEST_F(UpdateWindowTest, CancelAsksOnlyOnceSomethingArrived) {
  Manifest("6.2\nm\n<download>\n" + Publish("/f/Big.dll", std::string(300000, 'b'), 2) + "\n12345678\n<end>\n");
  {
    // Before the first piece: the window closes at once, without a question.
    TUpdater updater(Settings, Port, Shell, "Tarnel_Pro");
    ASSERT_EQ(updater.Check(false), TUpdater::TCheck::Offered);
    Tform_updata window(updater, Port);
    QTimer::singleShot(50, window.Button_cancel, &QPushButton::click);
    window.exec();
    EXPECT_FALSE(window.HandedOver());
    EXPECT_EQ(Port.LastMessage(), "m\n"); // only the check's message
  }
  // While downloading: the question; OK stops after the current piece and leaves nothing.
  TUpdater updater(Settings, Port, Shell, "Tarnel_Pro");
  ASSERT_EQ(updater.Check(false), TUpdater::TCheck::Offered);
  Tform_updata window(updater, Port);
  Port.Answers.push_back(TMsgResult::Ok);
  bool clicked = false;
  QTimer watch;
  QObject::connect(&watch, &QTimer::timeout, [&] {
    if (!clicked && window.ProgressBar1->value() > 0) {
      clicked = true;
      window.Button_cancel->click();
    }
  });
  watch.start(5);
  window.exec();
  watch.stop();
  ASSERT_TRUE(clicked);
  EXPECT_FALSE(window.HandedOver());
  EXPECT_EQ(Port.LastMessage(), UpdateText::ConfirmCancel);
  EXPECT_TRUE(window.Button_download->isEnabled());
  EXPECT_FALSE(QFile::exists(Path("Update.dat")));
  EXPECT_FALSE(QDir(Path(StagingFolderName)).exists());
  EXPECT_EQ(Settings.DateCount(), 5);
}

TEST_F(UpdateWindowTest, CheckNowSpeaksOnlyWhileTheOptionsDialogShows) {
  // Notes whether "Check Now" is greyed while each message shows.
  struct TPort : TScriptedUserPort {
    QWidget *Button = nullptr;
    std::vector<bool> ButtonEnabled;
    TMsgResult MessageBox(const std::string &Text, const std::string &Caption, TMsgButtons Buttons,
                          TMsgIcon Icon) override {
      ButtonEnabled.push_back(Button && Button->isEnabled());
      return TScriptedUserPort::MessageBox(Text, Caption, Buttons, Icon);
    }
  };
  uitest::TProgramFolder program;
  TPort port;
  TForm1 form(program.Path(), &port);
  ASSERT_TRUE(form.Create());
  port.Button = form.OptionForm().Button_now;
  form.Settings().WriteUpdateServer(Server.Base());
  Manifest("6.1\nSame version\n<download>\n<end>\n");
  TUpdateCheck check(form.Settings(), port, Shell, &form);
  form.UpdateChecker = &check;
  form.OptionForm().show();
  QApplication::processEvents();
  QTest::mouseClick(form.OptionForm().Button_now, Qt::LeftButton);
  ASSERT_FALSE(port.Messages.empty());
  EXPECT_EQ(port.Messages.back().Text, UpdateText::NoUpdates);
  EXPECT_EQ(port.Messages.back().Caption, "Tips");
  EXPECT_EQ(port.ButtonEnabled.back(), false);
  EXPECT_TRUE(form.OptionForm().Button_now->isEnabled());
  form.OptionForm().hide();
  // The automatic check at first show keeps "nothing newer" and a dead server to itself.
  const size_t before = port.Messages.size();
  check.CheckNow(true);
  form.Settings().WriteUpdateServer(Server.Base() + "/nowhere");
  check.CheckNow(true);
  EXPECT_EQ(port.Messages.size(), before);
}

// Without a setting the manifest is asked of the maker's site, the one the about window names.
TEST(UpdateServer, DefaultsToTheSiteOfTheAboutWindow) {
  QTemporaryDir folder;
  const TSettings fresh(folder.path().toStdString());
  EXPECT_EQ(fresh.UpdateServer() + "/", TForm_about::HomePage);
  EXPECT_EQ(std::string(TForm_about::ProductPage).rfind(TForm_about::HomePage, 0), 0u);
  EXPECT_EQ(std::string(uninstall::FeedbackPage).rfind(TForm_about::HomePage, 0), 0u);
  fresh.WriteUpdateServer(""); // an empty value is no address either
  EXPECT_EQ(fresh.UpdateServer() + "/", TForm_about::HomePage);
}

// The first show of the main window runs the silent automatic check when it is due, and only then.
TEST_F(UpdateWindowTest, TheFirstShowChecksSilentlyWhenDue) {
  Manifest("6.1\nSame version\n<download>\n<end>\n");
  struct TCase {
    const char *Name;
    bool Ticked;
    int DaysOfUse; // Date_count before the start; due at 7 with "Every Week"
    bool Checked;
  } cases[] = {{"due", true, 6, true}, {"not due", true, 2, false}, {"unticked", false, 6, false}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.Name);
    uitest::TProgramFolder program;
    TSettings settings(program.Path());
    settings.WriteUpdateServer(Server.Base());
    settings.WriteUpdata(c.Ticked);
    settings.WriteAutoupdata(1);
    settings.WriteDateCount(c.DaysOfUse);
    settings.WriteDate("2000-01-01");
    TScriptedUserPort port;
    TForm1 form(program.Path(), &port);
    ASSERT_TRUE(form.Create());
    TUpdateCheck check(form.Settings(), port, Shell, &form);
    form.UpdateChecker = &check;
    const size_t asked = Server.Requests().size();
    form.show();
    // The day's start is counted once the first show has run.
    QElapsedTimer waited;
    waited.start();
    while (form.Settings().Date() != TodayText() && waited.elapsed() < 20000)
      QApplication::processEvents(QEventLoop::AllEvents, 20);
    ASSERT_EQ(form.Settings().Date(), TodayText());
    EXPECT_EQ(Server.Requests().size(), asked + (c.Checked ? 1 : 0));
    if (c.Checked) {
      EXPECT_EQ(Server.Requests().back(), ManifestPath);
    }
    EXPECT_TRUE(port.Messages.empty()) << port.LastMessage(); // "nothing newer" stays unsaid
    form.hide();
  }
}

TEST_F(UpdateWindowTest, CheckNowWithoutTheMakersKeyOpensNoDownload) {
  Settings.WriteUpdateKey("");
  Manifest("6.2\nVersion 6.2\n<download>\n" + Publish("/f/Tool.dll", "tool") + "\n12345678Data\\\n<end>\n");
  Port.Answers.push_back(TMsgResult::Ok);
  TUpdateCheck check(Settings, Port, Shell, nullptr);
  check.CheckNow(false);
  ASSERT_EQ(Port.Messages.size(), 2u);
  EXPECT_EQ(Port.Messages[0].Text, "Version 6.2\n");
  EXPECT_EQ(Port.Messages[1].Text, UpdateText::NoKey);
  for (QWidget *w : QApplication::topLevelWidgets())
    EXPECT_FALSE(qobject_cast<Tform_updata *>(w)) << "no update window";
  for (const auto &path : Server.Requests())
    EXPECT_EQ(path, ManifestPath);
  EXPECT_FALSE(QDir(Path(StagingFolderName)).exists());
}

} // namespace
} // namespace halvex
