/*
 * Checks the option parser TCustomFFmpegOpt, from splitting a command line into tokens to the
 * fields, lists and library dictionaries the options end up in. Most tests walk a table of cases,
 * give a case its own parser and compare stored values or whole error texts. The fixture loads the
 * FFmpeg libraries for the suite, records log lines, and puts the process-wide log level and CPU
 * flags back after a test. Options that depend on inputs get containers opened from a fixture
 * folder, which have to be added to the parser before the text is parsed. Preset tests extend the
 * fixture with a temporary folder of their own.
 */
#include "engine/FFmpegOpt.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <regex>
#include <string>
#include <vector>

#include "engine/AVCodecStubs.h"
#include "engine/AVFormatStubs.h"
#include "engine/AVUtilStubs.h"
#include "engine/FFLoad.h"
#include "engine/FFLog.h"

namespace halvex {
namespace {

namespace fs = std::filesystem;

// Collects the engine's log lines while a test runs.
class TLogCapture {
public:
  // The logger is shared by the whole process, so this object takes over its callback and level
  // for as long as it lives. Debug level is needed because the preset file test looks for an
  // llDebug line.
  TLogCapture() {
    FFLogger().SetTriggerEventInMainThread(false);
    FFLogger().SetLogLevel(llDebug);
    // The callback holds a pointer to this object, so the object has to stay in place while the
    // callback is installed. The lock covers lines that arrive from another thread.
    FFLogger().SetOnLog([this](const void *, uint32_t, TLogLevel Level, const std::string &Msg) {
      std::lock_guard<std::mutex> lock(FLock);
      FLines.push_back({Level, Msg});
    });
  }
  // Removes the callback first, so that no later log line reaches a destroyed object. The level
  // goes to llInfo, not to whatever it was before the constructor ran.
  ~TLogCapture() {
    FFLogger().SetOnLog(nullptr);
    FFLogger().SetLogLevel(llInfo);
  }
  // Level and complete text must both match; a warning logged as an error, or with one word
  // changed, is not found.
  bool Has(TLogLevel Level, const std::string &Text) const {
    std::lock_guard<std::mutex> lock(FLock);
    for (const auto &line : FLines)
      if (line.first == Level && line.second == Text)
        return true;
    return false;
  }
  // Finds a piece of text at any level. That makes it fit for proving absence, where no line at
  // all may mention a word.
  bool HasContaining(const std::string &Text) const {
    std::lock_guard<std::mutex> lock(FLock);
    for (const auto &line : FLines)
      if (line.second.find(Text) != std::string::npos)
        return true;
    return false;
  }
  // One capture serves a whole test. A test that loops over cases clears it first, or a line from
  // an earlier case could satisfy a later check.
  void Clear() {
    std::lock_guard<std::mutex> lock(FLock);
    FLines.clear();
  }

private:
  // Mutable because the const queries have to lock it too.
  mutable std::mutex FLock;
  // Lines in the order of arrival, with repeats kept.
  std::vector<std::pair<TLogLevel, std::string>> FLines;
};

// An opened input file for the options that look at the inputs.
class TInput {
public:
  // When opening fails, the library leaves the pointer null. The constructor reports nothing
  // itself, so tests assert on Context() before they use it.
  explicit TInput(const std::string &Path) {
    if (ff::avformat_open_input(&FContext, Path.c_str(), nullptr, nullptr) >= 0)
      ff::avformat_find_stream_info(FContext, nullptr);
  }
  // This object owns the context. Parsers that borrow it through AddInputFormat are declared after
  // it in the tests, so they are destroyed before the context is closed.
  ~TInput() {
    if (FContext)
      ff::avformat_close_input(&FContext);
  }
  // Null when the file could not be opened. The caller must not close what it gets.
  AVFormatContext *Context() const { return FContext; }

private:
  AVFormatContext *FContext = nullptr;
};

// Without HALVEX_FIXTURES the folder is relative to the working directory: Fixture("a.avi") gives
// "fixtures/a.avi".
std::string Fixture(const char *Name) {
  const char *dir = std::getenv("HALVEX_FIXTURES");
  return std::string(dir ? dir : "fixtures") + "/" + Name;
}

std::string DictValue(const AVDictionary *Dict, const char *Key) {
  const AVDictionaryEntry *e = ff::av_dict_get(Dict, Key, nullptr, 0);
  return e ? e->value : "<none>";
}

// Specifier and value of list entries in a form that can be compared with a literal.
template <class T> using TPairs = std::vector<std::pair<std::string, T>>;
// Order and repeated specifiers survive, so a comparison also proves the order of storing. An
// empty specifier stands for an option given without a colon part: "-c copy" becomes {"", "copy"}.
template <class T> TPairs<T> Pairs(const TSpecifierList<T> &List) {
  TPairs<T> out;
  for (const auto &item : List)
    out.emplace_back(item.Specifier, item.Value);
  return out;
}

class OptionParser : public ::testing::Test {
protected:
  // Runs once for a suite, not for a test. OptionPresets inherits it, so the load call is made
  // again for that suite.
  static void SetUpTestSuite() { ASSERT_TRUE(FFLoader().LoadLibraries(FullLibrarySet)) << FFLoader().LastLoadError(); }
  // The library's level is process-wide, and -loglevel, -v and -debug change it. Saving it here
  // keeps one test from changing the output of the next.
  void SetUp() override { FSavedLevel = ff::av_log_get_level(); }
  // Passing -1 drops forced CPU flags, so the library goes back to detecting the processor.
  void TearDown() override {
    ff::av_log_set_level(FSavedLevel);
    ff::av_force_cpu_flags(-1);
  }
  // The text of the exception the option text raises in strict mode ("" when none).
  static std::string StrictError(TCustomFFmpegOpt &Opt, const std::string &Text) {
    // Another exception type is not caught and fails the test. Since "" means that nothing was
    // thrown, an expected error text must not be empty.
    try {
      Opt.ParseOptions(Text);
    } catch (const FFmpegException &e) {
      return e.what();
    }
    return "";
  }
  // Built before SetUp and destroyed after TearDown, so lines logged during either are captured.
  // It is new, and so empty, for each test.
  TLogCapture Log;
  int FSavedLevel = AV_LOG_INFO;
};

// ---------------------------------------------------------------------------------------------

TEST(OptionTokens, WindowsCommandLineRules) {
  // Two cases traced. Three backslashes and a quote are 2n+1 with n = 1, which leaves one
  // backslash and a literal quote. In "a""b c" the doubled quote yields one quote character and
  // ends the quoted part, so the blank before c splits the text. The last bytes of the UTF-8 case
  // are not valid UTF-8 and still have to come through unchanged.
  struct TCase {
    const char *Text;
    std::vector<std::string> Tokens;
  } cases[] = {
      {R"(-vf "crop=320:240:0:0" -b:v 768k)", {"-vf", "crop=320:240:0:0", "-b:v", "768k"}},
      {"  -y\t\t-an  ", {"-y", "-an"}},
      {R"(-metadata "title=A long title")", {"-metadata", "title=A long title"}},
      {R"(-metadata "title=say \"hi\" now")", {"-metadata", R"(title=say "hi" now)"}},
      {R"(a\\\"b)", {R"(a\"b)"}},                     // 2n+1 backslashes: n and a literal quote
      {R"(a\\\\"b c")", {R"(a\\b c)"}},               // 2n backslashes: n, the quote opens
      {R"(C:\Videos\in put.avi)", {R"(C:\Videos\in)", "put.avi"}}, // backslashes not before a quote
      {R"("a""b c")", {R"(a"b)", "c"}},               // a pair inside quotes ends quoted mode
      {R"(x "" y)", {"x", "", "y"}},                  // an empty quoted token stays
      {R"("unbalanced quote)", {"unbalanced quote"}},
      {R"(trailing\)", {R"(trailing\)"}},
      {"\"-metadata\" \"title=\xC3\x9Cn\xC3\xAF\" \xFF\xFE", {"-metadata", "title=\xC3\x9Cn\xC3\xAF", "\xFF\xFE"}},
      {"", {}},
      {" \t ", {}},
  };
  // The splitter is static and needs neither a parser nor the libraries. Empty or blank text gives
  // no token at all, whereas a pair of quotes gives one empty token.
  for (const auto &c : cases)
    EXPECT_EQ(TCustomFFmpegOpt::SplitCommandLine(c.Text), c.Tokens) << c.Text;
}

TEST(OptionTable, RowsAreConsistent) {
  // Mask of the flag bits that say how an argument is converted. The other bits of Flags, such as
  // ofHasArg, are checked separately.
  const uint32_t kinds = ofString | ofBool | ofInt | ofInt64 | ofTime | ofFloat | ofDouble;
  std::vector<std::string> names;
  bool sawDefault = false;
  for (const TOptionEntry &e : TCustomFFmpegOpt::OptionTable()) {
    SCOPED_TRACE(e.Name);
    // These three are assertions, not expectations, because the lines below build strings from the
    // name and a null pointer would crash the run. Help and argument name must be present even for
    // flags that take no argument.
    ASSERT_NE(e.Name, nullptr);
    ASSERT_NE(e.Help, nullptr);
    ASSERT_NE(e.ArgName, nullptr);
    // The name is looked up among the earlier rows and added afterwards, so a row does not count
    // itself.
    EXPECT_EQ(std::count(names.begin(), names.end(), e.Name), 0) << "duplicate";
    names.push_back(e.Name);
    sawDefault |= std::string(e.Name) == "default";
    const uint32_t kind = e.Flags & kinds;
    // No bit at all passes here too, since routine rows carry none.
    EXPECT_LE(__builtin_popcount(kind), 1) << "value kinds are exclusive";
    const bool routine = std::holds_alternative<TOptionRoutine>(e.Target);
    // A routine gets the argument and interprets it itself. The checks below compare a field's
    // type with its conversion, which has no meaning for such a row.
    if (routine) {
      EXPECT_EQ(kind, 0u) << "routines take no value kind";
      continue;
    }
    // Flags take no argument, every other value does.
    EXPECT_EQ((e.Flags & ofHasArg) != 0, kind != ofBool);
    // Fields of the parser itself are plain int or float members. What remains after routines and
    // these two types points into TFileOptions.
    const bool perFile = !std::holds_alternative<int TCustomFFmpegOpt::*>(e.Target) &&
                         !std::holds_alternative<float TCustomFFmpegOpt::*>(e.Target);
    // The list types that store a specifier with a value. A new list type has to be added here and
    // in the type check below.
    const bool perStream = std::holds_alternative<TSpecifierList<std::string> TFileOptions::*>(e.Target) ||
                           std::holds_alternative<TSpecifierList<int> TFileOptions::*>(e.Target) ||
                           std::holds_alternative<TSpecifierList<int64_t> TFileOptions::*>(e.Target) ||
                           std::holds_alternative<TSpecifierList<double> TFileOptions::*>(e.Target);
    // Together with the next line this sorts the rows into three groups: list fields carry ofSpec,
    // single fields of TFileOptions carry ofOffset, and fields of the parser carry neither. A
    // wrong flag would make a field be addressed as something it is not.
    EXPECT_EQ((e.Flags & ofSpec) != 0, perStream);
    EXPECT_EQ((e.Flags & ofOffset) != 0, perFile && !perStream);
    // The target holds the type the kind converts to.
    const bool fits = std::visit(
        [&](auto t) {
          using P = decltype(t);
          // Chosen at compile time from the type of the member pointer. An int may come from a
          // flag or a number, an int64_t from a number or a time. The closing else makes a row
          // with an unlisted target type fail instead of slipping through.
          if constexpr (std::is_same_v<P, std::string TFileOptions::*> ||
                        std::is_same_v<P, TSpecifierList<std::string> TFileOptions::*>)
            return kind == ofString;
          else if constexpr (std::is_same_v<P, int TCustomFFmpegOpt::*> || std::is_same_v<P, int TFileOptions::*> ||
                             std::is_same_v<P, TSpecifierList<int> TFileOptions::*>)
            return kind == ofBool || kind == ofInt;
          else if constexpr (std::is_same_v<P, int64_t TFileOptions::*> ||
                             std::is_same_v<P, TSpecifierList<int64_t> TFileOptions::*>)
            return kind == ofInt64 || kind == ofTime;
          else if constexpr (std::is_same_v<P, float TCustomFFmpegOpt::*> || std::is_same_v<P, float TFileOptions::*>)
            return kind == ofFloat;
          else if constexpr (std::is_same_v<P, TSpecifierList<double> TFileOptions::*>)
            return kind == ofDouble;
          else
            return false;
        },
        e.Target);
    EXPECT_TRUE(fits);
  }
  // Concerns the table as a whole, so it can only be judged after the loop.
  EXPECT_TRUE(sawDefault);
  // Spot check that the help shows an option with its dash and its argument name in angle
  // brackets.
  EXPECT_NE(TCustomFFmpegOpt::OptionHelpText().find("-ss <time_off>"), std::string::npos);
}

// ---------------------------------------------------------------------------------------------

TEST_F(OptionParser, AcceptedOptionsAndWhereTheyGo) {
  // Check sees a parser that has parsed Text and nothing else, so a value it finds was either put
  // there by this text or is a default.
  struct TCase {
    const char *Text;
    std::function<void(TCustomFFmpegOpt &)> Check;
  } cases[] = {
      {"-shortest", [](auto &o) { EXPECT_EQ(o.FileOptions.Shortest, 1); }},
      {"-shortest -noshortest", [](auto &o) { EXPECT_EQ(o.FileOptions.Shortest, 0); }},
      {"-nostats -an -vn", [](auto &o) {
         // The prefix "no" turns a flag off, so -nostats writes 0 into PrintStats, while the plain
         // flags write 1.
         EXPECT_EQ(o.PrintStats, 0);
         EXPECT_EQ(o.FileOptions.AudioDisable, 1);
         EXPECT_EQ(o.FileOptions.VideoDisable, 1);
       }},
      {"-b:v 768k", [](auto &o) { EXPECT_EQ(DictValue(o.CodecOpts, "b:v"), "768k"); }},
      {"-c:v copy", [](auto &o) { EXPECT_EQ(Pairs(o.FileOptions.CodecNames), (TPairs<std::string>{{"v", "copy"}})); }},
      {"-vcodec copy", [](auto &o) { EXPECT_EQ(Pairs(o.FileOptions.CodecNames), (TPairs<std::string>{{"v", "copy"}})); }},
      {"-c copy -acodec mp2 -scodec mov_text -dcodec copy", [](auto &o) {
         // Four spellings feed one list in command-line order. -acodec is -c with the specifier
         // "a", -scodec uses "s", -dcodec uses "d", and plain -c leaves the specifier empty.
         EXPECT_EQ(Pairs(o.FileOptions.CodecNames),
                   (TPairs<std::string>{{"", "copy"}, {"a", "mp2"}, {"s", "mov_text"}, {"d", "copy"}}));
       }},
      {"-vframes 10 -aframes 5 -frames:s 2", [](auto &o) {
         EXPECT_EQ(Pairs(o.FileOptions.MaxFrames), (TPairs<int64_t>{{"v", 10}, {"a", 5}, {"s", 2}}));
       }},
      {"-vf \"scale=320:240, hflip\" -af volume=2", [](auto &o) {
         // The quotes are gone but the blank inside them is kept; the filter text is stored as it
         // stands.
         EXPECT_EQ(Pairs(o.FileOptions.Filters), (TPairs<std::string>{{"v", "scale=320:240, hflip"}, {"a", "volume=2"}}));
       }},
      {"-vtag xvid -atag 0x0055 -vbsf h264_mp4toannexb -absf aac_adtstoasc", [](auto &o) {
         // A tag stays text at this stage, even when it is written as a hexadecimal number.
         EXPECT_EQ(Pairs(o.FileOptions.CodecTags), (TPairs<std::string>{{"v", "xvid"}, {"a", "0x0055"}}));
         EXPECT_EQ(Pairs(o.FileOptions.BitstreamFilters),
                   (TPairs<std::string>{{"v", "h264_mp4toannexb"}, {"a", "aac_adtstoasc"}}));
       }},
      {"-aq 4 -q:v 2.5 -qscale:a 3", [](auto &o) {
         // A second value for the same specifier is appended and does not replace the first: "a"
         // appears with 4 and again with 3.
         EXPECT_EQ(Pairs(o.FileOptions.QScale), (TPairs<double>{{"a", 4}, {"v", 2.5}, {"a", 3}}));
       }},
      {"-ss 00:00:01.5 -t 2 -itsoffset -0.5 -fs 1000000", [](auto &o) {
         // Times are stored in microseconds, so 1.5 seconds become 1500000 and a negative offset
         // keeps its sign. The limit given with -fs is not scaled.
         EXPECT_EQ(o.FileOptions.StartTime, 1500000);
         EXPECT_EQ(o.FileOptions.RecordingTime, 2000000);
         EXPECT_EQ(o.FileOptions.InputTsOffset, -500000);
         EXPECT_EQ(o.FileOptions.LimitFileSize, 1000000);
       }},
      {"-TimeStart 1.25 -TimeLength 3", [](auto &o) {
         // These take seconds as a decimal number and write to the same fields as -ss and -t: 1.25
         // becomes 1250000.
         EXPECT_EQ(o.FileOptions.StartTime, 1250000);
         EXPECT_EQ(o.FileOptions.RecordingTime, 3000000);
       }},
      {"-ss_microsecond 42 -t_microsecond 7", [](auto &o) {
         // The argument is already in microseconds and is stored unscaled.
         EXPECT_EQ(o.FileOptions.StartTime, 42);
         EXPECT_EQ(o.FileOptions.RecordingTime, 7);
       }},
      {"-f mp4 -muxdelay 0.25 -muxpreload 0.5 -map_chapters 1 -re", [](auto &o) {
         EXPECT_EQ(o.FileOptions.Format, "mp4");
         EXPECT_FLOAT_EQ(o.FileOptions.MuxMaxDelay, 0.25f);
         EXPECT_FLOAT_EQ(o.FileOptions.MuxPreload, 0.5f);
         EXPECT_EQ(o.FileOptions.ChaptersInputFile, 1);
         EXPECT_EQ(o.FileOptions.RateEmu, 1);
       }},
      {"-y -async 1 -vol 512 -adrift_threshold 0.5 -copytb 1 -dc 10 -debug_ts", [](auto &o) {
         // These values belong to the parser itself, not to FileOptions.
         EXPECT_EQ(o.FileOverwrite, 1);
         EXPECT_EQ(o.AudioSyncMethod, 1);
         EXPECT_EQ(o.AudioVolume, 512);
         EXPECT_FLOAT_EQ(o.AudioDriftThreshold, 0.5f);
         EXPECT_EQ(o.CopyTb, 1);
         EXPECT_EQ(o.IntraDcPrecision, 10);
         EXPECT_EQ(o.DebugTs, 1);
       }},
      {"-s 320x240 -r 30000/1001 -aspect 16:9 -pix_fmt yuv420p -ar 22050 -ac 1 -sample_fmt s16", [](auto &o) {
         // Size, rate and aspect ratio remain text here, so 30000/1001 keeps its exact form.
         // Sample rate and channel count are converted to int straight away.
         EXPECT_EQ(Pairs(o.FileOptions.FrameSizes), (TPairs<std::string>{{"", "320x240"}}));
         EXPECT_EQ(Pairs(o.FileOptions.FrameRates), (TPairs<std::string>{{"", "30000/1001"}}));
         EXPECT_EQ(Pairs(o.FileOptions.FrameAspectRatios), (TPairs<std::string>{{"", "16:9"}}));
         EXPECT_EQ(Pairs(o.FileOptions.AudioSampleRate), (TPairs<int>{{"", 22050}}));
         EXPECT_EQ(Pairs(o.FileOptions.AudioChannels), (TPairs<int>{{"", 1}}));
       }},
      {"-metadata title=x -metadata:s:a:0 language=eng -copyinkf:v -nocopyinkf:a", [](auto &o) {
         // The specifier is what follows the first colon, so -metadata:s:a:0 is stored under
         // "s:a:0". The "no" prefix also works together with a specifier: -nocopyinkf:a stores 0
         // for "a".
         EXPECT_EQ(Pairs(o.FileOptions.Metadata), (TPairs<std::string>{{"", "title=x"}, {"s:a:0", "language=eng"}}));
         EXPECT_EQ(Pairs(o.FileOptions.CopyInitialNonkeyframes), (TPairs<int>{{"v", 1}, {"a", 0}}));
       }},
      {"-maxrate 2M -g 12 -strict experimental -flags +global_header -flags +bitexact", [](auto &o) {
         // Codec options are kept as text under their own names; "2M" is not expanded to a number
         // here.
         EXPECT_EQ(DictValue(o.CodecOpts, "maxrate"), "2M");
         EXPECT_EQ(DictValue(o.CodecOpts, "g"), "12");
         EXPECT_EQ(DictValue(o.CodecOpts, "strict"), "experimental");
         EXPECT_EQ(DictValue(o.CodecOpts, "flags"), "+global_header+bitexact"); // flags append
       }},
      {"-preset fast -ab 128k", [](auto &o) {
         EXPECT_EQ(DictValue(o.CodecOpts, "preset"), "fast"); // a private option of an encoder
         EXPECT_EQ(DictValue(o.CodecOpts, "ab"), "128k");     // a + b
       }},
      {"-packetsize 2324 -fflags +genpts", [](auto &o) {
         // Options that belong to the container go to FormatOpts instead of CodecOpts.
         EXPECT_EQ(DictValue(o.FormatOpts, "packetsize"), "2324");
         EXPECT_EQ(DictValue(o.FormatOpts, "fflags"), "+genpts");
       }},
      {"-sws_flags lanczos", [](auto &o) {
         int64_t flags = 0;
         // SwsOpts is an option-bearing object and not a dictionary, so the value is read back
         // through the library. This also proves that the name "lanczos" was resolved to its
         // constant. The resampler case below works the same way with SwrOpts.
         ASSERT_GE(ff::av_opt_get_int(o.SwsOpts, "sws_flags", 0, &flags), 0);
         EXPECT_EQ(flags, SWS_LANCZOS);
       }},
      {"-dither_method triangular", [](auto &o) {
         int64_t method = 0;
         ASSERT_GE(ff::av_opt_get_int(o.SwrOpts, "dither_method", 0, &method), 0);
         EXPECT_EQ(method, SWR_DITHER_TRIANGULAR);
       }},
      {"-vsync cfr", [](auto &o) { EXPECT_EQ(o.VideoSyncMethod, 1); }},
      {"-vsync VFR", [](auto &o) { EXPECT_EQ(o.VideoSyncMethod, 2); }},
      {"-vsync PassThrough", [](auto &o) { EXPECT_EQ(o.VideoSyncMethod, 0); }},
      {"-vsync drop", [](auto &o) { EXPECT_EQ(o.VideoSyncMethod, 255); }},
      {"-vsync cfr -vsync 2", [](auto &o) { EXPECT_EQ(o.VideoSyncMethod, 2); }},
      {"-channel_layout stereo", [](auto &o) {
         // One option fills two places: the layout mask for the codec and a channel count for the
         // file. Stereo is front left (1) plus front right (2), which gives mask 3 and 2 channels.
         EXPECT_EQ(DictValue(o.CodecOpts, "channel_layout"), "3");
         EXPECT_EQ(Pairs(o.FileOptions.AudioChannels), (TPairs<int>{{"", 2}}));
       }},
      {"-channel_layout:a 5.1", [](auto &o) {
         // 5.1 sets the lowest six bits, 1+2+4+8+16+32 = 63, one bit for each of its 6 channels.
         // The specifier is carried into both places.
         EXPECT_EQ(DictValue(o.CodecOpts, "channel_layout:a"), "63");
         EXPECT_EQ(Pairs(o.FileOptions.AudioChannels), (TPairs<int>{{"a", 6}}));
       }},
      {"-channel_layout 4", [](auto &o) { // a number: front centre only
         EXPECT_EQ(DictValue(o.CodecOpts, "channel_layout"), "4");
         EXPECT_EQ(Pairs(o.FileOptions.AudioChannels), (TPairs<int>{{"", 1}}));
       }},
      {"-timecode 01:00:00:00", [](auto &o) {
         // A timecode is stored twice, as a metadata entry with the specifier "g" and as the codec
         // option gop_timecode.
         EXPECT_EQ(Pairs(o.FileOptions.Metadata), (TPairs<std::string>{{"g", "timecode=01:00:00:00"}}));
         EXPECT_EQ(DictValue(o.CodecOpts, "gop_timecode"), "01:00:00:00");
       }},
      {"-timestamp 20120102T030405Z", [](auto &o) {
         // The compact form is rewritten with separators. The Z marks UTC, so the expected text
         // does not depend on the local time zone.
         EXPECT_EQ(Pairs(o.FileOptions.Metadata), (TPairs<std::string>{{"", "creation_time=2012-01-02T03:04:05+0000"}}));
       }},
      {"-filter_complex [0:v]scale=320:240[out] -filter_complex anullsrc", [](auto &o) {
         // A repeated option adds a graph. The description is kept whole, link labels included.
         EXPECT_EQ(o.FilterGraphDescs, (std::vector<std::string>{"[0:v]scale=320:240[out]", "anullsrc"}));
       }},
      {"-attach font.ttf -attach cover.jpg -streamid 0:33 -streamid 2:40", [](auto &o) {
         EXPECT_EQ(o.FileOptions.Attachments, (std::vector<std::string>{"font.ttf", "cover.jpg"}));
         // The part before the colon is an index. The list grows up to the highest index given,
         // and the gap is filled with 0: 0:33 and 2:40 give 33, 0, 40.
         EXPECT_EQ(o.FileOptions.StreamIdMap, (std::vector<int>{33, 0, 40}));
       }},
      {"-map [out]", [](auto &o) {
         // A name in brackets refers to a filter graph output and is stored without the brackets.
         // Unlike -map 0, it is accepted with no input added.
         ASSERT_EQ(o.FileOptions.StreamMaps.size(), 1u);
         EXPECT_EQ(o.FileOptions.StreamMaps[0].LinkLabel, "out");
       }},
      {"-vhook \"/opt/hooks/logo.so|-f|My Logo.png\" -vhook \"/opt/hooks/blur.so -r 3\"", [](auto &o) {
         // Hook arguments are split at bars in the first case, which lets "My Logo.png" keep its
         // blank, and at blanks in the second. A further -vhook adds its own argument list.
         EXPECT_EQ(o.VideoHookArgs, (std::vector<std::vector<std::string>>{{"/opt/hooks/logo.so", "-f", "My Logo.png"},
                                                                          {"/opt/hooks/blur.so", "-r", "3"}}));
       }},
      {"-VideoHookBitsPixel 32 -deinterlace -vstats_file stats.log", [](auto &o) {
         EXPECT_EQ(o.VideoHookBitsPixel, 32);
         EXPECT_EQ(o.DoDeinterlace, 1);
         EXPECT_EQ(o.VStatsFilename, "stats.log");
       }},
      {"-vstats", [](auto &o) { EXPECT_TRUE(std::regex_match(o.VStatsFilename, std::regex("vstats_[0-9]{6}\\.log"))); }},
      {"-AudioHook -VideoInputHook -VideoOutputHook -FrameInputHook -FrameOutputHook -Join -formats -h -? --help",
       [](auto &o) { EXPECT_EQ(o.FileOptions.CodecNames.size(), 0u); }},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.Text);
    // A new parser for each case, since the lists would otherwise pile up from one case to the
    // next.
    TCustomFFmpegOpt opt;
    // An exception ends the test here, because Check would look at a half-filled parser. Options
    // that are merely ignored, such as -formats or -h, have to return 0 as well.
    ASSERT_NO_THROW(EXPECT_EQ(opt.ParseOptions(c.Text), 0)) << opt.LastOptionError();
    c.Check(opt);
  }
}

TEST_F(OptionParser, WarningsOfAmbiguousAndDeprecatedOptions) {
  // A warning does not make parsing fail. In "--help" one dash is taken off as the option mark,
  // which is why the message names the option "-help".
  struct TCase {
    const char *Text;
    const char *Warning;
  } cases[] = {
      {"-b 768k", "Please use -b:a or -b:v, -b is ambiguous"},
      {"-qscale 3", "Please use -q:a or -q:v, -qscale is ambiguous"},
      {"-profile main", "Please use -profile:a or -profile:v, -profile is ambiguous"},
      {"-deinterlace", "-deinterlace is deprecated, use -filter:v yadif instead"},
      {"-formats", "options \"formats\" not supported, ignore"},
      {"--help", "options \"-help\" not supported, ignore"},
      {"-timestamp now", "timestamp is deprecated, set the \"creation_time\" metadata tag instead."},
      {"-vc 1", "This option is deprecated, use -channel."},
      {"-tvstd ntsc", "This option is deprecated, use -standard."},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.Text);
    Log.Clear();
    TCustomFFmpegOpt opt;
    EXPECT_EQ(opt.ParseOptions(c.Text), 0);
    EXPECT_TRUE(Log.Has(llWarning, c.Warning));
    // The parser also logs the text it was given, at info level.
    EXPECT_TRUE(Log.Has(llInfo, std::string("ParseOptions: ") + c.Text));
  }
  // The ambiguous and deprecated forms store what their explicit forms store.
  TCustomFFmpegOpt opt;
  // Without a specifier these go to video: -b 768k is stored as b:v and -qscale 3 as {"v", 3}. -vc
  // and -tvstd are stored under the names channel and standard.
  opt.ParseOptions("-b 768k -qscale 3 -profile main -vc 1 -tvstd ntsc");
  EXPECT_EQ(DictValue(opt.FormatOpts, "channel"), "1");
  EXPECT_EQ(DictValue(opt.FormatOpts, "standard"), "ntsc");
  EXPECT_EQ(DictValue(opt.CodecOpts, "b:v"), "768k");
  EXPECT_EQ(DictValue(opt.CodecOpts, "profile:v"), "main");
  EXPECT_EQ(Pairs(opt.FileOptions.QScale), (TPairs<double>{{"v", 3}}));
  // -b:v itself does not warn.
  Log.Clear();
  opt.ParseOptions("-b:v 1M");
  // The logged command line is searched as well, so the text parsed above must not contain the
  // word itself.
  EXPECT_FALSE(Log.HasContaining("ambiguous"));
}

TEST_F(OptionParser, LogLevelByNameAndNumberAndPreScan) {
  TCustomFFmpegOpt opt;
  // One parser runs through the whole test, and a later call replaces the level set by an earlier
  // one. Names and plain numbers are both taken; 99 is kept although it is not one of the named
  // levels. -v sets the same level as -loglevel.
  opt.ParseOptions("-loglevel debug");
  EXPECT_EQ(ff::av_log_get_level(), AV_LOG_DEBUG);
  opt.ParseOptions("-loglevel 99");
  EXPECT_EQ(ff::av_log_get_level(), 99);
  opt.ParseOptions("-v error");
  EXPECT_EQ(ff::av_log_get_level(), AV_LOG_ERROR);
  // -debug also turns the library's log up to debug before it goes to the catch-all.
  opt.ParseOptions("-debug mv");
  EXPECT_EQ(ff::av_log_get_level(), AV_LOG_DEBUG);
  EXPECT_EQ(DictValue(opt.CodecOpts, "debug"), "mv");
  // The pre-scan sets the level before any option runs, so a failing option before it
  // does not keep it from taking effect; arguments of known options are stepped over.
  EXPECT_NE(StrictError(opt, "-metadata -loglevel -nofoo 1 -loglevel verbose"), "");
  EXPECT_EQ(ff::av_log_get_level(), AV_LOG_VERBOSE);
}

TEST_F(OptionParser, FailuresAndTheirTexts) {
  // Many texts have two parts, the reason and then a line with the value and the option. Missing
  // arguments, leftover words, and errors such as those of -ar, -streamid and -map consist of the
  // reason alone. Numbers that do not fit fail like text that is no number: 99999999999 is too big
  // for an int and 1e99 for a float. An empty leftover token leaves nothing to name, so that
  // message ends after "options".
  struct TCase {
    const char *Text;
    const char *Error; // the whole text of the exception
  } cases[] = {
      {"-nofoo 1", "Unrecognized option \"nofoo\"\nFailed to set value \"1\" for option \"nofoo\""},
      {"-loglevel loud",
       "Invalid loglevel \"loud\". Possible levels are numbers or:\n\"quiet\"\n\"panic\"\n\"fatal\"\n\"error\"\n"
       "\"warning\"\n\"info\"\n\"verbose\"\n\"debug\"\nFailed to set value \"loud\" for option \"loglevel\""},
      {"-y -f", "Missing argument for option \"f\""},
      {"-b:v", "Missing argument for option \"b:v\""},
      {"-target foo", "Unknown target: foo\nFailed to set value \"foo\" for option \"target\""},
      {"-target pal-dvx", "Unknown target: pal-dvx\nFailed to set value \"pal-dvx\" for option \"target\""},
      {"-ar abc", "Expected integer for ar but found abc"},
      {"-ar 99999999999", "Expected integer for ar but found 99999999999"},
      {"-fs 1.5", "Expected int64 for fs but found 1.5"},
      {"-t abc", "Invalid duration specification for t: abc"},
      {"-muxdelay x", "Expected float for muxdelay but found x"},
      {"-muxdelay 1e99", "Expected float for muxdelay but found 1e99"},
      {"-itsscale nan", "Expected double for itsscale but found nan"},
      {"-croptop 10", "Option \"croptop\" has been removed, use the crop filter instead\n"
                      "Failed to set value \"10\" for option \"croptop\""},
      {"-padcolor red", "Option \"padcolor\" has been removed, use the pad filter instead\n"
                        "Failed to set value \"red\" for option \"padcolor\""},
      {"-i in.avi", "options \"i\" not supported\nFailed to set value \"in.avi\" for option \"i\""},
      {"-benchmark", "options \"benchmark\" not supported\nFailed to set value \"\" for option \"benchmark\""},
      {"-channel_layout foo", "Unknown channel layout: foo\nFailed to set value \"foo\" for option \"channel_layout\""},
      {"-vsync 7", "The value for \"vsync\" was \"7\" which is invalid\nFailed to set value \"7\" for option \"vsync\""},
      {"-vsync fast", "The value for \"vsync\" was \"fast\" which is invalid\n"
                      "Failed to set value \"fast\" for option \"vsync\""},
      {"-max_alloc -5", "Invalid max_alloc \"-5\".\nFailed to set value \"-5\" for option \"max_alloc\""},
      {"-b:v 1M stray", "Failed to parse options on stray"},
      {"-b:v 1M \"\"", "Failed to parse options"},
      {"-", "Failed to parse options on -"},
      {"-map 0", "Invalid input file index: 0."},
      {"-map_channel 0.1.0", "mapchan: invalid input file index: 0"},
      {"-map_channel 1.x", "Syntax error, mapchan usage: [file.stream.channel|-1][:syncfile.syncstream]"},
      {"-map [unclosed", "Invalid output link label: [unclosed."},
      {"-target vcd", "Could not determine norm (PAL/NTSC/NTSC-Film) for target.\n"
                      "Please prefix target with \"pal-\", \"ntsc-\" or \"film-\",\n"
                      "or set a framerate with \"-r xxx\"."},
      {"-vpre /nonexistent/x.ffpreset",
       "Preset file \"/nonexistent/x.ffpreset\" not found\n"
       "Failed to set value \"/nonexistent/x.ffpreset\" for option \"vpre\""},
      {"-streamid 5", "Invalid value \"5\" for option \"streamid\", required syntax is \"index:value\""},
      {"-streamid 5000:1", "The value for \"streamid\" was \"5000\" which is not within 0 - 1023"},
      {"-streamid 1:x", "Expected integer for streamid but found x"},
      {"-TimeStart 1,5", "'1,5' is not a valid floating point value\nFailed to set value \"1,5\" for option \"TimeStart\""},
      {"-TimeLength 1e300", "'1e300' is not a valid floating point value\n"
                            "Failed to set value \"1e300\" for option \"TimeLength\""},
      {"-VideoHookBitsPixel deep", "'deep' is not a valid integer value\n"
                                   "Failed to set value \"deep\" for option \"VideoHookBitsPixel\""},
      {"-vhook \"\"", "Failed to add video hook function: \nFailed to set value \"\" for option \"vhook\""},
      {"-progress /nonexistent/dir/progress.txt",
       "Failed to open progress URL \"/nonexistent/dir/progress.txt\": No such file or directory\n"
       "Failed to set value \"/nonexistent/dir/progress.txt\" for option \"progress\""},
      {"-cpuflags nonsense", "Invalid cpuflags \"nonsense\": Invalid argument\n"
                             "Failed to set value \"nonsense\" for option \"cpuflags\""},
      {"-sws_flags nonsense", "Error setting option \"sws_flags\"\n"
                              "Failed to set value \"nonsense\" for option \"sws_flags\""},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.Text);
    // No input is added to this parser. That is why -map 0 has no file 0 to refer to, and why
    // -target vcd cannot work out a norm.
    TCustomFFmpegOpt opt;
    EXPECT_EQ(StrictError(opt, c.Text), c.Error);
  }
}

