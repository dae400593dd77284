#pragma once
// TCustomFFmpegOpt: the option parser at the base of every task (TCustomFFmpeg derives from it).
//
// A task is configured by option text in FFmpeg's command-line syntax (the Options and Presets
// texts of TInputOptions / TOutputOptions). The parser splits the text into tokens, looks each
// option up in one option table and stores it as
//   - a task-wide value (a field of the task: -y, -vsync, -async ...),
//   - a per-file value in TFileOptions (-f, -ss, -t ...), refilled for every input and output,
//   - a per-stream value: a list of (stream specifier, value) pairs in TFileOptions (-c:v, -r ...),
//   - or a routine (-map, -target, -b, presets ...),
// and anything the table does not know goes to the catch-all SetDefaultOption, which files it in
// the codec or format options dictionaries or sets it on the scaler / resampler options objects.
//
// Threads: a task object is used by one thread at a time (the component's caller while it is
// being set up, its worker while it runs). The libraries avutil, avcodec, avformat, swscale and
// swresample must be bound (FFLoader) before a task object is created.
//
// Errors: ParseOptions / ParsePresets return a negative FFmpeg error code with LastOptionError()
// set; with StrictOptions (the default) they raise FFmpegException with that text instead.
// Number conversion errors and the fatal errors of routines always raise FFmpegException.
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

#include "engine/FFHeaders.h"

namespace halvex {

// An unrecoverable engine error inside a task (option errors, fatal set-up errors); the task's
// thread or the component turns it into its error report.
class FFmpegException : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

// Flag bits of an option entry (FFmpeg's option flag values).
enum TOptionFlag : uint32_t {
  ofHasArg = 0x1,
  ofBool = 0x2,      // flag value (int 0/1)
  ofExpert = 0x4,
  ofString = 0x8,    // text value
  ofVideo = 0x10,
  ofAudio = 0x20,
  ofInt = 0x80,      // 32-bit integer value
  ofFloat = 0x100,   // float value
  ofSubtitle = 0x200,
  ofInt64 = 0x400,   // 64-bit integer value
  ofExit = 0x800,    // informational: no effect in this engine
  ofData = 0x1000,
  ofPerFile = 0x2000,
  ofOffset = 0x4000, // the target is a field of TFileOptions
  ofSpec = 0x8000,   // per stream: a list of (specifier, value) pairs in TFileOptions
  ofTime = 0x10000,  // duration in microseconds (int64)
  ofDouble = 0x20000 // double value
};

// One value of a per-stream option: the stream specifier ("" = every stream) and the value.
template <class T> struct TSpecifierOpt {
  std::string Specifier;
  T Value{};
};
template <class T> using TSpecifierList = std::vector<TSpecifierOpt<T>>;

// One -map entry. Either an input stream (FileIndex/StreamIndex) with its sync stream, or the
// output of a complex filter graph (LinkLabel not empty, the indexes then -1).
struct TStreamMap {
  bool Disabled = false;  // removed again by a later negative map ("-map -0:a")
  int FileIndex = -1;
  int StreamIndex = -1;
  int SyncFileIndex = -1;
  int SyncStreamIndex = -1;
  std::string LinkLabel;
};

// One -map_channel entry: input file.stream.channel (all -1 for a muted channel) to the output
// file.stream (-1 = any).
struct TAudioChannelMap {
  int FileIndex = -1;
  int StreamIndex = -1;
  int ChannelIndex = -1;
  int OFileIndex = -1;
  int OStreamIndex = -1;
};

// The per-file option set: filled by ParseOptions / ParsePresets for the next file (input or
// output) and reset after that file is opened (ResetFileOptions).
struct TFileOptions {
  // Per-file values.
  std::string Format;                                              // -f
  int64_t StartTime = 0;                                           // -ss, microseconds
  int64_t RecordingTime = std::numeric_limits<int64_t>::max();     // -t, microseconds; max = no limit
  int64_t LimitFileSize = std::numeric_limits<int64_t>::max();     // -fs, bytes; max = no limit
  int64_t InputTsOffset = 0;                                       // -itsoffset, microseconds
  int ChaptersInputFile = std::numeric_limits<int32_t>::max();     // -map_chapters; max = automatic
  int RateEmu = 0;                                                 // -re
  int Shortest = 0;                                                // -shortest
  int VideoDisable = 0;                                            // -vn
  int AudioDisable = 0;                                            // -an
  int SubtitleDisable = 0;                                         // -sn
  int DataDisable = 0;                                             // -dn
  float MuxMaxDelay = 0.7f;                                        // -muxdelay, seconds
  float MuxPreload = 0;                                            // -muxpreload, seconds

