#pragma once
// The rotation a video stream is stored with (phone videos are often recorded sideways and carry a
// display matrix, or an old-style "rotate" tag, saying how to show them), and the means to turn
// its pictures upright: in code by quarter turns (the probe), or through a small libavfilter
// graph with the filters the ffmpeg tool inserts for it (a task, any angle).
#include <cstdint>
#include <string>

#include "engine/FFHeaders.h"

namespace halvex {

// Degrees (0..359) the stream's pictures must be turned clockwise to stand upright: from the
// display matrix of the stream, else from its "rotate" tag; 0 when it has neither. Needs avutil
// and avformat loaded. Any thread.
int StreamRotation(const AVStream *Stream);

// True for a quarter turn that swaps width and height (90 and 270).
inline bool RotationSwapsSides(int Degrees) { return Degrees == 90 || Degrees == 270; }

// The size pictures of Width x Height have once turned upright. Odd angles keep the size: the
// corners are cut, as the ffmpeg tool does.
void UprightSize(int Degrees, int Width, int Height, int &UprightWidth, int &UprightHeight);

// The pixel aspect of the turned pictures (inverted by a quarter turn that swaps the sides).
AVRational UprightSampleAspect(int Degrees, AVRational SampleAspect);

// True when TurnPicture can turn pictures of this format in code: byte-addressed formats whose
// chroma is subsampled alike in both directions (YUV 4:2:0 and 4:4:4, NV12, RGB, gray ...).
bool CanTurnPicture(AVPixelFormat PixFmt);

// Turns a Width x Height picture by Degrees (90, 180 or 270) clockwise into Dst, which must hold
// the turned picture (Height x Width for a quarter turn). Pixel for pixel what the ffmpeg tool's
// transpose=clock, hflip+vflip and transpose=cclock give. False when the format or angle cannot
// be turned in code (nothing written).
bool TurnPicture(const uint8_t *const Src[4], const int SrcLineSize[4], uint8_t *const Dst[4],
                 const int DstLineSize[4], AVPixelFormat PixFmt, int Width, int Height, int Degrees);

// The libavfilter description that turns pictures upright ("" for 0): transpose for quarter
// turns, hflip and vflip for 180, rotate for any other angle.
std::string RotationFilterText(int Degrees);

// Turns decoded pictures of one stream upright through a libavfilter graph of their own, so that
// everything after it (hooks, effects, the user's filters) sees upright pictures. The graph is
// rebuilt when the pictures change size or format. One thread at a time; needs avfilter.
class TPictureTurner {
public:
  // TimeBase: the time base of the pictures' pts. SwsFlags: flags of a scaler the graph inserts
  // for a format the filters do not take.
  TPictureTurner(int Degrees, AVRational TimeBase, int64_t SwsFlags);
  ~TPictureTurner();
  TPictureTurner(const TPictureTurner &) = delete;
  TPictureTurner &operator=(const TPictureTurner &) = delete;

  int Degrees() const { return FDegrees; }
  // Replaces Frame (a decoded picture) by the turned one. 0, or a negative AVERROR with
  // ErrorText (Frame then unchanged).
  int Turn(AVFrame *Frame);
  const std::string &ErrorText() const { return FErrorText; }

private:
  int Configure(const AVFrame *Frame);
  void FreeGraph();

  int FDegrees;
  AVRational FTimeBase;
  int64_t FSwsFlags;
  AVFilterGraph *FGraph = nullptr;
  AVFilterContext *FSource = nullptr;
  AVFilterContext *FSink = nullptr;
  AVFrame *FOut = nullptr;
  int FWidth = 0, FHeight = 0, FPixFmt = -1;
  AVRational FSampleAspect{0, 1};
  std::string FErrorText;
};

} // namespace halvex
