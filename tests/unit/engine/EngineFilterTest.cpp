// The engine's own filters: their arithmetic, arguments and messages, live parameter cells, and
// chains that mix them with libavfilter filters inside a conversion (checked by probing and
// decoding the output).
#include "engine/FFEngineFilters.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "engine/AVCodecStubs.h"
#include "engine/AVFormatStubs.h"
#include "engine/AVUtilStubs.h"
#include "engine/FFLoad.h"
#include "engine/FFLog.h"
#include "engine/FFmpeg.h"
#include "engine/vf_eq.h"
#include "engine/vf_hue.h"
#include "engine/vf_rotate.h"
#include "platform/MainThread.h"
#include "unit/engine/EngineTestSupport.h"

namespace halvex {
namespace {

namespace fs = std::filesystem;

using enginetest::Fixture;
using enginetest::TLogCapture;

// ---------------------------------------------------------------------------------------------
// Arithmetic

TEST(EngineFilterArithmetic, EqLumaFollowsTheFixedPointFormula) {
  // The noted offsets fit 511 * (Brightness + 100) / 200 - k / 512 - 128 with whole numbers:
  // brightness 20 gives 61320 / 200 = 306, and 50 gives 383. k is the contrast gain scaled by
  // 65536, so contrast 50 is a gain of 1.5.
  struct TCase {
    int Brightness, Contrast, Y, Expected;
  } cases[] = {
      {100, 0, 0, 255},   // k 65536, offset 511 - 128 - 128 = 255
      {100, 0, 200, 255}, // limited
      {-100, 0, 255, 0},  // offset -256
      {20, 0, 100, 150},  // offset 306 - 256 = 50
      {0, 100, 128, 127}, // k 131072, offset 255 - 256 - 128 = -129: 256 - 129
      {0, 100, 10, 0},    // 20 - 129, limited
      {0, -100, 0, 127},  // k 0: every sample becomes the offset 127
      {0, -100, 255, 127},
      {50, 50, 100, 213}, // k 98304, offset 383 - 192 - 128 = 63: 150 + 63
  };
  for (const TCase &c : cases) {
    // Two rows of 3 bytes with a width of 2: indexes 2 and 5 are padding, and index 4 is the last
    // sample of the second row, which shows that the stride is used to step between rows.
    uint8_t plane[2 * 3];
    std::fill(std::begin(plane), std::end(plane), static_cast<uint8_t>(c.Y));
    EqLuma(plane, 3, 2, 2, c.Brightness, c.Contrast);
    EXPECT_EQ(plane[0], c.Expected) << c.Brightness << " " << c.Contrast << " " << c.Y;
    EXPECT_EQ(plane[4], c.Expected);
    EXPECT_EQ(plane[2], static_cast<uint8_t>(c.Y)) << "past the width: untouched";
  }
}

TEST(EngineFilterArithmetic, HueRotatesAndScalesChroma) {
  // Hue 100 is a half turn, so one step is 1.8 degrees. Both samples are taken as distances from
  // 128: 200 and 30 are 72 and -98, and the quarter turn gives 128 + 98 = 226 and 128 + 72 = 200.
  struct TCase {
    int Hue, Saturation;
    uint8_t U, V, ExpectedU, ExpectedV;
  } cases[] = {
      {0, -100, 200, 30, 128, 128},  // no saturation: grey
      {100, 0, 200, 30, 56, 226},    // half turn: u, v negated (200 -> 128 - 72, 30 -> 128 + 98)
      {50, 0, 200, 30, 226, 200},    // quarter turn: U' = 128 - v, V' = 128 + u
      {0, 100, 150, 100, 172, 72},   // saturation doubles the distance from 128
      {0, 100, 250, 5, 255, 0},      // limited
  };
  for (const TCase &c : cases) {
    // Stride 2, width 1, two rows: indexes 0 and 2 are samples, while the 7s and 9s are padding.
    uint8_t u[4] = {c.U, 7, c.U, 7}, v[4] = {c.V, 9, c.V, 9};
    HueChroma(u, 2, v, 2, 1, 2, c.Hue, c.Saturation);
    EXPECT_EQ(u[0], c.ExpectedU) << c.Hue << " " << c.Saturation;
    EXPECT_EQ(v[0], c.ExpectedV) << c.Hue << " " << c.Saturation;
    EXPECT_EQ(u[2], c.ExpectedU);
    EXPECT_EQ(v[2], c.ExpectedV);
    EXPECT_EQ(u[1], 7) << "past the width: untouched";
  }
}

TEST(EngineFilterArithmetic, RotatedSizeIsTheBoundingBox) {
  // The box is W * cos + H * sin wide and W * sin + H * cos high, with the signs dropped. 100 x 50
  // at 45 degrees gives 150 * 0.7071 = 106.07, so 106; 321 x 241 at 30 degrees gives 398.49 x
  // 369.21, so 398 x 369. A fraction does not enlarge the box here.
  struct TCase {
    int W, H, Degrees, OutW, OutH;
  } cases[] = {
      {640, 480, 90, 480, 640}, {640, 480, -90, 480, 640}, {640, 480, 270, 480, 640}, {640, 480, 0, 640, 480},
      {640, 480, 180, 640, 480}, {640, 480, 360, 640, 480}, {100, 50, 45, 106, 106},  {321, 241, 30, 398, 369},
  };
  for (const TCase &c : cases) {
    int w = 0, h = 0;
    RotatedSize(c.W, c.H, c.Degrees, w, h);
    EXPECT_EQ(w, c.OutW) << c.Degrees;
    EXPECT_EQ(h, c.OutH) << c.Degrees;
  }
}

TEST(EngineFilterArithmetic, RotatePlaneMapsEveryPixelAndBlackensTheCorners) {
  // 3 x 2 source:  1 2 3
  //                4 5 6
  const uint8_t src[2 * 3] = {1, 2, 3, 4, 5, 6};
  // The target is 2 wide and 3 high, the source's size with its sides swapped, and has its own
  // stride of 2.
  uint8_t dst[3 * 2] = {};
  RotatePlane(src, 3, 3, 2, dst, 2, 2, 3, 90, 16);
  // Turned a quarter clockwise: the left column, bottom first, becomes the top row.
  const uint8_t quarter[6] = {4, 1, 5, 2, 6, 3};
  EXPECT_TRUE(std::equal(dst, dst + 6, quarter));

  uint8_t half[6] = {};
  RotatePlane(src, 3, 3, 2, half, 3, 3, 2, 180, 16);
  const uint8_t reversed[6] = {6, 5, 4, 3, 2, 1};
  EXPECT_TRUE(std::equal(half, half + 6, reversed));

  // 45 degrees of a 4 x 4 block: the box is 6 x 6, its corners lie outside the source.
  uint8_t block[16];
  std::fill(std::begin(block), std::end(block), 200);
  uint8_t turned[36] = {};
  // The last argument is the luma written where no source pixel falls. The centre of a corner
  // pixel lies 2.5 across and 2.5 down from the middle, which after the 45 degree turn is 3.54
  // along one source axis, past the block's half width of 2.
  RotatePlane(block, 4, 4, 4, turned, 6, 6, 6, 45, 16);
  EXPECT_EQ(turned[0], 16);
  EXPECT_EQ(turned[5], 16);
  EXPECT_EQ(turned[35], 16);
  EXPECT_EQ(turned[2 * 6 + 3], 200); // the centre
}

// ---------------------------------------------------------------------------------------------
// Arguments, messages and cells

class EngineFilterParams : public ::testing::Test {
protected:
  // Runs once for the suite. The libraries must be loaded before Picture or a filter calls into
  // them through the ff namespace.
  static void SetUpTestSuite() {
    SetMainThread();
    ASSERT_TRUE(FFLoader().LoadLibraries(FullLibrarySet)) << FFLoader().LastLoadError();
  }
  // A 4 x 2 YUV420P picture with every luma sample Y.
  static AVFrame *Picture(uint8_t Y) {
    // The caller owns the frame and releases it with av_frame_free. Format and size have to be set
    // before av_frame_get_buffer, which works out the planes from them.
    AVFrame *f = ff::av_frame_alloc();
    f->format = AV_PIX_FMT_YUV420P;
    f->width = 4;
    f->height = 2;
    // EXPECT is used because the ASSERT macros return without a value, which a function returning
    // a pointer cannot do.
    EXPECT_GE(ff::av_frame_get_buffer(f, 0), 0);
    // Filled row by row because linesize may be larger than the 4 visible bytes.
    for (int row = 0; row < 2; row++)
      std::memset(f->data[0] + row * f->linesize[0], Y, 4);
    // In 4:2:0 a 4 x 2 picture has chroma planes of 2 x 1, so two bytes fill each one.
    std::memset(f->data[1], 100, 2);
    std::memset(f->data[2], 150, 2);
    return f;
  }
};

TEST_F(EngineFilterParams, OutOfRangeValuesAreForcedToTheLimitWithTheMessage) {
  struct TCase {
    const char *Filter, *Args, *Message;
  } cases[] = {
      {"nativeeq", "150:0", "Invalid brightness value 150, force to 100"},
      {"nativeeq", "0:-300", "Invalid contrast value -300, force to -100"},
      {"nativehue", "101:0", "Invalid hue value 101, force to 100"},
      {"nativehue", "0:-101", "Invalid saturation value -101, force to -100"},
  };
  for (const TCase &c : cases) {
    // A fresh capture per case starts the count at zero. It is gone before the next one is made,
    // which matters because the destructor removes the log handler, whichever capture had set it.
    TLogCapture log;
    auto filter = CreateEngineFilter(c.Filter);
    ASSERT_TRUE(filter->Init(c.Args)) << c.Args;
    EXPECT_EQ(log.Count(c.Message, llError), 1) << c.Message;
  }
  // Brightness 150 works as 100.
  TLogCapture log;
  auto eq = CreateEngineFilter("nativeeq");
  ASSERT_TRUE(eq->Init("150:0"));
  AVFrame *f = Picture(0);
  ASSERT_EQ(eq->Filter(f), 0);
  // The expected value comes from EqLuma itself on a single sample, so this checks that the filter
  // passes the limited value on; the arithmetic has its own test.
  uint8_t expected = 0;
  EqLuma(&expected, 1, 1, 1, 100, 0);
  EXPECT_EQ(f->data[0][0], expected);
  EXPECT_EQ(f->data[1][0], 100) << "chroma untouched";
  ff::av_frame_free(&f);
}

TEST_F(EngineFilterParams, BadArgumentsFailWithTheParseMessage) {
  // Registered so that the unknown number is derived from a real one: cell + 1000 has not been
  // handed out here.
  const int cell = FilterCells().Register(0);
  const std::string unknownCell = "1:2:" + std::to_string(cell + 1000) + ":0";
  struct TCase {
    const char *Filter;
    std::string Args;
  } cases[] = {
      {"nativeeq", ""}, {"nativeeq", "10"}, {"nativeeq", "10:x"}, {"nativeeq", "1:2:3"},
      {"nativehue", "a:b"}, {"nativehue", unknownCell}, {"rotate", "ninety"}, {"rotate", "1.5"},
  };
  for (const TCase &c : cases) {
    TLogCapture log;
    auto filter = CreateEngineFilter(c.Filter);
    EXPECT_FALSE(filter->Init(c.Args)) << c.Filter << "=" << c.Args;
    // The message repeats the whole argument text, also when that is empty, and must appear
    // exactly once.
    EXPECT_EQ(log.Count("failed to parsing parameters: " + c.Args, llError), 1) << c.Filter << "=" << c.Args;
  }
  FilterCells().Unregister(cell);
}

TEST_F(EngineFilterParams, ARunningFilterFollowsItsCells) {
  const int brightness = FilterCells().Register(0);
  const int contrast = FilterCells().Register(0);
  auto eq = CreateEngineFilter("nativeeq");
  // Four fields are two values followed by two cell numbers. The values 55:55 differ from what the
  // cells hold, so a filter that used them would change the picture.
  ASSERT_TRUE(eq->Init("55:55:" + std::to_string(brightness) + ":" + std::to_string(contrast)));

  // The cells hold 0:0: the picture passes unchanged (the given values are not used).
  AVFrame *f = Picture(80);
  ASSERT_EQ(eq->Filter(f), 0);
  EXPECT_EQ(f->data[0][0], 80);

  FilterCells().Set(brightness, 100);
  // Filter works in place and the first call left 80 in the frame, so this second call still
  // starts from 80.
  ASSERT_EQ(eq->Filter(f), 0);
  uint8_t expected = 80;
  EqLuma(&expected, 1, 1, 1, 100, 0);
  EXPECT_EQ(f->data[0][0], expected);

  // A cell value out of range is limited (and reported once, not per picture).
  TLogCapture log;
  // With brightness back at 0 and contrast limited to -100 the gain is 0, so each sample becomes
  // 127 whatever the earlier call left there. That is why the same frame can be filtered twice
  // with one expected result.
  FilterCells().Set(brightness, 0);
  FilterCells().Set(contrast, -500);
  ASSERT_EQ(eq->Filter(f), 0);
  ASSERT_EQ(eq->Filter(f), 0);
  EXPECT_EQ(f->data[0][0], 127);
  EXPECT_EQ(log.Count("Invalid contrast value -500, force to -100", llError), 1);

  // The cell outlives its registration for the filter that reads it.
  FilterCells().Unregister(contrast);
  FilterCells().Unregister(brightness);
  // Both cells are unregistered by now, yet the filter must still be able to read them and
  // succeed.
  ASSERT_EQ(eq->Filter(f), 0);
  ff::av_frame_free(&f);
}

TEST(EngineFilterChainText, SplitsAtTopLevelCommasAndFindsEngineFilters) {
  std::vector<TChainItem> items;
  ASSERT_TRUE(SplitFilterChain("scale=320:240, rotate=90 ,drawtext=text='a,b',nativeeq=1:2", items));
  // Four items and not five: the comma inside the quotes does not split. The blanks around
  // rotate=90 are dropped from the name and the arguments.
  ASSERT_EQ(items.size(), 4u);
  EXPECT_EQ(items[1].Name, "rotate");
  EXPECT_EQ(items[1].Args, "90");
  EXPECT_EQ(items[2].Name, "drawtext");
  EXPECT_EQ(items[3].Args, "1:2");
  // Pad labels and semicolons describe a graph and not a plain chain, so the split refuses them.
  EXPECT_FALSE(SplitFilterChain("[0:v]scale=2:2[a];[a]rotate[b]", items));

  // Names are matched whole and at the start of an item: quoted text that reads rotate does not
  // count, and neither does the longer name nativeeqx.
  EXPECT_TRUE(ChainUsesEngineFilter("hflip,rotate"));
  EXPECT_TRUE(ChainUsesEngineFilter("nativehue=10:0"));
  EXPECT_FALSE(ChainUsesEngineFilter("scale=320:240,hflip"));
  EXPECT_FALSE(ChainUsesEngineFilter("drawtext=text='rotate'"));
  EXPECT_FALSE(ChainUsesEngineFilter("nativeeqx=1"));

  TEngineFilterChain chain;
  ASSERT_TRUE(chain.Parse("scale=320:240,rotate=90,hflip,nativeeq=10:20"));
  // The tail is what follows the last engine filter. Nothing follows nativeeq here, so it is null,
  // libavfilter's pass-through filter; the hflip between two engine filters is not part of it.
  EXPECT_EQ(chain.Tail(), "null");
  // Parsing again on the same object replaces the earlier result.
  ASSERT_TRUE(chain.Parse("nativehue=10:0,rotate=90,hflip,vflip"));
  EXPECT_EQ(chain.Tail(), "hflip,vflip");
  EXPECT_FALSE(chain.Parse("[in]rotate=90[out]"));
  EXPECT_FALSE(chain.Parse("rotate=90;hflip"));
}

// ---------------------------------------------------------------------------------------------
// Chains inside a conversion

// Size and frames of the first video stream, and the decoded pictures' mean luma.
struct TVideoResult {
  bool Opened = false;
  int Width = 0, Height = 0, Frames = 0;
  double MeanLuma = 0;
  std::vector<uint8_t> FirstLuma; // rows of the first picture, Width bytes each
};

TVideoResult ReadVideo(const std::string &File) {
  // Opened stays false when the file cannot be decoded, and the caller gets zero sizes and counts.
  TVideoResult r;
  enginetest::TVideoDecoder video(File);
  if (!video.Opened())
    return r;
  AVFormatContext *ic = video.Ctx;
  AVCodecContext *dec = video.Dec;
  const int index = video.Index;
  AVCodecParameters *par = video.Par();
  r.Opened = true;
  r.Width = par->width;
  r.Height = par->height;
  AVPacket *pkt = ff::av_packet_alloc();
  AVFrame *frame = ff::av_frame_alloc();
  double sum = 0;
  int64_t samples = 0;
  // One packet may give no picture or several, so this takes pictures until the decoder reports
  // that it wants more input or has ended.
  auto receive = [&]() {
    while (ff::avcodec_receive_frame(dec, frame) >= 0) {
      for (int y = 0; y < frame->height; y++)
        for (int x = 0; x < frame->width; x++) {
          sum += frame->data[0][y * frame->linesize[0] + x];
          // Frames is raised after the loops, so it is still 0 for the whole first picture and
          // FirstLuma holds exactly that one, without row padding.
          if (!r.Frames)
            r.FirstLuma.push_back(frame->data[0][y * frame->linesize[0] + x]);
        }
      samples += static_cast<int64_t>(frame->width) * frame->height;
      r.Frames++;
      ff::av_frame_unref(frame);
    }
  };
  while (ff::av_read_frame(ic, pkt) >= 0) {
    if (pkt->stream_index == index && ff::avcodec_send_packet(dec, pkt) >= 0)
      receive();
    ff::av_packet_unref(pkt);
  }
  // A null packet starts draining: the decoder hands out the pictures it still holds, which would
  // otherwise be missing from the count and the mean.
  ff::avcodec_send_packet(dec, nullptr);
  receive();
  r.MeanLuma = samples ? sum / samples : 0;
  ff::av_frame_free(&frame);
  ff::av_packet_free(&pkt);
  return r;
}

class EngineFilterChainRun : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    SetMainThread();
    ASSERT_TRUE(FFLoader().LoadLibraries(FullLibrarySet)) << FFLoader().LastLoadError();
  }
  void SetUp() override {
    // mkdtemp writes the final name over the X characters, so this has to be a writable array and
    // not a pointer to a literal.
    char tmpl[] = "/tmp/halvex_enginefilter_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    Dir = tmpl;
  }
  void TearDown() override {
    // With an error code remove_all does not throw on a failed delete, so tidying up cannot end
    // the test program.
    std::error_code ec;
    fs::remove_all(Dir, ec);
  }
  // Converts the fixture with the output options; the task's error text ("" on success).
  std::string Convert(const char *Input, const std::string &Options, const std::string &Output) {
    TCustomFFmpeg task;
    task.ParseOptions("");
    if (task.OpenInputFile(Fixture(Input)) < 0)
      return "open input: " + task.LastErrorMessage;
    // Parsed after the input is open and before the output is, so the codec, filter and frame
    // limit go to the output.
    task.ParseOptions(Options);
    if (task.OpenOutputFile(Output, false) < 0)
      return "open output: " + task.LastErrorMessage;
    task.StartRun(false);
    if (task.HasError())
      return task.ErrorText();
    // A run that ends without an error but also without finishing gets its own text, so an empty
    // string means full success.
    return task.Finished() ? "" : "not finished";
  }
  std::string Dir;
};

