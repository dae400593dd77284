/*
 * Turns ffmpeg-style option text into settings on the task object, in its per-file options and in
 * four libav holders for codec, format, scaler and resampler options. ParseOptions splits the
 * text, pre-scans for log level and CPU flags, then hands the tokens one by one to ParseOption,
 * which picks a table entry and lets StoreValue convert and store the argument. SetDefaultOption
 * looks a name up in the libraries' own option tables, and FilterCodecOptions later picks from the
 * collected codec options those that fit one stream. The holders are filled while one file's
 * options are read, so their contents have to be used before ResetFileOptions rebuilds them.
 */
#include "engine/FFmpegOpt.h"

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <strings.h>
#include <type_traits>

#include "engine/AVCodecStubs.h"
#include "engine/AVFormatStubs.h"
#include "engine/AVUtilStubs.h"
#include "engine/FFErrors.h"
#include "engine/FFLoad.h"
#include "engine/FFLog.h"
#include "engine/FFmpegOptInternal.h"
#include "engine/SwResampleStubs.h"
#include "engine/SwScaleStubs.h"
#include "platform/Text.h"

namespace halvex {

// ---------------------------------------------------------------------------------------------
// Helpers

namespace optdetail {

namespace {
// std::from_chars takes no leading plus, so one is skipped by hand. Value is written on success
// alone, which lets callers keep a default in it.
template <class T> bool ParseInteger(const std::string &Text, T &Value) {
  const char *first = Text.data();
  const char *last = first + Text.size();
  if (first != last && *first == '+')
    ++first;
  if (first == last || *first == '+')
    return false;
  if constexpr (std::is_unsigned_v<T>) {
    if (*first == '-')
      return false;
  }
  T v{};
  const auto res = std::from_chars(first, last, v, 10);
  // The whole text must be consumed: "12" passes, "12k" stops at the k and fails. Overflow also
  // lands here through res.ec.
  if (res.ec != std::errc() || res.ptr != last)
    return false;
  Value = v;
  return true;
}

// Accepts fixed and exponent notation whatever the locale, so "1e3" gives 1000. from_chars would
// also read "inf" and "nan"; the isfinite test turns those down.
template <class T> bool ParseReal(const std::string &Text, T &Value) {
  const char *first = Text.data();
  const char *last = first + Text.size();
  if (first != last && *first == '+')
    ++first;
  if (first == last || *first == '+')
    return false;
  T v{};
  const auto res = std::from_chars(first, last, v, std::chars_format::general);
  if (res.ec != std::errc() || res.ptr != last || !std::isfinite(v))
    return false;
  Value = v;
  return true;
}
} // namespace

bool ParseInt32(const std::string &Text, int &Value) { return ParseInteger(Text, Value); }
bool ParseInt64(const std::string &Text, int64_t &Value) { return ParseInteger(Text, Value); }
bool ParseUInt64(const std::string &Text, uint64_t &Value) { return ParseInteger(Text, Value); }
bool ParseFloat(const std::string &Text, float &Value) { return ParseReal(Text, Value); }
bool ParseDouble(const std::string &Text, double &Value) { return ParseReal(Text, Value); }

std::string Trim(const std::string &Text) {
  size_t first = 0;
  size_t last = Text.size();
  // Control characters count as blanks too. The unsigned cast keeps UTF-8 bytes from 0x80 up from
  // turning negative and being trimmed where char is signed.
  while (first < last && static_cast<unsigned char>(Text[first]) <= ' ')
    ++first;
  while (last > first && static_cast<unsigned char>(Text[last - 1]) <= ' ')
    --last;
  return Text.substr(first, last - first);
}

// Cuts at the first colon, so "c:a:1" yields "a:1", and a name without a colon yields an empty
// specifier.
std::string SpecifierOf(const std::string &Name) {
  const size_t colon = Name.find(':');
  return colon == std::string::npos ? std::string() : Name.substr(colon + 1);
}

// Without a colon, find returns npos and substr keeps the whole name.
std::string BaseName(const std::string &Name) { return Name.substr(0, Name.find(':')); }

bool StartsWith(const std::string &Text, const char *Prefix) {
  return Text.compare(0, std::strlen(Prefix), Prefix) == 0;
}

// The lengths are compared first, as strncasecmp limited to A's size would otherwise accept a mere
// prefix of B.
bool SameTextNoCase(const std::string &A, const char *B) {
  return A.size() == std::strlen(B) && strncasecmp(A.c_str(), B, A.size()) == 0;
}

} // namespace optdetail

using namespace optdetail;

namespace {

constexpr TLibrarySet ParserLibrarySet = LibraryBit(liAVUtil) | LibraryBit(liAVCodec) | LibraryBit(liAVFormat) |
                                         LibraryBit(liSwScale) | LibraryBit(liSwResample);

// The kinds a value can have once converted from its text.
using TParsedValue = std::variant<std::string, int, int64_t, float, double>;

// Demands the exact type and converts nothing: an int value aimed at an int64_t field throws. A
// table entry's kind flag and its target must therefore agree; a mismatch is a programming error,
// not bad user input.
template <class D> void AssignParsed(D &Dest, const TParsedValue &Value, const char *OptionName) {
  std::visit(
      [&](const auto &v) {
        using V = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<D, V>)
          Dest = v;
        else
          throw std::logic_error(std::string("option table: value kind does not fit the target of ") + OptionName);
      },
      Value);
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Life cycle

TCustomFFmpegOpt::TCustomFFmpegOpt() {
  // Must come first, because CreateCodecOptionSet calls straight into libswscale and
  // libswresample.
  FFLoader().RequireLibraries(ParserLibrarySet);
  CreateCodecOptionSet();
}

TCustomFFmpegOpt::~TCustomFFmpegOpt() {
  FreeCodecOptionSet();
  if (ProgressAVIO && ff::avio_closep)
    ff::avio_closep(&ProgressAVIO);
}

void TCustomFFmpegOpt::CreateCodecOptionSet() {
  // A 16x16 dummy scaler only carries the scaler options (sws_flags ...) for the setup.
  SwsOpts = ff::sws_getContext(16, 16, AV_PIX_FMT_YUV420P, 16, 16, AV_PIX_FMT_YUV420P, SWS_BICUBIC, nullptr, nullptr,
                               nullptr);
  // Either context can be null when allocation fails. That is not reported here; SetDefaultOption
  // answers with ENOMEM once an option needs the missing one.
  SwrOpts = ff::swr_alloc();
  // A null pointer is a valid empty dictionary; av_dict_set allocates it on the first entry.
  FormatOpts = nullptr;
  CodecOpts = nullptr;
}

void TCustomFFmpegOpt::FreeCodecOptionSet() {
  // The libraries may already be gone when a task outlives them: then the objects are left.
  if (SwsOpts && ff::sws_freeContext)
    ff::sws_freeContext(SwsOpts);
  // sws_freeContext receives the pointer by value and cannot clear it. Resetting it here makes a
  // second call harmless.
  SwsOpts = nullptr;
  if (SwrOpts && ff::swr_free)
    ff::swr_free(&SwrOpts);
  SwrOpts = nullptr;
  if (ff::av_dict_free) {
    ff::av_dict_free(&FormatOpts);
    ff::av_dict_free(&CodecOpts);
  }
  FormatOpts = nullptr;
  CodecOpts = nullptr;
}

// Gives the next file a fresh set of options, so nothing set for one file leaks into another. The
// exception is a recording time met before an input: it is carried over, with the int64 maximum
// standing for "not set".
void TCustomFFmpegOpt::ResetFileOptions(TFileReset Reason) {
  const int64_t recordingTime = FileOptions.RecordingTime;
  FileOptions = TFileOptions();
  if (Reason == TFileReset::AfterInput && recordingTime != std::numeric_limits<int64_t>::max()) {
    FileOptions.RecordingTime = recordingTime;
    Log(llWarning, "-t is not an input option, keeping it for the next output; consider fixing your command line.");
  }
  // Everything gathered in the scaler, resampler, format and codec holders is dropped here, and
  // pointers to them taken earlier become stale.
  FreeCodecOptionSet();
  CreateCodecOptionSet();
}

// ---------------------------------------------------------------------------------------------
// Messages

void TCustomFFmpegOpt::Log(int Level, const std::string &Text) const {
  FFLogger().Log(this, static_cast<TLogLevel>(Level), Text);
}

// Records the text for the caller's report and hands Code back, so a failing branch can log and
// return in one statement.
int TCustomFFmpegOpt::OptionError(int Level, const std::string &Text, int Code) {
  FLastOptionError = Text;
  Log(Level, Text);
  return Code;
}

// Does not return: the exception leaves the parser even when StrictOptions is off.
// LastErrorMessage is set as well, which OptionError leaves alone.
void TCustomFFmpegOpt::Fatal(const std::string &Text) {
  LastErrorMessage = Text;
  FLastOptionError = Text;
  Log(llFatal, Text);
  throw FFmpegException(Text);
}

// ---------------------------------------------------------------------------------------------
// Tokens

std::vector<std::string> TCustomFFmpegOpt::SplitCommandLine(const std::string &Text) {
  std::vector<std::string> tokens;
  const size_t n = Text.size();
  size_t i = 0;
  for (;;) {
    while (i < n && (Text[i] == ' ' || Text[i] == '\t'))
      ++i;
    if (i >= n)
      break;
    std::string token;
    bool inQuote = false;
    for (;;) {
      size_t slashes = 0;
      while (i < n && Text[i] == '\\') {
        ++i;
        ++slashes;
      }
      bool copyChar = true;
      if (i < n && Text[i] == '"') {
        // An even number of backslashes leaves the quote as a delimiter; an odd number escapes it,
        // so copyChar stays true and the quoting state is unchanged.
        if (slashes % 2 == 0) {
          if (inQuote && i + 1 < n && Text[i + 1] == '"')
            ++i; // a pair inside quotes: one literal quote, and quoted mode ends
          else
            copyChar = false;
          inQuote = !inQuote;
        }
        // Backslashes before a quote are halved in both cases: three of them give one backslash
        // plus a literal quote.
        slashes /= 2;
      }
      token.append(slashes, '\\');
      // Tested after the backslashes are appended, so a token ending in backslashes keeps them.
      if (i >= n || (!inQuote && (Text[i] == ' ' || Text[i] == '\t')))
        break;
      if (copyChar)
        token += Text[i];
      ++i;
    }
    tokens.push_back(std::move(token));
  }
  return tokens;
}

// ---------------------------------------------------------------------------------------------
// Parsing

int TCustomFFmpegOpt::ParseOptions(const std::string &Text) {
  Log(llInfo, "ParseOptions: " + Text);
  const std::vector<std::string> tokens = SplitCommandLine(Text);
  // Runs ahead of the main pass so that the log level and CPU flags already apply while the other
  // options are handled.
  PreScan(tokens);
  FLastOptionError.clear();
  const int ret = ParseTokens(tokens);
  if (ret < 0 && StrictOptions) {
    if (!FLastOptionError.empty())
      throw FFmpegException(FLastOptionError);
    throw FFmpegException("Failed to parse options: " + FFErrorText(ret));
  }
  return ret < 0 ? ret : 0;
}

namespace {
// The entry a token's name selects for the pre-scans and for skipping arguments: the exact entry,
// else the entry of the name without "no"; null when only the catch-all would take it.
const TOptionEntry *LookupNoDefault(const std::string &Name) {
  const TOptionEntry *po = TCustomFFmpegOpt::FindOption(Name);
  if (!po && StartsWith(Name, "no"))
    po = TCustomFFmpegOpt::FindOption(Name.substr(2));
  return po;
}
} // namespace

// Looks for two settings without storing anything else. The walk steps over the arguments of known
// options, so an argument that happens to read "-v" is not mistaken for the option.
void TCustomFFmpegOpt::PreScan(const std::vector<std::string> &Tokens) {
  auto locate = [&Tokens](const char *OptName) -> long {
    for (size_t i = 0; i < Tokens.size(); ++i) {
      const std::string &token = Tokens[i];
      if (token.empty() || token[0] != '-')
        continue;
      const std::string name = token.substr(1);
      const TOptionEntry *po = LookupNoDefault(name);
      // Without a table entry the raw name is compared, so an option the table does not list can
      // still be found.
      if ((!po && name == OptName) || (po && std::strcmp(po->Name, OptName) == 0))
        return static_cast<long>(i);
      if (po && (po->Flags & ofHasArg))
        ++i;
    }
    return -1;
  };
  // "loglevel" wins over "v" wherever the two stand: "-v quiet -loglevel debug" applies debug
  // here.
  long idx = locate("loglevel");
  if (idx < 0)
    idx = locate("v");
  if (idx >= 0 && static_cast<size_t>(idx) + 1 < Tokens.size())
    SetLogLevelText(Tokens[static_cast<size_t>(idx) + 1]); // errors are reported by the main pass
  idx = locate("cpuflags");
  if (idx >= 0 && static_cast<size_t>(idx) + 1 < Tokens.size())
    ForceCpuFlags(Tokens[static_cast<size_t>(idx) + 1]);
}

int TCustomFFmpegOpt::ParseTokens(const std::vector<std::string> &Tokens) {
  size_t i = 0;
  while (i < Tokens.size()) {
    const std::string &token = Tokens[i++];
    if (token.size() > 1 && token[0] == '-') {
      const std::string name = token.substr(1);
      // i already points past the name, so this is the following token, or null at the end.
      // ParseOption returns how many tokens it used: for "-t 10", if t takes an argument, it
      // returns 1 and i moves past the 10.
      const std::string *arg = i < Tokens.size() ? &Tokens[i] : nullptr;
      const int ret = ParseOption(name, arg);
      if (ret < 0) {
        if (StrictOptions)
          return ret;
        // Lenient: step over the failed option's argument as well.
        const TOptionEntry *po = LookupNoDefault(name);
        // Same fallback as in ParseOption. Without the skip, the failed option's argument would be
        // read as a token of its own and cause a second message, or be run as an option if it
        // starts with a dash.
        if (!po)
          po = FindOption("default");
        if (po && (po->Flags & ofHasArg) && arg)
          ++i;
        continue;
      }
      i += static_cast<size_t>(ret);
    } else if (StrictOptions) {
      return OptionError(llError, token.empty() ? "Failed to parse options" : "Failed to parse options on " + token,
                         AVERROR(EINVAL));
    } else {
      Log(llWarning, "Invalid option found while parsing options, ignore");
    }
  }
  return 0;
}

// Returns 1 if the argument was used, 0 if not, or a negative error code. The exact name is tried
// first, so an option whose own name starts with "no" is not cut; then the name without "no"; then
// the catch-all entry, which receives the name uncut.
int TCustomFFmpegOpt::ParseOption(const std::string &Name, const std::string *Arg) {
  FLastOptionError.clear();
  std::string name = Name;
  bool noForm = false;
  const TOptionEntry *po = FindOption(Name);
  if (!po && StartsWith(Name, "no")) {
    po = FindOption(Name.substr(2));
    if (po) {
      name = Name.substr(2);
      noForm = (po->Flags & ofBool) != 0;
    }
  }
  if (!po)
    po = FindOption("default");
  if (!po)
    return OptionError(llError, Format("Unrecognized option \"%s\"", Name.c_str()), AVERROR(EINVAL));
  const bool hasArg = (po->Flags & ofHasArg) != 0;
  if (hasArg && !Arg)
    return OptionError(llError, Format("Missing argument for option \"%s\"", Name.c_str()), AVERROR(EINVAL));
  static const std::string noArgument;
  const int ret = StoreValue(*po, name, hasArg ? *Arg : noArgument, noForm);
  if (ret < 0)
    return ret;
  return hasArg ? 1 : 0;
}

// A routine target does its own conversion and gets the full name including any specifier. Other
// targets take two steps: text to a typed value by the flags, then that value into the member the
// entry points to.
int TCustomFFmpegOpt::StoreValue(const TOptionEntry &Entry, const std::string &Name, const std::string &Arg,
                                 bool NoForm) {
  if (const auto *routine = std::get_if<TOptionRoutine>(&Entry.Target)) {
    const int ret = (this->**routine)(FileOptions, Name, Arg);
    if (ret < 0) {
      const std::string text = Format("Failed to set value \"%s\" for option \"%s\"", Arg.c_str(), Name.c_str());
      Log(llError, text);
      // The routine may have recorded the precise cause already; it is kept as the first line and
      // the general message follows.
      FLastOptionError = FLastOptionError.empty() ? text : FLastOptionError + "\n" + text;
    }
    return ret;
  }
  // An entry without a target is accepted and ignored; ParseOption still counts its argument as
  // used.
  if (std::holds_alternative<std::monostate>(Entry.Target))
    return 0;

  // Convert the text by the entry's kind (tested in this order).
  TParsedValue value;
  const uint32_t flags = Entry.Flags;
  if (flags & ofString) {
    value = Arg;
  } else if (flags & ofBool) {
    // Booleans are held as int, so their target has to be an int member.
    value = NoForm ? 0 : 1;
  } else if (flags & ofInt) {
    int v = 0;
    if (!ParseInt32(Arg, v))
      Fatal(Format("Expected integer for %s but found %s", Name.c_str(), Arg.c_str()));
    value = v;
  } else if (flags & ofInt64) {
    int64_t v = 0;
    if (!ParseInt64(Arg, v))
      Fatal(Format("Expected int64 for %s but found %s", Name.c_str(), Arg.c_str()));
    value = v;
  } else if (flags & ofTime) {
    int64_t us = 0;
    // The last argument asks for a duration, which comes back in microseconds: "00:01:30" becomes
    // 90000000.
    if (ff::av_parse_time(&us, Arg.c_str(), 1) < 0)
      Fatal(Format("Invalid %s specification for %s: %s", "duration", Name.c_str(), Arg.c_str()));
    value = us;
  } else if (flags & ofFloat) {
    float v = 0;
    if (!ParseFloat(Arg, v))
      Fatal(Format("Expected float for %s but found %s", Name.c_str(), Arg.c_str()));
    value = v;
  } else if (flags & ofDouble) {
    double v = 0;
    if (!ParseDouble(Arg, v))
      Fatal(Format("Expected double for %s but found %s", Name.c_str(), Arg.c_str()));
    value = v;
  } else {
    return 0;
  }

  // Store it where the entry says.
  std::visit(
      [&](auto target) {
        using T = decltype(target);
        if constexpr (std::is_same_v<T, std::monostate> || std::is_same_v<T, TOptionRoutine>) {
          // handled above
        } else if constexpr (std::is_same_v<T, int TCustomFFmpegOpt::*> ||
                             std::is_same_v<T, float TCustomFFmpegOpt::*>) {
          AssignParsed(this->*target, value, Entry.Name);
        } else if constexpr (std::is_same_v<T, std::string TFileOptions::*> || std::is_same_v<T, int TFileOptions::*> ||
                             std::is_same_v<T, int64_t TFileOptions::*> || std::is_same_v<T, float TFileOptions::*>) {
          AssignParsed(FileOptions.*target, value, Entry.Name);
        } else {
          // A per-stream list: a new pair with the specifier of the given name.
          auto &list = FileOptions.*target;
          list.emplace_back();
          list.back().Specifier = SpecifierOf(Name);
          AssignParsed(list.back().Value, value, Entry.Name);
        }
      },
      Entry.Target);
  return 0;
}

// Tries codec, format, scaler and resampler options in that order, and the first match wins. Codec
// and format values go into dictionaries under the full name, unchecked, because the specifier is
// needed later. Scaler and resampler values are set at once under the bare name, so a bad value
// fails right here.
int TCustomFFmpegOpt::SetDefaultOption(const std::string &Name, const std::string &Value) {
  std::string lookup = BaseName(Name);
  if (lookup.size() > 127)
    lookup.resize(127);
  if (lookup.empty())
    return OptionError(llError, Format("Unrecognized option \"%s\"", Name.c_str()), AVERROR_OPTION_NOT_FOUND);
  constexpr int searchAll = AV_OPT_SEARCH_CHILDREN | AV_OPT_SEARCH_FAKE_OBJ;
  // av_opt_find with the fake-object flag wants the address of a class pointer instead of a real
  // object, hence these local variables.
  const AVClass *cc = ff::avcodec_get_class();
  const AVClass *fc = ff::avformat_get_class();
  const AVClass *sc = ff::sws_get_class();
  const AVClass *swrc = ff::swr_get_class();
  const AVOption *o = ff::av_opt_find(&cc, lookup.c_str(), nullptr, 0, searchAll);
  // Accepts a media letter in front of a generic codec option: "vb" is found as "b". The key keeps
  // its letter, and FilterCodecOptions strips it for streams of that type.
  if (!o && (lookup[0] == 'v' || lookup[0] == 'a' || lookup[0] == 's') && lookup.size() > 1)
    o = ff::av_opt_find(&cc, lookup.c_str() + 1, nullptr, 0, AV_OPT_SEARCH_FAKE_OBJ);
  if (o) {
    // Flag options append to the earlier value under the same key, so "+a" followed by "+b"
    // becomes "+a+b"; other types are replaced.
    ff::av_dict_set(&CodecOpts, Name.c_str(), Value.c_str(), o->type == AV_OPT_TYPE_FLAGS ? AV_DICT_APPEND : 0);
    return 0;
  }
  if ((o = ff::av_opt_find(&fc, lookup.c_str(), nullptr, 0, searchAll))) {
    ff::av_dict_set(&FormatOpts, Name.c_str(), Value.c_str(), o->type == AV_OPT_TYPE_FLAGS ? AV_DICT_APPEND : 0);
    return 0;
  }
  if (ff::av_opt_find(&sc, lookup.c_str(), nullptr, 0, searchAll)) {
    const int ret = SwsOpts ? ff::av_opt_set(SwsOpts, lookup.c_str(), Value.c_str(), 0) : AVERROR(ENOMEM);
    if (ret < 0)
      return OptionError(llError, Format("Error setting option \"%s\"", Name.c_str()), ret);
    return 0;
  }
  if (ff::av_opt_find(&swrc, lookup.c_str(), nullptr, 0, searchAll)) {
    const int ret = SwrOpts ? ff::av_opt_set(SwrOpts, lookup.c_str(), Value.c_str(), 0) : AVERROR(ENOMEM);
    if (ret < 0)
      return OptionError(llError, Format("Error setting option \"%s\"", Name.c_str()), ret);
    return 0;
  }
  return OptionError(llError, Format("Unrecognized option \"%s\"", Name.c_str()), AVERROR_OPTION_NOT_FOUND);
}

// ---------------------------------------------------------------------------------------------
// Inputs and stream specifiers

int TCustomFFmpegOpt::InputFileCount() const { return static_cast<int>(FInputFormats.size()); }

AVFormatContext *TCustomFFmpegOpt::InputFormatContext(int Index) const {
  if (Index < 0 || static_cast<size_t>(Index) >= FInputFormats.size())
    return nullptr;
  return FInputFormats[static_cast<size_t>(Index)];
}

// The position in the list is the index InputFormatContext expects, so contexts must be added in
// input order. The destructor does not close them.
void TCustomFFmpegOpt::AddInputFormat(AVFormatContext *Context) { FInputFormats.push_back(Context); }

// Gives 1 for a match and 0 for none. A specifier libavformat cannot parse throws through Fatal.
int TCustomFFmpegOpt::CheckStreamSpecifier(AVFormatContext *Context, AVStream *Stream, const std::string &Specifier) {
  const int ret = ff::avformat_match_stream_specifier(Context, Stream, Specifier.c_str());
  if (ret < 0)
    Fatal("check_stream_specifier: " + FFErrorText(ret));
  return ret > 0 ? 1 : 0;
}

// Builds a new dictionary that the caller must free; Opts stays unchanged. For a video encoder,
// "b:v" = "2M" matches the stream and is stored as "b", "vb" is stored as "b" too, and "ab" is
// dropped. Null means that no codec was found or that nothing applied.
AVDictionary *TCustomFFmpegOpt::FilterCodecOptions(const AVDictionary *Opts, AVCodecID CodecId,
                                                   AVFormatContext *Context, AVStream *Stream, const AVCodec *Codec) {
  // An output format is set on muxing contexts only, so it tells encoding from decoding.
  const bool encoding = Context->oformat != nullptr;
  int flags = encoding ? AV_OPT_FLAG_ENCODING_PARAM : AV_OPT_FLAG_DECODING_PARAM;
  if (!Codec)
    Codec = encoding ? ff::avcodec_find_encoder(CodecId) : ff::avcodec_find_decoder(CodecId);
  if (!Codec)
    return nullptr;
  // Stays 0 for other media types, which no non-empty key starts with, so the letter form is then
  // off.
  char prefix = 0;
  switch (Codec->type) {
  case AVMEDIA_TYPE_VIDEO:
    prefix = 'v';
    flags |= AV_OPT_FLAG_VIDEO_PARAM;
    break;
  case AVMEDIA_TYPE_AUDIO:
    prefix = 'a';
    flags |= AV_OPT_FLAG_AUDIO_PARAM;
    break;
  case AVMEDIA_TYPE_SUBTITLE:
    prefix = 's';
    flags |= AV_OPT_FLAG_SUBTITLE_PARAM;
    break;
  default:
    break;
  }
  const AVClass *cc = ff::avcodec_get_class();
  const AVClass *pc = Codec->priv_class;
  AVDictionary *result = nullptr;
  const AVDictionaryEntry *t = nullptr;
  try {
    // An empty key with the ignore-suffix flag matches every entry, which makes this a walk over
    // the whole dictionary.
    while ((t = ff::av_dict_get(Opts, "", t, AV_DICT_IGNORE_SUFFIX))) {
      std::string key = t->key;
      const size_t colon = key.find(':');
      if (colon != std::string::npos) {
        if (!CheckStreamSpecifier(Context, Stream, key.substr(colon + 1)))
          continue;
        key.resize(colon);
      }
      if (key.empty())
        continue;
      // av_opt_find requires all the given flag bits, so an audio-only option is not passed to a
      // video codec. The codec's private options are searched after the generic ones.
      if (ff::av_opt_find(&cc, key.c_str(), nullptr, flags, AV_OPT_SEARCH_FAKE_OBJ) ||
          (pc && ff::av_opt_find(&pc, key.c_str(), nullptr, flags, AV_OPT_SEARCH_FAKE_OBJ)))
        ff::av_dict_set(&result, key.c_str(), t->value, 0);
      else if (key[0] == prefix && key.size() > 1 &&
               ff::av_opt_find(&cc, key.c_str() + 1, nullptr, flags, AV_OPT_SEARCH_FAKE_OBJ))
        ff::av_dict_set(&result, key.c_str() + 1, t->value, 0);
    }
  } catch (...) {
    // CheckStreamSpecifier can throw in mid-loop, and the raw dictionary would leak without this.
    ff::av_dict_free(&result);
    throw;
  }
  return result;
}

// Yields one dictionary per stream in stream order, the layout avformat_find_stream_info takes.
// Entries may be null, and the caller frees them all.
std::vector<AVDictionary *> TCustomFFmpegOpt::FindStreamInfoOptions(AVFormatContext *Context) {
  std::vector<AVDictionary *> result;
  try {
    for (unsigned i = 0; i < Context->nb_streams; ++i)
      result.push_back(
          FilterCodecOptions(CodecOpts, Context->streams[i]->codecpar->codec_id, Context, Context->streams[i], nullptr));
  } catch (...) {
    for (AVDictionary *&d : result)
      ff::av_dict_free(&d);
    throw;
  }
  return result;
}

} // namespace halvex
