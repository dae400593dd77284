// Will it play, end to end through halvex: disc and DV outputs of a 16:9 source carry a display
// aspect the format allows and keep a circle round; halvex check passes our outputs and fails
// the known bad cases with their reason; the profiles of today's codecs convert, decode cleanly
// and come out near their size estimate.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "ProbeUtil.h"
#include "jobs/CompatCheck.h"
#include "media/FFDecode.h"
#include "platform/Bitmap.h"

namespace halvex {
namespace {

using probe::EnsureLibraries;
using probe::FixturePath;
using probe::MakeTempDir;
using probe::ProgramDir;
using probe::RemoveTree;

const auto Quote = probe::ShellQuote;

// Runs halvex with its standard output and error captured together; the exit status is returned.
int Halvex(const std::vector<std::string> &Args, std::string &Out) {
  std::string command = Quote(ProgramDir() + "/halvex");
  for (const auto &a : Args)
    command += " " + Quote(a);
  const probe::TCommandResult r = probe::RunCommand(command + " 2>&1", "");
  Out = r.Out;
  return r.Status;
}

// Converts one file with a profile into Folder; the output file's path, "" on failure.
std::string Convert(const std::string &Profile, const std::string &Source, const std::string &Folder,
                    std::string &Log) {
  for (const auto &e : std::filesystem::directory_iterator(Folder))
    std::filesystem::remove(e.path());
  if (Halvex({"convert", "--profile", Profile, "--out", Folder, Source}, Log) != 0)
    return "";
  for (const auto &e : std::filesystem::directory_iterator(Folder))
    return e.path().string();
  return "";
}

class DeviceFitTest : public ::testing::Test {
protected:
  void SetUp() override {
    EnsureLibraries();
    Folder = MakeTempDir("devicefit");
  }
  void TearDown() override { RemoveTree(Folder); }
  std::string Folder;
};

// Width over height of the bright circle as shown (pixel widths times the pixel aspect).
double CircleShape(const std::string &File, double PixelAspect) {
  TFFDecoder decoder;
  if (!decoder.OpenMedia(File) || !decoder.SeekMedia(500000) || !decoder.DecodeVideoFrame())
    return 0;
  TBitmap bitmap;
  if (!decoder.FrameToBitmap(bitmap))
    return 0;
  int left = bitmap.Width(), right = -1, top = bitmap.Height(), bottom = -1;
  for (int y = 0; y < bitmap.Height(); ++y) {
    const uint8_t *row = bitmap.ScanLine(y);
    for (int x = 0; x < bitmap.Width(); ++x)
      if (row[x * bitmap.BitsPixel() / 8 + 1] > 128) {
        left = std::min(left, x);
        right = std::max(right, x);
        top = std::min(top, y);
        bottom = std::max(bottom, y);
      }
  }
  if (right < left || bottom < top)
    return 0;
  return (right - left + 1) * PixelAspect / (bottom - top + 1);
}

TEST_F(DeviceFitTest, DiscAndDvKeepTheShapeOfA169Source) {
  struct TCase {
    const char *Profile;
    int Num, Den; // display aspect expected
  } cases[] = {
      {"DVD Video (PAL)", 16, 9},      {"DVD Video (NTSC)", 16, 9},       {"DV Digital Video (PAL)", 16, 9},
      {"DV Digital Video (NTSC)", 16, 9}, {"VCD Video CD (PAL)", 4, 3},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.Profile);
    std::string log;
    const std::string out = Convert(c.Profile, FixturePath("circle_169.mp4"), Folder, log);
    ASSERT_FALSE(out.empty()) << log;
    TMediaFacts facts;
    std::string error;
    ASSERT_TRUE(MeasureMediaFile(out, facts, error)) << error;
    EXPECT_NEAR(static_cast<double>(facts.AspectNum) / facts.AspectDen, static_cast<double>(c.Num) / c.Den, 0.01)
        << facts.AspectNum << ":" << facts.AspectDen;
    const double pixelAspect = static_cast<double>(facts.AspectNum) * facts.Height / (facts.AspectDen * facts.Width);
    EXPECT_NEAR(CircleShape(out, pixelAspect), 1.0, 0.04);
    EXPECT_EQ(Halvex({"check", out, "--profile", c.Profile}, log), 0) << log;
  }
}

TEST_F(DeviceFitTest, CheckFailsTheKnownBadCasesWithTheirReason) {
  struct TCase {
    const char *File;
    const char *Profile;
    const char *Reason;
  } cases[] = {
      {"h264_high_1080.mp4", "Asha 201", "video codec h264 is not one the device decodes"},
      {"h264_high_1080.mp4", "Asha 201", "frame size 1920x1080 is larger than 320x240"},
      {"h264_high_1080.mp4", "N8", "h264 profile High is above baseline"},
      {"dvd_54.mpg", "DVD Video (PAL)", "display aspect 5:4 is not 4:3 or 16:9"},
      {"mkv_mpeg4_ac3_51.mkv", "MP4 Video (MPEG-4)", "6 audio channels, the device plays at most 2"},
  };
  for (const auto &c : cases) {
    std::string out;
    EXPECT_EQ(Halvex({"check", FixturePath(c.File), "--profile", c.Profile}, out), 1) << out;
    EXPECT_NE(out.find(c.Reason), std::string::npos) << c.File << " / " << c.Profile << ":\n" << out;
  }
  std::string out;
  EXPECT_EQ(Halvex({"check", FixturePath("garbage.avi"), "--profile", "N8"}, out), 2) << out;
  EXPECT_EQ(Halvex({"check", FixturePath("no_such_file.mp4"), "--profile", "N8"}, out), 2) << out;
  EXPECT_EQ(Halvex({"check", FixturePath("circle_169.mp4"), "--profile", "No Such Phone"}, out), 2) << out;
}

// The profiles of today's codecs: each converts the 720p clip, the result decodes without an
// error, fits its own device, and is within 20 % of the size the list estimates.
class NewProfileTest : public DeviceFitTest, public ::testing::WithParamInterface<const char *> {};

TEST_P(NewProfileTest, ConvertsDecodesFitsAndMeetsItsEstimate) {
  std::string log;
  const std::string source = FixturePath("clip720_grain.mp4");
  const std::string out = Convert(GetParam(), source, Folder, log);
  ASSERT_FALSE(out.empty()) << log;
  const probe::TProbeResult result = probe::ProbeMedia(out, true);
  ASSERT_TRUE(result.Opened) << result.Error;
  EXPECT_TRUE(result.ReadToEnd);
  for (const auto &s : result.Streams) {
    EXPECT_EQ(s.DecodeErrors, 0) << s.Codec;
    EXPECT_GT(s.DecodedFrames, 0) << s.Codec;
  }
  EXPECT_EQ(Halvex({"check", out, "--profile", GetParam()}, log), 0) << log;
  // The estimate: the profile's video and audio rates over the clip's 2 seconds.
  std::string dry;
  ASSERT_EQ(Halvex({"convert", "--profile", GetParam(), "--out", Folder, "--dry-run", source}, dry), 0);
  auto rateOf = [&dry](const char *Token) {
    const size_t at = dry.find(Token);
    return at == std::string::npos ? 0.0 : std::atof(dry.c_str() + at + std::string(Token).size()) * 1000;
  };
  const double estimate = (rateOf("-b:v ") + rateOf("-b:a ")) / 8 * 2;
  EXPECT_NEAR(static_cast<double>(result.FileSize), estimate, 0.2 * estimate) << dry;
}

INSTANTIATE_TEST_SUITE_P(TodaysCodecs, NewProfileTest,
                         ::testing::Values("HEVC MP4 Video (H.265)", "AV1 MP4 Video", "AV1 WebM Video",
                                           "VP9 WebM Video", "H.264 1080p for Phones", "Opus Audio"));

} // namespace
} // namespace halvex
