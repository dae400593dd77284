// Deinterlace=1 in an "opendvd:" address: the probe's and the player's pictures of an interlaced
// title have their fields blended (the stripes of the fixture comb without it). Conversions are
// checked end to end in the integration tests (halvex convert --deinterlace).
#include <gtest/gtest.h>

#include <cstdlib>
#include <mutex>
#include <string>

#include "dvd/DVDPlugIn.h"
#include "DvdDecodingTest.h"
#include "DvdTestUtil.h"
#include "engine/FFLoad.h"
#include "engine/FFProtocol.h"
#include "jobs/JobItems.h"
#include "media/FFDecode.h"
#include "media/FFPlay.h"
#include "media/VideoSurface.h"
#include "platform/Bitmap.h"
#include "platform/MainThread.h"

namespace halvex {
namespace {

using testing::DvdFixture;
using testing::PluginFolder;

// Combing: the mean distance of each line from the middle of its two neighbours, on the green
// channel of a 24- or 32-bit picture (the fixture is grey). 0 for a picture without combing.
double Combing(const TBitmap &Picture) {
  const int bytes = Picture.BitsPixel() / 8;
  double sum = 0;
  int count = 0;
  for (int y = 1; y + 1 < Picture.Height(); ++y) {
    const uint8_t *above = Picture.ScanLine(y - 1), *line = Picture.ScanLine(y), *below = Picture.ScanLine(y + 1);
    for (int x = 0; x < Picture.Width(); ++x, ++count)
      sum += std::abs(2 * line[x * bytes + 1] - above[x * bytes + 1] - below[x * bytes + 1]) / 2.0;
  }
  return count ? sum / count : 0;
}

std::string Address(int Deinterlace) {
  return ComposeDvdAddress(DvdFixture("interlaced_dvd"), 1, 1, 1, DvdNoAudioID, 0, 0, Deinterlace);
}

class DvdDeinterlaceTest : public testing::TDvdDecodingTest {};

TEST(DvdDeinterlaceAddress, OnlyAnOpenDvdAddressWithANonZeroFlagAsks) {
  const struct {
    std::string Address;
    bool Asks;
  } cases[] = {
      {ComposeDvdAddress("/media/MY DVD", 1, 1, 3, 128, 0, 2, 1), true},
      {ComposeDvdAddress("/media/MY DVD", 1, 1, 3, 128, 0, 2, 0), false},
      {"OPENDVD:/d|title=2,deinterlace=1", true},
      {"opendvd:/d|Deinterlace=2,Title=1", true},
      {"opendvd:/a|Deinterlace=1,b|Title=1,Deinterlace=0", false}, // the options follow the last "|"
      {"opendvd:/d|Title=1,Deinterlace=", false},
      {"opendvd:/d|Title=1,Deinterlace=yes", false},
      {"/videos/clip|Deinterlace=1.mpg", false},
  };
  for (const auto &c : cases)
    EXPECT_EQ(AddressAsksDeinterlace(c.Address), c.Asks) << c.Address;
}

TEST_F(DvdDeinterlaceTest, TheProbesPicturesAreBlended) {
  double combing[2] = {};
  for (int deinterlace : {0, 1}) {
    SCOPED_TRACE(deinterlace);
    TFFDecoder decoder;
    decoder.SetBitsPixel(24);
    ASSERT_TRUE(decoder.OpenMedia(Address(deinterlace))) << decoder.LastErrorMessage();
    for (int i = 0; i < 10; ++i)
      ASSERT_TRUE(decoder.DecodeVideoFrame(-1));
    TBitmap picture;
    ASSERT_TRUE(decoder.FrameToBitmap(picture));
    EXPECT_EQ(picture.Width(), 352);
    EXPECT_EQ(picture.Height(), 288);
    combing[deinterlace] = Combing(picture);
    EXPECT_FALSE(decoder.Deinterlace()); // the caller's own choice stays off
  }
  EXPECT_GT(combing[0], 5.0);
  EXPECT_LT(combing[1], combing[0] / 10) << combing[0] << " " << combing[1];
}

class TLastPicture : public TVideoSurface {
public:
  void GetSurfaceSize(int &Width, int &Height) override {
    Width = 352;
    Height = 288;
  }
  void PresentPicture(const TBitmap &, int, int, int, int) override {
    std::lock_guard<std::mutex> lock(Lock);
    ++Presented;
  }
  void ClearSurface() override {}
  int PresentedCount() {
    std::lock_guard<std::mutex> lock(Lock);
    return Presented;
  }

private:
  std::mutex Lock;
  int Presented = 0;
};

TEST_F(DvdDeinterlaceTest, ThePlayersPicturesAreBlended) {
  double combing[2] = {};
  for (int deinterlace : {0, 1}) {
    SCOPED_TRACE(deinterlace);
    TFFPlayer player;
    if (!player.LoadLibraries("", true))
      GTEST_SKIP() << "libraries: " << player.LastErrorMessage();
    TLastPicture surface;
    ASSERT_TRUE(player.Open(Address(deinterlace), &surface, true)) << player.LastErrorMessage();
    ASSERT_TRUE(WaitPumping([&] { return surface.PresentedCount() > 0; }, 5000));
    player.SetBitsPixel(24);
    const TBitmap &picture = player.CaptureCurrentFrame();
    ASSERT_EQ(picture.Height(), 288);
    combing[deinterlace] = Combing(picture);
    player.Stop(true);
    ProcessPendingMessages();
  }
  EXPECT_GT(combing[0], 5.0);
  EXPECT_LT(combing[1], combing[0] / 10) << combing[0] << " " << combing[1];
}

} // namespace
} // namespace halvex
