// The conversions the application asks of the engine, run through a task (no component) with the
// option texts the command builder writes, each result probed: container, codecs, picture size,
// frame rate, channels, sample rate and duration. Then the failures a user can run into, each of
// which must end with a clear reason and no file passed off as finished.
#include "engine/FFmpeg.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "ProbeUtil.h"
#include "engine/AVCodecStubs.h"
#include "engine/AVFormatStubs.h"
#include "engine/AVUtilStubs.h"

namespace halvex {
namespace {

namespace fs = std::filesystem;
using probe::FixturePath;
using probe::ProbeMedia;
using probe::TProbedStream;
using probe::TProbeResult;

// Sources (made by the fixture script):
const char *const Avi = "avi_mpeg4_mp3.avi";       // 640x480 25 fps MPEG-4, MP3 44.1 kHz stereo, 3 s
const char *const Hd = "mp4_h264_aac.mp4";         // 1280x720 25 fps H.264, AAC 44.1 kHz stereo, 3 s
const char *const Surround = "mkv_mpeg4_ac3_51.mkv"; // 320x240 25 fps MPEG-4, AC-3 5.1 48 kHz, 2 s
const char *const Ntsc = "mpegps_2997.mpg";        // 720x480 29.97 fps MPEG-2, MP2 48 kHz mono, 3 s, MPEG-PS
const char *const Fast = "clip_5994.mp4";          // 320x240 59.94 fps H.264, no sound, 2 s

struct TRunResult {
  int OpenResult = 0;    // the first negative result of the set-up, else 0
  std::string OpenError; // the task's LastErrorMessage after a failed set-up
  bool Finished = false;
  bool Error = false;
  std::string ErrorText;
};

// One task, run in the calling thread: every input opened with InputOptions, one output.
TRunResult RunTask(const std::vector<std::string> &Inputs, const std::string &InputOptions, const std::string &Output,
                   const std::string &OutputOptions, bool Join = false) {
  TRunResult result;
  TCustomFFmpeg task;
  auto failed = [&](int Code) {
    result.OpenResult = Code;
    result.OpenError = task.LastErrorMessage;
    return result;
  };
  try {
    for (const auto &in : Inputs) {
      task.ParseOptions(InputOptions);
      if (int r = task.OpenInputFile(in); r < 0)
        return failed(r);
    }
    task.ParseOptions(OutputOptions);
    if (int r = task.OpenOutputFile(Output, Join); r < 0)
      return failed(r);
    if (Join)
      if (int r = task.JoinInputs(); r < 0)
        return failed(r);
  } catch (const FFmpegException &e) { // option errors (the component shows their text)
    result.OpenResult = -1;
    result.OpenError = e.what();
    return result;
  }
  task.StartRun(false);
  result.Finished = task.Finished();
  result.Error = task.HasError();
  result.ErrorText = task.ErrorText();
  return result;
}

// The time the file plays: the container's duration, else the end of its longest stream.
double PlaySeconds(const TProbeResult &P) {
  if (P.DurationUs > 0)
    return P.DurationUs / 1e6;
  int64_t end = 0;
  for (const auto &s : P.Streams)
    end = std::max(end, s.EndUs);
  return end / 1e6;
}

// The presentation times of the first video stream's packets in display order (stream time base),
// and that stream's frame duration in the same base; empty when the file does not open.
std::vector<int64_t> VideoPtsInOrder(const std::string &File, int64_t &FrameDuration) {
  std::vector<int64_t> pts;
  AVFormatContext *ic = nullptr;
  if (ff::avformat_open_input(&ic, File.c_str(), nullptr, nullptr) < 0)
    return pts;
  int video = -1;
  if (ff::avformat_find_stream_info(ic, nullptr) >= 0)
    video = ff::av_find_best_stream(ic, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
  if (video >= 0) {
    const AVStream *st = ic->streams[video];
    FrameDuration = ff::av_rescale_q(1, av_inv_q(st->avg_frame_rate), st->time_base);
    AVPacket *pkt = ff::av_packet_alloc();
    while (ff::av_read_frame(ic, pkt) >= 0) {
      if (pkt->stream_index == video)
        pts.push_back(pkt->pts);
      ff::av_packet_unref(pkt);
    }
    ff::av_packet_free(&pkt);
  }
  ff::avformat_close_input(&ic);
  std::sort(pts.begin(), pts.end());
  return pts;
}

class EngineTest : public ::testing::Test {
protected:
  void SetUp() override {
    probe::EnsureLibraries();
    Dir = probe::MakeTempDir("matrix");
  }
  void TearDown() override { probe::RemoveTree(Dir); }
  std::string Out(const std::string &Name) const { return Dir + "/" + Name; }

  std::string Dir;
};

// ---------------------------------------------------------------------------------------------
// The matrix

struct TMatrixCase {
  const char *Name;
  const char *Source;
  const char *InputOptions;
  const char *OutputName;
  const char *OutputOptions;
  const char *Format;     // a name of the demuxer that reads the result back
  const char *VideoCodec; // "" = no video stream
  int Width, Height;
  double FrameRate;       // 0 = not checked
  const char *AudioCodec; // "" = no audio stream
  int Channels, SampleRate;
  double Seconds;
  double Tolerance = 0.1; // seconds: about a frame and an audio packet
};

void PrintTo(const TMatrixCase &Case, std::ostream *Os) { *Os << Case.Name; }

const TMatrixCase MatrixCases[] = {
    // Phone profiles (video + sound).
    {"H264AacMp4At800x480", Hd, "-ss 0", "lumia.mp4",
     "-b:v 1500k -b:a 128k -ac 2 -ar 44100 -r 25 -c:a aac -astrict experimental -c:v libx264 "
     "-aspect 1.66666666666667 -t 3 -map 0:v -map 0:a:0 -vf \"pad=1280:768:0:24:black,scale=800:480\" -threads 2",
     "mp4", "h264", 800, 480, 25, "aac", 2, 44100, 3.0},
    {"Mpeg4AacIn3gpAt320x240", Avi, "-ss 0", "phone.3gp",
     "-b:v 256k -b:a 128k -b:a 12.2k -ac 1 -ar 8000 -r 15 -c:a aac -astrict experimental -c:v mpeg4 "
     "-aspect 1.33333333333333 -t 3 -map 0:v -map 0:a:0 -vf \"scale=320:240\"",
     "3gp", "mpeg4", 320, 240, 15, "aac", 1, 8000, 3.0},
    {"H263AacIn3gpAt176x144", Avi, "-ss 0", "qcif.3gp",
     "-b:v 128k -b:a 64k -b:a 12.2k -ac 1 -ar 8000 -r 15 -c:a aac -astrict experimental -c:v h263 "
     "-aspect 1.22222222222222 -t 3 -vf \"scale=176:144\"",
     "3gp", "h263", 176, 144, 15, "aac", 1, 8000, 3.0},
    {"Mpeg4AacInMov", Avi, "-ss 0", "clip.mov",
     "-b:v 768k -b:a 128k -ac 2 -ar 44100 -r 25 -c:a aac -astrict experimental -c:v mpeg4 -t 3 "
     "-vf \"scale=320:240\"",
     "mov", "mpeg4", 320, 240, 25, "aac", 2, 44100, 3.0},
    {"DivxTaggedMpeg4InAvi", Hd, "-ss 0", "divx.avi",
     "-b:v 768k -b:a 128k -ac 2 -ar 44100 -c:a libmp3lame -c:v mpeg4 -tag:v DIVX -vstrict unofficial "
     "-r 15000/1001 -t 3 -vf \"scale=320:240\"",
     "avi", "mpeg4", 320, 240, 15000.0 / 1001, "mp3", 2, 44100, 3.0},
    {"H264Ac3InMkvWithQuality", Avi, "-ss 0", "clip.mkv",
     "-qscale 4 -b:a 128k -ac 2 -ar 48000 -c:a ac3 -c:v libx264 -t 3 -vf \"scale=320:240\" -threads 2",
     "matroska", "h264", 320, 240, 25, "ac3", 2, 48000, 3.0},
    // Generic video formats.
    {"Wmv2Wmav2InWmv", Avi, "-ss 0", "clip.wmv",
     "-b:v 768k -b:a 128k -ac 2 -ar 44100 -r 25 -c:a wmav2 -c:v wmv2 -aspect 1.33333333333333 -t 3 "
     "-vf \"scale=320:240\"",
     "asf", "wmv2", 320, 240, 25, "wmav2", 2, 44100, 3.0, 0.15},
    {"Wmv2Wmav2InAsf", Avi, "-ss 0", "clip.asf",
     "-b:v 768k -b:a 128k -ac 2 -ar 22050 -c:a wmav2 -c:v wmv2 -t 3 -vf \"scale=320:240\"",
     "asf", "wmv2", 320, 240, 25, "wmav2", 2, 22050, 3.0, 0.15},
    {"Flv1Mp3InFlv", Avi, "-ss 0", "clip.flv",
     "-b:v 512k -b:a 128k -ac 2 -ar 44100 -r 25 -c:a libmp3lame -c:v flv -t 3 -vf \"scale=320:240\"",
     "flv", "flv1", 320, 240, 25, "mp3", 2, 44100, 3.0},
    {"Vp8VorbisInWebm", Avi, "-ss 0", "clip.webm",
     "-b:v 512k -b:a 128k -f webm -ac 2 -ar 44100 -c:a libvorbis -c:v libvpx -t 3 -vf \"scale=320:240\"",
     "webm", "vp8", 320, 240, 25, "vorbis", 2, 44100, 3.0},
    {"TheoraVorbisInOgg", Avi, "-ss 0", "clip.ogg",
     "-b:v 512k -b:a 128k -ac 2 -ar 44100 -c:a libvorbis -c:v libtheora -t 3 -vf \"scale=320:240\"",
     "ogg", "theora", 320, 240, 25, "vorbis", 2, 44100, 3.0},
    {"Mpeg1Mp2InMpg", Avi, "-ss 0", "clip.mpg", "-b:v 1000k -b:a 128k -t 3 -vf \"scale=352:288\"",
     "mpeg", "mpeg1video", 352, 288, 25, "mp2", 2, 44100, 3.0},
    {"DvPal", Avi, "-ss 0", "clip.dv", "-ac 2 -ar 48000 -aspect 1.33333333333333 -t 3 -vf \"scale=720:576\"",
     "dv", "dvvideo", 720, 576, 25, "pcm_s16le", 2, 48000, 3.0},
    // DV takes its system's picture format and rate from the picture size, whatever the source's.
    {"DvNtscFromPalSource", Avi, "-ss 0", "ntsc.dv",
     "-b:v 25000k -b:a 128k -ac 2 -ar 48000 -c:a pcm_s16le -c:v dvvideo -aspect 1.5 -t 3 "
     "-vf \"pad=720:480:40:0:black,scale=720:480\"",
     "dv", "dvvideo", 720, 480, 30000.0 / 1001, "pcm_s16le", 2, 48000, 3.0},
    {"DvPalFromNtscSource", Ntsc, "-ss 0", "pal.dv",
     "-b:v 25000k -b:a 128k -ac 2 -ar 48000 -c:a pcm_s16le -c:v dvvideo -aspect 1.25 -t 3 -vf \"scale=720:576\"",
     "dv", "dvvideo", 720, 576, 25, "pcm_s16le", 2, 48000, 3.0},
    // Disc targets.
    {"PalDvd", Avi, "-ss 0", "clip_pal_dvd.mpg",
     "-target pal-dvd -ac 2 -aspect 1.33333333333333 -t 3 -vf \"scale=720:576\"",
     "mpeg", "mpeg2video", 720, 576, 25, "ac3", 2, 48000, 3.0},
    {"NtscVcd", Avi, "-ss 0", "clip_ntsc_vcd.mpg", "-target ntsc-vcd -t 3 -vf \"scale=352:240\"",
     "mpeg", "mpeg1video", 352, 240, 30000.0 / 1001, "mp2", 2, 44100, 3.0},
    {"PalSvcd", Avi, "-ss 0", "clip_pal_svcd.mpg", "-target pal-svcd -t 3",
     "mpeg", "mpeg2video", 480, 576, 25, "mp2", 2, 44100, 3.0},
    {"VobWithAc3", Avi, "-ss 0", "clip.vob", "-target pal-dvd -c:a ac3 -t 3 -vf \"scale=720:576\"",
     "mpeg", "mpeg2video", 720, 576, 25, "ac3", 2, 48000, 3.0},
    {"NtscSourceToPalDvd", Ntsc, "-ss 0", "ntsc_pal_dvd.mpg", "-target pal-dvd -t 3 -vf \"scale=720:576\"",
     "mpeg", "mpeg2video", 720, 576, 25, "ac3", 1, 48000, 3.0},
    // Audio extraction.
    {"AudioMp3", Avi, "-ss 0", "a.mp3", "-b:a 128k -ac 2 -ar 44100 -c:a libmp3lame -vn -t 3",
     "mp3", "", 0, 0, 0, "mp3", 2, 44100, 3.0},
    {"AudioAdtsAac", Hd, "-ss 0", "a.aac", "-b:a 128k -ac 2 -ar 44100 -c:a aac -astrict experimental -vn -t 3",
     "aac", "", 0, 0, 0, "aac", 2, 44100, 3.0},
    {"AudioM4a", Avi, "-ss 0", "a.m4a", "-b:a 96k -ac 2 -ar 32000 -c:a aac -astrict experimental -vn -t 3",
     "m4a", "", 0, 0, 0, "aac", 2, 32000, 3.0},
    {"AudioAc3", Surround, "-ss 0", "a.ac3", "-b:a 384k -ac 6 -ar 48000 -c:a ac3 -vn -t 2",
     "ac3", "", 0, 0, 0, "ac3", 6, 48000, 2.0},
    {"AudioWav", Avi, "-ss 0", "a.wav", "-b:a 128k -ac 2 -ar 44100 -vn -t 3",
     "wav", "", 0, 0, 0, "pcm_s16le", 2, 44100, 3.0},
    {"AudioWma", Avi, "-ss 0", "a.wma", "-b:a 128k -vn -ac 2 -ar 44100 -c:a wmav2 -vn -t 3",
     "asf", "", 0, 0, 0, "wmav2", 2, 44100, 3.0, 0.15},
    {"AudioOgg", Avi, "-ss 0", "a.ogg", "-b:a 128k -ac 2 -ar 44100 -c:a libvorbis -vn -t 3",
     "ogg", "", 0, 0, 0, "vorbis", 2, 44100, 3.0},
    {"AudioFlac", Avi, "-ss 0", "a.flac", "-b:a 128k -ac 2 -ar 44100 -vn -t 3",
     "flac", "", 0, 0, 0, "flac", 2, 44100, 3.0},
    {"AudioAiff", Avi, "-ss 0", "a.aiff", "-b:a 128k -ac 2 -ar 22050 -vn -t 3",
     "aiff", "", 0, 0, 0, "pcm_s16be", 2, 22050, 3.0},
    {"AudioAu", Avi, "-ss 0", "a.au", "-b:a 128k -ac 1 -ar 8000 -vn -t 3",
     "au", "", 0, 0, 0, "pcm_s16be", 1, 8000, 3.0},
    {"AudioMka", Avi, "-ss 0", "a.mka", "-b:a 128k -ac 2 -ar 44100 -vn -t 3",
     "matroska", "", 0, 0, 0, "vorbis", 2, 44100, 3.0},
    {"AudioFromLouderVolume", Avi, "-ss 0", "loud.mp3", "-vol 512 -b:a 128k -ac 2 -ar 44100 -c:a libmp3lame -vn -t 3",
     "mp3", "", 0, 0, 0, "mp3", 2, 44100, 3.0},
    // Channel, rate and picture changes.
    {"SurroundAc3DownmixedToStereoMp3", Surround, "-ss 0", "stereo.mp3",
     "-b:a 128k -ac 2 -ar 44100 -c:a libmp3lame -vn -t 2",
     "mp3", "", 0, 0, 0, "mp3", 2, 44100, 2.0},
    {"SurroundAc3DownmixedToStereoMp4", Surround, "-ss 0", "stereo.mp4",
     "-b:v 512k -b:a 128k -ac 2 -ar 44100 -c:a aac -astrict experimental -c:v libx264 -t 2 -map 0:v -map 0:a:0 "
     "-vf \"scale=320:240\"",
     "mp4", "h264", 320, 240, 25, "aac", 2, 44100, 2.0},
    {"From5994To25", Fast, "-ss 0", "pal.mp4", "-b:v 300k -r 25 -c:v libx264 -t 2", "mp4", "h264", 320, 240, 25,
     "", 0, 0, 2.0},
    {"CropPadScaleChain", Avi, "-ss 0", "cropped.avi",
     "-b:v 768k -b:a 128k -ac 2 -ar 44100 -c:a libmp3lame -c:v mpeg4 -aspect 1.33333333333333 -t 3 "
     "-vf \"crop=600:440:20:20,pad=600:520:0:40:black,scale=320:240\"",
     "avi", "mpeg4", 320, 240, 25, "mp3", 2, 44100, 3.0},
    {"TrimOfMpegPs", Ntsc, "-ss 1", "trim.mpg", "-b:v 2000k -c:v mpeg2video -c:a mp2 -t 1",
     "mpeg", "mpeg2video", 720, 480, 30000.0 / 1001, "mp2", 1, 48000, 1.0},
};

class EngineMatrix : public EngineTest, public ::testing::WithParamInterface<TMatrixCase> {};

TEST_P(EngineMatrix, ConvertsAndProbes) {
  const TMatrixCase &c = GetParam();
  const std::string out = Out(c.OutputName);
  TRunResult run = RunTask({FixturePath(c.Source)}, c.InputOptions, out, c.OutputOptions);
  ASSERT_EQ(run.OpenResult, 0) << run.OpenError;
  ASSERT_FALSE(run.Error) << run.ErrorText;
  EXPECT_TRUE(run.Finished);

  TProbeResult p = ProbeMedia(out);
  ASSERT_TRUE(p.Opened) << p.Error;
  EXPECT_TRUE(p.ReadToEnd);
  EXPECT_NE(p.Format.find(c.Format), std::string::npos) << p.Format;
  EXPECT_NEAR(PlaySeconds(p), c.Seconds, c.Tolerance);

  const TProbedStream *v = p.First("video");
  if (*c.VideoCodec) {
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(p.Count("video"), 1);
    EXPECT_EQ(v->Codec, c.VideoCodec);
    EXPECT_EQ(v->Width, c.Width);
    EXPECT_EQ(v->Height, c.Height);
    if (c.FrameRate > 0) {
      EXPECT_NEAR(v->FrameRate, c.FrameRate, 0.01);
    }
    EXPECT_EQ(v->DecodeErrors, 0);
    EXPECT_NEAR(v->EndUs / 1e6, c.Seconds, c.Tolerance);
  } else {
    EXPECT_EQ(v, nullptr);
  }
  const TProbedStream *a = p.First("audio");
  if (*c.AudioCodec) {
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(p.Count("audio"), 1);
    EXPECT_EQ(a->Codec, c.AudioCodec);
    EXPECT_EQ(a->Channels, c.Channels);
    EXPECT_EQ(a->SampleRate, c.SampleRate);
    EXPECT_EQ(a->DecodeErrors, 0);
    EXPECT_GT(a->DecodedFrames, 0);
    EXPECT_NEAR(a->EndUs / 1e6, c.Seconds, c.Tolerance);
  } else {
    EXPECT_EQ(a, nullptr);
  }
}

INSTANTIATE_TEST_SUITE_P(Formats, EngineMatrix, ::testing::ValuesIn(MatrixCases),
                         [](const ::testing::TestParamInfo<TMatrixCase> &Info) { return Info.param.Name; });

// ---------------------------------------------------------------------------------------------
// Sound and picture stay together

// A seek lands before the requested point; the sound decoded from there must not run ahead of the
// picture. Both streams of a trimmed and of a merged run start together and last what they should.
TEST_F(EngineTest, InputSeekKeepsSoundWithPicture) {
  struct TCase {
    const char *Name;
    std::vector<std::string> Sources;
    const char *Output;
    bool Join;
    double Seconds, Tolerance;
  } cases[] = {
      {"mpeg-ps", {FixturePath(Ntsc)}, "trim.mpg", false, 1.5, 0.1},
      {"avi", {FixturePath(Avi)}, "trim.avi", false, 1.5, 0.1},
      // Each segment goes on where the longest stream of the one before ended.
      {"merged", {FixturePath(Avi), FixturePath(Ntsc)}, "merged.avi", true, 3.0, 0.25},
  };
  for (const TCase &c : cases) {
    SCOPED_TRACE(c.Name);
    const std::string out = Out(c.Output);
    TRunResult run = RunTask(c.Sources, "-ss 1.5", out,
                             std::string("-c:v mpeg4 -c:a libmp3lame -ar 44100 -ac 2 -s 320x240") +
                                 (c.Join ? "" : " -t 1.5"),
                             c.Join);
    ASSERT_EQ(run.OpenResult, 0) << run.OpenError;
    ASSERT_FALSE(run.Error) << run.ErrorText;
    TProbeResult p = ProbeMedia(out);
    ASSERT_TRUE(p.Opened) << p.Error;
    const TProbedStream *v = p.First("video"), *a = p.First("audio");
    ASSERT_TRUE(v && a);
    EXPECT_NEAR(v->EndUs / 1e6, c.Seconds, c.Tolerance);
    EXPECT_NEAR(a->EndUs / 1e6, c.Seconds, c.Tolerance);
  }
}

// An output's -ss and -t cut the sound at the exact sample, as the ffmpeg tool does, and not at the
// end of an encoder block (1152 samples for the MP3 source's decoder, 1024 for AAC): 1.234 s at
// 44.1 kHz is 54419 samples. Encoders with fixed blocks get a short last block (the container
// states the exact length; MP3 carries it in its gapless header; MP2 pads the block). The figures
// are the tool's for the same command lines.
TEST_F(EngineTest, OutputTimesCutAtTheExactSample) {
  constexpr int64_t sourceSamples = 133632; // the AVI source's sound decoded whole
  struct TCase {
    const char *Output;
    const char *Options;
    int64_t Decoded;  // samples a player gets
    int64_t Duration; // samples the container states (-1: not checked)
    bool Join = false;
  } cases[] = {
      {"pcm.wav", "-c:a pcm_s16le -t 1.234", 54419, 54419},
      {"pcm_ss.wav", "-c:a pcm_s16le -ss 0.5003", sourceSamples - 22063, sourceSamples - 22063},
      {"pcm_ss_t.wav", "-c:a pcm_s16le -ss 0.5003 -t 1.234", 54419, 54419},
      {"flac.flac", "-c:a flac -t 0.75", 33075, 33075},
      {"aac.m4a", "-c:a aac -t 1.234", 54 * 1024, 54419},
      {"aac_ss.m4a", "-c:a aac -ss 0.5003 -t 1.234", 54 * 1024, 54419},
      {"mp3.mp3", "-c:a libmp3lame -t 1.234", 54419, -1},
      {"vorbis.ogg", "-c:a libvorbis -t 1.234", 54419, 54419},
      {"mp2_ss.mp2", "-c:a mp2 -ss 0.5003 -t 1.234", 48 * 1152, -1},
      // A merged output counts -t over all its parts.
      {"merged.wav", "-c:a pcm_s16le -t 4.5", 198450, 198450, true},
  };
  for (const TCase &c : cases) {
    SCOPED_TRACE(c.Output);
    const std::string out = Out(c.Output);
    std::vector<std::string> sources = {FixturePath(Avi)};
    if (c.Join)
      sources.push_back(FixturePath(Avi));
    TRunResult run = RunTask(sources, "", out, std::string("-vn ") + c.Options, c.Join);
    ASSERT_EQ(run.OpenResult, 0) << run.OpenError;
    ASSERT_FALSE(run.Error) << run.ErrorText;
    TProbeResult p = ProbeMedia(out);
    ASSERT_TRUE(p.Opened) << p.Error;
    const TProbedStream *a = p.First("audio");
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->DecodeErrors, 0);
    EXPECT_EQ(a->DecodedSamples, c.Decoded);
    if (c.Duration >= 0) {
      EXPECT_EQ(a->DurationSamples, c.Duration);
    }
  }
  // Pictures: the source's time base is 1/25 s, in which 1.25 s ends before the 32nd picture.
  const std::string out = Out("video.mp4");
  TRunResult run = RunTask({FixturePath(Avi)}, "", out, "-an -s 160x120 -c:v mpeg4 -t 1.25");
  ASSERT_EQ(run.OpenResult, 0) << run.OpenError;
  ASSERT_FALSE(run.Error) << run.ErrorText;
  TProbeResult p = ProbeMedia(out);
  ASSERT_TRUE(p.Opened) << p.Error;
  ASSERT_NE(p.First("video"), nullptr);
  EXPECT_EQ(p.First("video")->DecodedFrames, 31);
}

// ---------------------------------------------------------------------------------------------
// What the muxers write into their headers

// Bytes of a file ("" when it cannot be read).
std::string FileBytes(const std::string &File) {
  std::ifstream in(File, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// MPEG program streams get the encoder's buffer size and the multiplex delays: a plain .mpg and a
// VCD come out byte for byte as the ffmpeg tool writes them, the VCD starting at 0.469 s.
TEST_F(EngineTest, ProgramStreamsMatchTheFfmpegTool) {
  struct TCase {
    const char *Name;
    const char *Options;
    double StartSeconds;
  } cases[] = {{"plain.mpg", "", 0.5}, {"vcd.mpg", "-target pal-vcd", 0.469}, {"preload.mpg", "-muxpreload 0.2 -an", 0.24},
               {"delay.mpg", "-muxdelay 0.1 -an", 0.54}};
  for (const TCase &c : cases) {
    SCOPED_TRACE(c.Name);
    const std::string ours = Out(std::string("ours_") + c.Name), tool = Out(std::string("tool_") + c.Name);
    TRunResult run = RunTask({FixturePath(Avi)}, "", ours, c.Options);
    ASSERT_EQ(run.OpenResult, 0) << run.OpenError;
    ASSERT_FALSE(run.Error) << run.ErrorText;
    const std::string command = "ffmpeg -nostdin -v error -y -i '" + FixturePath(Avi) + "' " + c.Options + " '" +
                                tool + "'";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    TProbeResult p = ProbeMedia(ours, false);
    ASSERT_TRUE(p.Opened) << p.Error;
    EXPECT_NEAR(p.StartUs / 1e6, c.StartSeconds, 0.03);
    const std::string a = FileBytes(ours), b = FileBytes(tool);
    EXPECT_EQ(a.size(), b.size());
    EXPECT_TRUE(a == b) << "differs from the ffmpeg tool's file";
  }
}

// The AVI fixture lacks its second picture. Automatic sync is constant frame rate for AVI, a muxer
// without variable rates: the picture before the gap is repeated. With -vsync vfr the gap stays an
// empty chunk, and the file is the ffmpeg tool's byte for byte.
TEST_F(EngineTest, AviGapsFollowTheSyncMethod) {
  for (const char *options : {"-vsync vfr -c:a mp2", "-vsync vfr -c:v mpeg4 -an -t 2"}) {
    SCOPED_TRACE(options);
    const std::string ours = Out("ours.avi"), tool = Out("tool.avi");
    const std::string exact = " -fflags +bitexact -flags +bitexact";
    TRunResult run = RunTask({FixturePath(Avi)}, "", ours, options + exact);
    ASSERT_EQ(run.OpenResult, 0) << run.OpenError;
    ASSERT_FALSE(run.Error) << run.ErrorText;
    const std::string command = "ffmpeg -nostdin -v error -y -i '" + FixturePath(Avi) + "' " + options + exact +
                                " '" + tool + "'";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    const std::string a = FileBytes(ours), b = FileBytes(tool);
    EXPECT_EQ(a.size(), b.size());
    EXPECT_TRUE(a == b) << "differs from the ffmpeg tool's file";
    int64_t frameDuration = 0;
    const std::vector<int64_t> pts = VideoPtsInOrder(ours, frameDuration);
    ASSERT_GE(pts.size(), 3u);
    EXPECT_EQ(pts[1] - pts[0], 2 * frameDuration); // the gap, not a copy of the first picture
  }
  const std::string cfr = Out("cfr.avi");
  TRunResult run = RunTask({FixturePath(Avi)}, "", cfr, "-c:v mpeg4 -an -t 2");
  ASSERT_FALSE(run.Error) << run.ErrorText;
  int64_t frameDuration = 0;
  const std::vector<int64_t> pts = VideoPtsInOrder(cfr, frameDuration);
  ASSERT_EQ(pts.size(), 50u);
  EXPECT_EQ(pts[1] - pts[0], frameDuration); // the first picture repeated into the gap
}

// Each encoded stream names its encoder in an "encoder" tag, as the ffmpeg tool writes it: the
// codec library with its version, without the version when the output is bit-exact (by the
// muxer's or that encoder's flags); a copied stream keeps its source's tag or has none, and a tag
// the user sets stays.
TEST_F(EngineTest, EncodedStreamsNameTheirEncoder) {
  const std::string lavc = LIBAVCODEC_IDENT;
  struct TCase {
    const char *Output, *Source, *Options;
    std::string Video, Audio; // the expected tags; "" = none, "-" = no such stream
  } cases[] = {
      {"enc.mkv", Avi, "-c:v mpeg4 -c:a aac", lavc + " mpeg4", lavc + " aac"},
      {"fflags.mkv", Avi, "-c:v mpeg4 -c:a aac -fflags +bitexact", "Lavc mpeg4", "Lavc aac"},
      {"vflags.mkv", Avi, "-c:v mpeg4 -c:a aac -flags:v +bitexact", "Lavc mpeg4", lavc + " aac"},
      {"vcopy.mkv", Avi, "-c:v copy -c:a aac", "", lavc + " aac"},
      {"enc.mp4", Avi, "-c:v mpeg4 -an", lavc + " mpeg4", "-"},
      {"flags.mp4", Avi, "-c:v mpeg4 -an -flags +bitexact", "Lavc mpeg4", "-"},
      {"copy.mp4", Avi, "-c:v copy -an", "", "-"},
      {"keep.mkv", "tagged.mkv", "-c:v copy", "Lavc mpeg4", "-"}, // the source was made bit-exact
      {"renew.mkv", "tagged.mkv", "-c:v mpeg4", lavc + " mpeg4", "-"},
      {"user.mkv", Avi, "-c:v mpeg4 -an -metadata:s:v encoder=Tarnel", "Tarnel", "-"},
  };
  for (const TCase &c : cases) {
    SCOPED_TRACE(std::string(c.Output) + " " + c.Options);
    const std::string out = Out(c.Output);
    TRunResult run = RunTask({FixturePath(c.Source)}, "", out, std::string(c.Options) + " -t 1");
    ASSERT_EQ(run.OpenResult, 0) << run.OpenError;
    ASSERT_FALSE(run.Error) << run.ErrorText;
    const TProbeResult p = ProbeMedia(out, false);
    ASSERT_TRUE(p.Opened) << p.Error;
    for (const auto &[type, expected] : {std::pair<std::string, std::string>{"video", c.Video}, {"audio", c.Audio}}) {
      const probe::TProbedStream *s = p.First(type);
      if (expected == "-") {
        EXPECT_EQ(s, nullptr) << type;
        continue;
      }
      ASSERT_NE(s, nullptr) << type;
      const auto tag = s->Tags.find("encoder");
      EXPECT_EQ(tag == s->Tags.end() ? "" : tag->second, expected) << type;
    }
  }
}

// A progressive source is written as progressive, not as of unknown field order; -top sets it.
TEST_F(EngineTest, FieldOrderReachesTheHeader) {
  struct TCase {
    const char *Output;
    const char *Options;
    int FieldOrder;
  } cases[] = {{"p.mkv", "-c:v mpeg4 -an", AV_FIELD_PROGRESSIVE},
               {"p.mp4", "-c:v libx264 -an", AV_FIELD_PROGRESSIVE},
               {"p.3gp", "-c:v libx264 -an -s 320x240", AV_FIELD_PROGRESSIVE},
               {"p.mov", "-c:v libx264 -an", AV_FIELD_PROGRESSIVE},
               {"tt.mkv", "-c:v mpeg4 -an -top 1", AV_FIELD_TT}};
  for (const TCase &c : cases) {
    SCOPED_TRACE(c.Output);
    const std::string out = Out(c.Output);
    TRunResult run = RunTask({FixturePath(Avi)}, "", out, std::string(c.Options) + " -t 1");
    ASSERT_EQ(run.OpenResult, 0) << run.OpenError;
    ASSERT_FALSE(run.Error) << run.ErrorText;
    TProbeResult p = ProbeMedia(out, false);
    ASSERT_TRUE(p.First("video"));
    EXPECT_EQ(p.First("video")->FieldOrder, c.FieldOrder);
  }
}

// The colour of the pictures reaches the header as the ffmpeg tool writes it: the source's, as the
// scalers on the way change it (a converted picture is limited range, full in RGB and the JPEG
// formats; converted RGB loses its matrix). Each output is probed and compared with the tool's
// file, byte for byte.
TEST_F(EngineTest, ColourPropertiesMatchTheFfmpegTool) {
  const std::string lavfi = "-f lavfi -i testsrc=size=64x48:rate=25:duration=0.2 ";
  struct TSource {
    const char *Name, *Options;
  } sources[] = {
      {"tv.mkv", "-c:v libx264 -pix_fmt yuv420p"},
      {"full709.mkv", "-c:v libx264 -pix_fmt yuv420p -color_range pc -colorspace bt709 -color_primaries bt709 "
                      "-color_trc bt709"},
      {"pal.mkv", "-c:v libx264 -pix_fmt yuv420p -colorspace bt470bg -color_primaries bt470bg -color_trc gamma28 "
                  "-chroma_sample_location topleft"},
      {"jpeg.avi", "-c:v mjpeg -pix_fmt yuvj420p"},
      {"rgb.mkv", "-c:v ffv1"},
  };
  for (const TSource &s : sources) {
    const std::string command =
        "ffmpeg -nostdin -v error -y " + lavfi + s.Options + " '" + Out(std::string("src_") + s.Name) + "'";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
  }
  struct TColour {
    int Range, Space, Primaries, Trc, Chroma;
    bool operator==(const TColour &) const = default;
  };
  auto probeColour = [](const std::string &File) {
    TColour c{-1, -1, -1, -1, -1};
    AVFormatContext *ic = nullptr;
    if (ff::avformat_open_input(&ic, File.c_str(), nullptr, nullptr) < 0)
      return c;
    if (ff::avformat_find_stream_info(ic, nullptr) >= 0) {
      const int v = ff::av_find_best_stream(ic, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
      if (v >= 0) {
        const AVCodecParameters *par = ic->streams[v]->codecpar;
        c = {par->color_range, par->color_space, par->color_primaries, par->color_trc, par->chroma_location};
      }
    }
    ff::avformat_close_input(&ic);
    return c;
  };
  const TColour tvUnknown{AVCOL_RANGE_MPEG, AVCOL_SPC_UNSPECIFIED, AVCOL_PRI_UNSPECIFIED, AVCOL_TRC_UNSPECIFIED,
                          AVCHROMA_LOC_LEFT};
  const TColour tv709{AVCOL_RANGE_MPEG, AVCOL_SPC_BT709, AVCOL_PRI_BT709, AVCOL_TRC_BT709, AVCHROMA_LOC_LEFT};
  struct TCase {
    const char *Source, *Output, *Options;
    TColour Expected;
  } cases[] = {
      {"tv.mkv", "tv.mkv", "-c:v mpeg4", tvUnknown},
      {"full709.mkv", "full709.mkv", "-c:v mpeg4", tv709}, // converted from the JPEG format
      {"full709.mkv", "full709.mov", "-c:v mpeg4",
       {AVCOL_RANGE_UNSPECIFIED, AVCOL_SPC_BT709, AVCOL_PRI_BT709, AVCOL_TRC_BT709, AVCHROMA_LOC_LEFT}},
      {"pal.mkv", "pal.mkv", "-c:v libx264 -preset ultrafast",
       {AVCOL_RANGE_MPEG, AVCOL_SPC_BT470BG, AVCOL_PRI_BT470BG, AVCOL_TRC_GAMMA28, AVCHROMA_LOC_TOPLEFT}},
      {"jpeg.avi", "jpeg.mkv", "-c:v mpeg4",
       {AVCOL_RANGE_MPEG, AVCOL_SPC_BT470BG, AVCOL_PRI_UNSPECIFIED, AVCOL_TRC_UNSPECIFIED, AVCHROMA_LOC_LEFT}},
      {"rgb.mkv", "rgb.mkv", "-c:v mpeg4", tvUnknown},                // the RGB matrix is gone
      {"tv.mkv", "rgb24.mkv", "-c:v ffv1 -pix_fmt rgb24",             // and RGB is full range
       {AVCOL_RANGE_JPEG, AVCOL_SPC_RGB, AVCOL_PRI_UNSPECIFIED, AVCOL_TRC_UNSPECIFIED, AVCHROMA_LOC_LEFT}},
      {"tv.mkv", "tv.nut", "-c:v mpeg4",
       {AVCOL_RANGE_UNSPECIFIED, AVCOL_SPC_UNSPECIFIED, AVCOL_PRI_UNSPECIFIED, AVCOL_TRC_UNSPECIFIED,
        AVCHROMA_LOC_LEFT}},
  };
  const std::string exact = " -an -fflags +bitexact -flags +bitexact";
  for (const TCase &c : cases) {
    SCOPED_TRACE(std::string(c.Source) + " -> " + c.Output + " " + c.Options);
    const std::string source = Out(std::string("src_") + c.Source);
    const std::string ours = Out(std::string("ours_") + c.Output), tool = Out(std::string("tool_") + c.Output);
    TRunResult run = RunTask({source}, "", ours, c.Options + exact);
    ASSERT_EQ(run.OpenResult, 0) << run.OpenError;
    ASSERT_FALSE(run.Error) << run.ErrorText;
    const std::string command =
        "ffmpeg -nostdin -v error -y -i '" + source + "' " + c.Options + exact + " '" + tool + "'";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    const TColour got = probeColour(ours), theirs = probeColour(tool);
    EXPECT_TRUE(got == c.Expected) << "range " << got.Range << " space " << got.Space << " primaries "
                                   << got.Primaries << " trc " << got.Trc << " chroma " << got.Chroma;
    EXPECT_TRUE(got == theirs) << "the tool's: range " << theirs.Range << " space " << theirs.Space
                               << " primaries " << theirs.Primaries << " trc " << theirs.Trc << " chroma "
                               << theirs.Chroma;
    EXPECT_TRUE(FileBytes(ours) == FileBytes(tool)) << "differs from the ffmpeg tool's file";
  }
}

// ---------------------------------------------------------------------------------------------
// Failures

// Sources that cannot be read: the input is refused with the file name and the reason.
TEST_F(EngineTest, UnreadableSourcesAreRefusedWithTheReason) {
  for (const char *name : {"truncated.mp4", "garbage.avi", "zero_bytes.mp4"}) {
    SCOPED_TRACE(name);
    const std::string source = FixturePath(name);
    TRunResult run = RunTask({source}, "", Out("out.mp4"), "-c:v libx264");
    EXPECT_LT(run.OpenResult, 0);
    EXPECT_EQ(run.OpenError, source + ": Invalid data found when processing input");
    EXPECT_FALSE(fs::exists(Out("out.mp4")));
  }
}

// A file cut off in the middle converts as far as it goes, into a file that plays.
TEST_F(EngineTest, TruncatedSourceConvertsWhatItHolds) {
  const std::string out = Out("rest.avi");
  TRunResult run = RunTask({FixturePath("truncated.avi")}, "", out, "-c:v mpeg4 -c:a libmp3lame");
  ASSERT_EQ(run.OpenResult, 0) << run.OpenError;
  ASSERT_FALSE(run.Error) << run.ErrorText;
  EXPECT_TRUE(run.Finished);
  TProbeResult p = ProbeMedia(out);
  ASSERT_TRUE(p.Opened) << p.Error;
  EXPECT_TRUE(p.ReadToEnd);
  ASSERT_NE(p.First("video"), nullptr);
  EXPECT_EQ(p.First("video")->DecodeErrors, 0);
  EXPECT_GT(PlaySeconds(p), 0.5);
  EXPECT_LT(PlaySeconds(p), 3.0);
}

TEST_F(EngineTest, OutputsThatCannotBeMadeAreRefused) {
  struct TCase {
    const char *Name;
    std::string Output, Options, Error;
  } cases[] = {
      {"missing folder", Out("no/such/folder/out.mp4"), "-c:v libx264",
       Out("no/such/folder/out.mp4") + ": No such file or directory"},
      {"unknown encoder", Out("unknown.avi"), "-c:v nosuchcodec", "Unknown encoder \"nosuchcodec\""},
      {"unknown muxer", Out("unknown.avi"), "-f nosuchformat", Out("unknown.avi") + ": Invalid argument"},
  };
  for (const TCase &c : cases) {
    SCOPED_TRACE(c.Name);
    TRunResult run = RunTask({FixturePath(Avi)}, "", c.Output, c.Options);
    EXPECT_LT(run.OpenResult, 0);
    EXPECT_EQ(run.OpenError, c.Error);
    EXPECT_FALSE(fs::exists(c.Output));
  }
  EXPECT_FALSE(fs::exists(Out("no")));
}

// An encoder or a muxer that refuses its settings ends the task with the reason; it is not finished
// and leaves no file behind.
TEST_F(EngineTest, RefusedSettingsFailTheTask) {
  struct TCase {
    const char *Source, *Output, *Options, *Error;
  } cases[] = {
      {Avi, "refused.mkv", "-c:v mpeg4 -b:v -5", "Error while opening encoder for output stream #0:0"},
      {Avi, "refused.mkv", "-c:v libx264 -an -b:v -5", "Error while opening encoder for output stream #0:0"},
      {Avi, "refused.mkv", "-c:a ac3 -vn -ar 11025", "Error while opening encoder for output stream #0:0"},
      {Avi, "refused.3gp", "-c:v h263 -c:a aac -s 320x240", "Error while opening encoder for output stream #0:0"},
      // The PSP muxer takes only a picture together with sound.
      {Fast, "refused.mp4", "-f psp -c:v mpeg4 -s 320x240",
       "Could not write header for output file #0 (incorrect codec parameters ?): Invalid argument"},
  };
  for (const TCase &c : cases) {
    SCOPED_TRACE(c.Options);
    const std::string out = Out(c.Output);
    TRunResult run = RunTask({FixturePath(c.Source)}, "", out, c.Options);
    ASSERT_EQ(run.OpenResult, 0) << run.OpenError;
    EXPECT_TRUE(run.Error);
    EXPECT_FALSE(run.Finished);
    EXPECT_NE(run.ErrorText.find(c.Error), std::string::npos) << run.ErrorText;
    EXPECT_FALSE(fs::exists(out));
  }
}

// A file written to a full disk is not finished: its trailer (the index) is missing.
TEST_F(EngineTest, WriteFailureFailsTheTask) {
  TRunResult run = RunTask({FixturePath(Avi)}, "", "/dev/full", "-f avi -c:v mpeg4 -c:a libmp3lame");
  ASSERT_EQ(run.OpenResult, 0) << run.OpenError;
  EXPECT_TRUE(run.Error);
  EXPECT_FALSE(run.Finished);
  EXPECT_EQ(run.ErrorText, "Error writing trailer of /dev/full: No space left on device");
  EXPECT_TRUE(fs::exists("/dev/full"));
}

// Merged items of another shape and with an encoder that reorders pictures (B-frames): the
// header keeps the first item's shape, and every picture keeps its own place in time.
TEST_F(EngineTest, MergedItemsKeepPictureOrder) {
  const std::string out = Out("merged.mp4");
  TRunResult run = RunTask({FixturePath(Avi), FixturePath(Hd), FixturePath(Avi)}, "-ss 0", out,
                           "-b:v 512k -b:a 128k -ac 2 -ar 44100 -c:a aac -astrict experimental -c:v libx264 "
                           "-aspect 1.33333333333333 -map 0:v -map 0:a:0 -vf \"scale=320:240\"",
                           true);
  ASSERT_EQ(run.OpenResult, 0) << run.OpenError;
  ASSERT_FALSE(run.Error) << run.ErrorText;
  EXPECT_TRUE(run.Finished);
  TProbeResult p = ProbeMedia(out);
  ASSERT_TRUE(p.Opened) << p.Error;
  const TProbedStream *v = p.First("video"), *a = p.First("audio");
  ASSERT_TRUE(v && a);
  EXPECT_EQ(v->DecodeErrors, 0);
  EXPECT_EQ(a->DecodeErrors, 0);
  EXPECT_NEAR(PlaySeconds(p), 9.0, 0.25);
  EXPECT_NEAR(a->EndUs / 1e6, v->EndUs / 1e6, 0.15);
  // Shown one frame after another: no two pictures share a time, none is pushed off the grid.
  int64_t frame = 0;
  std::vector<int64_t> pts = VideoPtsInOrder(out, frame);
  ASSERT_GT(pts.size(), 200u);
  ASSERT_GT(frame, 0);
  int offGrid = 0;
  for (size_t i = 1; i < pts.size(); i++)
    offGrid += (pts[i] - pts[i - 1]) % frame != 0 || pts[i] == pts[i - 1];
  EXPECT_EQ(offGrid, 0);
}

TEST_F(EngineTest, SecondOutputInJoinModeIsRefused) {
  TCustomFFmpeg task;
  for (const char *source : {Avi, Hd}) {
    task.ParseOptions("");
    ASSERT_GE(task.OpenInputFile(FixturePath(source)), 0) << task.LastErrorMessage;
  }
  task.ParseOptions("-c:v mpeg4 -c:a libmp3lame -s 320x240");
  ASSERT_EQ(task.OpenOutputFile(Out("joined.avi"), true), 0) << task.LastErrorMessage;
  ASSERT_EQ(task.JoinInputs(), 0) << task.LastErrorMessage;
  for (bool join : {true, false}) {
    task.ParseOptions("-c:v mpeg4");
    EXPECT_LT(task.OpenOutputFile(Out("second.avi"), join), 0);
    EXPECT_EQ(task.LastErrorMessage, "Cannot join more than one output file.");
    EXPECT_FALSE(fs::exists(Out("second.avi")));
  }
  // The first output still converts both inputs.
  task.StartRun(false);
  EXPECT_TRUE(task.Finished()) << task.ErrorText();
  TProbeResult p = ProbeMedia(Out("joined.avi"));
  ASSERT_TRUE(p.Opened) << p.Error;
  EXPECT_NEAR(PlaySeconds(p), 6.0, 0.15);
}

} // namespace
} // namespace halvex