  // Per-stream values (each occurrence of the option appends one pair; the last matching wins).
  TSpecifierList<std::string> CodecNames;           // -c, -codec ("copy" = stream copy)
  TSpecifierList<std::string> MetadataMap;          // -map_metadata
  TSpecifierList<double> TsScale;                   // -itsscale
  TSpecifierList<std::string> Metadata;             // -metadata key=value (specifier g, s..., c..., p...)
  TSpecifierList<int> CopyInitialNonkeyframes;      // -copyinkf
  TSpecifierList<int> CopyPriorStart;               // -copypriorss
  TSpecifierList<int64_t> MaxFrames;                // -frames
  TSpecifierList<std::string> CodecTags;            // -tag
  TSpecifierList<double> QScale;                    // -q
  TSpecifierList<std::string> Filters;              // -filter
  TSpecifierList<std::string> DumpAttachment;       // -dump_attachment
  TSpecifierList<std::string> FrameRates;           // -r
  TSpecifierList<std::string> FrameSizes;           // -s
  TSpecifierList<std::string> FrameAspectRatios;    // -aspect
  TSpecifierList<std::string> FramePixFmts;         // -pix_fmt
  TSpecifierList<std::string> RcOverrides;          // -rc_override
  TSpecifierList<int> Pass;                         // -pass
  TSpecifierList<std::string> PassLogFiles;         // -passlogfile
  TSpecifierList<std::string> IntraMatrices;        // -intra_matrix
  TSpecifierList<std::string> InterMatrices;        // -inter_matrix
  TSpecifierList<int> TopFieldFirst;                // -top
  TSpecifierList<int> ForceFps;                     // -force_fps
  TSpecifierList<std::string> ForcedKeyFrames;      // -force_key_frames
  TSpecifierList<int> AudioSampleRate;              // -ar
  TSpecifierList<int> AudioChannels;                // -ac
  TSpecifierList<std::string> SampleFmts;           // -sample_fmt
  TSpecifierList<int> FixSubDuration;               // -fix_sub_duration
  TSpecifierList<std::string> BitstreamFilters;     // -bsf
  TSpecifierList<int> AutoRotate;                   // -autorotate (-noautorotate), inputs

  // Added by routines.
  std::vector<TStreamMap> StreamMaps;               // -map
  std::vector<TAudioChannelMap> AudioChannelMaps;   // -map_channel
  std::vector<std::string> Attachments;             // -attach (file names)
  std::vector<int> StreamIdMap;                     // -streamid index:value (index -> id, 0 = unset)
};

class TCustomFFmpegOpt;

// An option routine: receives the per-file option set, the option name as given (with its
// specifier) and the argument ("" for options without one); negative = failure.
using TOptionRoutine = int (TCustomFFmpegOpt::*)(TFileOptions &O, const std::string &Name, const std::string &Arg);

// Where an option entry stores its value. The alternative must agree with the entry's flags.
using TOptionTarget =
    std::variant<std::monostate,                                     // informational / ignored
                 int TCustomFFmpegOpt::*, float TCustomFFmpegOpt::*, // task-wide values
                 std::string TFileOptions::*, int TFileOptions::*, int64_t TFileOptions::*,
                 float TFileOptions::*,                              // per-file values
                 TSpecifierList<std::string> TFileOptions::*, TSpecifierList<int> TFileOptions::*,
                 TSpecifierList<int64_t> TFileOptions::*, TSpecifierList<double> TFileOptions::*, // per stream
                 TOptionRoutine>;

// One row of the option table.
struct TOptionEntry {
  const char *Name;
  uint32_t Flags;
  TOptionTarget Target;
  const char *Help;
  const char *ArgName; // "" when the option takes no argument or the argument has no name
};

// What ResetFileOptions follows.
enum class TFileReset {
  TaskStart,   // a fresh set
  AfterInput,  // -t is kept for the next output (with a warning)
  AfterOutput  // a fresh set
};

class TCustomFFmpegOpt {
public:
  // Throws std::runtime_error when the libraries are not bound.
  TCustomFFmpegOpt();
  virtual ~TCustomFFmpegOpt();
  TCustomFFmpegOpt(const TCustomFFmpegOpt &) = delete;
  TCustomFFmpegOpt &operator=(const TCustomFFmpegOpt &) = delete;

