// The conversion part of the main window: the drawn job list, the profile picker and bar, the
// convert button's state, and a whole conversion driven like a user (with screenshots).
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <cctype>
#include <cstring>

#include "engine/FFEncode.h"
#include "jobs/JobListControl.h"
#include "jobs/ui/JobListView.h"
#include "jobs/ui/JobsPart.h"
#include "jobs/ui/ProfilePicker.h"
#include "media/FFDecode.h"
#include "options/ui/Form_option.h"
#include "platform/Power.h"
#include "platform/Shell.h"
#include "platform/Sound.h"
#include "platform/UserPort.h"
#include "shell/ui/Form1.h"
#include "shell/ui/QovButton.h"
#include "ui/UiSupport.h"

namespace halvex {
namespace {

using uitest::TProgramFolder;
using uitest::WhenModal;

// Middle of the device-fit badge of a row.
constexpr int G_FitBadgeCentre = JobListGeometry::FitBadgeX + 12;

std::string Lower(std::string Text) {
  for (char &c : Text)
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return Text;
}

std::unique_ptr<TDVDItem> Item(int Number) {
  auto item = std::make_unique<TDVDItem>();
  item->SourceFile = "/media/clip" + std::to_string(Number) + ".avi";
  item->Checked = true;
  item->OutputName = "clip" + std::to_string(Number);
  item->OutputExt = ".mp4";
  item->TargetWidth = 320;
  item->TargetHeight = 240;
  return item;
}

TEST(JobListView, ScrollBoxClicksAndProgressBar) {
  TAppState state;
  TScriptedUserPort port;
  TJobListControl control(state, port);
  TJobListView view(state, control);
  view.show();
  for (int i = 0; i < 2; ++i)
    state.JobList.push_back(Item(i));
  state.CurrentItem = 0;
  view.PaintBox1Paint();
  EXPECT_FALSE(view.ScrollBox1->isVisible()); // two rows fit
  state.JobList.push_back(Item(2));
  view.PaintBox1Paint();
  EXPECT_TRUE(view.ScrollBox1->isVisible());
  EXPECT_EQ(view.ScrollBox1->maximum() + view.ScrollBox1->pageStep(), 354); // the inner panel
  // Scrolled to the end (78), a click at view y 208 is content y 286: the third item.
  view.SetScrollPos(1000);
  EXPECT_EQ(view.ScrollPos(), 78);
  QTest::mouseClick(view.PaintBox1, Qt::LeftButton, {}, QPoint(200, 208));
  EXPECT_EQ(state.CurrentItem, 2);
  // A click on the check box of the current row toggles it.
  QTest::mouseMove(view.PaintBox1, QPoint(30, 118 * 2 + 50 - 78));
  QTest::mouseClick(view.PaintBox1, Qt::LeftButton, {}, QPoint(30, 118 * 2 + 50 - 78));
  EXPECT_FALSE(state.Item(2).Checked);
  // The wheel moves 30 pixels a notch.
  QWheelEvent wheel(QPointF(100, 100), view.mapToGlobal(QPointF(100, 100)), {}, QPoint(0, 120), Qt::NoButton, {},
                    Qt::NoScrollPhase, false);
  QApplication::sendEvent(view.PaintBox1, &wheel);
  EXPECT_EQ(view.ScrollPos(), 48);

  // Scrolled to 130 the rows are drawn 12 pixels higher than at 118 (row 1 at y = -12).
  {
    QImage at118(555, 276, QImage::Format_RGB32), at130(555, 276, QImage::Format_RGB32);
    view.DrawRows(at118, 118);
    view.DrawRows(at130, 130);
    for (int y = 0; y < 276 - 12; ++y)
      ASSERT_EQ(0, std::memcmp(at130.constScanLine(y), at118.constScanLine(y + 12), 555 * 4)) << y;
    EXPECT_NE(at130, at118);
  }

  // The progress bar: at 100 % it covers x 2 to 523 of the row, at 0 nothing.
  state.JobList.resize(1);
  state.CurrentItem = 0;
  QImage empty(555, 276, QImage::Format_RGB32), full(555, 276, QImage::Format_RGB32);
  view.DrawRows(empty, 0);
  state.Item(0).Progress = 100;
  view.DrawRows(full, 0);
  EXPECT_NE(empty.pixel(3, 105), full.pixel(3, 105));
  EXPECT_NE(empty.pixel(522, 105), full.pixel(522, 105));
  EXPECT_EQ(empty.pixel(526, 105), full.pixel(526, 105));
  EXPECT_EQ(empty.pixel(1, 105), full.pixel(1, 105));
}

TEST(ProfilePicker, RecentPageAndTabs) {
  TProgramFolder folder;
  TSettings settings(folder.Path());
  TCatalogue catalogue;
  ASSERT_TRUE(catalogue.LoadFromFile(folder.Path() + "/format.dat"));
  for (int i = 9; i >= 1; --i)
    settings.UpdateRecentProfiles(i);
  TProfilePicker picker(catalogue, &settings);
  picker.BuildPages();
  EXPECT_EQ(picker.CurrentPage(), 1);
  TSpriteEngine &recent = *picker.Page(0).Engine;
  ASSERT_EQ(recent.Count(), 9);
  // The 9th recent profile is the first picture of the second row.
  EXPECT_EQ(recent.Sprite(8).PosX, 16);
  EXPECT_EQ(recent.Sprite(8).PosY, 160);
  EXPECT_EQ(static_cast<TPlayer &>(recent.Sprite(8)).Tag, 9);
  // "Other" has more than 16 profiles: its page scrolls instead of overlapping the caption.
  EXPECT_GT(picker.Page(7).Engine->Count(), 16);
  EXPECT_GT(picker.Page(7).Engine->MaxScroll(), 0);

  // Two profiles of one picture ("Lumia 800" and "Lumia 800 (WMV)"): the same drawing, each
  // with a label of its own under it.
  {
    const TSprite *plain = nullptr, *wmv = nullptr;
    TSpriteEngine &lumia = *picker.Page(1).Engine;
    for (int k = 0; k < lumia.Count(); ++k) {
      const std::string &name = catalogue[static_cast<TPlayer &>(lumia.Sprite(k)).Tag].Name;
      if (name == "Lumia 800")
        plain = &lumia.Sprite(k);
      if (name == "Lumia 800 (WMV)")
        wmv = &lumia.Sprite(k);
    }
    ASSERT_TRUE(plain && wmv);
    auto rowsDiffer = [&](int From, int To) {
      for (int y = From; y < To; ++y)
        if (std::memcmp(plain->Picture.Row(y), wmv->Picture.Row(y), static_cast<size_t>(plain->Picture.Width()) * 3))
          return true;
      return false;
    };
    const int scale = plain->Picture.Width() / plain->PicWidth; // 2 on a doubled screen
    EXPECT_FALSE(rowsDiffer(0, 80 * scale));
    EXPECT_TRUE(rowsDiffer(82 * scale, 102 * scale));
  }

  picker.Open();
  EXPECT_TRUE(picker.Ani.isActive());
  // A click on the "Audio" tab opens that page; a click on a picture chooses its profile.
  picker.Menu_CanvasMouseDown(71 * 8 + 30, 15);
  EXPECT_EQ(picker.CurrentPage(), 8);
  EXPECT_TRUE(picker.Page(8).Selected);
  EXPECT_FALSE(picker.Page(1).Selected);
  int chosen = -1;
  QString caption;
  QObject::connect(&picker, &TProfilePicker::ProfileChosen, [&](int P, const QString &C) {
    chosen = P;
    caption = C;
  });
  picker.Menu_CanvasMouseDown(20, 50);
  EXPECT_EQ(chosen, picker.Page(8).Engine->Count() ? static_cast<TPlayer &>(picker.Page(8).Engine->Sprite(0)).Tag : -1);
  EXPECT_EQ(caption, "Audio");
  // Leaving the canvas over the border closes the picker.
  picker.Menu_CanvasMouseMove(400, 200);
  picker.PRO_MENUMouseMove();
  EXPECT_FALSE(picker.isVisible());
  EXPECT_FALSE(picker.Ani.isActive());
}

class JobsWindowTest : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_TRUE(Form.Create());
    Part = Form.Part<TJobsPart>();
    ASSERT_TRUE(Part);
    Part->SetDesktop(TDesktop{&Shell, &Power, &Sound});
    Form.show();
  }
  TProgramFolder Folder;
  TScriptedUserPort Port;
  TForm1 Form{Folder.Path(), &Port};
  TJobsPart *Part = nullptr;
  TRecordingShell Shell;
  TRecordingPower Power;
  TRecordingSound Sound;
};

