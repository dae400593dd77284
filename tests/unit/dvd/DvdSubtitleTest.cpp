// The subtitle id of an "opendvd:" address, and a subtitle chosen in it showing in the preview
// player: the fixture disc's subtitle, a yellow box at (40, 240) of 200x24 pixels from 0.5 s to
// 3.5 s, is on the picture shown at about 1 s, in the disc's colour, with the subtitle chosen and
// not without it; the same in the pictures of the frame grabber, read on or sought.
// Conversions are checked end to end in the integration tests (halvex convert --subtitle).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include "dvd/DVDPlugIn.h"
#include "DvdDecodingTest.h"
#include "DvdTestUtil.h"
#include "engine/FFLoad.h"
#include "engine/FFProtocol.h"
#include "media/FFDecode.h"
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

// The share of the fixture's subtitle box (less a border of 2 pixels) that is yellow in a 24-bit
// picture (BGR): 1 with the subtitle, well below 1/2 on the test picture.
double YellowShare(const TBitmap &Picture) {
  int yellow = 0, count = 0;
  for (int y = 242; y < 262; ++y) {
    const uint8_t *line = Picture.ScanLine(y);
    for (int x = 42; x < 238; ++x, ++count)
      yellow += line[x * 3] < 60 && line[x * 3 + 1] > 200 && line[x * 3 + 2] > 200;
  }
  return static_cast<double>(yellow) / count;
}

std::string TitleAddress(int SubtitleId) {
  return ComposeDvdAddress(DvdFixture("dvd.iso"), 1, 1, 2, DvdNoAudioID, SubtitleId, 0, 0);
}

// Decodes on to the first picture at or after TimeUs (as the editor fetches one) and gives its
// share of yellow box; the picture's time lands in PtsUs.
double YellowAt(TFFDecoder &Decoder, int64_t TimeUs, int64_t &PtsUs) {
  TBitmap picture;
  do {
    if (!Decoder.DecodeVideoFrame(-1)) {
      ADD_FAILURE() << "no picture at " << TimeUs << ": " << Decoder.LastErrorMessage();
      return -1;
    }
  } while (Decoder.FramePTS() != DecoderNoPTS && Decoder.FramePTS() + 20000 < TimeUs);
  PtsUs = Decoder.FramePTS();
  if (!Decoder.FrameToBitmap(picture) || picture.Width() != 352 || picture.Height() != 288) {
    ADD_FAILURE() << "no 352x288 bitmap at " << TimeUs;
    return -1;
  }
  return YellowShare(picture);
}

TEST_F(DvdSubtitleTest, TheChosenSubtitleIsInTheGrabbersPictures) {
  // Read on from the start, then sought back and forth (the title's seeks land on the key picture
  // after the time, 2.4 s for 2 s): the box is on the pictures from 0.5 s to 3.5 s only, and the
  // pictures found are those found without the subtitle.
  enum TStep { ReadOn, Seek, SeekBack };
  const struct {
    TStep Step;
    int64_t TimeUs;
  } steps[] = {
      {ReadOn, 200000},  {ReadOn, 2000000},   {ReadOn, 3800000}, {SeekBack, 2000000}, {SeekBack, 200000},
      {Seek, 3800000},   {SeekBack, 1000000}, {Seek, 2000000},   {SeekBack, 3000000}, {Seek, 2000000},
      {ReadOn, 3800000},
  };
  std::vector<int64_t> found[2];
  for (const int subtitleId : {DvdNoSubtitleID, 0x20}) {
    SCOPED_TRACE(subtitleId);
    const bool chosen = subtitleId != DvdNoSubtitleID;
    TFFDecoder decoder;
    decoder.SetBitsPixel(24);
    ASSERT_TRUE(decoder.OpenMedia(TitleAddress(subtitleId))) << decoder.LastErrorMessage();
    EXPECT_EQ(decoder.SourceSubtitleID(), subtitleId);
    for (const auto &step : steps) {
      SCOPED_TRACE(::testing::Message() << "step " << step.Step << " to " << step.TimeUs);
      if (step.Step != ReadOn) {
        ASSERT_TRUE(decoder.SeekMedia(step.TimeUs, step.Step == SeekBack ? TDecoderSeekFlags{SeekBackward} : 0u))
            << decoder.LastErrorMessage();
      }
      int64_t pts = -1;
      const double yellow = YellowAt(decoder, step.TimeUs, pts);
      found[chosen].push_back(pts);
      EXPECT_GE(pts, step.TimeUs - 20000);
      if (step.Step == ReadOn) {
        EXPECT_LE(pts, step.TimeUs + 40000);
      }
      if (chosen && pts >= 500000 && pts < 3500000)
        EXPECT_EQ(yellow, 1.0) << pts;
      else
        EXPECT_LT(yellow, 0.5) << pts;
    }
    EXPECT_EQ(decoder.SubtitleStreamIndex() >= 0, chosen);
  }
  EXPECT_EQ(found[1], found[0]);
  // Both sides of the subtitle's time were seen.
  EXPECT_NE(std::count_if(found[1].begin(), found[1].end(), [](int64_t t) { return t >= 500000 && t < 3500000; }), 0);
  EXPECT_NE(std::count_if(found[1].begin(), found[1].end(), [](int64_t t) { return t < 500000; }), 0);
  EXPECT_NE(std::count_if(found[1].begin(), found[1].end(), [](int64_t t) { return t >= 3500000; }), 0);
}

TEST_F(DvdSubtitleTest, EveryPictureOfTheTitleHasTheSubtitleOfItsTime) {
  // Read from start to end: the subtitle, sent about 0.5 s after the pictures of its time, is on
  // each picture from 0.5 s to 3.5 s, and the pictures read ahead for it all come, in order.
  std::vector<int64_t> times[2];
  for (const int subtitleId : {DvdNoSubtitleID, 0x20}) {
    SCOPED_TRACE(subtitleId);
    const bool chosen = subtitleId != DvdNoSubtitleID;
    TFFDecoder decoder;
    decoder.SetBitsPixel(24);
    ASSERT_TRUE(decoder.OpenMedia(TitleAddress(subtitleId))) << decoder.LastErrorMessage();
    std::vector<int64_t> &list = times[chosen];
    TBitmap picture;
    while (decoder.DecodeVideoFrame(-1) && list.size() < 1000) {
      const int64_t pts = decoder.FramePTS();
      list.push_back(pts);
      ASSERT_TRUE(decoder.FrameToBitmap(picture));
      if (chosen && pts >= 500000 && pts < 3500000)
        EXPECT_EQ(YellowShare(picture), 1.0) << pts;
      else
        EXPECT_LT(YellowShare(picture), 0.5) << pts;
    }
    EXPECT_TRUE(decoder.EndOfStream());
  }
  EXPECT_GE(times[0].size(), 95u); // 4 s at 25 pictures a second
  EXPECT_EQ(times[1], times[0]);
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