TEST_F(OptionParser, StrictModeStopsAtTheFirstFailure) {
  TCustomFFmpegOpt opt;
  // Options take effect from left to right: -an is stored, -vsync 7 fails, and -y is never
  // reached.
  EXPECT_EQ(StrictError(opt, "-an -vsync 7 -y"),
            "The value for \"vsync\" was \"7\" which is invalid\nFailed to set value \"7\" for option \"vsync\"");
  EXPECT_EQ(opt.FileOptions.AudioDisable, 1);
  EXPECT_EQ(opt.FileOverwrite, 0);
  EXPECT_TRUE(opt.LastErrorMessage.empty()); // not a fatal error
  // The exception text has two lines, and they arrive in the log as two separate entries at error
  // level.
  EXPECT_TRUE(Log.Has(llError, "The value for \"vsync\" was \"7\" which is invalid"));
  EXPECT_TRUE(Log.Has(llError, "Failed to set value \"7\" for option \"vsync\""));
}

TEST_F(OptionParser, LenientModeSkipsFailuresAndKeepsGoing) {
  TCustomFFmpegOpt opt;
  // Strict is the default; the other tests rely on that without setting it.
  opt.StrictOptions = false;
  // The result is 0 in spite of the failures. -croptop takes an argument, so it swallows "-y"
  // before it fails, and -an is the next option that is carried out.
  EXPECT_EQ(opt.ParseOptions("-nofoo 1 stray -vsync 7 -croptop -y -an"), 0);
  EXPECT_EQ(opt.FileOverwrite, 0); // "-y" was the failed option's argument
  EXPECT_EQ(opt.FileOptions.AudioDisable, 1);
  // The rejected 7 was not stored.
  EXPECT_EQ(opt.VideoSyncMethod, -1);
  EXPECT_TRUE(Log.Has(llWarning, "Invalid option found while parsing options, ignore"));
}