TEST_F(JobsWindowTest, ConvertButtonThroughImportDeleteAndClear) {
  EXPECT_FALSE(Part->RUN_Button->isEnabled());
  EXPECT_FALSE(Part->Video_size1->isEnabled());
  // The bar refuses to open the picker on an empty list.
  QTest::mouseClick(Part->profile_bar, Qt::LeftButton);
  EXPECT_EQ(Port.LastMessage(), "Please click \"Load DVD or Load Video\" to start.");
  EXPECT_FALSE(Part->PRO_MENU->isVisible());

  Port.FileAnswers.push_back({uitest::Fixture("avi_mpeg4_mp3.avi"), uitest::Fixture("mp4_h264_aac.mp4")});
  QTest::mouseClick(Part->ADD_video, Qt::LeftButton);
  ASSERT_EQ(Form.State().ItemCount(), 2);
  EXPECT_TRUE(Part->RUN_Button->isEnabled());
  EXPECT_TRUE(Part->Video_size1->isEnabled());
  EXPECT_TRUE(Part->Clear_button->isEnabled());
  EXPECT_FALSE(Form.LOGO_panel->isVisible());
  EXPECT_GT(Part->Video_size1->count(), 0);

  // Choosing the current profile again keeps ProFiles and page 0 as they are.
  QTest::mouseClick(Part->profile_bar, Qt::LeftButton);
  EXPECT_TRUE(Part->PRO_MENU->isVisible());
  const std::vector<int> recent = Form.Settings().RecentList();
  const int defaultProfile = Form.Settings().DefaultProfile();
  TSprite *firstRecent = Part->PRO_MENU->Page(0).Engine->Count() ? &Part->PRO_MENU->Page(0).Engine->Sprite(0) : nullptr;
  // The current profile's picture on the open page, clicked once it has unfolded.
  for (int i = 0; i < 80; ++i)
    Part->PRO_MENU->AniTimer();
  TSpriteEngine &open = Part->PRO_MENU->OpenEngine();
  QPoint centre(-1, -1);
  for (int k = 0; k < open.Count(); ++k)
    if (static_cast<TPlayer &>(open.Sprite(k)).Tag == Form.State().CurrentProfile)
      centre = QPoint(open.Sprite(k).PosX + open.Sprite(k).PicWidth / 2,
                      open.Sprite(k).PosY + open.Sprite(k).PicHeight / 2 - open.ScrollY());
  ASSERT_NE(centre.x(), -1) << "the current profile is not on the open page";
  QTest::mouseClick(Part->PRO_MENU->Menu_Canvas, Qt::LeftButton, {}, centre);
  EXPECT_EQ(Form.Settings().RecentList(), recent);
  EXPECT_EQ(Form.Settings().DefaultProfile(), defaultProfile);
  EXPECT_EQ(Part->PRO_MENU->Page(0).Engine->Count() ? &Part->PRO_MENU->Page(0).Engine->Sprite(0) : nullptr,
            firstRecent);
  EXPECT_FALSE(Part->PRO_MENU->isVisible());
  EXPECT_EQ(Form.Settings().LastClickRoot(), "Lumia");

  // Delete (the key) leaves one item and the button on; clearing turns it off.
  Part->RUN_Button->setEnabled(false);
  QApplication::setActiveWindow(&Form);
  QTest::keyClick(&Form, Qt::Key_Delete);
  EXPECT_EQ(Form.State().ItemCount(), 1);
  EXPECT_TRUE(Part->RUN_Button->isEnabled());
  QTest::mouseClick(Part->Clear_button, Qt::LeftButton);
  EXPECT_EQ(Form.State().ItemCount(), 0);
  EXPECT_FALSE(Part->RUN_Button->isEnabled());
  EXPECT_FALSE(Part->Video_size1->isEnabled());
  EXPECT_TRUE(Form.LOGO_panel->isVisible());
}

