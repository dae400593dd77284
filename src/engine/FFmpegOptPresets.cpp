// Preset lines: the Presets text of an option record and the preset files of -apre/-vpre/-spre/-fpre.
#include <sys/stat.h>

#include <cerrno>
#include <fstream>
#include <iterator>

#include "engine/FFLog.h"
#include "engine/FFmpegOpt.h"
#include "engine/FFmpegOptInternal.h"

namespace halvex {

using namespace optdetail;

namespace {

// A preset file larger than this is not a preset file.
constexpr off_t MaxPresetFileBytes = 1 << 20;

// Turns preset text, either a task's Presets text or the content of a preset file, into option
// calls. Both entry points hand their text to ApplyPresetText, which splits it into lines, cuts
// each usable line into key and value, and passes the four codec names to ParseOption and the
// other keys to SetDefaultOption. Failures are collected in a local string that becomes
// FLastOptionError at the end. StrictOptions decides whether the first bad line stops the run, and
// ParsePresets then raises the collected text as an exception.
std::vector<std::string> SplitPresetLines(const std::string &Text) {
  // "<CRLF>" counts as a line break.
  std::string text;
  text.reserve(Text.size());
  for (size_t i = 0; i < Text.size();) {
    if (Text.compare(i, 6, "<CRLF>") == 0) {
      text += '\n';
      i += 6;
    } else {
      text += Text[i++];
    }
  }
  std::vector<std::string> lines;
  size_t start = 0;
  // Running i up to and including text.size() flushes the last line, which has no break after it.
  // A CR LF pair yields an extra empty line, which the caller skips.
  for (size_t i = 0; i <= text.size(); ++i)
    if (i == text.size() || text[i] == '\n' || text[i] == '\r') {
      lines.push_back(text.substr(start, i - start));
      start = i + 1;
    }
  return lines;
}

} // namespace

int TCustomFFmpegOpt::ParsePresets(const std::string &Text) {
  Log(llInfo, "ParsePresets: " + Text);
  FLastOptionError.clear();
  const int ret = ApplyPresetText(Text, std::string());
  if (ret < 0 && StrictOptions)
    throw FFmpegException(FLastOptionError.empty() ? "Failed to parse presets" : FLastOptionError);
  return ret < 0 ? ret : 0;
}

int TCustomFFmpegOpt::ApplyPresetText(const std::string &Text, const std::string &FileName) {
  const bool fromFile = !FileName.empty();
  std::string collected;
  int result = 0;
  // Once a line has failed, result stays at EINVAL even when later lines succeed, so a non-strict
  // run applies the good lines and still reports failure.
  auto fail = [&](const std::string &Message) {
    Log(llError, Message);
    if (!collected.empty())
      collected += '\n';
    collected += Message;
    result = AVERROR(EINVAL);
  };
  for (const std::string &raw : SplitPresetLines(Trim(Text))) {
    const std::string line = Trim(raw);
    if (line.empty() || line[0] == '#')
      continue;
    // Only the first "=" separates, so "a=b=c" gives key "a" and value "b=c". A line with no "="
    // leaves both texts empty and fails the next check.
    const size_t eq = line.find('=');
    const std::string key = eq == std::string::npos ? std::string() : Trim(line.substr(0, eq));
    const std::string value = eq == std::string::npos ? std::string() : Trim(line.substr(eq + 1));
    if (key.empty() || value.empty()) {
      fail(fromFile ? Format("%s: Invalid syntax: \"%s\"", FileName.c_str(), line.c_str())
                    : Format("Invalid syntax: \"%s\"", line.c_str()));
      if (StrictOptions)
        break;
      continue;
    }
    if (fromFile)
      Log(llDebug, Format("ffpreset[%s]: set \"%s\" = \"%s\"", FileName.c_str(), key.c_str(), value.c_str()));
    int ret;
    if (SameTextNoCase(key, "acodec") || SameTextNoCase(key, "vcodec") || SameTextNoCase(key, "scodec") ||
        SameTextNoCase(key, "dcodec")) {
      // The lowered first letter becomes the stream specifier: "VCODEC=copy" is parsed as option
      // "codec:v" with "copy".
      const char type = static_cast<char>(std::tolower(static_cast<unsigned char>(key[0])));
      ret = ParseOption(std::string("codec:") + type, &value);
    } else {
      ret = SetDefaultOption(key, value);
    }
    if (ret < 0) {
      const std::string what =
          Format("Invalid option or argument: \"%s\", parsed as \"%s\" = \"%s\"", line.c_str(), key.c_str(),
                 value.c_str());
      fail(fromFile ? FileName + ": " + what : what);
      if (StrictOptions)
        break;
    }
  }
  // Replaces whatever single message the nested option calls left, so the caller sees the failures
  // of all lines tried, or an empty text after success.
  FLastOptionError = collected;
  return result;
}

int TCustomFFmpegOpt::OptPresetFile(TFileOptions &, const std::string &, const std::string &Arg) {
  struct stat info {};
  // The regular-file test keeps directories and devices away from the read below, which runs to
  // end of file.
  if (Arg.empty() || ::stat(Arg.c_str(), &info) != 0 || !S_ISREG(info.st_mode))
    return OptionError(llError, Format("Preset file \"%s\" not found", Arg.c_str()), AVERROR(ENOENT));
  if (info.st_size > MaxPresetFileBytes)
    return OptionError(llError, Format("Preset file \"%s\" is too large", Arg.c_str()), AVERROR(EINVAL));
  std::ifstream file(Arg, std::ios::binary);
  if (!file)
    return OptionError(llError, Format("Preset file \"%s\" not found", Arg.c_str()), AVERROR(ENOENT));
  const std::string text{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
  return ApplyPresetText(text, Arg);
}

} // namespace halvex
