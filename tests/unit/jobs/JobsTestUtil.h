#pragma once
// Helpers of the job tests: unique temporary folders and job items shaped like the import makes
// them.
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "jobs/JobItems.h"

namespace halvex::testing {

// A fresh folder removed again at the end of the test.
class TTempDir {
public:
  TTempDir() {
    static std::atomic<int> counter{0};
    FPath = std::filesystem::temp_directory_path() /
            ("hx_jobs_" + std::to_string(getpid()) + "_" + std::to_string(counter++));
    std::filesystem::remove_all(FPath);
    std::filesystem::create_directories(FPath);
  }
  ~TTempDir() {
    std::error_code ec;
    std::filesystem::remove_all(FPath, ec);
  }
  std::string Path() const { return FPath.string(); }
  std::string File(const std::string &Name) const { return (FPath / Name).string(); }
  void Touch(const std::string &Name) const { std::ofstream(FPath / Name) << "x"; }

private:
  std::filesystem::path FPath;
};

inline std::string FixtureDir() {
  const char *dir = std::getenv("HALVEX_FIXTURES");
  return dir ? dir : "";
}
inline std::string Fixture(const std::string &Name) { return FixtureDir() + "/" + Name; }

// The AVI source of the builder's worked example: 125.4 s, 640 x 480, 25 fps, MPEG-4 video,
// MP3 audio at 192 kbit/s, no display aspect in the file, with an ".mp4" profile of 320 x 240,
// 768 kbit/s video, 128 kbit/s audio, 44100 Hz, 2 channels, Smart Fit frame rate, automatic
// encoders.
inline TDVDItem ExampleItem() {
  TDVDItem item;
  item.SourceFile = "/media/holiday.avi";
  item.Checked = true;
  item.Duration = 125400000;
  item.TrimStart = 0;
  item.TrimEnd = item.Duration;
  item.SourceWidth = 640;
  item.SourceHeight = 480;
  item.TitleInfo.SetTitleWidth(640);
  item.TitleInfo.SetTitleHeight(480);
  item.TitleInfo.SetTitleAspect(TTitleInfo::UnknownAspect);
  item.SourceFrameRate = 25;
  item.SourceVideoCodec = "mpeg4(mpeg-4 part 2)";
  item.SourceAudioCodec = "mp3float(mp3 (mpeg audio layer 3))";
  item.SourceAudioBitrate = 192000;
  item.SourceSampleRate = 44100;
  item.SourceChannels = 2;
  item.SourceBitrate = 1500000;
  item.SourceAspect = "1.33333333333333";
  item.SourceExt = "AVI";
  item.HasVideo = true;
  item.HasAudio = true;
  item.OutputName = item.OutputNameW = "holiday_avi_Output_1";
  item.OutputExt = ".mp4";
  item.TargetWidth = 320;
  item.TargetHeight = 240;
  item.VideoBitrate = 768000;
  item.FrameRate = -1;
  item.SampleRate = 44100;
  item.AudioBitrate = 128000;
  item.Channels = 2;
  item.AudioEncoder = "";
  item.VideoEncoder = "";
  item.Volume = -1;
  return item;
}

} // namespace halvex::testing
