// The import of video files: probing real fixtures, the fields cut from the report, the
// skipped kinds of file, output names and the DVD question.
#include "jobs/JobImport.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "JobsTestUtil.h"
#include "engine/AVFormatStubs.h"
#include "engine/FFLoad.h"
#include "jobs/ProfileValues.h"
#include "media/FFDecode.h"
#include "platform/UserPort.h"

namespace halvex {
namespace {

using testing::Fixture;
using testing::TTempDir;

// The bit rates a file states, read straight from the demuxer: its first video stream's and the
// container's (bit/s, 0 when not stated).
struct TStatedRates {
  int64_t Video = 0, Container = 0;
};
TStatedRates StatedRates(const std::string &File) {
  TStatedRates rates;
  AVFormatContext *ic = nullptr;
  if (ff::avformat_open_input(&ic, File.c_str(), nullptr, nullptr) < 0)
    return rates;
  if (ff::avformat_find_stream_info(ic, nullptr) >= 0) {
    rates.Container = ic->bit_rate;
    for (unsigned i = 0; i < ic->nb_streams; ++i)
      if (ic->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_VIDEO) {
        rates.Video = ic->streams[i]->codecpar->bit_rate;
        break;
      }
  }
  ff::avformat_close_input(&ic);
  return rates;
}

class JobImportTest : public ::testing::Test {
protected:
  // Unlike a test that can find its data from its own path, this one needs HALVEX_SOURCE_DIR to be
  // set and stops here without it.
  void SetUp() override {
    ASSERT_TRUE(FFLoader().LoadLibraries(FullLibrarySet)) << FFLoader().LastLoadError();
    const char *source = std::getenv("HALVEX_SOURCE_DIR");
    ASSERT_TRUE(source);
    ASSERT_TRUE(State.Catalogue.LoadFromFile(std::string(source) + "/data/format.dat"))
        << State.Catalogue.LastError();
    State.CurrentProfile = 0; // Lumia 510: 800 x 480 MP4
    // Stands in for the preview window and records which items it is asked to show.
    State.Preview.ShowItem = [this](int Index) { Previewed.push_back(Index); };
  }

  TImportResult Import(const std::vector<std::string> &Files) { return Import_.ImportFiles(Files); }

