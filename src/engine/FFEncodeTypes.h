#pragma once
// Records shared between the encoder component (TFFEncoder), its tasks (TCustomFFmpeg) and the
// application: the option records of a task's inputs and outputs, the progress, termination and
// preview reports and the hook records. Records handed to event handlers are valid only during
// the call; handlers must not keep pointers into them.
#include <cstdint>
#include <string>

extern "C" {
#include <libavutil/pixfmt.h>
#include <libavutil/samplefmt.h>
}

namespace halvex {

class TBitmap;

// Options of one input of a task. Options is option text in the command-line syntax, Presets
// preset lines ("key=value", "<CRLF>" or line breaks between lines).
struct TInputOptions {
  std::string FileName;  // UTF-8
  std::string Options;
  std::string Presets;
  int32_t Reserved1 = 0; // not interpreted
  int32_t Reserved2 = 0; // not interpreted
};

// Options of one output of a task, with the hook requests and the join request.
struct TOutputOptions {
  std::string FileName;  // UTF-8
  std::string Options;
  std::string Presets;
  bool AudioHook = false;
  bool VideoInputHook = false;
  bool VideoOutputHook = false;
  int32_t VideoHookBitsPixel = 24; // colour depth of the hook and preview bitmaps: 8, 15, 16, 24 or 32
  bool FrameInputHook = false;
  bool FrameOutputHook = false;
  bool Join = false;     // concatenate every input of the task into this output
  int32_t Reserved1 = 0;
  int32_t Reserved2 = 0;
};

// One progress report of a task.
struct TProgressInfo {
  int32_t TaskIndex = 0;
  int32_t FileIndex = 0;      // current input segment in join mode, else 0; -1 in the final report
  int32_t FrameNumber = 0;
  int32_t FPS = 0;            // rounded
  float Quality = 0;
  float BitRate = 0;          // kbit/s
  int64_t TotalSize = 0;      // bytes written
  int64_t CurrentDuration = 0; // microseconds of output written
  int64_t TotalDuration = -1;  // microseconds, -1 when no total is known
};
using PProgressInfo = TProgressInfo *;

// The end of one task (TaskIndex >= 0) or of the whole run (TaskIndex -1).
struct TTerminateInfo {
  int32_t TaskIndex = 0;
  bool Finished = false;  // ran to its end without a stop request
  bool Exception = false; // failed with an error
  std::string ExceptionMsg;
};

// A picture of a running conversion, for the preview.
struct TPreviewInfo {
  int32_t TaskIndex = 0;
  TBitmap *Bitmap = nullptr; // owned by the task
  int32_t FrameNumber = 0;
  int64_t PTS = 0;           // microseconds
};

// A picture handed to a video hook as a bitmap. The bitmap belongs to the task and may be
// changed in place; with Update left true it is written back into the picture.
struct THookInfo {
  int32_t TaskIndex = 0;
  int32_t InputIndex = 0;  // the task's input the picture comes from (a merged output: its segment)
  TBitmap *Bitmap = nullptr;
  int32_t FrameNumber = 0; // 1-based
  int64_t PTS = 0;         // microseconds
  bool Update = true;      // write the bitmap back after the handler
  bool StopHook = false;   // stop this hook for the rest of the task
};
using PHookInfo = THookInfo *;

// A raw FFmpeg picture handed to a frame hook; the pixels may be changed in place.
struct TFramePicture {
  uint8_t *Data[4] = {};
  int LineSize[4] = {};
};

struct TFrameHookInfo {
  int32_t TaskIndex = 0;
  int32_t InputIndex = 0;  // the task's input the picture comes from (a merged output: its segment)
  int32_t FrameNumber = 0; // 1-based
  TFramePicture *Picture = nullptr;
  AVPixelFormat PixFmt = AV_PIX_FMT_NONE;
  int32_t Width = 0;
  int32_t Height = 0;
  int64_t PTS = 0; // microseconds
};
using PFrameHookInfo = TFrameHookInfo *;

} // namespace halvex
