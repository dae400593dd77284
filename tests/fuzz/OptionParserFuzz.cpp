// libFuzzer target: any option or preset text must end in an error or be accepted, never crash,
// hang or read out of bounds. Each input is split into tokens (with a quoting round trip), parsed
// as Options in strict and lenient mode, and applied as Presets; the parsed per-stream values are
// then matched against a synthetic input with a video, an audio and a subtitle stream.
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "engine/AVFormatStubs.h"
#include "engine/AVUtilStubs.h"
#include "engine/FFLoad.h"
#include "engine/FFmpegOpt.h"

using namespace halvex;

namespace {

// A task that never opens a -progress URL (no files or connections from fuzz data).
class TFuzzTask : public TCustomFFmpegOpt {
protected:
  int OpenProgressSink(const std::string &, AVIOContext **) override { return AVERROR(EPERM); }
};

AVFormatContext *Input = nullptr;

AVFormatContext *MakeInput() {
  AVFormatContext *ctx = ff::avformat_alloc_context();
  if (!ctx)
    return nullptr;
  AVStream *video = ff::avformat_new_stream(ctx, nullptr);
  AVStream *audio = ff::avformat_new_stream(ctx, nullptr);
  AVStream *subtitle = ff::avformat_new_stream(ctx, nullptr);
  if (!video || !audio || !subtitle)
    return ctx;
  video->codecpar->codec_type = AVMEDIA_TYPE_VIDEO;
  video->codecpar->codec_id = AV_CODEC_ID_MPEG4;
  video->codecpar->width = 320;
  video->codecpar->height = 240;
  video->r_frame_rate = AVRational{30000, 1001};
  video->avg_frame_rate = AVRational{30000, 1001};
  audio->codecpar->codec_type = AVMEDIA_TYPE_AUDIO;
  audio->codecpar->codec_id = AV_CODEC_ID_MP2;
  audio->codecpar->ch_layout = AVChannelLayout AV_CHANNEL_LAYOUT_STEREO;
  audio->codecpar->sample_rate = 44100;
  subtitle->codecpar->codec_type = AVMEDIA_TYPE_SUBTITLE;
  subtitle->codecpar->codec_id = AV_CODEC_ID_SUBRIP;
  ff::av_dict_set(&ctx->metadata, "title", "fuzz", 0);
  return ctx;
}

// Quotes a token so that SplitCommandLine gives it back unchanged.
std::string Quote(const std::string &Token) {
  if (!Token.empty() && Token.find_first_of(" \t\"") == std::string::npos)
    return Token;
  std::string out = "\"";
  size_t slashes = 0;
  for (char c : Token) {
    if (c == '\\') {
      ++slashes;
      continue;
    }
    if (c == '"')
      out.append(slashes * 2 + 1, '\\');
    else
      out.append(slashes, '\\');
    slashes = 0;
    out += c;
  }
  out.append(slashes * 2, '\\');
  out += '"';
  return out;
}

void CheckTokenRoundTrip(const std::string &Text) {
  const std::vector<std::string> tokens = TCustomFFmpegOpt::SplitCommandLine(Text);
  std::string joined;
  for (const std::string &t : tokens) {
    if (!joined.empty())
      joined += ' ';
    joined += Quote(t);
  }
  if (TCustomFFmpegOpt::SplitCommandLine(joined) != tokens) {
    std::fprintf(stderr, "token round trip failed for: %s\n", joined.c_str());
    std::abort();
  }
}

void Exercise(TCustomFFmpegOpt &Task) {
  if (!Input)
    return;
  for (unsigned i = 0; i < Input->nb_streams; ++i) {
    AVStream *st = Input->streams[i];
    try {
      Task.MatchPerStreamOpt(Task.FileOptions.CodecNames, Input, st);
      Task.MatchPerStreamOpt(Task.FileOptions.FrameRates, Input, st);
      Task.MatchPerStreamOpt(Task.FileOptions.QScale, Input, st);
      AVDictionary *opts = Task.FilterCodecOptions(Task.CodecOpts, st->codecpar->codec_id, Input, st, nullptr);
      ff::av_dict_free(&opts);
    } catch (const FFmpegException &) {
    }
  }
  Task.ResetFileOptions(TFileReset::AfterInput);
}

// Options change process-wide library state; put it back after each input.
void RestoreLibraryState() {
  ff::av_max_alloc(INT_MAX);
  ff::av_force_cpu_flags(-1);
  ff::av_log_set_level(AV_LOG_QUIET);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  if (!FFLoader().LoadLibraries(FullLibrarySet)) {
    std::fprintf(stderr, "%s\n", FFLoader().LastLoadError().c_str());
    std::abort();
  }
  ff::av_log_set_level(AV_LOG_QUIET);
  Input = MakeInput();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  if (Size > 4096)
    return 0;
  const std::string text(reinterpret_cast<const char *>(Data), Size);
  CheckTokenRoundTrip(text);

  for (bool strict : {true, false}) {
    TFuzzTask task;
    task.StrictOptions = strict;
    if (Input)
      task.AddInputFormat(Input);
    try {
      task.ParseOptions(text);
    } catch (const FFmpegException &) {
    }
    RestoreLibraryState();
    Exercise(task);
  }
  {
    TFuzzTask task;
    task.StrictOptions = false;
    try {
      task.ParsePresets(text);
    } catch (const FFmpegException &) {
    }
    RestoreLibraryState();
    Exercise(task);
  }
  return 0;
}