TEST_F(OptionParser, NumberErrorsRaiseInLenientModeToo) {
  TCustomFFmpegOpt opt;
  opt.StrictOptions = false;
  // Number conversion errors are fatal in both modes. They also fill LastErrorMessage, which a
  // rejected -vsync value leaves empty.
  EXPECT_THROW(opt.ParseOptions("-ar abc"), FFmpegException);
  EXPECT_EQ(opt.LastErrorMessage, "Expected integer for ar but found abc");
}

TEST_F(OptionParser, ParseOptionReportsWhetherTheArgumentWasUsed) {
  TCustomFFmpegOpt opt;
  const std::string arg = "1M";
  // The result tells the caller whether to step over the next token: 1 means the argument was
  // used, 0 that it was not needed, and a negative value that the option failed. Names are passed
  // without the dash.
  EXPECT_EQ(opt.ParseOption("b:v", &arg), 1);
  EXPECT_EQ(opt.ParseOption("noshortest", &arg), 0);
  // A null argument is fine for a flag. For an option that needs one it is an error, as the next
  // line shows.
  EXPECT_EQ(opt.ParseOption("shortest", nullptr), 0);
  EXPECT_LT(opt.ParseOption("f", nullptr), 0);
  EXPECT_EQ(opt.LastOptionError(), "Missing argument for option \"f\"");
  // Failure comes back here as the library's own error code, with the text in LastOptionError, and
  // not as an exception.
  EXPECT_EQ(opt.SetDefaultOption("nosuchoption", "1"), AVERROR_OPTION_NOT_FOUND);
  EXPECT_EQ(opt.LastOptionError(), "Unrecognized option \"nosuchoption\"");
}

