// halvex convert end to end: real fixtures through the real engine, each output probed for its
// container, codecs, picture size and duration.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "ProbeUtil.h"
#include "engine/FFHeaders.h"
#include "engine/FFLoad.h"
#include "media/FFDecode.h"
#include "platform/Bitmap.h"

namespace halvex {
namespace {

// An unset variable reads as an empty string, since a std::string must not be built from a null
// pointer. Without HALVEX_FIXTURES, Fixture("a.avi") therefore gives "/a.avi".
std::string Env(const char *Name) {
  const char *v = std::getenv(Name);
  return v ? v : "";
}
std::string Fixture(const std::string &Name) { return Env("HALVEX_FIXTURES") + "/" + Name; }

// A folder that lives as long as its object. Process id and counter together make the name, so two
// objects of one process, or two test processes running at once, do not share a folder.
class TTemp {
public:
  TTemp() {
    static std::atomic<int> n{0};
    Path = std::filesystem::temp_directory_path() /
           ("hx_convert_" + std::to_string(getpid()) + "_" + std::to_string(n++));
    // A process id can come round again, so what an earlier run may have left under this name goes
    // first. Files() would otherwise count it as output.
    std::filesystem::remove_all(Path);
    std::filesystem::create_directories(Path);
  }
  ~TTemp() {
    // The error_code form keeps a failed removal from throwing out of the destructor; the failure
    // is ignored.
    std::error_code ec;
    std::filesystem::remove_all(Path, ec);
  }
  std::vector<std::string> Files() const {
    std::vector<std::string> files;
    for (const auto &e : std::filesystem::directory_iterator(Path))
      if (e.is_regular_file())
        files.push_back(e.path().string());
    // directory_iterator gives no fixed order, and the tests pick files by index. Sorted, the
    // output of avi_mpeg4_mp3 comes before that of long_10s.
    std::sort(files.begin(), files.end());
    return files;
  }
  std::filesystem::path Path;
};

using TResult = probe::TCommandResult;
const auto Quote = probe::ShellQuote;

// The stderr file lies in Scratch, which callers keep apart from the output folder, so that
// Files() counts nothing but what the conversion wrote.
TResult Halvex(const std::vector<std::string> &Args, const TTemp &Scratch) {
  return probe::RunHalvexCommand(Args, (Scratch.Path / "stderr.txt").string());
}

// The defaults mean "not there": an empty codec name and zero sizes for a missing stream, and all
// fields at their defaults when the file does not open.
struct TProbe {
  std::string Format;
  std::string VideoCodec, AudioCodec;
  int Width = 0, Height = 0, SampleRate = 0, Channels = 0;
  int VideoStreams = 0;
  double Seconds = 0;
};

TProbe Probe(const std::string &File) {
  TProbe p;
  TFFDecoder d;
  if (!d.OpenMedia(File))
    return p;
  // FFmpeg names a demuxer by a comma-separated list where it reads several formats. MP4 and 3GP
  // share one, "mov,mp4,m4a,3gp,3g2,mj2", which is why the test looks for the expected format
  // inside the name and does not compare the whole.
  p.Format = d.FormatContext()->iformat->name;
  TFileStreamInfo f;
  d.QueryFileStreamInfo(f);
  // Microseconds to seconds: 3000000 becomes 3.0.
  p.Seconds = f.Duration / 1e6;
  p.VideoStreams = d.VideoStreamCount();
  if (d.VideoStreamCount() > 0) {
    TVideoStreamInfo v;
    d.QueryVideoStreamInfo(v);
    // Keeps the codec name up to the first parenthesis. Without one, find returns npos and substr
    // keeps the whole name.
    p.VideoCodec = v.CodecName.substr(0, v.CodecName.find('('));
    p.Width = v.Width;
    p.Height = v.Height;
  }
  if (d.AudioStreamCount() > 0) {
    TAudioStreamInfo a;
    d.QueryAudioStreamInfo(a);
    p.AudioCodec = a.CodecName.substr(0, a.CodecName.find('('));
    p.SampleRate = a.SampleRate;
    p.Channels = a.Channels;
  }
  return p;
}

class ConvertTest : public ::testing::Test {
protected:
  // Probe and MeanBrightness decode inside the test process, so the FFmpeg libraries must be
  // loaded here too, apart from the halvex command that converts. A failed load ends the test
  // before its body runs.
  void SetUp() override { ASSERT_TRUE(FFLoader().LoadLibraries(FullLibrarySet)) << FFLoader().LastLoadError(); }
  TTemp Out, Scratch;
};

TEST_F(ConvertTest, ProfilesProduceProbedOutputs) {
  struct TCase {
    const char *Profile;
    const char *Suffix;
    const char *Format; // demuxer name contains this
    const char *Video;  // "" = no video stream
    const char *Audio;
    int Width, Height, SampleRate, Channels;
  } cases[] = {
      {"Lumia 920", ".mp4", "mp4", "h264", "aac", 1280, 720, 44100, 2},
      {"Asha 201", ".3gp", "3gp", "mpeg4", "aac", 320, 240, 8000, 1},
      {"WMV Windows Media Video", ".wmv", "asf", "wmv2", "wmav2", 0, 0, 44100, 2},
      {"MP3 Audio", ".mp3", "mp3", "", "mp3float", 0, 0, 44100, 2},
      {"DVD Video (PAL)", "_pal_dvd.mpg", "mpeg", "mpeg2video", "ac3", 720, 576, 48000, 2},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.Profile);
    // Each case gets its own folder; in a shared one the check for exactly one file would fail
    // from the second case on.
    TTemp out;
    const TResult r = Halvex({"convert", "--json", "--out", out.Path.string(), "--profile", c.Profile,
                              Fixture("avi_mpeg4_mp3.avi")},
                             Scratch);
    ASSERT_EQ(r.Status, 0) << r.Err;
    EXPECT_NE(r.Out.find("\"event\":\"end\",\"finished\":1,\"failed\":0"), std::string::npos) << r.Out;
    const auto files = out.Files();
    ASSERT_EQ(files.size(), 1u);
    // The name joins the source's stem, its extension, "_Output_1" and the profile's suffix. The
    // PAL DVD case gives avi_mpeg4_mp3_avi_Output_1_pal_dvd.mpg.
    const std::string expectedName = "avi_mpeg4_mp3_avi_Output_1" + std::string(c.Suffix);
    EXPECT_EQ(std::filesystem::path(files[0]).filename().string(), expectedName);
    const TProbe p = Probe(files[0]);
    EXPECT_NE(p.Format.find(c.Format), std::string::npos) << p.Format;
    if (*c.Video) {
      EXPECT_EQ(p.VideoCodec, c.Video);
      // A width of 0 in the table leaves the picture size unchecked, as for the WMV profile.
      if (c.Width > 0) {
        EXPECT_EQ(p.Width, c.Width);
        EXPECT_EQ(p.Height, c.Height);
      }
    } else {
      EXPECT_EQ(p.VideoStreams, 0) << "an audio output has no picture stream";
    }
    EXPECT_EQ(p.AudioCodec, c.Audio);
    EXPECT_EQ(p.SampleRate, c.SampleRate);
    EXPECT_EQ(p.Channels, c.Channels);
    EXPECT_NEAR(p.Seconds, 3.0, 0.3);
  }
}

TEST_F(ConvertTest, MergeTrimAndParameterOptions) {
  // Two items merged: one file holding both.
  TResult r = Halvex({"convert", "--json", "--out", Out.Path.string(), "--profile", "Asha 201", "--merge",
                      Fixture("avi_mpeg4_mp3.avi"), Fixture("long_10s.avi")},
                     Scratch);
  ASSERT_EQ(r.Status, 0) << r.Err;
  auto files = Out.Files();
  ASSERT_EQ(files.size(), 1u);
  // The 3 s clip and the 10 s clip one after the other.
  EXPECT_NEAR(Probe(files[0]).Seconds, 13.0, 0.5);
  // The second run writes to the same folder, and its count of two must not include the merged
  // file.
  std::filesystem::remove(files[0]);

  // A trimmed item turns merging off; the parameter boxes change size and audio.
  r = Halvex({"convert", "--out", Out.Path.string(), "--profile", "Asha 201", "--merge", "--size", "176x144",
              "--sample-rate", "8000", Fixture("avi_mpeg4_mp3.avi"), Fixture("long_10s.avi"), "--trim", "2-3.5"},
             Scratch);
  ASSERT_EQ(r.Status, 0) << r.Err;
  files = Out.Files();
  ASSERT_EQ(files.size(), 2u);
  const TProbe whole = Probe(files[0]);
  const TProbe cut = Probe(files[1]);
  EXPECT_NEAR(whole.Seconds, 3.0, 0.3);
  // The trim stands after the second file and applies to that one alone: 3.5 - 2 = 1.5 s, while
  // the first keeps its 3 s.
  EXPECT_NEAR(cut.Seconds, 1.5, 0.3);
  EXPECT_EQ(cut.Width, 176);
  EXPECT_EQ(cut.Height, 144);
}

// Mean of the pixel bytes of the picture 1 s into a file.
double MeanBrightness(const std::string &File) {
  TFFDecoder d;
  if (!d.OpenMedia(File))
    return -1;
  d.SeekMedia(1000000);
  if (!d.DecodeVideoFrame())
    return -1;
  TBitmap bitmap;
  if (!d.FrameToBitmap(bitmap))
    return -1;
  double sum = 0;
  // Counts three bytes to a pixel, in the loop and in the divisor alike: a 320x240 picture sums
  // 230400 bytes.
  for (int y = 0; y < bitmap.Height(); ++y)
    for (int x = 0; x < bitmap.Width() * 3; ++x)
      sum += bitmap.ScanLine(y)[x];
  return sum / (static_cast<double>(bitmap.Width()) * bitmap.Height() * 3);
}

TEST_F(ConvertTest, CropAndEffectsGoThroughTheHook) {
  // The first run has the same crop and no effect, so brightness is the only difference between
  // the two pictures compared.
  TTemp plainOut;
  TResult r = Halvex({"convert", "--out", plainOut.Path.string(), "--profile", "Asha 201",
                      Fixture("avi_mpeg4_mp3.avi"), "--crop", "80,60,560,420"},
                     Scratch);
  ASSERT_EQ(r.Status, 0) << r.Err;
  r = Halvex({"convert", "--out", Out.Path.string(), "--profile", "Asha 201", Fixture("avi_mpeg4_mp3.avi"),
              "--crop", "80,60,560,420", "--effects", "brightness=60"},
             Scratch);
  ASSERT_EQ(r.Status, 0) << r.Err;
  const auto files = Out.Files();
  ASSERT_EQ(files.size(), 1u);
  const TProbe p = Probe(files[0]);
  EXPECT_EQ(p.Width, 320);
  EXPECT_EQ(p.Height, 240);
  EXPECT_NEAR(p.Seconds, 3.0, 0.3);
  const double plain = MeanBrightness(plainOut.Files().at(0));
  const double brighter = MeanBrightness(files[0]);
  // A failed reading of the plain picture must stop here: with -1 the next check would ask for no
  // more than 19.
  ASSERT_GE(plain, 0);
  EXPECT_GT(brighter, plain + 20) << "the brightness effect reached the pictures";
}

// Two items of one parallel run each get their own effect values.
TEST_F(ConvertTest, ParallelItemsEachGetTheirOwnEffects) {
  // The same two items without effects give each its own reference, as the clips differ in
  // brightness to begin with.
  TTemp plainOut;
  const std::string a = Fixture("avi_mpeg4_mp3.avi"), b = Fixture("long_10s.avi");
  TResult r = Halvex({"convert", "--batch", "2", "--out", plainOut.Path.string(), "--profile", "Asha 201", a, b},
                     Scratch);
  ASSERT_EQ(r.Status, 0) << r.Err;
  // Each --effects follows the file it belongs to. The values have opposite signs, so items that
  // swapped or shared them would fail at least one of the two checks below.
  r = Halvex({"convert", "--batch", "2", "--out", Out.Path.string(), "--profile", "Asha 201", a, "--effects",
              "brightness=80", b, "--effects", "brightness=-80"},
             Scratch);
  ASSERT_EQ(r.Status, 0) << r.Err;
  const auto plain = plainOut.Files();
  const auto changed = Out.Files();
  ASSERT_EQ(plain.size(), 2u);
  ASSERT_EQ(changed.size(), 2u);
  // Sorted by name: the item of avi_mpeg4_mp3 first, long_10s second, in both folders.
  EXPECT_GT(MeanBrightness(changed[0]), MeanBrightness(plain[0]) + 20);
  EXPECT_LT(MeanBrightness(changed[1]), MeanBrightness(plain[1]) - 20);
}

// Old film without its clip converts nothing and says why.
TEST_F(ConvertTest, OldFilmWithoutItsClipFailsClearly) {
  // The program runs from a folder that holds only its binary and format.dat, so the clip is not
  // beside it.
  TTemp program;
  std::filesystem::copy_file(Env("HALVEX_PROGRAM_DIR") + "/halvex", program.Path / "halvex");
  std::filesystem::copy_file(Env("HALVEX_PROGRAM_DIR") + "/format.dat", program.Path / "format.dat");
  std::filesystem::permissions(program.Path / "halvex", std::filesystem::perms::owner_all);
  // Both output streams go into one pipe, so the message is found whichever it is written to.
  // Input from /dev/null keeps the command from waiting at a terminal.
  const std::string command = Quote((program.Path / "halvex").string()) + " convert --out " + Quote(Out.Path.string()) +
                              " " + Quote(Fixture("avi_mpeg4_mp3.avi")) + " --effects oldfilm=5 2>&1 </dev/null";
  FILE *pipe = popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string text;
  char buf[4096];
  size_t n;
  // Reads to the end before pclose, so the program can finish writing without blocking on a full
  // pipe or losing its reader.
  while ((n = fread(buf, 1, sizeof buf, pipe)) > 0)
    text.append(buf, n);
  const int status = pclose(pipe);
  // pclose returns a wait status, not the exit code: an exit with 1 typically arrives as 256.
  EXPECT_NE(WEXITSTATUS(status), 0) << text;
  EXPECT_NE(text.find("Cannot open the old film clip"), std::string::npos) << text;
  EXPECT_TRUE(Out.Files().empty());
}

TEST_F(ConvertTest, SkippedFilesAndErrors) {
  // Unusable and duplicate files are reported once and left out.
  TResult r = Halvex({"convert", "--out", Out.Path.string(), "--profile", "Asha 201", Fixture("garbage.avi"),
                      Fixture("audio_only.mp3"), Fixture("avi_mpeg4_mp3.avi"), Fixture("avi_mpeg4_mp3.avi")},
                     Scratch);
  // Skipped files do not fail the run as long as one item converts; the last run of this test,
  // with nothing usable, ends with 1.
  EXPECT_EQ(r.Status, 0) << r.Err;
  EXPECT_NE(r.Err.find("skipped: " + Fixture("garbage.avi")), std::string::npos) << r.Err;
  EXPECT_NE(r.Err.find("skipped: " + Fixture("audio_only.mp3")), std::string::npos) << r.Err;
  EXPECT_NE(r.Err.find("(already in the list)"), std::string::npos) << r.Err;
  EXPECT_EQ(Out.Files().size(), 1u);

  // An output folder that cannot be written.
  std::ofstream(Scratch.Path / "plain_file") << "x";
  // The parent of "sub" is a regular file, so creating the folder fails with "Not a directory" for
  // every user, root included, which a folder without write permission would not ensure.
  r = Halvex({"convert", "--out", (Scratch.Path / "plain_file" / "sub").string(), "--profile", "Asha 201",
              Fixture("avi_mpeg4_mp3.avi")},
             Scratch);
  EXPECT_NE(r.Status, 0);
  EXPECT_NE(r.Err.find("cannot create the output folder \"" + (Scratch.Path / "plain_file" / "sub").string() +
                       "\": Not a directory"),
            std::string::npos)
      << r.Err;

  // A profile that does not exist lists the near ones.
  r = Halvex({"convert", "--profile", "Lumia 92", Fixture("avi_mpeg4_mp3.avi")}, Scratch);
  // An unknown profile ends with 2, unlike the 1 for a list without a usable file.
  EXPECT_EQ(r.Status, 2);
  EXPECT_NE(r.Err.find("Near matches:"), std::string::npos) << r.Err;
  EXPECT_NE(r.Err.find("Lumia 920"), std::string::npos) << r.Err;

  // Nothing usable at all.
  r = Halvex({"convert", "--out", Out.Path.string(), Fixture("zero_bytes.mp4")}, Scratch);
  EXPECT_EQ(r.Status, 1);
}

TEST_F(ConvertTest, DryRunPrintsTheOptionTexts) {
  const TResult r = Halvex({"convert", "--dry-run", "--out", Out.Path.string(), "--profile", "Lumia 920",
                            "--video-bitrate", "768", Fixture("avi_mpeg4_mp3.avi"), "--trim", "1-2"},
                           Scratch);
  ASSERT_EQ(r.Status, 0) << r.Err;
  EXPECT_NE(r.Out.find("output: " + (Out.Path / "avi_mpeg4_mp3_avi_Output_1.mp4").string()), std::string::npos)
      << r.Out;
  // The trim 1-2 is split in two: its start becomes -ss 1 before the input, its length 2 - 1 = 1
  // becomes -t 1 among the output options. The line end in the text makes sure that no longer
  // number or further option follows.
  EXPECT_NE(r.Out.find("input options: -ss 1\n"), std::string::npos) << r.Out;
  EXPECT_NE(r.Out.find("output options: -b:v 768k -b:a 128k"), std::string::npos) << r.Out;
  // The spaces on both sides keep -t 1.5 or -t 10 from matching.
  EXPECT_NE(r.Out.find(" -t 1 "), std::string::npos) << r.Out;
  EXPECT_TRUE(Out.Files().empty());
}

// An encoder asked for that the profile's container replaces is named on stderr once; one that the
// container uses, under any of its names, is not.
TEST_F(ConvertTest, AReplacedEncoderChoiceIsSaid) {
  // Choice is an option and its value; an empty Said means that no message may appear. The last
  // four rows cover other letter case and an encoder's library name.
  const struct {
    std::vector<std::string> Choice;
    std::string Said;
  } cases[] = {
      {{"--audio-encoder", "mp2"}, "--audio-encoder mp2 is not used: the profile's .mp4 container takes aac"},
      {{"--audio-encoder", "nope"}, "--audio-encoder nope is not used"},
      {{"--audio-encoder", "AAC"}, ""},
      {{"--video-encoder", "H264"}, ""},
      {{"--video-encoder", "libx264"}, ""},
      {{"--video-encoder", "MPEG4"}, ""},
  };
  for (const auto &c : cases) {
    std::vector<std::string> args = {"convert", "--dry-run", "--out", Out.Path.string(), "--profile", "Lumia 920"};
    // The choice goes in before the source file, as an option for the whole run.
    args.insert(args.end(), c.Choice.begin(), c.Choice.end());
    args.push_back(Fixture("avi_mpeg4_mp3.avi"));
    const TResult r = Halvex(args, Scratch);
    ASSERT_EQ(r.Status, 0) << c.Choice[1] << "\n" << r.Err;
    if (c.Said.empty()) {
      EXPECT_EQ(r.Err.find("is not used"), std::string::npos) << c.Choice[1] << "\n" << r.Err;
    } else {
      EXPECT_NE(r.Err.find(c.Said), std::string::npos) << r.Err;
      const size_t first = r.Err.find("is not used");
      // Searching again from one past the first hit must find nothing, which proves that the
      // message came once.
      EXPECT_EQ(r.Err.find("is not used", first + 1), std::string::npos) << "said twice:\n" << r.Err;
    }
  }
}

} // namespace
} // namespace halvex
