/*
 * Tests TFFDecoder on small sample files, from the text report and the info records to opening,
 * decoding, seeking and bitmap output. The fixture loads the FFmpeg libraries before each of its
 * tests; a test then opens a source, which replaces the one before, and has to decode a picture
 * before it can ask for a bitmap. A failed call leaves its reason in LastErrorMessage, which later
 * calls can overwrite, so it is read right after the call. Tests that set a log handler or an
 * input protocol remove it again, because both are registered outside the decoder.
 */
#include "media/FFDecode.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "engine/AVCodecStubs.h"
#include "engine/AVFormatStubs.h"
#include "engine/AVUtilStubs.h"
#include "engine/FFHeaders.h"
#include "engine/FFLoad.h"
#include "engine/FFLog.h"
#include "engine/FFProtocol.h"
#include "platform/Bitmap.h"

namespace halvex {
namespace {

std::string Fixture(const std::string &Name) {
  const char *dir = std::getenv("HALVEX_FIXTURES");
  return std::string(dir ? dir : ".") + "/" + Name;
}

// Empty when the variable is not set, which leaves the choice of folder to LoadLibraries.
std::string DataFolder() {
  const char *dir = std::getenv("HALVEX_PROGRAM_DIR");
  return dir ? std::string(dir) + "/Data" : std::string();
}

// Gives -1 for a path that cannot be examined, so a missing sample never passes for an empty file.
int64_t SizeOnDisk(const std::string &Path) {
  struct stat info {};
  return stat(Path.c_str(), &info) == 0 ? static_cast<int64_t>(info.st_size) : -1;
}

// The report's lines without their CR LF ends; also checks that every line has one.
std::vector<std::string> Lines(const std::string &Text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < Text.size()) {
    const size_t end = Text.find("\r\n", start);
    EXPECT_NE(end, std::string::npos) << "line without CR LF: " << Text.substr(start);
    // EXPECT_NE only records the failure, so the loop has to be left here. Adding 2 to npos would
    // wrap round to 1 and read the text again.
    if (end == std::string::npos)
      break;
    lines.push_back(Text.substr(start, end - start));
    start = end + 2;
  }
  return lines;
}

// A text shorter than Head compares as different, so no length check is needed.
bool StartsWith(const std::string &Text, const std::string &Head) { return Text.compare(0, Head.size(), Head) == 0; }

// Tests that call FFmpeg functions use this fixture even when they need no open source, because
// the ff functions work only after SetUp has loaded the libraries.
class FFDecodeTest : public ::testing::Test {
protected:
  void SetUp() override { ASSERT_TRUE(Decoder.LoadLibraries(DataFolder())) << Decoder.LastErrorMessage(); }

  // A failed ASSERT_TRUE leaves only this helper; the calling test carries on, with no source
  // open.
  void Open(const std::string &Name) {
    ASSERT_TRUE(Decoder.OpenMedia(Fixture(Name))) << Name << ": " << Decoder.LastErrorMessage();
  }

  // The picture as a 24-bit bitmap.
  TBitmap Picture() {
    // The depth follows the decoder's BitsPixel, which is 24 until a test changes it.
    TBitmap bitmap;
    EXPECT_TRUE(Decoder.FrameToBitmap(bitmap)) << Decoder.LastErrorMessage();
    return bitmap;
  }

  static bool SamePixels(const TBitmap &A, const TBitmap &B) {
    // Size and depth must agree first, because memcmp reads A's byte count from both bitmaps.
    if (A.Width() != B.Width() || A.Height() != B.Height() || A.BitsPixel() != B.BitsPixel())
      return false;
    return std::memcmp(A.Bits(), B.Bits(), A.ByteSize()) == 0;
  }

