// Video hooks, vhook modules and deinterlacing inside real conversions: the encoded pictures are
// decoded again and compared with a run without the hook.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/AVCodecStubs.h"
#include "engine/AVFormatStubs.h"
#include "engine/AVUtilStubs.h"
#include "engine/FFDeinterlace.h"
#include "engine/FFEncode.h"
#include "engine/FFLoad.h"
#include "engine/FFLog.h"
#include "engine/FFUtils.h"
#include "engine/FFVHook.h"
#include "engine/FFmpeg.h"
#include "platform/Bitmap.h"
#include "platform/MainThread.h"
#include "unit/engine/EngineTestSupport.h"

namespace halvex {
namespace {

namespace fs = std::filesystem;

using enginetest::Fixture;
using enginetest::TLogCapture;

// The build passes the module's path in the macro HALVEX_VHOOK_INVERT. Built without the macro,
// this gives an empty string, which VHookModuleInvertsThePictures reports as a failure on its
// first line.
std::string InvertModule() {
#ifdef HALVEX_VHOOK_INVERT
  return HALVEX_VHOOK_INVERT;
#else
  return "";
#endif
}

// The decoded pictures of the first video stream: the visible samples of each plane, in order.
struct TPictures {
  int Width = 0, Height = 0;
  AVPixelFormat PixFmt = AV_PIX_FMT_NONE;
  // One entry per decoded picture with its planes packed back to back and no row padding, so the
  // plane offsets below index it directly.
  std::vector<std::vector<uint8_t>> Frames;
  // Byte offset and size of plane P within a frame.
  size_t PlaneOffset(int P) const {
    // Sums the planes before P. For 321x241 plane 1 starts at 77361 and plane 2 at 77361 + 19481 =
    // 96842.
    size_t off = 0;
    for (int i = 0; i < P; i++)
      off += PlaneSize(i);
    return off;
  }
  size_t PlaneSize(int P) const {
    // Chroma rounds up, as the codec does with odd sizes: 321x241 has 161x121 chroma samples.
    // Rounding down would shift each plane after the first.
    const int cw = (Width + 1) / 2, ch = (Height + 1) / 2; // YUV420P
    return P ? static_cast<size_t>(cw) * ch : static_cast<size_t>(Width) * Height;
  }
};

// Reads the file packet by packet and collects every picture of its best video stream. A file that
// cannot be opened gives an empty result, not an error, so callers must check the number of frames
// before they index into it.
TPictures Decode(const std::string &File) {
  TPictures r;
  enginetest::TVideoDecoder video(File);
  if (!video.Opened())
    return r;
  AVFormatContext *ic = video.Ctx;
  AVCodecContext *dec = video.Dec;
  const int index = video.Index;
  AVPacket *pkt = ff::av_packet_alloc();
  AVFrame *frame = ff::av_frame_alloc();
  // One packet can yield no picture or several, so this drains the decoder until it returns a
  // negative code, which means that it wants more input, is at its end or has failed.
  auto receive = [&]() {
    while (ff::avcodec_receive_frame(dec, frame) >= 0) {
      const AVPixFmtDescriptor *desc = ff::av_pix_fmt_desc_get(static_cast<AVPixelFormat>(frame->format));
      r.Width = frame->width;
      r.Height = frame->height;
      r.PixFmt = static_cast<AVPixelFormat>(frame->format);
      std::vector<uint8_t> bytes;
      // Stops at the first missing plane, so formats with fewer than three planes are taken too.
      for (int p = 0; p < 3 && frame->data[p]; p++) {
        // The shift rounds up, which keeps the last chroma column and row of an odd size: 321
        // becomes 161, not 160.
        const int w = p ? AV_CEIL_RSHIFT(frame->width, desc->log2_chroma_w) : frame->width;
        const int h = p ? AV_CEIL_RSHIFT(frame->height, desc->log2_chroma_h) : frame->height;
        // Copied row by row because linesize may be wider than the picture. The padding bytes are
        // undefined and would make equal pictures compare as different.
        for (int y = 0; y < h; y++)
          bytes.insert(bytes.end(), frame->data[p] + y * frame->linesize[p], frame->data[p] + y * frame->linesize[p] + w);
      }
      r.Frames.push_back(std::move(bytes));
      ff::av_frame_unref(frame);
    }
  };
  while (ff::av_read_frame(ic, pkt) >= 0) {
    // Packets of other streams, and packets the decoder refuses, are skipped, but the packet is
    // still released below.
    if (pkt->stream_index == index && ff::avcodec_send_packet(dec, pkt) >= 0)
      receive();
    ff::av_packet_unref(pkt);
  }
  // A null packet puts the decoder into draining mode. Without it the pictures it still holds back
  // for reordering would be missing from the end.
  ff::avcodec_send_packet(dec, nullptr);
  receive();
  ff::av_frame_free(&frame);
  ff::av_packet_free(&pkt);
  return r;
}

// Lossless output: the pictures the encoder received, exactly.
const char *const RawOutput = "-c:v rawvideo -pix_fmt yuv420p -an";

class HookRun : public ::testing::Test {
protected:
  // Runs once before the first test of the class. The ff:: functions used by Decode and the tasks
  // need the libraries loaded.
  static void SetUpTestSuite() {
    SetMainThread();
    ASSERT_TRUE(FFLoader().LoadLibraries(FullLibrarySet)) << FFLoader().LastLoadError();
  }
  void SetUp() override {
    // mkdtemp writes the chosen name over the X characters, so this has to be a writable array and
    // not a pointer to a literal.
    char tmpl[] = "/tmp/halvex_hooks_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    Dir = tmpl;
  }
  void TearDown() override {
    // With an error code remove_all does not throw, so a failed clean-up cannot hide the result of
    // the test.
    std::error_code ec;
    fs::remove_all(Dir, ec);
  }
  std::string Out(const std::string &Name) const { return Dir + "/" + Name; }