TEST_F(EngineFilterChainRun, RotateNinetyTurnsAFourBySixPictureIntoPortrait) {
  const std::string out = Dir + "/rotated.nut";
  ASSERT_EQ(Convert("avi_mpeg4_mp3.avi", "-vf rotate=90 -c:v rawvideo -pix_fmt yuv420p -an -frames:v 5", out), "");
  TVideoResult r = ReadVideo(out);
  ASSERT_TRUE(r.Opened);
  EXPECT_EQ(r.Width, 480);
  EXPECT_EQ(r.Height, 640);
  EXPECT_EQ(r.Frames, 5);

  // The source's first picture turned: its left column read bottom-up is the top row.
  const std::string plain = Dir + "/plain.nut";
  ASSERT_EQ(Convert("avi_mpeg4_mp3.avi", "-c:v rawvideo -pix_fmt yuv420p -an -frames:v 1", plain), "");
  TVideoResult src = ReadVideo(plain);
  // These sizes are asserted because the loop below indexes both vectors directly.
  ASSERT_EQ(src.FirstLuma.size(), 640u * 480u);
  ASSERT_EQ(r.FirstLuma.size(), 480u * 640u);
  // Output column x of the top row comes from source row 479 - x, column 0: x = 0 reads row 479,
  // the bottom left sample. Raw video keeps the samples exact, so they can be compared without a
  // tolerance.
  for (int x = 0; x < 480; x += 37)
    EXPECT_EQ(r.FirstLuma[x], src.FirstLuma[(479 - x) * 640]) << x;
}

