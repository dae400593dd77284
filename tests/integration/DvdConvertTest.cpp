// DVD titles end to end through halvex: the listing, and conversions of the fixture disc (all
// titles, chapters from 2 on, the second audio track, no audio, the subtitle drawn in) checked by
// probing the outputs, by the tone of their sound and by their pictures.
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "ProbeUtil.h"

namespace halvex {
namespace {

using probe::FixturePath;
using probe::ProbeMedia;
using probe::TProbeResult;

using TRun = probe::TCommandResult;
const auto Quote = probe::ShellQuote;

// For commands other than halvex, such as ffmpeg in ToneOf. Standard error goes to the same file
// name as in Halvex below, so read the text from the returned result.
TRun Run(const std::string &Command, const std::string &Dir) { return probe::RunCommand(Command, Dir + "/stderr.txt"); }

TRun Halvex(const std::vector<std::string> &Args, const std::string &Dir) {
  return probe::RunHalvexCommand(Args, Dir + "/stderr.txt");
}

// The tone of a file's first audio stream in Hz: rising zero crossings per second of its mono
// mix at 8 kHz, between 0.5 s and 1.5 s.
double ToneOf(const std::string &File, const std::string &Dir) {
  // Each call with the same Dir writes this same file; -y below lets ffmpeg replace it without
  // asking.
  const std::string pcm = Dir + "/tone.pcm";
  const TRun r = Run("ffmpeg -nostdin -v error -y -i " + Quote(File) + " -map 0:a:0 -ac 1 -ar 8000 -f s16le " +
                         Quote(pcm),
                     Dir);
  if (r.Status != 0)
    return -1;
  // The samples are raw little-endian 16-bit values with no header, read straight into int16_t,
  // which relies on a little-endian machine.
  std::ifstream in(pcm, std::ios::binary);
  std::vector<int16_t> s;
  int16_t v;
  while (in.read(reinterpret_cast<char *>(&v), sizeof v))
    s.push_back(v);
  // 12000 samples are 1.5 s at 8 kHz. A shorter file cannot fill the measured window and gives -1,
  // the same as a failed decode, so comparing with an expected tone fails.
  if (s.size() < 12000)
    return -1;
  // The window from sample 4000 to 12000 lasts one second, so the count is already in Hz. A step
  // from negative to zero or above counts once per wave: a 440 Hz tone gives about 440.
  int crossings = 0;
  for (size_t i = 4000; i + 1 < 12000; ++i)
    crossings += s[i] < 0 && s[i + 1] >= 0;
  return crossings;
}

// Combing of a file's 21st picture: the mean distance of each luma line from the middle of its
// two neighbours (0 without combing), -1 when the picture cannot be read.
double CombingOf(const std::string &File, const std::string &Dir) {
  const std::string gray = Dir + "/picture.gray";
  const TProbeResult p = ProbeMedia(File);
  if (!p.Opened || !p.First("video"))
    return -1;
  const int width = p.First("video")->Width, height = p.First("video")->Height;
  const TRun r = Run("ffmpeg -nostdin -v error -y -i " + Quote(File) +
                         " -vf " + Quote("select=eq(n\\,20)") + " -frames:v 1 -f rawvideo -pix_fmt gray " + Quote(gray),
                     Dir);
  std::ifstream in(gray, std::ios::binary);
  const std::vector<unsigned char> y((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (r.Status != 0 || width < 1 || height < 3 || y.size() != static_cast<size_t>(width) * height)
    return -1;
  double sum = 0;
  for (int row = 1; row + 1 < height; ++row)
    for (int x = 0; x < width; ++x) {
      const size_t at = static_cast<size_t>(row) * width + x;
      sum += std::abs(2 * y[at] - y[at - width] - y[at + width]) / 2.0;
    }
  return sum / (static_cast<double>(width) * (height - 2));
}

// Picture N of a file as YUV 4:2:0 (empty when it cannot be read).
struct TYuvPicture {
  int Width = 0, Height = 0;
  std::vector<unsigned char> Data;
  int Y(int X, int Row) const { return Data[static_cast<size_t>(Row) * Width + X]; }
  int U(int X, int Row) const { return Data[static_cast<size_t>(Width) * Height + (Row / 2) * (Width / 2) + X / 2]; }
  int V(int X, int Row) const {
    return Data[static_cast<size_t>(Width) * Height * 5 / 4 + (Row / 2) * (Width / 2) + X / 2];
  }
};

TYuvPicture PictureOf(const std::string &File, int N, const std::string &Dir) {
  TYuvPicture picture;
  const TProbeResult p = ProbeMedia(File);
  if (!p.Opened || !p.First("video"))
    return picture;
  const std::string raw = Dir + "/picture.yuv";
  const TRun r = Run("ffmpeg -nostdin -v error -y -i " + Quote(File) + " -vf " +
                         Quote("select=eq(n\\," + std::to_string(N) + ")") +
                         " -frames:v 1 -f rawvideo -pix_fmt yuv420p " + Quote(raw),
                     Dir);
  std::ifstream in(raw, std::ios::binary);
  picture.Data.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  picture.Width = p.First("video")->Width;
  picture.Height = p.First("video")->Height;
  if (r.Status != 0 || picture.Data.size() != static_cast<size_t>(picture.Width) * picture.Height * 3 / 2)
    picture = TYuvPicture{};
  return picture;
}

// Dir takes the outputs as well as stderr.txt and tone.pcm, so the tests look up outputs by name
// and do not count the files.
class DvdConvertTest : public ::testing::Test {
protected:
  void SetUp() override {
    // ProbeMedia decodes in the test program itself, which therefore needs the libraries loaded.
    probe::EnsureLibraries();
    Dir = probe::MakeTempDir("dvd_convert");
  }
  void TearDown() override { probe::RemoveTree(Dir); }
  std::string Dir;
};

TEST_F(DvdConvertTest, ListsTitlesWithTheirTracks) {
  const TRun r = Halvex({"dvd", FixturePath("MY:DVD")}, Dir);
  ASSERT_EQ(r.Status, 0) << r.Err;
  // The label appears with an underscore although the folder is called MY:DVD. The output names in
  // the other tests begin with this form.
  EXPECT_NE(r.Out.find("Label: MY_DVD\nTitles: 2\n"), std::string::npos) << r.Out;
  EXPECT_NE(r.Out.find("Title 1: 00:00:04, 2 chapters, 352x288 TV(4:3)\n"
                       "  audio 1: en, 2 channels [0x80]\n"
                       "  audio 2: de, 2 channels [0x81]\n"
                       "  subtitle 1: fr [0x20]\n"),
            std::string::npos)
      << r.Out;
  EXPECT_NE(r.Out.find("Title 2: 00:00:04, 3 chapters"), std::string::npos) << r.Out;

  // A folder without DVD titles ends with status 1, unlike the wrong choices on a valid disc
  // further down, which end with 2.
  const TRun none = Halvex({"dvd", FixturePath("not_a_dvd")}, Dir);
  EXPECT_EQ(none.Status, 1);
  EXPECT_NE(none.Err.find("No DVD title(s) found. Maybe not a valid DVD."), std::string::npos) << none.Err;
}

TEST_F(DvdConvertTest, AllTitlesConvertUnderTheLabelsNames) {
  const TRun r = Halvex({"convert", "--dvd", FixturePath("dvd.iso"), "--titles", "all", "--out", Dir}, Dir);
  ASSERT_EQ(r.Status, 0) << r.Err;
  for (const char *name : {"MY_DVD_Title1.mp4", "MY_DVD_Title2.mp4"}) {
    SCOPED_TRACE(name);
    const TProbeResult p = ProbeMedia(Dir + "/" + name);
    ASSERT_TRUE(p.Opened) << p.Error;
    EXPECT_TRUE(p.ReadToEnd);
    // Durations are in microseconds: 4 s, give or take 0.3 s.
    EXPECT_NEAR(static_cast<double>(p.DurationUs), 4e6, 3e5);
    ASSERT_NE(p.First("video"), nullptr);
    ASSERT_NE(p.First("audio"), nullptr);
    // Decoding must yield nearly all the pictures and not just open the stream; at 25 frames a
    // second, 4 s hold 100.
    EXPECT_GT(p.First("video")->DecodedFrames, 90);
    EXPECT_EQ(p.First("video")->DecodeErrors, 0);
  }
  EXPECT_NEAR(ToneOf(Dir + "/MY_DVD_Title1.mp4", Dir), 440, 10); // the first track by default
}

TEST_F(DvdConvertTest, FromChapterTwoWithTheSecondAudioTrack) {
  // Combines all the choices for one title. Chapters "2-2" is a range holding just the second
  // chapter, and --subtitle 1 must be accepted along with the rest.
  const TRun r = Halvex({"convert", "--dvd", FixturePath("MY:DVD"), "--titles", "1", "--chapters", "2-2", "--audio",
                         "2", "--subtitle", "1", "--out", Dir},
                        Dir);
  ASSERT_EQ(r.Status, 0) << r.Err;
  // Only title 1 was asked for, so title 2 must leave no file.
  ASSERT_FALSE(std::filesystem::exists(Dir + "/MY_DVD_Title2.mp4"));
  const TProbeResult p = ProbeMedia(Dir + "/MY_DVD_Title1.mp4");
  ASSERT_TRUE(p.Opened) << p.Error;
  // Chapter 1 of the 4 s title ends at 2 s (at a picture group's start).
  EXPECT_NEAR(static_cast<double>(p.DurationUs), 2e6, 3e5);
  ASSERT_NE(p.First("audio"), nullptr);
  // The two audio tracks carry different tones: the default track measures 440 Hz above, this one
  // 1760 Hz. Picking the wrong track therefore shows up even though codec and length would match.
  EXPECT_NEAR(ToneOf(Dir + "/MY_DVD_Title1.mp4", Dir), 1760, 20);
}

TEST_F(DvdConvertTest, FromChapterTwoOnTheTitleIsShorterByChapterOne) {
  // Title 2 (4 s) has chapters at 0, 1 and 3 s: from chapter 2 on it lasts 3 s.
  const TRun r = Halvex({"convert", "--dvd", FixturePath("dvd.iso"), "--titles", "2", "--chapters", "2-", "--out", Dir},
                        Dir);
  ASSERT_EQ(r.Status, 0) << r.Err;
  const TProbeResult p = ProbeMedia(Dir + "/MY_DVD_Title2.mp4");
  ASSERT_TRUE(p.Opened) << p.Error;
  EXPECT_TRUE(p.ReadToEnd);
  EXPECT_NEAR(static_cast<double>(p.DurationUs), 3e6, 3e5);
  ASSERT_NE(p.First("audio"), nullptr);
  EXPECT_NEAR(static_cast<double>(p.First("audio")->EndUs), 3e6, 3e5);
}

TEST_F(DvdConvertTest, MainTitlesConvertUnderTheirOwnNumbers) {
  // Titles of 2 s, 1 s and 2 s: the main titles are the first and the third.
  const TRun r =
      Halvex({"convert", "--dvd", FixturePath("three_titles_dvd"), "--titles", "main", "--out", Dir}, Dir);
  ASSERT_EQ(r.Status, 0) << r.Err;
  EXPECT_FALSE(std::filesystem::exists(Dir + "/three_titles_dvd_Title2.mp4"));
  for (const char *name : {"three_titles_dvd_Title1.mp4", "three_titles_dvd_Title3.mp4"}) {
    SCOPED_TRACE(name);
    const TProbeResult p = ProbeMedia(Dir + "/" + name);
    ASSERT_TRUE(p.Opened) << p.Error;
    EXPECT_NEAR(static_cast<double>(p.DurationUs), 2e6, 3e5); // the third title, not the 1 s second
  }
}

TEST_F(DvdConvertTest, DisabledAudioConvertsThePictureOnly) {
  const TRun r =
      Halvex({"convert", "--dvd", FixturePath("dvd.iso"), "--titles", "2", "--audio", "none", "--out", Dir}, Dir);
  ASSERT_EQ(r.Status, 0) << r.Err;
  const TProbeResult p = ProbeMedia(Dir + "/MY_DVD_Title2.mp4");
  ASSERT_TRUE(p.Opened) << p.Error;
  // The audio stream must be missing altogether, not merely silent, while the picture keeps the
  // title's full 4 s.
  EXPECT_EQ(p.Count("audio"), 0);
  ASSERT_NE(p.First("video"), nullptr);
  EXPECT_NEAR(static_cast<double>(p.DurationUs), 4e6, 3e5);
}

TEST_F(DvdConvertTest, DeinterlaceBlendsTheFieldsOfAnInterlacedTitle) {
  // Stripes moving 8 pixels between the fields of each picture: they comb unless blended.
  double combing[2] = {};
  for (int deinterlace : {0, 1}) {
    SCOPED_TRACE(deinterlace);
    const std::string out = Dir + "/" + std::to_string(deinterlace);
    std::vector<std::string> args{"convert", "--dvd", FixturePath("interlaced_dvd"), "--audio", "none", "--out", out};
    if (deinterlace)
      args.push_back("--deinterlace");
    const TRun r = Halvex(args, Dir);
    ASSERT_EQ(r.Status, 0) << r.Err;
    combing[deinterlace] = CombingOf(out + "/interlaced_dvd_Title1.mp4", Dir);
  }
  EXPECT_GT(combing[0], 5.0);
  EXPECT_GE(combing[1], 0.0);
  EXPECT_LT(combing[1], combing[0] / 10) << combing[0] << " " << combing[1];
  const TRun files = Halvex({"convert", FixturePath("avi_mpeg4_mp3.avi"), "--deinterlace", "--out", Dir}, Dir);
  EXPECT_EQ(files.Status, 2);
  EXPECT_NE(files.Err.find("need --dvd"), std::string::npos) << files.Err;
}

// The fixture's subtitle, a yellow box at (40, 240) of 200x24 pixels shown from 0.5 s to 3.5 s, is
// drawn into the pictures when chosen: from just after its start (the title stream brings it some
// 0.5 s after the pictures of that time) and at 2 s the box is yellow, the disc's colour, in the
// output with it and the picture elsewhere is the output's without it; before and after its time
// both are alike.
TEST_F(DvdConvertTest, AChosenSubtitleIsDrawnIntoThePicturesForItsTime) {
  constexpr int Times = 4;
  TYuvPicture pictures[2][Times]; // without, with the subtitle; at 0.2 s, 0.6 s, 2 s, 3.8 s
  const int numbers[Times] = {5, 15, 50, 95};
  const bool shown[Times] = {false, true, true, false};
  for (int subtitle : {0, 1}) {
    SCOPED_TRACE(subtitle);
    const std::string out = Dir + "/" + std::to_string(subtitle);
    // At the disc's own size and shape, so that the box keeps its place.
    std::vector<std::string> args{"convert", "--dvd", FixturePath("dvd.iso"), "--titles", "1", "--audio", "none",
                                  "--size", "352x288", "--aspect", "4:3", "--out", out};
    if (subtitle) {
      args.push_back("--subtitle");
      args.push_back("1");
    }
    const TRun r = Halvex(args, Dir);
    ASSERT_EQ(r.Status, 0) << r.Err;
    const std::string file = out + "/MY_DVD_Title1.mp4";
    EXPECT_EQ(ProbeMedia(file).Count("subtitle"), 0); // drawn in, not a stream of the output
    for (int i = 0; i < Times; ++i) {
      pictures[subtitle][i] = PictureOf(file, numbers[i], Dir);
      ASSERT_EQ(pictures[subtitle][i].Width, 352) << numbers[i];
      ASSERT_EQ(pictures[subtitle][i].Height, 288) << numbers[i];
    }
  }
  const auto inBox = [](int X, int Row) { return X >= 40 && X < 240 && Row >= 240 && Row < 264; };
  const auto nearBox = [](int X, int Row) { return X >= 36 && X < 244 && Row >= 236 && Row < 268; };
  for (int i = 0; i < Times; ++i) {
    SCOPED_TRACE(numbers[i]);
    const TYuvPicture &without = pictures[0][i], &with = pictures[1][i];
    double boxY = 0, boxU = 0, boxV = 0, boxDiff = 0, restDiff = 0;
    int boxCount = 0, restCount = 0;
    for (int row = 0; row < 288; ++row)
      for (int x = 0; x < 352; ++x) {
        const int diff = std::abs(with.Y(x, row) - without.Y(x, row));
        // The box less a border of 2 pixels, where the encoder blurs its edge.
        if (inBox(x - 2, row - 2) && inBox(x + 2, row + 2)) {
          boxY += with.Y(x, row);
          boxU += with.U(x, row);
          boxV += with.V(x, row);
          boxDiff += diff;
          ++boxCount;
        } else if (!nearBox(x, row)) {
          restDiff += diff;
          ++restCount;
        }
      }
    boxY /= boxCount;
    boxU /= boxCount;
    boxV /= boxCount;
    boxDiff /= boxCount;
    restDiff /= restCount;
    EXPECT_LT(restDiff, 1.5);
    if (shown[i]) {
      // Yellow: Y 210, U 16, V 146 (white, the colour a decoder guesses, has U and V 128).
      EXPECT_NEAR(boxY, 210, 12);
      EXPECT_NEAR(boxU, 16, 12);
      EXPECT_NEAR(boxV, 146, 12);
      EXPECT_GT(boxDiff, 40);
    } else {
      EXPECT_LT(boxDiff, 3) << "no subtitle at this time";
    }
  }
}

// halvex ffmpeg reads a title from its "opendvd:" address: chapter 2 of 3 of title 2, German sound.
TEST_F(DvdConvertTest, HalvexFFmpegReadsADvdAddress) {
  const std::string out = Dir + "/t2.mp4";
  const TRun r = Halvex({"ffmpeg", "-v", "error", "-i",
                         "opendvd:" + FixturePath("dvd.iso") +
                             "|Title=2,FromChapter=2,ToChapter=3,AudioID=129,SubtitleID=0,AudioChannels=2,Deinterlace=0",
                         "-s", "176x144", out},
                        Dir);
  ASSERT_EQ(r.Status, 0) << r.Err;
  const probe::TProbeResult p = probe::ProbeMedia(out);
  ASSERT_TRUE(p.Opened) << p.Error;
  ASSERT_NE(p.First("video"), nullptr);
  ASSERT_NE(p.First("audio"), nullptr);
  EXPECT_EQ(p.First("video")->DecodeErrors, 0);
  EXPECT_GT(p.DurationUs, 500000);
  EXPECT_LT(p.DurationUs, 4000000); // from chapter 2: shorter than the whole title
}

TEST_F(DvdConvertTest, ChoicesOutsideTheDiscAreRefused) {
  // The first four rows are well-formed choices that the disc does not have; the last two cannot
  // be read as a choice at all, a range running backwards and a title that is no number. Both
  // kinds end with status 2.
  struct TCase {
    std::vector<std::string> Args;
    const char *Error;
  } cases[] = {
      {{"--titles", "3"}, "has no title 3"},
      {{"--titles", "1", "--chapters", "3-4"}, "title 1 has 2 chapters"},
      {{"--audio", "3"}, "has 2 audio tracks"},
      {{"--subtitle", "2"}, "has 1 subtitle track"},
      {{"--chapters", "2-1"}, "--chapters takes"},
      {{"--titles", "x"}, "--titles takes"},
  };
  for (const auto &c : cases) {
    // Each row's options are added to the same valid command, so the refusal can come only from
    // those options.
    std::vector<std::string> args{"convert", "--dvd", FixturePath("dvd.iso"), "--out", Dir};
    args.insert(args.end(), c.Args.begin(), c.Args.end());
    const TRun r = Halvex(args, Dir);
    EXPECT_EQ(r.Status, 2) << c.Error;
    EXPECT_NE(r.Err.find(c.Error), std::string::npos) << r.Err;
  }
  EXPECT_TRUE(std::filesystem::is_empty(Dir) ||
              !std::filesystem::exists(Dir + "/MY_DVD_Title1.mp4")); // nothing converted
}

} // namespace
} // namespace halvex
