// The command builder: token order, container rules, geometry, names.
#include "jobs/CommandBuilder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "JobsTestUtil.h"
#include "engine/FFLoad.h"
#include "engine/FFOutputFile.h"

namespace halvex {
namespace {

using testing::ExampleItem;
using testing::TTempDir;

// An MP4 item whose streams can be copied: nothing about them changes.
TDVDItem CopyCandidate() {
  TDVDItem item = ExampleItem();
  item.SourceFile = "/media/clip.mp4";
  item.SourceExt = "MP4";
  item.SourceVideoCodec = "h264(h.264 / avc / mpeg-4 avc / mpeg-4 part 10)";
  item.SourceAudioCodec = "aac(aac (advanced audio coding))";
  item.SourceAudioBitrate = 128000;
  // The -1 values leave the choice to the builder. For the size it writes the source's own back
  // into the item, so StreamCopyWhenNothingChanges finds 640 x 480 there after the build.
  item.TargetWidth = item.TargetHeight = -1;
  item.VideoBitrate = -1;
  item.AudioBitrate = -1;
  item.Channels = -1;
  item.SampleRate = -1;
  return item;
}

// googletest makes a new fixture object for each test, so State and the folder start fresh there.
// Inside one test State carries over between builds, so a loop has to set again whatever box or
// mode its cases depend on.
class CommandBuilderTest : public ::testing::Test {
protected:
  void SetUp() override {
    // A failed ASSERT in SetUp keeps the test body from running, so a missing library shows its
    // load error here and not as a row of wrong command texts.
    ASSERT_TRUE(FFLoader().LoadLibraries(FullLibrarySet)) << FFLoader().LastLoadError();
    State.OutputFolder = Dir.Path();
  }

  // Builds the output text of Item with a builder that sees 2 processors.
  std::string Output(TDVDItem &Item, TOutputOptions *Out = nullptr) {
    // A new builder for each call; the item, State and the output folder are what link one call to
    // the next. Item is not const because the build writes resolved values back into it.
    TCommandBuilder builder(State);
    // A fixed count keeps "-threads 2" and the thread demand the same on machines with other
    // processor counts.
    builder.CpuCountValue = 2;
    TOutputOptions options;
    // EXPECT and not ASSERT, because googletest's ASSERT macros return without a value and this
    // method returns a string.
    EXPECT_TRUE(builder.BuildOutputOptions(Item, options));
    if (Out)
      *Out = options;
    return options.Options;
  }

  // Finds Token only as whole words. The blank added to Text lets the last token match, and the
  // blank the text begins with does the same for the first. "-r 15" is therefore not found in "-r
  // 15000/1001". Token may hold several words, such as "-map 0:v".
  static bool Has(const std::string &Text, const std::string &Token) {
    return (Text + " ").find(" " + Token + " ") != std::string::npos;
  }

