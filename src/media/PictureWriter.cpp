/*
 * Turns a bitmap into a compressed still image in memory and then puts the bytes on disk.
 * EncodePicture converts the pixels to the layout its encoder is set up for and runs a single
 * frame through it. SavePicture calls it first and touches the file system only when bytes came
 * back, so a failed encoding leaves existing files alone. Both give the reason for a failure in
 * Error, which a success does not clear.
 */
#include "media/PictureWriter.h"

#include <fcntl.h>
#include <strings.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "engine/AVCodecStubs.h"
#include "engine/AVUtilStubs.h"
#include "engine/FFErrors.h"
#include "engine/FFHeaders.h"
#include "engine/FFUtils.h"
#include "engine/SwScaleStubs.h"
#include "platform/Bitmap.h"

namespace halvex {

namespace {

bool EndsWithNoCase(const std::string &Text, const char *Tail) {
  const size_t n = std::strlen(Tail);
  // The length test comes first because a text shorter than the tail would make the unsigned
  // subtraction wrap and point outside the string.
  return Text.size() >= n && strcasecmp(Text.c_str() + Text.size() - n, Tail) == 0;
}

struct TEncoderChoice {
  AVCodecID Codec;
  AVPixelFormat PixFmt;
  const char *Name;
};

// Pairs a format with its codec and the pixel layout the scaler must produce for it; a value other
// than pfBMP or pfPNG is encoded as JPEG.
TEncoderChoice ChoiceFor(TPictureFormat Format) {
  switch (Format) {
  case pfBMP:
    return {AV_CODEC_ID_BMP, AV_PIX_FMT_BGR24, "BMP"};
  case pfPNG:
    return {AV_CODEC_ID_PNG, AV_PIX_FMT_RGB24, "PNG"};
  default:
    // Full-range 4:4:4: no colour detail lost to subsampling at the best quality.
    return {AV_CODEC_ID_MJPEG, AV_PIX_FMT_YUVJ444P, "JPEG"};
  }
}

} // namespace

TPictureFormat PictureFormatOfFileName(const std::string &FileName) {
  if (EndsWithNoCase(FileName, ".bmp"))
    return pfBMP;
  if (EndsWithNoCase(FileName, ".png"))
    return pfPNG;
  return pfJPEG;
}

std::vector<uint8_t> EncodePicture(const TBitmap &Bitmap, TPictureFormat Format, int Quality, std::string &Error) {
  std::vector<uint8_t> out;
  const TEncoderChoice choice = ChoiceFor(Format);
  if (Bitmap.Empty()) {
    Error = std::string(choice.Name) + " encoding failed: empty picture";
    return out;
  }
  const AVPixelFormat srcFmt = TFormatConverter::PixFmtForBitsPixel(Bitmap.BitsPixel());
  const AVCodec *codec = ff::avcodec_find_encoder(choice.Codec);
  if (!codec || srcFmt == AV_PIX_FMT_NONE) {
    Error = std::string("no ") + choice.Name + " encoder";
    return out;
  }
  AVCodecContext *context = ff::avcodec_alloc_context3(codec);
  AVFrame *frame = ff::av_frame_alloc();
  AVPacket *packet = ff::av_packet_alloc();
  SwsContext *scaler = nullptr;
  // From here on each step runs only while result is not negative, so a failure skips ahead to the
  // common clean-up at the end.
  int result = context && frame && packet ? 0 : AVERROR(ENOMEM);
  if (result >= 0) {
    context->width = Bitmap.Width();
    context->height = Bitmap.Height();
    context->pix_fmt = choice.PixFmt;
    context->time_base = AVRational{1, 25};
    if (Format == pfJPEG) {
      // Quality 100 -> quantiser 1 (the finest), 1 -> 31.
      const int q = std::clamp(Quality, 1, 100);
      // Integer division drops the fraction: quality 50 gives 1 + 1500 / 99 = 16, quality 90 gives
      // 1 + 300 / 99 = 4.
      const int qscale = 1 + (100 - q) * 30 / 99;
      context->flags |= AV_CODEC_FLAG_QSCALE;
      context->global_quality = FF_QP2LAMBDA * qscale;
      // Equal bounds leave the encoder no other quantiser to choose.
      context->qmin = context->qmax = qscale;
      context->color_range = AVCOL_RANGE_JPEG;
    }
    result = ff::avcodec_open2(context, codec, nullptr);
  }
  if (result >= 0) {
    frame->format = choice.PixFmt;
    frame->width = Bitmap.Width();
    frame->height = Bitmap.Height();
    if (Format == pfJPEG) {
      frame->quality = context->global_quality;
      frame->color_range = AVCOL_RANGE_JPEG;
    }
    // The buffer is sized from format, width and height, so these must be set before this call.
    result = ff::av_frame_get_buffer(frame, 0);
  }
  if (result >= 0) {
    // Source and target have the same size; the scaler is here for the change of pixel format.
    scaler = ff::sws_getContext(Bitmap.Width(), Bitmap.Height(), srcFmt, Bitmap.Width(), Bitmap.Height(),
                                choice.PixFmt, SWS_BICUBIC | SWS_ACCURATE_RND | SWS_FULL_CHR_H_INT, nullptr, nullptr,
                                nullptr);
    if (!scaler)
      result = AVERROR(EINVAL);
  }
  if (result >= 0) {
    const uint8_t *src[4] = {Bitmap.Bits(), nullptr, nullptr, nullptr};
    const int srcStride[4] = {Bitmap.Stride(), 0, 0, 0};
    ff::sws_scale(scaler, src, srcStride, 0, Bitmap.Height(), frame->data, frame->linesize);
    frame->pts = 0;
    result = ff::avcodec_send_frame(context, frame);
  }
  if (result >= 0)
    result = ff::avcodec_send_frame(context, nullptr);
  while (result >= 0) {
    // The null frame sent above starts draining, so the loop normally ends with AVERROR_EOF. That
    // code therefore means success below, and another one discards whatever was collected.
    result = ff::avcodec_receive_packet(context, packet);
    if (result >= 0) {
      out.insert(out.end(), packet->data, packet->data + packet->size);
      ff::av_packet_unref(packet);
    }
  }
  if (result != AVERROR_EOF) {
    Error = std::string(choice.Name) + " encoding failed: " + FFErrorText(result);
    out.clear();
  }
  ff::sws_freeContext(scaler);
  ff::av_packet_free(&packet);
  ff::av_frame_free(&frame);
  ff::avcodec_free_context(&context);
  return out;
}

bool SavePicture(const TBitmap &Bitmap, const std::string &FileName, TPictureFormat Format, int Quality,
                 TPictureWriteMode Mode, std::string &Error) {
  const std::vector<uint8_t> data = EncodePicture(Bitmap, Format, Quality, Error);
  if (data.empty())
    return false;
  // A replaced file is written beside it first and renamed over it, so a failure keeps the old one.
  const std::string target = Mode == pwReplace ? FileName + ".part" : FileName;
  // O_EXCL makes the existence check and the creation one step, which is how pwNewOnly refuses an
  // existing file. For pwReplace a leftover ".part" file has to be removed first, or the open
  // would fail on it.
  const int flags = O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC;
  if (Mode == pwReplace)
    unlink(target.c_str());
  const int fd = open(target.c_str(), flags, 0644);
  if (fd < 0) {
    Error = FileName + ": " + std::strerror(errno) + (errno == EEXIST ? " (not overwritten)" : "");
    return false;
  }
  size_t done = 0;
  bool ok = true;
  // A write may take fewer bytes than offered, so the loop goes on from done. An interrupted call
  // is repeated, and a result of 0 counts as failure rather than looping forever.
  while (done < data.size()) {
    const ssize_t n = write(fd, data.data() + done, data.size() - done);
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0) {
      ok = false;
      break;
    }
    done += static_cast<size_t>(n);
  }
  // Some file systems report a failed write only on close, so its result is checked before the
  // rename.
  if (close(fd) != 0)
    ok = false;
  if (ok && Mode == pwReplace && rename(target.c_str(), FileName.c_str()) != 0)
    ok = false;
  if (!ok) {
    Error = FileName + ": " + std::strerror(errno);
    // O_EXCL means this call created target, so the removal does not hit a file that was there
    // before.
    unlink(target.c_str());
    return false;
  }
  return true;
}

} // namespace halvex