// Every image button of the window says what it does; the keys and the
// menus reach the same handlers as the mouse; the merge hint shows once; "Open" shows the folder.
TEST_F(JobsWindowTest, KeysTipsMenusAndTheMergeHint) {
  for (TQovButton *button : Form.findChildren<TQovButton *>())
    EXPECT_FALSE(button->toolTip().isEmpty()) << button->objectName().toStdString();
  EXPECT_TRUE(Part->RUN_Button->toolTip().contains("Ctrl+Return"));
  EXPECT_TRUE(Part->ADD_video->toolTip().contains("Ctrl+O"));

  // Ctrl+O adds through the open dialog; Ctrl+A ticks every item again after "Deselect All".
  QApplication::setActiveWindow(&Form);
  Port.FileAnswers.push_back({uitest::Fixture("avi_mpeg4_mp3.avi"), uitest::Fixture("mp4_h264_aac.mp4")});
  QTest::keyClick(&Form, Qt::Key_O, Qt::ControlModifier);
  ASSERT_EQ(Form.State().ItemCount(), 2);
  // A right click on a row selects it and brings up the list's menu, every entry usable.
  QTest::mouseClick(Part->JobList->PaintBox1, Qt::RightButton, {}, QPoint(200, 118 + 60));
  EXPECT_EQ(Form.State().CurrentItem, 1);
  ASSERT_TRUE(QTest::qWaitFor([&] { return Part->PopupMenu_list->isVisible(); }, 5000));
  for (QAction *action : Part->PopupMenu_list->actions())
    EXPECT_TRUE(action->isEnabled()) << action->text().toStdString();
  Part->PopupMenu_list->hide();
  Part->ClearAllSelect1->trigger();
  EXPECT_FALSE(Form.State().Item(0).Checked);
  EXPECT_FALSE(Form.State().Item(1).Checked);
  // While the busy lock holds (an import, a DVD load, a run), Delete and Ctrl+A keep still.
  Form.LockControls();
  QTest::keyClick(&Form, Qt::Key_A, Qt::ControlModifier);
  QTest::keyClick(&Form, Qt::Key_Delete);
  EXPECT_FALSE(Form.State().Item(0).Checked);
  EXPECT_EQ(Form.State().ItemCount(), 2);
  Form.UnlockControls();
  QTest::keyClick(&Form, Qt::Key_A, Qt::ControlModifier);
  EXPECT_TRUE(Form.State().Item(0).Checked);
  EXPECT_TRUE(Form.State().Item(1).Checked);

  // Escape closes the open picker without choosing.
  const int profile = Form.State().CurrentProfile;
  QTest::mouseClick(Part->profile_bar, Qt::LeftButton);
  ASSERT_TRUE(Part->PRO_MENU->isVisible());
  QTest::keyClick(&Form, Qt::Key_Escape);
  EXPECT_FALSE(Part->PRO_MENU->isVisible());
  EXPECT_FALSE(Part->PRO_MENU->Ani.isActive());
  EXPECT_EQ(Form.State().CurrentProfile, profile);

  // The merge hint comes with the first tick only.
  ASSERT_TRUE(Part->Join_check->isEnabled());
  const size_t before = Port.Messages.size();
  QTest::mouseClick(Part->Join_check, Qt::LeftButton);
  EXPECT_TRUE(Form.State().MergeMode);
  ASSERT_EQ(Port.Messages.size(), before + 1);
  EXPECT_TRUE(Port.LastMessage().find("Merge into one file") != std::string::npos);
  QTest::mouseClick(Part->Join_check, Qt::LeftButton);
  QTest::mouseClick(Part->Join_check, Qt::LeftButton);
  EXPECT_EQ(Port.Messages.size(), before + 1);
  QTest::mouseClick(Part->Join_check, Qt::LeftButton);
  EXPECT_FALSE(Form.State().MergeMode);

  // The completion menu and the options dialog's list follow each other.
  Part->PopupMenu_done->findChild<QAction *>("Exit1")->trigger();
  EXPECT_EQ(Form.OptionForm().CompletionAction(), caExit);
  EXPECT_EQ(Form.State().RunOptions.CompletionAction, caExit);
  Form.OptionForm().SetCompletionAction(caNoAction);
  EXPECT_TRUE(Part->PopupMenu_done->findChild<QAction *>("NoAction1")->isChecked());
  EXPECT_EQ(Form.State().RunOptions.CompletionAction, caNoAction);

  // "Open" with no finished output opens the output folder itself.
  QTest::mouseClick(Part->QovButton2, Qt::LeftButton);
  EXPECT_TRUE(Shell.Shown.empty());
  ASSERT_EQ(Shell.Opened.size(), 1u);
  EXPECT_EQ(Shell.Opened[0], Form.Settings().OutputDIR());
}

