// The engine's own preview window: made once per task with Preview on, fed pictures of the running
// conversion, and let go (Preview off for the task) once the user closed it.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "engine/FFEncode.h"
#include "engine/FFLoad.h"
#include "platform/Bitmap.h"
#include "platform/MainThread.h"
#include "unit/engine/EngineTestSupport.h"

namespace halvex {
namespace {

struct TCounts {
  int Made = 0, Shown = 0, Freed = 0, Width = 0;
};

// A window that the user closes after its second picture.
class TClosingWindow : public TPreviewWindow {
public:
  explicit TClosingWindow(TCounts &Counts) : FCounts(Counts) { ++FCounts.Made; }
  ~TClosingWindow() override { ++FCounts.Freed; }
  bool ShowFrame(const TBitmap &Bitmap, int64_t, int) override {
    FCounts.Width = Bitmap.Width();
    // The task shows at most one picture per tenth of a second: holding the first picture that long
    // makes sure a second one comes however fast the machine converts.
    if (FCounts.Shown == 0)
      std::this_thread::sleep_for(std::chrono::milliseconds(150));
    return ++FCounts.Shown < 2;
  }

private:
  TCounts &FCounts;
};

TEST(PreviewWindow, ATaskMakesItsWindowOnceAndLetsItGoWhenClosed) {
  SetMainThread();
  ASSERT_TRUE(FFLoader().LoadLibraries(FullLibrarySet)) << FFLoader().LastLoadError();
  const std::string out = std::filesystem::temp_directory_path() / ("halvex_preview_" + std::to_string(getpid()) + ".nut");
  TCounts counts;
  {
    TFFEncoder encoder;
    encoder.PreviewWindowFactory = [&] { return std::make_unique<TClosingWindow>(counts); };
    encoder.SetPreview(true);
    ASSERT_GE(encoder.AddTask(enginetest::Fixture("long_10s.avi")), 0) << encoder.LastErrorMessage();
    TOutputOptions options;
    options.Options = "-c:v rawvideo -pix_fmt yuv420p -s 160x120 -an";
    ASSERT_GE(encoder.SetOutput(0, out, &options), 0) << encoder.LastErrorMessage();
    encoder.StartTask(0);
    EXPECT_EQ(counts.Made, 1);
    EXPECT_EQ(counts.Shown, 2) << "no picture after the window was closed";
    EXPECT_EQ(counts.Freed, 1);
    EXPECT_EQ(counts.Width, 160);
    EXPECT_FALSE(encoder.Task(0)->Preview());
  }
  std::filesystem::remove(out);

  // Without a factory the preview shows nothing and goes off at once.
  TFFEncoder encoder;
  encoder.SetPreview(true);
  ASSERT_GE(encoder.AddTask(enginetest::Fixture("long_10s.avi")), 0);
  TOutputOptions options;
  options.Options = "-c:v rawvideo -pix_fmt yuv420p -s 160x120 -an -t 1";
  ASSERT_GE(encoder.SetOutput(0, out, &options), 0);
  encoder.StartTask(0);
  EXPECT_FALSE(encoder.Task(0)->Preview());
  std::filesystem::remove(out);
}

} // namespace
} // namespace halvex
