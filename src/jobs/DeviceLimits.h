#pragma once
// What each device profile's player takes: the device limits of "limits.dat" beside
// "format.dat", one line per profile id. The command builder keeps the options it writes within
// them (H.264 profile and level, frame size and rate, bit rates, audio rate and channels) and the
// compatibility check measures a file against them.
//
// The file: '#' starts a comment; every other non-blank line is one profile's limits in
// blank-separated columns, "-" for "no limit":
//   id container video size fps video-kbps audio audio-kbps rates channels aspect
// - container: comma-separated container names (mp4, 3gp, 3g2, m4v, m4a, mov, avi, asf, flv, swf,
//   mpeg, mpegts, matroska, webm, ogg, dv, rm, mp3, aac, ac3, wav, aiff, au, flac).
// - video, audio: comma-separated codec names as the media library names them (h264, mpeg4,
//   aac ...), each optionally with ":profile" (the highest profile the device decodes) and
//   "@level" (the highest level), e.g. "h264:baseline@3.0"; "none" = no such stream allowed.
// - size: "WxH" the largest frame, or "=WxH|WxH" the only frame sizes allowed.
// - fps: the highest frame rate, or "=25" / "=29.97" the only rate allowed.
// - rates: comma-separated sample rates in Hz.
// - aspect: comma-separated display aspects allowed ("4:3,16:9").
//
// Thread use: loaded once in the main thread with the catalogue, read-only afterwards.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace halvex {

// One codec a device takes, with the highest profile and level it decodes (empty = any).
struct TCodecLimit {
  std::string Codec;   // "h264", "mpeg4", "aac" ...
  std::string Profile; // "baseline", "main", "high", "simple" ...; empty = any
  int Level = 0;       // level x 10 (30 = 3.0, 31 = 3.1); 0 = any
};

struct TDeviceLimits {
  int ProfileID = 0;
  std::vector<std::string> Containers; // empty = any
  bool NoVideo = false;                // the device takes no video stream
  std::vector<TCodecLimit> VideoCodecs; // empty = any
  int MaxWidth = 0, MaxHeight = 0;      // 0 = any
  std::vector<std::pair<int, int>> ExactSizes; // when not empty: the only sizes allowed
  double MaxFrameRate = 0;                     // 0 = any
  double ExactFrameRate = 0;                   // when above 0: the only rate allowed
  int64_t MaxVideoBitrate = 0;                 // bit/s; 0 = any
  bool NoAudio = false;
  std::vector<TCodecLimit> AudioCodecs;
  int64_t MaxAudioBitrate = 0; // bit/s; 0 = any
  std::vector<int> SampleRates; // empty = any
  int MaxChannels = 0;          // 0 = any
  std::vector<std::string> Aspects; // "4:3", "16:9"; empty = any

  // The limit of a codec, null when the device does not take it (or takes any codec: then the
  // limits name no codec and AnyVideo()/AnyAudio() is true).
  const TCodecLimit *Video(const std::string &Codec) const;
  const TCodecLimit *Audio(const std::string &Codec) const;
  bool AnyVideo() const { return VideoCodecs.empty() && !NoVideo; }
  bool AnyAudio() const { return AudioCodecs.empty() && !NoAudio; }
  bool TakesContainer(const std::string &Container) const;
  // The allowed sample rate nearest to Rate (Rate itself when any rate is allowed or it is one).
  int NearestSampleRate(int Rate) const;
};

class TDeviceLimitsTable {
public:
  // Reads a limits file. False with LastError() on an unreadable or malformed file; the table is
  // then empty.
  bool LoadFromFile(const std::string &FileName);
  bool LoadFromText(const std::string &Text);
  void Clear() { FLimits.clear(); }

  // The limits of a profile id, null when the file has none for it.
  const TDeviceLimits *Find(int ProfileID) const;
  int Count() const { return static_cast<int>(FLimits.size()); }
  const std::string &LastError() const { return FLastError; }

private:
  std::map<int, TDeviceLimits> FLimits;
  std::string FLastError;
};

// Name of the limits file in a program folder: <folder>/limits.dat.
std::string DeviceLimitsFileName(const std::string &ProgramFolder);

// ---- H.264 ----

// Rank of an H.264 profile name (baseline 1, main 2, high 3, high10 4, high422 5, high444 6;
// "constrained baseline" counts as baseline); 0 for an unknown name.
int H264ProfileRank(const std::string &Name);
// Level as text: 30 -> "3.0", 31 -> "3.1", 9 -> "1b".
std::string H264LevelText(int Level);
// Reads "3", "3.0", "3.1", "1b", "31"; 0 when the text is not a level.
int ParseH264Level(const std::string &Text);
// The lowest level (x 10) whose limits hold a picture of Width x Height at FrameRate and a peak
// video bit rate of MaxBitrate bit/s (0 = not counted) for the profile (the bit-rate limits of
// High and above are larger); 0 when no level holds it.
int H264LevelFor(int Width, int Height, double FrameRate, int64_t MaxBitrate, const std::string &Profile);
// The largest bit rate (bit/s) a level allows for a profile; 0 for an unknown level.
int64_t H264LevelMaxBitrate(int Level, const std::string &Profile);

// A profile rank for any codec the check knows (h264, mpeg4, hevc, vp9, av1, aac), from the
// media library's profile name or our short name; 0 when unknown.
int CodecProfileRank(const std::string &Codec, const std::string &ProfileName);

} // namespace halvex
