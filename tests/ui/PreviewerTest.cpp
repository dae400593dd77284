// The preview window: a picture from a task's thread appears in a tool window sized to it and
// captioned with its time; the close box makes the next picture report false.
#include <gtest/gtest.h>

#include <QApplication>
#include <QPointer>
#include <QTest>

#include <thread>

#include "engine/ui/Previewer.h"
#include "platform/Bitmap.h"

namespace halvex {
namespace {

TPreviewerForm *FindForm() {
  for (QWidget *w : QApplication::topLevelWidgets())
    if (auto *form = qobject_cast<TPreviewerForm *>(w))
      return form;
  return nullptr;
}

TEST(Previewer, PicturesFromATaskThreadShowUntilTheWindowIsClosed) {
  EXPECT_EQ(PreviewCaption(INT64_MIN), "N/A");
  TBitmap bitmap(64, 48, 24);
  for (int y = 0; y < 48; ++y)
    for (int x = 0; x < 64; ++x) {
      uint8_t *p = bitmap.ScanLine(y) + x * 3;
      p[0] = 0x20, p[1] = 0x40, p[2] = 0xC0; // B, G, R
    }
  auto previewer = std::make_unique<TPreviewer>();
  bool shown = false;
  std::thread task([&] { shown = previewer->ShowFrame(bitmap, 3723456000LL, 1); });
  task.join();
  EXPECT_TRUE(shown);
  ASSERT_TRUE(QTest::qWaitFor([] { return FindForm() != nullptr; }, 5000));
  QPointer<TPreviewerForm> form = FindForm();
  EXPECT_EQ(form->windowTitle(), "01:02:03.456");
  EXPECT_EQ(form->size(), QSize(64, 48));
  EXPECT_EQ(form->Picture().pixelColor(10, 10), QColor(0xC0, 0x40, 0x20));

  form->close(); // only marks it closed
  EXPECT_TRUE(form->isVisible());
  std::thread again([&] { shown = previewer->ShowFrame(bitmap, 0, 2); });
  again.join();
  EXPECT_FALSE(shown);
  previewer.reset(); // the task lets it go: the window goes in the main thread
  ASSERT_TRUE(QTest::qWaitFor([&] { return form.isNull(); }, 5000));
}

} // namespace
} // namespace halvex