// Escape cancels a run under way; a run ending with "Exit and Open Destinaltion Folder" shows its
// output in the file manager and closes the window a second later (Timer_close).
TEST_F(JobsWindowTest, EscapeCancelsARunAndExitClosesTheWindow) {
  Form.Encoder().SetProgressInterval(TFFEncoder::MinProgressInterval); // reports come early in the run
  Port.FileAnswers.push_back({uitest::Fixture("long_10s.avi")});
  QTest::mouseClick(Part->ADD_video, Qt::LeftButton);
  ASSERT_EQ(Form.State().ItemCount(), 1);
  // Escape as soon as the first report has shown the cancel button (posted: the report's handler
  // must return before the engine is stopped).
  auto progress = Form.Engine().OnProgress;
  bool escaped = false;
  Form.Engine().OnProgress = [&, progress](const TProgressInfo &Info) {
    progress(Info);
    if (!escaped && Part->cancel_Button->isVisible()) {
      escaped = true;
      QTimer::singleShot(0, &Form, [&] { QTest::keyClick(&Form, Qt::Key_Escape); });
    }
  };
  QApplication::setActiveWindow(&Form);
  QTest::keyClick(&Form, Qt::Key_Return, Qt::ControlModifier);
  ASSERT_TRUE(QTest::qWaitFor([&] { return Part->Run().RunEnded(); }, 60000));
  ASSERT_TRUE(escaped);
  EXPECT_TRUE(Form.State().RunCancelled);
  EXPECT_EQ(Form.State().Item(0).Progress, 0);
  EXPECT_EQ(Form.State().Item(0).TimeText, "");
  EXPECT_TRUE(Part->RUN_Button->isVisible());
  EXPECT_FALSE(Part->cancel_Button->isVisible());
  EXPECT_TRUE(Shell.Shown.empty() && Shell.Opened.empty()); // no completion action after a cancel
  Form.Engine().OnProgress = progress;

  // Another run, to its end, with the action chosen in the completion menu.
  QTest::mouseClick(Part->Clear_button, Qt::LeftButton);
  Port.FileAnswers.push_back({uitest::Fixture("mp4_h264_aac.mp4")});
  QTest::mouseClick(Part->ADD_video, Qt::LeftButton);
  ASSERT_EQ(Form.State().ItemCount(), 1);
  Part->PopupMenu_done->findChild<QAction *>("ExitandOpenDestinaltionFolder1")->trigger();
  QApplication::setActiveWindow(&Form);
  QTest::keyClick(&Form, Qt::Key_Return, Qt::ControlModifier);
  ASSERT_TRUE(QTest::qWaitFor([&] { return Part->Run().RunEnded(); }, 60000));
  EXPECT_TRUE(Form.Timer_close->isActive());
  ASSERT_EQ(Shell.Shown.size(), 1u);
  EXPECT_EQ(Shell.Shown[0], Form.State().LastOutputFile);
  EXPECT_TRUE(QFileInfo::exists(QString::fromStdString(Shell.Shown[0])));
  EXPECT_TRUE(Form.isVisible());
  EXPECT_TRUE(QTest::qWaitFor([&] { return !Form.isVisible(); }, 10000));
  EXPECT_FALSE(Form.Timer_close->isActive());
}