  TTempDir Dir;
  TAppState State;
};

TEST_F(CommandBuilderTest, WorkedExampleTokenForToken) {
  TDVDItem item = ExampleItem();
  TOutputOptions out;
  // The whole text is compared, so order, blanks and number formats count, including the leading
  // blank that lets it be appended to other text. Most tests below start from this same item and
  // change a few fields, so these tokens are the baseline for reading them.
  EXPECT_EQ(Output(item, &out), " -b:v 768k -b:a 128k -ac 2 -ar 44100 -r 25 -c:a aac -astrict experimental"
                                " -c:v libx264 -aspect 1.33333333333333 -t 125.4 -map 0:v -map 0:a:0"
                                " -vf \"scale=320:240\" -threads 2");
  EXPECT_EQ(out.FileName, Dir.File("holiday_avi_Output_1.mp4"));
  EXPECT_FALSE(out.Join);
  EXPECT_EQ(out.VideoHookBitsPixel, 24);
  EXPECT_FALSE(out.VideoInputHook || out.VideoOutputHook);
  // The build also leaves its thread demand in State; here it equals the number after -threads.
  EXPECT_EQ(State.ThreadDemand, 2);

  TCommandBuilder builder(State);
  const TInputOptions in = builder.BuildInputOptions(item);
  EXPECT_EQ(in.FileName, "/media/holiday.avi");
  EXPECT_EQ(in.Options, " -ss 0");
}

TEST_F(CommandBuilderTest, InputOptionsTrimAndAudioContainers) {
  TCommandBuilder builder(State);
  TDVDItem item = ExampleItem();
  // Trim positions are in microseconds: 2500000 is written as 2.5 seconds.
  item.TrimStart = 2500000;
  EXPECT_EQ(builder.BuildInputOptions(item).Options, " -ss 2.5");
  item.TrimStart = 0;
  // The file's extension decides on -vn, whatever its case: "Song.MP3" gets it, a name with no
  // extension does not.
  item.SourceFile = "/music/Song.MP3";
  EXPECT_EQ(builder.BuildInputOptions(item).Options, " -vn -ss 0");
  item.SourceFile = "/music/noext";
  EXPECT_EQ(builder.BuildInputOptions(item).Options, " -ss 0");
}

TEST_F(CommandBuilderTest, AudioOutputHasNoVideoTokens) {
  TDVDItem item = ExampleItem();
  item.OutputExt = ".mp3";
  item.TargetWidth = item.TargetHeight = 0;
  const std::string text = Output(item);
  EXPECT_NE(text.find(" -vn "), std::string::npos) << text;
  EXPECT_TRUE(Has(text, "-map 0:a:0")) << text;
  // A bare option name is enough here: Has needs a blank after it, which is there whatever value
  // follows. "-r" does not match inside "-ar".
  for (const char *absent : {"-r", "-b:v", "-aspect", "-vf", "-qscale", "-map 0:v"})
    EXPECT_FALSE(Has(text, absent)) << absent << " in " << text;
}

// A number set on the item holds against the source but not against the encoder: 6 channels from a
// stereo source stay 6 for AC3 and aac and drop to 2 for MP3. With -1 the source's count is the
// starting point, so 6 stays 6 in .mp4, becomes 2 in .avi, and 1 stays 1. A source count of 0 with
// -1 writes no token, which leaves the choice to ffmpeg.
TEST_F(CommandBuilderTest, ChannelRules) {
  struct TCase {
    int Channels;
    int SourceChannels;
    const char *AudioEncoder;
    const char *Ext;
    const char *Expected; // "" = no -ac token
  } cases[] = {
      {6, 2, "MP3", ".avi", "2"},   {6, 2, "AC3", ".avi", "6"},  {6, 2, "aac", ".mp4", "6"},
      {-1, 6, "", ".mp4", "6"},     {-1, 6, "", ".avi", "2"},    {-1, 1, "", ".avi", "1"},
      {-1, 0, "", ".avi", ""},      {1, 6, "", ".avi", "1"},     {-1, 6, "Smart Fit", ".mkv", "2"} /* Matroska's own default, vorbis */,
  };
  for (const auto &c : cases) {
    // A new item for each case, since the build changes the item and one case would otherwise
    // reach into the next.
    TDVDItem item = ExampleItem();
    item.Channels = c.Channels;
    item.SourceChannels = c.SourceChannels;
    item.AudioEncoder = c.AudioEncoder;
    item.OutputExt = c.Ext;
    const std::string text = Output(item);
    SCOPED_TRACE(std::string(c.AudioEncoder) + c.Ext + " " + std::to_string(c.Channels) + ": " + text);
    if (*c.Expected)
      EXPECT_TRUE(Has(text, std::string("-ac ") + c.Expected));
    else
      EXPECT_EQ(text.find("-ac "), std::string::npos);
  }
}

// A Profile of -1 lets the builder choose from the source rate. 12, 25 and 30000/1001 (written
// 29.97) are kept, while 10, an exact 30 and 60000/1001 (59.94) become 23.976. A rate set by the
// profile is used as it is, so 15 stays 15 from a source of 25.
TEST_F(CommandBuilderTest, FrameRateSmartFit) {
  struct TCase {
    double Source;
    double Profile;
    const char *Expected;
  } cases[] = {{30000.0 / 1001, -1, "29.97"}, {60000.0 / 1001, -1, "23.976"}, {10, -1, "23.976"},
               {25, -1, "25"},                {12, -1, "12"},                 {30, -1, "23.976"},
               {25, 15, "15"},                {25, 23.976, "23.976"}};
  for (const auto &c : cases) {
    TDVDItem item = ExampleItem();
    item.SourceFrameRate = c.Source;
    item.FrameRate = c.Profile;
    const std::string text = Output(item);
    EXPECT_TRUE(Has(text, std::string("-r ") + c.Expected)) << c.Source << ": " << text;
  }
}

// The source rate is 1000k throughout, so the expected number shows the ratio between the two
// codecs. H.264 to H.264 keeps 1000k, H.264 to the MPEG-4 default of .avi doubles it, and MPEG-4
// to H.264 halves it. RealVideo needs 2000k as H.264 and 4000k as MPEG-4. The encoder set on the
// item counts before the container's default: "AVC1" in .avi gives 500k where an empty encoder
// gives 1000k. In DVD mode other values apply, 3000k and 800k.
TEST_F(CommandBuilderTest, SmartFitVideoRate) {
  struct TCase {
    const char *SourceCodec;
    const char *SourceExt;
    const char *Ext;
    const char *Encoder;
    bool Dvd;
    const char *Expected;
  } cases[] = {
      {"h264(h.264)", "MP4", ".mp4", "", false, "-b:v 1000k"},
      {"h264(h.264)", "MP4", ".avi", "", false, "-b:v 2000k"},
      {"h264(h.264)", "MP4", ".avi", "H264", false, "-b:v 1000k"},
      {"h264(h.264)", "MP4", ".wmv", "", false, "-b:v 2000k"},
      {"rv40(realvideo 4.0)", "RMVB", ".mp4", "", false, "-b:v 2000k"},
      {"rv40(realvideo 4.0)", "RM", ".avi", "", false, "-b:v 4000k"},
      {"mpeg4(mpeg-4)", "AVI", ".mkv", "", false, "-b:v 500k"},
      {"mpeg4(mpeg-4)", "AVI", ".avi", "", false, "-b:v 1000k"},
      {"mpeg4(mpeg-4)", "AVI", ".avi", "AVC1", false, "-b:v 500k"},
      {"mpeg2video", "VOB", ".mp4", "H264", true, "-b:v 3000k"},
      {"mpeg2video", "VOB", ".avi", "", true, "-b:v 800k"},
  };
  for (const auto &c : cases) {
    TDVDItem item = ExampleItem();
    item.SourceBitrate = 1000000;
    item.VideoBitrate = -1;
    item.SourceVideoCodec = c.SourceCodec;
    item.SourceExt = c.SourceExt;
    item.OutputExt = c.Ext;
    item.VideoEncoder = c.Encoder;
    // Set in every case, because State outlives the loop's item and a DVD case would otherwise
    // change those after it.
    State.DvdMode = c.Dvd;
    const std::string text = Output(item);
    EXPECT_TRUE(Has(text, c.Expected)) << c.SourceCodec << " -> " << c.Ext << " " << c.Encoder << ": " << text;
  }
}

TEST_F(CommandBuilderTest, VbrQualityAndVolume) {
  TDVDItem item = ExampleItem();
  item.Volume = 200;
  State.Boxes.VbrChecked = true;
  State.Boxes.VbrValue = viMedium;
  const std::string text = Output(item);
  // rfind from position 0 tests that the text starts with this. The volume comes first, and the
  // two blanks after "-qscale 4" are part of the expected text. The quality value takes the place
  // of -b:v only; the audio bit rate stays.
  EXPECT_EQ(text.rfind(" -vol 200 -qscale 4  -b:a 128k", 0), 0u) << text;
  EXPECT_FALSE(Has(text, "-b:v"));
}

TEST_F(CommandBuilderTest, ThreeGpAlwaysNarrowAudio) {
  TDVDItem item = ExampleItem();
  item.OutputExt = ".3gp";
  item.TargetWidth = 176;
  item.TargetHeight = 144;
  item.Channels = 2;
  const std::string text = Output(item);
  // Both audio rates are in the text on purpose of the check: ffmpeg takes the last value of a
  // repeated option, so 12.2k has to follow 128k to win. The 2 channels asked for give way to -ac
  // 1.
  EXPECT_NE(text.find("-b:a 128k -b:a 12.2k -ac 1 -ar 8000"), std::string::npos) << text;
}

TEST_F(CommandBuilderTest, MatroskaAudioAndSubtitles) {
  TDVDItem item = ExampleItem();
  // Upper case on purpose: the container rules have to match the extension in any case, as the
  // second half does with ".mkv".
  item.OutputExt = ".MKV";
  std::string text = Output(item);
  EXPECT_TRUE(Has(text, "-c:a ac3")) << text;
  EXPECT_TRUE(Has(text, "-c:v libx264")) << text;
  EXPECT_NE(text.find("-c:s copy"), std::string::npos) << text;
  EXPECT_EQ(State.ThreadDemand, 4); // -threads 2, and Matroska's own demand
  item = ExampleItem();
  item.OutputExt = ".mkv";
  // This choice turns the subtitles off: -sn must then replace the copy token, not join it.
  item.SubtitleChoice = 1;
  text = Output(item);
  EXPECT_TRUE(Has(text, "-sn")) << text;
  EXPECT_EQ(text.find("-c:s copy"), std::string::npos) << text;
}

TEST_F(CommandBuilderTest, QuickTimeAudioEncoderFollowsTheBox) {
  TDVDItem item = ExampleItem();
  item.OutputExt = ".mov";
  State.Boxes.AudioEncoderIndex = 0;
  EXPECT_TRUE(Has(Output(item), "-c:a aac"));
  item = ExampleItem();
  item.OutputExt = ".mov";
  item.AudioEncoder = "mp3";
  // The box index selects the encoder together with the item's own choice: index 0 gave aac above,
  // and index 2 with "mp3" on the item gives libmp3lame.
  State.Boxes.AudioEncoderIndex = 2;
  const std::string text = Output(item);
  EXPECT_TRUE(Has(text, "-c:a libmp3lame")) << text;
  // The library's encoder name goes into the text only; the item keeps the name that was chosen.
  EXPECT_EQ(item.AudioEncoder, "mp3");
}

TEST_F(CommandBuilderTest, DivxToken) {
  TDVDItem item = ExampleItem();
  item.OutputExt = ".avi";
  item.VideoEncoder = "DivX";
  std::string text = Output(item);
  // The tokens are checked as one run: the DIVX tag belongs to the mpeg4 encoder before it, and
  // -aspect follows directly, so no frame rate is added at this place for .avi.
  EXPECT_NE(text.find(" -c:v mpeg4 -tag:v DIVX -vstrict unofficial -aspect"), std::string::npos) << text;
  // On an ".svcd" profile the frame rate is left to the preset; DivX then asks for 15000/1001.
  item = ExampleItem();
  item.OutputExt = ".svcd";
  item.VideoEncoder = "divx";
  text = Output(item);
  EXPECT_NE(text.find("-c:v mpeg4 -tag:v DIVX -vstrict unofficial -r 15000/1001"), std::string::npos) << text;
}

// Some of these extensions stand for a profile and not for a file type. ".psp" and ".ipod" are
// written as .mp4 and ".rm10" as .rm, with the profile or codec added to the name, as in
// "_Output_1_psp.mp4".
TEST_F(CommandBuilderTest, ContainerCodecsAndNames) {
  struct TCase {
    const char *Ext;
    const char *Tokens;   // expected in order, joined
    const char *FileTail; // end of the output file name
  } cases[] = {
      {".wmv", "-c:a wmav2 -c:v wmv2", "_Output_1.wmv"},
      {".ogg", "-c:a libvorbis -c:v libtheora", "_Output_1.ogg"},
      {".webm", "-f webm", "_Output_1.webm"},
      {".psp", "-f psp", "_Output_1_psp.mp4"},
      {".ipod", "-r 25 -c:a aac -astrict experimental -c:v mpeg4", "_Output_1_ipod.mp4"},
      {".rm", "-c:v rv20", "_Output_1_rv20.rm"},
      {".rm10", "-c:v rv10", "_Output_1_rv10.rm"},
      {".flv", "-ar 44100", "_Output_1.flv"},
  };
  for (const auto &c : cases) {
    TDVDItem item = ExampleItem();
    item.OutputExt = c.Ext;
    // Differs from the example item's 44100, so the "-ar 44100" expected for .flv can only come
    // from that container's own rule.
    item.SampleRate = 48000;
    TOutputOptions out;
    const std::string text = Output(item, &out);
    EXPECT_NE(text.find(c.Tokens), std::string::npos) << c.Ext << ": " << text;
    // Compares the end of the name only, as the folder in front changes. The name has to be at
    // least as long as the tail, or substr would throw; the folder path sees to that.
    EXPECT_EQ(out.FileName.substr(out.FileName.size() - std::string(c.FileTail).size()), c.FileTail) << c.Ext;
  }
  TDVDItem psp = ExampleItem();
  psp.OutputExt = ".psp";
  const std::string text = Output(psp);
  // The profile overrules the item here: the example's 44100 Hz and 25 frames become 24000 Hz and
  // 15000/1001.
  EXPECT_NE(text.find("-ar 24000 -r 15000/1001"), std::string::npos) << text;
  EXPECT_NE(text.find("scale=320:240"), std::string::npos) << text;
}

// The norm picks the preset, and with it the frame size: the 720 x 576 set below becomes 720:480
// for an NTSC .dvd and 352:288 for a PAL .vcd. With niAuto the target has no norm prefix and no
// scale filter is written; .svcd has none under PAL either. A .vob shares the targets of .dvd but
// keeps a plain file name.
TEST_F(CommandBuilderTest, DiscTargetsByNorm) {
  struct TCase {
    const char *Ext;
    int Norm;
    const char *Target;
    const char *FileTail;
    const char *Scale; // "" = no scale filter: the preset decides
  } cases[] = {
      {".vcd", niPAL, "-target pal-vcd", "_pal_vcd.mpg", "scale=352:288"},
      {".vcd", niNTSC, "-target ntsc-vcd", "_ntsc_vcd.mpg", "scale=352:240"},
      {".vcd", niAuto, "-target vcd", "_auto_vcd.mpg", ""},
      {".svcd", niPAL, "-target pal-svcd", "_pal_svcd.mpg", ""},
      {".svcd", niAuto, "-target svcd", "_auto_svcd.mpg", ""},
      {".dvd", niPAL, "-target pal-dvd", "_pal_dvd.mpg", "scale=720:576"},
      {".dvd", niNTSC, "-target ntsc-dvd", "_ntsc_dvd.mpg", "scale=720:480"},
      {".dvd", niAuto, "-target dvd", "_auto_dvd.mpg", ""},
      {".vob", niPAL, "-target pal-dvd", "_Output_1.vob", "scale=720:576"},
      {".vob", niNTSC, "-target ntsc-dvd", "_Output_1.vob", "scale=720:480"},
      {".vob", niAuto, "-target dvd", "_Output_1.vob", ""},
  };
  for (const auto &c : cases) {
    TDVDItem item = ExampleItem();
    item.OutputExt = c.Ext;
    item.TargetWidth = 720;
    item.TargetHeight = 576;
    State.Boxes.Norm = c.Norm;
    TOutputOptions out;
    const std::string text = Output(item, &out);
    SCOPED_TRACE(std::string(c.Ext) + " norm " + std::to_string(c.Norm) + ": " + text);
    EXPECT_TRUE(Has(text, c.Target));
    // 25 is the example item's own rate; written next to -target it would override the preset's.
    EXPECT_FALSE(Has(text, "-r 25")) << "the preset sets the frame rate";
    EXPECT_EQ(out.FileName.substr(out.FileName.size() - std::string(c.FileTail).size()), c.FileTail);
    if (*c.Scale)
      EXPECT_NE(text.find(c.Scale), std::string::npos);
    else
      EXPECT_EQ(text.find("scale="), std::string::npos);
    // These are the marks of a division by zero in the aspect arithmetic: a double prints as nan
    // or inf. They matter most where no frame size is known, as with niAuto.
    for (const char *bad : {"nan", "inf", "-aspect 0"})
      EXPECT_EQ(text.find(bad), std::string::npos) << bad;
  }
}

// Disc and DV frames are fitted in display space: the aspect written is 4:3 or 16:9 (VCD: 4:3),
// and the picture keeps its shape inside it.
TEST_F(CommandBuilderTest, DiscAndDvGeometryInDisplaySpace) {
  // Sizes in Chain are stored pixels, which are not square on a disc. A 2.35 picture in a 16:9
  // frame of 720 x 576 takes 576 * 1.7778 / 2.35 = 435.7 rows, made 436, with (576 - 436) / 2 = 70
  // black rows above. A 1.25 picture in 4:3 takes 720 * 1.25 / 1.3333 = 675 columns, made the even
  // 676, with 22 on the left. On a PAL VCD, 16:9 takes 288 * 1.3333 / 1.7778 = 216 rows, with 36
  // above.
  struct TCase {
    const char *Ext;
    int Norm;
    const char *SourceAspect;
    const char *Aspect;
    const char *Chain;
  } cases[] = {
      {".dvd", niPAL, "1.33333333333333", "-aspect 4:3", "-vf \"scale=720:576\""},
      {".dvd", niPAL, "1.77777777777778", "-aspect 16:9", "-vf \"scale=720:576\""},
      {".dvd", niNTSC, "1.77777777777778", "-aspect 16:9", "-vf \"scale=720:480\""},
      {".dvd", niPAL, "2.35", "-aspect 16:9", "-vf \"scale=720:436,pad=720:576:0:70:black\""},
      {".dvd", niPAL, "1.25", "-aspect 4:3", "-vf \"scale=676:576,pad=720:576:22:0:black\""},
      {".vob", niNTSC, "1.77777777777778", "-aspect 16:9", "-vf \"scale=720:480\""},
      {".dv", niPAL, "1.77777777777778", "-aspect 16:9", "-vf \"scale=720:576\""},
      {".dv", niNTSC, "1.33333333333333", "-aspect 4:3", "-vf \"scale=720:480\""},
      {".vcd", niPAL, "1.77777777777778", "-aspect 4:3", "-vf \"scale=352:216,pad=352:288:0:36:black\""},
      {".vcd", niNTSC, "1.33333333333333", "-aspect 4:3", "-vf \"scale=352:240\""},
  };
  for (const auto &c : cases) {
    TDVDItem item = ExampleItem();
    item.OutputExt = c.Ext;
    item.SourceAspect = c.SourceAspect;
    item.TargetWidth = 720;
    item.TargetHeight = c.Norm == niNTSC ? 480 : 576;
    State.Boxes.Norm = c.Norm;
    const std::string text = Output(item);
    SCOPED_TRACE(std::string(c.Ext) + " " + c.SourceAspect + ": " + text);
    EXPECT_TRUE(Has(text, c.Aspect));
    // The closing quote is part of the token, so a further filter after the expected chain would
    // fail the check.
    EXPECT_TRUE(Has(text, c.Chain));
  }
  // DV fixes the frame rate by norm.
  TDVDItem dv = ExampleItem();
  dv.OutputExt = ".dv";
  dv.TargetWidth = 720;
  dv.TargetHeight = 480;
  State.Boxes.Norm = niNTSC;
  EXPECT_TRUE(Has(Output(dv), "-r 30000/1001"));
}

// Unlike the disc frames above, the source is padded to the target's shape first and scaled
// afterwards. 1280 x 720 for a 4:3 target needs 1280 * 3 / 4 = 960 rows, so (960 - 720) / 2 = 120
// go above. 480 x 640 needs 640 * 4 / 3 = 853.3 columns, made 852, with (852 - 480) / 2 = 186 on
// the left. A source aspect of "0" falls back to the pixel size, and 640 x 480 then needs no
// padding.
TEST_F(CommandBuilderTest, GeometryPads) {
  struct TCase {
    int SourceW, SourceH;
    const char *SourceAspect;
    int TargetW, TargetH;
    const char *Chain;
  } cases[] = {
      {1280, 720, "1.77777777777778", 320, 240, "pad=1280:960:0:120:black,scale=320:240"}, // letterbox
      {640, 480, "1.33333333333333", 854, 480, "pad=852:480:106:0:black,scale=854:480"},   // pillarbox
      {480, 640, "0.75", 320, 240, "pad=852:640:186:0:black,scale=320:240"},              // portrait
      {640, 480, "0", 320, 240, "scale=320:240"},                                           // same shape
  };
  for (const auto &c : cases) {
    TDVDItem item = ExampleItem();
    item.SourceWidth = c.SourceW;
    item.SourceHeight = c.SourceH;
    item.SourceAspect = c.SourceAspect;
    item.TargetWidth = c.TargetW;
    item.TargetHeight = c.TargetH;
    const std::string text = Output(item);
    EXPECT_NE(text.find(std::string("-vf \"") + c.Chain + "\""), std::string::npos)
        << c.SourceW << "x" << c.SourceH << ": " << text;
  }
}

TEST_F(CommandBuilderTest, CropComesFirstInTheChain) {
  TDVDItem item = ExampleItem();
  item.SourceWidth = 720;
  item.SourceHeight = 576;
  item.SourceAspect = "1.25";
  item.TargetWidth = 720;
  item.TargetHeight = 576;
  item.CropEnabled = true;
  item.CropLeft = 8;
  item.CropTop = 8;
  // Right and bottom are edge positions, not sizes: 712 - 8 = 704 and 568 - 8 = 560, which gives
  // crop=704:560:8:8.
  item.CropRight = 712;
  item.CropBottom = 568;
  const std::string text = Output(item);
  // The comma at the end proves that more filters follow the crop. The quote in the next check
  // proves that the scale is the last one, so padding is worked out on the cropped picture.
  EXPECT_NE(text.find("-vf \"crop=704:560:8:8,"), std::string::npos) << text;
  EXPECT_NE(text.find("scale=720:576\""), std::string::npos) << text;
  // A crop frame on the picture's edges adds no crop filter but still scales.
  item = ExampleItem();
  item.CropEnabled = true;
  item.CropRight = 640;
  item.CropBottom = 480;
  const std::string whole = Output(item);
  EXPECT_EQ(whole.find("crop="), std::string::npos) << whole;
  EXPECT_NE(whole.find("scale=320:240"), std::string::npos) << whole;
}

TEST_F(CommandBuilderTest, DvdTitleAspectToken) {
  TDVDItem item = ExampleItem();
  State.DvdMode = true;
  item.SourceWidth = item.TargetWidth = 720;
  item.SourceHeight = item.TargetHeight = 576;
  item.OutputExt = ".mp4";
  // Title aspect 1 stands for 16:9. It has to reach the text as -aspect, because 720 x 576 alone
  // does not tell a wide picture from a 4:3 one.
  item.TitleInfo.SetTitleAspect(1);
  std::string text = Output(item);
  EXPECT_TRUE(Has(text, "-aspect 16:9")) << text;
  EXPECT_EQ(text.find("-c:s"), std::string::npos) << text; // no subtitle tokens for DVD titles
  item.TitleInfo.SetTitleAspect(0);
  // With title aspect 0 and a 320 x 240 target the aspect is written as a number, 320 / 240, and
  // not as a ratio.
  item.TargetWidth = 320;
  item.TargetHeight = 240;
  text = Output(item);
  EXPECT_TRUE(Has(text, "-aspect 1.33333333333333")) << text;
}

TEST_F(CommandBuilderTest, StreamCopyWhenNothingChanges) {
  TDVDItem item = CopyCandidate();
  const std::string text = Output(item);
  EXPECT_TRUE(Has(text, "-c:a copy")) << text;
  EXPECT_TRUE(Has(text, "-c:v copy")) << text;
  // The -1 sizes have been replaced in the item by the source's, so code that reads the item after
  // the build sees real numbers.
  EXPECT_EQ(item.TargetWidth, 640);
  EXPECT_EQ(item.TargetHeight, 480);
}

TEST_F(CommandBuilderTest, EncoderChoicesAreNormalised) {
  TDVDItem item = ExampleItem();
  item.OutputExt = ".avi";
  item.VideoEncoder = "XviD";
  item.AudioEncoder = "Smart Fit";
  const std::string text = Output(item);
  EXPECT_TRUE(Has(text, "-c:v libxvid")) << text;
  // The normal form is stored back in the item: lower case for an encoder name, and an empty
  // string for "Smart Fit", which means no choice was made.
  EXPECT_EQ(item.VideoEncoder, "xvid");
  EXPECT_EQ(item.AudioEncoder, "");
}

TEST_F(CommandBuilderTest, EffectsChooseTheHookOnTheSmallerPicture) {
  TDVDItem item = ExampleItem();
  item.Brightness = 10;
  TOutputOptions out;
  Output(item, &out);
  EXPECT_TRUE(item.HasEffects);
  EXPECT_TRUE(out.VideoOutputHook); // 640 x 480 down to 320 x 240: after scaling
  EXPECT_FALSE(out.VideoInputHook);
  // Scaling up from 640 x 480 makes the source the smaller picture, so the hook moves before the
  // scaling and works on fewer pixels. Exactly one of the two hooks may be on, or the effect would
  // be applied twice.
  item.TargetWidth = 1280;
  item.TargetHeight = 960;
  Output(item, &out);
  EXPECT_TRUE(out.VideoInputHook);
  EXPECT_FALSE(out.VideoOutputHook);
}

// A flip with no effect value still turns the picture: the hook is on and the video is not copied.
TEST_F(CommandBuilderTest, AFlipAloneSwitchesTheHookOn) {
  for (const bool vertical : {true, false}) {
    // This item would be copied without the flip, so the missing "-c:v copy" below is the flip's
    // doing. A copied stream is never decoded, and the hook would have no picture to turn.
    TDVDItem item = CopyCandidate(); // with a flip
    (vertical ? item.FlipVertical : item.FlipHorizontal) = true;
    TOutputOptions out;
    const std::string text = Output(item, &out);
    EXPECT_FALSE(item.HasEffects); // no effects badge for a flip
    // Source and target have the same size here, so either side of the scaling will do.
    EXPECT_TRUE(out.VideoOutputHook || out.VideoInputHook);
    EXPECT_FALSE(Has(text, "-c:v copy")) << text;
  }
}

TEST_F(CommandBuilderTest, OutputNamesNeverCollide) {
  Dir.Touch("holiday_avi_Output_1.mp4");
  Dir.Touch("holiday_avi_Output_1_(new_1).mp4");
  TDVDItem item = ExampleItem();
  TOutputOptions out;
  Output(item, &out);
  // Both the plain name and number 1 exist in the folder, so the count goes on to 2.
  EXPECT_EQ(out.FileName, Dir.File("holiday_avi_Output_1_(new_2).mp4"));

  // Two items of one run with the same name get different files.
  TCommandBuilder builder(State);
  // One builder has to serve both items: the test creates no file named "same_Output_3.mp4", so
  // only the names already given out in this run can tell the second item to take a number.
  builder.BeginRun();
  TDVDItem a = ExampleItem(), b = ExampleItem();
  a.OutputNameW = b.OutputNameW = "same_Output_3";
  TOutputOptions outA, outB;
  builder.BuildOutputOptions(a, outA);
  builder.BuildOutputOptions(b, outB);
  EXPECT_EQ(outA.FileName, Dir.File("same_Output_3.mp4"));
  EXPECT_EQ(outB.FileName, Dir.File("same_Output_3_(new_1).mp4"));
}

TEST_F(CommandBuilderTest, LongNamesAreShortenedToFitAFolderEntry) {
  // 240 bytes of source name: ASCII, and two-byte characters that must not be cut in half.
  for (const std::string &unit : {std::string("n"), std::string("\xC3\xA9")}) {
    std::string source;
    // Stops at 241 bytes for "n" and at 240 for the two-byte character, since a whole unit is
    // added each time.
    while (source.size() + unit.size() <= 241)
      source += unit;
    TDVDItem item = ExampleItem();
    item.OutputNameW = source + "_mp4_Output_1";
    TOutputOptions out;
    Output(item, &out);
    const std::string name = std::filesystem::path(out.FileName).filename().string();
    // The name must leave room for a "_(new_N)" number and the temporary suffix. The next check
    // sets the lower bound: one more character would not have fitted, so nothing is cut without
    // need. With two-byte characters one byte may stay unused.
    EXPECT_LE(name.size() + NewNumberReserveBytes + TempOutputSuffixBytes, MaxFileNameBytes) << name;
    EXPECT_GT(name.size() + NewNumberReserveBytes + TempOutputSuffixBytes, MaxFileNameBytes - unit.size()) << name;
    // The source's part gives way, whole characters only; the tail that tells items apart stays.
    EXPECT_EQ(name.substr(name.size() - 13), "_Output_1.mp4");
    // 13 is the length of "_Output_1.mp4". What is left must be a plain beginning of the source
    // name, so the "_mp4" between the two has given way as well.
    const std::string head = name.substr(0, name.size() - 13);
    EXPECT_EQ(source.compare(0, head.size(), head), 0);
    EXPECT_EQ(head.size() % unit.size(), 0u) << head.size();
    // The file can be created, also with a number and the temporary suffix.
    Dir.Touch(name);
    Output(item, &out);
    // The number fits into the reserved bytes, so the stem is the same as before and is not
    // shortened a second time.
    EXPECT_EQ(std::filesystem::path(out.FileName).filename().string(),
              name.substr(0, name.size() - 4) + "_(new_1).mp4");
    // The stream reports no error by itself when the file system refuses a name that is too long;
    // the check for the file on the next line does.
    std::ofstream(out.FileName + ".abcdef.part") << "x";
    EXPECT_TRUE(std::filesystem::exists(out.FileName + ".abcdef.part"));
  }
  // Short names stay as they are.
  EXPECT_EQ(FitStem("holiday_avi_Output_1", ".mp4"), "holiday_avi_Output_1");
}

TEST_F(CommandBuilderTest, MergedRunHasJoinAndNoTimeLimit) {
  State.MergeMode = true;
  TDVDItem item = ExampleItem();
  TOutputOptions out;
  const std::string text = Output(item, &out);
  EXPECT_TRUE(out.Join);
  // The blank after "-t" keeps "-threads" and "-target" from matching.
  EXPECT_EQ(text.find("-t "), std::string::npos) << text;
}

TEST_F(CommandBuilderTest, DefaultEncodersOfTheMediaLibrary) {
  std::string name, error;
  EXPECT_TRUE(DefaultEncoder(".mp4", emtVideo, name, error));
  EXPECT_EQ(name, "libx264");
  // A file name works as well as a bare extension.
  EXPECT_TRUE(DefaultEncoder("x.avi", emtVideo, name, error));
  EXPECT_EQ(name, "mpeg4");
  EXPECT_FALSE(DefaultEncoder(".nosuchext", emtVideo, name, error));
  EXPECT_EQ(error, "Unable to find a suitable output format for nosuchext");
  // A known format without a default video encoder is a different failure from an unknown
  // extension, with its own message. On failure the name is left empty, so an encoder from an
  // earlier call cannot be taken for the answer.
  EXPECT_FALSE(DefaultEncoder(".wav", emtVideo, name, error));
  EXPECT_EQ(error, "No video stream for wav");
  EXPECT_EQ(name, "");
  EXPECT_EQ(AacEncoderName(), "aac");
  EXPECT_GE(CpuCount(), 1);
}

} // namespace
} // namespace halvex
