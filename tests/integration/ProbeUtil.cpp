/*
 * Reads media files through FFmpeg for the integration tests and starts shell commands for them.
 * ProbeMedia first loads the libraries, then opens the file, records what each stream states about
 * itself, and reads the packets to the end while feeding them to one decoder per stream. Failures
 * are recorded in the returned result and not thrown, so a test can check how far the probe got.
 * The command helpers build quoted shell lines that RunCommand runs to completion.
 */
#include "ProbeUtil.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <stdexcept>

#include "engine/AVCodecStubs.h"
#include "engine/AVFormatStubs.h"
#include "engine/AVUtilStubs.h"
#include "engine/FFLoad.h"
#include "engine/FFRotation.h"

namespace halvex::probe {
namespace {

std::string ErrorText(int Code) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  ff::av_strerror(Code, text, sizeof text);
  return text;
}

int64_t ToMicroseconds(int64_t Value, AVRational TimeBase) {
  return ff::av_rescale_q(Value, TimeBase, AVRational{1, AV_TIME_BASE});
}

// Owns one codec context. Context stays null for a stream that is not decoded, and Decode then
// does nothing. A copy would free the same context twice, so these must not be copied.
struct TDecoder {
  AVCodecContext *Context = nullptr;
  ~TDecoder() {
    if (Context)
      ff::avcodec_free_context(&Context);
  }
};

// Sends one packet (nullptr = drain) and receives what comes out.
void Decode(TDecoder &Decoder, const AVPacket *Packet, AVFrame *Frame, TProbedStream &Stream) {
  if (!Decoder.Context)
    return;
  // The loop below empties the decoder after each packet, so the next send finds room and EAGAIN
  // is not expected here. AVERROR_EOF is not counted as an error.
  int ret = ff::avcodec_send_packet(Decoder.Context, Packet);
  if (ret < 0 && ret != AVERROR_EOF) {
    ++Stream.DecodeErrors;
    return;
  }
  for (;;) {
    ret = ff::avcodec_receive_frame(Decoder.Context, Frame);
    // EAGAIN means the decoder wants another packet, EOF that draining is finished. Both end this
    // call normally.
    if (ret == AVERROR(EAGAIN) || ret == AVERROR_EOF)
      return;
    if (ret < 0) {
      ++Stream.DecodeErrors;
      return;
    }
    ++Stream.DecodedFrames;
    if (Decoder.Context->codec_type == AVMEDIA_TYPE_AUDIO)
      Stream.DecodedSamples += Frame->nb_samples;
    ff::av_frame_unref(Frame);
  }
}

} // namespace

// The pointer refers into Streams, so it is valid only while this result lives and its list is
// unchanged.
const TProbedStream *TProbeResult::First(const std::string &Type) const {
  for (const auto &stream : Streams)
    if (stream.Type == Type)
      return &stream;
  return nullptr;
}

int TProbeResult::Count(const std::string &Type) const {
  int count = 0;
  for (const auto &stream : Streams)
    count += stream.Type == Type ? 1 : 0;
  return count;
}

// A failed load ends the process, so a caller that gets control back can use the ff:: functions.
void EnsureLibraries() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (!FFLoader().LoadLibraries(FullLibrarySet)) {
      std::fprintf(stderr, "FFmpeg libraries not loaded: %s\n", FFLoader().LastLoadError().c_str());
      std::abort();
    }
  });
}

