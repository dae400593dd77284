/*
 * Opens media through FFmpeg, describes its streams and delivers its video pictures one at a time.
 * TCustomDecoder owns or borrows the format context and keeps a summary of it; TFFDecoder adds
 * seeking, decoding, subtitle drawing and conversion to a bitmap. After OpenMedia,
 * DecodeVideoFrame selects the stream, opens its decoder and stores a private copy of the picture,
 * which FrameToBitmap then converts. Looking ahead for subtitles can leave video packets in
 * FReadAhead, so decoding takes its packets through ReadPacket and not straight from the source. A
 * blocking FFmpeg call can be ended by InterruptCallback, which judges it by FIOStartTime.
 */
#include "media/FFDecode.h"

#include <sys/stat.h>

#include <cerrno>
#include <cinttypes>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <chrono>
#include <new>
#include <stdexcept>

#include "engine/AVCodecStubs.h"
#include "engine/AVFormatStubs.h"
#include "engine/AVUtilStubs.h"
#include "engine/FFErrors.h"
#include "engine/FFHeaders.h"
#include "engine/FFLoad.h"
#include "engine/FFLog.h"
#include "engine/FFProtocol.h"
#include "engine/FFRotation.h"
#include "engine/FFSubtitleBlend.h"
#include "engine/FFUtils.h"
#include "engine/SwResampleStubs.h"
#include "engine/SwScaleStubs.h"
#include "platform/Bitmap.h"
#include "platform/Text.h"