// Two files, a Lumia profile from the picker, another resolution, batch 2, both rows at 100 %,
// the "open output folder" question answered; the outputs probe as the profile says.
TEST(Screenshots, ConvertTwoFilesWithALumiaProfile) {
  TProgramFolder folder;
  const QString outputs = folder.UseOutputFolder();
  TForm1 form(folder.Path());
  ASSERT_TRUE(form.Create());
  auto *part = form.Part<TJobsPart>();
  TRecordingShell shell;
  TRecordingPower power;
  TRecordingSound sound;
  part->SetDesktop(TDesktop{&shell, &power, &sound});
  form.show();
  form.QovButton5Click(); // expanded: the parameter panel shows
  QApplication::processEvents();

  // Add two files through the open dialog.
  const QString a = QString::fromStdString(uitest::Fixture("avi_mpeg4_mp3.avi"));
  const QString b = QString::fromStdString(uitest::Fixture("mp4_h264_aac.mp4"));
  QStringList types;
  QString typeChosen;
  WhenModal<QFileDialog>([a, b, &types, &typeChosen](QFileDialog *dialog) {
    types = dialog->nameFilters();
    typeChosen = dialog->selectedNameFilter();
    dialog->setDirectory(QFileInfo(a).absolutePath());
    // Shot once the folder is listed (the dialog reads it in the background).
    if (auto *view = dialog->findChild<QAbstractItemView *>("listView"))
      (void)QTest::qWaitFor([view] { return view->model()->rowCount(view->rootIndex()) > 0; }, 5000);
    uitest::SaveScreenshot(*dialog, "open-dialog");
    dialog->findChild<QLineEdit *>("fileNameEdit")
        ->setText("\"" + QFileInfo(a).fileName() + "\" \"" + QFileInfo(b).fileName() + "\"");
    dialog->findChild<QDialogButtonBox *>("buttonBox")->button(QDialogButtonBox::Open)->click();
  });
  QApplication::setActiveWindow(&form);
  QTest::keyClick(&form, Qt::Key_O, Qt::ControlModifier);
  ASSERT_EQ(form.State().ItemCount(), 2);
  // The dialog's eleven file types, "All Files" chosen at first.
  ASSERT_EQ(types.size(), 11);
  EXPECT_TRUE(types[0].startsWith("AVI *.avi;*.avm;*.avs")) << types[0].toStdString();
  EXPECT_TRUE(types[9].startsWith("All Supported Video Files")) << types[9].toStdString();
  EXPECT_EQ(typeChosen, "All Files *.*"); // shown without the pattern list repeated

  // Pick the second Lumia profile in the picker.
  QTest::mouseClick(part->profile_bar, Qt::LeftButton);
  ASSERT_TRUE(part->PRO_MENU->isVisible());
  // The "Other" page first (it scrolls), then back to "Lumia".
  for (int tab : {7, 1}) {
    QTest::mouseClick(part->PRO_MENU->Menu_Canvas, Qt::LeftButton, {}, QPoint(71 * tab + 30, 15));
    ASSERT_EQ(part->PRO_MENU->CurrentPage(), tab);
    for (int i = 0; i < 80; ++i)
      part->PRO_MENU->AniTimer();
    if (tab == 7)
      uitest::SaveScreenshot(form, "picker-other");
  }
  // The pointer over the second picture (sent as the event itself: QTest's move misplaces the
  // pointer on a scaled screen).
  {
    QMouseEvent move(QEvent::MouseMove, QPointF(150, 90), part->PRO_MENU->Menu_Canvas->mapToGlobal(QPointF(150, 90)),
                     Qt::NoButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(part->PRO_MENU->Menu_Canvas, &move);
  }
  part->PRO_MENU->AniTimer();
  EXPECT_EQ(part->PRO_MENU->PixelScale(), form.devicePixelRatioF() > 1 ? 2 : 1);
  EXPECT_EQ(part->PRO_MENU->OpenEngine().HoverCaption(), "Lumia 610");
  uitest::SaveScreenshot(form, "picker-open");
  QTest::mouseClick(part->PRO_MENU->Menu_Canvas, Qt::LeftButton, {}, QPoint(150, 90));
  EXPECT_FALSE(part->PRO_MENU->isVisible());
  const int profile = form.State().CurrentProfile;
  const TFormat &chosen = form.State().Catalogue[profile];
  EXPECT_EQ(chosen.Category, 1);
  EXPECT_EQ(form.State().Item(1).ProfileName, chosen.Name);
  // A new choice heads the recent page, rebuilt at once.
  TSpriteEngine &recentPage = *part->PRO_MENU->Page(0).Engine;
  ASSERT_GT(recentPage.Count(), 0);
  EXPECT_EQ(static_cast<TPlayer &>(recentPage.Sprite(0)).Tag, profile);
  EXPECT_EQ(form.Settings().RecentList().front(), profile);

  // Another resolution in the box.
  QComboBox *size = part->Video_size1;
  int entry = -1;
  for (int i = 0; i < size->count(); ++i)
    if (size->itemText(i).contains('*') && size->itemText(i) != size->currentText())
      entry = i;
  ASSERT_GE(entry, 0);
  size->setCurrentIndex(entry);
  const QStringList wh = size->currentText().split('*');
  const int width = wh[0].toInt(), height = wh[1].toInt();
  EXPECT_EQ(form.State().Item(0).TargetWidth, width);

  // Batch 2, then convert; answer the question at the end.
  form.OptionForm().ComboBox2->setCurrentIndex(2);
  bool asked = false;
  WhenModal<QMessageBox>([&asked](QMessageBox *box) {
    asked = box->text().contains("Do you want to open output folder?");
    box->button(QMessageBox::Yes)->click();
  });
  // The list during the run: shot when a report has drawn the rows (reports come often, so that
  // short clips show a row part-way; a later part-way report replaces a shot without one).
  form.Encoder().SetProgressInterval(TFFEncoder::MinProgressInterval);
  bool during = false, partWay = false;
  auto progress = form.Engine().OnProgress;
  form.Engine().OnProgress = [&, progress](const TProgressInfo &Info) {
    progress(Info);
    const int p0 = form.State().Item(0).Progress, p1 = form.State().Item(1).Progress;
    const bool midway = (p0 > 0 && p0 < 100) || (p1 > 0 && p1 < 100);
    if (part->cancel_Button->isVisible() && (!during || (midway && !partWay))) {
      during = true;
      partWay = midway;
      uitest::SaveScreenshot(form, "list-running");
    }
  };
  QApplication::setActiveWindow(&form);
  QTest::keyClick(&form, Qt::Key_Return, Qt::ControlModifier);
  EXPECT_EQ(part->Run().BatchSize(), 2);
  ASSERT_TRUE(QTest::qWaitFor([&] { return part->Run().RunEnded(); }, 60000));
  EXPECT_TRUE(during);
  form.Engine().OnProgress = progress;
  ASSERT_TRUE(QTest::qWaitFor([&] { return asked; }, 10000));
  // Each finished row gets its device verdict once its output has been read (in the checker's
  // thread); hovering the badge tells why.
  ASSERT_TRUE(QTest::qWaitFor(
      [&] {
        return form.State().Item(0).FitVerdict != TFitVerdict::Unchecked &&
               form.State().Item(1).FitVerdict != TFitVerdict::Unchecked;
      },
      20000));
  QApplication::processEvents();
  const QPoint badge(G_FitBadgeCentre, 16);
  {
    QMouseEvent move(QEvent::MouseMove, QPointF(badge), part->JobList->PaintBox1->mapToGlobal(QPointF(badge)),
                     Qt::NoButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(part->JobList->PaintBox1, &move);
    QHelpEvent help(QEvent::ToolTip, badge, part->JobList->PaintBox1->mapToGlobal(badge));
    QApplication::sendEvent(part->JobList->PaintBox1, &help);
  }
  EXPECT_EQ(part->JobList->PaintBox1->toolTip().toStdString(), form.State().Item(0).FitReason);
  EXPECT_FALSE(form.State().Item(0).FitReason.empty());
  uitest::SaveScreenshotWithToolTip(form, "list-done");
  EXPECT_EQ(form.State().Item(0).Progress, 100);
  EXPECT_EQ(form.State().Item(1).Progress, 100);
  EXPECT_TRUE(part->RUN_Button->isVisible());
  EXPECT_FALSE(part->cancel_Button->isVisible());
  EXPECT_EQ(shell.Shown.size() + shell.Opened.size(), 1u);

  // The outputs: the profile's container, the chosen picture size, the source's length.
  const QStringList files = QDir(outputs).entryList({"*" + QString::fromStdString(chosen.OutputExt)}, QDir::Files);
  ASSERT_EQ(files.size(), 2) << outputs.toStdString();
  for (const QString &file : files) {
    TFFDecoder probe;
    ASSERT_TRUE(probe.OpenMedia((outputs + "/" + file).toStdString()));
    TVideoStreamInfo video;
    probe.QueryVideoStreamInfo(-1, video);
    EXPECT_EQ(video.Width, width) << file.toStdString();
    EXPECT_EQ(video.Height, height) << file.toStdString();
    TFileStreamInfo info;
    probe.QueryFileStreamInfo(info);
    EXPECT_NEAR(static_cast<double>(info.Duration), 3000000, 300000) << file.toStdString();
    // The probe writes "name(long name)".
    EXPECT_EQ(video.CodecName.substr(0, video.CodecName.find('(')), Lower(chosen.VideoEncoder)) << file.toStdString();
    ASSERT_GT(probe.AudioStreamCount(), 0);
    TAudioStreamInfo audio;
    probe.QueryAudioStreamInfo(audio);
    EXPECT_EQ(audio.CodecName.substr(0, audio.CodecName.find('(')), Lower(chosen.AudioEncoder)) << file.toStdString();
    EXPECT_EQ(audio.SampleRate, chosen.SampleRate) << file.toStdString();
    EXPECT_EQ(audio.Channels, chosen.Channels) << file.toStdString();
  }
}

} // namespace
} // namespace halvex
