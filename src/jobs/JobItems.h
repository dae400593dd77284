#pragma once
// Job items: one source to convert (a video file or one DVD title) with its probed properties,
// the applied profile's values, the edits and the progress of the current run; and JobList,
// the list of items in the order they were added (the order of conversion and of merging).
//
// Thread use: items are read and changed in the main thread only.
#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/Bitmap.h"

namespace halvex {

// The DVD title record as the DVD plug-in fills it (little-endian, 3960 bytes). Only the values
// below are read by the program; everything else belongs to the plug-in.
struct TTitleInfo {
  static constexpr size_t RecordSize = 3960;
  static constexpr int UnknownAspect = 999; // file items: aspect "Unknown"
  std::array<uint8_t, RecordSize> Bytes{};

  double TitleDuration() const { return Get<double>(0); } // seconds
  int32_t TitleWidth() const { return Get<int32_t>(16); }
  int32_t TitleHeight() const { return Get<int32_t>(20); }
  int32_t TitleAspect() const { return Get<int32_t>(28); } // 0 = 4:3, 1 = 16:9, other = unknown
  int32_t ChapterCount() const { return Get<int32_t>(3144); }
  // Audio entries (Index 0 .. AudioTrackCount()-1, at most MaxAudioTracks) and subtitle entries.
  static constexpr int MaxAudioTracks = 8;
  static constexpr int MaxSubtitles = 32;
  int32_t AudioTrackCount() const { return Get<int32_t>(32); }
  int32_t AudioTrackID(int Index) const { return Get<int32_t>(AudioEntry(Index) + 4); }
  int32_t AudioTrackChannels(int Index) const { return Get<int32_t>(AudioEntry(Index) + 12); }
  std::string AudioTrackLanguage(int Index) const { return Text(AudioEntry(Index) + 20); } // "???" = unknown
  int32_t SubtitleCount() const { return Get<int32_t>(708); }
  int32_t SubtitleTrackID(int Index) const { return Get<int32_t>(SubtitleEntry(Index) + 4); }
  std::string SubtitleLanguage(int Index) const { return Text(SubtitleEntry(Index) + 12); }
  // The subtitle id that means "no subtitle" (inside the last audio entry).
  int32_t NoSubtitleID() const { return Get<int32_t>(640); }
  // Our plug-in's own part of the record: the start of chapter Index (0-based, below 99) in
  // milliseconds from the title's start.
  static constexpr int MaxChapterStarts = 99;
  int32_t ChapterStartMs(int Index) const {
    return Index >= 0 && Index < MaxChapterStarts ? Get<int32_t>(3148 + 4 * static_cast<size_t>(Index)) : 0;
  }
  void SetTitleDuration(double Value) { Set(0, Value); }
  void SetTitleWidth(int32_t Value) { Set(16, Value); }
  void SetTitleHeight(int32_t Value) { Set(20, Value); }
  void SetTitleAspect(int32_t Value) { Set(28, Value); }
  void SetChapterCount(int32_t Value) { Set(3144, Value); }

private:
  static size_t AudioEntry(int Index) { return 36 + 84 * static_cast<size_t>(Index < 0 ? 0 : Index % MaxAudioTracks); }
  static size_t SubtitleEntry(int Index) { return 712 + 76 * static_cast<size_t>(Index < 0 ? 0 : Index % MaxSubtitles); }
  std::string Text(size_t Offset) const {
    const char *p = reinterpret_cast<const char *>(Bytes.data() + Offset);
    size_t n = 0;
    while (n < 64 && p[n])
      ++n;
    return std::string(p, n);
  }
  template <class T> T Get(size_t Offset) const {
    T v;
    std::memcpy(&v, Bytes.data() + Offset, sizeof v);
    return v;
  }
  template <class T> void Set(size_t Offset, T Value) { std::memcpy(Bytes.data() + Offset, &Value, sizeof Value); }
};

// The values of a DVD title's "opendvd:" address.
struct TDvdSelection {
  int32_t Reserved = 0; // not read
  int32_t FromChapter = 0;
  int32_t ToChapter = 0;
  int32_t AudioID = 0;
  int32_t SubtitleID = 0;
  int32_t AudioChannels = 0;
  int32_t Deinterlace = 0; // flag
};

// The compatibility check of a finished conversion (see jobs/CompatCheck.h).
enum class TFitVerdict : int {
  Unchecked = 0,  // not converted in this run yet, or the profile names no device limits
  Fits = 1,       // the device takes the output
  DoesNotFit = 2, // at least one thing the device does not take (FitReason says which)
  Unreadable = 3  // the output could not be read back
};

// One job item. A new item has every field zero, empty or false except where noted.
struct TDVDItem {
  TTitleInfo TitleInfo;
  TDvdSelection DvdSelection;
  int DvdTitle = 0; // a DVD title's number on its disc (1-based); 0 = its list position + 1
  std::string DurationText; // "hh:mm:ss"
  std::string OutputName;   // default output base name without extension
  bool Checked = false;
  int AudioChoice = 0;
  int SubtitleChoice = 0; // files: 0 "Keep original", 1 "Disable"
  TBitmap Thumbnail;      // 50 x 38
  std::string SourceFile; // full path, or the "opendvd:" address of a DVD title
  std::string SizeText;
  std::string ProfileName;
  std::string EstimatedSize; // "8.5 MB", "1.0 GB"
  std::string StatusText;    // "Ready"
  std::string OutputNameW;
  int64_t Duration = 0; // microseconds
  int ProfileIndex = 0;
  bool HasAudio = false;
  bool HasVideo = false;
  int SourceWidth = 0;
  int SourceHeight = 0;
  std::string ProfileCode;
  std::string OutputExt; // ".mp4" ...
  int TargetWidth = 0;   // -1 = as the source
  int TargetHeight = 0;
  std::string AspectChoice; // "Auto", "4:3", "16:9", "37:20", "47:20"; empty until the panel was applied
  int Progress = 0;         // percent; 100 = finished
  int64_t ProgressDone = 0;
  int64_t ProgressTotal = 0;
  int64_t ElapsedTime = 0;
  std::string TimeText;
  std::string SourceExt; // upper case, no dot
  int64_t SourceBitrate = 0;
  double SourceFrameRate = 0;
  int64_t SourceSampleRate = 0;
  int64_t SourceAudioBitrate = 0;
  int SourceChannels = 0;
  std::string SourceAspect; // display aspect ratio as a number text
  std::string SourceAudioCodec;
  std::string SourceVideoCodec;
  int64_t VideoBitrate = 0; // bit/s; -1 = Smart Fit
  double FrameRate = 0;     // not above 0 = Smart Fit
  int64_t SampleRate = 0;   // -1 = as the source
  int64_t AudioBitrate = 0; // -1 = Smart Fit
  int Channels = 0;         // -1 = Smart Fit
  int ProfileExtra1 = 0;
  int ProfileExtra2 = 0;
  int ProfileExtra3 = 0;
  std::string AudioEncoder; // "-1", "Smart Fit" or empty = automatic
  std::string VideoEncoder;
  int NormIndex = 0;
  int Volume = 0; // -1 = keep
  int ProfileFormate = 0;
  bool HasEffects = false;
  int Brightness = 0, Mosaic = 0, Contrast = 0, Saturation = 0, Blur = 0, Sharpen = 0, Emboss = 0, Noise = 0,
      OldFilm = 0, Red = 0, Green = 0, Blue = 0;
  // The editor's flips (upside down, mirror); applied with the effects, not counted as one.
  bool FlipVertical = false;
  bool FlipHorizontal = false;
  int64_t TrimStart = 0;
  int64_t TrimEnd = 0; // = Duration when untrimmed
  bool CropEnabled = false;
  int CropMarkLeft = 0, CropMarkRight = 0, CropMarkTop = 0, CropMarkBottom = 0;
  int CropFrameLeft = 0, CropFrameRight = 0, CropFrameTop = 0, CropFrameBottom = 0;
  double CropScaleX = 0, CropScaleY = 0;
  int CropLeft = 0, CropRight = 0, CropTop = 0, CropBottom = 0; // source pixels; right/bottom are edges
  // Will the last finished output play on the profile's device: the verdict (the job list's
  // badge) and its one-line reason (the badge's hover text): "Plays on Lumia 920", or what the
  // device does not take ("h264 profile High is above baseline; 6 audio channels, the device
  // plays at most 2"). Reset when a run starts.
  TFitVerdict FitVerdict = TFitVerdict::Unchecked;
  std::string FitReason;
  // The check under way for this item (0 = none): its verdict is taken only while this matches.
  uint64_t FitCheckTicket = 0;

  // Any of the twelve effect values is not 0.
  bool AnyEffect() const;
  // TrimStart above 0 or TrimEnd below Duration.
  bool IsTrimmed() const { return TrimStart > 0 || TrimEnd < Duration; }
};

// The "opendvd:" address of a DVD title ("opendvd:%s|Title=%d,FromChapter=%d,...").
std::string ComposeDvdAddress(const std::string &Source, int Title, int FromChapter, int ToChapter, int AudioID,
                              int SubtitleID, int AudioChannels, int Deinterlace);

// The job list owns its items; removing an item frees it with its thumbnail.
using TJobList = std::vector<std::unique_ptr<TDVDItem>>;

// The estimated output size of an item at the given rates (bit/s): megabytes with one decimal
// and " MB", or from 1000 MB on gigabytes with one decimal and " GB" ("8.5 MB", "1.0 GB").
std::string EstimateOutputSize(const TDVDItem &Item, int64_t VideoBitrate, int64_t AudioBitrate);

} // namespace halvex