TEST_F(OptionParser, DurationAmongInputOptionsGoesToTheNextOutput) {
  TCustomFFmpegOpt opt;
  opt.ParseOptions("-t 5 -ss 1 -b:v 1M -c:v mpeg4");
  // Resets the options the way it is done once an input has been taken. A duration is the
  // exception: 5 seconds survive as 5000000, while start time and codec names return to their
  // defaults.
  opt.ResetFileOptions(TFileReset::AfterInput);
  EXPECT_TRUE(Log.Has(llWarning,
                      "-t is not an input option, keeping it for the next output; consider fixing your command line."));
  EXPECT_EQ(opt.FileOptions.RecordingTime, 5000000);
  EXPECT_EQ(opt.FileOptions.StartTime, 0);
  EXPECT_TRUE(opt.FileOptions.CodecNames.empty());
  // The dictionary has to be null after the reset, so that codec options of the input do not reach
  // the output.
  EXPECT_EQ(opt.CodecOpts, nullptr);
  // The scaler options are different: the object itself must exist after a reset, because later
  // options are written into it.
  ASSERT_NE(opt.SwsOpts, nullptr);
  // After the output the duration is gone; without -t nothing is carried or said.
  opt.ResetFileOptions(TFileReset::AfterOutput);
  // INT64_MAX stands for no limit on the duration.
  EXPECT_EQ(opt.FileOptions.RecordingTime, INT64_MAX);
  Log.Clear();
  opt.ParseOptions("-ss 2");
  opt.ResetFileOptions(TFileReset::AfterInput);
  EXPECT_EQ(opt.FileOptions.RecordingTime, INT64_MAX);
  EXPECT_FALSE(Log.HasContaining("-t is not an input option"));
  // The defaults of a fresh set.
  EXPECT_EQ(opt.FileOptions.LimitFileSize, INT64_MAX);
  EXPECT_EQ(opt.FileOptions.ChaptersInputFile, INT_MAX);
  EXPECT_FLOAT_EQ(opt.FileOptions.MuxMaxDelay, 0.7f);
}

