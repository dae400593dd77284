// Device limits: the limits file, the H.264 level table, the command builder keeping every
// option within a device's limits, and the check of measured facts.
#include "jobs/DeviceLimits.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <regex>
#include <string>

#include "JobsTestUtil.h"
#include "engine/FFLoad.h"
#include "jobs/CommandBuilder.h"
#include "jobs/CompatCheck.h"
#include "jobs/NumberText.h"

namespace halvex {
namespace {

std::string SourceDir() {
  if (const char *source = std::getenv("HALVEX_SOURCE_DIR"))
    return source;
  return std::filesystem::path(__FILE__).parent_path().parent_path().parent_path().parent_path().string();
}

TEST(DeviceLimitsTest, ReadsColumnsAndRefusesMalformedLines) {
  TDeviceLimitsTable table;
  // Each line has eleven columns split by spaces: profile number, containers, video codecs as
  // codec:profile@level, frame size, frame rate, video kbit/s, audio codecs, audio kbit/s, sample
  // rates, channels and display aspects. A leading "=" makes a size or rate exact instead of a
  // maximum, "|" separates exact sizes, and "#" starts a comment, also after the last column.
  ASSERT_TRUE(table.LoadFromText("# comment\n"
                                 "501 3gp,mp4 mpeg4:simple,h264:baseline@3.0 400x240 30 1024 aac 160 8000,44100 2 -\n"
                                 "740 mpeg mpeg2video =720x576|352x288 =25 9800 ac3 448 48000 6 4:3,16:9  # DVD\n"
                                 "801 mp3 none - - - mp3 - - 2 -\n"))
      << table.LastError();
  const TDeviceLimits *asha = table.Find(501);
  ASSERT_NE(asha, nullptr);
  // Container names match without regard to case: the file says 3gp.
  EXPECT_TRUE(asha->TakesContainer("3GP"));
  EXPECT_FALSE(asha->TakesContainer("avi"));
  ASSERT_NE(asha->Video("h264"), nullptr);
  EXPECT_EQ(asha->Video("h264")->Profile, "baseline");
  // Levels are held as ten times their number, so "3.0" becomes 30 and can be compared as an
  // integer.
  EXPECT_EQ(asha->Video("h264")->Level, 30);
  EXPECT_EQ(asha->Video("hevc"), nullptr);
  EXPECT_EQ(asha->MaxWidth, 400);
  // The column is in kbit/s and the field in bit/s: 1024 x 1000.
  EXPECT_EQ(asha->MaxVideoBitrate, 1024000);
  EXPECT_EQ(asha->NearestSampleRate(48000), 44100);
  // 11025 is 3025 away from 8000 but 33075 away from 44100, so the lower rate is the nearest.
  EXPECT_EQ(asha->NearestSampleRate(11025), 8000);
  const TDeviceLimits *dvd = table.Find(740);
  ASSERT_NE(dvd, nullptr);
  EXPECT_EQ(dvd->ExactSizes.size(), 2u);
  EXPECT_DOUBLE_EQ(dvd->ExactFrameRate, 25);
  EXPECT_EQ(dvd->Aspects.size(), 2u);
  EXPECT_TRUE(table.Find(801)->NoVideo);
  EXPECT_EQ(table.Find(999), nullptr);

  // The last text is two well-formed lines that share the number 501, so a duplicate is refused
  // like a malformed column.
  for (const char *bad : {"501 mp4 h264 400x240 30 1024 aac 160 8000 2\n",        // a column short
                          "501 mp4 h264@9.9.9 400x240 30 1024 aac 160 8000 2 -\n", // no level
                          "501 mp4 h264 400by240 30 1024 aac 160 8000 2 -\n",     // no size
                          "501 mp4 h264 - - - aac - - 2 -\n501 mp4 h264 - - - aac - - 2 -\n"}) {
    EXPECT_FALSE(table.LoadFromText(bad)) << bad;
    EXPECT_NE(table.LastError().find("line "), std::string::npos) << table.LastError();
    // The table still held the three rows of the first load, and the duplicate text starts with a
    // valid line. A count of 0 therefore shows that a failed load keeps neither old rows nor part
    // of the new ones.
    EXPECT_EQ(table.Count(), 0);
  }
}

TEST(DeviceLimitsTest, H264LevelTable) {
  // A level must allow the frame size, the macroblocks per second and the bit rate together.
  // 854x480 rounds up to 54 x 30 = 1620 macroblocks, at 25 fps 40500 a second, which just fits
  // level 3.0; 800x480 has only 1500, but at 30 fps needs 45000 and so level 3.1. A rate of 0
  // leaves the bit rate out of the choice, and a result of 0 means that no level is large enough.
  struct TCase {
    int W, H;
    double Fps;
    int64_t Rate;
    const char *Profile;
    int Level;
  } cases[] = {
      {176, 144, 15, 0, "baseline", 10},           {320, 240, 30, 384000, "baseline", 13},
      {320, 240, 30, 800000, "baseline", 20},      {640, 360, 30, 1000000, "baseline", 30},
      {640, 480, 29.97, 0, "baseline", 30},        {800, 480, 30, 0, "main", 31},
      {854, 480, 25, 0, "baseline", 30},           {1280, 720, 30, 0, "main", 31},
      {1280, 720, 60, 0, "high", 32},              {1920, 1080, 30, 0, "high", 40},
      {1920, 1080, 30, 26000000, "high", 41},      {1920, 1080, 30, 21000000, "high", 40}, // High: 1.25 x 20 Mbit/s
      {3840, 2160, 30, 0, "high", 51},             {8192, 8192, 60, 0, "high", 0},
  };
  for (const auto &c : cases)
    EXPECT_EQ(H264LevelFor(c.W, c.H, c.Fps, c.Rate, c.Profile), c.Level)
        << c.W << "x" << c.H << "@" << c.Fps << " " << c.Rate << " " << c.Profile;
  EXPECT_EQ(H264LevelText(31), "3.1");
  // Level 1b has no dotted number of its own, so it is held as 9, just below the 10 of level 1.0.
  EXPECT_EQ(H264LevelText(9), "1b");
  EXPECT_EQ(ParseH264Level("3.0"), 30);
  EXPECT_EQ(ParseH264Level("31"), 31);
  // A single digit is a whole level and is multiplied by ten, while "31" above is taken as already
  // scaled.
  EXPECT_EQ(ParseH264Level("4"), 40);
  EXPECT_EQ(ParseH264Level("x"), 0);
  // Ranks let profiles be compared by order, and the longer name that a probe reports must rank
  // too, not only the short names of the limits file.
  EXPECT_EQ(H264ProfileRank("Constrained Baseline"), 1);
  EXPECT_LT(H264ProfileRank("Main"), H264ProfileRank("High"));
}

// The shipped catalogue with the limits beside it, and an item of a 720p H.264 clip.
class DeviceBuilderTest : public ::testing::Test {
protected:
  // A fatal assertion here keeps the test body from running, so the tests can rely on a loaded
  // catalogue. The limits have an error text of their own, checked apart from the catalogue's
  // result.
  void SetUp() override {
    ASSERT_TRUE(FFLoader().LoadLibraries(FullLibrarySet)) << FFLoader().LastLoadError();
    ASSERT_TRUE(State.Catalogue.LoadFromFile(SourceDir() + "/data/format.dat")) << State.Catalogue.LastError();
    ASSERT_EQ(State.Catalogue.LimitsError(), "");
    State.OutputFolder = Dir.Path();
  }

