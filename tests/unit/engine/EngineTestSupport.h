#pragma once
// What the engine's test files share: fixture paths and a capture of the engine log.
#include <cstdlib>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "engine/AVCodecStubs.h"
#include "engine/AVFormatStubs.h"
#include "engine/FFLog.h"

namespace halvex::enginetest {

// A file of the media made at test time.
inline std::string Fixture(const char *Name) {
  const char *dir = std::getenv("HALVEX_FIXTURES");
  return std::string(dir ? dir : ".") + "/" + Name;
}

// Every engine message while it lives.
class TLogCapture {
public:
  TLogCapture() {
    FFLogger().SetOnLog([this](const void *, uint32_t, TLogLevel Level, const std::string &Msg) {
      std::lock_guard<std::mutex> lock(FLock);
      FLines.push_back({Level, Msg});
    });
  }
  ~TLogCapture() { FFLogger().SetOnLog(nullptr); }
  TLogCapture(const TLogCapture &) = delete;
  TLogCapture &operator=(const TLogCapture &) = delete;

  // How many messages of that level have exactly that text.
  int Count(const std::string &Text, TLogLevel Level) {
    std::lock_guard<std::mutex> lock(FLock);
    int n = 0;
    for (auto &l : FLines)
      n += l.first == Level && l.second == Text;
    return n;
  }
  // True when a message contains Part.
  bool Contains(const std::string &Part) {
    std::lock_guard<std::mutex> lock(FLock);
    for (auto &l : FLines)
      if (l.second.find(Part) != std::string::npos)
        return true;
    return false;
  }

private:
  std::mutex FLock;
  std::vector<std::pair<TLogLevel, std::string>> FLines;
};

// The best video stream of a file, opened for decoding; closes itself. Opened() is false when the
// file, its video stream or its decoder cannot be opened.
class TVideoDecoder {
public:
  explicit TVideoDecoder(const std::string &File) {
    if (ff::avformat_open_input(&Ctx, File.c_str(), nullptr, nullptr) < 0)
      return;
    ff::avformat_find_stream_info(Ctx, nullptr);
    Index = ff::av_find_best_stream(Ctx, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    if (Index < 0)
      return;
    const AVCodec *codec = ff::avcodec_find_decoder(Par()->codec_id);
    Dec = ff::avcodec_alloc_context3(codec);
    ff::avcodec_parameters_to_context(Dec, Par());
    if (ff::avcodec_open2(Dec, codec, nullptr) < 0)
      ff::avcodec_free_context(&Dec);
  }
  ~TVideoDecoder() {
    ff::avcodec_free_context(&Dec);
    ff::avformat_close_input(&Ctx);
  }
  TVideoDecoder(const TVideoDecoder &) = delete;
  TVideoDecoder &operator=(const TVideoDecoder &) = delete;

  bool Opened() const { return Dec != nullptr; }
  AVCodecParameters *Par() const { return Ctx->streams[Index]->codecpar; }

  AVFormatContext *Ctx = nullptr;
  AVCodecContext *Dec = nullptr;
  int Index = -1;
};

} // namespace halvex::enginetest
