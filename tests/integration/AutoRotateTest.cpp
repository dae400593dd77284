// Phone clips stored sideways (a display matrix or a "rotate" tag) come out upright: `halvex ffmpeg`
// turns them as the ffmpeg tool does unless -noautorotate, the probe shows the upright size, and
// `halvex convert` fits the upright picture into the profile's frame.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "ProbeUtil.h"

namespace halvex {
namespace {

using probe::FixturePath;
using probe::ProbeMedia;
using probe::TCommandResult;
using probe::TProbeResult;

// phone_rot90.mp4: stored 320x180, shown turned 90 degrees clockwise (180x320).
const char *const Phone = "phone_rot90.mp4";

class AutoRotateTest : public ::testing::Test {
protected:
  void SetUp() override { Dir = probe::MakeTempDir("autorotate"); }
  void TearDown() override { probe::RemoveTree(Dir); }
  std::string Path(const std::string &Name) const { return Dir + "/" + Name; }
  TCommandResult Halvex(const std::vector<std::string> &Args) const {
    return probe::RunHalvexCommand(Args, Path("stderr.txt"));
  }
  // The ffmpeg tool with the arguments (shell-quoted here).
  TCommandResult Tool(const std::vector<std::string> &Args) const {
    std::string command = "ffmpeg -nostdin -v error -y";
    for (const std::string &a : Args)
      command += " " + probe::ShellQuote(a);
    return probe::RunCommand(command, Path("tool_stderr.txt"));
  }
  static std::string Read(const std::string &File) {
    std::ifstream in(File, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  std::string Dir;
};

// Every angle the tool knows (transpose both ways, hflip+vflip, rotate for an odd angle) gives the
// tool's decoded pictures exactly.
TEST_F(AutoRotateTest, FfmpegTurnsPicturesAsTheToolDoes) {
  // Tag -> degrees clockwise: 270 -> 90, 180 -> 180, 90 -> 270, 45 -> 315.
  const std::vector<std::string> tags = {"270", "180", "90", "45"};
  std::vector<std::string> make = {"-i", FixturePath("phone_stored.mp4")};
  for (const std::string &tag : tags)
    make.insert(make.end(), {"-map", "0:v", "-c", "copy", "-metadata:s:v", "rotate=" + tag, Path("r" + tag + ".mp4")});
  ASSERT_EQ(Tool(make).Status, 0);

  std::vector<std::string> inputs, ours = {"ffmpeg", "-y"}, tool;
  for (const std::string &tag : tags)
    inputs.insert(inputs.end(), {"-i", Path("r" + tag + ".mp4")});
  ours.insert(ours.end(), inputs.begin(), inputs.end());
  tool = inputs;
  for (size_t i = 0; i < tags.size(); ++i) {
    const std::vector<std::string> out = {"-map", std::to_string(i) + ":v", "-frames:v", "8", "-f", "framemd5"};
    ours.insert(ours.end(), out.begin(), out.end());
    ours.push_back(Path("ours" + tags[i] + ".md5"));
    tool.insert(tool.end(), out.begin(), out.end());
    tool.push_back(Path("tool" + tags[i] + ".md5"));
  }
  const TCommandResult run = Halvex(ours);
  ASSERT_EQ(run.Status, 0) << run.Err;
  ASSERT_EQ(Tool(tool).Status, 0);
  for (const std::string &tag : tags) {
    SCOPED_TRACE("rotate=" + tag);
    const std::string hashes = Read(Path("ours" + tag + ".md5"));
    EXPECT_NE(hashes.find("0,"), std::string::npos) << hashes;
    EXPECT_EQ(hashes, Read(Path("tool" + tag + ".md5")));
  }
}

// An encoded output is upright and says nothing of a rotation; -noautorotate keeps the stored size
// and passes the rotation on, as a stream copy does.
TEST_F(AutoRotateTest, EncodedOutputIsUprightUnlessTurnedOff) {
  const std::string source = FixturePath(Phone);
  const TCommandResult run =
      Halvex({"ffmpeg", "-i", source, "-noautorotate", "-i", source,                                     //
              "-map", "0:v", "-c:v", "libx264", "-preset", "ultrafast", Path("upright.mp4"),            //
              "-map", "1:v", "-c:v", "libx264", "-preset", "ultrafast", Path("stored.mp4"),             //
              "-map", "0:v", "-c", "copy", Path("copied.mp4")});
  ASSERT_EQ(run.Status, 0) << run.Err;
  const struct {
    const char *File;
    int Width, Height, Rotation;
  } cases[] = {{"upright.mp4", 180, 320, 0}, {"stored.mp4", 320, 180, 90}, {"copied.mp4", 320, 180, 90}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.File);
    const TProbeResult p = ProbeMedia(Path(c.File));
    ASSERT_TRUE(p.Opened) << p.Error;
    const auto *v = p.First("video");
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v->Width, c.Width);
    EXPECT_EQ(v->Height, c.Height);
    EXPECT_EQ(v->Rotation, c.Rotation);
    EXPECT_EQ(v->DecodedFrames, 25);
  }
  // No "rotate" tag either.
  const TCommandResult tags = probe::RunCommand(
      "ffprobe -v error -show_entries stream_tags:stream_side_data -of flat " + probe::ShellQuote(Path("upright.mp4")),
      "");
  EXPECT_EQ(tags.Out.find("rotat"), std::string::npos) << tags.Out;
}

// The probe reports the rotation and the upright size, and its picture stands upright.
TEST_F(AutoRotateTest, ProbeReportsTheUprightSize) {
  const TCommandResult run = Halvex({"probe", FixturePath(Phone), "--frame", "0.5", "--out", Path("frame.png")});
  ASSERT_EQ(run.Status, 0) << run.Err;
  EXPECT_NE(run.Out.find("Rotation: 90 degrees clockwise, shown as 180x320"), std::string::npos) << run.Out;
  EXPECT_NE(run.Out.find(", 180x320, at "), std::string::npos) << run.Out;
}

// A conversion to a profile's frame fits the upright picture: Smart Fit takes the upright size and
// aspect at import, and an 800x480 profile shows the portrait picture between black bars.
TEST_F(AutoRotateTest, ConvertFitsTheUprightPicture) {
  const TCommandResult dry =
      Halvex({"convert", "--profile", "1", "--size", "Smart Fit", "--dry-run", "--out", Dir, FixturePath(Phone)});
  ASSERT_EQ(dry.Status, 0) << dry.Err;
  EXPECT_NE(dry.Out.find("scale=180:320"), std::string::npos) << dry.Out;
  EXPECT_NE(dry.Out.find("-aspect 0.5625"), std::string::npos) << dry.Out;

  const TCommandResult run = Halvex({"convert", "--profile", "1", "--out", Dir, FixturePath(Phone)});
  ASSERT_EQ(run.Status, 0) << run.Err;
  const std::string out = Path("phone_rot90_mp4_Output_1.mp4");
  const TProbeResult p = ProbeMedia(out);
  ASSERT_TRUE(p.Opened) << p.Error;
  const auto *v = p.First("video");
  ASSERT_NE(v, nullptr);
  ASSERT_EQ(v->Width, 800);
  ASSERT_EQ(v->Height, 480);
  EXPECT_EQ(v->Rotation, 0);
  // One picture as gray bytes: the upright 180x320 picture scaled to 480 lines is 270 wide, so the
  // outer 200 columns on each side are black and the middle is not.
  const TCommandResult gray = probe::RunCommand(
      "ffmpeg -nostdin -v error -ss 0.5 -i " + probe::ShellQuote(out) + " -frames:v 1 -f rawvideo -pix_fmt gray -",
      Path("gray_stderr.txt"));
  ASSERT_EQ(gray.Out.size(), 800u * 480u) << gray.Err;
  auto columnMean = [&](int X) {
    long sum = 0;
    for (int y = 0; y < 480; ++y)
      sum += static_cast<unsigned char>(gray.Out[static_cast<size_t>(y) * 800 + X]);
    return sum / 480.0;
  };
  for (int x : {20, 180, 620, 780})
    EXPECT_LT(columnMean(x), 24) << "column " << x;
  EXPECT_GT(columnMean(400), 60);
}

} // namespace
} // namespace halvex
