// The image button's strip, states and fade; the options dialog's Cancel and Default.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPainter>

#include "options/ui/Form_option.h"
#include "shell/Settings.h"
#include "shell/ui/QovButton.h"
#include "ui/UiSupport.h"

namespace halvex {
namespace {

// A strip of four plain states: 0 black, 1 white, 2 red, 3 grey.
QPixmap Strip(int Width, int Height) {
  QPixmap strip(Width, Height);
  QPainter p(&strip);
  const QColor colours[4] = {Qt::black, Qt::white, Qt::red, Qt::gray};
  // A strip 436 wide gives four states of 109 pixels, starting at 0, 109, 218 and 327.
  for (int k = 0; k < 4; ++k)
    p.fillRect(k * Width / 4, 0, Width / 4, Height, colours[k]);
  return strip;
}

TEST(QovButton, StripSizesTheButtonAndDisabledIgnoresTheMouse) {
  TQovButton button;
  EXPECT_EQ(button.size(), QSize(105, 105));
  button.SetPicture(Strip(436, 62));
  // The button takes the size of one state, 436 / 4 = 109, not of the whole strip.
  EXPECT_EQ(button.size(), QSize(109, 62));
  EXPECT_TRUE(button.Ani());
  button.setEnabled(false);
  button.MouseEnter();
  EXPECT_FALSE(button.FadeRunning());
  button.MouseLeave();
  EXPECT_FALSE(button.FadeRunning());
  EXPECT_EQ(button.FadePosition(), 0);
  EXPECT_EQ(button.grab().toImage().pixelColor(50, 30), QColor(Qt::gray)); // state 3
}

// Each tick moves the fade by 10, so six ticks reach 60. Leaving then has to start from 60 and not
// from the full 255, which the count of seven ticks checks.
TEST(QovButton, QuickEnterLeaveFadesBackFromWhereItWas) {
  TQovButton button;
  button.SetPicture(Strip(436, 62));
  button.show();
  button.MouseEnter();
  ASSERT_TRUE(button.FadingIn());
  for (int i = 0; i < 6; ++i)
    button.FadeTick();
  EXPECT_EQ(button.FadePosition(), 60);
  // The blend at 50: 0 + (50 * 255) >> 8 = 49.
  EXPECT_EQ(button.grab().toImage().pixelColor(50, 30), QColor(49, 49, 49));
  button.MouseLeave();
  EXPECT_TRUE(button.FadingOut());
  int ticks = 0;
  // The limit of 40 keeps a fade that does not stop from hanging the test.
  while (button.FadeRunning() && ticks < 40) {
    button.FadeTick();
    ++ticks;
  }
  EXPECT_EQ(ticks, 7); // 60, 50 ... 0, then past 0
  EXPECT_EQ(button.ShownState(), 0);
  // A full fade in takes 26 ticks.
  button.MouseEnter();
  ticks = 0;
  while (button.FadeRunning() && ticks < 40) {
    button.FadeTick();
    ++ticks;
  }
  // After 25 ticks the fade is at 250; the 26th would reach 260, so it ends there and the position
  // is held at 255.
  EXPECT_EQ(ticks, 26);
  EXPECT_EQ(button.ShownState(), 1);
  EXPECT_EQ(button.FadePosition(), 255);
}

TEST(OptionsDialog, CancelRestoresTheBatchCountAndDefaultStoresTheDefaults) {
  uitest::TProgramFolder folder;
  const TSettings settings(folder.Path());
  // Written before the dialog is built, which has to pick the value up from the settings.
  settings.WriteBatchCount(2);
  TForm_option dialog(settings);
  EXPECT_EQ(dialog.ComboBox2->currentIndex(), 2);
  dialog.show(); // the snapshot
  dialog.ComboBox2->setCurrentIndex(4);
  EXPECT_EQ(settings.BatchCount(), 4); // written at once
  dialog.CANCEL_BUTTONClick();
  EXPECT_EQ(dialog.ComboBox2->currentIndex(), 2);
  EXPECT_EQ(settings.BatchCount(), 2);
  EXPECT_EQ(dialog.RunOptions().BatchIndex, 2);

  dialog.show();
  // Moves values away from their defaults first, so that the checks after the reset can show a
  // change.
  dialog.SetCompletionAction(caExit);
  dialog.Sound_complete->setChecked(false);
  // Edit3 follows the sound box: unticking disables it, and the reset must enable it again.
  EXPECT_FALSE(dialog.Edit3->isEnabled());
  dialog.RESETALL_BUTTONClick();
  dialog.OK_BUTTONClick();
  EXPECT_EQ(settings.ThreadMode(), 3);
  EXPECT_EQ(settings.BatchCount(), 0);
  EXPECT_TRUE(settings.Sound());
  EXPECT_TRUE(settings.Updata());
  EXPECT_EQ(settings.Autoupdata(), 1);
  EXPECT_EQ(settings.SoundFile(), folder.Path() + "/Complete.wav");
  EXPECT_EQ(dialog.CompletionAction(), caNoAction);
  EXPECT_TRUE(dialog.Edit3->isEnabled());
}

} // namespace
} // namespace halvex