  // Splits option text into tokens by the Windows command-line rules: blanks and tabs separate
  // tokens outside double quotes; a double quote toggles quoted mode; inside quoted mode a pair of
  // double quotes gives one literal quote and ends quoted mode; 2n backslashes before a quote give
  // n backslashes (the quote then acts as above), 2n+1 give n backslashes and a literal quote;
  // other backslashes are literal. Empty quoted tokens ("") are kept.
  static std::vector<std::string> SplitCommandLine(const std::string &Text);

  // Parses an Options text: logs it, tokenises it, runs the -loglevel/-v and -cpuflags pre-scans,
  // then every option. Returns 0 or a negative error code; raises FFmpegException in strict mode.
  int ParseOptions(const std::string &Text);
  // Applies a Presets text (key=value lines; "<CRLF>" also breaks lines). Same errors.
  int ParsePresets(const std::string &Text);
  // One option (Name without the leading "-"); Arg is null when no token follows. Returns 1 when
  // the argument was consumed, 0 when not, negative on failure (LastOptionError() says why).
  int ParseOption(const std::string &Name, const std::string *Arg);
  // The catch-all: a codec, format, scaler or resampler option. Negative on failure.
  int SetDefaultOption(const std::string &Name, const std::string &Value);

  // The option table (name, flags, target, help, argument name), one row per option; the row
  // named "default" is the catch-all.
  static const std::vector<TOptionEntry> &OptionTable();
  // The entry for an option name (up to the first colon), or null.
  static const TOptionEntry *FindOption(const std::string &Name);
  // One line per option: "-name <arg>  help".
  static std::string OptionHelpText();

  // Option errors raise (true, the component's choice) or are skipped with a log line.
  bool StrictOptions = true;
  // The reason of the latest option failure of this task.
  const std::string &LastOptionError() const { return FLastOptionError; }
  // The task's error text (set by fatal errors; the component reports it).
  std::string LastErrorMessage;

  // ---- The inputs already opened (needed by -map, -map_channel and the -target norm) ----
  // The setup either overrides these two or registers each opened input with AddInputFormat.
  // The contexts are not owned.
  virtual int InputFileCount() const;
  virtual AVFormatContext *InputFormatContext(int Index) const;
  void AddInputFormat(AVFormatContext *Context);

  // ---- Stream specifiers, for the setup ----
  // 1 when the stream matches the specifier, 0 when not; an invalid specifier is fatal
  // ("check_stream_specifier: <error text>", FFmpegException).
  int CheckStreamSpecifier(AVFormatContext *Context, AVStream *Stream, const std::string &Specifier);
  // The value of the last pair whose specifier matches the stream, or null.
  template <class T>
  const T *MatchPerStreamOpt(const TSpecifierList<T> &List, AVFormatContext *Context, AVStream *Stream) {
    const T *found = nullptr;
    for (const auto &item : List)
      if (CheckStreamSpecifier(Context, Stream, item.Specifier) > 0)
        found = &item.Value;
    return found;
  }
  // The codec options of Opts that apply to one stream: keys with a specifier that does not
  // match are left out, matching keys lose their specifier, "a"/"v"/"s"-prefixed names of the
  // stream's type lose the prefix; only options of the codec class or the codec's private class
  // with the encoding (Context is an output) or decoding flag are kept. Codec null: found by
  // CodecId. The caller frees the result with ff::av_dict_free (null when nothing applies).
  AVDictionary *FilterCodecOptions(const AVDictionary *Opts, AVCodecID CodecId, AVFormatContext *Context,
                                   AVStream *Stream, const AVCodec *Codec);
  // One filtered dictionary per stream of an input, for avformat_find_stream_info. The caller
  // frees each entry with ff::av_dict_free.
  std::vector<AVDictionary *> FindStreamInfoOptions(AVFormatContext *Context);

