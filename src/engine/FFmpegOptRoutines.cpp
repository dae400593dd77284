// The option routines of TCustomFFmpegOpt (everything the table does not store directly), except
// -target and the preset files (FFmpegOptTarget.cpp, FFmpegOptPresets.cpp).
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstring>
#include <ctime>
#include <strings.h>

#include "engine/AVCodecStubs.h"
#include "engine/AVFormatStubs.h"
#include "engine/AVUtilStubs.h"
#include "engine/FFErrors.h"
#include "engine/FFLog.h"
#include "engine/FFmpegOpt.h"
#include "engine/FFmpegOptInternal.h"

namespace halvex {

using namespace optdetail;

namespace {

// Carries out the options that need more than storing a value. Some routines rewrite a name and
// feed it back through ParseOption or SetDefaultOption, some set process-wide FFmpeg state such as
// the log level, and others fill the per-file option set or fields of the task. Mapping routines
// look at the opened inputs, so those must be registered before the mapping options are parsed.
// Failures either return a negative code through OptionError, or leave through Fatal, which raises
// and never returns.
struct TLevelName {
  const char *Name;
  int Level;
};
const TLevelName LogLevelNames[] = {
    {"quiet", AV_LOG_QUIET},     {"panic", AV_LOG_PANIC}, {"fatal", AV_LOG_FATAL},     {"error", AV_LOG_ERROR},
    {"warning", AV_LOG_WARNING}, {"info", AV_LOG_INFO},   {"verbose", AV_LOG_VERBOSE}, {"debug", AV_LOG_DEBUG},
};

// Reads an optional "-" and decimal digits at Pos; the value saturates at the int range.
// False when there are no digits.
bool ReadInt(const std::string &Text, size_t &Pos, int &Value) {
  // Pos moves only on success, so a caller can treat the same position as other text when no
  // number is there. Reading "1:a" from 0 gives Value 1 and Pos 1.
  size_t p = Pos;
  bool negative = false;
  if (p < Text.size() && Text[p] == '-') {
    negative = true;
    ++p;
  }
  const size_t digits = p;
  long long v = 0;
  while (p < Text.size() && Text[p] >= '0' && Text[p] <= '9') {
    // Accumulation stops once v reaches 10000000000, which keeps the long long from overflowing,
    // while the loop still consumes the remaining digits. The clamp below then turns such a value
    // into INT_MAX or INT_MIN.
    if (v < 10000000000LL)
      v = v * 10 + (Text[p] - '0');
    ++p;
  }
  if (p == digits)
    return false;
  if (negative)
    v = -v;
  Value = static_cast<int>(std::max<long long>(INT_MIN, std::min<long long>(INT_MAX, v)));
  Pos = p;
  return true;
}

// Seconds as microseconds, rounded; false when the text is not a number or out of range.
bool SecondsToMicroseconds(const std::string &Text, int64_t &Us) {
  double seconds = 0;
  if (!ParseDouble(Text, seconds))
    return false;
  const double us = std::round(seconds * 1000000.0);
  // The bounds lie just inside the int64 range, so the cast below is defined. A huge input that
  // became infinite in the multiplication also fails here; "1.5" passes as 1500000.
  if (!(us > -9.2e18 && us < 9.2e18))
    return false;
  Us = static_cast<int64_t>(us);
  return true;
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Log level, debug, allocation limit, CPU flags

int TCustomFFmpegOpt::SetLogLevelText(const std::string &Arg) {
  // Names are compared exactly, including case; other text must be a whole number. The level
  // belongs to the FFmpeg library, so it changes for all tasks in the process.
  for (const TLevelName &item : LogLevelNames)
    if (Arg == item.Name) {
      ff::av_log_set_level(item.Level);
      return 0;
    }
  int level = 0;
  if (!ParseInt32(Arg, level))
    return AVERROR(EINVAL);
  ff::av_log_set_level(level);
  return 0;
}

int TCustomFFmpegOpt::OptLogLevel(TFileOptions &, const std::string &, const std::string &Arg) {
  if (SetLogLevelText(Arg) >= 0)
    return 0;
  std::string text = Format("Invalid loglevel \"%s\". Possible levels are numbers or:", Arg.c_str());
  // The list in the message comes from the same table that SetLogLevelText searches, so a name
  // added there shows up here too.
  for (const TLevelName &item : LogLevelNames)
    text += Format("\n\"%s\"", item.Name);
  return OptionError(llError, text, AVERROR(EINVAL));
}

int TCustomFFmpegOpt::OptDebug(TFileOptions &, const std::string &Name, const std::string &Arg) {
  // Besides raising the log level, the option is still handed on under its own name, so its
  // argument also reaches the catch-all.
  ff::av_log_set_level(AV_LOG_DEBUG);
  return SetDefaultOption(Name, Arg);
}

int TCustomFFmpegOpt::OptMaxAlloc(TFileOptions &, const std::string &, const std::string &Arg) {
  uint64_t bytes = 0;
  // The SIZE_MAX comparison matters where size_t is narrower than 64 bits; there the cast below
  // would cut off the high bits. The limit applies to the whole process.
  if (!ParseUInt64(Arg, bytes) || bytes > SIZE_MAX)
    return OptionError(llFatal, Format("Invalid max_alloc \"%s\".", Arg.c_str()), AVERROR(EINVAL));
  ff::av_max_alloc(static_cast<size_t>(bytes));
  return 0;
}

int TCustomFFmpegOpt::ForceCpuFlags(const std::string &Arg) {
  // Parse against the processor's own flags (not a set forced earlier), and force only flags the
  // processor has: code for a missing instruction set would crash the whole program.
  ff::av_force_cpu_flags(-1);
  const int detected = ff::av_get_cpu_flags();
  // Starting from the detected set gives relative texts, which add or remove single flags,
  // something to work on.
  unsigned flags = static_cast<unsigned>(detected);
  const int ret = ff::av_parse_cpu_caps(&flags, Arg.c_str());
  if (ret < 0)
    return ret;
  // With detected flags 0x3 and a parsed set of 0x5, missing is 0x4 and the forced set becomes
  // 0x1. The unsupported flag costs a warning, not a failure.
  const unsigned missing = flags & ~static_cast<unsigned>(detected);
  if (missing)
    Log(llWarning, Format("cpuflags: 0x%x not supported by this processor, ignored", missing));
  ff::av_force_cpu_flags(static_cast<int>(flags & static_cast<unsigned>(detected)));
  return 0;
}

int TCustomFFmpegOpt::OptCpuFlags(TFileOptions &, const std::string &, const std::string &Arg) {
  const int ret = ForceCpuFlags(Arg);
  if (ret < 0)
    return OptionError(llError, Format("Invalid cpuflags \"%s\": %s", Arg.c_str(), FFErrorText(ret).c_str()), ret);
  return 0;
}

int TCustomFFmpegOpt::OptDefault(TFileOptions &, const std::string &Name, const std::string &Arg) {
  return SetDefaultOption(Name, Arg);
}

// ---------------------------------------------------------------------------------------------
// Informational, rejected, ignored and removed options

int TCustomFFmpegOpt::OptInformational(TFileOptions &, const std::string &Name, const std::string &) {
  // Returning 0 lets parsing go on after the warning, whereas OptRejected makes the same kind of
  // option an error.
  Log(llWarning, Format("options \"%s\" not supported, ignore", Name.c_str()));
  return 0;
}

int TCustomFFmpegOpt::OptRejected(TFileOptions &, const std::string &Name, const std::string &) {
  return OptionError(llError, Format("options \"%s\" not supported", Name.c_str()), AVERROR(EINVAL));
}

int TCustomFFmpegOpt::OptIgnored(TFileOptions &, const std::string &, const std::string &) { return 0; }

int TCustomFFmpegOpt::OptRemovedCrop(TFileOptions &, const std::string &Name, const std::string &) {
  return OptionError(llError, Format("Option \"%s\" has been removed, use the crop filter instead", Name.c_str()),
                     AVERROR(EINVAL));
}

int TCustomFFmpegOpt::OptRemovedPad(TFileOptions &, const std::string &Name, const std::string &) {
  return OptionError(llError, Format("Option \"%s\" has been removed, use the pad filter instead", Name.c_str()),
                     AVERROR(EINVAL));
}

// ---------------------------------------------------------------------------------------------
// Shortcuts and ambiguous names

int TCustomFFmpegOpt::OptStreamShortcut(TFileOptions &, const std::string &Name, const std::string &Arg) {
  static const struct {
    const char *Shortcut;
    const char *Option;
  } shortcuts[] = {
      {"vcodec", "codec:v"}, {"acodec", "codec:a"},   {"scodec", "codec:s"},   {"dcodec", "codec:d"},
      {"vframes", "frames:v"}, {"aframes", "frames:a"}, {"dframes", "frames:d"}, {"aq", "q:a"},
      {"vf", "filter:v"},    {"af", "filter:a"},
  };
  // The specifier is dropped before the lookup because the replacement name brings its own:
  // "vcodec" becomes "codec:v".
  const std::string base = BaseName(Name);
  for (const auto &item : shortcuts)
    if (base == item.Shortcut) {
      const int ret = ParseOption(item.Option, &Arg);
      // ParseOption returns 1 when it consumed the argument, but a routine reports only success or
      // failure, so positive results become 0. The other routines that call ParseOption do the
      // same.
      return ret < 0 ? ret : 0;
    }
  return OptionError(llError, Format("Unrecognized option \"%s\"", Name.c_str()), AVERROR(EINVAL));
}

int TCustomFFmpegOpt::OptTagShortcut(TFileOptions &, const std::string &Name, const std::string &Arg) {
  // vtag -> tag:v, vbsf -> bsf:v ...
  const std::string base = BaseName(Name);
  // Moves the leading stream letter behind the rest of the name, so this works only for names
  // whose first letter is the stream type.
  const int ret = ParseOption(base.substr(1) + ":" + base.substr(0, 1), &Arg);
  return ret < 0 ? ret : 0;
}

int TCustomFFmpegOpt::OptBitrate(TFileOptions &, const std::string &Name, const std::string &Arg) {
  // Only the bare name is ambiguous and falls back to video. A name with a specifier, such as
  // "b:a", goes on unchanged.
  if (Name == "b") {
    Log(llWarning, "Please use -b:a or -b:v, -b is ambiguous");
    return SetDefaultOption("b:v", Arg);
  }
  return SetDefaultOption(Name, Arg);
}

int TCustomFFmpegOpt::OptQScale(TFileOptions &, const std::string &Name, const std::string &Arg) {
  int ret;
  if (Name == "qscale") {
    Log(llWarning, "Please use -q:a or -q:v, -qscale is ambiguous");
    ret = ParseOption("q:v", &Arg);
  } else {
    // Six is the length of "qscale", so the remainder is the specifier with its colon. The result
    // goes through ParseOption, not the catch-all, because -q has its own per-stream list in the
    // file options.
    ret = ParseOption("q" + Name.substr(6), &Arg); // qscale:a -> q:a
  }
  return ret < 0 ? ret : 0;
}

int TCustomFFmpegOpt::OptProfile(TFileOptions &, const std::string &Name, const std::string &Arg) {
  // As with -b, a name without a specifier is taken as the video option, and a name with one is
  // passed on untouched.
  if (Name == "profile") {
    Log(llWarning, "Please use -profile:a or -profile:v, -profile is ambiguous");
    return SetDefaultOption("profile:v", Arg);
  }
  return SetDefaultOption(Name, Arg);
}

// ---------------------------------------------------------------------------------------------
// Audio layout, time code, video sync, deinterlacing, statistics, capture devices

int TCustomFFmpegOpt::OptChannelLayout(TFileOptions &, const std::string &Name, const std::string &Arg) {
  uint64_t mask = 0;
  int channels = 0;
  AVChannelLayout layout{};
  // Only a layout in native order has a channel mask in u.mask; for other orders that union member
  // means something else. "stereo" gives mask 3 and 2 channels.
  if (ff::av_channel_layout_from_string(&layout, Arg.c_str()) == 0 && layout.order == AV_CHANNEL_ORDER_NATIVE) {
    mask = layout.u.mask;
    channels = layout.nb_channels;
  }
  // Uninit also resets the structure, so the second attempt below starts from a blank layout
  // whether or not the first one succeeded.
  ff::av_channel_layout_uninit(&layout);
  if (!mask) {
    uint64_t number = 0;
    // Second attempt: the argument is read as a decimal mask. Zero is refused, because a mask of 0
    // means "not found" in the check that follows.
    if (ParseUInt64(Arg, number) && number && ff::av_channel_layout_from_mask(&layout, number) == 0) {
      mask = number;
      channels = layout.nb_channels;
    }
    ff::av_channel_layout_uninit(&layout);
  }
  if (!mask || channels <= 0)
    return OptionError(llError, Format("Unknown channel layout: %s", Arg.c_str()), AVERROR(EINVAL));
  int ret = SetDefaultOption(Name, Format("%llu", static_cast<unsigned long long>(mask)));
  if (ret < 0)
    return ret;
  // The channel count goes to -ac with the same stream specifier.
  const std::string specifier = SpecifierOf(Name);
  // Keeps both settings on the same streams: "channel_layout:a:1" leads to "ac:a:1", while a name
  // without a colon leads to plain "ac".
  const std::string acName = Name.find(':') == std::string::npos ? "ac" : "ac:" + specifier;
  const std::string count = Format("%d", channels);
  ret = ParseOption(acName, &count);
  return ret < 0 ? ret : 0;
}

int TCustomFFmpegOpt::OptTimecode(TFileOptions &, const std::string &, const std::string &Arg) {
  // One argument feeds two places: a "timecode" tag in the file's global metadata, and the codec
  // option gop_timecode. If the tag cannot be stored, the codec option is not set either.
  const std::string tag = "timecode=" + Arg;
  const int ret = ParseOption("metadata:g", &tag);
  if (ret < 0)
    return ret;
  return SetDefaultOption("gop_timecode", Arg);
}

int TCustomFFmpegOpt::OptVSync(TFileOptions &, const std::string &Name, const std::string &Arg) {
  static const struct {
    const char *Name;
    int Method;
  } methods[] = {{"cfr", 1}, {"vfr", 2}, {"passthrough", 0}, {"drop", 255}};
  for (const auto &item : methods)
    if (SameTextNoCase(Arg, item.Name)) {
      VideoSyncMethod = item.Method;
      return 0;
    }
  // A number is taken whatever an earlier -vsync chose; anything else fails.
  int method = 0;
  // Accepts -1 to 2 and 255, so "3" is refused. VideoSyncMethod is written only after the check
  // and keeps its earlier value on failure.
  if (ParseInt32(Arg, method) && ((method >= -1 && method <= 2) || method == 255)) {
    VideoSyncMethod = method;
    return 0;
  }
  (void)Name;
  return OptionError(llError, Format("The value for \"%s\" was \"%s\" which is invalid", "vsync", Arg.c_str()),
                     AVERROR(EINVAL));
}

int TCustomFFmpegOpt::OptDeinterlace(TFileOptions &, const std::string &Name, const std::string &) {
  Log(llWarning, Format("-%s is deprecated, use -filter:v yadif instead", Name.c_str()));
  // The deprecated option still takes effect through this flag; the warning only points to the
  // replacement.
  DoDeinterlace = 1;
  return 0;
}

int TCustomFFmpegOpt::OptVStats(TFileOptions &, const std::string &, const std::string &) {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  // localtime_r fills the local buffer instead of a shared static one, so tasks on other threads
  // cannot disturb it. At 09:05:07 the name becomes "vstats_090507.log".
  localtime_r(&now, &local);
  VStatsFilename = Format("vstats_%02d%02d%02d.log", local.tm_hour, local.tm_min, local.tm_sec);
  return 0;
}

int TCustomFFmpegOpt::OptVStatsFile(TFileOptions &, const std::string &, const std::string &Arg) {
  VStatsFilename = Arg;
  return 0;
}

int TCustomFFmpegOpt::OptVideoChannel(TFileOptions &, const std::string &, const std::string &Arg) {
  Log(llWarning, "This option is deprecated, use -channel.");
  return SetDefaultOption("channel", Arg);
}

int TCustomFFmpegOpt::OptVideoStandard(TFileOptions &, const std::string &, const std::string &Arg) {
  Log(llWarning, "This option is deprecated, use -standard.");
  return SetDefaultOption("standard", Arg);
}

// ---------------------------------------------------------------------------------------------
// Stream mapping and output options

int TCustomFFmpegOpt::OptMap(TFileOptions &O, const std::string &, const std::string &Arg) {
  std::string map = Arg;
  bool negative = false;
  // The leading minus is removed first, so that ReadInt does not take it as the sign of the file
  // index: "-0:a" becomes a negative map of "0:a".
  if (!map.empty() && map[0] == '-') {
    negative = true;
    map.erase(0, 1);
  }
  // The sync stream first: the first stream of the sync file that matches.
  int syncFile = -1;
  int syncStream = 0;
  const size_t comma = map.find(',');
  if (comma != std::string::npos) {
    const std::string sync = map.substr(comma + 1);
    map.resize(comma);
    size_t pos = 0;
    if (!ReadInt(sync, pos, syncFile))
      syncFile = 0; // no number: file 0, the rest is the specifier
    // Fatal does not return, so after this check the index is in range and the context pointer is
    // not null; the code below relies on both.
    if (syncFile < 0 || syncFile >= InputFileCount() || !InputFormatContext(syncFile))
      Fatal(Format("Invalid sync file index: %d.", syncFile));
    if (pos < sync.size())
      ++pos; // the separator before the specifier
    const std::string specifier = sync.substr(pos);
    AVFormatContext *ctx = InputFormatContext(syncFile);
    unsigned i = 0;
    for (; i < ctx->nb_streams; ++i)
      if (CheckStreamSpecifier(ctx, ctx->streams[i], specifier) == 1) {
        syncStream = static_cast<int>(i);
        break;
      }
    // The loop leaves i at nb_streams only when no stream matched, which includes a sync file that
    // has no streams.
    if (i == ctx->nb_streams)
      Fatal(Format("Sync stream specification in map %s does not match any streams.", Arg.c_str()));
  }

  bool matched = false;
  if (!map.empty() && map[0] == '[') {
    // The output of a complex filter graph.
    const size_t close = map.find(']', 1);
    if (close == std::string::npos)
      Fatal(Format("Invalid output link label: %s.", map.c_str()));
    TStreamMap m;
    // "[out]" is stored as "out". The indexes keep their default of -1, which tells this entry
    // apart from one that names an input stream.
    m.LinkLabel = map.substr(1, close - 1);
    O.StreamMaps.push_back(m);
    matched = true;
  } else {
    size_t pos = 0;
    int file = 0;
    if (!ReadInt(map, pos, file))
      file = 0; // no number: file 0, the rest is the specifier
    if (file < 0 || file >= InputFileCount() || !InputFormatContext(file))
      Fatal(Format("Invalid input file index: %d.", file));
    // "0:v" gives specifier "v", and so does plain "v", with file 0 assumed. "0" gives an empty
    // specifier, which selects every stream of the file.
    const std::string specifier = pos < map.size() && map[pos] == ':' ? map.substr(pos + 1) : map.substr(pos);
    AVFormatContext *ctx = InputFormatContext(file);
    if (negative) {
      // Disable maps collected before that this one matches.
      for (TStreamMap &m : O.StreamMaps) {
        // Having any earlier map counts as a match, so a negative map is fatal only when nothing
        // was mapped before it. That makes option order matter: "-map 0" has to come before "-map
        // -0:a".
        matched = true;
        // Filter graph outputs are passed over, and the index is checked against nb_streams before
        // it is used on the array. Entries are flagged, not erased, so the others keep their
        // positions.
        if (m.LinkLabel.empty() && m.FileIndex == file && m.StreamIndex >= 0 &&
            static_cast<unsigned>(m.StreamIndex) < ctx->nb_streams &&
            CheckStreamSpecifier(ctx, ctx->streams[m.StreamIndex], specifier) > 0)
          m.Disabled = true;
      }
    } else {
      for (unsigned i = 0; i < ctx->nb_streams; ++i) {
        if (CheckStreamSpecifier(ctx, ctx->streams[i], specifier) <= 0)
          continue;
        TStreamMap m;
        m.FileIndex = file;
        m.StreamIndex = static_cast<int>(i);
        // Without a sync part each stream is its own sync reference. For a file with two streams,
        // "-map 0" adds entries 0.0 and 0.1, each syncing to itself; "-map 0,1" would give both
        // the first stream of file 1.
        m.SyncFileIndex = syncFile >= 0 ? syncFile : file;
        m.SyncStreamIndex = syncFile >= 0 ? syncStream : static_cast<int>(i);
        O.StreamMaps.push_back(m);
        matched = true;
      }
    }
  }
  if (!matched)
    Fatal(Format("Stream map \"%s\" matches no streams.", Arg.c_str()));
  return 0;
}

int TCustomFFmpegOpt::OptMapChannel(TFileOptions &O, const std::string &, const std::string &Arg) {
  const char *usage = "Syntax error, mapchan usage: [file.stream.channel|-1][:syncfile.syncstream]";
  TAudioChannelMap m;
  size_t pos = 0;
  // The output stream part ":file.stream" is optional in both forms.
  auto readOutput = [&](size_t p) -> bool {
    // Ending here is valid and leaves the output indexes at -1, meaning any. Otherwise
    // ":file.stream" must follow and use up the whole argument, so trailing text is a syntax
    // error.
    if (p == Arg.size())
      return true;
    if (Arg[p] != ':')
      return false;
    ++p;
    if (!ReadInt(Arg, p, m.OFileIndex) || p >= Arg.size() || Arg[p] != '.')
      return false;
    ++p;
    return ReadInt(Arg, p, m.OStreamIndex) && p == Arg.size();
  };
  int first = 0;
  if (!ReadInt(Arg, pos, first))
    Fatal(usage);
  // "-1" and "-1:0.1" are muted channels. "-1.0.0" does not match this form and ends at the file
  // index check further down.
  if (first == -1 && (pos == Arg.size() || Arg[pos] == ':')) {
    // A muted channel.
    if (!readOutput(pos))
      Fatal(usage);
    m.ChannelIndex = -1;
    O.AudioChannelMaps.push_back(m);
    return 0;
  }
  m.FileIndex = first;
  if (pos >= Arg.size() || Arg[pos] != '.')
    Fatal(usage);
  ++pos;
  if (!ReadInt(Arg, pos, m.StreamIndex) || pos >= Arg.size() || Arg[pos] != '.')
    Fatal(usage);
  ++pos;
  // For "0.1.0:0.2" the fields are now file 0, stream 1, channel 0 and output 0.2.
  if (!ReadInt(Arg, pos, m.ChannelIndex) || !readOutput(pos))
    Fatal(usage);

  // The checks run from file to stream to type to channel, because each one makes the access in
  // the next valid. Nothing is added to the list until all have passed.
  if (m.FileIndex < 0 || m.FileIndex >= InputFileCount() || !InputFormatContext(m.FileIndex))
    Fatal(Format("mapchan: invalid input file index: %d", m.FileIndex));
  AVFormatContext *ctx = InputFormatContext(m.FileIndex);
  if (m.StreamIndex < 0 || static_cast<unsigned>(m.StreamIndex) >= ctx->nb_streams)
    Fatal(Format("mapchan: invalid input file stream index #%d.%d", m.FileIndex, m.StreamIndex));
  const AVStream *st = ctx->streams[m.StreamIndex];
  if (st->codecpar->codec_type != AVMEDIA_TYPE_AUDIO)
    Fatal(Format("mapchan: stream #%d.%d is not an audio stream.", m.FileIndex, m.StreamIndex));
  if (m.ChannelIndex < 0 || m.ChannelIndex >= st->codecpar->ch_layout.nb_channels)
    Fatal(Format("mapchan: invalid audio channel #%d.%d.%d", m.FileIndex, m.StreamIndex, m.ChannelIndex));
  O.AudioChannelMaps.push_back(m);
  return 0;
}

int TCustomFFmpegOpt::OptAttach(TFileOptions &O, const std::string &, const std::string &Arg) {
  // Only the name is recorded at this point; the file is not opened or checked here.
  O.Attachments.push_back(Arg);
  return 0;
}

int TCustomFFmpegOpt::OptStreamId(TFileOptions &O, const std::string &Name, const std::string &Arg) {
  constexpr int maxStreams = 1024;
  const size_t colon = Arg.find(':');
  if (colon == std::string::npos)
    Fatal(Format("Invalid value \"%s\" for option \"%s\", required syntax is \"index:value\"", Arg.c_str(),
                 Name.c_str()));
  // Returns only numbers inside the given range, since both failures raise through Fatal. The two
  // calls below can therefore use the result without further tests.
  auto number = [&](const std::string &Text, int Min, int Max) {
    int v = 0;
    if (!ParseInt32(Text, v))
      Fatal(Format("Expected integer for %s but found %s", Name.c_str(), Text.c_str()));
    if (v < Min || v > Max)
      Fatal(Format("The value for \"%s\" was \"%s\" which is not within %d - %d", Name.c_str(), Text.c_str(), Min,
                   Max));
    return v;
  };
  // The upper limit of 1023 bounds how far a single option can grow StreamIdMap.
  const int index = number(Arg.substr(0, colon), 0, maxStreams - 1);
  const int value = number(Arg.substr(colon + 1), 0, INT_MAX);
  // Gaps are filled with 0, which means unset: "2:33" on an empty map gives 0, 0, 33. Repeating an
  // index overwrites its earlier id.
  if (O.StreamIdMap.size() <= static_cast<size_t>(index))
    O.StreamIdMap.resize(static_cast<size_t>(index) + 1, 0);
  O.StreamIdMap[static_cast<size_t>(index)] = value;
  return 0;
}

int TCustomFFmpegOpt::OptRecordingTimestamp(TFileOptions &, const std::string &Name, const std::string &Arg) {
  int64_t us = 0;
  // The last argument 0 asks for a date, not a duration, so the result is microseconds since the
  // Unix epoch.
  if (ff::av_parse_time(&us, Arg.c_str(), 0) < 0)
    Fatal(Format("Invalid %s specification for %s: %s", "date", Name.c_str(), Arg.c_str()));
  const std::time_t seconds = static_cast<std::time_t>(us / 1000000);
  std::tm utc{};
  char text[128] = {};
  // strftime returns 0 when the text does not fit the buffer, which is handled like a date that
  // gmtime_r cannot convert. Time 0 gives "creation_time=1970-01-01T00:00:00+0000".
  if (!gmtime_r(&seconds, &utc) || !std::strftime(text, sizeof text, "creation_time=%Y-%m-%dT%H:%M:%S%z", &utc))
    Fatal(Format("Invalid %s specification for %s: %s", "date", Name.c_str(), Arg.c_str()));
  const std::string tag = text;
  const int ret = ParseOption("metadata", &tag);
  if (ret < 0)
    return ret;
  Log(llWarning, Format("%s is deprecated, set the \"creation_time\" metadata tag instead.", Name.c_str()));
  return 0;
}

int TCustomFFmpegOpt::OptFilterComplex(TFileOptions &, const std::string &, const std::string &Arg) {
  FilterGraphDescs.push_back(Arg);
  return 0;
}

int TCustomFFmpegOpt::OpenProgressSink(const std::string &Url, AVIOContext **Context) {
  // The callback lets a blocked open or write be interrupted; with a null callback there is no
  // such way out.
  return ff::avio_open2(Context, Url.c_str(), AVIO_FLAG_WRITE, WriteInterruptCallback(), nullptr);
}

int TCustomFFmpegOpt::OptProgress(TFileOptions &, const std::string &, const std::string &Arg) {
  // "-" follows the command-line habit for standard output, which FFmpeg's pipe protocol uses when
  // writing with no descriptor given.
  const std::string url = Arg == "-" ? "pipe:" : Arg;
  AVIOContext *avio = nullptr;
  const int ret = OpenProgressSink(url, &avio);
  if (ret < 0)
    return OptionError(llError,
                       Format("Failed to open progress URL \"%s\": %s", url.c_str(), FFErrorText(ret).c_str()), ret);
  // The earlier sink is closed only after the new one has opened, so a failed -progress leaves the
  // running sink in place.
  if (ProgressAVIO)
    ff::avio_closep(&ProgressAVIO); // a later -progress replaces the earlier sink
  ProgressAVIO = avio;
  return 0;
}

// ---------------------------------------------------------------------------------------------
// The engine's own options

int TCustomFFmpegOpt::OptTimeStart(TFileOptions &O, const std::string &, const std::string &Arg) {
  int64_t us = 0;
  // The argument is plain seconds: "90.5" stores 90500000, while a clock form such as "00:01:30"
  // is not a number and fails.
  if (!SecondsToMicroseconds(Arg, us))
    return OptionError(llError, Format("'%s' is not a valid floating point value", Arg.c_str()), AVERROR(EINVAL));
  O.StartTime = us;
  return 0;
}

int TCustomFFmpegOpt::OptTimeLength(TFileOptions &O, const std::string &, const std::string &Arg) {
  int64_t us = 0;
  // Uses the same conversion as the start time. On failure RecordingTime is left as it was, which
  // is "no limit" unless an earlier option set it.
  if (!SecondsToMicroseconds(Arg, us))
    return OptionError(llError, Format("'%s' is not a valid floating point value", Arg.c_str()), AVERROR(EINVAL));
  O.RecordingTime = us;
  return 0;
}

int TCustomFFmpegOpt::OptVideoHook(TFileOptions &, const std::string &, const std::string &Arg) {
  constexpr size_t maxParts = 254;
  std::vector<std::string> parts;
  // A single "|" anywhere switches to bar-separated parts, where blanks belong to the part and
  // empty parts are kept: "m|a b||c" gives "m", "a b", "" and "c".
  if (Arg.find('|') != std::string::npos) {
    size_t start = 0;
    for (;;) {
      const size_t bar = Arg.find('|', start);
      parts.push_back(Arg.substr(start, bar == std::string::npos ? std::string::npos : bar - start));
      if (bar == std::string::npos)
        break;
      start = bar + 1;
    }
  } else {
    // Without a bar, runs of blanks and tabs separate the parts, so no empty part can arise.
    // Quotes have no special meaning here.
    size_t i = 0;
    while (i < Arg.size()) {
      while (i < Arg.size() && (Arg[i] == ' ' || Arg[i] == '\t'))
        ++i;
      const size_t start = i;
      while (i < Arg.size() && Arg[i] != ' ' && Arg[i] != '\t')
        ++i;
      if (i > start)
        parts.push_back(Arg.substr(start, i - start));
    }
  }
  // The first part is the module file and must not be blank, so "|x" is refused even though it has
  // two parts. The count limit includes the module itself.
  if (parts.empty() || Trim(parts[0]).empty() || parts.size() > maxParts)
    return OptionError(llFatal, "Failed to add video hook function: " + Arg, AVERROR(EINVAL));
  VideoHookArgs.push_back(std::move(parts));
  return 0;
}

int TCustomFFmpegOpt::OptVideoHookBitsPixel(TFileOptions &, const std::string &, const std::string &Arg) {
  int bits = 0;
  // The text must be a whole 32-bit number; on failure the previous setting stays.
  if (!ParseInt32(Arg, bits))
    return OptionError(llError, Format("'%s' is not a valid integer value", Arg.c_str()), AVERROR(EINVAL));
  VideoHookBitsPixel = bits;
  return 0;
}

} // namespace halvex
