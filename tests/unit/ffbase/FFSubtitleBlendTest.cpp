// Bitmap subtitles drawn into pictures: which subtitle shows at a picture's time (end times, the
// next one's start, empty "clear" subtitles, no end time), and the blending itself (palette to
// YUV, clipping to the picture, chroma of partly covered blocks, refused formats).
#include "engine/FFSubtitleBlend.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/AVCodecStubs.h"
#include "engine/AVUtilStubs.h"
#include "engine/FFLoad.h"

namespace halvex {
namespace {

struct TRectSpec {
  int X, Y, W, H;
  uint32_t Colour; // ARGB of palette entry 1; entry 0 is transparent
};

// A bitmap subtitle as a decoder hands it over (its memory freed by avsubtitle_free).
AVSubtitle MakeSubtitle(double PtsSeconds, uint32_t StartMs, uint32_t EndMs, const std::vector<TRectSpec> &Rects) {
  AVSubtitle sub{};
  sub.format = 0;
  sub.pts = static_cast<int64_t>(PtsSeconds * 1e6);
  sub.start_display_time = StartMs;
  sub.end_display_time = EndMs;
  if (Rects.empty())
    return sub;
  sub.rects = static_cast<AVSubtitleRect **>(ff::av_mallocz(sizeof(AVSubtitleRect *) * Rects.size()));
  for (const TRectSpec &spec : Rects) {
    auto *rect = static_cast<AVSubtitleRect *>(ff::av_mallocz(sizeof(AVSubtitleRect)));
    rect->type = SUBTITLE_BITMAP;
    rect->x = spec.X;
    rect->y = spec.Y;
    rect->w = spec.W;
    rect->h = spec.H;
    rect->nb_colors = 4;
    rect->linesize[0] = spec.W;
    rect->data[0] = static_cast<uint8_t *>(ff::av_mallocz(static_cast<size_t>(spec.W) * spec.H));
    std::memset(rect->data[0], 1, static_cast<size_t>(spec.W) * spec.H);
    rect->data[1] = static_cast<uint8_t *>(ff::av_mallocz(4 * 256));
    reinterpret_cast<uint32_t *>(rect->data[1])[1] = spec.Colour;
    sub.rects[sub.num_rects++] = rect;
  }
  return sub;
}

class FFSubtitleBlend : public ::testing::Test {
protected:
  void SetUp() override { ASSERT_TRUE(FFLoader().LoadLibraries(FullLibrarySet)) << FFLoader().LastLoadError(); }
};

TEST_F(FFSubtitleBlend, EachPictureGetsTheSubtitleShownAtItsTime) {
  TSubtitleTimeline timeline;
  // Told apart by their x: A 1..2 s; B from 3 s without an end; a clear at 5 s; C from 6 s for
  // 5 s, cut by D at 7 s.
  const struct {
    double Pts;
    uint32_t Start, End;
    int X; // -1: the empty clear subtitle
  } subs[] = {{0.5, 500, 1500, 1}, {3, 0, 0, 2}, {5, 0, 0, -1}, {6, 0, 5000, 3}, {7, 0, 1000, 4}};
  for (const auto &s : subs) {
    AVSubtitle sub = MakeSubtitle(s.Pts, s.Start, s.End, s.X < 0 ? std::vector<TRectSpec>{}
                                                                  : std::vector<TRectSpec>{{s.X, 0, 2, 2, 0xffffffff}});
    timeline.Add(sub);
    EXPECT_EQ(sub.rects, nullptr); // taken over
  }
  EXPECT_TRUE(timeline.ReadPast(6.9e6));
  EXPECT_FALSE(timeline.ReadPast(7e6));
  const struct {
    double Time;
    int X; // 0: none
  } pictures[] = {{0.2, 0}, {1.0, 1}, {1.96, 1}, {2.0, 0}, {2.9, 0}, {3.0, 2}, {4.99, 2},
                  {5.0, 0}, {5.5, 0}, {6.0, 3}, {6.96, 3}, {7.0, 4}, {7.99, 4}, {8.0, 0}};
  for (const auto &p : pictures) {
    SCOPED_TRACE(p.Time);
    const AVSubtitle *shown = timeline.ActiveAt(static_cast<int64_t>(p.Time * 1e6 + 0.5));
    ASSERT_EQ(shown != nullptr, p.X != 0);
    if (shown) {
      EXPECT_EQ(shown->rects[0]->x, p.X);
    }
  }
  EXPECT_EQ(timeline.Size(), 0u); // every one freed once over
  AVSubtitle untimed = MakeSubtitle(9, 0, 100, {{0, 0, 2, 2, 0xffffffff}});
  untimed.pts = AV_NOPTS_VALUE;
  timeline.Add(untimed); // dropped
  EXPECT_EQ(timeline.Size(), 0u);
}

// A 4:2:0 picture of 8x8 grey; a red rectangle from (-2, 5) of 5x5 covers x 0..2 and y 5..7.
TEST_F(FFSubtitleBlend, RectanglesAreClippedAndPartlyCoveredChromaIsMixed) {
  const int width = 8, height = 8;
  std::vector<uint8_t> y(width * height, 16), u(16, 128), v(16, 128);
  uint8_t *data[4] = {y.data(), u.data(), v.data(), nullptr};
  const int lineSize[4] = {width, width / 2, width / 2, 0};
  AVSubtitle sub = MakeSubtitle(0, 0, 1000, {{-2, 5, 5, 5, 0xffff0000}, {6, 0, 2, 1, 0x80ffffff}});
  for (unsigned i = 0; i < sub.num_rects; ++i)
    SubtitlePaletteToYUV(sub.rects[i]);
  EXPECT_EQ(reinterpret_cast<uint32_t *>(sub.rects[0]->data[1])[1], 0xff515af0u); // red: Y 81, U 90, V 240
  ASSERT_TRUE(BlendSubtitle(data, lineSize, AV_PIX_FMT_YUV420P, width, height, sub));
  for (int row = 0; row < height; ++row)
    for (int x = 0; x < width; ++x) {
      SCOPED_TRACE(std::to_string(x) + "," + std::to_string(row));
      const int expected = x <= 2 && row >= 5 ? 81 : row == 0 && x >= 6 ? (16 * 127 + 235 * 128 + 127) / 255 : 16;
      EXPECT_EQ(y[row * width + x], expected);
    }
  EXPECT_EQ(u[3 * 4 + 0], 90); // block x 0-1, y 6-7: all red
  EXPECT_EQ(v[3 * 4 + 0], 240);
  EXPECT_EQ(u[2 * 4 + 0], (128 * 127 + 90 * 128 + 127) / 255); // y 4-5: half red
  EXPECT_EQ(u[3 * 4 + 1], (128 * 127 + 90 * 128 + 127) / 255); // x 2-3: half red
  EXPECT_EQ(u[2 * 4 + 1], (128 * 191 + 90 * 64 + 127) / 255);  // x 2-3, y 4-5: a quarter
  EXPECT_EQ(u[3 * 4 + 2], 128);                                // beside the rectangle
  EXPECT_EQ(u[0 * 4 + 3], 128);                                // white leaves chroma grey
  // A format it cannot draw on is left as it is.
  std::vector<uint8_t> rgb(width * height * 3, 7);
  uint8_t *packed[4] = {rgb.data(), nullptr, nullptr, nullptr};
  const int packedLine[4] = {width * 3, 0, 0, 0};
  EXPECT_FALSE(BlendSubtitle(packed, packedLine, AV_PIX_FMT_RGB24, width, height, sub));
  EXPECT_EQ(rgb, std::vector<uint8_t>(width * height * 3, 7));
  ff::avsubtitle_free(&sub);
}

} // namespace
} // namespace halvex