  // Resets the per-file option set (and re-creates the codec-option set); see TFileReset.
  void ResetFileOptions(TFileReset Reason);

  // ---- Per-file option set and codec-option set (read by the setup) ----
  TFileOptions FileOptions;
  SwsContext *SwsOpts = nullptr;      // scaler options object (flags: "sws_flags")
  SwrContext *SwrOpts = nullptr;      // resampler options object
  AVDictionary *FormatOpts = nullptr; // format options (muxer / demuxer)
  AVDictionary *CodecOpts = nullptr;  // codec options, keys may carry a stream specifier

  // ---- Task-wide values ----
  std::string VStatsFilename;          // -vstats / -vstats_file ("" = off)
  float AudioDriftThreshold = 0.1f;    // -adrift_threshold
  float DtsDeltaThreshold = 10.0f;     // -dts_delta_threshold, seconds
  float DtsErrorThreshold = 108000.0f; // -dts_error_threshold, seconds
  int AudioVolume = 256;               // -vol (256 = unchanged)
  int AudioSyncMethod = 0;             // -async
  int VideoSyncMethod = -1;            // -vsync: -1 auto, 0 passthrough, 1 cfr, 2 vfr, 255 drop
  int DoDeinterlace = 0;               // -deinterlace
  int DoPktDump = 0;                   // -dump
  int DoHexDump = 0;                   // -hex
  int CopyTs = 0;                      // -copyts
  int CopyTb = -1;                     // -copytb
  int DebugTs = 0;                     // -debug_ts
  int ExitOnError = 0;                 // -xerror
  int PrintStats = 1;                  // -stats
  int QpHist = 0;                      // -qphist
  int SameQuant = 0;                   // -sameq, -same_quant
  int FrameBitsPerRawSample = 0;       // -bits_per_raw_sample
  int IntraOnly = 0;                   // -intra
  int FileOverwrite = 0;               // -y
  int NoFileOverwrite = 0;             // -n
  int VideoDiscard = 0;                // -vdt
  int IntraDcPrecision = 8;            // -dc
  int DoPsnr = 0;                      // -psnr
  int InputSync = 0;                   // -isync
  bool Join = false;                   // join mode of the task (set by the setup)
  int ReadTimeout = 30000;             // milliseconds, copied from the component
  int WriteTimeout = 30000;            // milliseconds, copied from the component
  int VideoHookBitsPixel = 24;         // -VideoHookBitsPixel
  // -vhook: each module's parts (module file first, then its arguments), in order.
  std::vector<std::vector<std::string>> VideoHookArgs;
  // -filter_complex descriptions, in order.
  std::vector<std::string> FilterGraphDescs;
  // -progress sink (owned; closed by the destructor unless the setup took and cleared it).
  AVIOContext *ProgressAVIO = nullptr;

protected:
  // The time-out callback used when the -progress URL is opened (null = none). The setup
  // overrides this to hand its write time-out callback.
  virtual const AVIOInterruptCB *WriteInterruptCallback() { return nullptr; }
  // Opens the -progress sink for writing (avio_open2 with WriteInterruptCallback()); negative on
  // failure.
  virtual int OpenProgressSink(const std::string &Url, AVIOContext **Context);

  // Stores Text as the task's error text, logs it at fatal level and raises FFmpegException.
  [[noreturn]] void Fatal(const std::string &Text);
  // Sets the last option error text and logs it at Level (a TLogLevel ordinal); returns Code.
  int OptionError(int Level, const std::string &Text, int Code);
  void Log(int Level, const std::string &Text) const;

