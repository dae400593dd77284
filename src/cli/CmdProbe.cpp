// halvex probe: prints the media probe's report of each file, as the import reads it, and on
// request saves the picture at a given time as BMP or PNG.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "cli/Commands.h"
#include "engine/AVCodecStubs.h"
#include "engine/AVUtilStubs.h"
#include "engine/FFHeaders.h"
#include "media/FFDecode.h"
#include "platform/Bitmap.h"

namespace halvex::cli {
namespace {

constexpr int BmpFileHeaderSize = 14;
constexpr int BmpInfoHeaderSize = 40;

void PutLE(std::vector<uint8_t> &Out, uint32_t Value, int Bytes) {
  for (int i = 0; i < Bytes; ++i)
    Out.push_back(static_cast<uint8_t>(Value >> (8 * i)));
}

// A 24-bit bottom-up BMP of a 24-bit bitmap.
std::vector<uint8_t> EncodeBmp(const TBitmap &Bitmap) {
  const uint32_t stride = static_cast<uint32_t>(TBitmap::StrideFor(Bitmap.Width(), 24));
  const uint32_t pixelBytes = stride * static_cast<uint32_t>(Bitmap.Height());
  std::vector<uint8_t> out;
  out.reserve(BmpFileHeaderSize + BmpInfoHeaderSize + pixelBytes);
  out.push_back('B');
  out.push_back('M');
  PutLE(out, BmpFileHeaderSize + BmpInfoHeaderSize + pixelBytes, 4);
  PutLE(out, 0, 4);
  PutLE(out, BmpFileHeaderSize + BmpInfoHeaderSize, 4);
  PutLE(out, BmpInfoHeaderSize, 4);
  PutLE(out, static_cast<uint32_t>(Bitmap.Width()), 4);
  PutLE(out, static_cast<uint32_t>(Bitmap.Height()), 4); // positive: bottom-up rows
  PutLE(out, 1, 2);                                      // planes
  PutLE(out, 24, 2);                                     // bits per pixel
  PutLE(out, 0, 4);                                      // no compression
  PutLE(out, pixelBytes, 4);
  PutLE(out, 2835, 4); // 72 dpi
  PutLE(out, 2835, 4);
  PutLE(out, 0, 4);
  PutLE(out, 0, 4);
  for (int y = Bitmap.Height() - 1; y >= 0; --y) {
    const uint8_t *row = Bitmap.ScanLine(y);
    out.insert(out.end(), row, row + stride);
  }
  return out;
}

// A PNG of a 24-bit bitmap through FFmpeg's png encoder. Empty with Error set on failure.
std::vector<uint8_t> EncodePng(const TBitmap &Bitmap, std::string &Error) {
  std::vector<uint8_t> out;
  const AVCodec *codec = ff::avcodec_find_encoder(AV_CODEC_ID_PNG);
  if (!codec) {
    Error = "no PNG encoder";
    return out;
  }
  AVCodecContext *context = ff::avcodec_alloc_context3(codec);
  AVFrame *frame = ff::av_frame_alloc();
  AVPacket *packet = ff::av_packet_alloc();
  int result = context && frame && packet ? 0 : AVERROR(ENOMEM);
  if (result >= 0) {
    context->width = Bitmap.Width();
    context->height = Bitmap.Height();
    context->pix_fmt = AV_PIX_FMT_RGB24;
    context->time_base = AVRational{1, 25};
    result = ff::avcodec_open2(context, codec, nullptr);
  }
  if (result >= 0) {
    frame->format = AV_PIX_FMT_RGB24;
    frame->width = Bitmap.Width();
    frame->height = Bitmap.Height();
    result = ff::av_frame_get_buffer(frame, 0);
  }
  if (result >= 0) {
    for (int y = 0; y < Bitmap.Height(); ++y) { // BGR -> RGB
      const uint8_t *src = Bitmap.ScanLine(y);
      uint8_t *dst = frame->data[0] + static_cast<ptrdiff_t>(y) * frame->linesize[0];
      for (int x = 0; x < Bitmap.Width(); ++x) {
        dst[3 * x] = src[3 * x + 2];
        dst[3 * x + 1] = src[3 * x + 1];
        dst[3 * x + 2] = src[3 * x];
      }
    }
    frame->pts = 0;
    result = ff::avcodec_send_frame(context, frame);
  }
  if (result >= 0)
    result = ff::avcodec_send_frame(context, nullptr);
  while (result >= 0) {
    result = ff::avcodec_receive_packet(context, packet);
    if (result >= 0) {
      out.insert(out.end(), packet->data, packet->data + packet->size);
      ff::av_packet_unref(packet);
    }
  }
  if (result != AVERROR_EOF) {
    char text[AV_ERROR_MAX_STRING_SIZE] = "";
    ff::av_strerror(result, text, sizeof text);
    Error = std::string("PNG encoding failed: ") + text;
    out.clear();
  }
  ff::av_packet_free(&packet);
  ff::av_frame_free(&frame);
  ff::avcodec_free_context(&context);
  return out;
}

// Writes Data to FileName without ever replacing an existing file.
bool WriteNewFile(const std::string &FileName, const std::vector<uint8_t> &Data, std::string &Error) {
  const int fd = open(FileName.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) {
    Error = FileName + ": " + std::strerror(errno) + (errno == EEXIST ? " (not overwritten)" : "");
    return false;
  }
  size_t done = 0;
  while (done < Data.size()) {
    const ssize_t n = write(fd, Data.data() + done, Data.size() - done);
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0) {
      Error = FileName + ": " + std::strerror(errno);
      close(fd);
      unlink(FileName.c_str());
      return false;
    }
    done += static_cast<size_t>(n);
  }
  if (close(fd) != 0) {
    Error = FileName + ": " + std::strerror(errno);
    unlink(FileName.c_str());
    return false;
  }
  return true;
}

bool EndsWithNoCase(const std::string &Text, const std::string &Tail) {
  return Text.size() >= Tail.size() && strcasecmp(Text.c_str() + Text.size() - Tail.size(), Tail.c_str()) == 0;
}

// Decodes the picture shown at TimeUs: seek to the key picture before it, then decode forward
// until the picture that covers the time. A still image has its one picture.
bool GrabPicture(TFFDecoder &Decoder, int64_t TimeUs) {
  if (!Decoder.DecodeVideoFrame())
    return false;
  const bool still = strcasecmp(Decoder.FormatContext()->iformat->name, "image2") == 0;
  if (still)
    return true;
  if (!Decoder.SeekMedia(TimeUs, TimeUs == 0 ? 0u : static_cast<unsigned>(SeekBackward)))
    return false;
  const AVRational rate = Decoder.DecodeFrameRate();
  const int64_t halfFrameUs = rate.num > 0 && rate.den > 0 ? 500000LL * rate.den / rate.num : 20000;
  bool have = false;
  while (Decoder.DecodeVideoFrame()) {
    have = true;
    if (Decoder.FramePTS() == DecoderNoPTS || Decoder.FramePTS() + halfFrameUs > TimeUs)
      return true;
  }
  return have && Decoder.EndOfStream(); // past the end: the last picture
}

int ProbeCommand(const std::vector<std::string> &Args) {
  std::vector<std::string> files;
  std::string frameText, outFile;
  for (size_t i = 0; i < Args.size(); ++i) {
    const std::string &arg = Args[i];
    if ((arg == "--frame" || arg == "--out") && i + 1 < Args.size()) {
      (arg == "--frame" ? frameText : outFile) = Args[++i];
    } else if (arg == "--frame" || arg == "--out") {
      std::fprintf(stderr, "halvex probe: %s needs a value\n", arg.c_str());
      return 2;
    } else if (arg.size() > 2 && arg.compare(0, 2, "--") == 0) {
      std::fprintf(stderr, "halvex probe: unknown option %s\n", arg.c_str());
      return 2;
    } else {
      files.push_back(arg);
    }
  }
  if (files.empty()) {
    std::fprintf(stderr, "halvex probe: no file given\n");
    return 2;
  }
  if (frameText.empty() != outFile.empty()) {
    std::fprintf(stderr, "halvex probe: --frame and --out go together\n");
    return 2;
  }
  const bool grab = !outFile.empty();
  if (grab && files.size() != 1) {
    std::fprintf(stderr, "halvex probe: --out needs exactly one FILE\n");
    return 2;
  }
  if (grab && !EndsWithNoCase(outFile, ".bmp") && !EndsWithNoCase(outFile, ".png")) {
    std::fprintf(stderr, "halvex probe: the picture must be a .bmp or .png file\n");
    return 2;
  }

  TFFDecoder decoder;
  if (!decoder.LoadLibraries(ProgramFolder() + "/Data")) {
    std::fprintf(stderr, "halvex probe: %s\n", decoder.LastErrorMessage().c_str());
    return 1;
  }
  int64_t timeUs = 0;
  if (grab && (ff::av_parse_time(&timeUs, frameText.c_str(), 1) < 0 || timeUs < 0)) {
    std::fprintf(stderr, "halvex probe: invalid time \"%s\"\n", frameText.c_str());
    return 2;
  }

  int status = 0;
  for (const std::string &file : files) {
    if (!decoder.OpenMedia(file)) {
      std::fprintf(stderr, "halvex probe: %s\n", decoder.LastErrorMessage().c_str());
      status = 1;
      continue;
    }
    std::string text = decoder.FileInfoText();
    std::string plain;
    plain.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i)
      if (!(text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n'))
        plain += text[i];
    std::fputs(plain.c_str(), stdout);
    if (files.size() > 1)
      std::fputs("\n", stdout);
    if (!grab)
      continue;
    TBitmap bitmap;
    if (!GrabPicture(decoder, timeUs) || !decoder.FrameToBitmap(bitmap)) {
      std::fprintf(stderr, "halvex probe: %s: %s\n", file.c_str(), decoder.LastErrorMessage().c_str());
      status = 1;
      continue;
    }
    std::string error;
    std::vector<uint8_t> data = EndsWithNoCase(outFile, ".png") ? EncodePng(bitmap, error) : EncodeBmp(bitmap);
    if (data.empty() || !WriteNewFile(outFile, data, error)) {
      std::fprintf(stderr, "halvex probe: %s\n", error.c_str());
      status = 1;
      continue;
    }
    std::printf("Picture: %s, %dx%d, at %s\n", outFile.c_str(), bitmap.Width(), bitmap.Height(),
                DecoderTimeStampText(decoder.FramePTS()).c_str());
  }
  std::fflush(stdout);
  return status;
}

THalvexCommandRegistrar ProbeRegistrar("probe", "FILE... [--frame TIME --out PICTURE.bmp|.png]",
                                       "print what the media probe reports about each file; save the picture at TIME",
                                       &ProbeCommand);

} // namespace
} // namespace halvex::cli