// ---------------------------------------------------------------------------------------------
// Options that look at the opened inputs

TEST_F(OptionParser, TargetNormFromPrefixOrInputFrameRate) {
  TInput ntsc(Fixture("mpegps_2997.mpg"));
  TInput pal(Fixture("avi_mpeg4_mp3.avi"));
  // The table below stores these pointers, and null means "no input" there. A missing fixture has
  // to stop the test before it can be mistaken for that.
  ASSERT_NE(ntsc.Context(), nullptr);
  ASSERT_NE(pal.Context(), nullptr);
  // Assumed is null where a prefix names the norm, and then no guess may be logged. A prefix wins
  // over the input: pal-vcd gives rate 25 even with the 29.97 file. Without a prefix the input's
  // frame rate decides. The dv rows need no input because they carry a prefix, and they set no GOP
  // size.
  struct TCase {
    const char *Target;
    AVFormatContext *Input;
    const char *Format, *Size, *Rate, *Gop, *Assumed;
  } cases[] = {
      {"pal-vcd", ntsc.Context(), "vcd", "352x288", "25", "15", nullptr},
      {"vcd", ntsc.Context(), "vcd", "352x240", "30000/1001", "18", "NTSC"},
      {"vcd", pal.Context(), "vcd", "352x288", "25", "15", "PAL"},
      {"ntsc-svcd", pal.Context(), "svcd", "480x480", "30000/1001", "18", nullptr},
      {"film-dvd", pal.Context(), "dvd", "720x480", "24000/1001", "18", nullptr},
      {"dvd", pal.Context(), "dvd", "720x576", "25", "15", "PAL"},
      {"pal-dv", nullptr, "dv", "720x576", "25", "<none>", nullptr},
      {"ntsc-dv50", nullptr, "dv", "720x480", "30000/1001", "<none>", nullptr},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(std::string(c.Target) + (c.Input == ntsc.Context() ? " on 29.97" : " on 25"));
    // Needed because the rows with a prefix check that nothing was assumed, and an earlier row may
    // have logged exactly that.
    Log.Clear();
    TCustomFFmpegOpt opt;
    if (c.Input)
      opt.AddInputFormat(c.Input);
    ASSERT_EQ(opt.ParseOptions(std::string("-target ") + c.Target), 0) << opt.LastOptionError();
    const TFileOptions &o = opt.FileOptions;
    EXPECT_EQ(o.Format, c.Format);
    // An assertion, since back() on an empty list is undefined.
    ASSERT_FALSE(o.FrameSizes.empty());
    EXPECT_EQ(o.FrameSizes.back().Value, c.Size);
    ASSERT_FALSE(o.FrameRates.empty());
    EXPECT_EQ(o.FrameRates.back().Value, c.Rate);
    EXPECT_EQ(DictValue(opt.CodecOpts, "g"), c.Gop);
    if (c.Assumed)
      EXPECT_TRUE(Log.Has(llInfo, std::string("Assuming ") + c.Assumed + " for target."));
    else
      EXPECT_FALSE(Log.HasContaining("Assuming"));
  }
}

