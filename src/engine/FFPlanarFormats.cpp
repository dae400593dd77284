/*
 * Looks a pixel format up by linear search in a constant table and hands back a pointer into it,
 * which stays valid and must not be freed.
 */
#include "engine/FFPlanarFormats.h"

namespace halvex {

namespace {

// The last two columns are shifts: YUV410P's 2, 2 makes 640x480 chroma 160x120.
const TPlanarFormat Formats[] = {
    {AV_PIX_FMT_YUV420P, 3, 1, 1},  {AV_PIX_FMT_YUVJ420P, 3, 1, 1}, {AV_PIX_FMT_YUV422P, 3, 1, 0},
    {AV_PIX_FMT_YUVJ422P, 3, 1, 0}, {AV_PIX_FMT_YUV444P, 3, 0, 0},  {AV_PIX_FMT_YUVJ444P, 3, 0, 0},
    {AV_PIX_FMT_YUV410P, 3, 2, 2},  {AV_PIX_FMT_YUV411P, 3, 2, 0},  {AV_PIX_FMT_YUVJ411P, 3, 2, 0},
    {AV_PIX_FMT_YUV440P, 3, 0, 1},  {AV_PIX_FMT_YUVJ440P, 3, 0, 1}, {AV_PIX_FMT_GRAY8, 1, 0, 0},
};

} // namespace

const TPlanarFormat *FindPlanarFormat(AVPixelFormat PixFmt) {
  for (const TPlanarFormat &f : Formats)
    if (f.PixFmt == PixFmt)
      return &f;
  return nullptr;
}

} // namespace halvex
