/*
 * Finds the clockwise angle that sets a stream's pictures upright, then turns them either by
 * copying pixels plane by plane or through a libavfilter graph. StreamRotation brings its angle
 * into 0..359, and the later functions compare with exactly 90, 180 and 270, so an angle of -90
 * would not count as a side swap. TurnPicture relies on CanTurnPicture to admit only pixel sizes
 * it can copy. TPictureTurner keeps its graph between pictures: Turn compares each picture with
 * what Configure last stored and rebuilds on a difference.
 */
#include "engine/FFRotation.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "engine/AVFilterStubs.h"
#include "engine/AVFormatStubs.h"
#include "engine/AVUtilStubs.h"
#include "engine/FFErrors.h"

namespace halvex {

namespace {

// 0..359 for any whole number of degrees.
int NormalDegrees(long Degrees) {
  long d = Degrees % 360;
  // The remainder keeps the sign of Degrees, so a negative one is lifted by a full turn: -90 gives
  // 270, -450 gives 270, 450 gives 90.
  return static_cast<int>(d < 0 ? d + 360 : d);
}

// Bytes one pixel takes in Plane (0 when no component lives there).
int PlaneStep(const AVPixFmtDescriptor *Desc, int Plane) {
  // The largest step of the plane's components wins. In NV12 plane 1 both U and V have step 2, so
  // a U/V pair moves as one unit.
  int step = 0;
  for (int c = 0; c < Desc->nb_components; ++c)
    if (Desc->comp[c].plane == Plane && Desc->comp[c].step > step)
      step = Desc->comp[c].step;
  return step;
}

// Src(row, col) of a W x H plane into Dst, turned clockwise by Degrees. B: bytes per pixel.
template <int B>
void TurnPlane(const uint8_t *Src, int SrcLineSize, uint8_t *Dst, int DstLineSize, int W, int H, int Degrees) {
  // Src and Dst must not overlap, because output is written while source rows are still to be
  // read. A half turn makes "a b c" over "d e f" into "f e d" over "c b a".
  if (Degrees == 180) {
    for (int r = 0; r < H; ++r) {
      const uint8_t *s = Src + static_cast<ptrdiff_t>(H - 1 - r) * SrcLineSize + static_cast<ptrdiff_t>(W - 1) * B;
      uint8_t *d = Dst + static_cast<ptrdiff_t>(r) * DstLineSize;
      for (int c = 0; c < W; ++c, d += B, s -= B)
        std::memcpy(d, s, B);
    }
    return;
  }
  // Quarter turns: the output is H wide and W high.
  for (int r = 0; r < W; ++r) {
    // With W=3, H=2 and rows "a b c", "d e f", 90 degrees gives the rows "d a", "e b", "f c" and
    // 270 gives "c f", "b e", "a d".
    uint8_t *d = Dst + static_cast<ptrdiff_t>(r) * DstLineSize;
    if (Degrees == 90) {
      // Output row r is input column r, read from the bottom up.
      const uint8_t *s = Src + static_cast<ptrdiff_t>(H - 1) * SrcLineSize + static_cast<ptrdiff_t>(r) * B;
      for (int c = 0; c < H; ++c, d += B, s -= SrcLineSize)
        std::memcpy(d, s, B);
    } else {
      // Output row r is input column W-1-r, read from the top down.
      const uint8_t *s = Src + static_cast<ptrdiff_t>(W - 1 - r) * B;
      for (int c = 0; c < H; ++c, d += B, s += SrcLineSize)
        std::memcpy(d, s, B);
    }
  }
}

} // namespace

int StreamRotation(const AVStream *Stream) {
  if (!Stream)
    return 0;
  size_t size = 0;
  const uint8_t *matrix = ff::av_stream_get_side_data(Stream, AV_PKT_DATA_DISPLAYMATRIX, &size);
  // A matrix of full size decides alone: even when it yields no angle the "rotate" tag is not
  // consulted.
  if (matrix && size >= 9 * sizeof(int32_t)) {
    // The matrix turns counter-clockwise; a degenerate one gives NaN.
    const double angle = ff::av_display_rotation_get(reinterpret_cast<const int32_t *>(matrix));
    if (std::isnan(angle))
      return 0;
    // The sign flips because callers want clockwise degrees: a matrix angle of -90 becomes 90, and
    // 90 becomes 270.
    return NormalDegrees(-std::lround(angle));
  }
  if (const AVDictionaryEntry *tag = ff::av_dict_get(Stream->metadata, "rotate", nullptr, 0)) {
    char *end = nullptr;
    const double degrees = std::strtod(tag->value, &end);
    // Text with no leading number is ignored, and the bound keeps lround within the range of long.
    // "-90" gives 270.
    if (end != tag->value && std::isfinite(degrees) && std::fabs(degrees) < 1e6)
      return NormalDegrees(std::lround(degrees));
  }
  return 0;
}

// 1920x1080 becomes 1080x1920 at 90 or 270 degrees and stays as it is at 180 or 45.
void UprightSize(int Degrees, int Width, int Height, int &UprightWidth, int &UprightHeight) {
  const bool swap = RotationSwapsSides(Degrees);
  UprightWidth = swap ? Height : Width;
  UprightHeight = swap ? Width : Height;
}

AVRational UprightSampleAspect(int Degrees, AVRational SampleAspect) {
  // 4:3 becomes 3:4. An unknown aspect of 0/1 is passed through, as inverting it would put zero in
  // the denominator.
  if (RotationSwapsSides(Degrees) && SampleAspect.num > 0 && SampleAspect.den > 0)
    return AVRational{SampleAspect.den, SampleAspect.num};
  return SampleAspect;
}

bool CanTurnPicture(AVPixelFormat PixFmt) {
  const AVPixFmtDescriptor *desc = ff::av_pix_fmt_desc_get(PixFmt);
  if (!desc || desc->nb_components == 0)
    return false;
  // These formats do not hold whole pixels at byte addresses in ordinary planes: components may be
  // packed in bits, live in a hardware surface, index a palette or form a sensor mosaic.
  if (desc->flags & (AV_PIX_FMT_FLAG_BITSTREAM | AV_PIX_FMT_FLAG_HWACCEL | AV_PIX_FMT_FLAG_PAL |
                     AV_PIX_FMT_FLAG_BAYER))
    return false;
  // 4:2:2 halves chroma only across; after a quarter turn it would be halved only downwards, which
  // the same format cannot store. The angle is not known here, so such formats are refused for 180
  // too.
  if (desc->log2_chroma_w != desc->log2_chroma_h)
    return false;
  const int planes = ff::av_pix_fmt_count_planes(PixFmt);
  for (int p = 0; p < planes; ++p) {
    const int step = PlaneStep(desc, p);
    // This list must match the switch in TurnPicture, whose default case stands for 8 bytes. A new
    // size has to be added in both places.
    if (step != 1 && step != 2 && step != 3 && step != 4 && step != 6 && step != 8)
      return false;
  }
  return planes > 0;
}

bool TurnPicture(const uint8_t *const Src[4], const int SrcLineSize[4], uint8_t *const Dst[4],
                 const int DstLineSize[4], AVPixelFormat PixFmt, int Width, int Height, int Degrees) {
  if ((Degrees != 90 && Degrees != 180 && Degrees != 270) || Width <= 0 || Height <= 0 || !CanTurnPicture(PixFmt))
    return false;
  const AVPixFmtDescriptor *desc = ff::av_pix_fmt_desc_get(PixFmt);
  const int planes = ff::av_pix_fmt_count_planes(PixFmt);
  for (int p = 0; p < planes; ++p) {
    // Planes 1 and 2 use the chroma size, rounded up: a 5x3 picture in 4:2:0 has 3x2 chroma
    // samples. Plane 3, the alpha where there is one, has full size.
    const bool chroma = p == 1 || p == 2;
    const int w = chroma ? AV_CEIL_RSHIFT(Width, desc->log2_chroma_w) : Width;
    const int h = chroma ? AV_CEIL_RSHIFT(Height, desc->log2_chroma_h) : Height;
    switch (PlaneStep(desc, p)) {
    case 1: TurnPlane<1>(Src[p], SrcLineSize[p], Dst[p], DstLineSize[p], w, h, Degrees); break;
    case 2: TurnPlane<2>(Src[p], SrcLineSize[p], Dst[p], DstLineSize[p], w, h, Degrees); break;
    case 3: TurnPlane<3>(Src[p], SrcLineSize[p], Dst[p], DstLineSize[p], w, h, Degrees); break;
    case 4: TurnPlane<4>(Src[p], SrcLineSize[p], Dst[p], DstLineSize[p], w, h, Degrees); break;
    case 6: TurnPlane<6>(Src[p], SrcLineSize[p], Dst[p], DstLineSize[p], w, h, Degrees); break;
    default: TurnPlane<8>(Src[p], SrcLineSize[p], Dst[p], DstLineSize[p], w, h, Degrees); break;
    }
  }
  return true;
}

std::string RotationFilterText(int Degrees) {
  switch (Degrees) {
  case 0: return "";
  case 90: return "transpose=clock";
  case 180: return "hflip,vflip";
  case 270: return "transpose=cclock";
  default: {
    char text[64];
    // The rotate filter takes radians, so 45 becomes "rotate=45.000000*PI/180" and the filter does
    // the conversion.
    std::snprintf(text, sizeof text, "rotate=%f*PI/180", static_cast<double>(Degrees));
    return text;
  }
  }
}

// ---------------------------------------------------------------------------------------------
// TPictureTurner

TPictureTurner::TPictureTurner(int Degrees, AVRational TimeBase, int64_t SwsFlags)
    : FDegrees(Degrees), FTimeBase(TimeBase.num > 0 && TimeBase.den > 0 ? TimeBase : AVRational{1, 25}),
      FSwsFlags(SwsFlags) {}

TPictureTurner::~TPictureTurner() {
  FreeGraph();
  if (FOut)
    ff::av_frame_free(&FOut);
}

void TPictureTurner::FreeGraph() {
  if (FGraph)
    ff::avfilter_graph_free(&FGraph);
  // The graph owns both filter contexts and frees them with itself, so the pointers are only
  // cleared.
  FSource = FSink = nullptr;
}

// Builds source, turning filters and sink for pictures like Frame. The properties are stored
// first, since the source arguments below and the comparison in Turn both use them.
int TPictureTurner::Configure(const AVFrame *Frame) {
  FreeGraph();
  FWidth = Frame->width;
  FHeight = Frame->height;
  FPixFmt = Frame->format;
  FSampleAspect = Frame->sample_aspect_ratio;
  FGraph = ff::avfilter_graph_alloc();
  if (!FGraph)
    return AVERROR(ENOMEM);
  char flags[32];
  std::snprintf(flags, sizeof flags, "flags=0x%X", static_cast<unsigned>(FSwsFlags));
  FGraph->scale_sws_opts = ff::av_strdup(flags);
  char args[256];
  // An aspect without a valid denominator is given denominator 1, so an unset 0/0 reaches the
  // source as 0/1.
  std::snprintf(args, sizeof args, "video_size=%dx%d:pix_fmt=%d:time_base=%d/%d:pixel_aspect=%d/%d", FWidth, FHeight,
                FPixFmt, FTimeBase.num, FTimeBase.den, FSampleAspect.num, FSampleAspect.den > 0 ? FSampleAspect.den : 1);
  int ret = ff::avfilter_graph_create_filter(&FSource, ff::avfilter_get_by_name("buffer"), "turn input", args, nullptr,
                                             FGraph);
  if (ret >= 0)
    ret = ff::avfilter_graph_create_filter(&FSink, ff::avfilter_get_by_name("buffersink"), "turn output", nullptr,
                                           nullptr, FGraph);
  if (ret < 0)
    return ret;
  AVFilterInOut *outputs = ff::avfilter_inout_alloc();
  AVFilterInOut *inputs = ff::avfilter_inout_alloc();
  if (!outputs || !inputs) {
    ff::avfilter_inout_free(&outputs);
    ff::avfilter_inout_free(&inputs);
    return AVERROR(ENOMEM);
  }
  // The names are seen from the parsed text: its open input "in" is fed by the source's output,
  // and its open output "out" leads to the sink's input.
  outputs->name = ff::av_strdup("in");
  outputs->filter_ctx = FSource;
  inputs->name = ff::av_strdup("out");
  inputs->filter_ctx = FSink;
  const std::string desc = RotationFilterText(FDegrees);
  // An angle of 0 has an empty description, so the pass-through filter "null" joins source and
  // sink instead. The call updates both lists, which is why they are freed afterwards whatever the
  // result.
  ret = ff::avfilter_graph_parse_ptr(FGraph, desc.empty() ? "null" : desc.c_str(), &inputs, &outputs, nullptr);
  ff::avfilter_inout_free(&inputs);
  ff::avfilter_inout_free(&outputs);
  if (ret >= 0)
    ret = ff::avfilter_graph_config(FGraph, nullptr);
  if (ret < 0)
    FreeGraph(); // a failed parse may have taken the source and sink with it
  return ret;
}

int TPictureTurner::Turn(AVFrame *Frame) {
  FErrorText.clear();
  int ret = 0;
  if (!FGraph || Frame->width != FWidth || Frame->height != FHeight || Frame->format != FPixFmt ||
      av_cmp_q(Frame->sample_aspect_ratio, FSampleAspect) != 0)
    ret = Configure(Frame);
  if (ret >= 0 && !FOut && !(FOut = ff::av_frame_alloc()))
    ret = AVERROR(ENOMEM);
  // KEEP_REF leaves Frame its own reference, so a later failure leaves the picture intact for the
  // caller. PUSH runs the picture through the graph at once, ready for the sink to hand out.
  if (ret >= 0)
    ret = ff::av_buffersrc_add_frame_flags(FSource, Frame, AV_BUFFERSRC_FLAG_KEEP_REF | AV_BUFFERSRC_FLAG_PUSH);
  if (ret >= 0) {
    ff::av_frame_unref(FOut);
    ret = ff::av_buffersink_get_frame(FSink, FOut);
  }
  if (ret < 0) {
    FErrorText = "Error turning the picture upright: " + FFErrorText(ret);
    return ret;
  }
  // Frame is released only once the turned picture is in hand. Moving the reference does not free
  // what the target held, so without this unref the old buffers would leak; FOut is left blank for
  // reuse.
  ff::av_frame_unref(Frame);
  ff::av_frame_move_ref(Frame, FOut);
  return 0;
}

} // namespace halvex
