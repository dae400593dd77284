/*
 * Turns the limits text into a map keyed by profile id, then answers lookups and H.264 level
 * arithmetic against it. LoadFromFile hands its text to LoadFromText, which cuts each line into
 * words and passes them to ParseLine and the column readers below it. Those readers report bad
 * input by throwing, and LoadFromText turns the exception into LastError text, so parse errors
 * reach callers as a false result. Codec and container names are lower-cased both when stored and
 * when looked up, which is why plain string comparison suffices. Find, Video and Audio return
 * pointers into the stored data, so a table must be loaded before use and must outlive them.
 */
#include "jobs/DeviceLimits.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "jobs/NumberText.h"
#include "platform/Text.h"

namespace halvex {

namespace {

// Has its own type so that LoadFromText catches malformed input only and lets other exceptions,
// such as a failed allocation, pass through.
struct TLimitsError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Changes ASCII letters only, so the result does not depend on the locale.
std::string Lower(std::string Text) {
  for (auto &c : Text)
    if (c >= 'A' && c <= 'Z')
      c = static_cast<char>(c - 'A' + 'a');
  return Text;
}

// Drops empty parts: "a,,b" gives a and b.
std::vector<std::string> Split(const std::string &Text, char Separator) {
  std::vector<std::string> parts;
  std::string part;
  std::istringstream in(Text);
  while (std::getline(in, part, Separator))
    if (!part.empty())
      parts.push_back(part);
  return parts;
}

// Zero is accepted here, unlike in ToNumber; in a limit field it reads the same as "-", no limit.
int64_t ToInteger(const std::string &Text, const char *Column) {
  int64_t value = 0;
  if (!TextToInteger(Text, value) || value < 0)
    throw TLimitsError(std::string(Column) + " \"" + Text + "\" is not a number");
  return value;
}

double ToNumber(const std::string &Text, const char *Column) {
  double value = 0;
  if (!TextToNumber(Text, value) || value <= 0)
    throw TLimitsError(std::string(Column) + " \"" + Text + "\" is not a number");
  return value;
}

std::pair<int, int> ToSize(const std::string &Text) {
  const size_t x = Text.find('x');
  if (x == std::string::npos)
    throw TLimitsError("size \"" + Text + "\" is not WxH");
  return {static_cast<int>(ToInteger(Text.substr(0, x), "width")),
          static_cast<int>(ToInteger(Text.substr(x + 1), "height"))};
}

std::vector<TCodecLimit> ToCodecs(const std::string &Text) {
  std::vector<TCodecLimit> codecs;
  for (const std::string &entry : Split(Text, ',')) {
    TCodecLimit limit;
    std::string rest = entry;
    const size_t at = rest.find('@');
    if (at != std::string::npos) {
      // Levels of every codec go through the H.264 reader, so "@5" is stored as 50 whatever the
      // codec.
      limit.Level = ParseH264Level(rest.substr(at + 1));
      if (limit.Level <= 0)
        throw TLimitsError("level in \"" + entry + "\" is not a level");
      rest.erase(at);
    }
    const size_t colon = rest.find(':');
    if (colon != std::string::npos) {
      limit.Profile = Lower(rest.substr(colon + 1));
      rest.erase(colon);
    }
    limit.Codec = Lower(rest);
    if (limit.Codec.empty())
      throw TLimitsError("empty codec in \"" + Text + "\"");
    codecs.push_back(limit);
  }
  return codecs;
}

// The exact column count makes the fixed indexes below valid, and splitting on blanks means no
// column is empty, so looking at its first character is fine. A "-" leaves the field at its
// default, which means no limit.
TDeviceLimits ParseLine(const std::vector<std::string> &Columns) {
  if (Columns.size() != 11)
    throw TLimitsError("11 columns expected, " + std::to_string(Columns.size()) + " found");
  TDeviceLimits d;
  auto given = [](const std::string &Column) { return Column != "-"; };
  d.ProfileID = static_cast<int>(ToInteger(Columns[0], "id"));
  if (given(Columns[1]))
    for (const auto &c : Split(Columns[1], ','))
      d.Containers.push_back(Lower(c));
  // "none" has to be tested before given(), which would accept it and read it as a codec name.
  if (Columns[2] == "none")
    d.NoVideo = true;
  else if (given(Columns[2]))
    d.VideoCodecs = ToCodecs(Columns[2]);
  if (given(Columns[3])) {
    if (Columns[3][0] == '=') {
      for (const auto &s : Split(Columns[3].substr(1), '|'))
        d.ExactSizes.push_back(ToSize(s));
      // The largest width and height are taken separately: "=640x480|480x640" gives 640 by 640,
      // which is not itself an allowed size. ExactSizes therefore still has to be consulted.
      for (const auto &s : d.ExactSizes) {
        d.MaxWidth = std::max(d.MaxWidth, s.first);
        d.MaxHeight = std::max(d.MaxHeight, s.second);
      }
    } else {
      const auto size = ToSize(Columns[3]);
      d.MaxWidth = size.first;
      d.MaxHeight = size.second;
    }
  }
  if (given(Columns[4])) {
    // An exact rate is also stored as the maximum, so code that looks only at MaxFrameRate stays
    // within it.
    if (Columns[4][0] == '=')
      d.ExactFrameRate = d.MaxFrameRate = ToNumber(Columns[4].substr(1), "frame rate");
    else
      d.MaxFrameRate = ToNumber(Columns[4], "frame rate");
  }
  if (given(Columns[5]))
    d.MaxVideoBitrate = ToInteger(Columns[5], "video kbps") * 1000;
  if (Columns[6] == "none")
    d.NoAudio = true;
  else if (given(Columns[6]))
    d.AudioCodecs = ToCodecs(Columns[6]);
  if (given(Columns[7]))
    d.MaxAudioBitrate = ToInteger(Columns[7], "audio kbps") * 1000;
  if (given(Columns[8]))
    for (const auto &r : Split(Columns[8], ','))
      d.SampleRates.push_back(static_cast<int>(ToInteger(r, "sample rate")));
  if (given(Columns[9]))
    d.MaxChannels = static_cast<int>(ToInteger(Columns[9], "channels"));
  if (given(Columns[10]))
    d.Aspects = Split(Columns[10], ',');
  return d;
}

// The first entry wins if a codec is listed twice. The pointer refers into the vector and dies
// with it.
const TCodecLimit *FindCodec(const std::vector<TCodecLimit> &Codecs, const std::string &Codec) {
  const std::string wanted = Lower(Codec);
  for (const auto &c : Codecs)
    if (c.Codec == wanted)
      return &c;
  return nullptr;
}

// The H.264 level limits: macroblocks per second, frame size in macroblocks, bit rate of the
// Baseline/Main profiles in kbit/s (High takes 1.25 times, High 10 three times, the 4:2:2 and
// 4:4:4 profiles four times).
struct TH264Level {
  int Level;
  int64_t MaxMBPS;
  int64_t MaxFS;
  int64_t MaxBR;
};
// The order matters: H264LevelFor returns the first row that fits, so rows must run from the
// weakest level to the strongest. Level 9 stands for 1b and sits after 1.0.
constexpr TH264Level H264Levels[] = {
    {10, 1485, 99, 64},         {9, 1485, 99, 128},         {11, 3000, 396, 192},       {12, 6000, 396, 384},
    {13, 11880, 396, 768},      {20, 11880, 396, 2000},     {21, 19800, 792, 4000},     {22, 20250, 1620, 4000},
    {30, 40500, 1620, 10000},   {31, 108000, 3600, 14000},  {32, 216000, 5120, 20000},  {40, 245760, 8192, 20000},
    {41, 245760, 8192, 50000},  {42, 522240, 8704, 50000},  {50, 589824, 22080, 135000}, {51, 983040, 36864, 240000},
    {52, 2073600, 36864, 240000}};

// Unknown profile names rank 0 and get factor 1, the strictest bit-rate limit.
double BitrateFactor(const std::string &Profile) {
  switch (H264ProfileRank(Profile)) {
  case 3:
    return 1.25;
  case 4:
    return 3;
  case 5:
  case 6:
    return 4;
  default:
    return 1;
  }
}

} // namespace

const TCodecLimit *TDeviceLimits::Video(const std::string &Codec) const { return FindCodec(VideoCodecs, Codec); }
const TCodecLimit *TDeviceLimits::Audio(const std::string &Codec) const { return FindCodec(AudioCodecs, Codec); }

bool TDeviceLimits::TakesContainer(const std::string &Container) const {
  return Containers.empty() || std::find(Containers.begin(), Containers.end(), Lower(Container)) != Containers.end();
}

int TDeviceLimits::NearestSampleRate(int Rate) const {
  if (SampleRates.empty())
    return Rate;
  int best = SampleRates.front();
  // On a tie the higher rate wins: with 22050 and 44100 allowed, 33075 is 11025 from both and
  // gives 44100.
  for (int r : SampleRates)
    if (std::abs(r - Rate) < std::abs(best - Rate) || (std::abs(r - Rate) == std::abs(best - Rate) && r > best))
      best = r;
  return best;
}

bool TDeviceLimitsTable::LoadFromFile(const std::string &FileName) {
  std::ifstream in(FileName, std::ios::binary);
  std::ostringstream buffer;
  if (in)
    buffer << in.rdbuf();
  // An empty file is not an error: copying nothing sets the fail state of buffer, not of in, and
  // the table loads with no entries.
  if (!in || in.bad()) {
    FLimits.clear();
    FLastError = "cannot read " + FileName;
    return false;
  }
  if (!LoadFromText(buffer.str())) {
    FLastError = FileName + ": " + FLastError;
    return false;
  }
  return true;
}

// Lines collect in a local map that replaces the table only after the last one parses. As the old
// table is cleared first, a failure leaves it empty rather than half filled.
bool TDeviceLimitsTable::LoadFromText(const std::string &Text) {
  FLimits.clear();
  FLastError.clear();
  std::istringstream in(Text);
  std::string line;
  int number = 0;
  std::map<int, TDeviceLimits> limits;
  while (std::getline(in, line)) {
    // Counted before blank and comment lines are skipped, so error messages give the line's true
    // position.
    ++number;
    const size_t hash = line.find('#');
    if (hash != std::string::npos)
      line.erase(hash);
    std::istringstream words(line);
    std::vector<std::string> columns;
    for (std::string word; words >> word;)
      columns.push_back(word);
    if (columns.empty())
      continue;
    try {
      TDeviceLimits d = ParseLine(columns);
      // emplace does not overwrite, so a repeated id is noticed and fails the load.
      if (!limits.emplace(d.ProfileID, d).second)
        throw TLimitsError("profile id " + std::to_string(d.ProfileID) + " given twice");
    } catch (const TLimitsError &e) {
      FLastError = "line " + std::to_string(number) + ": " + e.what();
      return false;
    }
  }
  FLimits = std::move(limits);
  return true;
}

// The pointer holds until the next load or Clear.
const TDeviceLimits *TDeviceLimitsTable::Find(int ProfileID) const {
  const auto it = FLimits.find(ProfileID);
  return it == FLimits.end() ? nullptr : &it->second;
}

std::string DeviceLimitsFileName(const std::string &ProgramFolder) { return ProgramFolder + "/limits.dat"; }

int H264ProfileRank(const std::string &Name) {
  const std::string n = Lower(Name);
  if (n == "baseline" || n == "constrained baseline")
    return 1;
  if (n == "main" || n == "extended")
    return 2;
  if (n == "high" || n == "progressive high" || n == "constrained high")
    return 3;
  if (n == "high10" || n == "high 10" || n == "high 10 intra")
    return 4;
  if (n == "high422" || n == "high 4:2:2" || n == "high 4:2:2 intra")
    return 5;
  if (n == "high444" || n == "high 4:4:4" || n == "high 4:4:4 predictive" || n == "high 4:4:4 intra")
    return 6;
  return 0;
}

std::string H264LevelText(int Level) {
  if (Level == 9)
    return "1b";
  return std::to_string(Level / 10) + "." + std::to_string(Level % 10);
}

// "3" and "3.0" give 30, while "31" is taken as it is. The number is not checked against the level
// table.
int ParseH264Level(const std::string &Text) {
  const std::string t = Lower(Text);
  if (t == "1b")
    return 9;
  double value = 0;
  if (!TextToNumber(t, value) || value <= 0)
    return 0;
  if (t.find('.') == std::string::npos && value >= 9)
    return static_cast<int>(value); // already x 10 ("31")
  // Rounded, not truncated, because fractions such as 4.1 have no exact binary form.
  return static_cast<int>(std::lround(value * 10));
}

// Example: 1280x720 at 30 fps is 80 x 45 = 3600 macroblocks and 108000 per second, exactly the
// limits of level 31. A peak of 16 Mbit/s exceeds that level's 14 Mbit/s for Main, giving 32, but
// fits the 17.5 Mbit/s of High, giving 31.
int H264LevelFor(int Width, int Height, double FrameRate, int64_t MaxBitrate, const std::string &Profile) {
  // Partial macroblocks count as whole ones: 1080 rows need 68, not 67.5.
  const int64_t mbW = (Width + 15) / 16, mbH = (Height + 15) / 16;
  const int64_t fs = mbW * mbH;
  const double mbps = static_cast<double>(fs) * FrameRate;
  const double factor = BitrateFactor(Profile);
  for (const auto &l : H264Levels) {
    if (l.Level == 9)
      continue; // 1b is only ever chosen by hand
    // No side longer than the square root of eight frames' worth of macroblocks.
    if (fs > l.MaxFS || mbW * mbW > 8 * l.MaxFS || mbH * mbH > 8 * l.MaxFS)
      continue;
    if (mbps > static_cast<double>(l.MaxMBPS) * 1.0001) // 29.97 vs 30 fps rounding
      continue;
    if (MaxBitrate > 0 && static_cast<double>(MaxBitrate) > l.MaxBR * 1000 * factor)
      continue;
    return l.Level;
  }
  return 0;
}

int64_t H264LevelMaxBitrate(int Level, const std::string &Profile) {
  for (const auto &l : H264Levels)
    if (l.Level == Level)
      return static_cast<int64_t>(l.MaxBR * 1000 * BitrateFactor(Profile));
  return 0;
}

// Ranks compare only within one codec: "main" is 1 for hevc but 2 for h264 and mpeg2video. Since 0
// means unknown, it must not be read as the lowest profile.
int CodecProfileRank(const std::string &Codec, const std::string &ProfileName) {
  const std::string c = Lower(Codec), p = Lower(ProfileName);
  if (c == "h264")
    return H264ProfileRank(p);
  if (c == "mpeg4")
    return p == "simple" || p == "simple profile" ? 1 : p == "advanced simple" || p == "advanced simple profile" ? 2 : 0;
  if (c == "hevc")
    return p == "main" ? 1 : p == "main 10" || p == "main10" ? 2 : p == "rext" ? 3 : 0;
  if (c == "vp9")
    return p == "profile 0" || p == "0" ? 1 : p == "profile 1" || p == "1" ? 2 : p == "profile 2" || p == "2" ? 3
                                                                                   : p == "profile 3" || p == "3" ? 4
                                                                                                                  : 0;
  if (c == "av1")
    return p == "main" ? 1 : p == "high" ? 2 : p == "professional" ? 3 : 0;
  if (c == "aac")
    return p == "lc" ? 1 : p == "he-aac" ? 2 : p == "he-aacv2" ? 3 : 0;
  if (c == "mpeg2video")
    return p == "simple" ? 1 : p == "main" ? 2 : p == "high" ? 3 : 0;
  return 0;
}

} // namespace halvex