TProbeResult ProbeMedia(const std::string &FileName, bool DecodeAll) {
  EnsureLibraries();
  TProbeResult result;
  struct stat st {};
  if (stat(FileName.c_str(), &st) == 0)
    result.FileSize = st.st_size;

  AVFormatContext *format = nullptr;
  int ret = ff::avformat_open_input(&format, FileName.c_str(), nullptr, nullptr);
  // A failed avformat_open_input leaves no context behind, so only the later failure path has to
  // close one.
  if (ret < 0) {
    result.Error = FileName + ": " + ErrorText(ret);
    return result;
  }
  ret = ff::avformat_find_stream_info(format, nullptr);
  if (ret < 0) {
    result.Error = FileName + ": " + ErrorText(ret);
    ff::avformat_close_input(&format);
    return result;
  }
  result.Opened = true;
  result.Format = format->iformat->name;
  result.DurationUs = format->duration == AV_NOPTS_VALUE ? -1 : format->duration;
  // Kept as FFmpeg gives it: AV_NOPTS_VALUE is INT64_MIN, the value StartUs has for unknown.
  result.StartUs = format->start_time;

  // The count is fixed here because a demuxer may add streams while packets are read; packets of
  // such late streams are skipped below.
  const unsigned count = format->nb_streams;
  std::vector<TDecoder> decoders(count);
  std::vector<int64_t> firstPts(count, AV_NOPTS_VALUE);
  for (unsigned i = 0; i < count; ++i) {
    const AVStream *st = format->streams[i];
    const AVCodecParameters *par = st->codecpar;
    TProbedStream stream;
    const char *type = ff::av_get_media_type_string(par->codec_type);
    stream.Type = type ? type : "unknown";
    stream.Codec = ff::avcodec_get_name(par->codec_id);
    stream.Width = par->width;
    stream.FieldOrder = par->field_order;
    stream.Rotation = StreamRotation(st);
    stream.Height = par->height;
    stream.SampleRate = par->sample_rate;
    stream.Channels = par->ch_layout.nb_channels;
    stream.BitRate = par->bit_rate;
    // Passing the previous entry back makes av_dict_get go on after it, until it returns null.
    for (const AVDictionaryEntry *tag = nullptr;
         (tag = ff::av_dict_get(st->metadata, "", tag, AV_DICT_IGNORE_SUFFIX));) {
      std::string key = tag->key;
      // tolower needs a value in the range of unsigned char, hence the parameter type. Keys that
      // differ only in case fall together and the last one wins.
      std::transform(key.begin(), key.end(), key.begin(), [](unsigned char c) { return std::tolower(c); });
      stream.Tags[key] = tag->value;
    }
    // Turns the stated length into samples: 180000 ticks of 1/90000 s at 48000 Hz give 96000.
    if (par->codec_type == AVMEDIA_TYPE_AUDIO && par->sample_rate > 0 && st->duration != AV_NOPTS_VALUE)
      stream.DurationSamples = ff::av_rescale_q(st->duration, st->time_base, AVRational{1, par->sample_rate});
    if (st->avg_frame_rate.num > 0 && st->avg_frame_rate.den > 0)
      stream.FrameRate = static_cast<double>(st->avg_frame_rate.num) / st->avg_frame_rate.den;
    // Pushed before the decoder is set up, so Streams[i] exists on each continue below and its
    // index matches the stream's.
    result.Streams.push_back(stream);

    if (DecodeAll && (par->codec_type == AVMEDIA_TYPE_VIDEO || par->codec_type == AVMEDIA_TYPE_AUDIO)) {
      const AVCodec *codec = ff::avcodec_find_decoder(par->codec_id);
      // A codec without a decoder is not an error: the stream just ends with DecodedFrames 0. A
      // decoder that fails to open counts as one error.
      if (!codec)
        continue;
      AVCodecContext *context = ff::avcodec_alloc_context3(codec);
      if (ff::avcodec_parameters_to_context(context, par) < 0 || ff::avcodec_open2(context, codec, nullptr) < 0) {
        ff::avcodec_free_context(&context);
        result.Streams.back().DecodeErrors++;
        continue;
      }
      decoders[i].Context = context;
    }
  }

  int64_t startUs = format->start_time == AV_NOPTS_VALUE ? 0 : format->start_time;
  AVPacket *packet = ff::av_packet_alloc();
  AVFrame *frame = ff::av_frame_alloc();
  for (;;) {
    ret = ff::av_read_frame(format, packet);
    if (ret == AVERROR_EOF) {
      result.ReadToEnd = true;
      break;
    }
    // Any other read error also ends the loop, but ReadToEnd stays false.
    if (ret < 0)
      break;
    const int index = packet->stream_index;
    if (index >= 0 && static_cast<unsigned>(index) < count) {
      TProbedStream &stream = result.Streams[index];
      ++stream.Packets;
      const AVRational tb = format->streams[index]->time_base;
      int64_t pts = packet->pts != AV_NOPTS_VALUE ? packet->pts : packet->dts;
      if (pts != AV_NOPTS_VALUE) {
        // With time base 1/90000, pts 90000, duration 3000 and a start of 500000 us, the end is
        // 1033333 - 500000 = 533333 us. The maximum is kept because packets may arrive out of
        // presentation order.
        int64_t end = ToMicroseconds(pts + std::max<int64_t>(packet->duration, 0), tb) - startUs;
        stream.EndUs = std::max(stream.EndUs, end);
      }
      Decode(decoders[index], packet, frame, stream);
    }
    ff::av_packet_unref(packet);
  }
  // Decoders hold frames back, so without this drain the last ones would be missing from the
  // counts.
  for (unsigned i = 0; i < count; ++i)
    Decode(decoders[i], nullptr, frame, result.Streams[i]);
  ff::av_frame_free(&frame);
  ff::av_packet_free(&packet);
  decoders.clear();
  ff::avformat_close_input(&format);
  return result;
}

