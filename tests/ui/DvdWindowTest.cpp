// The DVD part of the main window: the plug-in step and the source menu at start-up, a load
// through the DVD button with the load-mode dialog answered by its controls, and the dialog and
// progress window's screenshots; the editor on a title shows the subtitle chosen for it.
#include <gtest/gtest.h>

#include <QAction>
#include <QCheckBox>
#include <QLabel>
#include <QMenu>
#include <QProgressBar>
#include <QRadioButton>
#include <QComboBox>
#include <QTest>
#include <QTimer>
#include <QElapsedTimer>

#include <atomic>
#include <memory>
#include <cmath>
#include <cstdio>

#include "dvd/DVDPlugIn.h"
#include "dvd/ui/DvdDialogs.h"
#include "dvd/ui/DvdPart.h"
#include "editor/EditClock.h"
#include "editor/ui/EditPart.h"
#include "editor/ui/Form_EDIT.h"
#include "jobs/ui/JobListView.h"
#include "jobs/ui/JobsPart.h"
#include "media/ui/Display.h"
#include "media/ui/PreviewPane.h"
#include "platform/Bitmap.h"
#include "platform/UserPort.h"
#include "shell/ui/Form1.h"
#include "shell/ui/QovButton.h"
#include "ui/EditorSupport.h"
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
  TForm1 form(folder.Path()); // the window's own port: its busy window and cursor
  ASSERT_TRUE(form.Create());
  TDvdPart *part = form.Part<TDvdPart>();
  ASSERT_NE(part, nullptr);
  form.State().DvdSource = uitest::Fixture("dvd.iso");
  QWidget *busyWindow = nullptr;
  for (QWidget *top : QApplication::topLevelWidgets())
    if (top->objectName() == "Form_wait")
      busyWindow = top;
  ASSERT_NE(busyWindow, nullptr);
  auto *addVideo = form.findChild<QWidget *>("ADD_video");
  ASSERT_NE(addVideo, nullptr);

  bool sawDialog = false;
  uitest::OnNextModal([&](QWidget *Modal) {
    auto *dialog = qobject_cast<TForm_loaddvd *>(Modal);
    ASSERT_NE(dialog, nullptr);
    sawDialog = true;
    // The busy window (on top) and the hourglass are gone before the dialog; the window's
    // controls stay locked until the load ends.
    EXPECT_FALSE(busyWindow->isVisible());
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    EXPECT_FALSE(part->DVD_Button->isEnabled());
    EXPECT_FALSE(addVideo->isEnabled());
    EXPECT_TRUE(dialog->RadioButton2->isChecked()); // the stored mode: all movies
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
  EXPECT_FALSE(form.LOGO_panel->isVisibleTo(&form));
  ASSERT_NE(part->Form_loaddvdprogress(), nullptr);
  EXPECT_FALSE(part->Form_loaddvdprogress()->isVisible());
  EXPECT_TRUE(part->DVD_Button->isEnabled());
  EXPECT_TRUE(addVideo->isEnabled());

  // Again: no dialog now, the stored main-movie mode.
  form.State().DvdSource = uitest::Fixture("MY:DVD");
  part->DVD_ButtonClick();
  EXPECT_EQ(form.State().ItemCount(), 2);
  EXPECT_EQ(part->Form_loaddvdprogress()->ProgressBar1->maximum(), 1);
}

TEST(DvdWindow, TheProgressWindowStopsTheLoadWithTheTitlesAddedSoFar) {
  TProgramFolder folder;
  TScriptedUserPort port;
  TForm1 form(folder.Path(), &port);
  ASSERT_TRUE(form.Create()) << port.LastMessage();
  form.Settings().WriteLoadDVDTip(true); // all titles, without the dialog
  form.Settings().WriteLoadDVDMode(true);
  TDvdPart *part = form.Part<TDvdPart>();
  ASSERT_NE(part, nullptr);
  form.State().DvdSource = uitest::Fixture("dvd.iso");
  // The user presses the progress window's close button once the first title is in.
  QTimer clicker;
  bool clicked = false;
  QObject::connect(&clicker, &QTimer::timeout, [&] {
    TForm_loaddvdprogress *progress = part->Form_loaddvdprogress();
    if (clicked || !progress || !progress->isVisible() || progress->Label1->text() != "Add: 1 / 2")
      return;
    clicked = true;
    QTest::mouseClick(progress->sys_max, Qt::LeftButton);
  });
  clicker.start(0);
  part->DVD_ButtonClick();
  clicker.stop();
  EXPECT_TRUE(clicked);
  ASSERT_EQ(form.State().ItemCount(), 1);
  EXPECT_EQ(form.State().Item(0).OutputName, "MY_DVD_Title1");
  EXPECT_FALSE(part->Form_loaddvdprogress()->isVisible());
  EXPECT_TRUE(part->DVD_Button->isEnabled());
}

// The tone of the left channel of interleaved 16-bit samples, from its zero crossings (Hz).
double ToneOf(const uint8_t *Samples, int Size, int SampleRate, int Channels) {
  const auto *s = reinterpret_cast<const int16_t *>(Samples);
  const int frames = Size / 2 / Channels;
  int crossings = 0;
  for (int i = 1; i < frames; ++i)
    crossings += (s[(i - 1) * Channels] < 0) != (s[i * Channels] < 0);
  return frames > 1 ? crossings / 2.0 * SampleRate / frames : 0;
}

// A shown main window that loads every title of a DVD without asking how.
struct TPreviewWindow {
  TProgramFolder Folder;
  TScriptedUserPort Port;
  TForm1 Form{Folder.Path(), &Port};

  bool Create() {
    if (!Form.Create())
      return false;
    Form.show();
    Form.Settings().WriteLoadDVDTip(true); // no load-mode dialog: all titles
    Form.Settings().WriteLoadDVDMode(true);
    return true;
  }
};

TEST(DvdWindow, ATitlePreviewsAndATrackChangeRestartsItWhereItWas) {
  TPreviewWindow window;
  ASSERT_TRUE(window.Create()) << window.Port.LastMessage();
  TForm1 &form = window.Form;
  auto *part = form.Part<TDvdPart>();
  auto *preview = form.Part<TPreviewPart>();
  auto *jobs = form.Part<TJobsPart>();
  ASSERT_TRUE(part && preview && jobs);
  const std::string iso = uitest::Fixture("dvd.iso");
  form.State().DvdSource = iso;
  part->DVD_ButtonClick();
  ASSERT_EQ(form.State().ItemCount(), 2);
  EXPECT_TRUE(preview->Play_Button->isEnabled());
  // The first title's picture is on the panel before it plays, 352 x 288 at 4:3.
  ASSERT_TRUE(preview->Display->HasStill());
  EXPECT_NEAR(preview->Display->StillRect().width(), 221, 1);
  EXPECT_EQ(preview->DurationLabel->text(), "00:00:04");

  // The left channel's tone as the preview plays it: 440 Hz on the first track, 1760 Hz on the second.
  std::atomic<double> tone{0};
  preview->FFPlayer().SetAudioHook(true);
  preview->FFPlayer().SetOnAudioHook([&tone](TFFPlayer *, int64_t, uint8_t *Samples, int Size, int Rate, int Channels) {
    if (Channels > 0 && Rate > 0)
      tone.store(ToneOf(Samples, Size, Rate, Channels));
  });

  // The second title (three chapters), chosen in the list, plays in the panel.
  QTest::mouseClick(jobs->JobList->PaintBox1, Qt::LeftButton, {}, QPoint(200, 118 + 60));
  ASSERT_EQ(form.State().CurrentItem, 1);
  EXPECT_EQ(preview->PreviewDuration, form.State().Item(1).Duration);
  preview->Play_ButtonClick();
  const TDVDItem &item = form.State().Item(1);
  EXPECT_EQ(preview->CurrentAddress,
            ComposeDvdAddress(iso, 2, 1, 3, item.TitleInfo.AudioTrackID(0), item.TitleInfo.NoSubtitleID(), 2, 0));
  ASSERT_TRUE(QTest::qWaitFor([&] { return preview->FFPlayer().CurrentPosition() >= 1500000; }, 5000));
  EXPECT_FALSE(preview->Pause_Button->isHidden());
  EXPECT_TRUE(preview->Stop_Button->isEnabled());
  const QImage shown = preview->Display->ShownPicture();
  EXPECT_EQ(shown.height(), 166); // 352 x 288 shown at 4:3
  EXPECT_NEAR(shown.width(), 221, 1);
  EXPECT_NEAR(tone.load(), 440, 40);
  uitest::SaveScreenshot(form, "dvd-preview");

  // The second audio track: the preview starts again where it was, with that track's sound.
  ASSERT_NE(part->audiochannels_item, nullptr);
  ASSERT_EQ(part->audiochannels_item->count(), 3); // "Disable", then the two tracks
  const int64_t before = preview->FFPlayer().CurrentPosition();
  part->audiochannels_item->setCurrentIndex(2);
  const std::string second = ComposeDvdAddress(iso, 2, 1, 3, item.TitleInfo.AudioTrackID(1),
                                               item.TitleInfo.NoSubtitleID(), 2, 0);
  ASSERT_TRUE(QTest::qWaitFor([&] { return preview->CurrentAddress == second; }, 5000)) << preview->CurrentAddress;
  ASSERT_TRUE(QTest::qWaitFor([&] { return std::abs(tone.load() - 1760) < 100; }, 3000)) << tone.load();
  EXPECT_EQ(item.AudioChoice, 2);
  ASSERT_TRUE(QTest::qWaitFor([&] { return preview->FFPlayer().CurrentPosition() > 0; }, 3000));
  const int64_t after = preview->FFPlayer().CurrentPosition();
  EXPECT_GE(after, before - 600000) << before << " " << after; // from the GOP before the position
  EXPECT_FALSE(preview->Pause_Button->isHidden());
  EXPECT_TRUE(preview->Stop_Button->isEnabled());

  preview->Stop_ButtonClick();
  ASSERT_TRUE(QTest::qWaitFor([&] { return !preview->Stop_Button->isEnabled(); }, 5000));
  form.Teardown();
}

// Combing: the mean distance of each line's green level from the middle of its two neighbours
// (0 for a picture without combing).
double CombingOf(const TBitmap &Picture) {
  const int step = Picture.BitsPixel() / 8, width = Picture.Width(), height = Picture.Height();
  if (step < 3 || width < 1 || height < 3)
    return -1;
  double sum = 0;
  for (int y = 1; y + 1 < height; ++y) {
    const uint8_t *above = Picture.ScanLine(y - 1), *row = Picture.ScanLine(y), *below = Picture.ScanLine(y + 1);
    for (int x = 0; x < width; ++x)
      sum += std::abs(2 * row[x * step + 1] - above[x * step + 1] - below[x * step + 1]) / 2.0;
  }
  return sum / (static_cast<double>(width) * (height - 2));
}

TEST(DvdWindow, TheDeinterlaceBoxTakesEffectAtOnceWherePreviewWas) {
  TPreviewWindow window;
  ASSERT_TRUE(window.Create()) << window.Port.LastMessage();
  TForm1 &form = window.Form;
  auto *part = form.Part<TDvdPart>();
  auto *preview = form.Part<TPreviewPart>();
  ASSERT_TRUE(part && preview);
  // One 2 s title of moving stripes recorded as interlaced fields: every picture is combed.
  form.State().DvdSource = uitest::Fixture("interlaced_dvd");
  part->DVD_ButtonClick();
  ASSERT_EQ(form.State().ItemCount(), 1);
  auto *box = form.findChild<QCheckBox *>("Deinterlace_check");
  ASSERT_NE(box, nullptr);
  ASSERT_TRUE(box->isEnabled());
  ASSERT_FALSE(box->isChecked());
  TFFPlayer &player = preview->FFPlayer();
  // The combing of the picture on the panel at the source's size (-1 while none is shown).
  auto combing = [&] {
    int64_t pts = -1;
    const TBitmap &picture = player.CaptureCurrentFrame(pts);
    return pts >= 0 ? CombingOf(picture) : -1.0;
  };

  preview->Play_ButtonClick();
  ASSERT_TRUE(QTest::qWaitFor([&] { return player.CurrentPosition() >= 300000; }, 5000));
  preview->Pause_ButtonClick();
  ASSERT_TRUE(QTest::qWaitFor([&] { return !preview->Play_Button->isHidden(); }, 3000));
  ASSERT_TRUE(QTest::qWaitFor([&] { return combing() > 20; }, 3000)) << combing();
  const int64_t before = player.CurrentPosition();
  const double combed = combing();

  // Ticked while paused: the picture there, deinterlaced, and still paused.
  QTest::mouseClick(box, Qt::LeftButton);
  EXPECT_TRUE(box->isChecked());
  auto addressHas = [&](const char *Text) { return preview->CurrentAddress.find(Text) != std::string::npos; };
  ASSERT_TRUE(QTest::qWaitFor([&] { return addressHas(",Deinterlace=1"); }, 5000)) << preview->CurrentAddress;
  ASSERT_TRUE(QTest::qWaitFor([&] { return player.PlayState() == psPause; }, 5000)) << player.PlayState();
  ASSERT_TRUE(QTest::qWaitFor([&] { return combing() >= 0 && combing() < combed / 5; }, 5000))
      << combed << " " << combing();
  std::fprintf(stderr, "combing while paused: %.1f, ticked %.1f\n", combed, combing());
  EXPECT_FALSE(preview->Display->ShownPicture().isNull());
  EXPECT_EQ(form.State().Item(0).DvdSelection.Deinterlace, 1);
  EXPECT_TRUE(player.Paused());
  auto playOffered = [&] { return !preview->Play_Button->isHidden() && preview->Pause_Button->isHidden(); };
  EXPECT_TRUE(QTest::qWaitFor(playOffered, 3000));
  EXPECT_TRUE(preview->Stop_Button->isEnabled());
  EXPECT_TRUE(preview->snap_button->isEnabled());
  const int64_t after = player.CurrentPosition();
  // From the key picture nearest the position: a DVD's pictures come in groups of 0.6 s at most.
  EXPECT_NEAR(static_cast<double>(after), static_cast<double>(before), 600000) << before << " " << after;

  // Unticked while playing: combed pictures again, and it plays on.
  preview->Play_ButtonClick();
  ASSERT_TRUE(QTest::qWaitFor([&] { return !player.Paused(); }, 3000));
  QTest::mouseClick(box, Qt::LeftButton);
  EXPECT_FALSE(box->isChecked());
  ASSERT_TRUE(QTest::qWaitFor([&] { return addressHas(",Deinterlace=0"); }, 5000)) << preview->CurrentAddress;
  ASSERT_TRUE(QTest::qWaitFor([&] { return combing() > combed / 2; }, 5000)) << combed << " " << combing();
  EXPECT_EQ(form.State().Item(0).DvdSelection.Deinterlace, 0);
  EXPECT_FALSE(player.Paused());
  EXPECT_TRUE(QTest::qWaitFor([&] { return !playOffered(); }, 3000));
  EXPECT_TRUE(preview->Stop_Button->isEnabled());

  preview->Stop_ButtonClick();
  ASSERT_TRUE(QTest::qWaitFor([&] { return !preview->Stop_Button->isEnabled(); }, 5000));
  form.Teardown();
}

// The titles in the window with the parameter panel open: each title chosen in the list shows
// its own audio track, subtitle and deinterlace choices.
TEST(Screenshots, DvdTitlesShowTheirOwnTracks) {
  TPreviewWindow window;
  window.Folder.UseOutputFolder();
  ASSERT_TRUE(window.Create()) << window.Port.LastMessage();
  TForm1 &form = window.Form;
  auto *part = form.Part<TDvdPart>();
  auto *jobs = form.Part<TJobsPart>();
  ASSERT_TRUE(part && jobs);
  // The source menu under its button.
  part->select_ButtonClick();
  ASSERT_TRUE(QTest::qWaitFor([&] { return part->PopupMenu1->isVisible(); }, 3000));
  EXPECT_EQ(part->PopupMenu1->pos(), part->select_Button->mapToGlobal(QPoint(0, part->select_Button->height())));
  uitest::SaveScreenshot(*part->PopupMenu1, "dvd-source-menu");
  part->PopupMenu1->hide();
  form.State().DvdSource = uitest::Fixture("dvd.iso");
  part->DVD_ButtonClick();
  ASSERT_EQ(form.State().ItemCount(), 2);
  if (!form.Expanded())
    form.QovButton5Click();
  QComboBox *audio = part->audiochannels_item;
  QComboBox *subtitle = part->Subtitle_item;
  QCheckBox *deinterlace = part->Deinterlace_check;
  ASSERT_TRUE(audio && subtitle && deinterlace);
  // The load leaves the window usable: the list, its actions and the title's boxes.
  EXPECT_TRUE(jobs->Edit_button->isEnabled());
  EXPECT_TRUE(jobs->Clear_button->isEnabled());
  EXPECT_TRUE(jobs->RUN_Button->isEnabled());
  EXPECT_TRUE(audio->isEnabled());
  EXPECT_TRUE(subtitle->isEnabled());
  EXPECT_TRUE(deinterlace->isEnabled());
  EXPECT_EQ(audio->currentText(), "en[0x80]");
  EXPECT_EQ(subtitle->currentText(), "Disable");

  QWidget *rows = jobs->JobList->PaintBox1;
  auto choose = [&](int Row) {
    QTest::mouseClick(rows, Qt::LeftButton, {}, QPoint(200, 118 * Row + 60));
    ASSERT_EQ(form.State().CurrentItem, Row);
  };
  // Title 2: the German track, the French subtitle, deinterlaced.
  choose(1);
  audio->setCurrentIndex(2);
  subtitle->setCurrentIndex(1);
  QTest::mouseClick(deinterlace, Qt::LeftButton);
  const TDVDItem &second = form.State().Item(1);
  ASSERT_TRUE(QTest::qWaitFor([&] { return second.AudioChoice == 2 && second.SubtitleChoice == 1; }, 3000));
  EXPECT_EQ(second.DvdSelection.Deinterlace, 1);
  // Title 1 kept its own choices, and the boxes show them.
  choose(0);
  EXPECT_EQ(audio->currentIndex(), 1);
  EXPECT_EQ(subtitle->currentIndex(), 0);
  EXPECT_FALSE(deinterlace->isChecked());
  EXPECT_EQ(form.State().Item(0).AudioChoice, 1);
  EXPECT_EQ(form.State().Item(0).DvdSelection.Deinterlace, 0);
  choose(1);
  EXPECT_EQ(audio->currentText(), "de[0x81]");
  EXPECT_EQ(subtitle->currentText(), "fr[0x20]");
  EXPECT_TRUE(deinterlace->isChecked());
  QApplication::processEvents();
  uitest::SaveScreenshot(form, "dvd-titles");
  form.Teardown();
}

// The share of the fixture's subtitle box (less a border of 2 pixels) that is yellow in a 24- or
// 32-bit picture of 352x288.
double YellowBoxShare(const TBitmap &Picture) {
  const int bytes = Picture.BitsPixel() / 8;
  int yellow = 0, count = 0;
  for (int y = 242; y < 262 && y < Picture.Height(); ++y) {
    const uint8_t *line = Picture.ScanLine(y);
    for (int x = 42; x < 238 && x < Picture.Width(); ++x, ++count)
      yellow += line[x * bytes] < 60 && line[x * bytes + 1] > 200 && line[x * bytes + 2] > 200;
  }
  return count ? static_cast<double>(yellow) / count : 0;
}

TEST(Screenshots, TheEditorShowsTheSubtitleChosenForATitle) {
  TPreviewWindow window;
  window.Folder.UseOutputFolder();
  ASSERT_TRUE(window.Create()) << window.Port.LastMessage();
  TForm1 &form = window.Form;
  auto *part = form.Part<TDvdPart>();
  auto *edit = form.Part<TEditPart>();
  ASSERT_TRUE(part && edit);
  form.State().DvdSource = uitest::Fixture("dvd.iso");
  part->DVD_ButtonClick();
  ASSERT_EQ(form.State().ItemCount(), 2);
  ASSERT_EQ(form.State().CurrentItem, 0);
  if (!form.Expanded())
    form.QovButton5Click();
  part->Subtitle_item->setCurrentIndex(1); // "fr[0x20]"
  const TDVDItem &item = form.State().Item(0);
  ASSERT_TRUE(QTest::qWaitFor([&] { return item.SubtitleChoice == 1; }, 3000));

  bool ran = false;
  uitest::WhenEditorReady(
      [](TForm_EDIT &editor) {
        // The first picture is before the subtitle; the start moved to 2 s shows it.
        EXPECT_LT(YellowBoxShare(editor.CurrentFrame()), 0.5);
        const int64_t duration = editor.Edit().EditDuration();
        editor.DragHandle(true, TTimeLine::TimeToPixel(2000000, duration));
        editor.ReleaseHandle(true);
        EXPECT_GT(editor.ShownPosition(), 1500000);
        EXPECT_LT(editor.ShownPosition(), 3000000);
        EXPECT_EQ(YellowBoxShare(editor.CurrentFrame()), 1.0);
        QApplication::processEvents();
        uitest::SaveScreenshot(editor, "editor-dvd-subtitle");
      },
      ran);
  edit->Edit_buttonClick();
  EXPECT_TRUE(ran);
  form.Teardown();
}

TEST(Screenshots, DvdLoadModeDialog) {
  TForm_loaddvd dialog(false);
  EXPECT_TRUE(dialog.RadioButton1->isChecked()); // the stored mode: main movie
  EXPECT_FALSE(dialog.RadioButton2->isChecked());
  dialog.show();
  QApplication::processEvents();
  uitest::SaveScreenshot(dialog, "dvd-load-mode");
  dialog.close();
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