TEST_F(OptionParser, TargetSettingsOfEachKind) {
  // Separate parsers, because a second target would add its entries to the lists of the first.
  TCustomFFmpegOpt vcd, svcd, dvd, dv, dv50;
  vcd.ParseOptions("-target pal-vcd");
  EXPECT_EQ(Pairs(vcd.FileOptions.CodecNames), (TPairs<std::string>{{"v", "mpeg1video"}, {"a", "mp2"}}));
  // The video rate carries a specifier so that it does not collide with the audio rate, which is
  // stored as b:a. The minimum rate equals the video rate for this target.
  EXPECT_EQ(DictValue(vcd.CodecOpts, "b:v"), "1150000");
  EXPECT_EQ(DictValue(vcd.CodecOpts, "minrate"), "1150000");
  EXPECT_EQ(DictValue(vcd.CodecOpts, "bufsize"), "327680");
  EXPECT_EQ(DictValue(vcd.CodecOpts, "b:a"), "224000");
  // Packet size and mux rate concern the container and are therefore expected in FormatOpts.
  EXPECT_EQ(DictValue(vcd.FormatOpts, "packetsize"), "2324");
  EXPECT_EQ(DictValue(vcd.FormatOpts, "muxrate"), "1411200");
  // Stored without a specifier, as if the user had typed -ar and -ac.
  EXPECT_EQ(Pairs(vcd.FileOptions.AudioSampleRate), (TPairs<int>{{"", 44100}}));
  EXPECT_EQ(Pairs(vcd.FileOptions.AudioChannels), (TPairs<int>{{"", 2}}));

  svcd.ParseOptions("-target ntsc-svcd");
  EXPECT_EQ(Pairs(svcd.FileOptions.CodecNames), (TPairs<std::string>{{"v", "mpeg2video"}, {"a", "mp2"}}));
  EXPECT_EQ(DictValue(svcd.CodecOpts, "scan_offset"), "1");
  EXPECT_EQ(DictValue(svcd.CodecOpts, "maxrate"), "2516000");
  EXPECT_EQ(Pairs(svcd.FileOptions.FramePixFmts), (TPairs<std::string>{{"", "yuv420p"}}));

  dvd.ParseOptions("-target pal-dvd");
  EXPECT_EQ(Pairs(dvd.FileOptions.CodecNames), (TPairs<std::string>{{"v", "mpeg2video"}, {"a", "ac3"}}));
  EXPECT_EQ(DictValue(dvd.CodecOpts, "b:a"), "448000");
  EXPECT_EQ(DictValue(dvd.FormatOpts, "muxrate"), "10080000");
  EXPECT_EQ(DictValue(dvd.FormatOpts, "packetsize"), "2048");
  EXPECT_EQ(Pairs(dvd.FileOptions.AudioSampleRate), (TPairs<int>{{"", 48000}}));

  dv.ParseOptions("-target ntsc-dv");
  // The dv targets choose no codec. The pixel format depends on norm and variant: yuv411p for
  // ntsc-dv, yuv422p for pal-dv50.
  EXPECT_TRUE(dv.FileOptions.CodecNames.empty());
  EXPECT_EQ(Pairs(dv.FileOptions.FramePixFmts), (TPairs<std::string>{{"", "yuv411p"}}));
  dv50.ParseOptions("-target pal-dv50");
  EXPECT_EQ(Pairs(dv50.FileOptions.FramePixFmts), (TPairs<std::string>{{"", "yuv422p"}}));
}