  TFFDecoder Decoder;
};

// ---------------------------------------------------------------------------------------------
// Report formatters

TEST(FFDecodeFormat, SizeText) {
  // A unit begins just above its limit: 1024 is still given in bytes and 1025 becomes 1.00 KB. For
  // the larger units, 1610612736 / 1073741824 = 1.5 gives 1.50 GB.
  const std::vector<std::pair<int64_t, std::string>> cases = {
      {0, "0 Byte"},
      {1024, "1024 Byte"},
      {1025, "1.00 KB"},
      {1048576, "1024.00 KB"},
      {1048577, "1.00 MB"},
      {1073741824, "1024.00 MB"},
      {1610612736, "1.50 GB"},
      {5 * 1073741824LL, "5.00 GB"},
  };
  for (const auto &[bytes, text] : cases)
    EXPECT_EQ(DecoderSizeText(bytes), text) << bytes;
}

TEST(FFDecodeFormat, TimeStartAndRateTexts) {
  EXPECT_EQ(DecoderTimeStampText(DecoderNoPTS), "N/A");
  EXPECT_EQ(DecoderTimeStampText(0), "00:00:00.000");
  EXPECT_EQ(DecoderTimeStampText(40000), "00:00:00.040");
  // Times are in microseconds, and the digits below a millisecond are cut off, not rounded:
  // 2926999 gives .926, not .927.
  EXPECT_EQ(DecoderTimeStampText(2926999), "00:00:02.926");
  // 3723 seconds are 1 hour, 2 minutes and 3 seconds.
  EXPECT_EQ(DecoderTimeStampText(3723456789LL), "01:02:03.456");
  EXPECT_EQ(DecoderTimeStampText(100LL * 3600 * 1000000), "100:00:00.000"); // hours not reduced to days
  // The sign stands once in front, and the fields are worked out from the positive value.
  EXPECT_EQ(DecoderTimeStampText(-1500000), "-00:00:01.500");

  // Start values keep all six digits, so no microsecond is lost.
  EXPECT_EQ(DecoderStartValueText(0), "0.000000");
  EXPECT_EQ(DecoderStartValueText(1429089), "1.429089");
  EXPECT_EQ(DecoderStartValueText(-500000), "-0.500000");

  // Rates are rounded to two decimals, and whole numbers show none: 30000 / 1001 becomes 29.97.
  // Only whole thousands get a k, so 90000 is 90k while 1500 is written out.
  const std::vector<std::tuple<double, const char *, std::string>> rates = {
      {25.0, "fps", ", 25 fps"},
      {30000.0 / 1001, "fps", ", 29.97 fps"},
      {60000.0 / 1001, "tbr", ", 59.94 tbr"},
      {23.976, "fps", ", 23.98 fps"},
      {1000.0, "tbn", ", 1k tbn"},
      {90000.0, "tbn", ", 90k tbn"},
      {1200000.0, "tbn", ", 1200k tbn"},
      {1500.0, "tbn", ", 1500 tbn"},
  };
  for (const auto &[value, unit, text] : rates)
    EXPECT_EQ(DecoderRateValueText(value, unit), text) << value;
}

TEST_F(FFDecodeTest, TagBlockText) {
  AVDictionary *tags = nullptr;
  // A source without tags has a null dictionary, which has to give an empty text.
  EXPECT_EQ(DecoderTagBlockText(nullptr, ""), "");
  ff::av_dict_set(&tags, "language", "eng", 0);
  EXPECT_EQ(DecoderTagBlockText(tags, "  "), "") << "a block of only \"language\" prints nothing";

  ff::av_dict_set(&tags, "title", "Clip", 0);
  ff::av_dict_set(&tags, "comment", "one\r\ntwo\x0bthree", 0);
  // The carriage return becomes a blank, the line feed starts a new line under an empty name
  // column, and the vertical tab disappears. The language tag set above is left out here too.
  EXPECT_EQ(DecoderTagBlockText(tags, "  "), "  Metadata:\r\n"
                                             "    title           : Clip\r\n"
                                             "    comment         : one \r\n"
                                             "                    : twothree\r\n");
  // Freeing also sets tags to null, so the next av_dict_set starts a new dictionary.
  ff::av_dict_free(&tags);

  // A piece keeps at most 255 characters.
  ff::av_dict_set(&tags, "long", std::string(300, 'x').append("\nend").c_str(), 0);
  EXPECT_EQ(DecoderTagBlockText(tags, ""), "Metadata:\r\n  long            : " + std::string(255, 'x') +
                                               "\r\n                  : end\r\n");
  ff::av_dict_free(&tags);
}

TEST_F(FFDecodeTest, CodecNameRule) {
  EXPECT_EQ(DecoderCodecName(AV_CODEC_ID_MPEG4, 0), "mpeg4(MPEG-4 part 2)");
  // Only the start is compared, because the rest of the description is FFmpeg's own wording.
  EXPECT_TRUE(StartsWith(DecoderCodecName(AV_CODEC_ID_H264, 0), "h264(H.264")) << DecoderCodecName(AV_CODEC_ID_H264, 0);
  EXPECT_EQ(DecoderCodecName(AV_CODEC_ID_MPEG2TS, 0), "mpeg2ts");
  // MKTAG puts the first letter into the lowest byte, so the number shows the letters in reverse:
  // 0x64 is d and 0x61 is a.
  EXPECT_EQ(DecoderCodecName(AV_CODEC_ID_NONE, MKTAG('a', 'b', 'c', 'd')), "abcd / 0x64636261");
  // A tag whose bytes are not printable is shown as a number alone.
  EXPECT_EQ(DecoderCodecName(AV_CODEC_ID_NONE, 0x0002), "0x0002");
}

// ---------------------------------------------------------------------------------------------
// The report

TEST_F(FFDecodeTest, ReportOfTaggedMatroskaLineByLine) {
  Open("tagged.mkv");
  const std::string name = Fixture("tagged.mkv");
  const std::vector<std::string> lines = Lines(Decoder.FileInfoText());
  ASSERT_GE(lines.size(), 13u);
  EXPECT_EQ(lines[0], "File Name: " + name);
  EXPECT_EQ(lines[1], "Format Name: matroska,webm");
  EXPECT_EQ(lines[2], "Format Long Name: Matroska / WebM");
  // The expected size is taken from the file on disk, so the sample can be made anew without
  // changing the test.
  EXPECT_EQ(lines[3], "File Size: " + DecoderSizeText(SizeOnDisk(name)));
  EXPECT_EQ(lines[4], "Metadata:");
  EXPECT_EQ(lines[5], "  title           : Clip Title");
  EXPECT_EQ(lines[6], "  encoder         : Lavf");
  EXPECT_EQ(lines[7], "  COMMENT         : first line");
  // The second line of the comment tag gets a line of its own with an empty name column.
  EXPECT_EQ(lines[8], "                  : second line");
  EXPECT_EQ(lines[9], "  YEAR            : 2013");
  // The bit rate depends on the exact file size, so only the text around the number is compared.
  EXPECT_TRUE(StartsWith(lines[10], "Duration: 00:00:01.000, start: 0.000000, bitrate: ")) << lines[10];
  EXPECT_EQ(lines[10].substr(lines[10].size() - 5), " kb/s");
  // Stream line: our own parts around FFmpeg's codec description.
  EXPECT_TRUE(StartsWith(lines[11], "  Stream #0, 1/1000: Video: mpeg4")) << lines[11];
  EXPECT_NE(lines[11].find(", 25 fps, 25 tbr, 1k tbn"), std::string::npos) << lines[11];
  EXPECT_EQ(lines[11].substr(lines[11].size() - 17), ", start: 0.000000") << lines[11];
  EXPECT_EQ(lines[12], "  Metadata:");
  EXPECT_EQ(lines[13], "    ENCODER         : Lavc mpeg4");

  TFileStreamInfo info;
  Decoder.QueryFileStreamInfo(info);
  EXPECT_EQ(info.Title, "Clip Title");
  // The record keeps the line feed inside the tag, while the report splits the same text over two
  // lines.
  EXPECT_EQ(info.Comment, "first line\nsecond line");
  EXPECT_EQ(info.Year, 2013);
  // A missing track tag gives 0 and a missing author gives an empty text.
  EXPECT_EQ(info.Track, 0);
  EXPECT_EQ(info.Author, "");
  EXPECT_EQ(info.Duration, 1000000);
  EXPECT_EQ(info.StartTime, 0);
  EXPECT_GT(info.BitRate, 0);
}

TEST_F(FFDecodeTest, ReportOfTransportStreamWithProgram) {
  Open("tagged.ts");
  const std::vector<std::string> lines = Lines(Decoder.FileInfoText());
  ASSERT_EQ(lines.size(), 11u) << Decoder.FileInfoText();
  EXPECT_EQ(lines[1], "Format Name: mpegts");
  EXPECT_TRUE(StartsWith(lines[4], "Duration: 00:00:01.0")) << lines[4];
  // The time stamps of this stream do not begin at zero, so the start is shown as about 1.4
  // seconds and is not part of the duration.
  EXPECT_NE(lines[4].find(", start: 1.4"), std::string::npos) << lines[4];
  // The blank after the program number belongs to the line.
  EXPECT_EQ(lines[5], "Program 1 ");
  EXPECT_EQ(lines[6], "  Metadata:");
  EXPECT_EQ(lines[7], "    service_name    : Halvex Test");
  EXPECT_EQ(lines[8], "    service_provider: FFmpeg");
  // Stream ids are shown for this format; the language goes into the line, not into a block.
  EXPECT_TRUE(StartsWith(lines[9], "  Stream #0[0x100], 1/90000: Video: mpeg2video")) << lines[9];
  EXPECT_NE(lines[9].find(", 25 fps, 25 tbr, 90k tbn"), std::string::npos) << lines[9];
  EXPECT_NE(lines[9].find(", duration: 00:00:01.000"), std::string::npos) << lines[9];
  EXPECT_TRUE(StartsWith(lines[10], "  Stream #1[0x101](eng), 1/90000: Audio: mp2")) << lines[10];
  EXPECT_EQ(lines[10].find(" fps"), std::string::npos) << "rates are for video streams only";
  EXPECT_EQ(Decoder.ProgramCount(), 1);

  TAudioStreamInfo audio;
  Decoder.QueryAudioStreamInfo(audio);
  EXPECT_EQ(audio.Language, "eng");
  EXPECT_EQ(audio.Channels, 1);
  EXPECT_EQ(audio.SampleRate, 44100);
  EXPECT_TRUE(StartsWith(audio.CodecName, "mp2")) << audio.CodecName;
  EXPECT_GT(audio.StartTimeUs, 1000000);
  // The stream counts in 1/90000 second, so a start of 126000 units would be 1400000 microseconds.
  EXPECT_EQ(audio.StartTimeUs, ff::av_rescale(audio.StartTime, 1000000, 90000));
}

TEST_F(FFDecodeTest, ContainerWithoutDurationOrBitRate) {
  Open("raw_h264_bframes.h264");
  TFileStreamInfo info;
  Decoder.QueryFileStreamInfo(info);
  // An unknown duration is -1 but an unknown bit rate is 0, so callers have to test for different
  // values. The report shows N/A for both and leaves the start out.
  EXPECT_EQ(info.Duration, -1);
  EXPECT_EQ(info.BitRate, 0);
  const std::vector<std::string> lines = Lines(Decoder.FileInfoText());
  ASSERT_GE(lines.size(), 5u);
  EXPECT_EQ(lines[4], "Duration: N/A, bitrate: N/A");
}

// The import cuts its fields out of the report by fixed offsets.
TEST_F(FFDecodeTest, ImportFieldsCutFromReport) {
  Open("one_frame.mp4");
  std::string text = Decoder.FileInfoText();
  size_t at = text.find("Duration:");
  ASSERT_NE(at, std::string::npos);
  // "Duration:" and the blank after it take 10 characters, and the time with milliseconds takes
  // 12. One picture at 25 per second lasts 40 ms.
  EXPECT_EQ(text.substr(at + 10, 12), "00:00:00.040") << "a one-picture source is recognised by this text";

  Open("avi_mpeg4_mp3.avi");
  text = Decoder.FileInfoText();
  at = text.find("Duration:");
  ASSERT_NE(at, std::string::npos);
  // Eight characters give the time without its milliseconds, so 00:00:03.040 becomes 00:00:03.
  EXPECT_EQ(text.substr(at + 10, 8), "00:00:03");
  at = text.find("File Size:");
  ASSERT_NE(at, std::string::npos);
  const size_t lineEnd = text.find('\r', at);
  // "File Size: " is 11 characters long and the field ends at the carriage return. A change to the
  // label or the line end would shift what is cut out.
  EXPECT_EQ(text.substr(at + 11, lineEnd - at - 11), DecoderSizeText(SizeOnDisk(Fixture("avi_mpeg4_mp3.avi"))));
  at = text.find("bitrate: ");
  ASSERT_NE(at, std::string::npos);
  // "bitrate: " is 9 characters long. The field ends at a comma or a carriage return, whichever
  // comes first.
  const std::string rate = text.substr(at + 9, text.find_first_of(",\r", at) - at - 9);
  TFileStreamInfo info;
  Decoder.QueryFileStreamInfo(info);
  // The record holds bits per second; the report divides by 1000 and drops the remainder.
  EXPECT_EQ(rate, std::to_string(info.BitRate / 1000) + " kb/s");
  EXPECT_NE(text.find(": Video: "), std::string::npos);
  EXPECT_NE(text.find(": Audio: "), std::string::npos);
}

// ---------------------------------------------------------------------------------------------
// Summary and info records

TEST_F(FFDecodeTest, StreamSummaryAndInfoRecords) {
  Open("mkv_h264_ac3_sub.mkv");
  EXPECT_EQ(Decoder.FileSize(), SizeOnDisk(Fixture("mkv_h264_ac3_sub.mkv")));
  EXPECT_EQ(Decoder.StreamCount(), 3);
  EXPECT_EQ(Decoder.ProgramCount(), 0);
  EXPECT_EQ(Decoder.VideoStreamCount(), 1);
  EXPECT_EQ(Decoder.AudioStreamCount(), 1);
  EXPECT_EQ(Decoder.SubtitleStreamCount(), 1);
  // The indexes count all streams of the file together, not each kind by itself, so the only audio
  // stream has index 1 and the only subtitle stream index 2.
  EXPECT_EQ(Decoder.FirstVideoStreamIndex(), 0);
  EXPECT_EQ(Decoder.FirstAudioStreamIndex(), 1);
  EXPECT_EQ(Decoder.FirstSubtitleStreamIndex(), 2);
  EXPECT_TRUE(Decoder.StreamIsVideo(0));
  EXPECT_FALSE(Decoder.StreamIsVideo(1));

  TVideoStreamInfo video;
  Decoder.QueryVideoStreamInfo(video);
  EXPECT_TRUE(StartsWith(video.CodecName, "h264(")) << video.CodecName;
  EXPECT_EQ(video.Width, 640);
  EXPECT_EQ(video.Height, 360);
  EXPECT_EQ(video.SampleAspect.num, 1);
  EXPECT_EQ(video.SampleAspect.den, 1);
  // With square pixels the display shape is the picture size in lowest terms: 640 / 40 = 16 and
  // 360 / 40 = 9.
  EXPECT_EQ(video.DisplayAspect.num, 16);
  EXPECT_EQ(video.DisplayAspect.den, 9);
  EXPECT_FLOAT_EQ(video.DisplayAspectRatio, 16.0f / 9.0f);
  EXPECT_FLOAT_EQ(video.SampleAspectRatio, 1.0f);
  EXPECT_EQ(video.FrameRate.num, 25);
  EXPECT_EQ(video.FrameRate.den, 1);
  EXPECT_EQ(video.PixelFormat, AV_PIX_FMT_YUV420P);
  EXPECT_EQ(video.StartTimeUs, 6000) << "the stream starts 6 ms in";

  TAudioStreamInfo audio;
  Decoder.QueryAudioStreamInfo(audio);
  EXPECT_TRUE(StartsWith(audio.CodecName, "ac3(")) << audio.CodecName;
  EXPECT_EQ(audio.Channels, 6);
  EXPECT_EQ(audio.SampleRate, 44100);
  EXPECT_EQ(audio.BitRate, 384000);
  EXPECT_EQ(audio.SampleFormat, AV_SAMPLE_FMT_FLTP);

  // A still image has its size on disk although its format reads no file itself.
  Open("still.jpg");
  EXPECT_EQ(Decoder.FileSize(), SizeOnDisk(Fixture("still.jpg")));
}

TEST_F(FFDecodeTest, QueriesWithoutSourceOrOnWrongStream) {
  // The state a record must have after a failed query: -1 for numbers and 0/1 for fractions, so
  // that a caller dividing by the denominator does not divide by zero.
  auto expectClearedVideo = [](const TVideoStreamInfo &Info) {
    EXPECT_EQ(Info.Width, -1);
    EXPECT_EQ(Info.Height, -1);
    EXPECT_EQ(Info.StartTimeUs, -1);
    EXPECT_EQ(Info.PixelFormat, -1);
    EXPECT_EQ(Info.SampleAspect.num, 0);
    EXPECT_EQ(Info.SampleAspect.den, 1);
    EXPECT_EQ(Info.FrameRate.num, 0);
    EXPECT_EQ(Info.FrameRate.den, 1);
    EXPECT_FLOAT_EQ(Info.DisplayAspectRatio, -1.0f);
    EXPECT_EQ(Info.CodecName, "");
  };
  TVideoStreamInfo video;
  TAudioStreamInfo audio;
  TFileStreamInfo file;
  Decoder.QueryFileStreamInfo(file);
  EXPECT_EQ(Decoder.LastErrorMessage(), "file not loaded.");
  EXPECT_EQ(file.StartTime, DecoderNoPTS);
  EXPECT_EQ(file.Duration, -1);
  EXPECT_EQ(file.Year, -1);
  Decoder.QueryVideoStreamInfo(video);
  EXPECT_EQ(Decoder.LastErrorMessage(), "file not loaded.");
  expectClearedVideo(video);
  EXPECT_EQ(Decoder.FileInfoText(), "");
  EXPECT_FALSE(Decoder.StreamIsVideo(0));
  // Without a source the counts and the size are -1, which differs from an open file that has none
  // of something.
  EXPECT_EQ(Decoder.StreamCount(), -1);
  EXPECT_EQ(Decoder.FileSize(), -1);

  Open("audio_only.mp3");
  // Index -1 means that no stream was found and gets its own message. Index 0 exists but holds
  // audio, and 7 is beyond the last stream.
  const std::vector<std::pair<int, std::string>> videoCases = {
      {-1, "no video stream."}, {0, "stream #0 is not video stream."}, {7, "stream index #7 is invalid."}};
  for (const auto &[index, message] : videoCases) {
    // A value no failed query would give, so a record that was cleared can be told from one that
    // was left untouched.
    video.Width = 123;
    Decoder.QueryVideoStreamInfo(index, video);
    EXPECT_EQ(Decoder.LastErrorMessage(), message);
    expectClearedVideo(video);
  }
  // Here -1 does not stand for a missing stream but is an ordinary index that is out of range.
  EXPECT_FALSE(Decoder.StreamIsVideo(-1));
  EXPECT_EQ(Decoder.LastErrorMessage(), "stream index #-1 is invalid.");
  EXPECT_FALSE(Decoder.DecodeVideoFrame());
  EXPECT_EQ(Decoder.LastErrorMessage(), "no video stream.");

  Open("two_video_streams.mkv");
  // Filled in beforehand for the same reason as the width above: the failed query has to reset it.
  audio.Channels = 5;
  Decoder.QueryAudioStreamInfo(audio);
  EXPECT_EQ(Decoder.LastErrorMessage(), "no audio stream.");
  EXPECT_EQ(audio.Channels, -1);
  Decoder.QueryAudioStreamInfo(1, audio);
  EXPECT_EQ(Decoder.LastErrorMessage(), "stream #1 is not audio stream.");
}

// ---------------------------------------------------------------------------------------------
// Opening

TEST_F(FFDecodeTest, BadSourcesFailToOpenAndLeaveTheDecoderClosed) {
  // With an empty name this is the fixtures folder itself, which has to fail like a broken file.
  const std::string folder = Fixture("");
  for (const std::string &name : {Fixture("zero_bytes.mp4"), Fixture("garbage.avi"), Fixture("truncated.mp4"),
                                  Fixture("no_such_file.avi"), folder}) {
    SCOPED_TRACE(name);
    Open("avi_mpeg4_mp3.avi"); // a previous source is closed by the failed open
    EXPECT_FALSE(Decoder.OpenMedia(name));
    EXPECT_TRUE(StartsWith(Decoder.LastErrorMessage(), name + ": ")) << Decoder.LastErrorMessage();
    // The 2 stands for the colon and the blank, so a reason must follow the name.
    EXPECT_GT(Decoder.LastErrorMessage().size(), name.size() + 2);
    EXPECT_EQ(Decoder.FormatContext(), nullptr);
    EXPECT_EQ(Decoder.StreamCount(), -1);
    EXPECT_FALSE(Decoder.DecodeVideoFrame());
    // The failed open has closed the earlier source too, so decoding reports no file instead of
    // carrying on with the old one.
    EXPECT_EQ(Decoder.LastErrorMessage(), "file not loaded.");
  }
  // An unknown format name is refused with a message that does not begin with the file name,
  // unlike the failures above.
  EXPECT_FALSE(Decoder.OpenMedia(Fixture("avi_mpeg4_mp3.avi"), "nosuchformat"));
  EXPECT_EQ(Decoder.LastErrorMessage(), "Unknown input format: nosuchformat");
  EXPECT_EQ(Decoder.FormatContext(), nullptr);

  ASSERT_TRUE(Decoder.OpenMedia(Fixture("avi_mpeg4_mp3.avi"), "avi"));
  // The forced format belongs to the open source and is forgotten when that is closed.
  EXPECT_EQ(Decoder.ForcedFormat(), "avi");
  Decoder.CloseMedia();
  EXPECT_EQ(Decoder.ForcedFormat(), "");
}

TEST_F(FFDecodeTest, NamesOutsideAsciiOpenAndReportThemselves) {
  char pattern[] = "/tmp/halvex_decode_XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const std::string folder = pattern;
  for (const char *source : {"still.jpg", "avi_mpeg4_mp3.avi"}) {
    // The letters are given as UTF-8 bytes, so the name does not depend on how this source text is
    // stored.
    const std::string name = folder + "/Bild \xc3\xa4\xc3\xb6\xc3\xbc " + source; // "Bild äöü ..."
    {
      // The block closes both streams at its end, so the copy is complete on disk before the
      // decoder opens it.
      std::ifstream in(Fixture(source), std::ios::binary);
      std::ofstream out(name, std::ios::binary);
      out << in.rdbuf();
    }
    SCOPED_TRACE(name);
    ASSERT_TRUE(Decoder.OpenMedia(name)) << Decoder.LastErrorMessage();
    EXPECT_NE(Decoder.FileInfoText().find("File Name: " + name + "\r\n"), std::string::npos);
    EXPECT_EQ(Decoder.FileSize(), SizeOnDisk(name));
    EXPECT_TRUE(Decoder.DecodeVideoFrame()) << Decoder.LastErrorMessage();
    Decoder.CloseMedia();
    // Each copy is deleted in its own pass, because rmdir removes only an empty folder.
    std::remove(name.c_str());
  }
  rmdir(folder.c_str());
}

TEST_F(FFDecodeTest, TruncatedFileDecodesUpToItsEnd) {
  Open("truncated.avi");
  int pictures = 0;
  while (Decoder.DecodeVideoFrame())
    ++pictures;
  // The number depends on where the file breaks off, so only a range is checked. The missing rest
  // counts as a normal end of the stream, not as an error.
  EXPECT_GT(pictures, 10);
  EXPECT_LT(pictures, 75);
  EXPECT_EQ(Decoder.LastErrorMessage(), "stream eof reached.");
  EXPECT_TRUE(Decoder.EndOfStream());
}

TEST_F(FFDecodeTest, BeforeFindStreamInfoSeesTheContextBeingOpened) {
  AVFormatContext *seen = nullptr;
  void *sender = nullptr;
  // The handler runs during OpenMedia, so it only notes what it was given and the checks follow
  // once the open has returned.
  Decoder.SetOnBeforeFindStreamInfo([&](void *Sender, AVFormatContext *Context) {
    sender = Sender;
    seen = Context;
  });
  Open("avi_mpeg4_mp3.avi");
  // The sender arrives as a plain pointer to the base class, so the decoder is converted to that
  // base first; the two addresses need not be equal.
  EXPECT_EQ(sender, static_cast<void *>(static_cast<TCustomDecoder *>(&Decoder)));
  EXPECT_EQ(seen, Decoder.FormatContext());
}

// ---------------------------------------------------------------------------------------------
// Decoding and seeking

// A file read slowly: every read of the source waits a little and gives at most 1 KB.
class TSlowStream : public TInputStream {
public:
  explicit TSlowStream(std::unique_ptr<TInputStream> Inner) : FInner(std::move(Inner)) {}
  // 1024 bytes for each wait of 5 ms are at most about 200 KB per second, and even a single read
  // takes longer than a time-out of 1 ms.
  int Read(uint8_t *Buffer, int Size) override {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return FInner->Read(Buffer, Size < 1024 ? Size : 1024);
  }
  int64_t Seek(int64_t Offset, int Whence) override { return FInner->Seek(Offset, Whence); }

private:
  std::unique_ptr<TInputStream> FInner;
};

constexpr const char *SlowPrefix = "halvexslow:";

TEST_F(FFDecodeTest, ReadTimeoutAbortsASlowSource) {
  // Removes the prefix and opens the rest as an ordinary file. If that fails, Stream stays empty
  // and Error holds the reason.
  RegisterInputProtocol(SlowPrefix, [](const std::string &Address) {
    TInputOpenResult result;
    result.Url = Address.substr(std::strlen(SlowPrefix));
    if (auto file = OpenFileInputStream(result.Url, result.Error))
      result.Stream = std::make_unique<TSlowStream>(std::move(file));
    return result;
  });
  std::vector<std::string> logged;
  std::mutex lock;
  // Messages then come straight from the thread that logs them, so the list is guarded by a mutex.
  FFLogger().SetTriggerEventInMainThread(false);
  FFLogger().SetOnLog([&](const void *, uint32_t, TLogLevel Level, const std::string &Msg) {
    std::lock_guard<std::mutex> guard(lock);
    if (Level == llInfo)
      logged.push_back(Msg);
  });

  // Takes the lock for itself, so it must not be called while the lock is already held.
  auto timeouts = [&] {
    std::lock_guard<std::mutex> guard(lock);
    return std::count(logged.begin(), logged.end(), "connecting/reading timeout");
  };
  const std::string address = SlowPrefix + Fixture("avi_mpeg4_mp3.avi");
  Decoder.SetReadTimeout(0); // no time-out at all
  // Without a time-out the slow source opens and decodes like any other, which shows that the
  // message counted below comes from the limit and not from the stream class.
  EXPECT_TRUE(Decoder.OpenMedia(address)) << Decoder.LastErrorMessage();
  EXPECT_TRUE(Decoder.DecodeVideoFrame());
  EXPECT_EQ(timeouts(), 0);

  // The stream probe is cut short (FFmpeg then settles for what it has), and said so once.
  Decoder.SetReadTimeout(1);
  // The result is not checked, since the open may still succeed with the little that was read; the
  // test is about the message.
  Decoder.OpenMedia(address);
  EXPECT_EQ(timeouts(), 1);
  Decoder.CloseMedia();

  // The handler refers to local variables and the logger outlives this test, so it has to be
  // removed before they go out of scope.
  FFLogger().SetOnLog(nullptr);
  FFLogger().SetTriggerEventInMainThread(true);
  UnregisterInputProtocol(SlowPrefix);
}

TEST_F(FFDecodeTest, ReportListsChapters) {
  Open("chapters.mkv");
  const std::string text = Decoder.FileInfoText();
  // The text searched for starts with a line end, so the first chapter must begin a line. The
  // second chapter has no tags and therefore no block, and the streams follow the chapters.
  EXPECT_NE(text.find("\r\nChapter #0: start 0.000000, end 0.500000\r\n"
                      "  Metadata:\r\n"
                      "    title           : Opening\r\n"
                      "Chapter #1: start 0.500000, end 1.000000\r\n"
                      "  Stream #0, 1/1000: Video: "),
            std::string::npos)
      << text;
}

TEST_F(FFDecodeTest, DeinterlaceBlendsLinesOrGivesUp) {
  Open("avi_mpeg4_mp3.avi");
  ASSERT_TRUE(Decoder.DecodeVideoFrame());
  const TBitmap plain = Picture();
  Decoder.SetDeinterlace(true);
  // Going back to the start makes the decoder produce the same picture again, so a difference
  // between the two bitmaps can only come from the deinterlacing.
  ASSERT_TRUE(Decoder.SeekMedia(0));
  ASSERT_TRUE(Decoder.DecodeVideoFrame());
  EXPECT_TRUE(Decoder.Deinterlace());
  const TBitmap blended = Picture();
  ASSERT_EQ(blended.ByteSize(), plain.ByteSize());
  EXPECT_FALSE(SamePixels(blended, plain)) << "edges between lines are softened";
  EXPECT_EQ(std::memcmp(blended.ScanLine(240) + 3 * 200, plain.ScanLine(240) + 3 * 200, 3 * 10), 0)
      << "flat areas stay as they are";

  // An RGB picture is not deinterlaced: the decoder says so and stops trying.
  Open("still_rgb.png");
  ASSERT_TRUE(Decoder.DecodeVideoFrame()) << Decoder.LastErrorMessage();
  // The setting has switched itself off while the decoding still succeeded, so the picture is
  // available without the filter.
  EXPECT_FALSE(Decoder.Deinterlace());
  EXPECT_EQ(Decoder.FrameWidth(), 64);
}

TEST_F(FFDecodeTest, StillImageDecodesOnceAndKeepsItsPicture) {
  Open("still.jpg");
  ASSERT_TRUE(Decoder.DecodeVideoFrame()) << Decoder.LastErrorMessage();
  EXPECT_EQ(Decoder.FrameWidth(), 640);
  EXPECT_EQ(Decoder.FrameHeight(), 480);
  const TBitmap first = Picture();
  for (int i = 0; i < 3; ++i) {
    // A still image never reaches an end: decoding again succeeds and gives the same picture.
    ASSERT_TRUE(Decoder.DecodeVideoFrame());
    EXPECT_TRUE(SamePixels(Picture(), first));
  }
  // The format cannot seek, so the request is refused before anything is reset and decoding goes
  // on as before.
  EXPECT_FALSE(Decoder.SeekMedia(0));
  EXPECT_EQ(Decoder.LastErrorMessage(), "\"image2\" format cannot to be seeked.");
  EXPECT_TRUE(Decoder.PictureReady()) << "a refused seek keeps the picture";
  ASSERT_TRUE(Decoder.DecodeVideoFrame());
  EXPECT_TRUE(SamePixels(Picture(), first));
}

TEST_F(FFDecodeTest, SeekToZeroFindsTheFirstPictureAgain) {
  for (const char *name : {"avi_mpeg4_mp3.avi", "mp4_h264_aac.mp4", "mpegps_2997.mpg", "mkv_h264_ac3_sub.mkv",
                           "clip_5994.mp4"}) {
    SCOPED_TRACE(name);
    Open(name);
    ASSERT_TRUE(Decoder.DecodeVideoFrame()) << Decoder.LastErrorMessage();
    const int64_t firstPts = Decoder.FramePTS();
    const TBitmap first = Picture();
    // Twelve further pictures move far enough on for the pixels to differ, so a seek that did
    // nothing would be noticed.
    for (int i = 0; i < 12; ++i)
      ASSERT_TRUE(Decoder.DecodeVideoFrame());
    EXPECT_FALSE(SamePixels(Picture(), first)) << "the test pattern moves";
    ASSERT_TRUE(Decoder.SeekMedia(0)) << Decoder.LastErrorMessage();
    // A successful seek drops the current picture, so the old one cannot be taken for the one at
    // the new place.
    EXPECT_FALSE(Decoder.PictureReady());
    ASSERT_TRUE(Decoder.DecodeVideoFrame()) << Decoder.LastErrorMessage();
    // Time stamp and pixels are both compared, since a right time with a picture spoiled by the
    // old decoder state would also be an error.
    EXPECT_EQ(Decoder.FramePTS(), firstPts);
    EXPECT_TRUE(SamePixels(Picture(), first));
  }
}

TEST_F(FFDecodeTest, SeekForwardLandsNearTheTarget) {
  Open("long_10s.avi");
  ASSERT_TRUE(Decoder.DecodeVideoFrame());
  // Going backward from the target finds a key picture at or before it, as decoding can only begin
  // there. The time reached may therefore be somewhat earlier than 5 s, but never later.
  ASSERT_TRUE(Decoder.SeekMedia(5000000, SeekBackward)) << Decoder.LastErrorMessage();
  ASSERT_TRUE(Decoder.DecodeVideoFrame());
  EXPECT_LE(Decoder.FramePTS(), 5000000);
  EXPECT_GT(Decoder.FramePTS(), 3000000) << "a key picture shortly before 5 s";

  // By bytes, in a format that allows it: somewhere in the middle.
  Open("mpegps_2997.mpg");
  ASSERT_TRUE(Decoder.DecodeVideoFrame());
  // The first argument is a position in bytes here, not a time. Half the file size matches no
  // exact time, hence the wide range below.
  ASSERT_TRUE(Decoder.SeekMedia(Decoder.FileSize() / 2, SeekByByte)) << Decoder.LastErrorMessage();
  ASSERT_TRUE(Decoder.DecodeVideoFrame());
  EXPECT_GT(Decoder.FramePTS(), 500000);
  EXPECT_LT(Decoder.FramePTS(), 2500000);
}

TEST_F(FFDecodeTest, DecodingPastTheEndGivesTheDelayedPicturesThenEof) {
  // 3 s at 25 fps with B-frames: every picture comes out, the reordered ones at the end too.
  Open("mp4_h264_aac.mp4");
  int pictures = 0;
  // This value has to lie below every real time stamp, so that the first picture passes the
  // comparison in the loop.
  int64_t lastPts = DecoderNoPTS;
  while (Decoder.DecodeVideoFrame()) {
    ++pictures;
    // Pictures come out in the order they are shown, although B-frames are stored in another
    // order.
    EXPECT_GT(Decoder.FramePTS(), lastPts);
    lastPts = Decoder.FramePTS();
  }
  EXPECT_EQ(pictures, 75);
  // The 75th picture begins after 74 others of 40000 microseconds each: 74 x 40000 = 2960000.
  EXPECT_EQ(lastPts, 2960000);
  EXPECT_EQ(Decoder.LastErrorMessage(), "stream eof reached.");
  EXPECT_TRUE(Decoder.EndOfStream());
  EXPECT_TRUE(Decoder.Draining());
  EXPECT_TRUE(Decoder.PictureReady()) << "the last picture stays available";

  // Clearing the message first proves that the next call at the end sets it again and is not
  // showing the old one.
  Decoder.SetLastErrorMessage("");
  EXPECT_FALSE(Decoder.DecodeVideoFrame());
  EXPECT_EQ(Decoder.LastErrorMessage(), "stream eof reached.");

  // A seek leaves the end behind.
  ASSERT_TRUE(Decoder.SeekMedia(0));
  // Both marks have to be cleared by the seek, or the next call would report the end again at
  // once.
  EXPECT_FALSE(Decoder.EndOfStream());
  EXPECT_FALSE(Decoder.Draining());
  ASSERT_TRUE(Decoder.DecodeVideoFrame());
  EXPECT_EQ(Decoder.FramePTS(), 0);
}

TEST_F(FFDecodeTest, PicturesWithoutTimeStampsAreAllDecoded) {
  // A raw stream carries no time stamps: the pictures still all come out, delayed ones included.
  Open("raw_h264_bframes.h264");
  int pictures = 0;
  while (Decoder.DecodeVideoFrame())
    ++pictures;
  // The count includes the pictures the decoder holds back for reordering, which come out only
  // after the last packet was read.
  EXPECT_EQ(pictures, 25);
  EXPECT_TRUE(Decoder.EndOfStream());
}

TEST_F(FFDecodeTest, ChoosesTheVideoStreamToDecode) {
  Open("two_video_streams.mkv");
  // Stream 0 is 320 pixels wide and stream 1 is 640, so the width tells which one was decoded.
  ASSERT_TRUE(Decoder.DecodeVideoFrame(1)) << Decoder.LastErrorMessage();
  EXPECT_EQ(Decoder.FrameWidth(), 640);
  EXPECT_EQ(Decoder.FrameStreamIndex(), 1);
  ASSERT_TRUE(Decoder.DecodeVideoFrame()) << "no index: the stream decoded last";
  EXPECT_EQ(Decoder.FrameWidth(), 640);
  ASSERT_TRUE(Decoder.DecodeVideoFrame(0));
  EXPECT_EQ(Decoder.FrameWidth(), 320);
  EXPECT_EQ(Decoder.DecodeStreamIndex(), 0);
  EXPECT_EQ(Decoder.SeekStreamIndex(), 0);
  // The file has streams 0 and 1 only, and a bad index is refused instead of falling back to the
  // last stream.
  EXPECT_FALSE(Decoder.DecodeVideoFrame(2));
  EXPECT_EQ(Decoder.LastErrorMessage(), "stream index #2 is invalid.");
}

TEST_F(FFDecodeTest, StreamWithoutDecoderOrPictureSize) {
  Open("avi_mpeg4_mp3.avi");
  // Changes the opened context directly to reach errors that an ordinary file would not give.
  AVCodecParameters *par = Decoder.FormatContext()->streams[0]->codecpar;
  par->codec_id = AV_CODEC_ID_NONE;
  EXPECT_FALSE(Decoder.DecodeVideoFrame());
  EXPECT_EQ(Decoder.LastErrorMessage(), "Unsupported codec (id=0) for input file stream #0");
  // The codec is still unknown at this point, so the message about the size shows that the size is
  // checked first.
  par->width = 0;
  EXPECT_FALSE(Decoder.DecodeVideoFrame());
  EXPECT_EQ(Decoder.LastErrorMessage(), "frame size of codec is invalid.");
}

TEST_F(FFDecodeTest, ZeroTimeBaseDenominatorIsRepaired) {
  Open("avi_mpeg4_mp3.avi");
  AVStream *stream = Decoder.FormatContext()->streams[0];
  // A denominator of 0 is replaced by the numerator, so 25/0 becomes 25/25, one second per unit.
  // The duration in microseconds is then the plain duration times 1000000.
  stream->time_base = AVRational{25, 0};
  TVideoStreamInfo video;
  Decoder.QueryVideoStreamInfo(video);
  EXPECT_EQ(stream->time_base.num, 25);
  EXPECT_EQ(stream->time_base.den, 25);
  EXPECT_EQ(video.DurationUs, video.Duration * 1000000);

  // With both parts 0 the denominator becomes 1, giving 0/1. The report makes this repair as well
  // as the query above.
  stream->time_base = AVRational{0, 0};
  EXPECT_NE(Decoder.FileInfoText().find("  Stream #0, 0/1: Video: "), std::string::npos) << Decoder.FileInfoText();
  EXPECT_EQ(stream->time_base.den, 1);
}

TEST_F(FFDecodeTest, FrameToBitmapDepthsAndErrors) {
  TBitmap bitmap;
  EXPECT_FALSE(Decoder.FrameToBitmap(bitmap));
  EXPECT_EQ(Decoder.LastErrorMessage(), "picture not ready, please decode first");
  try {
    // A wrong depth is the caller's mistake and raises an exception instead of returning false;
    // the depth set before stays in force.
    Decoder.SetBitsPixel(12);
    ADD_FAILURE() << "depth 12 accepted";
  } catch (const std::invalid_argument &e) {
    EXPECT_STREQ(e.what(), "Invalid BitsPixel 12");
  }
  EXPECT_EQ(Decoder.BitsPixel(), 24);

  Open("avi_mpeg4_mp3.avi");
  // Opening alone gives no picture; one has to be decoded first.
  EXPECT_FALSE(Decoder.FrameToBitmap(bitmap));
  ASSERT_TRUE(Decoder.DecodeVideoFrame());
  const TBitmap rgb24 = Picture();
  ASSERT_EQ(rgb24.BitsPixel(), 24);
  for (int bits : {8, 15, 16, 32}) {
    SCOPED_TRACE(bits);
    // The picture decoded above is converted again for each depth, so no further decoding is
    // needed between the rounds.
    Decoder.SetBitsPixel(bits);
    ASSERT_TRUE(Decoder.FrameToBitmap(bitmap)) << Decoder.LastErrorMessage();
    EXPECT_EQ(bitmap.Width(), 640);
    EXPECT_EQ(bitmap.Height(), 480);
    EXPECT_EQ(bitmap.BitsPixel(), bits);
    // 8, 15 and 16 bits store colours in another form, so only 32 bits can be compared byte by
    // byte with the 24-bit copy.
    if (bits != 32)
      continue;
    for (int y : {0, 100, 479}) // the same colours as the 24-bit copy
      for (int x : {0, 320, 639})
        EXPECT_EQ(0, std::memcmp(bitmap.ScanLine(y) + 4 * x, rgb24.ScanLine(y) + 3 * x, 3)) << x << "," << y;
  }
  // Not all black: the test pattern has colour.
  bool colour = false;
  for (size_t i = 0; i < rgb24.ByteSize() && !colour; ++i)
    colour = rgb24.Bits()[i] > 64;
  EXPECT_TRUE(colour);
}

TEST_F(FFDecodeTest, AttachedContextIsReadOnly) {
  AVFormatContext *context = nullptr;
  ASSERT_EQ(ff::avformat_open_input(&context, Fixture("avi_mpeg4_mp3.avi").c_str(), nullptr, nullptr), 0);
  ASSERT_GE(ff::avformat_find_stream_info(context, nullptr), 0);
  // The decoder only borrows this context. The test keeps ownership and has to close it, after the
  // decoder has let go of it.
  Decoder.AttachFormatContext(context);
  EXPECT_FALSE(Decoder.OwnsContext());
  EXPECT_EQ(Decoder.StreamCount(), 2);
  EXPECT_NE(Decoder.FileInfoText().find("Format Name: avi\r\n"), std::string::npos);
  TVideoStreamInfo video;
  Decoder.QueryVideoStreamInfo(video);
  EXPECT_EQ(video.Width, 640);
  // The first round seeks and the second decodes. Both would move the owner's read position, and
  // both must be refused with the same exception.
  for (int attempt = 0; attempt < 2; ++attempt) {
    try {
      if (attempt == 0) {
        Decoder.SeekMedia(0);
      } else {
        Decoder.DecodeVideoFrame();
      }
      ADD_FAILURE() << "no exception, attempt " << attempt;
    } catch (const std::runtime_error &e) {
      EXPECT_STREQ(e.what(), "file cannot be seeked, handle is readonly.");
    }
  }
  Decoder.CloseMedia(); // forgets the context without closing it
  EXPECT_EQ(Decoder.FormatContext(), nullptr);
  // Reading the context after CloseMedia shows that it was not freed; the test then closes it
  // itself.
  EXPECT_EQ(context->nb_streams, 2u);
  ff::avformat_close_input(&context);
}

// Every message is logged with the decoder as sender at its level; open failures are not logged.
TEST_F(FFDecodeTest, MessagesAreLoggedAtTheirLevels) {
  struct TEntry {
    const void *Sender;
    TLogLevel Level;
    std::string Text;
  };
  std::mutex lock;
  std::vector<TEntry> entries;
  FFLogger().SetTriggerEventInMainThread(false);
  FFLogger().SetOnLog([&](const void *Sender, uint32_t, TLogLevel Level, const std::string &Msg) {
    std::lock_guard<std::mutex> guard(lock);
    entries.push_back({Sender, Level, Msg});
  });
  // Gives the level of the first entry with this text that came from this decoder, or -1 if there
  // is none.
  auto levelOf = [&](const std::string &Text) {
    std::lock_guard<std::mutex> guard(lock);
    for (const TEntry &entry : entries)
      if (entry.Text == Text && entry.Sender == &Decoder)
        return static_cast<int>(entry.Level);
    return -1;
  };

  // No source is open yet, which gives the warning. The steps below bring about the other messages
  // one after the other.
  Decoder.DecodeVideoFrame();
  EXPECT_FALSE(Decoder.OpenMedia(Fixture("zero_bytes.mp4")));
  // Copied now, because the calls that follow replace the message.
  const std::string openError = Decoder.LastErrorMessage();
  Open("audio_only.mp3");
  Decoder.DecodeVideoFrame();
  Open("one_frame.mp4");
  // The message about the end is given only when there are no more pictures, so the file is
  // decoded completely.
  while (Decoder.DecodeVideoFrame()) {
  }
  TBitmap bitmap;
  Decoder.CloseMedia();
  Decoder.SetLastErrorMessage("");

  // The handler holds references to the local list and mutex, so it is taken away before the test
  // returns; the entries collected so far remain for the checks.
  FFLogger().SetOnLog(nullptr);
  FFLogger().SetTriggerEventInMainThread(true);
  EXPECT_EQ(levelOf("file not loaded."), llWarning);
  EXPECT_EQ(levelOf("no video stream."), llError);
  EXPECT_EQ(levelOf("stream eof reached."), llInfo);
  EXPECT_EQ(levelOf(openError), -1);
}

} // namespace
} // namespace halvex
