// Rotation of stored pictures: what a stream says, and turning pictures upright in code (the
// probe) and through libavfilter (a task), which must agree pixel for pixel.
#include "engine/FFRotation.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/AVFilterStubs.h"
#include "engine/AVFormatStubs.h"
#include "engine/AVUtilStubs.h"
#include "engine/FFLoad.h"

namespace halvex {
namespace {

class FFRotation : public ::testing::Test {
protected:
  void SetUp() override { ASSERT_TRUE(FFLoader().LoadLibraries(FullLibrarySet)) << FFLoader().LastLoadError(); }
};

// A stream with a display matrix and/or a "rotate" tag; the degrees clockwise it reports. (In this
// library version a matrix made by av_display_rotation_set(D) reads back as -D, which the ffmpeg
// tool turns by D clockwise; a phone held upright stores the matrix of D = 90.)
TEST_F(FFRotation, StreamRotationReadsTheMatrixThenTheTag) {
  const double none = 1e9;
  const struct {
    double MatrixDegrees;
    const char *Tag;
    int Expected;
  } cases[] = {
      {none, nullptr, 0},   {90, nullptr, 90},   {-90, nullptr, 270}, {180, nullptr, 180}, {-180, nullptr, 180},
      {-45, nullptr, 315},  {0, nullptr, 0},     {none, "90", 90},    {none, "-90", 270},  {none, "450", 90},
      {none, "sideways", 0}, {90, "180", 90}, // the matrix wins over the tag
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(std::to_string(c.MatrixDegrees) + " / " + (c.Tag ? c.Tag : "no tag"));
    AVFormatContext *ctx = ff::avformat_alloc_context();
    ASSERT_NE(ctx, nullptr);
    AVStream *st = ff::avformat_new_stream(ctx, nullptr);
    ASSERT_NE(st, nullptr);
    if (c.MatrixDegrees != none) {
      auto *matrix = reinterpret_cast<int32_t *>(
          ff::av_stream_new_side_data(st, AV_PKT_DATA_DISPLAYMATRIX, 9 * sizeof(int32_t)));
      ASSERT_NE(matrix, nullptr);
      ff::av_display_rotation_set(matrix, c.MatrixDegrees);
    }
    if (c.Tag)
      ff::av_dict_set(&st->metadata, "rotate", c.Tag, 0);
    EXPECT_EQ(StreamRotation(st), c.Expected);
    ff::avformat_free_context(ctx);
  }
  EXPECT_EQ(StreamRotation(nullptr), 0);
}

// Each format and quarter turn: the picture turned in code equals the one the ffmpeg tool's filters
// give (transpose, hflip+vflip), on an odd size so that the chroma edges count.
TEST_F(FFRotation, TurnPictureGivesTheFiltersPixels) {
  const int width = 33, height = 21;
  for (AVPixelFormat fmt : {AV_PIX_FMT_YUV420P, AV_PIX_FMT_NV12, AV_PIX_FMT_RGB24, AV_PIX_FMT_YUVA420P,
                            AV_PIX_FMT_GRAY16LE, AV_PIX_FMT_YUV444P}) {
    ASSERT_TRUE(CanTurnPicture(fmt)) << ff::av_get_pix_fmt_name(fmt);
    for (int degrees : {90, 180, 270}) {
      SCOPED_TRACE(std::string(ff::av_get_pix_fmt_name(fmt)) + " " + std::to_string(degrees));
      AVFrame *frame = ff::av_frame_alloc();
      frame->format = fmt;
      frame->width = width;
      frame->height = height;
      ASSERT_GE(ff::av_frame_get_buffer(frame, 0), 0);
      unsigned seed = 12345;
      for (int p = 0; p < 4 && frame->buf[p]; ++p)
        for (size_t i = 0; i < frame->buf[p]->size; ++i)
          frame->buf[p]->data[i] = static_cast<uint8_t>((seed = seed * 1103515245u + 12345u) >> 16);
      frame->pts = 7;

      int uw = 0, uh = 0;
      UprightSize(degrees, width, height, uw, uh);
      AVFrame *mine = ff::av_frame_alloc();
      mine->format = fmt;
      mine->width = uw;
      mine->height = uh;
      ASSERT_GE(ff::av_frame_get_buffer(mine, 0), 0);
      ASSERT_TRUE(TurnPicture(frame->data, frame->linesize, mine->data, mine->linesize, fmt, width, height, degrees));

      TPictureTurner turner(degrees, AVRational{1, 25}, SWS_BICUBIC);
      ASSERT_EQ(turner.Turn(frame), 0) << turner.ErrorText();
      ASSERT_EQ(frame->width, uw);
      ASSERT_EQ(frame->height, uh);
      ASSERT_EQ(frame->format, fmt);
      EXPECT_EQ(frame->pts, 7);

      const AVPixFmtDescriptor *desc = ff::av_pix_fmt_desc_get(fmt);
      for (int p = 0; p < ff::av_pix_fmt_count_planes(fmt); ++p) {
        const bool chroma = p == 1 || p == 2;
        const int rows = chroma ? AV_CEIL_RSHIFT(uh, desc->log2_chroma_h) : uh;
        const int bytes = ff::av_image_get_linesize(fmt, uw, p);
        ASSERT_GT(bytes, 0);
        for (int y = 0; y < rows; ++y)
          ASSERT_EQ(std::memcmp(frame->data[p] + static_cast<ptrdiff_t>(y) * frame->linesize[p],
                                mine->data[p] + static_cast<ptrdiff_t>(y) * mine->linesize[p], bytes),
                    0)
              << "plane " << p << " row " << y;
      }
      ff::av_frame_free(&frame);
      ff::av_frame_free(&mine);
    }
  }
  // Formats the code cannot turn are left to the filters.
  EXPECT_FALSE(CanTurnPicture(AV_PIX_FMT_YUV422P));
  EXPECT_FALSE(CanTurnPicture(AV_PIX_FMT_YUYV422));
  EXPECT_FALSE(CanTurnPicture(AV_PIX_FMT_PAL8));
  EXPECT_FALSE(CanTurnPicture(AV_PIX_FMT_MONOWHITE));
}

} // namespace
} // namespace halvex