  // Option routines (TOptionRoutine).
  int OptLogLevel(TFileOptions &O, const std::string &Name, const std::string &Arg);
  int OptDebug(TFileOptions &O, const std::string &Name, const std::string &Arg);
  int OptMaxAlloc(TFileOptions &O, const std::string &Name, const std::string &Arg);
  int OptCpuFlags(TFileOptions &O, const std::string &Name, const std::string &Arg);
  int OptDefault(TFileOptions &O, const std::string &Name, const std::string &Arg);
  int OptInformational(TFileOptions &O, const std::string &Name, const std::string &Arg);
  int OptRejected(TFileOptions &O, const std::string &Name, const std::string &Arg);
  int OptIgnored(TFileOptions &O, const std::string &Name, const std::string &Arg);
  int OptRemovedCrop(TFileOptions &O, const std::string &Name, const std::string &Arg);
  int OptRemovedPad(TFileOptions &O, const std::string &Name, const std::string &Arg);
  int OptStreamShortcut(TFileOptions &O, const std::string &Name, const std::string &Arg);
  int OptTagShortcut(TFileOptions &O, const std::string &Name, const std::string &Arg);
  int OptBitrate(TFileOptions &O, const std::string &Name, const std::string &Arg);
  int OptQScale(TFileOptions &O, const std::string &Name, const std::string &Arg);
  int OptProfile(TFileOptions &O, const std::string &Name, const std::string &Arg);
  int OptChannelLayout(TFileOptions &O, const std::string &Name, const std::string &Arg);
  int OptTimecode(TFileOptions &O, const std::string &Name, const std::string &Arg);
  int OptVSync(TFileOptions &O, const std::string &Name, const std::string &Arg);
  int OptDeinterlace(TFileOptions &O, const std::string &Name, const std::string &Arg);
  int OptVStats(TFileOptions &O, const std::string &Name, const std::string &Arg);
  int OptVStatsFile(TFileOptions &O, const std::string &Name, const std::string &Arg);
  int OptVideoChannel(TFileOptions &O, const std::string &Name, const std::string &Arg);
  int OptVideoStandard(TFileOptions &O, const std::string &Name, const std::string &Arg);
  int OptMap(TFileOptions &O, const std::string &Name, const std::string &Arg);
  int OptMapChannel(TFileOptions &O, const std::string &Name, const std::string &Arg);
  int OptAttach(TFileOptions &O, const std::string &Name, const std::string &Arg);
  int OptStreamId(TFileOptions &O, const std::string &Name, const std::string &Arg);
  int OptRecordingTimestamp(TFileOptions &O, const std::string &Name, const std::string &Arg);
  int OptFilterComplex(TFileOptions &O, const std::string &Name, const std::string &Arg);
  int OptProgress(TFileOptions &O, const std::string &Name, const std::string &Arg);
  int OptTarget(TFileOptions &O, const std::string &Name, const std::string &Arg);
  int OptPresetFile(TFileOptions &O, const std::string &Name, const std::string &Arg);
  int OptTimeStart(TFileOptions &O, const std::string &Name, const std::string &Arg);
  int OptTimeLength(TFileOptions &O, const std::string &Name, const std::string &Arg);
  int OptVideoHook(TFileOptions &O, const std::string &Name, const std::string &Arg);
  int OptVideoHookBitsPixel(TFileOptions &O, const std::string &Name, const std::string &Arg);

private:
  int ParseTokens(const std::vector<std::string> &Tokens);
  void PreScan(const std::vector<std::string> &Tokens);
  // Applies preset lines; FileName "" for a Presets text, else the preset file's name.
  int ApplyPresetText(const std::string &Text, const std::string &FileName);
  // Sets FFmpeg's log level from a level name or number; negative when the text is neither.
  int SetLogLevelText(const std::string &Arg);
  // Forces the CPU flags parsed from Arg (only flags the processor has); negative on bad text.
  int ForceCpuFlags(const std::string &Arg);
  int StoreValue(const TOptionEntry &Entry, const std::string &Name, const std::string &Arg, bool NoForm);
  void CreateCodecOptionSet();
  void FreeCodecOptionSet();

  std::string FLastOptionError;
  std::vector<AVFormatContext *> FInputFormats;
};

} // namespace halvex
