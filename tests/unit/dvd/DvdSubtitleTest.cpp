// The subtitle id of an "opendvd:" address, and a subtitle chosen in it showing in the preview
// player: the fixture disc's subtitle, a yellow box at (40, 240) of 200x24 pixels from 0.5 s to
// 3.5 s, is on the picture shown at about 1 s, in the disc's colour, with the subtitle chosen and
// not without it.
// Conversions are checked end to end in the integration tests (halvex convert --subtitle).
#include <gtest/gtest.h>

#include <cstdlib>
#include <mutex>
#include <string>

#include "dvd/DVDPlugIn.h"
#include "DvdDecodingTest.h"
#include "DvdTestUtil.h"
#include "engine/FFLoad.h"
#include "engine/FFProtocol.h"
#include "media/FFPlay.h"
#include "media/VideoSurface.h"
#include "platform/Bitmap.h"
#include "platform/MainThread.h"

namespace halvex {
namespace {

using testing::DvdFixture;
using testing::PluginFolder;

class TCountingSurface : public TVideoSurface {
public:
  void GetSurfaceSize(int &Width, int &Height) override {
    Width = 352;
    Height = 288;
  }
  void PresentPicture(const TBitmap &, int, int, int, int) override {}
  void ClearSurface() override {}
};

class DvdSubtitleTest : public testing::TDvdDecodingTest {};

TEST(DvdSubtitleAddress, TheSubtitleIdComesFromAnOpenDvdAddressOnly) {
  const struct {
    std::string Address;
    int Id;
  } cases[] = {
      {ComposeDvdAddress("/media/MY DVD", 1, 1, 3, 128, 0x21, 2, 0), 0x21},
      {ComposeDvdAddress("/media/MY DVD", 1, 1, 3, 128, DvdNoSubtitleID, 2, 0), AddressNoSubtitleID},
      {"OPENDVD:/d|title=1,subtitleid=32", 32},
      {"opendvd:/d|Title=1", AddressNoSubtitleID},
      {"opendvd:/d|Title=1,SubtitleID=x", AddressNoSubtitleID},
      {"/videos/clip|SubtitleID=32.mpg", AddressNoSubtitleID},
  };
  for (const auto &c : cases)
    EXPECT_EQ(AddressSubtitleID(c.Address), c.Id) << c.Address;
}

TEST_F(DvdSubtitleTest, TheChosenSubtitleShowsInThePlayer) {
  for (const int subtitleId : {DvdNoSubtitleID, 0x20}) {
    SCOPED_TRACE(subtitleId);
    TFFPlayer player;
    if (!player.LoadLibraries("", true))
      GTEST_SKIP() << "libraries: " << player.LastErrorMessage();
    TCountingSurface surface;
    const std::string address = ComposeDvdAddress(DvdFixture("dvd.iso"), 1, 1, 2, DvdNoAudioID, subtitleId, 0, 0);
    ASSERT_TRUE(player.Open(address, &surface, false)) << player.LastErrorMessage();
    // Played to past 1 s (well inside the subtitle's time), then held there.
    ASSERT_TRUE(WaitPumping([&] { return player.CurrentPosition() >= 1000000; }, 60000));
    player.Pause();
    ASSERT_TRUE(WaitPumping([&] { return player.Paused(); }, 10000));
    player.SetBitsPixel(24);
    int64_t pts = -1;
    const TBitmap &picture = player.CaptureCurrentFrame(pts);
    ASSERT_EQ(picture.Width(), 352);
    ASSERT_EQ(picture.Height(), 288);
    ASSERT_GT(pts, 600000);
    ASSERT_LT(pts, 3400000);
    // The box less a border of 2 pixels: the share of its pixels that are yellow (BGR).
    int yellow = 0, count = 0;
    for (int y = 242; y < 262; ++y) {
      const uint8_t *line = picture.ScanLine(y);
      for (int x = 42; x < 238; ++x, ++count)
        yellow += line[x * 3] < 60 && line[x * 3 + 1] > 200 && line[x * 3 + 2] > 200;
    }
    if (subtitleId == DvdNoSubtitleID)
      EXPECT_LT(yellow, count / 2); // the test picture
    else
      EXPECT_EQ(yellow, count);
    player.Stop(true);
    ProcessPendingMessages();
  }
}

} // namespace
} // namespace halvex
