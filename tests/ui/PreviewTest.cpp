// The main window's preview: an imported file plays in Display, the controls follow the player's
// states, and a snapshot saved as JPEG shows the picture on the panel. The playing case runs under
// a real X server (ctest ui_xvfb_preview): the screen itself is captured while the file plays.
#include <gtest/gtest.h>

#include <QApplication>
#include <QFile>
#include <QLabel>
#include <QMenu>
#include <QImage>
#include <QScreen>
#include <QSlider>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "media/FFPlay.h"
#include "media/ui/Display.h"
#include "media/ui/PreviewPane.h"
#include "platform/UserPort.h"
#include "shell/Settings.h"
#include "shell/ui/Form1.h"
#include "shell/ui/QovButton.h"
#include "ui/UiSupport.h"

namespace halvex {
namespace {

using uitest::TProgramFolder;

// Mean absolute difference per channel between two pictures of one size (255 when the sizes differ).
double MeanDifference(const QImage &A, const QImage &B) {
  if (A.size() != B.size() || A.isNull())
    return 255;
  const QImage a = A.convertToFormat(QImage::Format_RGB32), b = B.convertToFormat(QImage::Format_RGB32);
  double sum = 0;
  for (int y = 0; y < a.height(); ++y)
    for (int x = 0; x < a.width(); ++x) {
      const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
      sum += std::abs(qRed(p) - qRed(q)) + std::abs(qGreen(p) - qGreen(q)) + std::abs(qBlue(p) - qBlue(q));
    }
  return sum / (3.0 * a.width() * a.height());
}

// The part of the X screen where the panel paints its picture.
QImage ScreenPicture(const TDisplay &Display, const QImage &Shown) {
  const QImage screen = Display.screen()->grabWindow(0).toImage();
  const QPoint origin = Display.mapToGlobal(Display.ShownPosition());
  return screen.copy(QRect(origin, Shown.size()));
}

TEST(XvfbPreview, AnImportedFilePlaysAndASnapshotShowsThePanelsPicture) {
  if (QGuiApplication::platformName() != "xcb")
    GTEST_SKIP() << "needs a real X server (ctest ui_xvfb_preview)";
  TProgramFolder folder;
  TScriptedUserPort port;
  TForm1 form(folder.Path(), &port);
  ASSERT_TRUE(form.Create()) << port.LastMessage();
  form.move(0, 0);
  form.show();
  form.activateWindow(); // no window manager gives it the keyboard
  ASSERT_TRUE(QTest::qWaitForWindowActive(&form));
  auto *preview = form.Part<TPreviewPart>();
  ASSERT_NE(preview, nullptr);
  EXPECT_FALSE(preview->Play_Button->isEnabled());
  EXPECT_FALSE(preview->Stop_Button->isEnabled());

  form.ImportFiles({uitest::Fixture("long_10s.avi")});
  ASSERT_EQ(form.State().ItemCount(), 1);
  ASSERT_TRUE(preview->Play_Button->isEnabled()); // after the import's busy lock
  EXPECT_EQ(preview->PreviewDuration, form.State().Item(0).Duration);

  preview->Play_ButtonClick();
  ASSERT_TRUE(QTest::qWaitFor([&] { return preview->Pause_Button->isVisible(); }, 5000));
  EXPECT_FALSE(preview->Play_Button->isVisible());
  EXPECT_TRUE(preview->Stop_Button->isEnabled());
  EXPECT_TRUE(preview->snap_button->isEnabled());
  EXPECT_TRUE(preview->bsSkinTrackBar1->isEnabled());
  ASSERT_TRUE(QTest::qWaitFor([&] { return preview->bsSkinTrackBar1->value() > 0; }, 5000));

  // Playing: the picture changes (the source's counter and moving bar), and what the X screen
  // shows in the panel is that picture. 640 x 480 fits the 290 x 166 panel as 221 x 166, centred.
  const QImage first = preview->Display->ShownPicture();
  ASSERT_EQ(first.height(), 166);
  EXPECT_NEAR(first.width(), 221, 1);
  EXPECT_EQ(preview->Display->ShownPosition(), QPoint((290 - first.width()) / 2, 0));
  ASSERT_TRUE(QTest::qWaitFor([&] { return MeanDifference(preview->Display->ShownPicture(), first) > 1.0; }, 3000));
  uitest::SaveScreenshot(form, "preview-playing");
  const QImage screen = form.screen()->grabWindow(0).toImage();
  screen.save(QString::fromStdString(uitest::Env("HALVEX_SCREENSHOTS")) + "/xvfb-preview-playing.png");

  // Space pauses, and plays again.
  QTest::keyClick(&form, Qt::Key_Space);
  ASSERT_TRUE(QTest::qWaitFor([&] { return preview->Play_Button->isVisible(); }, 3000));
  EXPECT_TRUE(preview->FFPlayer().Paused());
  QTest::keyClick(&form, Qt::Key_Space);
  ASSERT_TRUE(QTest::qWaitFor([&] { return preview->Pause_Button->isVisible(); }, 3000));

  // A snapshot while playing: the proposed name, JPEG chosen, saved where the test says, and the
  // preview plays on.
  QTemporaryDir shots;
  std::string proposed;
  preview->SnapshotDialog = [&](std::string &File, bool &JpegChosen) {
    proposed = File;
    EXPECT_TRUE(JpegChosen);
    File = shots.path().toStdString() + "/shot";
    return true;
  };
  preview->snap_buttonClick();
  const std::string base = proposed.substr(proposed.rfind('/') + 1);
  EXPECT_EQ(base.rfind("Title1(", 0), 0u) << proposed;
  EXPECT_EQ(base.size(), std::string("Title1(2014-01-02 03.04.05)").size()) << proposed;
  ASSERT_EQ(preview->LastSnapshotFile, shots.path().toStdString() + "/shot.jpg");
  QImage saved(QString::fromStdString(preview->LastSnapshotFile));
  ASSERT_FALSE(saved.isNull());
  EXPECT_EQ(saved.size(), QSize(640, 480));
  EXPECT_FALSE(preview->FFPlayer().Paused());

  // Paused, the JPEG brought to the panel's size is the picture on the panel and on the screen.
  preview->Pause_ButtonClick();
  ASSERT_TRUE(QTest::qWaitFor([&] { return preview->Play_Button->isVisible(); }, 3000));
  // The last queued picture and its paint may still follow the pause, as late as a loaded machine
  // lets them: the snapshot is taken again until it is the picture on the panel and on the screen
  // (a fault keeps them apart for good).
  QImage scaled, shown;
  double onPanel = 255, onScreen = 255;
  const bool matched = QTest::qWaitFor([&] {
    preview->snap_buttonClick();
    const QImage still(QString::fromStdString(preview->LastSnapshotFile));
    shown = preview->Display->ShownPicture();
    if (still.isNull() || shown.isNull())
      return false;
    scaled = still.scaled(shown.size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    onPanel = MeanDifference(scaled, shown);
    onScreen = MeanDifference(scaled, ScreenPicture(*preview->Display, shown));
    return onPanel < 6.0 && onScreen < 6.0;
  }, 5000);
  ASSERT_FALSE(shown.isNull());
  // Pictures a few pixels apart already differ by far more than the bound.
  const QImage shifted = shown.copy(shown.rect().translated(3, 0));
  const double offByThree = MeanDifference(scaled, shifted);
  std::fprintf(stderr, "snapshot against the panel: %.2f, against the screen: %.2f, 3 pixels off: %.2f\n", onPanel,
               onScreen, offByThree);
  EXPECT_TRUE(matched);
  EXPECT_LT(onPanel, 6.0);
  EXPECT_LT(onScreen, 6.0);
  EXPECT_GT(offByThree, 2 * 6.0);
  uitest::SaveScreenshot(form, "preview-paused");

  // A failing save says so.
  preview->SnapshotDialog = [](std::string &File, bool &) {
    File = "/no/such/folder/shot";
    return true;
  };
  preview->snap_buttonClick();
  EXPECT_EQ(port.LastMessage(), "Error, picture has not been saved.");

  preview->Stop_ButtonClick();
  ASSERT_TRUE(QTest::qWaitFor([&] { return !preview->Stop_Button->isEnabled(); }, 5000));
  EXPECT_TRUE(preview->Play_Button->isVisible());
  EXPECT_TRUE(preview->Play_Button->isEnabled());
  EXPECT_EQ(preview->bsSkinTrackBar1->value(), 0);
  form.Teardown();
}

// Mean of the three channels over a picture (0 for a black one).
double MeanLevel(const QImage &Picture) {
  const QImage p = Picture.convertToFormat(QImage::Format_RGB32);
  double sum = 0;
  for (int y = 0; y < p.height(); ++y)
    for (int x = 0; x < p.width(); ++x)
      sum += qRed(p.pixel(x, y)) + qGreen(p.pixel(x, y)) + qBlue(p.pixel(x, y));
  return p.isNull() ? 0 : sum / (3.0 * p.width() * p.height());
}

// The main window made, its preview's states recorded (and handled as ever).
struct TPreviewWindow {
  TPreviewWindow() {
    Made = Form.Create();
    Preview = Form.Part<TPreviewPart>();
    if (Preview)
      Preview->FFPlayer().SetOnState([this](TFFPlayer *, TPlayState State) {
        States.push_back(State);
        Preview->FFPlayerState(State);
      });
  }
  ~TPreviewWindow() { Form.Teardown(); }
  void Import(const std::vector<std::string> &Names) {
    std::vector<std::string> files;
    for (const std::string &name : Names)
      files.push_back(uitest::Fixture(name));
    Form.ImportFiles(files);
  }
  bool Reported(TPlayState State) const { return std::find(States.begin(), States.end(), State) != States.end(); }
  bool WaitReported(TPlayState State) {
    return QTest::qWaitFor([&] { return Reported(State); }, 10000);
  }
  // Played, then paused once it plays.
  bool PlayPaused() {
    States.clear();
    Preview->Play_ButtonClick();
    if (!WaitReported(psPlay))
      return false;
    Preview->Pause_ButtonClick();
    return WaitReported(psPause);
  }
  // Clicks row Row of the job list, as the user selects an item.
  void ClickJobRow(int Row) {
    auto *list = Form.findChild<QWidget *>("PaintBox1");
    ASSERT_NE(list, nullptr);
    QTest::mouseClick(list, Qt::LeftButton, {}, QPoint(200, 118 * Row + 50));
  }

  TProgramFolder Folder;
  TScriptedUserPort Port;
  TForm1 Form{Folder.Path(), &Port};
  bool Made = false;
  TPreviewPart *Preview = nullptr;
  std::vector<TPlayState> States;
};

// A freshly imported or newly selected item shows its picture and its duration while the player
// stays stopped, sharp on a doubled screen too; the player's pictures take its place (also in
// device pixels), and the still comes back once the player stops.
TEST(Screenshots, ASelectedItemShowsItsPictureAndDurationUntilPlayed) {
  TPreviewWindow w;
  ASSERT_TRUE(w.Made) << w.Port.LastMessage();
  w.Form.show();
  w.Import({"long_10s.avi", "h264_high_1080.mp4"});
  ASSERT_EQ(w.Form.State().ItemCount(), 2);
  TPreviewPart &preview = *w.Preview;
  TDisplay &display = *preview.Display;
  EXPECT_EQ(preview.FFPlayer().PlayState(), psStop);
  EXPECT_FALSE(preview.Stop_Button->isEnabled());
  EXPECT_FALSE(preview.snap_button->isEnabled());
  ASSERT_TRUE(display.HasStill());
  EXPECT_EQ(preview.DurationLabel->text(), "00:00:10");
  EXPECT_EQ(preview.Label8->text(), "00:00:00");
  // 640 x 480 fitted into 290 x 166 as the player fits it (220 x 166, 442 x 332 on a doubled
  // screen), centred, in the screen's pixels.
  const qreal ratio = display.devicePixelRatioF();
  EXPECT_NEAR(display.StillRect().x(), 35, 1);
  EXPECT_NEAR(display.StillRect().width(), 221, 1);
  EXPECT_EQ(display.StillRect().height(), 166);
  EXPECT_NEAR(display.ShownStill().width(), 221 * ratio, 2);
  EXPECT_EQ(display.ShownStill().height(), qRound(166 * ratio));
  EXPECT_GT(MeanLevel(display.ShownStill()), 40);
  EXPECT_GT(MeanLevel(display.grab().toImage()), 30); // not a black panel
  uitest::SaveScreenshot(w.Form, "preview-still");

  // The second item: its own picture (1920 x 1080 as 290 x 162) and duration (0.4 s).
  const QImage first = display.ShownStill();
  w.ClickJobRow(1);
  EXPECT_EQ(w.Form.State().CurrentItem, 1);
  EXPECT_EQ(preview.DurationLabel->text(), "00:00:00");
  EXPECT_EQ(display.StillRect().width(), 290);
  EXPECT_NEAR(display.StillRect().height(), 163, 1);
  EXPECT_GT(MeanDifference(display.ShownStill().scaled(first.size()), first), 1.0);

  // Played: the player's picture, painted in device pixels.
  w.ClickJobRow(0);
  ASSERT_TRUE(w.PlayPaused());
  ASSERT_TRUE(QTest::qWaitFor([&] { return !display.ShownPicture().isNull(); }, 5000));
  const QImage shown = display.ShownPicture();
  EXPECT_EQ(shown.devicePixelRatio(), ratio);
  EXPECT_EQ(shown.height(), qRound(166 * ratio));
  EXPECT_NEAR(shown.width(), 221 * ratio, 2);
  EXPECT_EQ(display.ShownPosition().y(), 0);
  EXPECT_NEAR(display.ShownPosition().x(), 35, 1);
  uitest::SaveScreenshot(w.Form, "preview-played");

  preview.Stop_ButtonClick();
  ASSERT_TRUE(w.WaitReported(psStop));
  ASSERT_TRUE(QTest::qWaitFor([&] { return display.ShownPicture().isNull(); }, 5000));
  EXPECT_TRUE(display.HasStill());
  EXPECT_GT(MeanLevel(display.grab().toImage()), 30);

  // An empty list leaves nothing on the panel.
  w.Form.State().JobList.clear();
  w.Form.State().CurrentItem = -1;
  preview.JobListChanged();
  EXPECT_FALSE(display.HasStill());
  EXPECT_EQ(preview.DurationLabel->text(), "00:00:00");
}

// Dragging the position bar pauses the preview, seeks with waiting at each move and once more
// with SeekAny on release, resumes, and position events leave the bar alone until seek_timer
// ends the quiet period.
TEST(Preview, DraggingThePositionBarSeeksAndKeepsTheBarQuietAfterwards) {
  TPreviewWindow w;
  ASSERT_TRUE(w.Made) << w.Port.LastMessage();
  w.Import({"long_10s.avi"});
  TPreviewPart &preview = *w.Preview;
  preview.Play_ButtonClick();
  ASSERT_TRUE(w.WaitReported(psPlay));
  QSlider &bar = *preview.bsSkinTrackBar1;
  bar.setSliderDown(true); // the left button down on the bar
  bar.setValue(140);       // 140 / 279 of 10 s: 5.02 s
  EXPECT_TRUE(preview.Dragging);
  EXPECT_TRUE(preview.QuietAfterSeek);
  EXPECT_TRUE(preview.ResumeAfterSeek);
  EXPECT_TRUE(preview.FFPlayer().Paused());
  EXPECT_EQ(preview.Gauge1->width(), 133); // round(140 x 0.9535)
  ASSERT_TRUE(QTest::qWaitFor([&] {
    int64_t pts = 0;
    preview.FFPlayer().CaptureCurrentFrame(pts);
    return pts > 4000000;
  }, 5000));
  int64_t pts = 0;
  preview.FFPlayer().CaptureCurrentFrame(pts);
  EXPECT_LE(pts, 5200000);
  EXPECT_TRUE(preview.FFPlayer().Paused());
  bar.setSliderDown(false); // released
  EXPECT_FALSE(preview.Dragging);
  EXPECT_FALSE(preview.ResumeAfterSeek);
  EXPECT_TRUE(preview.seek_timer->isActive());
  EXPECT_EQ(preview.seek_timer->interval(), 5000);
  ASSERT_TRUE(w.WaitReported(psResume));
  EXPECT_FALSE(preview.FFPlayer().Paused());

  // Quiet: a position moves the time but not the bar, until the timer fires.
  preview.FFPlayerPosition(1000000);
  EXPECT_EQ(preview.Label8->text(), "00:00:01");
  EXPECT_EQ(bar.value(), 140);
  preview.seek_timerTimer();
  EXPECT_FALSE(preview.QuietAfterSeek);
  EXPECT_FALSE(preview.seek_timer->isActive());
  preview.FFPlayerPosition(8000000);
  EXPECT_EQ(bar.value(), 279 * int64_t{8000000} / preview.PreviewDuration);
  EXPECT_EQ(preview.Label8->text(), "00:00:08");
  // It plays on from the new place.
  ASSERT_TRUE(QTest::qWaitFor([&] { return preview.FFPlayer().CurrentPosition() > 5200000; }, 5000));
}

// At the end the preview pauses and goes back to the start; Play then resumes from there.
TEST(Preview, AtTheEndThePreviewPausesAtTheStartAndPlayResumes) {
  TPreviewWindow w;
  ASSERT_TRUE(w.Made) << w.Port.LastMessage();
  w.Import({"avi_mpeg4_mp3.avi"});
  TPreviewPart &preview = *w.Preview;
  preview.Play_ButtonClick();
  ASSERT_TRUE(w.WaitReported(psPlay));
  preview.FFPlayer().Seek(0, true, preview.PreviewDuration - 300000);
  ASSERT_TRUE(w.WaitReported(psEnd));
  ASSERT_TRUE(w.WaitReported(psPause));
  EXPECT_FALSE(preview.Play_Button->isHidden());
  EXPECT_TRUE(preview.Play_Button->isEnabled());
  EXPECT_TRUE(preview.Pause_Button->isHidden());
  EXPECT_TRUE(preview.FFPlayer().Paused());
  ASSERT_TRUE(QTest::qWaitFor([&] {
    int64_t pts = -1;
    preview.FFPlayer().CaptureCurrentFrame(pts);
    return pts >= 0 && pts < 200000;
  }, 5000));
  // The bar and the time follow the picture back to the start.
  ASSERT_TRUE(QTest::qWaitFor([&] { return preview.bsSkinTrackBar1->value() < 20; }, 5000));
  EXPECT_EQ(preview.Label8->text(), "00:00:00");
  preview.Play_ButtonClick();
  ASSERT_TRUE(w.WaitReported(psResume));
  EXPECT_FALSE(preview.FFPlayer().Paused());
  EXPECT_LT(preview.FFPlayer().CurrentPosition(), 1500000);
}

// Sound off and on, and the volume bar: the player follows, and a Play takes both.
TEST(Preview, MuteAndVolumeReachThePlayer) {
  TPreviewWindow w;
  ASSERT_TRUE(w.Made) << w.Port.LastMessage();
  w.Import({"avi_mpeg4_mp3.avi"});
  TPreviewPart &preview = *w.Preview;
  TFFPlayer &player = preview.FFPlayer();
  EXPECT_EQ(preview.bsSkinTrackBar2->value(), 80);
  preview.bsSkinTrackBar2->setValue(64);
  EXPECT_EQ(player.AudioVolume(), 64);
  EXPECT_EQ(preview.Gauge2->width(), 36); // round(64 x 0.5585)
  preview.SOUND_buttonClick();
  EXPECT_TRUE(preview.SOUND_button->isHidden());
  EXPECT_FALSE(preview.Mute_button->isHidden());
  EXPECT_TRUE(player.Mute());
  EXPECT_FALSE(preview.bsSkinTrackBar2->isEnabled());
  player.SetMute(false);
  player.SetAudioVolume(128);
  preview.Play_ButtonClick();
  EXPECT_TRUE(player.Mute());
  EXPECT_EQ(player.AudioVolume(), 64);
  preview.Mute_buttonClick();
  EXPECT_FALSE(preview.SOUND_button->isHidden());
  EXPECT_TRUE(preview.Mute_button->isHidden());
  EXPECT_FALSE(player.Mute());
  EXPECT_TRUE(preview.bsSkinTrackBar2->isEnabled());
}

// The snapshot menu: where it opens, JPEG or BMP written to the settings, the folder choice (the
// shown folder kept when cancelled); the proposed name taken as it is; with "BMP" checked and the
// JPEG type chosen the file is a JPEG; without a picture nothing is saved.
TEST(Preview, SnapshotMenuFormatFolderAndNames) {
  TPreviewWindow w;
  ASSERT_TRUE(w.Made) << w.Port.LastMessage();
  TPreviewPart &preview = *w.Preview;
  w.Form.show();
  preview.snot_buttonClick();
  ASSERT_TRUE(QTest::qWaitFor([&] { return preview.snap_menu->isVisible(); }, 2000));
  EXPECT_EQ(preview.snap_menu->pos(), preview.snot_button->mapToGlobal(QPoint(0, preview.snot_button->height())));
  preview.snap_menu->hide();
  EXPECT_TRUE(preview.Jpeg1->isChecked());
  preview.Bmp1Click();
  EXPECT_TRUE(preview.Bmp1->isChecked());
  EXPECT_FALSE(preview.Jpeg1->isChecked());
  EXPECT_EQ(TSettings(w.Folder.Path()).Snap(), "BMP");

  QTemporaryDir shots;
  const std::string shotsDir = shots.path().toStdString();
  w.Port.FolderAnswers.push_back(shotsDir);
  preview.Selectoutputfolder1Click();
  EXPECT_EQ(TSettings(w.Folder.Path()).SnapDIR(), shotsDir);
  w.Port.FolderAnswers.push_back(""); // cancelled: the shown folder is written
  preview.Selectoutputfolder1Click();
  EXPECT_EQ(TSettings(w.Folder.Path()).SnapDIR(), shotsDir + "/");

  // Stopped: no picture, nothing asked, saved or said.
  w.Import({"long_10s.avi"});
  const size_t messages = w.Port.Messages.size();
  int asked = 0;
  preview.SnapshotDialog = [&](std::string &, bool &) { return ++asked > 0; };
  preview.snap_buttonClick();
  EXPECT_EQ(asked, 0);
  EXPECT_TRUE(preview.LastSnapshotFile.empty());

  ASSERT_TRUE(w.PlayPaused());
  std::string proposed;
  bool typeOffered = true;
  preview.SnapshotDialog = [&](std::string &File, bool &JpegChosen) {
    proposed = File;
    typeOffered = JpegChosen;
    JpegChosen = true; // the JPEG type chosen, the proposed name kept
    return true;
  };
  preview.snap_buttonClick();
  EXPECT_FALSE(typeOffered); // "BMP" checked presets the BMP entry
  EXPECT_EQ(proposed.rfind(shotsDir + "/Title1(", 0), 0u) << proposed;
  ASSERT_EQ(preview.LastSnapshotFile, proposed + ".jpg");
  QFile jpeg(QString::fromStdString(preview.LastSnapshotFile));
  ASSERT_TRUE(jpeg.open(QIODevice::ReadOnly));
  EXPECT_EQ(jpeg.read(2), QByteArray("\xFF\xD8", 2));
  EXPECT_TRUE(preview.FFPlayer().Paused()); // paused before, paused after

  preview.Jpeg1Click();
  EXPECT_EQ(TSettings(w.Folder.Path()).Snap(), "JPEG");
  preview.SnapshotDialog = [&](std::string &File, bool &JpegChosen) {
    typeOffered = JpegChosen;
    JpegChosen = false; // the BMP entry
    File = shotsDir + "/still.jpg";
    return true;
  };
  preview.snap_buttonClick();
  EXPECT_TRUE(typeOffered);
  ASSERT_EQ(preview.LastSnapshotFile, shotsDir + "/still.bmp");
  QFile bmp(QString::fromStdString(preview.LastSnapshotFile));
  ASSERT_TRUE(bmp.open(QIODevice::ReadOnly));
  EXPECT_EQ(bmp.read(2), QByteArray("BM"));
  EXPECT_EQ(QImage(QString::fromStdString(preview.LastSnapshotFile)).size(), QSize(640, 480));
  EXPECT_EQ(w.Port.Messages.size(), messages);
}

TEST(Preview, AShortPreviewOnlyFlashesThePauseButton) {
  TProgramFolder folder;
  TScriptedUserPort port;
  TForm1 form(folder.Path(), &port);
  ASSERT_TRUE(form.Create()) << port.LastMessage();
  auto *preview = form.Part<TPreviewPart>();
  ASSERT_NE(preview, nullptr);
  form.ImportFiles({uitest::Fixture("h264_high_1080.mp4")}); // 0.4 s
  ASSERT_EQ(form.State().ItemCount(), 1);
  ASSERT_TRUE(preview->Play_Button->isEnabled());
  preview->Play_ButtonClick();
  EXPECT_FALSE(preview->Play_Button->isHidden());
  EXPECT_TRUE(preview->Pause_Button->isHidden());
  EXPECT_EQ(preview->FFPlayer().PlayState(), psStop);
  form.Teardown();
}

} // namespace
} // namespace halvex
