#pragma once
// Will it play: reads a media file (an output of ours or any file) and measures it against a
// device profile's limits, line by line: container, codecs, codec profile and level, frame size,
// frame rate, display aspect, bit rates measured over the whole file (not the header's claim),
// audio sample rate and channels.
//
// Thread use: any thread; the FFmpeg libraries must be loaded.
#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "jobs/DeviceLimits.h"
#include "jobs/JobItems.h"

namespace halvex {

// What a file holds, as measured.
struct TMediaFacts {
  std::string Container; // family: mp4, 3gp, mov, m4a, m4v, matroska, mpeg, dv ... (see DeviceLimits.h)
  std::string FormatName; // the demuxer's name
  double DurationSeconds = 0;
  bool HasVideo = false;
  std::string VideoCodec;   // "h264" ...
  std::string VideoProfile; // the media library's profile name ("Constrained Baseline"), "" if none
  int VideoLevel = 0;       // as the stream says (H.264: level x 10), 0 if none
  int Width = 0, Height = 0;
  double FrameRate = 0;
  int AspectNum = 0, AspectDen = 0; // display aspect, reduced; 0 when unknown
  int64_t VideoBitrate = 0;         // bit/s over the stream's length
  bool HasAudio = false;
  std::string AudioCodec;
  std::string AudioProfile;
  int SampleRate = 0;
  int Channels = 0;
  int64_t AudioBitrate = 0;
};

// Reads a file to its end. False with Error when it cannot be opened or holds no stream, or when
// Stop (may be null) was set while reading (Error "stopped").
bool MeasureMediaFile(const std::string &FileName, TMediaFacts &Facts, std::string &Error,
                      const std::atomic<bool> *Stop = nullptr);

// One line of a check: what was looked at, what the file has, and whether the device takes it.
struct TCheckLine {
  std::string What;  // "container", "video codec", "frame size" ...
  std::string Value; // what the file has
  bool Fits = true;
  std::string Reason; // when it does not fit: why ("1920x1080 is larger than 320x240")
};

struct TCheckResult {
  std::vector<TCheckLine> Lines;
  bool Fits() const;
  // The reasons of the lines that do not fit, joined by "; " ("" when it fits).
  std::string Reasons() const;
};

// The check of measured facts against a device's limits.
TCheckResult CheckMediaFacts(const TMediaFacts &Facts, const TDeviceLimits &Limits);

// A verdict with its one-line reason, for an item: reads the file and checks it. A profile
// without limits (Limits null) gives Unchecked and an empty reason.
// Reading stops early when Stop (may be null) is set; the verdict is then Unreadable.
TFitVerdict CheckOutputFile(const std::string &FileName, const TDeviceLimits *Limits, const std::string &DeviceName,
                            std::string &Reason, const std::atomic<bool> *Stop = nullptr);

// Short text of a verdict: "", "Fits", "Won't play", "Unreadable".
const char *FitVerdictText(TFitVerdict Verdict);

} // namespace halvex