  // A set-up that puts Hook on the input side of a task, or on its output side.
  static std::function<void(TCustomFFmpeg &)> HookOn(bool InputHook, const TCustomFFmpeg::TVideoHookCallback &Hook) {
    // Both values are captured by copy because the returned function outlives this call's
    // parameters. What the hook itself captures by reference must live until Convert returns.
    return [InputHook, Hook](TCustomFFmpeg &Task) {
      (InputHook ? Task.OnVideoInputHook : Task.OnVideoOutputHook) = Hook;
    };
  }

  // Converts Input into Output in the calling thread; Prepare installs hooks. The task's error
  // text, "" when it finished.
  std::string Convert(const char *Input, const std::string &Options, const std::string &Output,
                      const std::function<void(TCustomFFmpeg &)> &Prepare = nullptr) {
    // The order matters: hooks first, then the options of the input and the input, then the
    // options of the output and the output, then the run. The prefix of a returned error tells
    // which of the two opens failed.
    TCustomFFmpeg task;
    // Done before any file is opened, so the handlers are already in place when the streams are
    // set up.
    if (Prepare)
      Prepare(task);
    task.ParseOptions("");
    if (task.OpenInputFile(Fixture(Input)) < 0)
      return "open input: " + task.LastErrorMessage;
    task.ParseOptions(Options);
    if (task.OpenOutputFile(Output, false) < 0)
      return "open output: " + task.LastErrorMessage;
    task.StartRun(false);
    if (task.HasError())
      return task.ErrorText();
    // A run can end without an error and still be incomplete, for instance when it was stopped.
    // That must not pass as success.
    return task.Finished() ? "" : "not finished";
  }

  // The fixture's pictures through the encoder without any hook.
  const TPictures &Baseline(const char *Input) {
    // Converted on first use and kept for the rest of the test; each test has its own fixture
    // object. Input is not part of the key, so one test must ask for one file only: a second name
    // would get the first file's pictures.
    if (FBaseline.Frames.empty()) {
      std::string out = Out("baseline.nut");
      // EXPECT and not ASSERT, since an ASSERT cannot be used in a function that returns a value.
      EXPECT_EQ(Convert(Input, RawOutput, out), "");
      FBaseline = Decode(out);
    }
    return FBaseline;
  }

