// The option table of TCustomFFmpegOpt: one row per option (name, flags, target, help, argument).
#include "engine/FFmpegOpt.h"

#include "engine/FFmpegOptInternal.h"

namespace halvex {

namespace {
using T = TCustomFFmpegOpt;
using F = TFileOptions;

// Both media bits in one mask, for rows that concern audio and video alike. The "pre" and
// "default" rows use it, while "profile" spells out the same two flags, so a search for either
// form alone misses rows.
constexpr uint32_t fAV = ofAudio | ofVideo;
} // namespace

const std::vector<TOptionEntry> &TCustomFFmpegOpt::OptionTable() {
  static const std::vector<TOptionEntry> table = {
      // Library log and process settings.
      {"loglevel", ofHasArg, &T::OptLogLevel, "set libav* logging level", "loglevel"},
      {"v", ofHasArg, &T::OptLogLevel, "set libav* logging level", "loglevel"},
      {"debug", ofHasArg, &T::OptDebug, "set debug flags", "flags"},
      {"fdebug", ofHasArg | ofExpert, &T::OptDebug, "set debug flags", "flags"},
      {"max_alloc", ofHasArg, &T::OptMaxAlloc, "set maximum size of a single allocated block", "bytes"},
      {"cpuflags", ofHasArg | ofExpert, &T::OptCpuFlags, "force specific cpu flags", "flags"},

      // Informational options: logged, nothing else.
      {"L", ofExit, &T::OptInformational, "show license", ""},
      {"h", ofExit, &T::OptInformational, "show help", ""},
      {"?", ofExit, &T::OptInformational, "show help", ""},
      {"help", ofExit, &T::OptInformational, "show help", ""},
      {"-help", ofExit, &T::OptInformational, "show help", ""},
      {"version", ofExit, &T::OptInformational, "show version", ""},
      {"formats", ofExit, &T::OptInformational, "show available formats", ""},
      {"codecs", ofExit, &T::OptInformational, "show available codecs", ""},
      {"decoders", ofExit, &T::OptInformational, "show available decoders", ""},
      {"encoders", ofExit, &T::OptInformational, "show available encoders", ""},
      {"bsfs", ofExit, &T::OptInformational, "show available bit stream filters", ""},
      {"protocols", ofExit, &T::OptInformational, "show available protocols", ""},
      {"filters", ofExit, &T::OptInformational, "show available filters", ""},
      {"pix_fmts", ofExit, &T::OptInformational, "show available pixel formats", ""},
      {"layouts", ofExit, &T::OptInformational, "show standard channel layouts", ""},
      {"sample_fmts", ofExit, &T::OptInformational, "show available audio sample formats", ""},

      // Rejected: inputs are given through the component, never by option.
      {"report", 0, &T::OptRejected, "generate a report", ""},
      {"benchmark", ofExpert, &T::OptRejected, "add timings for benchmarking", ""},
      {"benchmark_all", ofExpert, &T::OptRejected, "add timings for each task", ""},
      {"i", ofHasArg, &T::OptRejected, "input file name", "filename"},
      {"pre", ofHasArg | fAV | ofExpert, &T::OptRejected, "preset name", "preset"},
      {"timelimit", ofHasArg, &T::OptRejected, "set max runtime in seconds", "limit"},

      // Flags of the component's option records: their effect comes from the record's fields.
      {"AudioHook", 0, &T::OptIgnored, "hand decoded audio to the audio hook", ""},
      {"VideoInputHook", 0, &T::OptIgnored, "hand decoded pictures to the video input hook", ""},
      {"VideoOutputHook", 0, &T::OptIgnored, "hand pictures to the video output hook before encoding", ""},
      {"FrameInputHook", 0, &T::OptIgnored, "hand decoded frames to the frame input hook", ""},
      {"FrameOutputHook", 0, &T::OptIgnored, "hand frames to the frame output hook before encoding", ""},
      {"Join", 0, &T::OptIgnored, "join all inputs into the output", ""},

      // Removed options.
      {"croptop", ofHasArg | ofVideo, &T::OptRemovedCrop, "Removed, use the crop filter instead", "size"},
      {"cropbottom", ofHasArg | ofVideo, &T::OptRemovedCrop, "Removed, use the crop filter instead", "size"},
      {"cropleft", ofHasArg | ofVideo, &T::OptRemovedCrop, "Removed, use the crop filter instead", "size"},
      {"cropright", ofHasArg | ofVideo, &T::OptRemovedCrop, "Removed, use the crop filter instead", "size"},
      {"padtop", ofHasArg | ofVideo, &T::OptRemovedPad, "Removed, use the pad filter instead", "size"},
      {"padbottom", ofHasArg | ofVideo, &T::OptRemovedPad, "Removed, use the pad filter instead", "size"},
      {"padleft", ofHasArg | ofVideo, &T::OptRemovedPad, "Removed, use the pad filter instead", "size"},
      {"padright", ofHasArg | ofVideo, &T::OptRemovedPad, "Removed, use the pad filter instead", "size"},
      {"padcolor", ofHasArg | ofVideo, &T::OptRemovedPad, "Removed, use the pad filter instead", "color"},

      // Task-wide values.
      {"y", ofBool, &T::FileOverwrite, "overwrite output files", ""},
      {"n", ofBool, &T::NoFileOverwrite, "do not overwrite output files", ""},
      {"dump", ofBool | ofExpert, &T::DoPktDump, "dump each input packet", ""},
      {"hex", ofBool | ofExpert, &T::DoHexDump, "when dumping packets, also dump the payload", ""},
      {"async", ofHasArg | ofInt | ofExpert | ofAudio, &T::AudioSyncMethod, "audio sync method", ""},
      {"adrift_threshold", ofHasArg | ofFloat | ofExpert, &T::AudioDriftThreshold, "audio drift threshold",
       "threshold"},
      {"copyts", ofBool | ofExpert, &T::CopyTs, "copy timestamps", ""},
      {"copytb", ofHasArg | ofInt | ofExpert, &T::CopyTb, "copy input stream time base when stream copying", "mode"},
      {"dts_delta_threshold", ofHasArg | ofFloat | ofExpert, &T::DtsDeltaThreshold,
       "timestamp discontinuity delta threshold", "threshold"},
      {"dts_error_threshold", ofHasArg | ofFloat | ofExpert, &T::DtsErrorThreshold, "timestamp error delta threshold",
       "threshold"},
      {"xerror", ofBool | ofExpert, &T::ExitOnError, "exit on error", "error"},
      {"stats", ofBool, &T::PrintStats, "print progress report during encoding", ""},
      {"debug_ts", ofBool | ofExpert, &T::DebugTs, "print timestamp debugging info", ""},
      {"bits_per_raw_sample", ofHasArg | ofInt | ofVideo | ofExpert, &T::FrameBitsPerRawSample,
       "set the number of bits per raw sample", "number"},
      {"intra", ofBool | ofVideo | ofExpert, &T::IntraOnly, "deprecated use -g 1", ""},
      {"vdt", ofHasArg | ofInt | ofVideo | ofExpert, &T::VideoDiscard, "discard threshold", "n"},
      {"sameq", ofBool | ofVideo, &T::SameQuant, "use same quantizer as source (implies VBR)", ""},
      {"same_quant", ofBool | ofVideo, &T::SameQuant, "use same quantizer as source (implies VBR)", ""},
      {"psnr", ofBool | ofVideo | ofExpert, &T::DoPsnr, "calculate PSNR of compressed frames", ""},
      {"dc", ofHasArg | ofInt | ofVideo | ofExpert, &T::IntraDcPrecision, "intra_dc_precision", "precision"},
      {"qphist", ofBool | ofVideo | ofExpert, &T::QpHist, "show QP histogram", ""},
      {"vol", ofHasArg | ofInt | ofAudio, &T::AudioVolume, "change audio volume (256=normal)", "volume"},
      {"isync", ofBool | ofExpert, &T::InputSync, "this option is deprecated and does nothing", ""},

      // Per-file values.
      {"f", ofHasArg | ofString | ofOffset, &F::Format, "force format", "fmt"},
      {"ss", ofHasArg | ofTime | ofOffset, &F::StartTime, "set the start time offset", "time_off"},
      {"ss_microsecond", ofHasArg | ofInt64 | ofOffset, &F::StartTime, "set the start time offset", "time_off"},
      {"t", ofHasArg | ofTime | ofOffset, &F::RecordingTime,
       "record or transcode \"duration\" seconds of audio/video", "duration"},
      {"t_microsecond", ofHasArg | ofInt64 | ofOffset, &F::RecordingTime,
       "record or transcode \"duration\" seconds of audio/video", "duration"},
      {"fs", ofHasArg | ofInt64 | ofOffset, &F::LimitFileSize, "set the limit file size in bytes", "limit_size"},
      {"itsoffset", ofHasArg | ofTime | ofOffset, &F::InputTsOffset, "set the input ts offset", "time_off"},
      {"itsoffset_microsecond", ofHasArg | ofInt64 | ofOffset, &F::InputTsOffset, "set the input ts offset",
       "time_off"},
      {"map_chapters", ofHasArg | ofInt | ofExpert | ofOffset, &F::ChaptersInputFile, "set chapters mapping",
       "input_file_index"},
      {"re", ofBool | ofExpert | ofOffset, &F::RateEmu, "read input at native frame rate", ""},
      {"shortest", ofBool | ofExpert | ofOffset, &F::Shortest, "finish encoding within shortest input", ""},
      {"vn", ofBool | ofVideo | ofOffset, &F::VideoDisable, "disable video", ""},
      {"an", ofBool | ofAudio | ofOffset, &F::AudioDisable, "disable audio", ""},
      {"sn", ofBool | ofSubtitle | ofOffset, &F::SubtitleDisable, "disable subtitle", ""},
      {"dn", ofBool | ofData | ofOffset, &F::DataDisable, "disable data", ""},
      {"muxdelay", ofHasArg | ofFloat | ofExpert | ofOffset, &F::MuxMaxDelay, "set the maximum demux-decode delay",
       "seconds"},
      {"muxpreload", ofHasArg | ofFloat | ofExpert | ofOffset, &F::MuxPreload, "set the initial demux-decode delay",
       "seconds"},

      // Per-stream values.
      {"c", ofHasArg | ofString | ofSpec, &F::CodecNames, "codec name", "codec"},
      {"codec", ofHasArg | ofString | ofSpec, &F::CodecNames, "codec name", "codec"},
      {"map_metadata", ofHasArg | ofString | ofSpec, &F::MetadataMap,
       "set metadata information of outfile from infile", "outfile[,metadata]:infile[,metadata]"},
      {"itsscale", ofHasArg | ofDouble | ofExpert | ofSpec, &F::TsScale, "set the input ts scale", "scale"},
      {"metadata", ofHasArg | ofString | ofSpec, &F::Metadata, "add metadata", "string=string"},
      {"copyinkf", ofBool | ofExpert | ofSpec, &F::CopyInitialNonkeyframes, "copy initial non-keyframes", ""},
      {"autorotate", ofBool | ofExpert | ofSpec, &F::AutoRotate, "turn pictures stored with a rotation upright", ""},
      {"copypriorss", ofHasArg | ofInt | ofExpert | ofSpec, &F::CopyPriorStart,
       "copy or discard frames before start time", ""},
      {"frames", ofHasArg | ofInt64 | ofSpec, &F::MaxFrames, "set the number of frames to record", "number"},
      {"tag", ofHasArg | ofString | ofSpec | ofExpert, &F::CodecTags, "force codec tag/fourcc", "fourcc/tag"},
      {"q", ofHasArg | ofDouble | ofExpert | ofSpec, &F::QScale, "use fixed quality scale (VBR)", "q"},
      {"filter", ofHasArg | ofString | ofSpec, &F::Filters, "set stream filterchain", "filter_list"},
      {"dump_attachment", ofHasArg | ofString | ofSpec, &F::DumpAttachment, "extract an attachment into a file",
       "filename"},
      {"r", ofHasArg | ofVideo | ofString | ofSpec, &F::FrameRates,
       "set frame rate (Hz value, fraction or abbreviation)", "rate"},
      {"s", ofHasArg | ofVideo | ofString | ofSpec, &F::FrameSizes, "set frame size (WxH or abbreviation)", "size"},
      {"aspect", ofHasArg | ofVideo | ofString | ofSpec, &F::FrameAspectRatios,
       "set aspect ratio (4:3, 16:9 or 1.3333, 1.7777)", "aspect"},
      {"pix_fmt", ofHasArg | ofExpert | ofVideo | ofString | ofSpec, &F::FramePixFmts, "set pixel format", "format"},
      {"rc_override", ofHasArg | ofExpert | ofVideo | ofString | ofSpec, &F::RcOverrides,
       "rate control override for specific intervals", "override"},
      {"pass", ofHasArg | ofVideo | ofSpec | ofInt, &F::Pass, "select the pass number (1 to 3)", "n"},
      {"passlogfile", ofHasArg | ofString | ofVideo | ofSpec, &F::PassLogFiles,
       "select two pass log file name prefix", "prefix"},
      {"intra_matrix", ofHasArg | ofExpert | ofVideo | ofString | ofSpec, &F::IntraMatrices,
       "specify intra matrix coeffs", "matrix"},
      {"inter_matrix", ofHasArg | ofExpert | ofVideo | ofString | ofSpec, &F::InterMatrices,
       "specify inter matrix coeffs", "matrix"},
      {"top", ofHasArg | ofExpert | ofVideo | ofInt | ofSpec, &F::TopFieldFirst,
       "top=1/bottom=0/auto=-1 field first", ""},
      {"force_fps", ofBool | ofExpert | ofVideo | ofSpec, &F::ForceFps,
       "force the selected framerate, disable the best supported framerate selection", ""},
      {"force_key_frames", ofHasArg | ofString | ofExpert | ofVideo | ofSpec, &F::ForcedKeyFrames,
       "force key frames at specified timestamps", "timestamps"},
      {"ar", ofHasArg | ofAudio | ofInt | ofSpec, &F::AudioSampleRate, "set audio sampling rate (in Hz)", "rate"},
      {"ac", ofHasArg | ofAudio | ofInt | ofSpec, &F::AudioChannels, "set number of audio channels", "channels"},
      {"sample_fmt", ofHasArg | ofExpert | ofAudio | ofSpec | ofString, &F::SampleFmts, "set sample format",
       "format"},
      {"fix_sub_duration", ofBool | ofExpert | ofSubtitle | ofSpec, &F::FixSubDuration, "fix subtitles duration",
       ""},
      {"bsf", ofHasArg | ofString | ofSpec | ofExpert, &F::BitstreamFilters,
       "A comma-separated list of bitstream filters", "bitstream_filters"},

      // Shortcuts for per-stream options of one type.
      {"vcodec", ofHasArg | ofVideo, &T::OptStreamShortcut, "force video codec ('copy' to copy stream)", "codec"},
      {"acodec", ofHasArg | ofAudio, &T::OptStreamShortcut, "force audio codec ('copy' to copy stream)", "codec"},
      {"scodec", ofHasArg | ofSubtitle, &T::OptStreamShortcut, "force subtitle codec ('copy' to copy stream)",
       "codec"},
      {"dcodec", ofHasArg | ofData, &T::OptStreamShortcut, "force data codec ('copy' to copy stream)", "codec"},
      {"vframes", ofHasArg | ofVideo, &T::OptStreamShortcut, "set the number of video frames to record", "number"},
      {"aframes", ofHasArg | ofAudio, &T::OptStreamShortcut, "set the number of audio frames to record", "number"},
      {"dframes", ofHasArg | ofData, &T::OptStreamShortcut, "set the number of data frames to record", "number"},
      {"aq", ofHasArg | ofAudio, &T::OptStreamShortcut, "set audio quality (codec-specific)", "quality"},
      {"vf", ofHasArg | ofVideo, &T::OptStreamShortcut, "set video filters", "filter_list"},
      {"af", ofHasArg | ofAudio, &T::OptStreamShortcut, "set audio filters", "filter_list"},
      {"vtag", ofHasArg | ofExpert | ofVideo, &T::OptTagShortcut, "force video tag/fourcc", "fourcc/tag"},
      {"atag", ofHasArg | ofExpert | ofAudio, &T::OptTagShortcut, "force audio tag/fourcc", "fourcc/tag"},
      {"stag", ofHasArg | ofExpert | ofSubtitle, &T::OptTagShortcut, "force subtitle tag/fourcc", "fourcc/tag"},
      {"vbsf", ofHasArg | ofVideo | ofExpert, &T::OptTagShortcut, "set video bitstream filters", "bitstream_filters"},
      {"absf", ofHasArg | ofAudio | ofExpert, &T::OptTagShortcut, "set audio bitstream filters", "bitstream_filters"},

      // Ambiguous names and other routines.
      {"b", ofHasArg | ofVideo, &T::OptBitrate, "video bitrate (please use -b:v)", "bitrate"},
      {"qscale", ofHasArg | ofExpert | ofVideo, &T::OptQScale, "use fixed quality scale (VBR)",
       "q"},
      {"profile", ofHasArg | ofExpert | ofVideo | ofAudio, &T::OptProfile, "set profile", "profile"},
      {"channel_layout", ofHasArg | ofExpert | ofAudio, &T::OptChannelLayout, "set channel layout", "layout"},
      {"timecode", ofHasArg | ofVideo | ofExpert, &T::OptTimecode, "set initial TimeCode value.",
       "hh:mm:ss[:;.]ff"},
      {"vsync", ofHasArg | ofExpert, &T::OptVSync, "video sync method", ""},
      {"deinterlace", ofExpert | ofVideo, &T::OptDeinterlace, "this option is deprecated, use the yadif filter instead",
       ""},
      {"vstats", ofExpert | ofVideo, &T::OptVStats, "dump video coding statistics to file", ""},
      {"vstats_file", ofHasArg | ofExpert | ofVideo, &T::OptVStatsFile, "dump video coding statistics to file",
       "file"},
      {"vc", ofHasArg | ofExpert | ofVideo, &T::OptVideoChannel, "deprecated, use -channel", "channel"},
      {"tvstd", ofHasArg | ofExpert | ofVideo, &T::OptVideoStandard, "deprecated, use -standard", "standard"},
      {"map", ofHasArg | ofExpert, &T::OptMap, "set input stream mapping",
       "[-]input_file_id[:stream_specifier][,sync_file_id[:stream_specifier]]"},
      {"map_channel", ofHasArg | ofExpert, &T::OptMapChannel, "map an audio channel from one stream to another",
       "file.stream.channel[:syncfile.syncstream]"},
      {"attach", ofHasArg, &T::OptAttach, "add an attachment to the output file", "filename"},
      {"streamid", ofHasArg | ofExpert, &T::OptStreamId, "set the value of an outfile streamid",
       "streamIndex:value"},
      {"timestamp", ofHasArg, &T::OptRecordingTimestamp,
       "set the recording timestamp ('now' to set the current time)", "time"},
      {"filter_complex", ofHasArg | ofExpert, &T::OptFilterComplex, "create a complex filtergraph",
       "graph_description"},
      {"progress", ofHasArg | ofExpert, &T::OptProgress, "write program-readable progress information", "url"},
      {"target", ofHasArg, &T::OptTarget,
       "specify target file type (\"vcd\", \"svcd\", \"dvd\", \"dv\", \"dv50\", \"pal-vcd\", \"ntsc-svcd\", ...)",
       "type"},
      {"apre", ofHasArg | ofAudio | ofExpert, &T::OptPresetFile, "set the audio options to the indicated preset",
       "preset"},
      {"vpre", ofHasArg | ofVideo | ofExpert, &T::OptPresetFile, "set the video options to the indicated preset",
       "preset"},
      {"spre", ofHasArg | ofSubtitle | ofExpert, &T::OptPresetFile,
       "set the subtitle options to the indicated preset", "preset"},
      {"fpre", ofHasArg | ofExpert, &T::OptPresetFile, "set options from indicated preset file", "filename"},
      {"TimeStart", ofHasArg, &T::OptTimeStart, "set the start time offset in seconds", "seconds"},
      {"timestart", ofHasArg, &T::OptTimeStart, "set the start time offset in seconds", "seconds"},
      {"TimeLength", ofHasArg, &T::OptTimeLength, "set the duration in seconds", "seconds"},
      {"timelength", ofHasArg, &T::OptTimeLength, "set the duration in seconds", "seconds"},
      {"vhook", ofHasArg | ofVideo | ofExpert, &T::OptVideoHook, "insert video processing module", "module"},
      {"VideoHookBitsPixel", ofHasArg | ofVideo | ofExpert, &T::OptVideoHookBitsPixel,
       "set the colour depth of the video hook bitmaps", "bits"},

      // The catch-all: codec, format, scaler and resampler options.
      {"default", ofHasArg | fAV | ofExpert, &T::OptDefault, "generic catch all option", ""},
  };
  return table;
}

// Looks up the row for an option name by reducing the name with optdetail::BaseName and scanning
// OptionTable from the top for an exact match. The result points into the shared table, so the
// caller must not delete it and may keep it. An unknown name yields nullptr and not the "default"
// row, which is found only when asked for by that very name; a caller that wants the catch-all has
// to fetch it in a second lookup.
const TOptionEntry *TCustomFFmpegOpt::FindOption(const std::string &Name) {
  // The reduction is done once, before the loop, and only its result is compared. Rows therefore
  // have to hold names in reduced form: a row whose name BaseName would alter could never be
  // matched, though it would still show up in the help text.
  const std::string base = optdetail::BaseName(Name);
  // A name that reduces to nothing is answered here without a scan. No row has an empty name at
  // present, so the scan would also end in nullptr; the check keeps that result even if a nameless
  // row were added.
  if (base.empty())
    return nullptr;
  // The loop variable must stay a reference, because its address is returned; with a copy, the
  // pointer would dangle as soon as the function ended. The comparison is exact and
  // case-sensitive, which is why "TimeStart" and "timestart" each have a row, and "s" does not
  // match "ss" or "sn". The first hit wins, so a later row with a repeated name would be
  // unreachable. The cost is up to one string comparison per row.
  for (const TOptionEntry &entry : OptionTable())
    if (base == entry.Name)
      return &entry;
  // Reached when no row matched. This is an ordinary outcome and nothing is logged or thrown, so
  // callers have to test the pointer before using it.
  return nullptr;
}

// Builds the help listing as one string, a line per row of OptionTable in table order. Each line
// has the dashed name, an argument placeholder where one applies, and the help text starting at a
// common column when the left part is short enough. The string is assembled afresh on each call
// and belongs to the caller.
std::string TCustomFFmpegOpt::OptionHelpText() {
  std::string text;
  // No row is filtered out by its flags or target. Expert, ignored, rejected and removed options
  // are listed beside the working ones, and only their own help wording can tell the reader so;
  // "default" appears as an ordinary entry too.
  for (const TOptionEntry &entry : OptionTable()) {
    // One dash is put before the stored name, so names in the table are written without it. The
    // row named "-help" holds a dash of its own and therefore prints as "--help", next to "-help"
    // from the row named "help".
    std::string left = std::string("-") + entry.Name;
    // Both conditions are needed. "vsync" takes an argument but has an empty ArgName, and without
    // the second test it would print as "-vsync <>". "xerror" has the ArgName "error" but no
    // ofHasArg, so the first test keeps a placeholder off an option that takes no value. Reading
    // the first character requires ArgName to be a real string, so a row without a placeholder
    // must give "" and not a null pointer.
    if ((entry.Flags & ofHasArg) && entry.ArgName[0])
      left += std::string(" <") + entry.ArgName + ">";
    // Help text starts after 24 characters. "-loglevel <loglevel>" is 20 long and gets four
    // spaces. The size test matters because resize would cut a longer string: "-vbsf
    // <bitstream_filters>" is 25 long, so it keeps its full text and gets a single space, and its
    // help begins two columns further right. A left part of exactly 24 also takes the else branch,
    // since otherwise it would run straight into the help text.
    if (left.size() < 24)
      left.resize(24, ' ');
    else
      left += ' ';
    // Help strings go out on one line however long they are, with no wrapping. Each entry brings
    // its own newline, so Help strings in the table should not end with one or a blank line would
    // follow.
    text += left + entry.Help + "\n";
  }
  // The text ends with a newline after the last row, so a caller that appends its own line break
  // gets an empty line at the end.
  return text;
}

} // namespace halvex
