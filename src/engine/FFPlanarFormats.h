#pragma once
// The 8-bit planar picture formats the engine's own picture steps (deinterlacing, subtitle
// blending) work on, with their plane count and chroma subsampling.
#include "engine/FFHeaders.h"

namespace halvex {

struct TPlanarFormat {
  AVPixelFormat PixFmt;
  int Planes;
  int ChromaW; // log2 of the horizontal chroma subsampling
  int ChromaH; // log2 of the vertical chroma subsampling
};

// Planar 8-bit YUV (YUV420P, YUV422P, YUV444P, YUV410P, YUV411P, YUV440P, their J forms) and
// GRAY8; nullptr for any other format. Any thread.
const TPlanarFormat *FindPlanarFormat(AVPixelFormat PixFmt);

} // namespace halvex
