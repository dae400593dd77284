// The main window's frame: creation failures, the busy lock, compact and expanded height, files
// from a drop and from the command line, the splash, the screenshots.
#include <gtest/gtest.h>

#include <QDropEvent>
#include <QMimeData>
#include <QTest>
#include <QUrl>

#include "jobs/Startup.h"
#include "options/ui/Form_option.h"
#include "platform/UserPort.h"
#include "shell/ui/CommandLine.h"
#include "shell/ui/Form1.h"
#include "shell/ui/LogoFlash.h"
#include "shell/ui/QovButton.h"
#include "ui/UiSupport.h"

namespace halvex {
namespace {

using uitest::TProgramFolder;

// Pairs the name of a startup step with the failure whose text the user must see when that step
// returns false.
struct TFailureCase {
  const char *Step;
  TStartupFailure Failure;
};

// Each case swaps one startup step for a failing one, then checks that Create() stops there with a
// single message and the window still hidden.
TEST(FrameStartup, EachCreationFailureEndsWithItsMessageBeforeTheWindowShows) {
  const TFailureCase cases[] = {{TForm1::StepMediaLibraries, TStartupFailure::MediaLibraries},
                                {TForm1::StepSoundLibrary, TStartupFailure::SoundLibrary},
                                {TForm1::StepDvdPlugIn, TStartupFailure::DvdPlugIn},
                                {TForm1::StepCatalogue, TStartupFailure::Catalogue}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.Step);
    // Folder, port and form are new for each case, so the count of one message below cannot
    // include a message from an earlier case.
    TProgramFolder folder;
    TScriptedUserPort port;
    TForm1 form(folder.Path(), &port);
    bool outputFolderRan = false;
    form.Startup().ReplaceStep(c.Step, [] { return false; });
    // The assignment yields true, so this probe reports success as well as recording that the step
    // was reached.
    form.Startup().ExtendStep(TForm1::StepOutputFolder, [&] { return outputFolderRan = true; });
    EXPECT_FALSE(form.Create());
    // An ASSERT, because the next line reads the last message and needs one to be there.
    ASSERT_EQ(port.Messages.size(), 1u);
    EXPECT_EQ(port.LastMessage(), StartupFailureText(c.Failure));
    EXPECT_FALSE(outputFolderRan) << "later steps must not run";
    EXPECT_FALSE(form.isVisible());
    EXPECT_FALSE(form.Created());
  }
}

TEST(FrameStartup, MissingCatalogueGivesCode003AndAGoodFolderStarts) {
  {
    // Built with false, this folder makes Create() fail with code 003, while the default one
    // further down starts normally.
    TProgramFolder empty(false);
    TScriptedUserPort port;
    TForm1 form(empty.Path(), &port);
    EXPECT_FALSE(form.Create());
    EXPECT_EQ(port.LastMessage(), "Initialization failed, please reinstall! Code=003");
  }
  TProgramFolder folder;
  TScriptedUserPort port;
  TForm1 form(folder.Path(), &port);
  ASSERT_TRUE(form.Create()) << port.LastMessage();
  EXPECT_TRUE(port.Messages.empty());
  EXPECT_GT(form.State().Catalogue.Count(), 90);
  EXPECT_EQ(form.State().CurrentItem, -1);
  // No OutputVideo folder in this program folder: the program folder itself.
  EXPECT_EQ(form.State().OutputFolder, folder.Path() + "/");
  // The form has not been shown yet, so isVisible() would be false for any child; isVisibleTo()
  // asks whether the panel would show along with the form.
  EXPECT_TRUE(form.LOGO_panel->isVisibleTo(&form));
}

TEST(FrameWindow, BusyLockRestoresExactlyTheSavedStates) {
  TProgramFolder folder;
  TScriptedUserPort port;
  TForm1 form(folder.Path(), &port);
  ASSERT_TRUE(form.Create());
  // The three buttons must exist before LockableControls() is called, or the list would lack them.
  // Their parent areas own them, so nothing is deleted here.
  auto *inArea = new TQovButton(form.RunArea);
  auto *wasDisabled = new TQovButton(form.OutputFolderArea);
  auto *exempt = new TQovButton(form.ToolbarArea);
  // Disabled before the lock: an unlock that simply enabled everything would fail on this button.
  wasDisabled->setEnabled(false);
  const std::vector<QWidget *> controls = form.LockableControls();
  std::vector<bool> before;
  for (QWidget *control : controls)
    before.push_back(control->isEnabled());

  form.LockControls({exempt});
  for (size_t i = 0; i < controls.size(); ++i) {
    // A control stays enabled under the lock if it is MAIN_BACK or exempt and was enabled before.
    // An exempt control that was already off is expected to stay off, hence the && with before[i].
    const bool keeps = controls[i] == form.MAIN_BACK || controls[i] == exempt;
    EXPECT_EQ(controls[i]->isEnabled(), keeps && before[i]) << controls[i]->objectName().toStdString();
  }
  EXPECT_FALSE(inArea->isEnabled());
  form.UnlockControls({exempt});
  for (size_t i = 0; i < controls.size(); ++i)
    EXPECT_EQ(controls[i]->isEnabled(), before[i]) << controls[i]->objectName().toStdString();
  EXPECT_FALSE(wasDisabled->isEnabled());
  EXPECT_TRUE(inArea->isEnabled());
  // The areas themselves are never disabled: only the controls in them.
  EXPECT_TRUE(std::find(controls.begin(), controls.end(), form.RunArea) == controls.end());
}

// Two clicks on the same handler go from 516 to 680 and back; MAIN_BACK and MAIN_DUAN swap
// visibility each time.
TEST(FrameWindow, CompactAndExpandedTwiceReturnsTo516) {
  TProgramFolder folder;
  TScriptedUserPort port;
  TForm1 form(folder.Path(), &port);
  ASSERT_TRUE(form.Create());
  form.show();
  EXPECT_EQ(form.height(), 516);
  form.QovButton5Click();
  EXPECT_EQ(form.height(), 680);
  EXPECT_TRUE(form.MAIN_BACK->isVisible());
  EXPECT_FALSE(form.MAIN_DUAN->isVisible());
  EXPECT_TRUE(form.Expanded());
  form.QovButton5Click();
  EXPECT_EQ(form.height(), 516);
  EXPECT_TRUE(form.MAIN_DUAN->isVisible());
  EXPECT_FALSE(form.MAIN_BACK->isVisible());
  // The window mask has to shrink along with the height. The bounding rectangle is compared, so
  // the exact shape of the edge does not matter.
  EXPECT_EQ(form.mask().boundingRect(), QRect(0, 0, 877, 516));
  // QRect::bottom() is top + height - 1, so a button 15 pixels high with its top at 516 -
  // QovButton5BottomGap ends at that value + 14.
  EXPECT_EQ(form.QovButton5->geometry().bottom(), 516 - TForm1::QovButton5BottomGap + 14);
}

TEST(FrameWindow, DroppedAndCommandLineFilesBecomeJobItems) {
  TProgramFolder folder;
  TScriptedUserPort port;
  TForm1 form(folder.Path(), &port);
  ASSERT_TRUE(form.Create());
  form.show();
  int changes = 0;
  QObject::connect(&form, &TForm1::JobListChangedSignal, [&] { ++changes; });

  const std::string clip = uitest::Fixture("avi_mpeg4_mp3.avi");
  // The drag and drop events keep a pointer to this object without owning it, so it has to outlive
  // both.
  QMimeData mime;
  mime.setUrls({QUrl::fromLocalFile(QString::fromStdString(clip))});
  QDragEnterEvent enter(QPoint(400, 200), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(&form, &enter);
  EXPECT_TRUE(enter.isAccepted());
  QDropEvent drop(QPointF(400, 200), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(&form, &drop);
  // The item may arrive after the drop handler has returned, so the event loop runs until it is
  // there, for at most 5 seconds.
  ASSERT_TRUE(QTest::qWaitFor([&] { return form.State().ItemCount() == 1; }, 5000));
  EXPECT_EQ(form.State().Item(0).SourceFile, clip);
  EXPECT_EQ(changes, 1);
  EXPECT_FALSE(form.LOGO_panel->isVisible());

  const std::string other = uitest::Fixture("mp4_h264_aac.mp4");
  // After the program name come one existing file, one path that does not exist and one switch;
  // they must end up in Files, Missing and NoSplash respectively.
  const char *argv[] = {"Tarnel_Pro", other.c_str(), "/no/such/file.avi", "--no-splash"};
  const TCommandLine line = ParseCommandLine(4, const_cast<char **>(argv));
  EXPECT_TRUE(line.NoSplash);
  ASSERT_EQ(line.Files.size(), 1u);
  ASSERT_EQ(line.Missing.size(), 1u);
  // There is no wait after this call: the items must be in the list when it returns, appended
  // behind the dropped one.
  form.ImportFiles(line.Files);
  ASSERT_EQ(form.State().ItemCount(), 2);
  EXPECT_EQ(form.State().Item(1).SourceFile, other);
  // The busy lock was released: the chrome works again.
  EXPECT_TRUE(form.yyysys_max->isEnabled());
}

TEST(FrameSplash, ClicksJumpToTheHoldAndStartTheFadeOut) {
  TLOGO_FLASH splash;
  splash.show();
  ASSERT_TRUE(splash.Timer1.isActive());
  // The timer handler is called directly and no event loop runs in between, so the alpha depends
  // on the number of calls and not on the clock.
  splash.Timer1Timer();
  splash.Timer1Timer();
  EXPECT_EQ(splash.Alpha(), 15);
  splash.Image1Click(); // fading in: opaque at once, hold
  EXPECT_EQ(splash.Alpha(), 255);
  // Timer1 drives the fades and Timer2 the hold, so each change of phase must stop one and start
  // the other.
  EXPECT_FALSE(splash.Timer1.isActive());
  EXPECT_TRUE(splash.Timer2.isActive());
  splash.Image1Click(); // holding: fade out
  EXPECT_TRUE(splash.FadingOut());
  EXPECT_TRUE(splash.Timer1.isActive());
  splash.Image1Click(); // fading out: nothing changes
  EXPECT_TRUE(splash.FadingOut());
  EXPECT_FALSE(splash.Timer2.isActive());
  int ticks = 0;
  // The limit of 100 ends the loop if the splash never hides; the exact count below then fails
  // instead of the test hanging.
  while (splash.isVisible() && ticks < 100) {
    splash.Timer1Timer();
    ++ticks;
  }
  EXPECT_EQ(ticks, 26);
  EXPECT_FALSE(splash.isVisible());
}

// The pictures themselves are not compared; the one check is that the form can be created.
TEST(Screenshots, MainWindowSplashAndOptions) {
  TProgramFolder folder;
  TScriptedUserPort port;
  TForm1 form(folder.Path(), &port);
  ASSERT_TRUE(form.Create());
  form.show();
  QApplication::processEvents();
  uitest::SaveScreenshot(form, "main-compact");
  form.QovButton5Click();
  uitest::SaveScreenshot(form, "main-expanded");
  TLOGO_FLASH splash;
  splash.show();
  // The click during the fade-in makes the splash opaque at once, so the picture does not catch it
  // nearly transparent.
  splash.Image1Click();
  uitest::SaveScreenshot(splash, "splash");
  splash.close();
  form.OptionForm().show();
  QApplication::processEvents();
  uitest::SaveScreenshot(form.OptionForm(), "options");
  form.OptionForm().hide();
}

} // namespace
} // namespace halvex