  TAppState State;
  std::vector<int> Previewed;
  TScriptedUserPort Port;
  TFFDecoder Decoder;
  // Members are constructed in the order they are declared, so Panel has to follow State, and
  // Import_ has to come after all four objects it is given.
  TParameterPanel Panel{State, nullptr};
  TJobImport Import_{State, Port, Decoder, &Panel};
};

TEST_F(JobImportTest, ProbesAFileIntoAnItem) {
  const std::string file = Fixture("avi_mpeg4_mp3.avi");
  const TImportResult result = Import({file});
  ASSERT_EQ(result.Added, 1);
  ASSERT_EQ(State.ItemCount(), 1);
  const TDVDItem &item = State.Item(0);
  EXPECT_EQ(item.SourceFile, file);
  EXPECT_TRUE(item.Checked);
  EXPECT_NEAR(static_cast<double>(item.Duration), 3000000, 100000);
  EXPECT_EQ(item.DurationText, "00:00:03");
  EXPECT_NE(item.SizeText.find(" KB"), std::string::npos) << item.SizeText;
  EXPECT_EQ(item.SizeText.find('\r'), std::string::npos);
  EXPECT_EQ(item.SourceWidth, 640);
  EXPECT_EQ(item.SourceHeight, 480);
  EXPECT_EQ(item.TitleInfo.TitleWidth(), 640);
  EXPECT_EQ(item.TitleInfo.TitleAspect(), 999);
  EXPECT_DOUBLE_EQ(item.SourceFrameRate, 25);
  EXPECT_TRUE(item.HasVideo);
  EXPECT_TRUE(item.HasAudio);
  EXPECT_EQ(item.SourceChannels, 2);
  EXPECT_EQ(item.SourceSampleRate, 44100);
  EXPECT_EQ(item.SourceAudioBitrate, 128000);
  EXPECT_EQ(item.SourceVideoCodec.rfind("mpeg4", 0), 0u) << item.SourceVideoCodec;
  // The video stream's own rate in whole kbit/s (the container's includes the sound).
  const TStatedRates rates = StatedRates(file);
  ASSERT_GT(rates.Video, 100000);
  ASSERT_GT(rates.Container, rates.Video + 100000);
  EXPECT_EQ(item.SourceBitrate, rates.Video / 1000 * 1000);
  EXPECT_EQ(item.SourceAspect, "1.33333333333333");
  EXPECT_EQ(item.SourceExt, "AVI");
  EXPECT_EQ(item.OutputName, "avi_mpeg4_mp3_avi_Output_1");
  EXPECT_EQ(item.OutputNameW, item.OutputName);
  EXPECT_EQ(item.TrimStart, 0);
  EXPECT_EQ(item.TrimEnd, item.Duration);
  EXPECT_EQ(item.Volume, -1);
  EXPECT_EQ(item.StatusText, "Ready");
  // The profile's values.
  EXPECT_EQ(item.ProfileName, "Lumia 510");
  EXPECT_EQ(item.OutputExt, ".mp4");
  EXPECT_EQ(item.TargetWidth, 800);
  EXPECT_EQ(item.VideoBitrate, 1500000);
  // 3 s at 1500 + 128 kbit/s.
  EXPECT_EQ(item.EstimatedSize, "0.6 MB");
  // Thumbnail: 50 x 38, 24 bits, a picture rather than black.
  ASSERT_EQ(item.Thumbnail.Width(), 50);
  ASSERT_EQ(item.Thumbnail.Height(), 38);
  EXPECT_EQ(item.Thumbnail.BitsPixel(), 24);
  int lit = 0;
  for (int y = 0; y < 38; ++y)
    for (int x = 0; x < 50 * 3; ++x)
      lit += item.Thumbnail.ScanLine(y)[x] > 40;
  EXPECT_GT(lit, 50 * 38);
  // The list is selected and the boxes filled.
  EXPECT_EQ(State.CurrentItem, 0);
  EXPECT_EQ(State.Boxes.VideoSize, "800*480");
  EXPECT_FALSE(State.Updating);
  EXPECT_TRUE(Port.Messages.empty());
  EXPECT_EQ(Port.BusyDepth, 0);
  // The window leaves its empty state: item 0 in the preview, the convert button on.
  EXPECT_EQ(Previewed, std::vector<int>{0});
  EXPECT_TRUE(State.RunView.RunButtonEnabled);
  EXPECT_FALSE(State.Window.LogoVisible);
  EXPECT_TRUE(State.Window.ParametersEnabled);
}

TEST_F(JobImportTest, LeavesOutWhatCannotBeConverted) {
  // The order matters, because the skipped files are reported in the order given and are checked
  // by index below. The first mp4_h264_aac.mp4 is the one added, so Skipped[5] is its repeat at
  // the end.
  const std::vector<std::string> files = {Fixture("audio_only.mp3"), Fixture("one_frame.mp4"),
                                          Fixture("still.jpg"),      Fixture("garbage.avi"),
                                          Fixture("zero_bytes.mp4"), Fixture("mp4_h264_aac.mp4"),
                                          Fixture("mp4_h264_aac.mp4")};
  const TImportResult result = Import(files);
  EXPECT_EQ(result.Added, 1);
  ASSERT_EQ(result.Skipped.size(), 6u);
  EXPECT_EQ(result.Skipped[0].Reason, TSkipReason::NoPicture);
  EXPECT_EQ(result.Skipped[1].Reason, TSkipReason::OnePicture);
  EXPECT_EQ(result.Skipped[2].Reason, TSkipReason::OnePicture);
  EXPECT_EQ(result.Skipped[3].Reason, TSkipReason::CannotOpen);
  EXPECT_EQ(result.Skipped[4].Reason, TSkipReason::CannotOpen);
  EXPECT_EQ(result.Skipped[5].Reason, TSkipReason::Duplicate);
  EXPECT_TRUE(Port.Messages.empty()) << "skipped files produce no message";
  // The same file in a second import is left out too.
  EXPECT_EQ(Import({Fixture("mp4_h264_aac.mp4")}).Added, 0);
  EXPECT_EQ(State.ItemCount(), 1);
  EXPECT_EQ(State.Item(0).OutputName, "mp4_h264_aac_mp4_Output_1"); // numbered by the list, not the files
}

TEST_F(JobImportTest, OutputNamesCountTheList) {
  TTempDir dir;
  std::filesystem::copy_file(Fixture("mkv_h264_ac3_sub.mkv"), dir.File("a.b.c.mkv"));
  // Each item is announced as soon as it is in the list.
  std::vector<int> added;
  Import_.OnItemAdded = [&](int Index) {
    EXPECT_EQ(State.ItemCount(), Index + 1);
    added.push_back(Index);
  };
  Import({Fixture("avi_mpeg4_mp3.avi"), Fixture("mp4_h264_aac.mp4"), dir.File("a.b.c.mkv")});
  Import_.OnItemAdded = nullptr;
  EXPECT_EQ(added, (std::vector<int>{0, 1, 2}));
  ASSERT_EQ(State.ItemCount(), 3);
  EXPECT_EQ(State.Item(2).OutputName, "a_b_c_mkv_Output_3");
  EXPECT_EQ(State.Item(2).SourceExt, "MKV");
  // Matroska states no rate for its video stream: the container's is taken.
  const TStatedRates rates = StatedRates(dir.File("a.b.c.mkv"));
  ASSERT_EQ(rates.Video, 0);
  ASSERT_GT(rates.Container, 100000);
  EXPECT_EQ(State.Item(2).SourceBitrate, rates.Container / 1000 * 1000);
  // Deleting item 1 of 3 and adding a file numbers it 3 again.
  State.JobList.erase(State.JobList.begin());
  Import({Fixture("long_10s.avi")});
  ASSERT_EQ(State.ItemCount(), 3);
  EXPECT_EQ(State.Item(2).OutputName, "long_10s_avi_Output_3");
}

TEST_F(JobImportTest, DvdTitlesAreReplacedAfterTheQuestion) {
  // The title is put into the list directly, so the test needs no disc.
  auto dvdItem = std::make_unique<TDVDItem>();
  dvdItem->SourceFile = "opendvd:/dev/sr0|Title=1";
  State.JobList.push_back(std::move(dvdItem));
  State.DvdMode = true;

  // Answers are queued before the call that asks for them. A "No" has to end the import before any
  // file dialog, as no file answer is queued here.
  Port.Answers.push_back(TMsgResult::No);
  EXPECT_TRUE(Import_.AddVideoFiles().Cancelled);
  EXPECT_EQ(State.ItemCount(), 1);
  ASSERT_EQ(Port.Messages.size(), 1u);
  EXPECT_EQ(Port.Messages[0].Caption, "Tip");
  EXPECT_EQ(Port.Messages[0].Text, "If you want load video, you must remove current DVD title.\r"
                                   "Are you sure remove current DVD title?");

  // Yes, then a cancelled dialog: nothing changes.
  Port.Answers.push_back(TMsgResult::Yes);
  // An empty list of files is what a cancelled dialog returns. The DVD title must survive it, so
  // it may be removed only once files have been chosen.
  Port.FileAnswers.push_back({});
  EXPECT_TRUE(Import_.AddVideoFiles().Cancelled);
  EXPECT_TRUE(State.DvdMode);
  EXPECT_EQ(State.ItemCount(), 1);

  Port.Answers.push_back(TMsgResult::Yes);
  Port.FileAnswers.push_back({Fixture("avi_mpeg4_mp3.avi")});
  EXPECT_EQ(Import_.AddVideoFiles().Added, 1);
  EXPECT_FALSE(State.DvdMode);
  // One item, not two: the new file has taken the place of the title.
  ASSERT_EQ(State.ItemCount(), 1);
  EXPECT_EQ(State.Item(0).SourceFile, Fixture("avi_mpeg4_mp3.avi"));
}

TEST(JobImportReportTest, CutsFieldsByPosition) {
  const std::string report = "File Name: x.avi\r\nFormat Name: avi\r\nFile Size: 1.50 mb\r\n"
                             "Duration: 00:02:05.400, start: 0.000000, bitrate: 1536 kb/s\r\n"
                             "  Stream #0, 1/25: Video: mpeg4\r\n";
  // The time is cut to whole seconds, dropping ".400", and the size unit is put in capitals. The
  // bit rate keeps the space before "kb/s", so code that converts it has to accept that.
  const TReportFields f = CutReportFields(report);
  EXPECT_EQ(f.DurationText, "00:02:05");
  EXPECT_FALSE(f.OnePicture);
  EXPECT_EQ(f.SizeText, "1.50 MB");
  EXPECT_EQ(f.BitrateText, "1536 ");
  // A length of 40 ms, one frame at 25 fps, marks the file as a single picture, and "N/A" gives an
  // empty rate instead of the letters.
  const TReportFields one = CutReportFields("Duration: 00:00:00.040, bitrate: N/A\r\n");
  EXPECT_TRUE(one.OnePicture);
  EXPECT_EQ(one.BitrateText, "");
  // Fields missing from the report come back empty, so callers can tell them from real values.
  const TReportFields none = CutReportFields("");
  EXPECT_EQ(none.DurationText, "");
  EXPECT_EQ(none.SizeText, "");
}

TEST(JobImportThumbnailTest, KeepsProportionsOnBlack) {
  TBitmap wide(160, 90, 32);
  wide.Clear(255);
  TBitmap thumb;
  MakeThumbnail(wide, thumb);
  ASSERT_EQ(thumb.Width(), 50);
  ASSERT_EQ(thumb.Height(), 38);
  // 160 x 90 fits as 50 x 28: black bands of 5 rows above and below.
  EXPECT_EQ(thumb.ScanLine(0)[75], 0);
  EXPECT_EQ(thumb.ScanLine(19)[75], 255);
  EXPECT_EQ(thumb.ScanLine(37)[75], 0);
  // 120 x 90 stored pixels shown 4:3 wide (16:9 in all) fit in the same 50 x 28.
  TBitmap stored(120, 90, 32);
  stored.Clear(255);
  MakeThumbnail(stored, thumb, 4.0 / 3.0);
  EXPECT_EQ(thumb.ScanLine(0)[75], 0);
  EXPECT_EQ(thumb.ScanLine(19)[75], 255);
  EXPECT_EQ(thumb.ScanLine(37)[75], 0);
  TBitmap empty;
  MakeThumbnail(empty, thumb);
  EXPECT_TRUE(thumb.Empty());
}

} // namespace
} // namespace halvex