namespace halvex {

// ---------------------------------------------------------------------------------------------
// Helpers

namespace {

constexpr int64_t MicrosecondsPerSecond = 1000000;
constexpr int DisplayAspectLimit = 1024 * 1024; // reduce() limit for both terms of an aspect

// Absent tags and empty tags both give an empty string. Without flags, av_dict_get compares whole
// keys and ignores case, so "Title" is found under "title".
std::string Tag(const AVDictionary *Tags, const char *Key) {
  const AVDictionaryEntry *entry = ff::av_dict_get(Tags, Key, nullptr, 0);
  return entry && entry->value ? std::string(entry->value) : std::string();
}

// A whole-number tag: 0 when absent or not a number.
int IntegerTag(const AVDictionary *Tags, const char *Key) {
  const std::string text = TrimBlanks(Tag(Tags, Key));
  if (text.empty())
    return 0;
  // strtol sets errno on overflow but does not clear it on success, so an old value has to be
  // wiped first. The whole text must be a number: "2004" gives 2004, while "3/12" stops at the
  // slash and gives 0.
  errno = 0;
  char *end = nullptr;
  const long value = std::strtol(text.c_str(), &end, 10);
  if (errno != 0 || *end != '\0' || value < INT32_MIN || value > INT32_MAX)
    return 0;
  return static_cast<int>(value);
}

// The file name behind an address FFmpeg was given.
std::string AddressToFileName(const char *Url) { return Url ? URLToFileName(Url) : std::string(); }

// Returns 0 for whatever is not a regular file that can be looked up, such as a directory or a
// missing path, so the caller cannot tell these from an empty file.
int64_t RegularFileSize(const std::string &FileName) {
  struct stat info {};
  if (FileName.empty() || stat(FileName.c_str(), &info) != 0 || !S_ISREG(info.st_mode))
    return 0;
  return static_cast<int64_t>(info.st_size);
}

// av_rescale_q works with a wide intermediate, so large stamps do not overflow on the way. For
// example, 90000 in a time base of 1/90000 becomes 1000000. AV_NOPTS_VALUE has to be sorted out by
// the caller.
int64_t ToMicroseconds(int64_t Value, AVRational TimeBase) {
  return ff::av_rescale_q(Value, TimeBase, AVRational{1, static_cast<int>(MicrosecondsPerSecond)});
}

AVRational Reduced(int64_t Num, int64_t Den) {
  AVRational result{0, 1};
  ff::av_reduce(&result.num, &result.den, Num, Den, DisplayAspectLimit);
  return result;
}

// A zero denominator stands for an unknown ratio and gives 0 instead of a division by zero.
float Quotient(AVRational Value) {
  return Value.den ? static_cast<float>(Value.num) / static_cast<float>(Value.den) : 0.0f;
}

// Cleanup code asks this before it calls into FFmpeg, since the libraries may have been unloaded
// while a decoder still held pointers from them.
bool LibrariesUp() { return FFLoader().LibrariesLoaded(ProbeLibrarySet); }

} // namespace

// The limits are exclusive, so exactly 1024 bytes read "1024 Byte" and 1536 bytes read "1.50 KB".
std::string DecoderSizeText(int64_t Bytes) {
  constexpr int64_t KB = 1024, MB = KB * 1024, GB = MB * 1024;
  if (Bytes > GB)
    return Format("%.2f GB", static_cast<double>(Bytes) / GB);
  if (Bytes > MB)
    return Format("%.2f MB", static_cast<double>(Bytes) / MB);
  if (Bytes > KB)
    return Format("%.2f KB", static_cast<double>(Bytes) / KB);
  return Format("%" PRId64 " Byte", Bytes);
}

std::string DecoderTimeStampText(int64_t Microseconds) {
  if (Microseconds == DecoderNoPTS)
    return "N/A";
  const char *sign = Microseconds < 0 ? "-" : "";
  // The magnitude is formed in unsigned arithmetic, because negating the smallest int64_t would
  // overflow. As an example, 3723456000 gives 3723456 ms and the text "01:02:03.456". Hours are
  // not wrapped at 24, and fractions of a millisecond are cut off.
  const uint64_t value = Microseconds < 0 ? 0 - static_cast<uint64_t>(Microseconds) : static_cast<uint64_t>(Microseconds);
  const uint64_t ms = value / 1000;
  return Format("%s%.2" PRIu64 ":%.2" PRIu64 ":%.2" PRIu64 ".%.3" PRIu64, sign, ms / 3600000, ms / 60000 % 60,
                ms / 1000 % 60, ms % 1000);
}

// Gives seconds with six decimals, so 1400000 reads "1.400000" and -20000 reads "-0.020000"; the
// sign is printed apart because the whole part alone could not show it. An unknown time has no
// special text here, so callers test for it first.
std::string DecoderStartValueText(int64_t Microseconds) {
  const char *sign = Microseconds < 0 ? "-" : "";
  const uint64_t value = Microseconds < 0 ? 0 - static_cast<uint64_t>(Microseconds) : static_cast<uint64_t>(Microseconds);
  return Format("%s%" PRIu64 ".%.6" PRIu64, sign, value / MicrosecondsPerSecond, value % MicrosecondsPerSecond);
}

std::string DecoderRateValueText(double Value, const char *Unit) {
  // Rounding to hundredths decides the form: 23.976 gives 2398 and prints as 23.98, 25 gives 2500
  // and prints as 25, and 90000 gives 9000000, a multiple of 100000, and prints as 90k.
  const long long hundredths = std::llround(Value * 100);
  if (hundredths % 100 != 0)
    return Format(", %3.2f %s", Value, Unit);
  if (hundredths % 100000 != 0)
    return Format(", %1.0f %s", Value, Unit);
  return Format(", %1.0fk %s", Value / 1000, Unit);
}

std::string DecoderTagBlockText(const AVDictionary *Tags, const std::string &Prefix) {
  if (!Tags)
    return std::string();
  const int count = ff::av_dict_count(Tags);
  // A dictionary that holds nothing but the language yields no block, as the loop below leaves
  // that entry out and only a bare heading would remain.
  if (count == 0 || (count == 1 && ff::av_dict_get(Tags, "language", nullptr, 0)))
    return std::string();
  std::string text = Prefix + "Metadata:\r\n";
  const AVDictionaryEntry *entry = nullptr;
  // An empty key with AV_DICT_IGNORE_SUFFIX matches every entry, and passing the last entry back
  // in moves on to the next one.
  while ((entry = ff::av_dict_get(Tags, "", entry, AV_DICT_IGNORE_SUFFIX))) {
    if (std::strcmp(entry->key, "language") == 0)
      continue;
    text += Format("%s  %-16s: ", Prefix.c_str(), entry->key);
    // Pieces end at BS, LF, VT, FF or CR; CR becomes a blank, LF a continuation line.
    const char *p = entry->value ? entry->value : "";
    while (*p) {
      const size_t len = std::strcspn(p, "\x08\x0a\x0b\x0c\x0d");
      // At most 255 characters of a piece are printed, but p moves over the whole piece, so the
      // rest of a longer one is dropped. The control character after it is skipped too; BS, VT and
      // FF leave no trace in the text.
      text.append(p, len < 255 ? len : 255);
      p += len;
      if (*p == '\r')
        text += ' ';
      if (*p == '\n')
        text += Format("\r\n%s  %-16s: ", Prefix.c_str(), "");
      if (*p)
        ++p;
    }
    text += "\r\n";
  }
  return text;
}

// Tries the decoder, then the codec descriptor, then the four-character tag, and at last the bare
// number. The tag is read from its lowest byte up: 0x31637661 gives "avc1 / 0x31637661". If one of
// the four bytes is not printable, only the number is shown.
std::string DecoderCodecName(int CodecId, uint32_t CodecTag) {
  const AVCodecID id = static_cast<AVCodecID>(CodecId);
  if (const AVCodec *codec = ff::avcodec_find_decoder(id)) {
    const std::string longName = TrimBlanks(codec->long_name ? codec->long_name : "");
    return longName.empty() ? std::string(codec->name) : Format("%s(%s)", codec->name, longName.c_str());
  }
  if (id == AV_CODEC_ID_MPEG2TS)
    return "mpeg2ts";
  if (const AVCodecDescriptor *descriptor = ff::avcodec_descriptor_get(id)) {
    const std::string name = TrimBlanks(descriptor->name ? descriptor->name : "");
    if (!name.empty())
      return name;
  }
  const int b0 = CodecTag & 0xFF, b1 = (CodecTag >> 8) & 0xFF, b2 = (CodecTag >> 16) & 0xFF, b3 = CodecTag >> 24;
  auto printable = [](int c) { return c >= 0x20 && c < 0x7F; };
  if (printable(b0) && printable(b1) && printable(b2) && printable(b3))
    return Format("%c%c%c%c / 0x%04X", b0, b1, b2, b3, CodecTag);
  return Format("0x%04x", CodecTag);
}

// ---------------------------------------------------------------------------------------------
// TCustomDecoder

TCustomDecoder::TCustomDecoder() = default;

TCustomDecoder::~TCustomDecoder() {
  // The qualified name states that the base version runs: in a destructor, virtual calls no longer
  // reach a derived class. The option set is freed separately, since CloseMedia leaves it alone
  // for the next open.
  TCustomDecoder::CloseMedia();
  FreeOptionSet();
}

int64_t TCustomDecoder::Now() {
  return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Keeps the message as the last error and logs it, whatever its level; LogFmt only logs and leaves
// the last error untouched.
void TCustomDecoder::Report(int LibraryLevel, const std::string &Msg) {
  SetLastErrorMessage(Msg);
  FFLogger().Log(this, LibraryToLogLevel(LibraryLevel), Msg);
}

void TCustomDecoder::ReportFmt(int LibraryLevel, const char *Fmt, ...) {
  va_list args;
  va_start(args, Fmt);
  const std::string text = FormatV(Fmt, args);
  va_end(args);
  Report(LibraryLevel, text);
}

void TCustomDecoder::LogFmt(int LibraryLevel, const char *Fmt, ...) {
  va_list args;
  va_start(args, Fmt);
  FFLogger().LogFmtV(this, LibraryToLogLevel(LibraryLevel), Fmt, args);
  va_end(args);
}

// Repairs the stream itself, so that later rescaling does not divide by zero: 0/0 becomes 0/1 and
// 5/0 becomes 5/5. Code that needs a stream's time base goes through here instead of reading the
// field.
AVRational TCustomDecoder::StreamTimeBase(AVStream *Stream) {
  if (Stream->time_base.den == 0)
    Stream->time_base.den = Stream->time_base.num != 0 ? Stream->time_base.num : 1;
  return Stream->time_base;
}

// FFmpeg polls this while it blocks, and a result of 1 makes it give up. FIOStartTime holds the
// start in microseconds, with three special values: INT64_MAX means there is nothing to time,
// INT64_MIN that the operation has timed out, and 0 is reported as canceled. With a timeout of
// 5000 ms the operation ends once more than 5000000 microseconds have passed.
int TCustomDecoder::InterruptCallback(void *Opaque) {
  auto *self = static_cast<TCustomDecoder *>(Opaque);
  const int64_t start = self->FIOStartTime.load();
  const int timeoutMs = self->ReadTimeout();
  if (start == INT64_MAX || timeoutMs <= 0)
    return 0;
  if (start == INT64_MIN) // this operation has already timed out
    return 1;
  if (Now() - start <= static_cast<int64_t>(timeoutMs) * 1000)
    return 0;
  // Say it once per operation: FFmpeg keeps polling until the operation gives up.
  if (self->FIOStartTime.exchange(INT64_MIN) != INT64_MIN)
    self->LogFmt(AV_LOG_INFO, "%s", start == 0 ? "connecting/reading canceled" : "connecting/reading timeout");
  return 1;
}

bool TCustomDecoder::LoadLibraries(const std::string &Folder) {
  FFLoader().SetLibraryPath(Folder);
  if (!FFLoader().LoadLibraries(ProbeLibrarySet)) {
    SetLastErrorMessage(FFLoader().LastLoadError());
    return false;
  }
  RecreateOptionSet();
  return true;
}

bool TCustomDecoder::LibrariesLoaded() const { return LibrariesUp(); }

// The set can only be made once the libraries are loaded, and a second call does nothing. The
// small 16 x 16 scaler context serves as a holder for scaler options; it scales no picture here.
// The two dictionaries start as null, which FFmpeg treats as empty.
void TCustomDecoder::CreateOptionSet() {
  if (FOptionSetMade || !LibrariesUp())
    return;
  FScalerOptions = ff::sws_getContext(16, 16, AV_PIX_FMT_YUV420P, 16, 16, AV_PIX_FMT_YUV420P, FScalerFlags, nullptr,
                                      nullptr, nullptr);
  FResamplerOptions = ff::swr_alloc();
  FFormatOptions = nullptr;
  FCodecOptions = nullptr;
  FOptionSetMade = true;
}

void TCustomDecoder::FreeOptionSet() {
  if (!FOptionSetMade)
    return;
  // Without the libraries the free functions cannot be called, so the pointers are merely dropped.
  // Clearing FOptionSetMade lets CreateOptionSet build a new set later.
  if (LibrariesUp()) {
    ff::sws_freeContext(FScalerOptions);
    ff::swr_free(&FResamplerOptions);
    ff::av_dict_free(&FFormatOptions);
    ff::av_dict_free(&FCodecOptions);
  }
  FScalerOptions = nullptr;
  FResamplerOptions = nullptr;
  FFormatOptions = nullptr;
  FCodecOptions = nullptr;
  FOptionSetMade = false;
}

// On failure this returns false with the reason as the last error and no media open; a source that
// was open before is closed in any case. The options set beforehand serve one attempt, as the
// option set is recreated on failure and success alike.
bool TCustomDecoder::OpenMedia(const std::string &FileName, const std::string &FormatName) {
  FFLoader().RequireLibraries(ProbeLibrarySet);
  CloseMedia();
  CreateOptionSet();

  const AVInputFormat *format = nullptr;
  if (!FormatName.empty()) {
    format = ff::av_find_input_format(FormatName.c_str());
    if (!format) {
      ReportFmt(AV_LOG_ERROR, "Unknown input format: %s", FormatName.c_str());
      RecreateOptionSet();
      CloseMedia();
      return false;
    }
  }

  AVFormatContext *context = ff::avformat_alloc_context();
  if (!context) {
    SetLastErrorMessage(FileName + ": " + FFErrorText(AVERROR(ENOMEM)));
    RecreateOptionSet();
    return false;
  }
  // The context is allocated by hand so that the callback is in place before the open, which may
  // already block on a slow source. The context keeps a pointer to this decoder, so the decoder
  // must outlive it.
  context->interrupt_callback.callback = &TCustomDecoder::InterruptCallback;
  context->interrupt_callback.opaque = this;
  BeginIO();
  const int opened = OpenInputWithProtocols(&context, FileNameToURL(FileName), format, &FFormatOptions);
  EndIO();
  if (opened < 0) {
    // OpenInputWithProtocols freed the context.
    SetLastErrorMessage(FileName + ": " + FFErrorText(opened));
    RecreateOptionSet();
    CloseMedia();
    return false;
  }
  // From here on CloseMedia is responsible for the context, so the failure paths below need only
  // call it.
  FFormatContext = context;
  FOwnsContext = true;

  const AVDictionaryEntry *left = nullptr;
  while ((left = ff::av_dict_get(FFormatOptions, "", left, AV_DICT_IGNORE_SUFFIX)))
    LogFmt(AV_LOG_ERROR, "Option %s not found, ignored.", left->key);

  // With this flag a read may answer EAGAIN instead of waiting; the read loops below treat that as
  // "try again" and not as the end.
  context->flags |= AVFMT_FLAG_NONBLOCK;

  if (FOnBeforeFindStreamInfo) {
    // A copy is called, so the handler may be replaced or cleared while it runs.
    TBeforeFindStreamInfoEvent handler = FOnBeforeFindStreamInfo;
    try {
      CallEvent([this, handler, context] { handler(this, context); });
    } catch (const std::exception &e) {
      // A failing handler fails the open; it does not leave a half-opened source behind.
      SetLastErrorMessage(FileName + ": " + e.what());
      RecreateOptionSet();
      CloseMedia();
      return false;
    }
  }

  // One copy of the codec options per stream, as the probe wants them.
  const unsigned streamCount = context->nb_streams;
  std::vector<AVDictionary *> streamOptions(streamCount, nullptr);
  if (FCodecOptions)
    for (unsigned i = 0; i < streamCount; ++i)
      ff::av_dict_copy(&streamOptions[i], FCodecOptions, 0);
  BeginIO();
  const int probed = ff::avformat_find_stream_info(context, streamCount && FCodecOptions ? streamOptions.data() : nullptr);
  EndIO();
  // Probing may replace the dictionaries, so the entries are freed afterwards, whether it
  // succeeded or not.
  for (AVDictionary *&options : streamOptions)
    ff::av_dict_free(&options);
  if (probed < 0) {
    SetLastErrorMessage(FileName + ": could not find codec parameters");
    RecreateOptionSet();
    CloseMedia();
    return false;
  }

  // Probing can read a short file to its end. The marks are cleared so that the first real read
  // does not begin as ended or failed.
  if (context->pb) {
    context->pb->eof_reached = 0;
    context->pb->error = 0;
  }
  UpdateStreamSummary();

  // The flags are read back from the scaler options before the set is recreated, as they would be
  // lost with the old context; -1 stands for "not read" and leaves FScalerFlags alone.
  int64_t swsFlags = -1;
  if (FScalerOptions && ff::av_opt_get_int(FScalerOptions, "sws_flags", 0, &swsFlags) >= 0 && swsFlags >= 0)
    FScalerFlags = static_cast<int>(swsFlags);
  RecreateOptionSet();
  // These describe the open source and are set last, because CloseMedia at the start of the open
  // cleared them and a failed open must not leave them behind.
  FForcedFormat = FormatName;
  FSourceDeinterlace = AddressAsksDeinterlace(FileName);
  FSourceSubtitleID = AddressSubtitleID(FileName);
  return true;
}

// Only a context opened here is closed; one handed in through AttachFormatContext belongs to its
// giver and is merely let go.
void TCustomDecoder::ForgetContext() {
  if (FFormatContext && FOwnsContext) {
    if (LibrariesUp())
      CloseInputWithProtocols(&FFormatContext);
    // else: the libraries went away under the context; nothing can close it any more
  }
  FFormatContext = nullptr;
  FOwnsContext = false;
}

// May be called with nothing open. The summary is refreshed after the context is gone, which sets
// its counts and indices to -1.
void TCustomDecoder::CloseMedia() {
  FForcedFormat.clear();
  FSourceDeinterlace = false;
  FSourceSubtitleID = AddressNoSubtitleID;
  ForgetContext();
  UpdateStreamSummary();
}

void TCustomDecoder::AttachFormatContext(AVFormatContext *Context) {
  // Attaching the context that is already held must do nothing: CloseMedia would free an owned
  // one, and the pointer stored afterwards would be dangling. A null Context simply closes what is
  // open.
  if (Context == FFormatContext)
    return;
  CloseMedia();
  FFormatContext = Context;
  FOwnsContext = false;
  UpdateStreamSummary();
}

namespace {

// FileSize as the summary and the report give it.
int64_t ContextFileSize(const AVFormatContext *Context) {
  // A size of 0 means unknown as well as empty: formats without a byte stream and sources that
  // cannot tell their size both end here, and then the file behind the address is asked for its
  // size on disk.
  int64_t size = 0;
  if (Context->iformat && (Context->iformat->flags & AVFMT_NOFILE))
    size = 0;
  else if (Context->pb) {
    size = ff::avio_size(Context->pb);
    if (size < 0)
      size = 0;
  }
  if (size == 0)
    size = RegularFileSize(AddressToFileName(Context->url));
  return size;
}

} // namespace

// -1 means that no media is open, 0 that the open media has none of that kind. With the streams
// audio, video, audio, the counts are one video and two audio, the first video index is 1 and the
// first audio index is 0.
void TCustomDecoder::UpdateStreamSummary() {
  FFileSize = -1;
  FStreamCount = FProgramCount = -1;
  FVideoStreamCount = FAudioStreamCount = FSubtitleStreamCount = -1;
  FFirstVideoStreamIndex = FFirstAudioStreamIndex = FFirstSubtitleStreamIndex = -1;
  if (!FFormatContext)
    return;
  FFileSize = ContextFileSize(FFormatContext);
  FStreamCount = static_cast<int>(FFormatContext->nb_streams);
  FProgramCount = static_cast<int>(FFormatContext->nb_programs);
  FVideoStreamCount = FAudioStreamCount = FSubtitleStreamCount = 0;
  for (int i = 0; i < FStreamCount; ++i) {
    switch (FFormatContext->streams[i]->codecpar->codec_type) {
    case AVMEDIA_TYPE_VIDEO:
      // The old count is tested before it goes up, so the index is noted only for the first stream
      // of the kind.
      if (FVideoStreamCount++ == 0)
        FFirstVideoStreamIndex = i;
      break;
    case AVMEDIA_TYPE_AUDIO:
      if (FAudioStreamCount++ == 0)
        FFirstAudioStreamIndex = i;
      break;
    case AVMEDIA_TYPE_SUBTITLE:
      if (FSubtitleStreamCount++ == 0)
        FFirstSubtitleStreamIndex = i;
      break;
    default:
      break;
    }
  }
}

void TCustomDecoder::QueryFileStreamInfo(TFileStreamInfo &Info) {
  // Info is reset before the check, so a caller does not see values of an earlier file when
  // nothing is open.
  Info = TFileStreamInfo();
  if (!FFormatContext) {
    Report(AV_LOG_WARNING, "file not loaded.");
    return;
  }
  const AVFormatContext *context = FFormatContext;
  Info.StartTime = context->start_time;
  // An unknown duration is given as -1, whereas an unknown start time is passed on as
  // AV_NOPTS_VALUE.
  Info.Duration = context->duration == AV_NOPTS_VALUE ? -1 : context->duration;
  Info.BitRate = context->bit_rate;
  Info.Year = IntegerTag(context->metadata, "year");
  Info.Track = IntegerTag(context->metadata, "track");
  Info.Title = Tag(context->metadata, "title");
  Info.Author = Tag(context->metadata, "author");
  Info.Copyright = Tag(context->metadata, "copyright");
  Info.Comment = Tag(context->metadata, "comment");
  Info.Album = Tag(context->metadata, "album");
  Info.Genre = Tag(context->metadata, "genre");
}

namespace {

// Stream selection shared by the two stream queries: the stream, or null after a report.
template <typename TReport>
AVStream *PickStream(AVFormatContext *Context, int StreamIndex, int FirstIndex, AVMediaType Type, const char *Kind,
                     TReport &&Report) {
  if (!Context) {
    Report(AV_LOG_WARNING, std::string("file not loaded."));
    return nullptr;
  }
  // A negative index asks for the first stream of the kind, which the summary holds as -1 when
  // there is none; hence the second test. An index of 0 or more is taken literally and must be in
  // range and of the right type.
  if (StreamIndex < 0) {
    StreamIndex = FirstIndex;
    if (StreamIndex < 0) {
      Report(AV_LOG_ERROR, Format("no %s stream.", Kind));
      return nullptr;
    }
  }
  if (StreamIndex >= static_cast<int>(Context->nb_streams)) {
    Report(AV_LOG_ERROR, Format("stream index #%d is invalid.", StreamIndex));
    return nullptr;
  }
  if (Context->streams[StreamIndex]->codecpar->codec_type != Type) {
    Report(AV_LOG_ERROR, Format("stream #%d is not %s stream.", StreamIndex, Kind));
    return nullptr;
  }
  return Context->streams[StreamIndex];
}

template <typename TInfo> void FillStreamTimes(AVStream *Stream, AVRational TimeBase, TInfo &Info) {
  Info.StartTime = Stream->start_time;
  // The raw values are handed over even when they are AV_NOPTS_VALUE. The microsecond fields are
  // then not written and keep the defaults of Info, as rescaling the marker would give a time that
  // looks real.
  if (Stream->start_time != AV_NOPTS_VALUE)
    Info.StartTimeUs = ToMicroseconds(Stream->start_time, TimeBase);
  Info.Duration = Stream->duration;
  if (Stream->duration != AV_NOPTS_VALUE)
    Info.DurationUs = ToMicroseconds(Stream->duration, TimeBase);
}

} // namespace

// On failure Info holds its defaults and the reason has been reported.
void TCustomDecoder::QueryVideoStreamInfo(int StreamIndex, TVideoStreamInfo &Info) {
  Info = TVideoStreamInfo();
  AVStream *stream = PickStream(FFormatContext, StreamIndex, FFirstVideoStreamIndex, AVMEDIA_TYPE_VIDEO, "video",
                                [this](int Level, const std::string &Msg) { Report(Level, Msg); });
  if (!stream)
    return;
  const AVCodecParameters *par = stream->codecpar;
  Info.Language = Tag(stream->metadata, "language");
  Info.CodecName = DecoderCodecName(par->codec_id, par->codec_tag);
  FillStreamTimes(stream, StreamTimeBase(stream), Info);
  Info.BitRate = par->bit_rate;
  Info.StoredHeight = par->height;
  Info.StoredWidth = par->width;
  Info.Rotation = StreamRotation(stream);
  // StoredWidth and StoredHeight describe the picture as coded, Width and Height as it is shown
  // after its rotation. The aspect below is worked out from the shown size, so the sample aspect
  // is turned as well.
  UprightSize(Info.Rotation, par->width, par->height, Info.Width, Info.Height);
  // The container's sample aspect goes before the codec's. A numerator of 0 means unknown, and a
  // zero denominator is replaced so that later arithmetic gets a valid 0/1.
  Info.SampleAspect = stream->sample_aspect_ratio.num ? stream->sample_aspect_ratio : par->sample_aspect_ratio;
  if (Info.SampleAspect.den == 0)
    Info.SampleAspect = AVRational{0, 1};
  Info.SampleAspect = UprightSampleAspect(Info.Rotation, Info.SampleAspect);
  Info.SampleAspectRatio = Quotient(Info.SampleAspect);
  if (Info.SampleAspect.num != 0) {
    // The products are formed in 64 bits, then reduced: 720 x 576 with a sample aspect of 64:45
    // gives 46080:25920, which is 16:9. With an unknown sample aspect the display aspect keeps its
    // default.
    Info.DisplayAspect = Reduced(static_cast<int64_t>(Info.Width) * Info.SampleAspect.num,
                                 static_cast<int64_t>(Info.Height) * Info.SampleAspect.den);
    Info.DisplayAspectRatio = Quotient(Info.DisplayAspect);
  }
  Info.PixelFormat = par->format;
  // The average rate is used if both its terms are set, otherwise the base rate FFmpeg worked out
  // for the stream.
  Info.FrameRate = stream->avg_frame_rate.num && stream->avg_frame_rate.den ? stream->avg_frame_rate
                                                                           : stream->r_frame_rate;
}

void TCustomDecoder::QueryAudioStreamInfo(int StreamIndex, TAudioStreamInfo &Info) {
  Info = TAudioStreamInfo();
  AVStream *stream = PickStream(FFormatContext, StreamIndex, FFirstAudioStreamIndex, AVMEDIA_TYPE_AUDIO, "audio",
                                [this](int Level, const std::string &Msg) { Report(Level, Msg); });
  if (!stream)
    return;
  const AVCodecParameters *par = stream->codecpar;
  Info.Language = Tag(stream->metadata, "language");
  Info.CodecName = DecoderCodecName(par->codec_id, par->codec_tag);
  FillStreamTimes(stream, StreamTimeBase(stream), Info);
  Info.BitRate = par->bit_rate;
  Info.Channels = par->ch_layout.nb_channels;
  Info.SampleRate = par->sample_rate;
  Info.SampleFormat = par->format;
}

// Unlike the stream queries, this does not take a negative index as "the first one" but reports it
// as invalid.
bool TCustomDecoder::StreamIsVideo(int StreamIndex) {
  if (!FFormatContext) {
    Report(AV_LOG_WARNING, "file not loaded.");
    return false;
  }
  if (StreamIndex < 0 || StreamIndex >= static_cast<int>(FFormatContext->nb_streams)) {
    ReportFmt(AV_LOG_ERROR, "stream index #%d is invalid.", StreamIndex);
    return false;
  }
  return FFormatContext->streams[StreamIndex]->codecpar->codec_type == AVMEDIA_TYPE_VIDEO;
}

// Needs an open context and a valid index; FileInfoText ensures both. The layout follows the
// stream lines FFmpeg prints itself, with a line for the rotation and the tags after it.
std::string TCustomDecoder::StreamLine(int Index) {
  AVStream *stream = FFormatContext->streams[Index];
  const AVCodecParameters *par = stream->codecpar;
  std::string line = Format("  Stream #%d", Index);
  if (FFormatContext->iformat && (FFormatContext->iformat->flags & AVFMT_SHOW_IDS))
    line += Format("[0x%x]", static_cast<unsigned>(stream->id));
  if (const AVDictionaryEntry *language = ff::av_dict_get(stream->metadata, "language", nullptr, 0))
    line += Format("(%s)", language->value);
  const AVRational timeBase = StreamTimeBase(stream);
  // The time base is shown in lowest terms, so 2/180000 reads 1/90000. The greatest common divisor
  // of 0 and 0 is 0, hence the guard before the division.
  int64_t gcd = ff::av_gcd(timeBase.num, timeBase.den);
  if (gcd == 0)
    gcd = 1;
  line += Format(", %d/%d", static_cast<int>(timeBase.num / gcd), static_cast<int>(timeBase.den / gcd));

  char description[512] = "";
  // avcodec_string describes a codec context, not parameters, so a temporary one is filled without
  // opening a decoder. If that fails, the description stays empty and the rest of the line is
  // still written.
  if (AVCodecContext *codec = ff::avcodec_alloc_context3(nullptr)) {
    if (ff::avcodec_parameters_to_context(codec, par) >= 0) {
      codec->pkt_timebase = timeBase;
      ff::avcodec_string(description, sizeof description, codec, 0);
    }
    ff::avcodec_free_context(&codec);
  }
  line += ": ";
  line += description;

  // The description above already gives the codec's own aspect, so one is added only when the
  // container states a different one. The sizes here are the stored ones, before any rotation.
  if (stream->sample_aspect_ratio.num && av_cmp_q(stream->sample_aspect_ratio, par->sample_aspect_ratio) != 0) {
    const AVRational display = Reduced(static_cast<int64_t>(par->width) * stream->sample_aspect_ratio.num,
                                       static_cast<int64_t>(par->height) * stream->sample_aspect_ratio.den);
    line += Format(", SAR %d:%d DAR %d:%d", stream->sample_aspect_ratio.num, stream->sample_aspect_ratio.den,
                   display.num, display.den);
  }
  if (par->codec_type == AVMEDIA_TYPE_VIDEO) {
    auto rate = [&line](AVRational Value, const char *Unit) {
      if (Value.num && Value.den)
        line += DecoderRateValueText(av_q2d(Value), Unit);
    };
    const AVRational codecTimeBase = ff::av_stream_get_codec_timebase(stream);
    rate(stream->avg_frame_rate, "fps");
    rate(stream->r_frame_rate, "tbr");
    // A time base is the length of a tick, so its inverse is the tick rate: 1/90000 is shown as
    // "90k tbn".
    rate(av_inv_q(timeBase), "tbn");
    if (codecTimeBase.num && codecTimeBase.den)
      rate(av_inv_q(codecTimeBase), "tbc");
  }
  static const struct {
    int Bit;
    const char *Text;
  } dispositions[] = {{AV_DISPOSITION_DEFAULT, " (default)"},
                      {AV_DISPOSITION_DUB, " (dub)"},
                      {AV_DISPOSITION_ORIGINAL, " (original)"},
                      {AV_DISPOSITION_COMMENT, " (comment)"},
                      {AV_DISPOSITION_LYRICS, " (lyrics)"},
                      {AV_DISPOSITION_KARAOKE, " (karaoke)"},
                      {AV_DISPOSITION_FORCED, " (forced)"},
                      {AV_DISPOSITION_HEARING_IMPAIRED, " (hearing impaired)"},
                      {AV_DISPOSITION_VISUAL_IMPAIRED, " (visual impaired)"},
                      {AV_DISPOSITION_CLEAN_EFFECTS, " (clean effects)"}};
  // The disposition is a set of bits, so one stream can get several of these words.
  for (const auto &disposition : dispositions)
    if (stream->disposition & disposition.Bit)
      line += disposition.Text;
  if (stream->start_time != AV_NOPTS_VALUE)
    line += ", start: " + DecoderStartValueText(ToMicroseconds(stream->start_time, timeBase));
  if (stream->duration != AV_NOPTS_VALUE)
    line += ", duration: " + DecoderTimeStampText(ToMicroseconds(stream->duration, timeBase));
  line += "\r\n";
  if (par->codec_type == AVMEDIA_TYPE_VIDEO) {
    if (const int rotation = StreamRotation(stream)) {
      int width = 0, height = 0;
      UprightSize(rotation, par->width, par->height, width, height);
      line += Format("    Rotation: %d degrees clockwise, shown as %dx%d\r\n", rotation, width, height);
    }
  }
  line += DecoderTagBlockText(stream->metadata, "  ");
  return line;
}

// Puts together general data, chapters, programs and streams, with CR LF line ends. Missing media
// gives an empty text and a warning.
std::string TCustomDecoder::FileInfoText() {
  if (!FFormatContext) {
    Report(AV_LOG_WARNING, "file not loaded.");
    return std::string();
  }
  const AVFormatContext *context = FFormatContext;
  std::string text;
  text += "File Name: " + AddressToFileName(context->url) + "\r\n";
  const AVInputFormat *format = context->iformat;
  text += Format("Format Name: %s\r\n", format && format->name ? format->name : "");
  if (format && format->long_name && *format->long_name)
    text += Format("Format Long Name: %s\r\n", format->long_name);
  text += "File Size: " + DecoderSizeText(ContextFileSize(context)) + "\r\n";
  text += DecoderTagBlockText(context->metadata, "");

  text += "Duration: " + DecoderTimeStampText(context->duration);
  if (context->start_time != AV_NOPTS_VALUE)
    text += ", start: " + DecoderStartValueText(context->start_time);
  text += ", bitrate: ";
  // The rate is cut to whole kilobits: 1500000 reads "1500 kb/s". Zero or a negative value counts
  // as unknown.
  text += context->bit_rate >= 1 ? Format("%" PRId64 " kb/s", context->bit_rate / 1000) : std::string("N/A");
  text += "\r\n";

  for (unsigned i = 0; i < context->nb_chapters; ++i) {
    const AVChapter *chapter = context->chapters[i];
    text += Format("Chapter #%u: start %.6f, end %.6f\r\n", i, chapter->start * av_q2d(chapter->time_base),
                   chapter->end * av_q2d(chapter->time_base));
    text += DecoderTagBlockText(chapter->metadata, "  ");
  }

  const int streamCount = static_cast<int>(context->nb_streams);
  // Marks the streams already shown under a program, so that the last loop adds just the ones no
  // program names. Without programs nothing is marked and that loop lists every stream.
  std::vector<bool> listed(static_cast<size_t>(streamCount), false);
  if (context->nb_programs > 0) {
    unsigned total = 0;
    for (unsigned p = 0; p < context->nb_programs; ++p) {
      const AVProgram *program = context->programs[p];
      text += Format("Program %d %s\r\n", program->id, Tag(program->metadata, "name").c_str());
      text += DecoderTagBlockText(program->metadata, "  ");
      for (unsigned k = 0; k < program->nb_stream_indexes; ++k) {
        const unsigned index = program->stream_index[k];
        // A program may name a stream the context does not have; going on with it would read past
        // the stream array.
        if (index >= static_cast<unsigned>(streamCount))
          continue;
        text += StreamLine(static_cast<int>(index));
        listed[index] = true;
        ++total;
      }
    }
    if (total < static_cast<unsigned>(streamCount))
      text += "No Program\r\n";
  }
  for (int i = 0; i < streamCount; ++i)
    if (!listed[static_cast<size_t>(i)])
      text += StreamLine(i);
  return text;
}

// ---------------------------------------------------------------------------------------------
// TFFDecoder

TFFDecoder::TFFDecoder() : FConverter(std::make_unique<TFormatConverter>()) {}

TFFDecoder::~TFFDecoder() {
  // The media is closed here, while the members of this class still exist; the base destructor
  // then finds nothing left to close. Packet and frame are reused from file to file and so are
  // freed only now.
  TFFDecoder::CloseMedia();
  if (LibrariesUp()) {
    ff::av_packet_free(&FPacket);
    ff::av_frame_free(&FFrame);
  }
}

void TFFDecoder::UpdateStreamSummary() { TCustomDecoder::UpdateStreamSummary(); }

int TFFDecoder::BitsPixel() const { return FConverter->BitsPixel(); }

void TFFDecoder::SetBitsPixel(int Bits) { FConverter->SetBitsPixel(Bits); }

// Makes FrameToBitmap refuse until the next picture is decoded. The last time stamp moves to
// FPreviousPTS first, and the picture buffer keeps its memory for reuse.
void TFFDecoder::ResetPictureInfo() {
  if (FFramePTS != DecoderNoPTS)
    FPreviousPTS = FFramePTS;
  FFramePixelFormat = FFrameWidth = FFrameHeight = -1;
  FFrameIsKey = false;
  FFramePictureType = 0;
  FFramePTS = FFrameDTS = FFramePacketPTS = DecoderNoPTS;
  FFrameStreamIndex = -1;
  FFrameBytePosition = -1;
  FPictureReady = false;
}

void TFFDecoder::CloseVideoCodec() {
  if (FVideoCodec && LibrariesUp())
    ff::avcodec_free_context(&FVideoCodec);
  FVideoCodec = nullptr;
  FVideoCodecStream = -1;
}

// ---- the chosen subtitle

void TFFDecoder::OpenSubtitles() {
  // Set before anything can fail, so that a source without a usable subtitle is tried once and not
  // again for every picture. CloseMedia clears it for the next source.
  FSubtitlesTried = true;
  if (!FFormatContext || FSourceSubtitleID == AddressNoSubtitleID)
    return;
  // The title stream carries only the chosen subtitle; its stream id is the subpicture number.
  int chosen = -1;
  for (unsigned i = 0; i < FFormatContext->nb_streams; ++i) {
    const AVStream *stream = FFormatContext->streams[i];
    if (stream->codecpar->codec_type != AVMEDIA_TYPE_SUBTITLE || stream->codecpar->codec_id != AV_CODEC_ID_DVD_SUBTITLE)
      continue;
    // An exact match of the id ends the search; until one is found, the first DVD subtitle stream
    // is kept as a substitute.
    if (stream->id == FSourceSubtitleID) {
      chosen = static_cast<int>(i);
      break;
    }
    if (chosen < 0)
      chosen = static_cast<int>(i);
  }
  if (chosen < 0)
    return; // the title has no such subtitle: the pictures stay as they are
  AVStream *stream = FFormatContext->streams[chosen];
  const AVCodec *codec = ff::avcodec_find_decoder(AV_CODEC_ID_DVD_SUBTITLE);
  AVCodecContext *context = codec ? ff::avcodec_alloc_context3(codec) : nullptr;
  if (!context || ff::avcodec_parameters_to_context(context, stream->codecpar) < 0) {
    // avcodec_free_context accepts a null context, so this covers a missing decoder, a failed
    // allocation and rejected parameters alike.
    ff::avcodec_free_context(&context);
    LogFmt(AV_LOG_WARNING, "Subtitle stream #%d cannot be decoded: it is left out.", chosen);
    return;
  }
  context->pkt_timebase = StreamTimeBase(stream);
  // The disc's own colours for the subtitle.
  AVDictionary *options = nullptr;
  const std::string palette = InputSubtitlePalette(FFormatContext);
  if (!palette.empty())
    ff::av_dict_set(&options, "palette", palette.c_str(), 0);
  const int opened = ff::avcodec_open2(context, codec, &options);
  // The decoder removes the options it used and leaves the others, so the dictionary is freed in
  // both outcomes.
  ff::av_dict_free(&options);
  if (opened < 0) {
    ff::avcodec_free_context(&context);
    LogFmt(AV_LOG_WARNING, "Subtitle stream #%d cannot be decoded: it is left out.", chosen);
    return;
  }
  // The members are set together and only after success, so FSubtitles being set implies an open
  // subtitle decoder and a valid stream index.
  FSubtitleCodec = context;
  FSubtitleStream = chosen;
  FSubtitles = std::make_unique<TSubtitleTimeline>();
  LogFmt(AV_LOG_VERBOSE, "Subtitle stream #%d is drawn into the pictures", chosen);
}

// From here on the pictures are stored without subtitles. FSubtitlesTried stays set, so they are
// not opened again for this source.
void TFFDecoder::CloseSubtitles() {
  // The packets read ahead stay: they are decoded next.
  if (LibrariesUp()) {
    FSubtitles.reset(); // frees its subtitles through the libraries
    ff::avcodec_free_context(&FSubtitleCodec);
  } else {
    (void)FSubtitles.release(); // the libraries went away under them; nothing can free them any more
  }
  FSubtitleCodec = nullptr;
  FSubtitleStream = -1;
}

// Needed whenever the position in the source changes or the source closes; packets, a stored end
// and the time reached all belong to the old position.
void TFFDecoder::DropReadAhead() {
  if (LibrariesUp())
    for (AVPacket *&packet : FReadAhead)
      ff::av_packet_free(&packet);
  FReadAhead.clear();
  FReadAheadEnd = 0;
  FReadAheadUs = DecoderNoPTS;
}

// Serves the packets read ahead first, then the end that the look-ahead met, then the source. With
// two packets waiting and an end stored, two calls return 0, the third returns the end, and the
// fourth reads the source again.
int TFFDecoder::ReadPacket(AVPacket *Packet) {
  if (!FReadAhead.empty()) {
    AVPacket *packet = FReadAhead.front();
    FReadAhead.pop_front();
    // The data moves to the caller's packet without a copy; what is freed next is only the emptied
    // shell.
    ff::av_packet_move_ref(Packet, packet);
    ff::av_packet_free(&packet);
    return 0;
  }
  if (FReadAheadEnd < 0) { // the look-ahead met the end: it comes after the packets read ahead
    const int result = FReadAheadEnd;
    FReadAheadEnd = 0;
    return result;
  }
  BeginIO();
  const int result = ff::av_read_frame(FFormatContext, Packet);
  EndIO();
  return result;
}

void TFFDecoder::DecodeSubtitlePacket(const AVPacket *Packet) {
  AVSubtitle subtitle{};
  int got = 0;
  // The packet is not changed; the libraries' signature only lacks the const.
  if (ff::avcodec_decode_subtitle2(FSubtitleCodec, &subtitle, &got, const_cast<AVPacket *>(Packet)) >= 0 && got)
    FSubtitles->Add(subtitle);
}

// The decoding stamp stands in when there is no presentation stamp. The stream's start time is not
// subtracted, so the result can be compared with the picture time that DecodeVideoFrame works out
// from its frame.
int64_t TFFDecoder::PacketTimeUs(const AVPacket *Packet) const {
  const int64_t time = Packet->pts != AV_NOPTS_VALUE ? Packet->pts : Packet->dts;
  if (time == AV_NOPTS_VALUE || Packet->stream_index < 0 ||
      Packet->stream_index >= static_cast<int>(FFormatContext->nb_streams))
    return DecoderNoPTS;
  return ToMicroseconds(time, StreamTimeBase(FFormatContext->streams[Packet->stream_index]));
}

// Reads on until the subtitles for TimeUs are known, the look-ahead time or packet limit is
// reached, or the source ends. Subtitle packets are decoded at once, packets of the decoded video
// stream wait in order for ReadPacket, and the rest is dropped.
void TFFDecoder::ReadSubtitlesFor(int64_t TimeUs) {
  // Bounds the look-ahead of a stream without time stamps.
  constexpr size_t ReadAheadLimit = 4096;
  while (FSubtitles && !FSubtitles->ReadPast(TimeUs) && FReadAheadEnd == 0 && FReadAhead.size() < ReadAheadLimit &&
         (FReadAheadUs == DecoderNoPTS || FReadAheadUs < TimeUs + SubtitleLookAheadUs)) {
    AVPacket *packet = ff::av_packet_alloc();
    if (!packet)
      return;
    BeginIO();
    const int read = ff::av_read_frame(FFormatContext, packet);
    EndIO();
    if (read < 0) {
      ff::av_packet_free(&packet);
      // EAGAIN is no end, so it is not stored, and the picture goes on with the subtitles known so
      // far. Other errors are kept for ReadPacket, which hands them out after the waiting packets.
      if (read != AVERROR(EAGAIN))
        FReadAheadEnd = read;
      return;
    }
    const int64_t packetUs = PacketTimeUs(packet);
    if (packetUs != DecoderNoPTS)
      FReadAheadUs = packetUs;
    if (packet->stream_index == FSubtitleStream)
      DecodeSubtitlePacket(packet);
    if (packet->stream_index == FDecodeStreamIndex)
      FReadAhead.push_back(packet);
    else
      ff::av_packet_free(&packet);
  }
}

// Target is in the units of the seek stream, TargetUs is the same moment in microseconds. Failure
// here is harmless to the seek: the subtitle is merely missing until its next packet, since the
// caller seeks to the position itself afterwards.
void TFFDecoder::PreRollSubtitles(int64_t Target, int64_t TargetUs) {
  // The subtitle shown at the position may have been sent before it: its subtitles are read from
  // a little earlier on, then the caller's seek goes to the position itself.
  const int64_t startUs = FFormatContext->start_time != AV_NOPTS_VALUE ? FFormatContext->start_time : 0;
  if (TargetUs <= startUs)
    return;
  const AVRational timeBase = FSeekStreamIndex < 0 ? AVRational{1, static_cast<int>(MicrosecondsPerSecond)}
                                                   : StreamTimeBase(FFormatContext->streams[FSeekStreamIndex]);
  const int64_t earlier =
      Target - ff::av_rescale_q(SubtitlePreRollUs, AVRational{1, static_cast<int>(MicrosecondsPerSecond)}, timeBase);
  BeginIO();
  // Target and upper bound are both the earlier time, so the seek does not land after it.
  const int sought = ff::avformat_seek_file(FFormatContext, FSeekStreamIndex, INT64_MIN, earlier, earlier, 0);
  EndIO();
  if (sought < 0)
    return;
  constexpr int PreRollPacketLimit = 100000;
  AVPacket *packet = ff::av_packet_alloc();
  for (int i = 0; packet && i < PreRollPacketLimit; ++i) {
    BeginIO();
    const int read = ff::av_read_frame(FFormatContext, packet);
    EndIO();
    if (read < 0)
      break;
    // The time is taken before the packet is unreferenced, which resets its fields. Packets
    // without a stamp do not end the loop, so the packet limit bounds a source that has none.
    const int64_t packetUs = PacketTimeUs(packet);
    if (packet->stream_index == FSubtitleStream)
      DecodeSubtitlePacket(packet);
    ff::av_packet_unref(packet);
    if (packetUs != DecoderNoPTS && packetUs >= TargetUs)
      break;
  }
  ff::av_packet_free(&packet);
  // The pre-roll may have run into the end of the source, and the seek that follows should not
  // start with those marks.
  if (FFormatContext->pb) {
    FFormatContext->pb->eof_reached = 0;
    FFormatContext->pb->error = 0;
  }
}

void TFFDecoder::CloseMedia() {
  FSeekStreamIndex = FDecodeStreamIndex = -1;
  FDecodeFrameRate = AVRational{0, 0};
  FEndOfStream = FDraining = false;
  ResetPictureInfo();
  // ResetPictureInfo has just moved the last time stamp into FPreviousPTS, so this has to come
  // after it; otherwise a stamp of the old file could enter an extrapolation in the next.
  FPreviousPTS = DecoderNoPTS;
  DropReadAhead();
  CloseSubtitles();
  FSubtitlesTried = false;
  CloseVideoCodec();
  // The base closes the format context last, after the decoders and packets that came from it are
  // gone.
  TCustomDecoder::CloseMedia();
}

bool TFFDecoder::IsImage2() const {
  return FFormatContext && FFormatContext->iformat && FFormatContext->iformat->name &&
         strcasecmp(FFormatContext->iformat->name, "image2") == 0;
}

// Tells three cases apart: no media or an excluded still image gives false, whereas an attached
// context throws, since reading or seeking would move a position that belongs to someone else.
bool TFFDecoder::RequireOwnedSource(bool CheckImage2) {
  if (!FFormatContext) {
    Report(AV_LOG_WARNING, "file not loaded.");
    return false;
  }
  if (!FOwnsContext) {
    const char *text = "file cannot be seeked, handle is readonly.";
    Report(AV_LOG_WARNING, text);
    throw std::runtime_error(text);
  }
  if (CheckImage2 && IsImage2()) {
    Report(AV_LOG_INFO, "\"image2\" format cannot to be seeked.");
    return false;
  }
  return true;
}

// Position counts microseconds from the start of the media, or bytes with SeekByByte. The decoder
// state is reset before the seek, so even a failed seek leaves no picture ready.
bool TFFDecoder::SeekMedia(int64_t Position, TDecoderSeekFlags Flags) {
  if (!RequireOwnedSource(true))
    return false;
  AVFormatContext *context = FFormatContext;
  if (context->pb)
    LogFmt(AV_LOG_DEBUG, "current position %" PRId64 " bytes", ff::avio_seek(context->pb, 0, SEEK_CUR));

  int64_t target = Position;
  const bool videoStream = FSeekStreamIndex >= 0 && FSeekStreamIndex < static_cast<int>(context->nb_streams) &&
                           context->streams[FSeekStreamIndex]->codecpar->codec_type == AVMEDIA_TYPE_VIDEO;
  if (Position == 0 && FDecodeFrameRate.den != 0 && videoStream) {
    // Half a frame before the start, so that the first picture is found again.
    const int64_t frameUs = FDecodeFrameRate.num != 0
                                ? MicrosecondsPerSecond * FDecodeFrameRate.den / FDecodeFrameRate.num
                                : MicrosecondsPerSecond / 25;
    target = -(frameUs / 2);
  }
  if (!(Flags & SeekByByte)) {
    int64_t referenceStart;
    if (FSeekStreamIndex < 0) {
      referenceStart = context->start_time;
    } else {
      AVStream *stream = context->streams[FSeekStreamIndex];
      // FFmpeg expects the units of the seek stream, or microseconds when no stream is chosen, and
      // counts from the stream's own start. With a time base of 1/90000 and a start of 126000, two
      // seconds become 180000 + 126000 = 306000.
      target = ff::av_rescale_q(target, AVRational{1, static_cast<int>(MicrosecondsPerSecond)}, StreamTimeBase(stream));
      referenceStart = stream->start_time;
    }
    if (referenceStart != AV_NOPTS_VALUE)
      target += referenceStart;
  }

  // Flushing drops the reference pictures and delayed output of the old position and also takes
  // the decoder out of draining, which is why both flags are cleared with it.
  if (FVideoCodec)
    ff::avcodec_flush_buffers(FVideoCodec);
  FEndOfStream = FDraining = false;
  ResetPictureInfo();
  // What was read ahead and the subtitles known belong to the old position.
  DropReadAhead();
  if (!FSubtitlesTried && FSourceSubtitleID != AddressNoSubtitleID)
    OpenSubtitles();
  if (FSubtitles) {
    FSubtitles->Clear();
    ff::avcodec_flush_buffers(FSubtitleCodec);
    if (!(Flags & SeekByByte)) {
      const AVRational timeBase = FSeekStreamIndex < 0 ? AVRational{1, static_cast<int>(MicrosecondsPerSecond)}
                                                       : StreamTimeBase(context->streams[FSeekStreamIndex]);
      // The pre-roll moves the read position itself, so it has to run before the real seek below.
      PreRollSubtitles(target, ToMicroseconds(target, timeBase));
    }
  }

  // The low four bits are passed to FFmpeg as its own seek flags; higher bits are kept from it.
  const int flags = static_cast<int>(Flags & 0xF);
  BeginIO();
  // Up to three attempts: a seek with open bounds, the older call with the same flags, and that
  // call with the direction reversed, for a target that has no key frame on the wanted side.
  int result = ff::avformat_seek_file(context, FSeekStreamIndex, INT64_MIN, target, INT64_MAX, flags);
  if (result < 0)
    result = ff::av_seek_frame(context, FSeekStreamIndex, target, flags);
  if (result < 0)
    result = ff::av_seek_frame(context, FSeekStreamIndex, target, flags ^ AVSEEK_FLAG_BACKWARD);
  EndIO();
  if (result < 0) {
    if (Flags & SeekByByte)
      ReportFmt(AV_LOG_ERROR, "could not seek to position %" PRId64 " bytes", Position);
    else
      ReportFmt(AV_LOG_ERROR, "could not seek to position %0.3f seconds",
                static_cast<double>(Position) / MicrosecondsPerSecond);
    return false;
  }
  if (context->pb)
    LogFmt(AV_LOG_DEBUG, "seek to position %" PRId64 " bytes", ff::avio_seek(context->pb, 0, SEEK_CUR));
  return true;
}

int TFFDecoder::SelectVideoStream(int StreamIndex) {
  if (!RequireOwnedSource(false))
    return -1;
  if (StreamIndex < 0) {
    // Without an index the stream chosen before is kept, so repeated calls with -1 stay on one
    // stream; only then does the first video stream apply.
    StreamIndex = FDecodeStreamIndex >= 0 ? FDecodeStreamIndex : FirstVideoStreamIndex();
    if (StreamIndex < 0) {
      Report(AV_LOG_ERROR, "no video stream.");
      return -1;
    }
  }
  if (StreamIndex >= StreamCount()) {
    ReportFmt(AV_LOG_ERROR, "stream index #%d is invalid.", StreamIndex);
    return -1;
  }
  AVStream *stream = FFormatContext->streams[StreamIndex];
  if (stream->codecpar->codec_type != AVMEDIA_TYPE_VIDEO) {
    ReportFmt(AV_LOG_ERROR, "stream #%d is not video stream.", StreamIndex);
    return -1;
  }
  // The picture data and the frame rate belong to the stream, so they are renewed only on a
  // change. Keeping them otherwise matters, as DecodeVideoFrame comes through here for every
  // picture.
  if (StreamIndex != FDecodeStreamIndex) {
    ResetPictureInfo();
    const AVRational average = stream->avg_frame_rate;
    const AVRational base = stream->r_frame_rate;
    const AVRational codecTimeBase = ff::av_stream_get_codec_timebase(stream);
    const int ticks = FVideoCodec && FVideoCodecStream == StreamIndex ? FVideoCodec->ticks_per_frame : 1;
    // The average rate is preferred. Failing that, the codec's rate is taken when it agrees with
    // the base rate: a codec time base of 1/25 and a base rate of 25/1 agree and give 25/1. If
    // they differ, the base rate is used and the difference logged.
    if (average.num && average.den) {
      FDecodeFrameRate = average;
    } else if (codecTimeBase.num == base.den && static_cast<int64_t>(codecTimeBase.den) == static_cast<int64_t>(ticks) * base.num &&
               codecTimeBase.num != 0) {
      FDecodeFrameRate = AVRational{codecTimeBase.den, codecTimeBase.num};
    } else {
      auto rate = [](AVRational Value) { return Value.den ? static_cast<double>(Value.num) / Value.den : 0.0; };
      LogFmt(AV_LOG_INFO,
             "Seems stream %d codec frame rate differs from container frame rate: %2.2f (%d/%d) -> %2.2f (%d/%d)",
             StreamIndex, rate(av_inv_q(codecTimeBase)), codecTimeBase.den, codecTimeBase.num, rate(base), base.num,
             base.den);
      FDecodeFrameRate = base;
    }
  }
  // Seeking follows the decoded stream, so SeekMedia works in its time base from now on.
  FDecodeStreamIndex = FSeekStreamIndex = StreamIndex;
  return StreamIndex;
}

bool TFFDecoder::OpenVideoCodec(int StreamIndex) {
  AVStream *stream = FFormatContext->streams[StreamIndex];
  const AVCodecParameters *par = stream->codecpar;
  if (par->width == 0 || par->height == 0) {
    Report(AV_LOG_ERROR, "frame size of codec is invalid.");
    return false;
  }
  // An open decoder for the same stream is reused, which keeps its reference pictures between
  // calls; for another stream it is replaced.
  if (FVideoCodec && FVideoCodecStream == StreamIndex)
    return true;
  CloseVideoCodec();
  const AVCodec *codec = ff::avcodec_find_decoder(par->codec_id);
  if (!codec) {
    ReportFmt(AV_LOG_ERROR, "Unsupported codec (id=%d) for input file stream #%d", static_cast<int>(par->codec_id),
              StreamIndex);
    return false;
  }
  AVCodecContext *context = ff::avcodec_alloc_context3(codec);
  if (!context || ff::avcodec_parameters_to_context(context, par) < 0) {
    ff::avcodec_free_context(&context);
    ReportFmt(AV_LOG_ERROR, "Error while opening codec for input file stream #%d", StreamIndex);
    return false;
  }
  context->pkt_timebase = StreamTimeBase(stream);
  context->thread_count = 1; // one call, one picture, promptly
  if (ff::avcodec_open2(context, codec, nullptr) < 0) {
    ff::avcodec_free_context(&context);
    ReportFmt(AV_LOG_ERROR, "Error while opening codec for input file stream #%d", StreamIndex);
    return false;
  }
  // The members are set only after the decoder has opened, so a failure leaves no half-opened
  // decoder to be reused.
  FVideoCodec = context;
  FVideoCodecStream = StreamIndex;
  return true;
}

namespace {

// A plain linear blend of each line with its neighbours, on 8-bit planar YUV and gray pictures.
// False for any other format.
bool BlendDeinterlace(const AVFrame *Frame, std::vector<uint8_t> &Buffer, uint8_t *Data[4], int LineSize[4]) {
  const AVPixFmtDescriptor *descriptor = ff::av_pix_fmt_desc_get(static_cast<AVPixelFormat>(Frame->format));
  if (!descriptor || (descriptor->flags & (AV_PIX_FMT_FLAG_PAL | AV_PIX_FMT_FLAG_BITSTREAM | AV_PIX_FMT_FLAG_HWACCEL |
                                           AV_PIX_FMT_FLAG_RGB)))
    return false;
  if (descriptor->nb_components == 0)
    return false;
  // A step of 1 means that each component has a plane of its own. This turns away packed formats
  // and those with interleaved chroma, such as NV12, where neighbouring bytes belong to different
  // components.
  for (int c = 0; c < descriptor->nb_components; ++c)
    if (descriptor->comp[c].depth != 8 || descriptor->comp[c].step != 1)
      return false;
  const AVPixelFormat format = static_cast<AVPixelFormat>(Frame->format);
  const int size = ff::av_image_get_buffer_size(format, Frame->width, Frame->height, 1);
  if (size <= 0)
    return false;
  // The buffer grows but does not shrink, so pictures of one size need a single allocation.
  if (Buffer.size() < static_cast<size_t>(size))
    Buffer.resize(static_cast<size_t>(size)); // may throw std::bad_alloc: the caller reports it
  if (ff::av_image_fill_arrays(Data, LineSize, Buffer.data(), format, Frame->width, Frame->height, 1) < 0)
    return false;
  const int planes = ff::av_pix_fmt_count_planes(format);
  for (int p = 0; p < planes; ++p) {
    const bool chroma = p == 1 || p == 2;
    // Chroma sizes are rounded up: a width of 5 in 4:2:0 has 3 chroma samples. A fourth plane
    // holds alpha and has the full size.
    const int width = chroma ? AV_CEIL_RSHIFT(Frame->width, descriptor->log2_chroma_w) : Frame->width;
    const int height = chroma ? AV_CEIL_RSHIFT(Frame->height, descriptor->log2_chroma_h) : Frame->height;
    for (int y = 0; y < height; ++y) {
      const uint8_t *cur = Frame->data[p] + static_cast<ptrdiff_t>(y) * Frame->linesize[p];
      uint8_t *out = Data[p] + static_cast<ptrdiff_t>(y) * LineSize[p];
      // The first and last lines lack a neighbour on one side and are copied as they are.
      if (y == 0 || y == height - 1) {
        std::memcpy(out, cur, static_cast<size_t>(width));
        continue;
      }
      const uint8_t *above = cur - Frame->linesize[p];
      const uint8_t *below = cur + Frame->linesize[p];
      for (int x = 0; x < width; ++x)
        out[x] = static_cast<uint8_t>((above[x] + 2 * cur[x] + below[x] + 2) >> 2);
    }
  }
  return true;
}

} // namespace

// Works in a fixed order: deinterlace, draw the subtitle, turn, copy. source and sourceLineSize
// point to the result of the latest step, at first the decoder's own frame, so each step reads
// what the one before it left.
void TFFDecoder::StorePicture(AVFrame *Frame, const AVSubtitle *Subtitle) {
  const AVPixelFormat format = static_cast<AVPixelFormat>(Frame->format);
  const uint8_t *source[4] = {Frame->data[0], Frame->data[1], Frame->data[2], Frame->data[3]};
  int sourceLineSize[4] = {Frame->linesize[0], Frame->linesize[1], Frame->linesize[2], Frame->linesize[3]};

  if (FDeinterlace || FSourceDeinterlace) {
    uint8_t *data[4] = {};
    int lineSize[4] = {};
    bool done = false;
    try {
      done = BlendDeinterlace(Frame, FDeinterlaceBuffer, data, lineSize);
      if (!done)
        FFLogger().Log(this, llError, "deinterlacing failed.");
    } catch (const std::bad_alloc &) {
      FFLogger().Log(this, llError, "deinterlace buffer malloc error.");
    }
    if (done) {
      for (int i = 0; i < 4; ++i) {
        source[i] = data[i];
        sourceLineSize[i] = lineSize[i];
      }
    } else {
      // After one failure deinterlacing is switched off, for this picture and the ones after it,
      // so the error is not logged again for each picture.
      FDeinterlace = FSourceDeinterlace = false;
    }
  }

  // The chosen subtitle on the whole picture as stored, deinterlaced, before it is turned, as
  // conversions draw it. A decoded picture may be shared with the decoder: it is made our own.
  if (Subtitle) {
    bool writable = true;
    if (source[0] == Frame->data[0]) { // not the deinterlaced copy
      writable = ff::av_frame_make_writable(Frame) >= 0;
      if (!writable)
        FFLogger().Log(this, llError, "subtitle picture malloc error.");
      // Making the frame writable may have moved it to new memory, so the pointers are fetched
      // again.
      for (int i = 0; i < 4 && writable; ++i) {
        source[i] = Frame->data[i];
        sourceLineSize[i] = Frame->linesize[i];
      }
    }
    uint8_t *target[4] = {};
    for (int i = 0; i < 4; ++i)
      target[i] = const_cast<uint8_t *>(source[i]); // our own copy either way
    if (writable && !BlendSubtitle(target, sourceLineSize, format, Frame->width, Frame->height, *Subtitle)) {
      const char *name = ff::av_get_pix_fmt_name(format);
      FFLogger().LogFmt(this, llWarning, "Subtitles cannot be drawn into %s pictures: they are left out.",
                        name ? name : "unknown");
      // Subtitle was obtained from FSubtitles, which this destroys, so it must not be used below
      // this line.
      CloseSubtitles();
    }
  }

  // A picture stored sideways is kept upright (quarter turns; other angles stay as stored).
  AVStream *stream = FFormatContext->streams[FDecodeStreamIndex];
  int rotation = FAutoRotate ? StreamRotation(stream) : 0;
  // Formats that cannot be turned are stored unrotated, and width and height below then equal
  // those of the frame.
  if ((rotation != 90 && rotation != 180 && rotation != 270) || !CanTurnPicture(format))
    rotation = 0;
  int width = Frame->width, height = Frame->height;
  UprightSize(rotation, Frame->width, Frame->height, width, height);

  constexpr int Align = 32;
  const int size = ff::av_image_get_buffer_size(format, width, height, Align);
  // The extra 32 bytes leave room to move the start up to an aligned address.
  if (size > 0 && FPictureBuffer.size() < static_cast<size_t>(size) + Align)
    FPictureBuffer.resize(static_cast<size_t>(size) + Align);
  uint8_t *base = FPictureBuffer.data();
  // With an address 8 bytes past a multiple of 32, (32 - 8) % 32 moves it up by 24; the outer
  // remainder keeps an aligned address where it is.
  base += (Align - reinterpret_cast<uintptr_t>(base) % Align) % Align;
  for (int i = 0; i < 4; ++i) {
    // The pointers are cleared first, so that a failure below leaves FPictureData[0] null, which
    // FrameToBitmap tests before it converts.
    FPictureData[i] = nullptr;
    FPictureLineSize[i] = 0;
  }
  if (size > 0 && ff::av_image_fill_arrays(FPictureData, FPictureLineSize, base, format, width, height, Align) >= 0) {
    if (rotation)
      TurnPicture(source, sourceLineSize, FPictureData, FPictureLineSize, format, Frame->width, Frame->height,
                  rotation);
    else
      ff::av_image_copy(FPictureData, FPictureLineSize, source, sourceLineSize, format, Frame->width, Frame->height);
  }

  FFramePixelFormat = format;
  FFrameWidth = width;
  FFrameHeight = height;
  FFrameIsKey = Frame->key_frame == 1;
  FFramePictureType = Frame->pict_type;

  // Time stamp: the packet's dts, else the picture's own (reordered) pts, else the packet's pts.
  int64_t choice = Frame->pkt_dts;
  if (choice == AV_NOPTS_VALUE)
    choice = Frame->pts != AV_NOPTS_VALUE ? Frame->pts : FSentPacketPTS;
  int64_t extrapolated = DecoderNoPTS;
  // When a delayed picture has no stamp of its own, the last interval is repeated: after 360000
  // and 400000 comes 440000. This reads both old values and so must run before FPreviousPTS is
  // overwritten.
  if (choice == AV_NOPTS_VALUE && FDraining && FPreviousPTS != DecoderNoPTS && FFramePTS != DecoderNoPTS)
    extrapolated = 2 * FFramePTS - FPreviousPTS; // one interval after the last picture (microseconds)
  if (FFramePTS != DecoderNoPTS)
    FPreviousPTS = FFramePTS;
  if (extrapolated != DecoderNoPTS) {
    FFramePTS = extrapolated;
  } else if (choice == AV_NOPTS_VALUE) {
    FFramePTS = DecoderNoPTS;
  } else {
    // Subtracting the stream's start makes the time count from zero, the same scale in which
    // SeekMedia takes its position.
    if (stream->start_time != AV_NOPTS_VALUE)
      choice -= stream->start_time;
    FFramePTS = ToMicroseconds(choice, StreamTimeBase(stream));
    LogFmt(AV_LOG_DEBUG, "decode PTS: %0.3f", static_cast<double>(FFramePTS) / MicrosecondsPerSecond);
  }
  // These come from the packet sent last. With reordered pictures that need not be the packet this
  // picture was coded in, and while draining they hold no stamps.
  FFrameDTS = FSentPacketDTS;
  FFramePacketPTS = FSentPacketPTS;
  FFrameStreamIndex = FDecodeStreamIndex;
  FFrameBytePosition = FSentPacketPos;
  FPictureReady = true;
}

// Delivers one picture per call, through StorePicture. False can mean an error, the end of the
// stream or a source that has no data yet; the last error message tells which.
bool TFFDecoder::DecodeVideoFrame(int StreamIndex) {
  const int index = SelectVideoStream(StreamIndex);
  if (index < 0)
    return false;
  if (FPictureReady && IsImage2())
    return true; // a still image keeps its picture
  // Both flags are set once the source has ended and the decoder has given out its delayed
  // pictures. SeekMedia and CloseMedia clear them.
  if (FEndOfStream && FDraining) {
    Report(AV_LOG_INFO, "stream eof reached.");
    return false;
  }
  if (!OpenVideoCodec(index))
    return false;
  if (!FSubtitlesTried && FSourceSubtitleID != AddressNoSubtitleID)
    OpenSubtitles();
  if (!FPacket)
    FPacket = ff::av_packet_alloc();
  if (!FFrame)
    FFrame = ff::av_frame_alloc();
  if (!FPacket || !FFrame) {
    Report(AV_LOG_ERROR, FFErrorText(AVERROR(ENOMEM)));
    return false;
  }
  AVFormatContext *context = FFormatContext;
  // Each round asks the decoder for a picture and feeds it a packet only when it has none, so
  // there is room for the packet that is sent.
  for (;;) {
    // A picture the decoder already holds comes first (delayed pictures while draining).
    const int received = ff::avcodec_receive_frame(FVideoCodec, FFrame);
    if (received >= 0) {
      char typeChar = ff::av_get_picture_type_char(FFrame->pict_type);
      LogFmt(AV_LOG_DEBUG, "pkt.st_idx=%d, dts=%" PRId64 ", pts=%" PRId64 ", flags=%d, pict_type=%d(%c)", index,
             FSentPacketDTS, FSentPacketPTS, FSentPacketFlags, static_cast<int>(FFrame->pict_type), typeChar);
      // The subtitle of the picture's time, once the stream has been read far enough to know it.
      const AVSubtitle *subtitle = nullptr;
      if (FSubtitles) {
        const int64_t stamp =
            FFrame->best_effort_timestamp != AV_NOPTS_VALUE ? FFrame->best_effort_timestamp : FFrame->pts;
        if (stamp != AV_NOPTS_VALUE) {
          // The stream's start is left in, to match the times of PacketTimeUs. The look-ahead may
          // queue packets of this stream, which ReadPacket returns in later rounds.
          const int64_t timeUs = ToMicroseconds(stamp, StreamTimeBase(context->streams[index]));
          ReadSubtitlesFor(timeUs);
          subtitle = FSubtitles ? FSubtitles->ActiveAt(timeUs) : nullptr;
        }
      }
      StorePicture(FFrame, subtitle);
      ff::av_frame_unref(FFrame);
      return true;
    }

    const int read = ReadPacket(FPacket);
    if (read < 0) {
      // The state is left as it was, so the same call can simply be repeated.
      if (read == AVERROR(EAGAIN)) {
        Report(AV_LOG_INFO, "no data, please try again.");
        return false;
      }
      // A second end while draining means that the decoder had no further picture to give, so now
      // the stream is really finished. An error other than the usual end marks is reported by
      // number, unless the source itself stands at its end.
      if (FDraining) {
        const bool atEnd = !context->pb || ff::avio_feof(context->pb);
        if (read != AVERROR_EOF && read != AVERROR(EPIPE) && !atEnd) {
          ReportFmt(AV_LOG_INFO, "unknown error #%d.", read);
          return false;
        }
        Report(AV_LOG_INFO, "stream eof reached.");
        FEndOfStream = true;
        return false;
      }
      // The source ended: an empty packet makes the decoder give out its delayed pictures.
      FDraining = true;
      FSentPacketPTS = FSentPacketDTS = AV_NOPTS_VALUE;
      FSentPacketPos = -1;
      FSentPacketFlags = 0;
      ff::avcodec_send_packet(FVideoCodec, nullptr);
      continue;
    }
    // Only packets read directly from the source can match here; the look-ahead decodes subtitle
    // packets itself and does not queue them, so none is decoded twice.
    if (FSubtitles && FPacket->stream_index == FSubtitleStream)
      DecodeSubtitlePacket(FPacket);
    if (FPacket->stream_index != index) {
      ff::av_packet_unref(FPacket);
      continue;
    }
    if (FDraining) {
      // More data after the decoder was drained: start it over.
      ff::avcodec_flush_buffers(FVideoCodec);
      FDraining = false;
    }
    // The values are saved before the packet is unreferenced, since StorePicture needs them for a
    // picture that comes out in a later round.
    FSentPacketPTS = FPacket->pts;
    FSentPacketDTS = FPacket->dts;
    FSentPacketPos = FPacket->pos;
    FSentPacketFlags = FPacket->flags;
    ff::avcodec_send_packet(FVideoCodec, FPacket); // a decoding error only skips the packet
    ff::av_packet_unref(FPacket);
  }
}

// Needs a picture stored by DecodeVideoFrame; without one, Bitmap is left untouched. It can be
// called again for the same picture, as the stored copy is kept.
bool TFFDecoder::FrameToBitmap(TBitmap &Bitmap) {
  if (!FPictureReady) {
    Report(AV_LOG_ERROR, "picture not ready, please decode first");
    return false;
  }
  if (FPictureData[0] &&
      FConverter->PictureToBitmap(FPictureData, FPictureLineSize, static_cast<AVPixelFormat>(FFramePixelFormat),
                                  true, FFrameHeight, FFrameWidth)) {
    Bitmap = FConverter->Bitmap();
    return true;
  }
  // If the conversion fails, the caller still gets a bitmap of the picture's size, cleared to
  // zero, along with false.
  Bitmap.SetSize(FFrameWidth > 0 ? FFrameWidth : 0, FFrameHeight > 0 ? FFrameHeight : 0, BitsPixel());
  Bitmap.Clear(0);
  if (Bitmap.BitsPixel() == 32)
    for (int y = 0; y < Bitmap.Height(); ++y)
      for (int x = 0; x < Bitmap.Width(); ++x)
        Bitmap.ScanLine(y)[x * 4 + 3] = 0xFF;
  Report(AV_LOG_ERROR, FConverter->ErrorText().empty() ? std::string("Cannot initialize the toRGB conversion context")
                                                       : FConverter->ErrorText());
  return false;
}

} // namespace halvex
