// The main window's preview: an imported file plays in Display, the controls follow the player's
// states, and a snapshot saved as JPEG shows the picture on the panel. The playing case runs under
// a real X server (ctest ui_xvfb_preview): the screen itself is captured while the file plays.
#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QScreen>
#include <QSlider>
#include <QTemporaryDir>
#include <QTest>

#include <cmath>
#include <cstdlib>

#include "media/FFPlay.h"
#include "media/ui/Display.h"
#include "media/ui/PreviewPane.h"
#include "platform/UserPort.h"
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
