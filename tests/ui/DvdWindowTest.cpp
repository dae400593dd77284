// The DVD part of the main window: the plug-in step and the source menu at start-up, a load
// through the DVD button with the load-mode dialog answered by its controls, and the dialog and
// progress window's screenshots.
#include <gtest/gtest.h>

#include <QAction>
#include <QCheckBox>
#include <QLabel>
#include <QMenu>
#include <QProgressBar>
#include <QRadioButton>
#include <QTest>

#include "dvd/DVDPlugIn.h"
#include "dvd/ui/DvdDialogs.h"
#include "dvd/ui/DvdPart.h"
#include "platform/UserPort.h"
#include "shell/ui/Form1.h"
#include "shell/ui/QovButton.h"
#include "ui/UiSupport.h"

namespace halvex {
namespace {

using uitest::TProgramFolder;

// Separators come back as "-", so one list comparison checks their place as well as the captions.
QStringList MenuCaptions(const QMenu &Menu) {
  QStringList captions;
  for (const QAction *action : Menu.actions())
    captions << (action->isSeparator() ? QString("-") : action->text());
  return captions;
}

TEST(DvdWindow, StartUpBindsThePlugInAndBuildsTheSourceMenu) {
  TProgramFolder folder;
  TScriptedUserPort port;
  TForm1 form(folder.Path(), &port);
  // ASSERT rather than EXPECT, because the lines below use parts that exist only once Create has
  // succeeded.
  ASSERT_TRUE(form.Create()) << port.LastMessage();
  EXPECT_TRUE(DVDPluginLoaded());
  TDvdPart *part = form.Part<TDvdPart>();
  ASSERT_NE(part, nullptr);
  ASSERT_NE(part->PopupMenu1, nullptr);
  const QStringList captions = MenuCaptions(*part->PopupMenu1);
  ASSERT_EQ(captions.size(), 4);
  // The first caption depends on whether the test machine has a DVD drive, so both are accepted;
  // the fixed entries are compared from index 1 on.
  EXPECT_TRUE(captions[0] == "No DVD Device found" || captions[0] == "Select DVD Device");
  EXPECT_EQ(captions.mid(1), (QStringList{"-", "Select DVD Folder", "Select ISO File"}));
  EXPECT_NE(part->DVD_Button, nullptr);
  EXPECT_NE(part->select_Button, nullptr);
}

TEST(DvdWindow, TheDvdButtonLoadsTheTitlesAfterTheLoadModeDialog) {
  TProgramFolder folder;
  TScriptedUserPort port;
  TForm1 form(folder.Path(), &port);
  ASSERT_TRUE(form.Create()) << port.LastMessage();
  TDvdPart *part = form.Part<TDvdPart>();
  ASSERT_NE(part, nullptr);
  form.State().DvdSource = uitest::Fixture("dvd.iso");

  bool sawDialog = false;
  // Armed before the click: DVD_ButtonClick blocks while the dialog is open, and the polling timer
  // then answers it from inside the dialog's own event loop.
  uitest::OnNextModal([&sawDialog](QWidget *Modal) {
    auto *dialog = qobject_cast<TForm_loaddvd *>(Modal);
    // A failing ASSERT leaves only this lambda, not the test, so sawDialog stays false and the
    // check after the click fails too.
    ASSERT_NE(dialog, nullptr);
    sawDialog = true;
    EXPECT_TRUE(dialog->RadioButton2->isChecked()); // the stored mode: all movies
    uitest::SaveScreenshot(*dialog, "dvd-load-mode");
    // The opposite of the button already checked, so the stored mode read back below can only come
    // from this answer.
    dialog->RadioButton1->setChecked(true);
    dialog->CheckBox1->setChecked(true);
    emit dialog->Ok_button->clicked();
  });
  part->DVD_ButtonClick();
  EXPECT_TRUE(sawDialog);
  ASSERT_EQ(form.State().ItemCount(), 2); // two equally long main titles
  EXPECT_TRUE(form.State().DvdMode);
  EXPECT_EQ(form.State().Item(0).OutputName, "MY_DVD_Title1");
  EXPECT_FALSE(form.Settings().LoadDVDMode());
  EXPECT_TRUE(form.Settings().LoadDVDTip());
  // isVisibleTo, because the form is not shown in this test and isVisible would be false whatever
  // the panel's own state.
  EXPECT_FALSE(form.LOGO_panel->isVisibleTo(&form));
  ASSERT_NE(part->Form_loaddvdprogress(), nullptr);
  EXPECT_FALSE(part->Form_loaddvdprogress()->isVisible());

  // Again: no dialog now, the stored main-movie mode.
  form.State().DvdSource = uitest::Fixture("MY:DVD");
  part->DVD_ButtonClick();
  EXPECT_EQ(form.State().ItemCount(), 2);
  // Main-movie mode counts as one progress step even though two titles were added.
  EXPECT_EQ(part->Form_loaddvdprogress()->ProgressBar1->maximum(), 1);
}

TEST(Screenshots, DvdProgressWindow) {
  TForm_loaddvdprogress progress;
  progress.ShowCentered(3);
  progress.SetProgress(1, "Add: 1 / 3");
  EXPECT_EQ(progress.Label1->text(), "Add: 1 / 3");
  bool cancelled = false;
  progress.OnCancel = [&cancelled] { cancelled = true; };
  // Taken before the click, which hides the window.
  uitest::SaveScreenshot(progress, "dvd-load-progress");
  emit progress.sys_max->clicked();
  EXPECT_TRUE(cancelled);
  EXPECT_FALSE(progress.isVisible());
}

} // namespace
} // namespace halvex