  // The test's own temporary folder, made in SetUp and removed with its contents in TearDown.
  std::string Dir;
  TPictures FBaseline;
};

// ---------------------------------------------------------------------------------------------
// Video hooks

TEST_F(HookRun, OddSizedPictureThroughA24BitHookWithoutUpdateIsUnchanged) {
  const TPictures &base = Baseline("odd_321x241.mkv");
  ASSERT_EQ(base.Width, 321);
  ASSERT_EQ(base.Height, 241);
  ASSERT_EQ(base.PixFmt, AV_PIX_FMT_YUV420P);
  ASSERT_EQ(base.Frames.size(), 25u);

  // Four conversions: each side of the task, with the update declined and accepted.
  for (bool inputHook : {true, false}) {
    for (bool update : {false, true}) {
      int calls = 0;
      std::string out = Out("hooked.nut");
      // Removes the output of the previous pass, so that Decode below cannot read an old file.
      fs::remove(out);
      auto hook = [&](TCustomFFmpeg &, THookInfo &Info) {
        calls++;
        EXPECT_EQ(Info.Bitmap->Width(), 321);
        EXPECT_EQ(Info.Bitmap->Height(), 241);
        EXPECT_EQ(Info.Bitmap->BitsPixel(), 24);
        // Update arrives as true: a handler that leaves it alone has its bitmap written back,
        // which several handlers below rely on.
        EXPECT_TRUE(Info.Update);
        EXPECT_FALSE(Info.StopHook);
        Info.Update = update;
      };
      ASSERT_EQ(Convert("odd_321x241.mkv", RawOutput, out,
                        HookOn(inputHook, hook)),
                "");
      TPictures got = Decode(out);
      // One call per picture of the fixture, whether or not the update was declined.
      EXPECT_EQ(calls, 25);
      ASSERT_EQ(got.Frames.size(), base.Frames.size());
      if (!update) {
        // Exact equality holds only because a declined update leaves the original planes in use. A
        // trip through the bitmap would already change them, as the other branch shows.
        EXPECT_TRUE(got.Frames == base.Frames) << (inputHook ? "input" : "output") << " hook changed the pictures";
      } else {
        // Written back through BGR24 (an odd size always converts): the round trip is not exact.
        EXPECT_FALSE(got.Frames == base.Frames) << "the bitmap was not written back";
      }
    }
  }
}

TEST_F(HookRun, HandlerChangesReachTheEncoder) {
  std::string out = Out("white.nut");
  ASSERT_EQ(Convert("avi_mpeg4_mp3.avi", std::string(RawOutput) + " -frames:v 4", out,
                    [](TCustomFFmpeg &Task) {
                      Task.OnVideoInputHook = [](TCustomFFmpeg &, THookInfo &Info) {
                        // Filled row by row through ScanLine, three bytes per pixel, which fits
                        // the default depth of 24 bits. Update stays true, so the white is written
                        // back.
                        for (int y = 0; y < Info.Bitmap->Height(); y++)
                          std::memset(Info.Bitmap->ScanLine(y), 255, Info.Bitmap->Width() * 3);
                      };
                    }),
            "");
  TPictures got = Decode(out);
  // The count comes first because the checks below index the last of the four frames.
  ASSERT_EQ(got.Frames.size(), 4u);
  // White in limited range: luma 235, chroma 128.
  const std::vector<uint8_t> &f = got.Frames[3];
  // A sample every 97 bytes of luma is enough for a uniform picture. Full white maps to 16 + 219 =
  // 235, and the tolerance of 1 allows for rounding in the scaler.
  for (size_t i = 0; i < got.PlaneSize(0); i += 97)
    ASSERT_NEAR(f[i], 235, 1) << i;
  // Runs through both chroma planes to the end of the frame. White has no colour, so both stay at
  // their middle value.
  for (size_t i = got.PlaneOffset(1); i < f.size(); i += 31)
    ASSERT_NEAR(f[i], 128, 1) << i;
}

TEST_F(HookRun, ThrowingHandlerLeavesThePictureUnchangedAndIsLogged) {
  const TPictures &base = Baseline("odd_321x241.mkv");
  // Created after the baseline run, so only messages of the hooked conversion are counted. The
  // logger holds a callback into this object until it is destroyed.
  TLogCapture log;
  std::string out = Out("thrown.nut");
  int calls = 0;
  ASSERT_EQ(Convert("odd_321x241.mkv", RawOutput, out,
                    [&](TCustomFFmpeg &Task) {
                      Task.OnVideoOutputHook = [&](TCustomFFmpeg &, THookInfo &Info) {
                        calls++;
                        // Spoils the bitmap, then fails: nothing of it may reach the encoder.
                        Info.Bitmap->Clear(0);
                        throw std::runtime_error("effect failed");
                      };
                    }),
            "");
  EXPECT_EQ(calls, 25) << "the hook stays installed after an exception";
  // The exact text is the fixed prefix followed by the exception's what(). One line per picture
  // shows that no failure was swallowed or reported twice.
  EXPECT_EQ(log.Count("Error occurs VideoHook event: effect failed", llError), 25);
  TPictures got = Decode(out);
  // Update was still true when the handler threw, so equality here means that the exception alone
  // kept the cleared bitmap from being written back.
  EXPECT_TRUE(got.Frames == base.Frames);
}

TEST_F(HookRun, StopHookOnFrameTenMeansNoCallFromFrameEleven) {
  for (bool inputHook : {true, false}) {
    std::vector<int> frames;
    auto hook = [&](TCustomFFmpeg &, THookInfo &Info) {
      // The numbers themselves are recorded, not just a count, so a skipped or repeated frame
      // shows up as well.
      frames.push_back(Info.FrameNumber);
      if (Info.FrameNumber == 10)
        Info.StopHook = true;
    };
    std::string out = Out("stopped.nut");
    fs::remove(out);
    ASSERT_EQ(Convert("odd_321x241.mkv", RawOutput, out,
                      HookOn(inputHook, hook)),
              "");
    std::vector<int> expected;
    // Frame numbers start at 1, and frame 10 is included because the handler sets StopHook during
    // that call.
    for (int i = 1; i <= 10; i++)
      expected.push_back(i);
    EXPECT_EQ(frames, expected) << (inputHook ? "input" : "output");
    // Frames 11 to 25 still have to be encoded after the hook is gone.
    EXPECT_EQ(Decode(out).Frames.size(), 25u) << "the conversion goes on without the hook";
  }
}

TEST_F(HookRun, InvalidHookDepthFailsSetOutput) {
  TFFEncoder encoder;
  ASSERT_TRUE(encoder.LoadLibraries("")) << encoder.LastErrorMessage();
  // The task gets index 0, which the SetOutput calls below pass as their first argument.
  ASSERT_EQ(encoder.AddTask(Fixture("avi_mpeg4_mp3.avi")), 0) << encoder.LastErrorMessage();
  TOutputOptions options;
  options.Options = RawOutput;
  options.VideoInputHook = true;
  options.VideoHookBitsPixel = 12;
  // The depth is already refused while the output is set up, before any picture is converted.
  EXPECT_LT(encoder.SetOutput(0, Out("depth12.nut"), &options), 0);
  EXPECT_EQ(encoder.LastErrorMessage(), "Invalid BitsPixel 12");

  // The same through the option text.
  options.VideoHookBitsPixel = 24;
  options.Options = std::string(RawOutput) + " -VideoHookBitsPixel 12";
  EXPECT_LT(encoder.SetOutput(0, Out("option12.nut"), &options), 0);
  EXPECT_EQ(encoder.LastErrorMessage(), "Invalid BitsPixel 12");
  EXPECT_FALSE(fs::exists(Out("option12.nut")));

  // A valid depth from the option text reaches the hook's bitmap.
  int bits = 0;
  ASSERT_EQ(Convert("odd_321x241.mkv", std::string(RawOutput) + " -VideoHookBitsPixel 32 -frames:v 2", Out("d32.nut"),
                    [&](TCustomFFmpeg &Task) {
                      Task.OnVideoInputHook = [&](TCustomFFmpeg &, THookInfo &Info) {
                        bits = Info.Bitmap->BitsPixel();
                        Info.Update = false;
                      };
                    }),
            "");
  EXPECT_EQ(bits, 32);
}

// A clip stored sideways reaches the hooks upright: the effects work on what the user sees.
TEST_F(HookRun, HooksSeeUprightPictures) {
  for (bool inputHook : {true, false}) {
    // Zero until the hook is called, so a hook that never runs fails the size checks instead of
    // passing by accident.
    int width = 0, height = 0;
    auto hook = [&](TCustomFFmpeg &, THookInfo &Info) {
      width = Info.Bitmap->Width();
      height = Info.Bitmap->Height();
      Info.Update = false;
    };
    const std::string out = Out("upright.nut");
    fs::remove(out);
    ASSERT_EQ(Convert("phone_rot90.mp4", std::string(RawOutput) + " -frames:v 2", out,
                      HookOn(inputHook, hook)),
              "");
    // Taller than wide: the turn has been made before either hook gets its bitmap, not only for
    // the output side.
    EXPECT_EQ(width, 180) << (inputHook ? "input" : "output");
    EXPECT_EQ(height, 320) << (inputHook ? "input" : "output");
  }
}

// A picture of the fixture through a bitmap and back, with the given scaler flags, as a hook
// that writes the bitmap back unchanged does it.
std::vector<uint8_t> RoundTrip(const TPictures &Pictures, size_t Frame, int ScaleFlags) {
  // Works on a copy, because the last conversion writes its result into the same planes it was
  // read from.
  std::vector<uint8_t> bytes = Pictures.Frames[Frame];
  uint8_t *data[4] = {};
  int lineSize[4] = {};
  // Points into the packed bytes from Decode, so a row is exactly as long as the plane is wide:
  // 321 for luma and 161 for chroma. The unused fourth entry stays null.
  for (int p = 0; p < 3; p++) {
    data[p] = bytes.data() + Pictures.PlaneOffset(p);
    lineSize[p] = p ? (Pictures.Width + 1) / 2 : Pictures.Width;
  }
  TFormatConverter converter;
  // Set before the first conversion so that both directions, picture to bitmap and back, use the
  // same scaler.
  converter.SetScaleFlags(ScaleFlags);
  // The three steps depend on each other: the picture fills the bitmap, the bitmap goes back to
  // the converter's RGB buffer, and that buffer is written over the planes.
  EXPECT_TRUE(converter.PictureToBitmap(data, lineSize, Pictures.PixFmt, true, Pictures.Height, Pictures.Width));
  EXPECT_TRUE(converter.BitmapToRGB());
  EXPECT_TRUE(converter.RGBToPicture(data, lineSize, Pictures.PixFmt, Pictures.Height, Pictures.Width));
  return bytes;
}

// -sws_flags of the output reaches the converters of both hooks: the pictures written back
// differ from the default (bicubic) ones and are what a nearest-neighbour round trip gives.
TEST_F(HookRun, ScalerFlagsReachTheHookConverters) {
  const TPictures &base = Baseline("odd_321x241.mkv");
  ASSERT_EQ(base.Frames.size(), 25u);
  for (bool inputHook : {true, false}) {
    SCOPED_TRACE(inputHook ? "input hook" : "output hook");
    std::vector<TPictures> results;
    for (const char *flags : {"", " -sws_flags neighbor"}) {
      const std::string out = Out("flags.nut");
      fs::remove(out);
      // Doing nothing leaves Update true, so each picture is written back and both conversions of
      // the scaler show in the output.
      auto hook = [](TCustomFFmpeg &, THookInfo &) {};
      ASSERT_EQ(Convert("odd_321x241.mkv", std::string(RawOutput) + flags, out,
                        HookOn(inputHook, hook)),
                "");
      results.push_back(Decode(out));
      ASSERT_EQ(results.back().Frames.size(), 25u);
    }
    // Guards the comparisons below: if both runs gave the same pictures, a flag that was ignored
    // could go unnoticed.
    EXPECT_FALSE(results[0].Frames[0] == results[1].Frames[0]) << "-sws_flags made no difference";
    // The first and the last of the 25 frames, so flags that were lost after the first picture
    // would be found too.
    for (size_t f : {size_t{0}, size_t{24}}) {
      EXPECT_TRUE(results[0].Frames[f] == RoundTrip(base, f, SWS_BICUBIC)) << "frame " << f;
      EXPECT_TRUE(results[1].Frames[f] == RoundTrip(base, f, SWS_POINT)) << "frame " << f;
    }
  }
}

// Alternating pure blue and pure red pixels: 4:2:0 chroma cannot hold it, so a picture that went
// through the encoder's format and back never shows it exactly.
void PaintStripes(TBitmap &Bitmap) {
  // Needs a 24-bit bitmap in BGR order: odd columns get blue in byte 0, even columns red in byte
  // 2.
  for (int y = 0; y < Bitmap.Height(); y++) {
    uint8_t *p = Bitmap.ScanLine(y);
    for (int x = 0; x < Bitmap.Width(); x++, p += 3) {
      p[0] = x % 2 ? 255 : 0;
      p[1] = 0;
      p[2] = x % 2 ? 0 : 255;
    }
  }
}

// Compares without tolerance, so one sample changed by a conversion is enough for false. It must
// mirror the pattern of PaintStripes.
bool HasStripes(const TBitmap &Bitmap) {
  for (int y = 0; y < Bitmap.Height(); y++) {
    const uint8_t *p = Bitmap.ScanLine(y);
    for (int x = 0; x < Bitmap.Width(); x++, p += 3)
      if (p[0] != (x % 2 ? 255 : 0) || p[1] != 0 || p[2] != (x % 2 ? 0 : 255))
        return false;
  }
  return true;
}

TEST_F(HookRun, PreviewReusesTheOutputHookBitmapAndComesAtMost10TimesASecond) {
  // The stripes tell where the preview comes from: the hook's bitmap shows them exactly, while a
  // picture converted again from the encoder's format does not.
  for (bool update : {true, false}) {
    int previews = 0, striped = 0, hooks = 0;
    // Taken before the conversion, so the measured time also covers opening the files. That only
    // loosens the upper limit on previews below and cannot make it fail.
    const auto start = std::chrono::steady_clock::now();
    std::string out = Out("preview.nut");
    fs::remove(out);
    ASSERT_EQ(Convert("long_10s.avi", std::string(RawOutput) + " -s 160x120", out,
                      [&](TCustomFFmpeg &Task) {
                        Task.SetPreviewBitmap(true);
                        Task.OnVideoOutputHook = [&](TCustomFFmpeg &, THookInfo &Info) {
                          hooks++;
                          PaintStripes(*Info.Bitmap);
                          Info.Update = update;
                        };
                        Task.OnPreviewBitmap = [&](TCustomFFmpeg &, TBitmap &Bitmap, int64_t, int) {
                          // The bitmap is inspected inside the callback and no reference to it is
                          // kept.
                          previews++;
                          striped += HasStripes(Bitmap);
                        };
                      }),
              "");
    const auto elapsedMs =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
    EXPECT_EQ(hooks, 250);
    EXPECT_GE(previews, 1);
    // One preview per started 100 ms plus the first one: a run of 730 ms allows 730 / 100 + 1 = 8.
    // The limit follows the clock and not the frame count, so a fast machine sees fewer previews.
    EXPECT_LE(previews, elapsedMs / 100 + 1) << elapsedMs << " ms";
    if (update)
      EXPECT_EQ(striped, previews) << "the preview shows the hook's bitmap as it was written";
    else
      EXPECT_EQ(striped, 0) << "a declined update is not previewed";
  }
}

// ---------------------------------------------------------------------------------------------
// vhook modules

TEST_F(HookRun, VHookModuleInvertsThePictures) {
  // Without a module path the option below would be malformed, so the test ends here with a clear
  // cause.
  ASSERT_FALSE(InvertModule().empty());
  const TPictures &base = Baseline("odd_321x241.mkv");
  // The text after the bar is handed to the module as its argument. With "luma" the chroma planes
  // must come through untouched.
  struct TCase {
    std::string Option;
    bool ChromaToo;
  } cases[] = {
      {"-vhook " + InvertModule(), true},
      {"-vhook " + InvertModule() + "|luma", false}, // Configure with the module's argument
  };
  for (const TCase &c : cases) {
    std::string out = Out("inverted.nut");
    fs::remove(out);
    ASSERT_EQ(Convert("odd_321x241.mkv", c.Option + " " + RawOutput, out), "") << c.Option;
    TPictures got = Decode(out);
    ASSERT_EQ(got.Frames.size(), base.Frames.size());
    // Samples frames 0, 6, 12, 18 and 24, and in each every 13th byte, which covers all three
    // planes.
    for (size_t f = 0; f < got.Frames.size(); f += 6) {
      const size_t lumaEnd = got.PlaneSize(0);
      for (size_t i = 0; i < got.Frames[f].size(); i += 13) {
        const int orig = base.Frames[f][i];
        // Bytes before lumaEnd are inverted in both cases, the rest only without the argument. A
        // luma of 16 becomes 239; a chroma of 100 becomes 155, or stays 100 with "luma".
        const int expected = i < lumaEnd || c.ChromaToo ? 255 - orig : orig;
        ASSERT_EQ(got.Frames[f][i], expected) << c.Option << " frame " << f << " byte " << i;
      }
    }
  }
  // Loaded once for every task that used it.
  auto loaded = LoadedVHookModules();
  // Two conversions have used the module by now, yet the list must hold it a single time.
  EXPECT_EQ(std::count(loaded.begin(), loaded.end(), InvertModule()), 1);
}

TEST_F(HookRun, VHookModulesGiveWayToAVideoInputHook) {
  const TPictures &base = Baseline("odd_321x241.mkv");
  std::string out = Out("hook_first.nut");
  ASSERT_EQ(Convert("odd_321x241.mkv", "-vhook " + InvertModule() + " " + RawOutput, out,
                    [](TCustomFFmpeg &Task) {
                      // The handler declines the update, so the pictures could differ from the
                      // baseline only if the module had run as well.
                      Task.OnVideoInputHook = [](TCustomFFmpeg &, THookInfo &Info) { Info.Update = false; };
                    }),
            "");
  EXPECT_TRUE(Decode(out).Frames == base.Frames);
}

TEST_F(HookRun, VHookModulesThatCannotBeUsedFailTheOutput) {
  // Three stages of failure: the file cannot be loaded, it loads but lacks the entry point, or its
  // Configure refuses the argument.
  struct TCase {
    std::string Arg, Logged;
  } cases[] = {
      {"/nonexistent/folder/module.so", "/nonexistent/folder/module.so: cannot open shared object file"},
      {"libm.so.6", "Failed to find Process entrypoint in libm.so.6"},
      {InvertModule() + "|sideways", "Failed to Configure " + InvertModule()},
  };
  for (const TCase &c : cases) {
    // A new capture for each case, so a message from the previous one cannot satisfy the check.
    TLogCapture log;
    std::string error = Convert("odd_321x241.mkv", "-vhook " + c.Arg + " " + RawOutput, Out("failed.nut"));
    std::string shown = c.Arg;
    // The error shows the module and its argument separated by a space, where the option has a
    // bar.
    std::replace(shown.begin(), shown.end(), '|', ' ');
    EXPECT_EQ(error, "open output: Failed to add video hook function: " + shown) << c.Arg;
    // The task's error is the same sentence for all three cases; the actual cause is found only in
    // the log.
    EXPECT_TRUE(log.Contains(c.Logged)) << c.Logged;
    EXPECT_FALSE(fs::exists(Out("failed.nut")));
  }
}

// ---------------------------------------------------------------------------------------------
// Deinterlacing

TEST(Deinterlace, BlendsCombedLinesAndRefusesOtherFormats) {
  // Alternating black and white lines (a combed picture): every blended line is mid grey.
  const int w = 6, h = 6;
  // The chroma planes are 3x3 and uniformly 128, so blending must leave them as they are. The
  // scratch buffer is sized from the picture's width.
  std::vector<uint8_t> y(w * h), u(3 * 3, 128), v(3 * 3, 128), scratch(DeinterlaceScratchSize(w));
  for (int row = 0; row < h; row++)
    std::fill_n(y.begin() + row * w, w, row % 2 ? 255 : 0);
  uint8_t *data[4] = {y.data(), u.data(), v.data(), nullptr};
  int lines[4] = {w, 3, 3, 0};
  // Works in place, so each line must be blended with the original line above it. With the blended
  // one, row 2 would become (128 + 0 + 255 + 2) / 4 = 96 and fail below.
  ASSERT_TRUE(DeinterlacePicture(data, lines, AV_PIX_FMT_YUV420P, w, h, scratch.data()));
  EXPECT_EQ(y[0], 64);            // (0 + 0 + 255 + 2) / 4: the first line is its own neighbour
  // Weights 1, 2, 1: row 1 gives (0 + 2 * 255 + 0 + 2) / 4 = 128 and row 2 gives (255 + 0 + 255 +
  // 2) / 4 = 128.
  for (int row = 1; row < h - 1; row++)
    EXPECT_NEAR(y[row * w + 2], 128, 1) << row;
  EXPECT_EQ(y[(h - 1) * w], 191); // (0 + 2 * 255 + 255 + 2) / 4
  EXPECT_EQ(u[4], 128);

  EXPECT_TRUE(CanDeinterlace(AV_PIX_FMT_YUVJ422P));
  EXPECT_FALSE(CanDeinterlace(AV_PIX_FMT_RGB24));
  // The refusal has to come from the function itself as well, not just from CanDeinterlace.
  EXPECT_FALSE(DeinterlacePicture(data, lines, AV_PIX_FMT_RGB24, w, h, scratch.data()));
}

TEST_F(HookRun, DeinterlaceOptionBlendsTheDecodedPictures) {
  const TPictures &base = Baseline("odd_321x241.mkv");
  TLogCapture log;
  std::string out = Out("deinterlaced.nut");
  ASSERT_EQ(Convert("odd_321x241.mkv", std::string("-deinterlace ") + RawOutput, out), "");
  EXPECT_FALSE(log.Contains("Deinterlacing failed."));
  TPictures got = Decode(out);
  ASSERT_EQ(got.Frames.size(), base.Frames.size());
  // Line 1 of the luma plane is the blend of lines 0, 1 and 2 of the decoded picture.
  const std::vector<uint8_t> &b = base.Frames[0], &g = got.Frames[0];
  const int w = base.Width;
  int differing = 0;
  for (int x = 0; x < w; x++) {
    // Row x of line n is at n * w + x, and the neighbours come from the undeinterlaced baseline.
    // For 16, 20 and 30 the result is (16 + 40 + 30 + 2) / 4 = 22.
    EXPECT_EQ(g[w + x], (b[x] + 2 * b[w + x] + b[2 * w + x] + 2) / 4) << x;
    differing += g[w + x] != b[w + x];
  }
  // On a flat picture the formula would also hold for untouched lines. At least one changed sample
  // shows that the blend really took place.
  EXPECT_GT(differing, 0);
}

} // namespace
} // namespace halvex
