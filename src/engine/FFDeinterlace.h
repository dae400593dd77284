#pragma once
// -deinterlace: a linear blend of each line with its neighbours, (above + 2 x line + below) / 4,
// on the planes of a decoded picture, in place.
#include <cstddef>
#include <cstdint>

#include "engine/FFHeaders.h"

namespace halvex {

// True for the formats DeinterlacePicture takes: planar 8-bit YUV (YUV420P, YUV422P, YUV444P,
// YUV410P, YUV411P, YUV440P, their J forms) and GRAY8.
bool CanDeinterlace(AVPixelFormat PixFmt);
// Bytes of scratch memory DeinterlacePicture needs for a picture Width pixels wide.
size_t DeinterlaceScratchSize(int Width);
// Blends the lines of every plane in place (each plane at its own resolution; the first and the
// last line repeat themselves as their missing neighbour). False, picture unchanged, for an
// unsupported format or size.
bool DeinterlacePicture(uint8_t *const Data[4], const int LineSize[4], AVPixelFormat PixFmt, int Width, int Height,
                        uint8_t *Scratch);

} // namespace halvex