TEST_F(EngineFilterChainRun, EngineFiltersMixWithLibavfilterFiltersInOrder) {
  struct TCase {
    const char *Chain;
    int Width, Height;
  } cases[] = {
      // scale first, then the turn: 320x240 -> 240x320, then libavfilter's hflip after it.
      {"scale=320:240,rotate=90,hflip", 240, 320},
      // the turn first, then scale: the scaler sees the portrait picture.
      {"rotate=90,scale=120:160", 120, 160},
      // engine filters in a row between libavfilter parts.
      {"crop=320:240:0:0,nativehue=20:10,rotate=180,nativeeq=10:20,pad=330:250", 330, 250},
  };
  for (const TCase &c : cases) {
    const std::string out = Dir + "/mixed.nut";
    // The cases share one file name. Without the delete, a picture left by the case before could
    // be read as this one's result.
    fs::remove(out);
    ASSERT_EQ(Convert("avi_mpeg4_mp3.avi",
                      std::string("-vf ") + c.Chain + " -c:v rawvideo -pix_fmt yuv420p -an -frames:v 3", out),
              "")
        << c.Chain;
    TVideoResult r = ReadVideo(out);
    EXPECT_EQ(r.Width, c.Width) << c.Chain;
    EXPECT_EQ(r.Height, c.Height) << c.Chain;
    EXPECT_EQ(r.Frames, 3) << c.Chain;
  }
}