TEST_F(OptionParser, StreamMapsAgainstAnOpenedInput) {
  TInput mkv(Fixture("mkv_h264_ac3_sub.mkv")); // video, audio, subtitle
  ASSERT_NE(mkv.Context(), nullptr);
  // The expected maps below are written for stream indexes 0, 1 and 2.
  ASSERT_EQ(mkv.Context()->nb_streams, 3u);
  // Writes a map as "file:stream,syncfile:syncstream", with " off" added when it is disabled, so
  // that a failing comparison can be read directly.
  auto maps = [](const TCustomFFmpegOpt &o) {
    std::vector<std::string> out;
    for (const TStreamMap &m : o.FileOptions.StreamMaps)
      out.push_back(std::to_string(m.FileIndex) + ":" + std::to_string(m.StreamIndex) + "," +
                    std::to_string(m.SyncFileIndex) + ":" + std::to_string(m.SyncStreamIndex) +
                    (m.Disabled ? " off" : ""));
    return out;
  };
  // -map 0 expands to one entry per stream. A negative map does not remove entries but marks the
  // matching ones: -0:s turns the third into "0:2,0:2 off". Without a part after the comma a
  // stream is its own sync reference, while 0:a,0:v ties stream 1 to stream 0.
  struct TCase {
    const char *Text;
    std::vector<std::string> Maps;
  } cases[] = {
      {"-map 0:v -map 0:a", {"0:0,0:0", "0:1,0:1"}},
      {"-map 0", {"0:0,0:0", "0:1,0:1", "0:2,0:2"}},
      {"-map 0 -map -0:s", {"0:0,0:0", "0:1,0:1", "0:2,0:2 off"}},
      {"-map 0:a,0:v", {"0:1,0:0"}},
      {"-map 0:1", {"0:1,0:1"}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.Text);
    TCustomFFmpegOpt opt;
    // Has to come before parsing, because -map is resolved against the inputs known at that
    // moment. As the first input it gets index 0.
    opt.AddInputFormat(mkv.Context());
    ASSERT_EQ(opt.ParseOptions(c.Text), 0);
    EXPECT_EQ(maps(opt), c.Maps);
  }
  // The texts tell apart which part is wrong: file, stream, sync file, sync stream or channel.
  // Stream 0 is video, so 0.0.0 fails on the kind of stream, while 0.7.0 fails because there is no
  // stream 7.
  struct TBad {
    const char *Text;
    const char *Error;
  } bad[] = {
      {"-map 1", "Invalid input file index: 1."},
      {"-map 0:s:5", "Stream map \"0:s:5\" matches no streams."},
      {"-map 0:v,3", "Invalid sync file index: 3."},
      {"-map 0:v,0:s:4", "Sync stream specification in map 0:v,0:s:4 does not match any streams."},
      {"-map 0:x", "check_stream_specifier: Invalid argument"},
      {"-map_channel 0.0.0", "mapchan: stream #0.0 is not an audio stream."},
      {"-map_channel 0.1.9", "mapchan: invalid audio channel #0.1.9"},
      {"-map_channel 0.7.0", "mapchan: invalid input file stream index #0.7"},
  };
  for (const auto &c : bad) {
    SCOPED_TRACE(c.Text);
    TCustomFFmpegOpt opt;
    opt.AddInputFormat(mkv.Context());
    EXPECT_EQ(StrictError(opt, c.Text), c.Error);
    EXPECT_EQ(opt.LastErrorMessage, c.Error); // fatal: also the task's error text
  }
  TCustomFFmpegOpt opt;
  opt.AddInputFormat(mkv.Context());
  // Three forms: a channel alone, a channel with a target after the colon, and -1 in place of a
  // channel.
  ASSERT_EQ(opt.ParseOptions("-map_channel 0.1.1 -map_channel 0.1.0:0.1 -map_channel -1"), 0);
  ASSERT_EQ(opt.FileOptions.AudioChannelMaps.size(), 3u);
  const TAudioChannelMap &second = opt.FileOptions.AudioChannelMaps[1];
  // 0.1.0:0.1 reads as file 0, stream 1, channel 0, then output file 0 and output stream 1.
  EXPECT_EQ(std::vector<int>({second.FileIndex, second.StreamIndex, second.ChannelIndex, second.OFileIndex,
                              second.OStreamIndex}),
            std::vector<int>({0, 1, 0, 0, 1}));
  EXPECT_EQ(opt.FileOptions.AudioChannelMaps[2].ChannelIndex, -1);
  EXPECT_EQ(opt.FileOptions.AudioChannelMaps[2].FileIndex, -1);
}

TEST_F(OptionParser, PerStreamValuesAndCodecOptionsForOneStream) {
  // An output with a video and an audio stream.
  AVFormatContext *out = nullptr;
  // Only builds the context in memory; the name picks nothing on disk and no file is created.
  ASSERT_GE(ff::avformat_alloc_output_context2(&out, nullptr, "mp4", "x.mp4"), 0);
  AVStream *video = ff::avformat_new_stream(out, nullptr);
  AVStream *audio = ff::avformat_new_stream(out, nullptr);
  // A new stream has no media type yet. It must be set, because the specifiers "v" and "a" are
  // matched against it.
  video->codecpar->codec_type = AVMEDIA_TYPE_VIDEO;
  audio->codecpar->codec_type = AVMEDIA_TYPE_AUDIO;

  TCustomFFmpegOpt opt;
  opt.ParseOptions("-c copy -c:v mpeg4 -b:v 1M -b:a 128k -g 10 -ab 96k -flags:a +global_header");
  // The video stream matches both the entry without a specifier and the later "v" entry, and the
  // later one wins. The audio stream matches only the first. The result is a pointer, null when no
  // entry matches, as for the frame rates below.
  EXPECT_EQ(*opt.MatchPerStreamOpt(opt.FileOptions.CodecNames, out, video), "mpeg4");
  EXPECT_EQ(*opt.MatchPerStreamOpt(opt.FileOptions.CodecNames, out, audio), "copy");
  EXPECT_EQ(opt.MatchPerStreamOpt(opt.FileOptions.FrameRates, out, video), nullptr);

  // Reduces the shared dictionary to what fits one codec and one stream. For video, b:v loses its
  // specifier and becomes b, g is taken over, and b:a and flags:a are dropped because they name
  // the audio stream.
  AVDictionary *v = opt.FilterCodecOptions(opt.CodecOpts, AV_CODEC_ID_MPEG4, out, video, nullptr);
  AVDictionary *a = opt.FilterCodecOptions(opt.CodecOpts, AV_CODEC_ID_MP2, out, audio, nullptr);
  EXPECT_EQ(DictValue(v, "b"), "1M");
  EXPECT_EQ(DictValue(v, "g"), "10");
  EXPECT_EQ(DictValue(v, "flags"), "<none>");
  // The count proves that nothing else slipped in, -ab for instance.
  EXPECT_EQ(ff::av_dict_count(v), 2);
  EXPECT_EQ(DictValue(a, "b"), "128k");
  EXPECT_EQ(DictValue(a, "ab"), "96k"); // a codec option of its own
  EXPECT_EQ(DictValue(a, "flags"), "+global_header");
  EXPECT_EQ(DictValue(a, "g"), "<none>"); // a video-only option
  // The filtered dictionaries belong to the caller.
  ff::av_dict_free(&v);
  ff::av_dict_free(&a);

  // A malformed specifier raises an error; it is not treated as one that simply matches nothing.
  EXPECT_THROW(opt.CheckStreamSpecifier(out, video, "x:y"), FFmpegException);
  EXPECT_EQ(opt.LastErrorMessage, "check_stream_specifier: Invalid argument");
  ff::avformat_free_context(out);
}

