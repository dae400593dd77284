/*
 * Rotates a frame by whole degrees into a new frame just large enough for the turned picture, with
 * black corners. Init parses the angle, OutputSize gives the resulting dimensions, and Filter
 * allocates the target, runs RotatePlane on three planes and swaps the result into the caller's
 * frame. RotatePlane works backwards: for each target pixel it looks up the nearest source pixel,
 * so the target has no holes.
 */
#include "engine/vf_rotate.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>

#include "engine/AVUtilStubs.h"
#include "engine/FFLog.h"

namespace halvex {

namespace {

double Radians(int Degrees) { return (Degrees % 360) * M_PI / 180.0; }

} // namespace

void RotatedSize(int Width, int Height, int Degrees, int &OutWidth, int &OutHeight) {
  const double a = Radians(Degrees);
  const double c = std::fabs(std::cos(a)), s = std::fabs(std::sin(a));
  // The bounding box of the turned picture: 1920x1080 gives 1080x1920 at 90 degrees and 2121x2121
  // at 45.
  OutWidth = static_cast<int>(std::lround(Width * c + Height * s));
  OutHeight = static_cast<int>(std::lround(Width * s + Height * c));
}

void RotatePlane(const uint8_t *Src, int SrcLineSize, int SrcWidth, int SrcHeight, uint8_t *Dst, int DstLineSize,
                 int DstWidth, int DstHeight, int Degrees, uint8_t Black) {
  const double a = Radians(Degrees);
  const double c = std::cos(a), s = std::sin(a);
  // Pixel centres relative to the centre of each box; a target position (xr, yr) comes from the
  // source position (xr cos a + yr sin a, -xr sin a + yr cos a).
  const double srcCx = SrcWidth / 2.0, srcCy = SrcHeight / 2.0;
  const double dstCx = DstWidth / 2.0, dstCy = DstHeight / 2.0;
  // Source positions step by (cos a, -sin a) along a target row: 32.32 fixed point, so that the
  // floor of a position is a shift and a quarter turn stays exact.
  constexpr double one = 4294967296.0;
  const int64_t stepX = std::llround(c * one), stepY = std::llround(-s * one);
  for (int yo = 0; yo < DstHeight; yo++) {
    uint8_t *out = Dst + static_cast<ptrdiff_t>(yo) * DstLineSize;
    const double yr = yo + 0.5 - dstCy;
    const double xr0 = 0.5 - dstCx;
    // Each row starts from a freshly computed position, so step rounding can't build up from row
    // to row. For a 4x2 source at 90 degrees, target (0, 0) maps to (0.5, 1.5), the bottom left
    // source pixel: a clockwise turn.
    int64_t xs = std::llround((xr0 * c + yr * s + srcCx) * one);
    int64_t ys = std::llround((-xr0 * s + yr * c + srcCy) * one);
    for (int xo = 0; xo < DstWidth; xo++, xs += stepX, ys += stepY) {
      const int64_t xi = xs >> 32, yi = ys >> 32; // arithmetic shifts: floor
      // A negative position becomes a huge unsigned value, so one comparison per axis checks both
      // bounds.
      out[xo] = static_cast<uint64_t>(xi) < static_cast<uint64_t>(SrcWidth) &&
                        static_cast<uint64_t>(yi) < static_cast<uint64_t>(SrcHeight)
                    ? Src[static_cast<ptrdiff_t>(yi) * SrcLineSize + xi]
                    : Black;
    }
  }
}

bool TRotateFilter::Init(const std::string &Args) {
  size_t start = Args.find_first_not_of(" \t");
  // Blank arguments mean 45 degrees.
  if (start == std::string::npos) {
    FDegrees = 45;
    return true;
  }
  size_t end = Args.find_last_not_of(" \t");
  // Trailing blanks must go, because the *stop test below rejects anything left after the number.
  const std::string text = Args.substr(start, end - start + 1);
  // strtol sets errno on overflow but never clears it, so an old ERANGE would look like a failure.
  errno = 0;
  char *stop = nullptr;
  const long value = std::strtol(text.c_str(), &stop, 10);
  if (stop == text.c_str() || *stop || errno == ERANGE || value < -36000000 || value > 36000000) {
    FFLogger().LogFmt(this, llError, "failed to parsing parameters: %s", Args.c_str());
    return false;
  }
  FDegrees = static_cast<int>(value);
  return true;
}

void TRotateFilter::OutputSize(int Width, int Height, int &OutWidth, int &OutHeight) const {
  RotatedSize(Width, Height, FDegrees, OutWidth, OutHeight);
}

int TRotateFilter::Filter(AVFrame *Frame) {
  const AVPixelFormat fmt = static_cast<AVPixelFormat>(Frame->format);
  const AVPixFmtDescriptor *desc = ff::av_pix_fmt_desc_get(fmt);
  if (!desc)
    return AVERROR(EINVAL);
  int outW = 0, outH = 0;
  OutputSize(Frame->width, Frame->height, outW, outH);
  if (outW <= 0 || outH <= 0)
    return AVERROR(EINVAL);
  AVFrame *out = ff::av_frame_alloc();
  if (!out)
    return AVERROR(ENOMEM);
  // av_frame_get_buffer sizes the planes from these three fields, so they must be set first.
  out->format = fmt;
  out->width = outW;
  out->height = outH;
  int ret = ff::av_frame_get_buffer(out, 0);
  if (ret >= 0)
    ret = ff::av_frame_copy_props(out, Frame);
  if (ret < 0) {
    // The caller's frame is still unchanged at this point.
    ff::av_frame_free(&out);
    return ret;
  }
  for (int plane = 0; plane < 3; plane++) {
    const bool chroma = plane > 0;
    const int sw = chroma ? AV_CEIL_RSHIFT(Frame->width, desc->log2_chroma_w) : Frame->width;
    const int sh = chroma ? AV_CEIL_RSHIFT(Frame->height, desc->log2_chroma_h) : Frame->height;
    const int dw = chroma ? AV_CEIL_RSHIFT(outW, desc->log2_chroma_w) : outW;
    const int dh = chroma ? AV_CEIL_RSHIFT(outH, desc->log2_chroma_h) : outH;
    // Every plane turns about its own centre at its own resolution. Outside the source, luma 16
    // with chroma 128 is limited-range black.
    RotatePlane(Frame->data[plane], Frame->linesize[plane], sw, sh, out->data[plane], out->linesize[plane], dw, dh,
                FDegrees, chroma ? 128 : 16);
  }
  // av_frame_move_ref overwrites its target without releasing it, so the old buffers are dropped
  // first. The final free then removes only the emptied frame struct.
  ff::av_frame_unref(Frame);
  ff::av_frame_move_ref(Frame, out);
  ff::av_frame_free(&out);
  return 0;
}

} // namespace halvex