  // The source fields are fixed and the target fields are copied from the catalogue entry, so each
  // profile starts from its own defaults. Six source channels are more than a stereo device plays,
  // which gives the channel check something to catch.
  TDVDItem Item720(int Profile) {
    TDVDItem item = testing::ExampleItem();
    item.SourceFile = "/media/clip720.mp4";
    item.SourceExt = "MP4";
    item.SourceWidth = 1280;
    item.SourceHeight = 720;
    item.SourceAspect = "1.77777777777778";
    item.SourceVideoCodec = "h264";
    item.SourceAudioCodec = "aac";
    item.SourceBitrate = 2400000;
    item.SourceChannels = 6;
    item.SourceSampleRate = 48000;
    const TFormat &f = State.Catalogue[Profile];
    item.ProfileIndex = Profile;
    item.OutputExt = f.OutputExt;
    item.TargetWidth = f.Width;
    item.TargetHeight = f.Height;
    item.VideoBitrate = f.VideoBitrate;
    item.FrameRate = f.FrameRate;
    item.SampleRate = f.SampleRate;
    item.AudioBitrate = f.AudioBitrate;
    item.Channels = f.Channels;
    item.AudioEncoder = f.AudioEncoder;
    item.VideoEncoder = f.VideoEncoder;
    return item;
  }

  // The item is taken by reference because the builder writes the size it settles on back into it,
  // and the tests read TargetWidth and TargetHeight afterwards. The check is an EXPECT since
  // gtest's ASSERT macros cannot be used in a function that returns a value.
  std::string Output(TDVDItem &Item) {
    TCommandBuilder builder(State);
    builder.CpuCountValue = 2;
    TOutputOptions options;
    EXPECT_TRUE(builder.BuildOutputOptions(Item, options));
    return options.Options;
  }

