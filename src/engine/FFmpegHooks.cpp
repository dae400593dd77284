// Hook and preview call points of a task, and its I/O time-out callbacks.
//
// Decoded pictures pass the frame input hook and the video input hook before they enter the
// filter graph; pictures about to be encoded pass the output hooks (on a copy owned by the task)
// and then the preview. Pictures are handed to the video hooks as bitmaps through the task's two
// TFormatConverters.
#include "engine/FFmpeg.h"

#include <cstring>
#include <mutex>
#include <stdexcept>

#include "engine/FFDeinterlace.h"
#include "engine/FFSubtitleBlend.h"
#include "engine/FFUtils.h"
#include "engine/FFVHook.h"
#include "engine/FFmpegInternal.h"

namespace halvex {

using namespace transcode;

namespace {

// Guards every task's preview flags and preview calls.
std::mutex &PreviewLock() {
  // A local static is created on first use, in a thread-safe way. As there is one lock for the
  // whole process, previews of different tasks run one after another.
  static std::mutex lock;
  return lock;
}

} // namespace

// ---------------------------------------------------------------------------------------------
// I/O time-outs

int TCustomFFmpeg::InterruptCallback(void *Opaque) {
  // libavformat polls this during blocking I/O, and a non-zero result aborts the operation. Opaque
  // is the read or the write state of a task, so each direction has its own deadline and its own
  // Reported flag.
  auto *state = static_cast<TInterruptState *>(Opaque);
  TCustomFFmpeg *task = state->Task;
  // While the trailers are written a stop request no longer breaks the writes.
  if (task->FBroken.load() && !(state->Write && task->FFinalizing.load())) {
    // The callback may be polled many times after the abort; exchange lets just the first poll
    // write the log line, until the state is armed again.
    if (!state->Reported.exchange(true))
      FFLogger().Log(task, llInfo, "reading/writing broken");
    return 1;
  }
  // A deadline of 0 means there is no time limit.
  int64_t deadline = state->DeadlineUs.load();
  if (deadline && ff::av_gettime_relative() > deadline) {
    if (!state->Reported.exchange(true))
      FFLogger().Log(task, llInfo, state->Write ? "connecting/writing timeout" : "connecting/reading timeout");
    return 1;
  }
  return 0;
}

// Restarts the limit, counted from now. ReadTimeout is in milliseconds: 5000 sets the deadline
// 5000000 microseconds ahead, and 0 or less switches it off. The cast comes before the
// multiplication because 3000000 ms times 1000 no longer fits in 32 bits.
void TCustomFFmpeg::ArmReadTimeout() {
  FReadState.Reported = false;
  FReadState.DeadlineUs = ReadTimeout > 0 ? ff::av_gettime_relative() + static_cast<int64_t>(ReadTimeout) * 1000 : 0;
}

void TCustomFFmpeg::ArmWriteTimeout() {
  FWriteState.Reported = false;
  FWriteState.DeadlineUs =
      WriteTimeout > 0 ? ff::av_gettime_relative() + static_cast<int64_t>(WriteTimeout) * 1000 : 0;
}

// ---------------------------------------------------------------------------------------------
// Flags

void TCustomFFmpeg::SetPreview(bool Value) {
  // The serial counts real changes made through the setters; setting the same value again leaves
  // it alone, and so does DoPreview when it switches a flag off.
  std::lock_guard<std::mutex> lock(PreviewLock());
  if (FPreview != Value)
    FPreviewFlagsSerial++;
  FPreview = Value;
}

void TCustomFFmpeg::SetPreviewBitmap(bool Value) {
  std::lock_guard<std::mutex> lock(PreviewLock());
  if (FPreviewBitmap != Value)
    FPreviewFlagsSerial++;
  FPreviewBitmap = Value;
}

bool TCustomFFmpeg::Preview() const {
  std::lock_guard<std::mutex> lock(PreviewLock());
  return FPreview;
}

bool TCustomFFmpeg::PreviewBitmap() const {
  std::lock_guard<std::mutex> lock(PreviewLock());
  return FPreviewBitmap;
}

void TCustomFFmpeg::SetVideoHookBitsPixel(int Bits) {
  FHookConverter->SetBitsPixel(Bits);
  FPreviewConverter->SetBitsPixel(Bits);
  // Assigned last, so that when a converter rejects the value with an exception this line is not
  // reached.
  VideoHookBitsPixel = Bits;
}

// Only the two bitmap hooks can be stopped; a frame hook counts for as long as it is assigned.
bool TCustomFFmpeg::AnyVideoHook() const {
  return (OnVideoInputHook && !FVideoInputHookStopped) || (OnVideoOutputHook && !FVideoOutputHookStopped) ||
         OnFrameInputHook || OnFrameOutputHook;
}

// ---------------------------------------------------------------------------------------------
// Hooks

bool TCustomFFmpeg::CallVideoHook(TVideoHookCallback &Hook, bool &Stopped, TFormatConverter &Converter,
                                  uint8_t **Data, int *LineSize, AVPixelFormat PixFmt, int Width, int Height,
                                  int FrameNumber, int64_t PtsUs, bool &UpdatedBitmap) {
  // Converts the picture to a bitmap, runs the hook and writes the bitmap back. The result is
  // false only when a conversion fails, which also stops the hook for good, since the next picture
  // would probably fail alike. UpdatedBitmap tells whether the converter's bitmap now matches the
  // picture.
  UpdatedBitmap = false;
  if (!Converter.PictureToBitmap(Data, LineSize, PixFmt, true, Height, Width)) {
    FFLogger().Log(this, llError, Converter.ErrorText());
    Stopped = true;
    return false;
  }
  THookInfo info;
  info.TaskIndex = TaskIndex;
  info.InputIndex = FHookInputIndex;
  info.Bitmap = &Converter.Bitmap();
  info.FrameNumber = FrameNumber;
  info.PTS = PtsUs;
  // Update starts as true, so a hook that leaves it alone gets its bitmap written back; clearing
  // it skips two conversions.
  info.Update = true;
  info.StopHook = false;
  try {
    Hook(*this, info);
  } catch (const std::exception &e) {
    FFLogger().Log(this, llError, std::string("Error occurs VideoHook event: ") + e.what());
    // A hook that threw may have left the bitmap half drawn, so the picture stays as it was and
    // the task goes on.
    info.Update = false;
  } catch (...) {
    FFLogger().Log(this, llError, "Error occurs VideoHook event: unknown error");
    info.Update = false;
  }
  if (info.Update) {
    if (!Converter.BitmapToRGB() || !Converter.RGBToPicture(Data, LineSize, PixFmt, Height, Width)) {
      FFLogger().Log(this, llError, Converter.ErrorText());
      Stopped = true;
      return false;
    }
    UpdatedBitmap = true;
  }
  // Looked at after the write-back, so the picture on which a hook asks to stop still keeps its
  // changes.
  if (info.StopHook)
    Stopped = true;
  return true;
}

void TCustomFFmpeg::CallFrameHook(TFrameHookCallback &Hook, uint8_t **Data, int *LineSize, AVPixelFormat PixFmt,
                                  int Width, int Height, int FrameNumber, int64_t PtsUs) {
  TFramePicture picture;
  // Only plane pointers and line sizes are copied. Pixels changed through them change the frame
  // itself, while replacing a pointer affects just this local structure.
  for (int i = 0; i < 4; i++) {
    picture.Data[i] = Data[i];
    picture.LineSize[i] = LineSize[i];
  }
  TFrameHookInfo info;
  info.TaskIndex = TaskIndex;
  info.InputIndex = FHookInputIndex;
  info.FrameNumber = FrameNumber;
  info.Picture = &picture;
  info.PixFmt = PixFmt;
  info.Width = Width;
  info.Height = Height;
  info.PTS = PtsUs;
  try {
    Hook(*this, info);
  } catch (const std::exception &e) {
    FFLogger().Log(this, llError, std::string("Error occurs FrameHook event: ") + e.what());
  }
}

void TCustomFFmpeg::PreProcessVideoFrame(TInputStreamRec *Ist, AVFrame *Frame, int64_t PtsUs) {
  // Counted before the early return, so the numbers given to hooks start at 1 and include pictures
  // that passed while no hook was active.
  Ist->HookFrameCount++;
  bool inputHook = OnVideoInputHook && !FVideoInputHookStopped;
  bool modules = FVHooks && !FVHooks->Empty();
  const bool deinterlace = DoDeinterlace || InputAsksDeinterlace(Ist);
  // The subtitle the input's address chose, shown at this picture's time.
  TInputFile *file = FInputFiles[static_cast<size_t>(Ist->FileIndex)];
  const AVSubtitle *subtitle = file->BurntSubtitles ? file->BurntSubtitles->ActiveAt(PtsUs) : nullptr;
  // Leaves before av_frame_make_writable, which copies a shared picture and would cost time for
  // nothing here.
  if (!deinterlace && !subtitle && !inputHook && !OnFrameInputHook && !modules)
    return;
  // The picture is changed in place: it must not be shared with the decoder.
  if (ff::av_frame_make_writable(Frame) < 0) {
    FFLogger().Log(this, llError, "memory malloc error in pre_process_video_frame().");
    return;
  }
  AVPixelFormat fmt = static_cast<AVPixelFormat>(Frame->format);
  FHookInputIndex = Ist->FileIndex;
  if (deinterlace) {
    // Scratch lines of the deinterlacer in the task's pre-processing buffer (grows only).
    const size_t need = DeinterlaceScratchSize(Frame->width);
    // The size is set to 0 before the new allocation, so a failure does not leave the old size
    // standing beside a null buffer, and the next picture tries again.
    if (static_cast<size_t>(FPreBufferSize) < need) {
      ff::av_free(FPreBuffer);
      FPreBufferSize = 0;
      FPreBuffer = static_cast<uint8_t *>(ff::av_malloc(need));
      if (!FPreBuffer) {
        FFLogger().Log(this, llError, "memory malloc error in pre_process_video_frame().");
        return;
      }
      FPreBufferSize = static_cast<int>(need);
    }
    if (!DeinterlacePicture(Frame->data, Frame->linesize, fmt, Frame->width, Frame->height, FPreBuffer))
      FFLogger().Log(this, llWarning, "Deinterlacing failed.");
  }
  // On the whole picture as it will be shown, before hooks, effects and filters change it.
  if (subtitle && !BlendSubtitle(Frame->data, Frame->linesize, fmt, Frame->width, Frame->height, *subtitle)) {
    const char *name = ff::av_get_pix_fmt_name(fmt);
    FFLogger().LogFmt(this, llWarning, "Subtitles cannot be drawn into %s pictures: they are left out.",
                      name ? name : "unknown");
    // The subtitles are dropped for the whole input, so the warning appears once. subtitle was
    // obtained from this object and must not be used past this point.
    delete file->BurntSubtitles;
    file->BurntSubtitles = nullptr;
  }
  if (OnFrameInputHook)
    CallFrameHook(OnFrameInputHook, Frame->data, Frame->linesize, fmt, Frame->width, Frame->height,
                  Ist->HookFrameCount, PtsUs);
  if (inputHook) {
    bool updated = false;
    // Converting with the graph's own scaler flags keeps the hook's round trip at the quality
    // chosen for the output.
    if (!Ist->Filters.empty())
      FHookConverter->SetScaleFlags(static_cast<int>(GraphSwsFlags(Ist->Filters[0]->Graph)));
    CallVideoHook(OnVideoInputHook, FVideoInputHookStopped, *FHookConverter, Frame->data, Frame->linesize, fmt,
                  Frame->width, Frame->height, Ist->HookFrameCount, PtsUs, updated);
  } else if (modules) {
    FVHooks->Process(Frame->data, Frame->linesize, fmt, Frame->width, Frame->height, PtsUs);
  }
}

bool TCustomFFmpeg::InputAsksDeinterlace(const TInputStreamRec *Ist) const {
  return Ist && Ist->FileIndex >= 0 && Ist->FileIndex < static_cast<int>(FInputFiles.size()) &&
         FInputFiles[static_cast<size_t>(Ist->FileIndex)]->Deinterlace;
}

int TCustomFFmpeg::HookInputIndex(const TOutputStreamRec *Ost) const {
  if (Ost && Ost->SourceIndex >= 0 && Ost->SourceIndex < static_cast<int>(FInputStreams.size()))
    return FInputStreams[Ost->SourceIndex]->FileIndex;
  // A filter-graph output: in a merged output the segment being fed, else the first input.
  return FJoinMode ? FSegmentIndex : 0;
}

// On success Frame is redirected to FHookFrame, which the task owns and overwrites at the next
// call, so the caller must not free it. On any failure Frame stays the original picture and
// encoding continues without the hooks.
void TCustomFFmpeg::OutputHooks(TOutputStreamRec *Ost, AVFrame *&Frame, int64_t PtsUs, int FrameNumber) {
  FPreviewBitmapReady = false;
  bool outputHook = OnVideoOutputHook && !FVideoOutputHookStopped;
  if (!outputHook && !OnFrameOutputHook)
    return;
  // The hooks work on the task's own copy, which is then encoded.
  if (!FHookFrame)
    FHookFrame = ff::av_frame_alloc();
  if (!FHookFrame) {
    FFLogger().Log(this, llError, "hook buf malloc error.");
    return;
  }
  // The copy's buffer is reused only if size and format match and nobody else holds a reference.
  // An encoder that still keeps the previous picture makes it non-writable, and a fresh buffer is
  // taken instead of changing that picture.
  bool reuse = FHookFrame->buf[0] && FHookFrame->width == Frame->width && FHookFrame->height == Frame->height &&
               FHookFrame->format == Frame->format && ff::av_frame_is_writable(FHookFrame);
  if (!reuse) {
    // Unref resets the fields as well, so format and size are set after it and before the buffer
    // is requested.
    ff::av_frame_unref(FHookFrame);
    FHookFrame->format = Frame->format;
    FHookFrame->width = Frame->width;
    FHookFrame->height = Frame->height;
    if (ff::av_frame_get_buffer(FHookFrame, 0) < 0) {
      ff::av_frame_unref(FHookFrame);
      FFLogger().Log(this, llError, "hook buf malloc error.");
      return;
    }
  }
  if (ff::av_frame_copy(FHookFrame, Frame) < 0 || ff::av_frame_copy_props(FHookFrame, Frame) < 0) {
    FFLogger().Log(this, llError, "hook buf malloc error.");
    return;
  }
  AVPixelFormat fmt = static_cast<AVPixelFormat>(FHookFrame->format);
  FHookInputIndex = HookInputIndex(Ost);
  if (outputHook) {
    bool updated = false;
    if (Ost)
      FPreviewConverter->SetScaleFlags(static_cast<int>(Ost->SwsFlags));
    CallVideoHook(OnVideoOutputHook, FVideoOutputHookStopped, *FPreviewConverter, FHookFrame->data,
                  FHookFrame->linesize, fmt, FHookFrame->width, FHookFrame->height, FrameNumber, PtsUs, updated);
    // Without a write-back the bitmap may hold drawing that never reached the picture, so
    // DoPreview may reuse it only when it was updated.
    FPreviewBitmapReady = updated;
  }
  if (OnFrameOutputHook) {
    CallFrameHook(OnFrameOutputHook, FHookFrame->data, FHookFrame->linesize, fmt, FHookFrame->width,
                  FHookFrame->height, FrameNumber, PtsUs);
    // The frame hook ran after the bitmap was made and may have changed the pixels, so the preview
    // has to convert again.
    FPreviewBitmapReady = false;
  }
  Frame = FHookFrame;
}

void TCustomFFmpeg::DoPreview(AVFrame *Frame, int64_t PtsUs, int FrameNumber) {
  std::lock_guard<std::mutex> lock(PreviewLock());
  int64_t now = ff::av_gettime_relative();
  // At most one preview per 100 ms, whatever the frame rate; at 25 pictures a second that is
  // roughly every third one. A negative time means none has been shown yet.
  if (FLastPreviewTime >= 0 && now - FLastPreviewTime <= 100000)
    return;
  bool wantBitmap = FPreviewBitmap && OnPreviewBitmap;
  // The bitmap callback takes precedence over the window, so one picture never goes to both.
  bool wantWindow = !wantBitmap && FPreview;
  if (!wantBitmap && !wantWindow)
    return;
  FLastPreviewTime = now;
  if (!FPreviewBitmapReady) {
    if (!FPreviewConverter->PictureToBitmap(Frame->data, Frame->linesize, static_cast<AVPixelFormat>(Frame->format),
                                            true, Frame->height, Frame->width)) {
      FFLogger().Log(this, llError, FPreviewConverter->ErrorText());
      // A failed conversion switches off only the kind of preview that was wanted, so the error is
      // not logged again for each following picture.
      if (wantBitmap)
        FPreviewBitmap = false;
      else
        FPreview = false;
      return;
    }
  }
  if (wantBitmap) {
    OnPreviewBitmap(*this, FPreviewConverter->Bitmap(), PtsUs, FrameNumber);
  } else if (OnPreviewWindow) {
    // Returning false is how the window side ends the preview. The flag is written directly
    // because PreviewLock is already held and SetPreview would lock it again.
    if (!OnPreviewWindow(*this, FPreviewConverter->Bitmap(), PtsUs, FrameNumber))
      FPreview = false;
  }
}

bool TCustomFFmpeg::ApplyHookOptions() {
  if (FHookConverter->BitsPixel() != VideoHookBitsPixel) {
    try {
      SetVideoHookBitsPixel(VideoHookBitsPixel);
    } catch (const std::invalid_argument &e) {
      LastErrorMessage = e.what();
      // Goes back to the depth the converter really uses, so that the option and the converter
      // agree again.
      VideoHookBitsPixel = FHookConverter->BitsPixel();
      FFLogger().Log(this, llError, LastErrorMessage);
      return false;
    }
  }
  if (VideoHookArgs.empty())
    return true;
  if (!FVHooks)
    FVHooks = std::make_shared<TVHookChain>();
  // Modules already loaded are skipped, because the chain's count is also the index of the next
  // entry: with 1 loaded and 3 listed, entries 1 and 2 are added. Repeated calls therefore add
  // nothing twice.
  while (FVHooks->Count() < VideoHookArgs.size()) {
    const std::vector<std::string> &parts = VideoHookArgs[FVHooks->Count()];
    if (!FVHooks->Add(parts, this)) {
      std::string arg;
      for (const std::string &part : parts)
        arg += (arg.empty() ? "" : " ") + part;
      // The failed module and any after it are not part of the task.
      VideoHookArgs.resize(FVHooks->Count());
      LastErrorMessage = "Failed to add video hook function: " + arg;
      FFLogger().Log(this, llFatal, LastErrorMessage);
      return false;
    }
  }
  return true;
}

void TCustomFFmpeg::FreeHookState() {
  if (FVHooks) {
    // The chain is held by a shared pointer, so Release is called explicitly instead of waiting
    // for the last holder to let go.
    FVHooks->Release();
    FVHooks.reset();
  }
  ff::av_frame_free(&FHookFrame);
  if (FPreBuffer) {
    ff::av_free(FPreBuffer);
    FPreBuffer = nullptr;
    // Reset along with the pointer, as PreProcessVideoFrame compares only the size when it decides
    // whether to allocate.
    FPreBufferSize = 0;
  }
}

} // namespace halvex