std::string FixturePath(const std::string &Name) {
  const char *dir = std::getenv("HALVEX_FIXTURES");
  return std::string(dir ? dir : "fixtures") + "/" + Name;
}

std::string ProgramDir() {
  const char *dir = std::getenv("HALVEX_PROGRAM_DIR");
  return dir ? dir : ".";
}

std::string MakeTempDir(const std::string &Tag) {
  static std::atomic<int> counter{0};
  const std::filesystem::path base = std::filesystem::temp_directory_path();
  for (;;) {
    const std::filesystem::path dir =
        base / ("halvex_" + Tag + "_" + std::to_string(getpid()) + "_" + std::to_string(counter++));
    std::error_code ec;
    // False without an error means the folder already exists, for example left by an earlier
    // process with the same id; the next counter value is then tried.
    if (std::filesystem::create_directory(dir, ec))
      return dir.string();
    if (ec)
      throw std::runtime_error("cannot create temp folder " + dir.string() + ": " + ec.message());
  }
}

// Errors are dropped, so cleaning up does not fail a test.
void RemoveTree(const std::string &Path) {
  std::error_code ec;
  std::filesystem::remove_all(Path, ec);
}

std::string ShellQuote(const std::string &Arg) {
  std::string q = "'";
  // A single quote closes the quoted text, adds an escaped quote and opens it again: it's becomes
  // 'it'\''s'.
  for (char c : Arg)
    q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

TCommandResult RunCommand(const std::string &Command, const std::string &ErrFile) {
  // The redirections are appended to the end of the text, so in a pipeline or list they apply to
  // its last command only.
  std::string command = Command;
  if (!ErrFile.empty())
    command += " 2>" + ShellQuote(ErrFile);
  command += " </dev/null";
  TCommandResult r;
  FILE *pipe = popen(command.c_str(), "r");
  if (!pipe)
    return r;
  char buf[4096];
  size_t n;
  // Reads until every holder of the pipe's write end has closed it, and only then collects the
  // status.
  while ((n = fread(buf, 1, sizeof buf, pipe)) > 0)
    r.Out.append(buf, n);
  const int status = pclose(pipe);
  r.Status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  if (!ErrFile.empty()) {
    std::ifstream in(ErrFile);
    std::stringstream ss;
    ss << in.rdbuf();
    r.Err = ss.str();
    std::error_code ec;
    std::filesystem::remove(ErrFile, ec);
  }
  return r;
}

TCommandResult RunHalvexCommand(const std::vector<std::string> &Args, const std::string &ErrFile) {
  std::string command = ShellQuote(ProgramDir() + "/halvex");
  for (const auto &a : Args)
    command += " " + ShellQuote(a);
  return RunCommand(command, ErrFile);
}

} // namespace halvex::probe