// ---------------------------------------------------------------------------------------------
// Presets

class OptionPresets : public OptionParser {
protected:
  void SetUp() override {
    OptionParser::SetUp();
    // Process id and test name keep parallel runs and neighbouring tests out of each other's
    // folder.
    FDir = fs::temp_directory_path() / ("halvex_ffopt_" + std::to_string(::getpid()) + "_" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(FDir);
  }
  void TearDown() override {
    // Takes the files written by the test along with the folder.
    fs::remove_all(FDir);
    OptionParser::TearDown();
  }
  std::string WriteFile(const char *Name, const std::string &Text) {
    const std::string path = (FDir / Name).string();
    // Binary mode keeps "\r\n" exactly as given on any platform. The temporary stream is closed at
    // the end of this statement, so the file is complete before its path is returned.
    std::ofstream(path, std::ios::binary) << Text;
    return path;
  }
  fs::path FDir;
};

TEST_F(OptionPresets, PresetTextLines) {
  TCustomFFmpegOpt opt;
  // The literal text <CRLF> separates lines just as real line breaks do. Blanks around names and
  // values are dropped, blank lines and lines starting with # are skipped, and ACodec is accepted
  // in mixed case.
  EXPECT_EQ(opt.ParsePresets("  vcodec=mpeg4<CRLF>b = 1000k<CRLF># a comment<CRLF><CRLF>ACodec=mp2\r\ng=12\n  "), 0);
  EXPECT_EQ(Pairs(opt.FileOptions.CodecNames), (TPairs<std::string>{{"v", "mpeg4"}, {"a", "mp2"}}));
  // In a preset the name b is stored as written, whereas -b on a command line is stored as b:v.
  EXPECT_EQ(DictValue(opt.CodecOpts, "b"), "1000k");
  EXPECT_EQ(DictValue(opt.CodecOpts, "g"), "12");
  EXPECT_TRUE(Log.HasContaining("ParsePresets:   vcodec=mpeg4"));

  // Both sides of the equals sign must be filled. In the last case parsing stops at foo=bar, so
  // bar=baz is not reported.
  struct TCase {
    const char *Text;
    const char *Error;
  } cases[] = {
      {"novalue", "Invalid syntax: \"novalue\""},
      {"=5", "Invalid syntax: \"=5\""},
      {"g=", "Invalid syntax: \"g=\""},
      {"g=5<CRLF>foo=bar<CRLF>bar=baz", "Invalid option or argument: \"foo=bar\", parsed as \"foo\" = \"bar\""},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.Text);
    TCustomFFmpegOpt strict;
    try {
      strict.ParsePresets(c.Text);
      // Reached only when the line above did not throw.
      ADD_FAILURE() << "no exception";
    } catch (const FFmpegException &e) {
      EXPECT_EQ(std::string(e.what()), c.Error);
    }
  }
  // Lenient: every line is tried and every failure collected.
  TCustomFFmpegOpt lenient;
  lenient.StrictOptions = false;
  // The result is negative although nothing is thrown, which differs from ParseOptions, where
  // lenient mode returns 0. The valid g=5 between two bad lines is still applied, and the two
  // errors are joined by a line break in the order of the lines.
  EXPECT_LT(lenient.ParsePresets("foo=bar<CRLF>g=5<CRLF>x"), 0);
  EXPECT_EQ(DictValue(lenient.CodecOpts, "g"), "5");
  EXPECT_EQ(lenient.LastOptionError(),
            "Invalid option or argument: \"foo=bar\", parsed as \"foo\" = \"bar\"\nInvalid syntax: \"x\"");
}

TEST_F(OptionPresets, PresetFiles) {
  // Mixes both kinds of line ending and holds options for a codec, for the file and for the
  // scaler.
  const std::string good = WriteFile("good.ffpreset", "# x264-like\ncoder=1\nflags=+loop\r\nvcodec=mpeg4\nsws_flags=bilinear\n");
  TCustomFFmpegOpt opt;
  // The quotes keep the path one token even if the temporary folder has a blank in its name.
  ASSERT_EQ(opt.ParseOptions("-vpre \"" + good + "\""), 0) << opt.LastOptionError();
  EXPECT_EQ(DictValue(opt.CodecOpts, "coder"), "1");
  EXPECT_EQ(DictValue(opt.CodecOpts, "flags"), "+loop");
  EXPECT_EQ(Pairs(opt.FileOptions.CodecNames), (TPairs<std::string>{{"v", "mpeg4"}}));
  EXPECT_TRUE(Log.Has(llDebug, "ffpreset[" + good + "]: set \"coder\" = \"1\""));

  const std::string bad = WriteFile("bad.ffpreset", "g=5\nfoo=bar\ng=7\n");
  TCustomFFmpegOpt strict;
  // The path shows up twice: in front of the reason, to tell which file it came from, and as the
  // value of the option.
  EXPECT_EQ(StrictError(strict, "-fpre " + bad),
            bad + ": Invalid option or argument: \"foo=bar\", parsed as \"foo\" = \"bar\"\n"
                  "Failed to set value \"" + bad + "\" for option \"fpre\"");
  EXPECT_EQ(DictValue(strict.CodecOpts, "g"), "5"); // the file ended at the failing line

  const std::string syntax = WriteFile("syntax.ffpreset", "g 5\n");
  TCustomFFmpegOpt opt2;
  EXPECT_EQ(StrictError(opt2, "-apre " + syntax),
            syntax + ": Invalid syntax: \"g 5\"\nFailed to set value \"" + syntax + "\" for option \"apre\"");
  // A folder is no preset file.
  TCustomFFmpegOpt opt3;
  EXPECT_EQ(StrictError(opt3, "-spre " + FDir.string()),
            "Preset file \"" + FDir.string() + "\" not found\nFailed to set value \"" + FDir.string() +
                "\" for option \"spre\"");
}

TEST_F(OptionPresets, ProgressSinkIsOpenedForWriting) {
  const std::string path = (FDir / "progress.txt").string();
  TCustomFFmpegOpt opt;
  ASSERT_EQ(opt.ParseOptions("-progress " + path), 0);
  ASSERT_NE(opt.ProgressAVIO, nullptr);
  // The length is 13: twelve characters of text and the line break.
  ff::avio_write(opt.ProgressAVIO, reinterpret_cast<const unsigned char *>("progress=end\n"), 13);
  // Output is buffered by the library. Without the flush the text might not be in the file yet
  // when it is read back below, as the parser still holds it open.
  ff::avio_flush(opt.ProgressAVIO);
  std::ifstream in(path);
  std::string line;
  std::getline(in, line);
  EXPECT_EQ(line, "progress=end");
}

TEST_F(OptionParser, CpuFlagsAreOnlyForcedWhenTheProcessorHasThem) {
  // Clears anything forced earlier, so the next call returns what the processor really has.
  ff::av_force_cpu_flags(-1);
  const int detected = ff::av_get_cpu_flags();
  TCustomFFmpegOpt opt;
#if defined(__x86_64__)
  ASSERT_EQ(opt.ParseOptions("-cpuflags -sse2"), 0);
  // Taking a flag away has to work whether or not the processor has it.
  EXPECT_EQ(ff::av_get_cpu_flags() & AV_CPU_FLAG_SSE2, 0);
  ASSERT_EQ(opt.ParseOptions("-cpuflags +avx512"), 0);
  // Compares with the detected bit instead of expecting 1. On a processor without AVX-512 the bit
  // must stay 0 despite the request, so the test holds on both kinds of machine.
  EXPECT_EQ(ff::av_get_cpu_flags() & AV_CPU_FLAG_AVX512, detected & AV_CPU_FLAG_AVX512);
#else
  (void)detected;
  GTEST_SKIP() << "x86 flags";
#endif
}

} // namespace
} // namespace halvex