  testing::TTempDir Dir;
  TAppState State;
};

// Every profile whose device names an H.264 profile asks libx264 for it, at a level within the
// device's, with the peak rate held below what level and device allow; the phones of every page
// get Baseline, the Lumia page Main.
TEST_F(DeviceBuilderTest, H264ProfileAndLevelWithinEveryDevicesLimits) {
  // Counts the profiles that get past both skips below, so that the loop cannot pass by checking
  // nothing.
  int phones = 0;
  for (int i = 0; i < State.Catalogue.Count(); ++i) {
    const TDeviceLimits *limits = State.Catalogue.Limits(i);
    ASSERT_NE(limits, nullptr) << State.Catalogue[i].Name << " has no limits";
    const TCodecLimit *h264 = limits->Video("h264");
    if (!h264 || h264->Profile.empty())
      continue;
    TDVDItem item = Item720(i);
    item.VideoEncoder = "H264"; // the H.264 entry of the encoder box
    // Must run before the size check further down, which reads the width the builder has left in
    // the item.
    const std::string text = Output(item);
    SCOPED_TRACE(State.Catalogue[i].Name + ":" + text);
    if (text.find("-c:v libx264") == std::string::npos)
      continue; // a source-size profile copies the source's stream; PSP is MPEG-4 whatever the box says
    std::smatch m;
    // The match results point into text, so text has to outlive m; the later searches reuse m and
    // overwrite the profile captured here.
    ASSERT_TRUE(std::regex_search(text, m, std::regex("-c:v libx264 .*-profile:v (\\w+) -pix_fmt yuv420p")));
    EXPECT_EQ(m[1].str(), h264->Profile);
    const int page = State.Catalogue[i].Category;
    if (page == 1) {
      EXPECT_EQ(h264->Profile, "main");
    } else if (page <= 6) {
      EXPECT_EQ(h264->Profile, "baseline");
    }
    phones += page <= 6;
    if (h264->Level > 0) {
      // The character class includes "b" so that level 1b matches as well.
      ASSERT_TRUE(std::regex_search(text, m, std::regex("-level ([0-9.b]+)")));
      EXPECT_LE(ParseH264Level(m[1].str()), h264->Level);
      ASSERT_TRUE(std::regex_search(text, m, std::regex("-b:v ([0-9]+)k.*-maxrate ([0-9]+)k -bufsize ([0-9]+)k")));
      // The options carry kbit/s, the limits bit/s. The checks then form a chain: average rate at
      // most the peak, and the peak at most what both the level and the device allow.
      const int64_t rate = std::stoll(m[1].str()) * 1000, peak = std::stoll(m[2].str()) * 1000;
      EXPECT_LE(rate, peak);
      // "-level " is seven characters long, and the three after it are the level, such as "3.1".
      // The ceiling depends on the profile too, since High allows 1.25 times the rate of Baseline
      // and Main.
      EXPECT_LE(peak, H264LevelMaxBitrate(ParseH264Level(text.substr(text.find("-level ") + 7, 3)), h264->Profile));
      if (limits->MaxVideoBitrate > 0) {
        EXPECT_LE(peak, limits->MaxVideoBitrate);
      }
    }
    // Frame size, channels and sample rate within the device's.
    if (limits->MaxWidth > 0) {
      EXPECT_LE(item.TargetWidth, limits->MaxWidth);
    }
    if (limits->MaxChannels == 2) {
      EXPECT_EQ(text.find("-ac 6"), std::string::npos);
    }
  }
  EXPECT_GT(phones, 30);
}

TEST_F(DeviceBuilderTest, OptionsAreHeldWithinTheDevice) {
  // A size, frame rate and bit rates above what an N86 takes are brought down to its own.
  int n86 = -1;
  // The entry is looked up by name, so the test does not depend on its place in the catalogue.
  for (int i = 0; i < State.Catalogue.Count(); ++i)
    if (State.Catalogue[i].Name == "N86 8MP")
      n86 = i;
  ASSERT_GE(n86, 0);
  TDVDItem item = Item720(n86);
  item.TargetWidth = 1280;
  item.TargetHeight = 720;
  item.FrameRate = 60;
  item.VideoBitrate = 8000000;
  item.SampleRate = 96000;
  item.Channels = 6;
  item.AudioEncoder = "AAC";
  const std::string text = Output(item);
  EXPECT_EQ(item.TargetWidth, 320);
  // The proportions are kept: 1280 to 320 is a quarter, and a quarter of 720 is 180.
  EXPECT_EQ(item.TargetHeight, 180);
  EXPECT_NE(text.find("-b:v 1024k"), std::string::npos) << text;
  // Six channels become 2, 96000 Hz becomes 48000 and 60 fps becomes 30.
  EXPECT_NE(text.find("-ac 2 -ar 48000 -r 30"), std::string::npos) << text;
  EXPECT_NE(text.find("scale=320:180"), std::string::npos) << text;
}

TEST(CompatCheckTest, FactsAgainstLimits) {
  TDeviceLimitsTable table;
  ASSERT_TRUE(table.LoadFromText("501 3gp,mp4 mpeg4:simple,h264:baseline@3.0 400x240 30 1024 aac 160 - 2 -\n"
                                 "740 mpeg mpeg2video =720x576 =25 9800 ac3,mp2 448 48000 6 4:3,16:9\n"));
  // The baseline for the cases below has to fit, or a refusal there would prove nothing. Its size
  // and level lie exactly on the limits, which shows that a limit itself is still allowed, and the
  // "-" for sample rates lets 44100 through.
  TMediaFacts phone;
  phone.Container = "mp4";
  phone.HasVideo = true;
  phone.VideoCodec = "h264";
  phone.VideoProfile = "Constrained Baseline";
  phone.VideoLevel = 30;
  phone.Width = 400;
  phone.Height = 240;
  phone.FrameRate = 25;
  phone.VideoBitrate = 500000;
  phone.HasAudio = true;
  phone.AudioCodec = "aac";
  phone.SampleRate = 44100;
  phone.Channels = 2;
  phone.AudioBitrate = 128000;
  EXPECT_TRUE(CheckMediaFacts(phone, *table.Find(501)).Fits()) << CheckMediaFacts(phone, *table.Find(501)).Reasons();

  // Each case changes one aspect of the fitting facts and names a part of the reason expected for
  // it. The lambdas capture nothing, which is what lets them convert to plain function pointers.
  struct TCase {
    const char *Name;
    void (*Change)(TMediaFacts &);
    const char *Reason;
  } cases[] = {
      {"high", [](TMediaFacts &F) { F.VideoProfile = "High"; }, "h264 profile High is above baseline"},
      {"level", [](TMediaFacts &F) { F.VideoLevel = 31; }, "level 3.1 is above 3.0"},
      {"size", [](TMediaFacts &F) { F.Width = 1920, F.Height = 1080; }, "frame size 1920x1080 is larger than 400x240"},
      {"fps", [](TMediaFacts &F) { F.FrameRate = 60; }, "frame rate 60 fps is above 30 fps"},
      {"vrate", [](TMediaFacts &F) { F.VideoBitrate = 2000000; }, "video bit rate 2000 kbit/s is above 1024 kbit/s"},
      {"codec", [](TMediaFacts &F) { F.VideoCodec = "hevc"; }, "video codec hevc is not one the device decodes"},
      {"container", [](TMediaFacts &F) { F.Container = "matroska"; }, "container matroska is not one"},
      {"channels", [](TMediaFacts &F) { F.Channels = 6; }, "6 audio channels, the device plays at most 2"},
      {"arate", [](TMediaFacts &F) { F.AudioBitrate = 320000; }, "audio bit rate 320 kbit/s is above 160 kbit/s"},
  };
  for (const auto &c : cases) {
    // A fresh copy for each case keeps one change from leaking into the next.
    TMediaFacts f = phone;
    c.Change(f);
    const TCheckResult r = CheckMediaFacts(f, *table.Find(501));
    EXPECT_FALSE(r.Fits()) << c.Name;
    EXPECT_NE(r.Reasons().find(c.Reason), std::string::npos) << c.Name << ": " << r.Reasons();
  }
  // Fields not set again keep the phone's values; the frame rate of 25 has to stay, because this
  // device takes exactly that rate.
  TMediaFacts dvd = phone;
  dvd.Container = "mpeg";
  dvd.VideoCodec = "mpeg2video";
  dvd.VideoProfile = "Main";
  dvd.Width = 720;
  dvd.Height = 576;
  dvd.AudioCodec = "ac3";
  dvd.SampleRate = 48000;
  dvd.AspectNum = 16;
  dvd.AspectDen = 9;
  EXPECT_TRUE(CheckMediaFacts(dvd, *table.Find(740)).Fits()) << CheckMediaFacts(dvd, *table.Find(740)).Reasons();
  dvd.AspectNum = 5;
  dvd.AspectDen = 4;
  // 704 is narrower than 720 and still refused, as "=720x576" is an exact size. Both faults must
  // appear in the one result, so the check does not stop at the first.
  dvd.Width = 704;
  const TCheckResult r = CheckMediaFacts(dvd, *table.Find(740));
  EXPECT_NE(r.Reasons().find("display aspect 5:4 is not 4:3 or 16:9"), std::string::npos) << r.Reasons();
  EXPECT_NE(r.Reasons().find("frame size 704x576 is not one of 720x576"), std::string::npos) << r.Reasons();
}

} // namespace
} // namespace halvex