TEST_F(EngineFilterChainRun, NativeEqBrightensTheEncodedPictures) {
  const std::string plain = Dir + "/plain.nut", bright = Dir + "/bright.nut";
  ASSERT_EQ(Convert("avi_mpeg4_mp3.avi", "-c:v rawvideo -pix_fmt yuv420p -an -frames:v 4", plain), "");
  // Created after the plain conversion, so the messages counted come from the run with the filter.
  TLogCapture log;
  ASSERT_EQ(Convert("avi_mpeg4_mp3.avi", "-vf nativeeq=150:0 -c:v rawvideo -pix_fmt yuv420p -an -frames:v 4", bright),
            "");
  EXPECT_GE(log.Count("Invalid brightness value 150, force to 100", llError), 1);
  TVideoResult a = ReadVideo(plain), b = ReadVideo(bright);
  ASSERT_EQ(a.Frames, 4);
  ASSERT_EQ(b.Frames, 4);
  // Brightness 100 adds 255 before limiting: every luma sample is white.
  EXPECT_DOUBLE_EQ(b.MeanLuma, 255.0);
  // Shows that the source is not already near white, which would make the check above prove
  // nothing.
  EXPECT_LT(a.MeanLuma, 200.0);
}

TEST_F(EngineFilterChainRun, BadEngineFilterArgumentsFailTheSetUp) {
  TLogCapture log;
  std::string error = Convert("avi_mpeg4_mp3.avi", "-vf nativeeq=bright -c:v rawvideo -an", Dir + "/bad.nut");
  // The parse failure has to reach the caller as an error text as well as the log.
  EXPECT_NE(error, "");
  EXPECT_EQ(log.Count("failed to parsing parameters: bright", llError), 1);
}

} // namespace
} // namespace halvex
