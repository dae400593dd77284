// The conversion loop of a task: run control (StartRun, Run, Stop), the step that feeds the output
// stream furthest behind, packet reading with time stamp repair, decoding into the filter graphs,
// the frame rate decisions (duplicate / drop), encoding, stream copy, writing, flushing, trailers
// and the progress report.
#include "engine/FFmpeg.h"

#include <unistd.h>

#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstring>
#include <filesystem>

#include "engine/FFEngineFilters.h"
#include "engine/FFOutputFile.h"
#include "engine/FFProtocol.h"
#include "engine/FFUtils.h"
#include "engine/FFRotation.h"
#include "engine/FFSubtitleBlend.h"
#include "engine/FFmpegInternal.h"
#include "platform/MainThread.h"

namespace halvex {

using namespace transcode;

namespace {

const char *const CheckLogHelp =
    "Please check error log message(reported by FFLogger) to find out more detail information.";
// One microsecond as a time base. The engine's own clocks (Dts, Pts, TsOffset, StartTime,
// LastPosUs) are in this unit, while packets and frames carry the units of their stream, filter or
// encoder.
constexpr AVRational TimeBaseQ{1, AV_TIME_BASE};

// Puts the number together byte by byte, highest first, so the result does not depend on the byte
// order of the machine. The bytes 10 02 00 00 (hex) give 0x210 = 528.
uint64_t ReadLE(const uint8_t *P, int Bytes) {
  uint64_t v = 0;
  for (int i = Bytes - 1; i >= 0; i--)
    v = (v << 8) | P[i];
  return v;
}

// Cuts the samples of a decoded audio frame that lie before StartUs (Ts: the frame's time stamp
// in Tb, moved along with the cut). A seek lands on a packet at or before the requested point, so
// without the cut the sound would run ahead of the picture by up to a packet or more. False when
// nothing of the frame is left.
bool CutAudioBefore(AVFrame *Frame, int64_t &Ts, AVRational Tb, int64_t StartUs) {
  const AVRational sampleTb{1, Frame->sample_rate};
  // Example at 48 kHz with StartUs at 10 s and a 1024-sample frame at 9.99 s: cut = 480,000 -
  // 479,520 = 480, so 544 samples stay and Ts moves on by 10 ms. Zero or less means the frame
  // begins at or after the point and passes untouched.
  const int64_t cut = ff::av_rescale_q(StartUs, TimeBaseQ, sampleTb) - ff::av_rescale_q(Ts, Tb, sampleTb);
  if (cut <= 0)
    return true;
  // The samples are moved inside the frame's own buffer, which may be shared with the decoder. A
  // frame that cannot be made writable is given up like one lying wholly before the point.
  if (cut >= Frame->nb_samples || ff::av_frame_make_writable(Frame) < 0)
    return false;
  const auto format = static_cast<AVSampleFormat>(Frame->format);
  const bool planar = ff::av_sample_fmt_is_planar(format);
  const int channels = Frame->ch_layout.nb_channels;
  // Bytes from one sample time to the next within a plane: interleaved 16-bit stereo has one plane
  // and step 4, planar float stereo has two planes and also step 4.
  const size_t step = static_cast<size_t>(ff::av_get_bytes_per_sample(format)) * (planar ? 1 : channels);
  const size_t keep = static_cast<size_t>(Frame->nb_samples - cut) * step;
  for (int plane = 0; plane < (planar ? channels : 1); plane++)
    std::memmove(Frame->extended_data[plane], Frame->extended_data[plane] + cut * step, keep);
  Frame->nb_samples -= static_cast<int>(cut);
  Ts += ff::av_rescale_q(cut, sampleTb, Tb);
  return true;
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Life cycle and run control

TCustomFFmpeg::TCustomFFmpeg() {
  // Reading and writing have a state each but share one callback, which gets the matching state as
  // opaque. These pointers lead into this object, so a task has to stay at its address.
  FReadState.Task = this;
  FReadState.Write = false;
  FWriteState.Task = this;
  FWriteState.Write = true;
  FReadInterrupt.callback = &TCustomFFmpeg::InterruptCallback;
  FReadInterrupt.opaque = &FReadState;
  FWriteInterrupt.callback = &TCustomFFmpeg::InterruptCallback;
  FWriteInterrupt.opaque = &FWriteState;
  FHookConverter = std::make_unique<TFormatConverter>();
  FPreviewConverter = std::make_unique<TFormatConverter>();
}

TCustomFFmpeg::~TCustomFFmpeg() {
  if (FRunning.load())
    Stop(true);
  if (FWorker.joinable()) {
    // The destructor may itself be running on this thread, for instance from a callback. A thread
    // cannot join itself, hence detach.
    if (FWorker.get_id() == std::this_thread::get_id())
      FWorker.detach();
    else
      FWorker.join();
  }
  if (FTerminateThread.joinable()) {
    if (FTerminateThread.get_id() == std::this_thread::get_id())
      FTerminateThread.detach();
    else
      FTerminateThread.join();
  }
  // After a run the lists are already empty, so this mainly serves a task that was set up but not
  // run. No exception may leave a destructor.
  try {
    CloseCodecs();
    Cleanup();
  } catch (...) {
  }
}

std::string TCustomFFmpeg::ErrorText() const {
  std::lock_guard<std::mutex> lock(FStateLock);
  return FErrorText;
}

void TCustomFFmpeg::SetError(const std::string &Text) {
  {
    std::lock_guard<std::mutex> lock(FStateLock);
    FErrorText = Text;
  }
  FErrorFlag = true;
}

// Returns true only when a worker thread was started. False covers a refusal, missing files and
// also a completed run on the caller's thread, so the outcome has to be read from the error text
// and flags. A task runs once: DoTerminate sets FTerminated, and a later call is refused.
bool TCustomFFmpeg::StartRun(bool Threaded, TThreadPriority Priority) {
  if (FRunning.load() || FTerminated.load())
    return false;
  const char *missing = nullptr;
  if (FOutputFiles.empty())
    missing = "At least one output file must be specified";
  else if (FInputFiles.empty())
    missing = "At least one input file must be specified";
  if (missing) {
    FFLogger().Log(this, llQuiet, missing);
    SetError(missing);
    DoTerminate();
    return false;
  }
  FRunning = true;
  FBroken = false;
  FFinished = false;
  FTerminated = false;
  if (Threaded) {
    {
      std::lock_guard<std::mutex> lock(FDoneLock);
      FRunDone = false;
    }
    FWorker = std::thread([this, Priority] {
      SetCurrentThreadPriority(Priority);
      Run();
      {
        std::lock_guard<std::mutex> lock(FDoneLock);
        FRunDone = true;
      }
      FDoneCond.notify_all();
    });
    return true;
  }
  Run();
  return false;
}

void TCustomFFmpeg::Run() {
  FFinished = false;
  // Each stage has its own try block, so a failure in one does not skip the next: codecs are
  // closed, files released and OnTerminate called in any case. Only an error of Transcode reaches
  // SetError; later ones are at most logged.
  try {
    Transcode();
  } catch (const std::exception &e) {
    FFLogger().Log(this, llQuiet, e.what());
    SetError(e.what());
  } catch (...) {
    FFLogger().Log(this, llQuiet, "Unknown error");
    SetError("Unknown error");
  }
  try {
    CloseCodecs();
  } catch (const std::exception &e) {
    FFLogger().Log(this, llQuiet, e.what());
  } catch (...) {
  }
  try {
    Cleanup();
  } catch (const std::exception &e) {
    FFLogger().Log(this, llQuiet, e.what());
  } catch (...) {
  }
  try {
    DoTerminate();
  } catch (const std::exception &e) {
    FFLogger().Log(this, llQuiet, e.what());
  } catch (...) {
  }
  // Lets the library log emit a pending repeat notice.
  if (ff::av_log)
    ff::av_log(nullptr, AV_LOG_QUIET, "%s", "");
}

// The flags change before the callback, so a handler that calls Stop or StartRun meets a task that
// has ended. The handler runs on whichever thread calls this: the worker, the caller of StartRun,
// or FTerminateThread when Stop ends a task that was not started.
void TCustomFFmpeg::DoTerminate() {
  FRunning = false;
  FTerminated = true;
  if (OnTerminate)
    OnTerminate(*this);
}

void TCustomFFmpeg::WaitFor() {
  // From inside the worker, for instance in a callback, waiting for the end of the run would block
  // it for good, so the call returns at once.
  if (!FWorker.joinable() || FWorker.get_id() == std::this_thread::get_id())
    return;
  // On the main thread the wait goes through WaitPumping instead of blocking on the condition
  // variable. Both ways read FRunDone under FDoneLock, under which the worker writes it.
  if (IsMainThread()) {
    WaitPumping([this] {
      std::lock_guard<std::mutex> lock(FDoneLock);
      return FRunDone;
    });
  } else {
    std::unique_lock<std::mutex> lock(FDoneLock);
    FDoneCond.wait(lock, [this] { return FRunDone; });
  }
  FWorker.join();
}

void TCustomFFmpeg::Stop(bool Wait) {
  // A running task is only asked to stop: FBroken is seen by the main loop, by the repetition loop
  // in DoVideoOut and by the handling of failed writes. Run then ends in the normal way with
  // clean-up and OnTerminate.
  if (FRunning.load()) {
    FBroken = true;
    if (Wait)
      WaitFor();
    return;
  }
  if (FTerminated.load())
    return;
  {
    // Of several calls on a task that was not started, the first one does the work. FDoneLock is
    // taken inside FStateLock here; code that needs both must keep this order.
    std::lock_guard<std::mutex> lock(FStateLock);
    if (FTerminateStarted)
      return;
    FTerminateStarted = true;
    FBroken = true;
    // Never ran: its outputs hold nothing and go now, not when the task is freed.
    for (TOutputFile *of : FOutputFiles) {
      if (of->TempName.empty())
        continue;
      // The file is closed before its name is removed, and the cleared TempName tells Cleanup that
      // there is nothing left to delete.
      if (of->Ctx && of->Ctx->pb)
        ff::avio_closep(&of->Ctx->pb);
      ::unlink(of->TempName.c_str());
      of->TempName.clear();
    }
    {
      std::lock_guard<std::mutex> doneLock(FDoneLock);
      FRunDone = false;
    }
    // DoTerminate gets a thread of its own. A handler that calls ErrorText, which takes
    // FStateLock, then waits for this block to end instead of locking a mutex its own thread
    // already holds.
    FTerminateThread = std::thread([this] {
      try {
        DoTerminate();
      } catch (...) {
      }
      {
        std::lock_guard<std::mutex> lock(FDoneLock);
        FRunDone = true;
      }
      FDoneCond.notify_all();
    });
  }
  if (Wait) {
    if (IsMainThread()) {
      WaitPumping([this] {
        std::lock_guard<std::mutex> lock(FDoneLock);
        return FRunDone;
      });
    } else {
      std::unique_lock<std::mutex> lock(FDoneLock);
      FDoneCond.wait(lock, [this] { return FRunDone; });
    }
    if (FTerminateThread.joinable() && FTerminateThread.get_id() != std::this_thread::get_id())
      FTerminateThread.join();
  }
}

// ---------------------------------------------------------------------------------------------
// The loop

void TCustomFFmpeg::SetActiveRange() {
  if (FJoinMode && FStreamsPerInput > 0) {
    FFirstActive = FSegmentIndex * FStreamsPerInput;
    FLastActive = FFirstActive + FStreamsPerInput - 1;
  } else {
    FFirstActive = 0;
    FLastActive = static_cast<int>(FOutputStreams.size()) - 1;
  }
}

void TCustomFFmpeg::Transcode() {
  int ret = TranscodeInit();
  if (ret < 0) {
    if (!LastErrorMessage.empty())
      throw FFmpegException(LastErrorMessage);
    throw FFmpegException("transcode_init() error: " + ErrText(ret) + ". " + CheckLogHelp);
  }
  if (FTotalDuration < 0)
    FTotalDuration = FLongestInput;

  // One packet for reading, one for encoded and copied output, one frame for what the filters
  // deliver. They are reused for the whole run, so their content must be released after each use.
  FPkt = ff::av_packet_alloc();
  FEncPkt = ff::av_packet_alloc();
  FFilteredFrame = ff::av_frame_alloc();
  if (!FPkt || !FEncPkt || !FFilteredFrame)
    throw FFmpegException("Out of memory");

  FTimerStart = ff::av_gettime_relative();
  FSegmentIndex = 0;
  SetActiveRange();

  while (!FBroken.load()) {
    int64_t curTime = ff::av_gettime_relative();
    if (!NeedOutput()) {
      FFLogger().Log(this, llVerbose, "No more output streams to write to, finishing.");
      break;
    }
    ret = TranscodeStep();
    if (ret < 0) {
      // End of file and EAGAIN are ordinary reasons to leave the loop. Other errors are logged,
      // but draining and trailers below still take place for what has been converted so far.
      if (ret != AVERROR_EOF && ret != AVERROR(EAGAIN))
        FFLogger().Log(this, llError, "Error while filtering: " + ErrText(ret));
      break;
    }
    PrintReport(false, FSegmentIndex, FTimerStart, curTime);
  }

  // A stopped task whose outputs are not wanted: nothing is finished, Cleanup removes the files.
  if (FBroken.load() && StoppedOutputs == TStoppedOutputs::Discard) {
    // Reported before CloseCodecs because PrintReport reads the encoder contexts that CloseCodecs
    // frees. No trailer is written on this path and FFinished stays false.
    PrintReport(true, -1, FTimerStart, ff::av_gettime_relative());
    CloseCodecs();
    return;
  }

  // Decoders of inputs that did not reach their end.
  if (!FBroken.load()) {
    // The loop can end with input left, for example through -t or a frame limit. A null packet
    // makes ProcessInputPacket drain the decoder.
    for (TInputStreamRec *ist : FInputStreams) {
      if (FInputFiles[ist->FileIndex]->EofReached || !ist->DecodingNeeded || ist->DecoderFlushed)
        continue;
      ProcessInputPacket(ist, nullptr);
    }
  }
  FlushEncoders();

  // Trailers (also after a stop: the files stay playable).
  FFinalizing = true;
  std::string trailerError;
  for (size_t i = 0; i < FOutputFiles.size(); i++) {
    TOutputFile *of = FOutputFiles[i];
    if (!of->HeaderWritten || of->TrailerWritten)
      continue;
    ArmWriteTimeout();
    int r = ff::av_write_trailer(of->Ctx);
    of->TrailerWritten = true;
    // A write broken by a stop request stays on the file's error state; that is no failure.
    if (r < 0 && trailerError.empty() && !(r == AVERROR_EXIT && FBroken.load()))
      trailerError = Format("Error writing trailer of %s: %s", of->FileName.c_str(), ErrText(r).c_str());
  }
  PrintReport(true, -1, FTimerStart, ff::av_gettime_relative());
  // Complete files get their final names; a file without its trailer (index, sizes) does not
  // play: the task has failed and Cleanup removes it. Whether the task was stopped is decided
  // once, here: a stop that came before leaves nothing when its outputs are not wanted, one that
  // comes later finds the task finished with its files in place (never a complete file under its
  // final name from a task that reports itself stopped).
  const bool stopped = FBroken.load();
  const bool keep = !stopped || StoppedOutputs != TStoppedOutputs::Discard;
  // One failed trailer keeps all outputs of the task from being renamed; those with a temporary
  // name still have it set, and Cleanup deletes them.
  const std::string commitError = trailerError.empty() && keep ? CommitOutputs() : std::string();
  CloseCodecs();
  if (!trailerError.empty())
    throw FFmpegException(trailerError);
  if (!commitError.empty())
    throw FFmpegException(commitError);
  FFinished = !stopped;
}

// Moves each completed output from its temporary to its final name. The result is the first
// failure or an empty string; a failure does not stop the remaining files. FWrittenNames gets one
// entry per output, empty where no file was put in place.
std::string TCustomFFmpeg::CommitOutputs() {
  std::string failure;
  std::vector<std::string> names(FOutputFiles.size());
  for (size_t i = 0; i < FOutputFiles.size(); i++) {
    TOutputFile *of = FOutputFiles[i];
    AVFormatContext *oc = of->Ctx;
    if (!of->TrailerWritten)
      continue;
    if (of->TempName.empty()) {
      names[i] = of->FileName;
      continue;
    }
    // Everything must have reached the file (a full disk shows here at the latest).
    int err = 0;
    if (oc->pb) {
      // Flushing brings out errors of data still in the buffer. pb->error has to be read before
      // avio_closep frees pb, and the result of closing counts only if writing went well.
      ff::avio_flush(oc->pb);
      err = oc->pb->error;
      const int closed = ff::avio_closep(&oc->pb);
      if (err == AVERROR_EXIT && FBroken.load())
        err = 0; // a write broken by the stop request, as with the trailer
      if (err >= 0)
        err = closed;
    }
    if (err < 0) {
      if (failure.empty())
        failure = Format("Error writing %s: %s", of->FileName.c_str(), ErrText(err).c_str());
      continue;
    }
    std::string error;
    const std::string name = CommitTempFile(of->TempName, of->FinalPath,
                                            of->ReplaceFinal ? TReplace::Allowed : TReplace::Never, error);
    if (name.empty()) {
      if (failure.empty())
        failure = Format("Cannot name the output %s: %s", of->FileName.c_str(), error.c_str());
      continue;
    }
    // Marks the file as delivered. One that failed above keeps its TempName, by which Cleanup
    // knows to delete it.
    of->TempName.clear();
    names[i] = name;
    if (name != of->FinalPath)
      FFLogger().LogFmt(this, llWarning, "%s appeared while converting: the output was written as %s",
                        of->FinalPath.c_str(), name.c_str());
  }
  // WrittenOutputNames may be called from another thread, so the complete list is put in place
  // under the lock in one go.
  std::lock_guard<std::mutex> lock(FStateLock);
  FWrittenNames = names;
  return failure;
}

std::vector<std::string> TCustomFFmpeg::WrittenOutputNames() const {
  std::lock_guard<std::mutex> lock(FStateLock);
  return FWrittenNames;
}

// True while at least one active stream wants data. A stream drops out when it is finished, when
// its file has reached LimitFileSize, or when it has MaxFrames frames.
bool TCustomFFmpeg::NeedOutput() {
  for (int i = FFirstActive; i <= FLastActive; i++) {
    TOutputStreamRec *ost = FOutputStreams[i];
    TOutputFile *of = FOutputFiles[ost->FileIndex];
    AVFormatContext *os = of->Ctx;
    if (ost->Finished)
      continue;
    if (os->pb && of->LimitFileSize != INT64_MAX && ff::avio_seek(os->pb, 0, SEEK_CUR) >= of->LimitFileSize)
      continue;
    if (ost->FrameNumber >= ost->MaxFrames) {
      // The frame limit ends the whole file: once video has its 100 frames of 100, the audio
      // stream of the same file stops too.
      for (int j = FFirstActive; j <= FLastActive; j++)
        if (FOutputStreams[j]->FileIndex == ost->FileIndex)
          FOutputStreams[j]->Finished = true;
      continue;
    }
    return true;
  }
  return false;
}

// Picks the stream whose output time lies furthest back, which keeps the streams close together
// for interleaving. With video at 2.00 s and audio at 1.96 s, audio is next.
TCustomFFmpeg::TOutputStreamRec *TCustomFFmpeg::ChooseOutput() {
  int64_t optsMin = INT64_MAX;
  TOutputStreamRec *best = nullptr;
  for (int i = FFirstActive; i <= FLastActive; i++) {
    TOutputStreamRec *ost = FOutputStreams[i];
    if (ost->Unavailable || ost->Finished)
      continue;
    // Nothing written yet counts as the earliest possible time, so such a stream goes ahead of
    // those that already have packets.
    int64_t opts =
        ost->LastMuxDts == AV_NOPTS_VALUE ? INT64_MIN : ff::av_rescale_q(ost->LastMuxDts, ost->St->time_base, TimeBaseQ);
    if (opts < optsMin || !best) {
      optsMin = opts;
      best = ost;
    }
  }
  return best;
}

// One round: choose an output, find the input it waits for, read one packet there and collect what
// the filters give. 0 means go on, also when nothing could be read; AVERROR_EOF means no output
// can continue.
int TCustomFFmpeg::TranscodeStep() {
  TOutputStreamRec *ost = ChooseOutput();
  if (!ost) {
    bool again = false;
    for (int i = FFirstActive; i <= FLastActive; i++)
      again |= FOutputStreams[i]->Unavailable;
    for (TInputFile *file : FInputFiles)
      again |= file->Waiting;
    // Unavailable and Waiting only say that nothing could be had just now. They are cleared and
    // tried again after a pause of 10 ms, without which a rate-limited input would keep a
    // processor core busy.
    if (again) {
      for (int i = FFirstActive; i <= FLastActive; i++)
        FOutputStreams[i]->Unavailable = false;
      for (TInputFile *file : FInputFiles)
        file->Waiting = false;
      ff::av_usleep(10000);
      return 0;
    }
    FFLogger().Log(this, llVerbose, "No more inputs to read from, finishing.");
    return AVERROR_EOF;
  }

  TInputStreamRec *ist = nullptr;
  // Encoded audio and video are pulled through their graph, which shows what input it lacks. An
  // output without a graph reads straight from its source stream.
  if (ost->Filter && ost->Filter->Graph && ost->Filter->Graph->Graph) {
    int ret = TranscodeFromFilter(ost->Filter->Graph, &ist);
    if (ret < 0)
      return ret;
    if (!ist)
      return 0;
  } else {
    if (ost->SourceIndex < 0) {
      ost->Finished = true;
      return 0;
    }
    ist = FInputStreams[ost->SourceIndex];
  }

  int ret = ProcessInput(ist->FileIndex);
  if (ret == AVERROR(EAGAIN)) {
    // EAGAIN with Waiting set comes from an input held back, so this output steps aside and the
    // others get a turn. Without Waiting the input has just ended, and the next round looks again.
    if (FInputFiles[ist->FileIndex]->Waiting)
      ost->Unavailable = true;
    return 0;
  }
  if (ret < 0)
    return ret == AVERROR_EOF ? 0 : ret;
  return ReapFilters();
}

// Asks the graph for a frame. Best is set only if the graph needs input and one can still deliver:
// to the stream whose buffer source was asked in vain most often. When none can, the graph's
// outputs are marked Unavailable.
int TCustomFFmpeg::TranscodeFromFilter(TFilterGraph *Graph, TInputStreamRec **Best) {
  *Best = nullptr;
  int ret = ff::avfilter_graph_request_oldest(Graph->Graph);
  if (ret >= 0)
    return ReapFilters();
  if (ret == AVERROR_EOF) {
    ret = ReapFilters();
    for (TOutputFilter *ofl : Graph->Outputs)
      if (ofl->Ost)
        CloseOutputStream(ofl->Ost);
    return ret;
  }
  if (ret != AVERROR(EAGAIN))
    return ret;
  unsigned requestsMax = 0;
  for (TInputFilter *ifl : Graph->Inputs) {
    TInputStreamRec *ist = ifl->Ist;
    TInputFile *file = FInputFiles[ist->FileIndex];
    if (file->Waiting || file->EofReached)
      continue;
    unsigned requests = ff::av_buffersrc_get_nb_failed_requests(ifl->Filter);
    if (requests > requestsMax || !*Best) {
      requestsMax = requests;
      *Best = ist;
    }
  }
  if (!*Best)
    for (TOutputFilter *ofl : Graph->Outputs)
      if (ofl->Ost)
        ofl->Ost->Unavailable = true;
  return 0;
}

// With RateEmu a packet is read only when no stream of the file is ahead of the clock: a stream at
// Dts 5.0 s that started 4.2 s ago gives EAGAIN. Dts and the elapsed time are both in
// microseconds.
int TCustomFFmpeg::GetInputPacket(TInputFile *File, AVPacket *Pkt) {
  if (File->RateEmu) {
    for (int i = 0; i < File->NbStreams; i++) {
      TInputStreamRec *ist = FInputStreams[File->IstIndex + i];
      int64_t now = ff::av_gettime_relative() - ist->Start;
      if (ist->Dts > now)
        return AVERROR(EAGAIN);
    }
  }
  ArmReadTimeout();
  return ff::av_read_frame(File->Ctx, Pkt);
}

// Reads one packet of a file, repairs its time stamps and passes it to ProcessInputPacket. The
// repair has a fixed order: wrap-around, file offset, scale, then the comparison with the
// predicted time. Returns 0 when a packet was used or dropped or a join segment changed, EAGAIN
// when the input has to wait or has ended.
int TCustomFFmpeg::ProcessInput(int FileIndex) {
  TInputFile *file = FInputFiles[FileIndex];
  AVFormatContext *ic = file->Ctx;
  AVPacket *pkt = FPkt;
  int ret = GetInputPacket(file, pkt);
  if (ret == AVERROR(EAGAIN)) {
    file->Waiting = true;
    return ret;
  }
  if (ret < 0) {
    // A read error other than the end is logged and then treated as the end of the input, so the
    // outputs are completed with what was read.
    if (ret != AVERROR_EOF) {
      if (ExitOnError)
        Fatal(file->FileName + ": " + ErrText(ret));
      FFLogger().Log(this, FBroken.load() ? llInfo : llError, file->FileName + ": " + ErrText(ret));
    }
    file->EofReached = true;
    // In join mode the end of the current segment is not the end of the result. The last file is
    // excepted and ends like any other input.
    if (FJoinMode && FileIndex < static_cast<int>(FInputFiles.size()) - 1 && FileIndex == FSegmentIndex)
      return ChangeJoinSegment(FileIndex);
    for (int i = 0; i < file->NbStreams; i++) {
      int istIndex = file->IstIndex + i;
      TInputStreamRec *ist = FInputStreams[istIndex];
      if (ist->DecodingNeeded && !ist->DecoderFlushed)
        ProcessInputPacket(ist, nullptr);
      // Copied and subtitle streams have no graph to report their end, so they are closed here.
      // Encoded audio and video are closed by TranscodeFromFilter when their graph ends.
      for (int j = FFirstActive; j <= FLastActive; j++) {
        TOutputStreamRec *ost = FOutputStreams[j];
        if (ost->SourceIndex == istIndex &&
            (ost->StreamCopy || ost->St->codecpar->codec_type == AVMEDIA_TYPE_SUBTITLE))
          CloseOutputStream(ost);
      }
    }
    return AVERROR(EAGAIN);
  }

  for (int i = FFirstActive; i <= FLastActive; i++)
    FOutputStreams[i]->Unavailable = false;
  for (TInputFile *f : FInputFiles)
    f->Waiting = false;

  if (DoPktDump)
    ff::av_pkt_dump_log2(nullptr, AV_LOG_DEBUG, pkt, DoHexDump, ic->streams[pkt->stream_index]);

  if (pkt->stream_index >= file->NbStreams) {
    // A stream that appeared after the file was opened: reported once, never read.
    AVStream *st = ic->streams[pkt->stream_index];
    if (st->discard != AVDISCARD_ALL) {
      FFLogger().LogFmt(this, llWarning, "New %s stream %d:%d at pos:%" PRId64 " and DTS:%ss",
                        ff::av_get_media_type_string(st->codecpar->codec_type), FileIndex, pkt->stream_index,
                        pkt->pos, TsTimeText(pkt->dts, st->time_base).c_str());
      st->discard = AVDISCARD_ALL;
    }
    ff::av_packet_unref(pkt);
    return 0;
  }

  TInputStreamRec *ist = FInputStreams[file->IstIndex + pkt->stream_index];
  if (ist->Discard) {
    ff::av_packet_unref(pkt);
    return 0;
  }
  AVStream *st = ist->St;

  // With 33 bits, a start of 1000 and a dts of 8,589,934,000, the packet is more than half the
  // range (2^32) ahead, so it really lies before the start: minus 2^33 gives -592. The flag is
  // lowered again while corrections are made, so the check goes on until a packet needs none.
  if (!ist->WrapCorrectionDone && ic->start_time != AV_NOPTS_VALUE && st->pts_wrap_bits < 64) {
    int64_t stime = ff::av_rescale_q(ic->start_time, TimeBaseQ, st->time_base);
    int64_t stime2 = stime + (1ULL << st->pts_wrap_bits);
    ist->WrapCorrectionDone = true;
    int64_t half = 1LL << (st->pts_wrap_bits - 1);
    if (stime2 > stime && pkt->dts != AV_NOPTS_VALUE && pkt->dts > stime + half) {
      pkt->dts -= 1ULL << st->pts_wrap_bits;
      ist->WrapCorrectionDone = false;
    }
    if (stime2 > stime && pkt->pts != AV_NOPTS_VALUE && pkt->pts > stime + half) {
      pkt->pts -= 1ULL << st->pts_wrap_bits;
      ist->WrapCorrectionDone = false;
    }
  }

  if (file->TsOffset) {
    int64_t off = ff::av_rescale_q(file->TsOffset, TimeBaseQ, st->time_base);
    if (pkt->dts != AV_NOPTS_VALUE)
      pkt->dts += off;
    if (pkt->pts != AV_NOPTS_VALUE)
      pkt->pts += off;
  }
  if (ist->TsScale != 1.0) {
    if (pkt->pts != AV_NOPTS_VALUE)
      pkt->pts = static_cast<int64_t>(pkt->pts * ist->TsScale);
    if (pkt->dts != AV_NOPTS_VALUE)
      pkt->dts = static_cast<int64_t>(pkt->dts * ist->TsScale);
  }

  if (DebugTs)
    FFLogger().LogFmt(this, llInfo,
                      "demuxer -> ist_index:%d type:%s next_dts:%s next_dts_time:%s next_pts:%s next_pts_time:%s "
                      " pkt_pts:%s pkt_pts_time:%s pkt_dts:%s pkt_dts_time:%s off:%" PRId64,
                      file->IstIndex + pkt->stream_index, ff::av_get_media_type_string(st->codecpar->codec_type),
                      TsText(ist->NextDts).c_str(), TsTimeText(ist->NextDts, TimeBaseQ).c_str(),
                      TsText(ist->NextPts).c_str(), TsTimeText(ist->NextPts, TimeBaseQ).c_str(),
                      TsText(pkt->pts).c_str(), TsTimeText(pkt->pts, st->time_base).c_str(), TsText(pkt->dts).c_str(),
                      TsTimeText(pkt->dts, st->time_base).c_str(), file->TsOffset);

  // Compares the packet with the time predicted from the ones before. This is skipped with CopyTs,
  // where the source's times must survive, and while there is no prediction yet.
  if (pkt->dts != AV_NOPTS_VALUE && ist->NextDts != AV_NOPTS_VALUE && !CopyTs) {
    int64_t pktDts = ff::av_rescale_q(pkt->dts, st->time_base, TimeBaseQ);
    int64_t delta = pktDts - ist->NextDts;
    bool isSub = st->codecpar->codec_type == AVMEDIA_TYPE_SUBTITLE;
    if (ic->iformat->flags & AVFMT_TS_DISCONT) {
      int64_t threshold = static_cast<int64_t>(DtsDeltaThreshold * AV_TIME_BASE);
      // Jumps are expected in such formats, so the new times are shifted to join on. Expected 20
      // s, got 500 s: delta = 480 s, if above the threshold, is taken off this packet and off
      // TsOffset, which moves the following packets alike. Forward gaps of subtitles are left
      // alone, as subtitles come at irregular distances.
      if (delta < -threshold || (delta > threshold && !isSub) || pktDts + 1 < ist->Pts) {
        file->TsOffset -= delta;
        FFLogger().LogFmt(this, llDebug, "timestamp discontinuity %" PRId64 ", new offset= %" PRId64, delta,
                          file->TsOffset);
        pkt->dts -= ff::av_rescale_q(delta, TimeBaseQ, st->time_base);
        if (pkt->pts != AV_NOPTS_VALUE)
          pkt->pts -= ff::av_rescale_q(delta, TimeBaseQ, st->time_base);
      }
    } else {
      // Other formats should have continuous times, so a stray value is taken as damaged and only
      // this stamp is dropped; the offset stays. The stream's predicted time then fills the gap.
      int64_t threshold = static_cast<int64_t>(DtsErrorThreshold * AV_TIME_BASE);
      if (delta < -threshold || (delta > threshold && !isSub)) {
        FFLogger().LogFmt(this, llWarning, "DTS %" PRId64 ", next:%" PRId64 " st:%d invalid dropping", pkt->dts,
                          ist->NextDts, pkt->stream_index);
        pkt->dts = AV_NOPTS_VALUE;
      }
      if (pkt->pts != AV_NOPTS_VALUE) {
        int64_t pktPts = ff::av_rescale_q(pkt->pts, st->time_base, TimeBaseQ);
        delta = pktPts - ist->NextDts;
        if (delta < -threshold || (delta > threshold && !isSub)) {
          FFLogger().LogFmt(this, llWarning, "PTS %" PRId64 ", next:%" PRId64 " invalid dropping st:%d", pkt->pts,
                            ist->NextDts, pkt->stream_index);
          pkt->pts = AV_NOPTS_VALUE;
        }
      }
    }
  }

  ret = ProcessInputPacket(ist, pkt);
  if (ret < 0 && ret != AVERROR_EOF) {
    std::string text = Format("Error while decoding stream #%d:%d: %s", ist->FileIndex, st->index, ErrText(ret).c_str());
    if (ExitOnError) {
      ff::av_packet_unref(pkt);
      Fatal(text);
    }
    FFLogger().Log(this, llError, text);
  }
  ff::av_packet_unref(pkt);
  return 0;
}

// Ends the segment of FileIndex and hands its state to the streams of the next. The order matters:
// drain decoders, empty the graphs, flush encoders while the old streams are still active, and
// only then move the range.
int TCustomFFmpeg::ChangeJoinSegment(int FileIndex) {
  TInputFile *file = FInputFiles[FileIndex];
  // The last pictures and samples of this segment.
  for (int i = 0; i < file->NbStreams; i++) {
    TInputStreamRec *ist = FInputStreams[file->IstIndex + i];
    if (ist->DecodingNeeded && !ist->DecoderFlushed)
      ProcessInputPacket(ist, nullptr);
  }
  for (int guard = 0; guard < 1000000; guard++) {
    bool pending = false;
    for (int i = FFirstActive; i <= FLastActive; i++) {
      TOutputStreamRec *ost = FOutputStreams[i];
      if (ost->Filter && ost->Filter->Graph && !ost->Finished) {
        // A successful request leaves a frame in a sink, which ReapFilters then encodes. The
        // rounds end when no graph yields more; guard bounds them in case one does not stop.
        int r = ff::avfilter_graph_request_oldest(ost->Filter->Graph->Graph);
        if (r >= 0)
          pending = true;
      }
    }
    ReapFilters();
    if (!pending)
      break;
  }
  for (int i = 0; i < file->NbStreams; i++) {
    TInputStreamRec *ist = FInputStreams[file->IstIndex + i];
    if (ist->DecoderOpened) {
      ff::avcodec_flush_buffers(ist->DecCtx);
      CloseDecoder(ist);
    }
    ff::av_frame_free(&ist->DecodedFrame);
    ff::av_frame_free(&ist->FilterFrame);
    ff::av_dict_free(&ist->Opts);
    delete ist->Turner;
    ist->Turner = nullptr;
  }
  FlushEncoders();

  // The end of this segment: where its streams stopped, in microseconds.
  int64_t endUs = 0;
  for (int i = FFirstActive; i <= FLastActive; i++) {
    TOutputStreamRec *ost = FOutputStreams[i];
    if (ost->LastPosUs != AV_NOPTS_VALUE)
      endUs = std::max(endUs, ost->LastPosUs);
    ost->Finished = true;
  }
  int prevFirst = FFirstActive;
  FSegmentIndex++;
  SetActiveRange();

  std::string error;
  for (int i = FFirstActive; i <= FLastActive; i++) {
    TOutputStreamRec *ost = FOutputStreams[i];
    // Streams correspond by their position in the group: with 2 per input, stream 3 continues
    // stream 1.
    TOutputStreamRec *prev = FOutputStreams[prevFirst + (i - FFirstActive)];
    if (ost->EncodingNeeded) {
      // Must be set before OpenEncoder, and equal to the previous one, because SyncOpts is carried
      // over below and counts in this unit.
      ost->EncCtx->time_base = prev->EncCtx->time_base;
      if (OpenEncoder(ost, error) < 0)
        Fatal(error);
    }
    ost->SyncOpts = prev->SyncOpts;
    ost->FrameNumber = prev->FrameNumber;
    ost->LastWrittenPts = prev->LastWrittenPts;
    ost->LastWrittenDts = prev->LastWrittenDts;
    ost->LastMuxDts = prev->LastMuxDts;
    ost->LastPosUs = prev->LastPosUs;
    // The bitstream filter is handed over with its state. Clearing the old pointer leaves one
    // owner; otherwise Cleanup would free it twice.
    ost->Bsf = prev->Bsf;
    prev->Bsf = nullptr;
  }
  // If the segment ended at 60 s, the packets of the next file, which would have started at 0,
  // start at 60 s.
  if (FileIndex + 1 < static_cast<int>(FInputFiles.size()))
    FInputFiles[FileIndex + 1]->TsOffset += endUs;
  return 0;
}

// Updates the stream's clock, decodes the packet if needed, then copies it to the outputs that
// take it unchanged. A null Pkt drains the decoder. Pts and Dts are the current position, NextPts
// and NextDts the forecast for what follows.
int TCustomFFmpeg::ProcessInputPacket(TInputStreamRec *Ist, const AVPacket *Pkt) {
  AVStream *st = Ist->St;
  AVMediaType type = st->codecpar->codec_type;
  int istIndex = static_cast<int>(std::find(FInputStreams.begin(), FInputStreams.end(), Ist) - FInputStreams.begin());

  if (!Ist->SawFirstTs) {
    // A decoder that reorders holds pictures back, so decoding time starts before zero:
    // has_b_frames 2 at 25 fps gives -80,000 microseconds.
    Ist->Dts = st->avg_frame_rate.num && Ist->DecCtx
                   ? -Ist->DecCtx->has_b_frames * AV_TIME_BASE / av_q2d(st->avg_frame_rate)
                   : 0;
    Ist->Pts = 0;
    if (Pkt && Pkt->pts != AV_NOPTS_VALUE && !Ist->DecodingNeeded) {
      Ist->Dts += ff::av_rescale_q(Pkt->pts, st->time_base, TimeBaseQ);
      Ist->Pts = Ist->Dts;
    }
    Ist->SawFirstTs = true;
  }
  if (Ist->NextDts == AV_NOPTS_VALUE)
    Ist->NextDts = Ist->Dts;
  if (Ist->NextPts == AV_NOPTS_VALUE)
    Ist->NextPts = Ist->Pts;

  if (Pkt && Pkt->dts != AV_NOPTS_VALUE) {
    Ist->NextDts = Ist->Dts = ff::av_rescale_q(Pkt->dts, st->time_base, TimeBaseQ);
    // Decoded video is left out because its dts run in decoding order; HandleDecodedVideo sets Pts
    // from the pictures themselves.
    if (type != AVMEDIA_TYPE_VIDEO || !Ist->DecodingNeeded)
      Ist->NextPts = Ist->Pts = Ist->Dts;
  }

  int ret = 0;
  if (Ist->DecodingNeeded) {
    bool gotOutput = false;
    if (type == AVMEDIA_TYPE_AUDIO || type == AVMEDIA_TYPE_VIDEO) {
      ret = DecodePacket(Ist, Pkt, gotOutput);
      if (!Pkt) {
        // Waiting pictures go in before the end mark, since a filter input takes no more frames
        // after it.
        ReleaseHeldPictures(FInputFiles[static_cast<size_t>(Ist->FileIndex)], true);
        SendEofToFilters(Ist);
        Ist->DecoderFlushed = true;
      }
    } else if (type == AVMEDIA_TYPE_SUBTITLE) {
      ret = DecodeSubtitle(Ist, Pkt, gotOutput);
      if (!Pkt)
        Ist->DecoderFlushed = true;
    }
  } else if (Pkt) {
    Ist->Dts = Ist->NextDts;
    if (type == AVMEDIA_TYPE_AUDIO) {
      // No decoder tells the length here, so the next time is reckoned from the parameters: 1024
      // samples at 48,000 Hz add 21,333 microseconds. The packet's duration is the second choice.
      if (st->codecpar->frame_size > 0 && st->codecpar->sample_rate > 0)
        Ist->NextDts += static_cast<int64_t>(AV_TIME_BASE) * st->codecpar->frame_size / st->codecpar->sample_rate;
      else if (Pkt->duration > 0)
        Ist->NextDts += ff::av_rescale_q(Pkt->duration, st->time_base, TimeBaseQ);
    } else if (type == AVMEDIA_TYPE_VIDEO) {
      if (Pkt->duration > 0)
        Ist->NextDts += ff::av_rescale_q(Pkt->duration, st->time_base, TimeBaseQ);
      else if (st->avg_frame_rate.num && st->avg_frame_rate.den)
        Ist->NextDts += static_cast<int64_t>(AV_TIME_BASE / av_q2d(st->avg_frame_rate));
    } else if (Pkt->duration > 0) {
      Ist->NextDts += ff::av_rescale_q(Pkt->duration, st->time_base, TimeBaseQ);
    }
    Ist->Pts = Ist->Dts;
    Ist->NextPts = Ist->NextDts;
  }

  if (Pkt) {
    for (int i = FFirstActive; i <= FLastActive; i++) {
      TOutputStreamRec *ost = FOutputStreams[i];
      if (ost->SourceIndex != istIndex || ost->EncodingNeeded || !ost->StreamCopy)
        continue;
      if (!CheckOutputConstraints(Ist, ost))
        continue;
      DoStreamCopy(Ist, ost, Pkt);
    }
  }
  return ret;
}

// Sends a packet, then takes frames until the decoder has none left, so that it is ready for the
// next packet. One packet may give no frame, one or several. A stream whose decoder is not open is
// skipped without an error.
int TCustomFFmpeg::DecodePacket(TInputStreamRec *Ist, const AVPacket *Pkt, bool &GotOutput) {
  GotOutput = false;
  if (!Ist->DecoderOpened)
    return 0;
  int ret = ff::avcodec_send_packet(Ist->DecCtx, Pkt);
  if (ret < 0 && ret != AVERROR(EAGAIN) && ret != AVERROR_EOF)
    return ret;
  int frames = 0;
  while (true) {
    ret = ff::avcodec_receive_frame(Ist->DecCtx, Ist->DecodedFrame);
    if (ret == AVERROR(EAGAIN) || ret == AVERROR_EOF)
      break;
    if (ret < 0)
      return ret;
    frames++;
    if (frames == 2 && Ist->St->codecpar->codec_type != AVMEDIA_TYPE_AUDIO && Pkt)
      FFLogger().LogFmt(this, llDebug, "Multiple frames in a packet from stream %d", Ist->St->index);
    if (Ist->St->codecpar->codec_type == AVMEDIA_TYPE_AUDIO)
      HandleDecodedAudio(Ist, Ist->DecodedFrame);
    else
      HandleDecodedVideo(Ist, Ist->DecodedFrame);
    ff::av_frame_unref(Ist->DecodedFrame);
  }
  GotOutput = frames > 0;
  return 0;
}

// The seek point on the task's time line, after TsOffset: -ss 10 with a container start of 1.4 s
// gives -11.4 + 10 + 1.4 = 0. AV_NOPTS_VALUE says there is nothing to cut. It is worked out per
// frame because TsOffset can change.
int64_t TCustomFFmpeg::InputStartUs(const TInputStreamRec *Ist) const {
  const TInputFile *file = FInputFiles[Ist->FileIndex];
  if (file->StartTime == 0 || CopyTs)
    return AV_NOPTS_VALUE;
  int64_t startUs = file->TsOffset + file->StartTime;
  if (file->Ctx->start_time != AV_NOPTS_VALUE)
    startUs += file->Ctx->start_time;
  return startUs;
}

void TCustomFFmpeg::HandleDecodedAudio(TInputStreamRec *Ist, AVFrame *Frame) {
  AVStream *st = Ist->St;
  int rate = Frame->sample_rate;
  if (rate < 1)
    Fatal(Format("Sample rate %d invalid", rate));

  int64_t ts = Frame->best_effort_timestamp;
  if (ts != AV_NOPTS_VALUE) {
    Ist->Dts = Ist->NextDts = Ist->Pts = Ist->NextPts = ff::av_rescale_q(ts, st->time_base, TimeBaseQ);
  } else {
    ts = ff::av_rescale_q(Ist->Dts, TimeBaseQ, st->time_base);
  }
  // Counted with the full frame, before CutAudioBefore shortens it, as the next frame follows on
  // the uncut one: 1024 samples at 44,100 Hz add 23,219 microseconds.
  Ist->NextPts += static_cast<int64_t>(AV_TIME_BASE) * Frame->nb_samples / rate;
  Ist->NextDts += static_cast<int64_t>(AV_TIME_BASE) * Frame->nb_samples / rate;

  // An input -ss: the sound starts at the seek point, as the picture does.
  if (int64_t startUs = InputStartUs(Ist); startUs != AV_NOPTS_VALUE && ts != AV_NOPTS_VALUE)
    if (!CutAudioBefore(Frame, ts, st->time_base, startUs))
      return;

  // The hook gets the sample buffer itself, so it must not be shared. If the frame cannot be made
  // writable, the hook is passed over and the frame goes on unchanged.
  if (OnAudioHook && ff::av_frame_make_writable(Frame) >= 0) {
    int channels = Frame->ch_layout.nb_channels;
    int size = ff::av_get_bytes_per_sample(static_cast<AVSampleFormat>(Frame->format)) * Frame->nb_samples * channels;
    OnAudioHook(*this, Ist->Pts, Frame->data[0], size, rate, channels, static_cast<AVSampleFormat>(Frame->format));
  }

  bool changed = Ist->ResampleSampleFmt != Frame->format || Ist->ResampleSampleRate != rate ||
                 Ist->ResampleChannels != Frame->ch_layout.nb_channels ||
                 ff::av_channel_layout_compare(&Ist->ResampleLayout, &Frame->ch_layout) != 0;
  // A frame with only a channel count differs from a stored full layout though the sound is the
  // same. It gets the default layout and is compared again, so that no graph is rebuilt for
  // nothing.
  if (changed) {
    if (Frame->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC) {
      int channels = Frame->ch_layout.nb_channels;
      ff::av_channel_layout_uninit(&Frame->ch_layout);
      ff::av_channel_layout_default(&Frame->ch_layout, channels);
      if (Frame->ch_layout.order != AV_CHANNEL_ORDER_NATIVE)
        Fatal(Format("Unable to find default channel layout for Input Stream #%d.%d", Ist->FileIndex, st->index));
    }
    changed = Ist->ResampleSampleFmt != Frame->format || Ist->ResampleSampleRate != rate ||
              Ist->ResampleChannels != Frame->ch_layout.nb_channels ||
              ff::av_channel_layout_compare(&Ist->ResampleLayout, &Frame->ch_layout) != 0;
  }
  if (changed) {
    FFLogger().LogFmt(
        this, llInfo,
        "Input stream #%d:%d frame changed from rate:%d fmt:%s ch:%d chl:%s to rate:%d fmt:%s ch:%d chl:%s",
        Ist->FileIndex, st->index, Ist->ResampleSampleRate,
        Ist->ResampleSampleFmt >= 0 ? ff::av_get_sample_fmt_name(static_cast<AVSampleFormat>(Ist->ResampleSampleFmt))
                                    : "none",
        Ist->ResampleChannels, LayoutText(Ist->ResampleLayout).c_str(), rate,
        ff::av_get_sample_fmt_name(static_cast<AVSampleFormat>(Frame->format)), Frame->ch_layout.nb_channels,
        LayoutText(Frame->ch_layout).c_str());
    Ist->ResampleSampleFmt = Frame->format;
    Ist->ResampleSampleRate = rate;
    Ist->ResampleChannels = Frame->ch_layout.nb_channels;
    ff::av_channel_layout_uninit(&Ist->ResampleLayout);
    ff::av_channel_layout_copy(&Ist->ResampleLayout, &Frame->ch_layout);
    for (TInputFilter *ifl : Ist->Filters) {
      try {
        // Frames made by the old graph are encoded first, before the graph is configured anew.
        ReapFilters();
        ConfigureFilterGraph(ifl->Graph);
      } catch (const FFmpegException &) {
        Fatal("Error reinitializing filters!");
      }
    }
  }

  Frame->pts = ts == AV_NOPTS_VALUE ? AV_NOPTS_VALUE : ff::av_rescale_q(ts, st->time_base, AVRational{1, rate});
  size_t count = Ist->Filters.size();
  for (size_t i = 0; i < count; i++) {
    // All but the last filter keep their own reference: with three, the first two calls leave
    // Frame intact and the third takes it over.
    int flags = AV_BUFFERSRC_FLAG_PUSH | (i + 1 < count ? AV_BUFFERSRC_FLAG_KEEP_REF : 0);
    if (ff::av_buffersrc_add_frame_flags(Ist->Filters[i]->Filter, Frame, flags) < 0)
      Fatal("Failed to inject frame into filter network");
  }
}

void TCustomFFmpeg::HandleDecodedVideo(TInputStreamRec *Ist, AVFrame *Frame) {
  AVStream *st = Ist->St;
  int64_t best = Frame->best_effort_timestamp;
  int64_t durationUs = 0;
  if (Frame->pkt_duration > 0)
    durationUs = ff::av_rescale_q(Frame->pkt_duration, st->time_base, TimeBaseQ);
  else if (st->avg_frame_rate.num && st->avg_frame_rate.den)
    durationUs = static_cast<int64_t>(AV_TIME_BASE / av_q2d(st->avg_frame_rate));
  if (best != AV_NOPTS_VALUE) {
    Frame->pts = best;
    Ist->Pts = ff::av_rescale_q(best, st->time_base, TimeBaseQ);
    Ist->NextPts = Ist->Pts + durationUs;
  } else {
    // Without a time stamp the picture follows the one before: after 1.00 s at 25 fps it gets 1.04
    // s.
    Frame->pts = ff::av_rescale_q(Ist->NextPts, TimeBaseQ, st->time_base);
    Ist->Pts = Ist->NextPts;
    Ist->NextPts += durationUs;
  }
  if (DebugTs)
    FFLogger().LogFmt(this, llInfo,
                      "decoder -> ist_index:%d type:video frame_pts:%s frame_pts_time:%s best_effort_ts:%" PRId64
                      " best_effort_ts_time:%s keyframe:%d frame_type:%d",
                      static_cast<int>(std::find(FInputStreams.begin(), FInputStreams.end(), Ist) - FInputStreams.begin()),
                      TsText(Frame->pts).c_str(), TsTimeText(Frame->pts, st->time_base).c_str(), best,
                      TsTimeText(best, st->time_base).c_str(), Frame->key_frame, Frame->pict_type);

  // An input -ss: the pictures decoded on the way from the key frame before the seek point to it
  // are not part of the result (a picture nearer to the point than half its duration is).
  if (int64_t startUs = InputStartUs(Ist); startUs != AV_NOPTS_VALUE && Ist->Pts + durationUs / 2 < startUs)
    return;

  // Upright before anything else sees the picture: hooks, effects and the filters.
  if (Ist->Rotation) {
    if (!Ist->Turner)
      Ist->Turner = new TPictureTurner(Ist->Rotation, st->time_base,
                                       Ist->Filters.empty() ? SWS_BICUBIC : GraphSwsFlags(Ist->Filters[0]->Graph));
    if (Ist->Turner->Turn(Frame) < 0)
      Fatal(Ist->Turner->ErrorText());
  }

  // A chosen subtitle: the picture waits until the subtitles of its time have been read.
  TInputFile *file = FInputFiles[static_cast<size_t>(Ist->FileIndex)];
  // While pictures are waiting, new ones join the queue even without subtitles, or they would
  // overtake the older ones.
  if (file->BurntSubtitles || !file->HeldPictures.empty()) {
    AVFrame *held = ff::av_frame_alloc();
    if (!held)
      Fatal("Out of memory");
    // Moving the reference leaves Frame empty, so the unref in DecodePacket does not touch the
    // held picture.
    ff::av_frame_move_ref(held, Frame);
    file->HeldPictures.push_back({Ist, held, Ist->Pts});
    ReleaseHeldPictures(file, false);
    return;
  }
  SendDecodedVideo(Ist, Frame, Ist->Pts);
}

// Sends waiting pictures from the front, in order, until one is met whose subtitles may still
// come. A picture at 5.0 s goes out when the newest is at 6.0 s or later, when ReadPast confirms
// its time, when there are no subtitles to burn in, or when All is set.
void TCustomFFmpeg::ReleaseHeldPictures(TInputFile *File, bool All) {
  // How far a title stream carries pictures ahead of the subtitles shown with them, at most.
  constexpr int64_t SubtitleLagUs = 1000000;
  while (!File->HeldPictures.empty()) {
    TInputFile::THeldPicture picture = File->HeldPictures.front();
    const bool known = All || !File->BurntSubtitles ||
                       picture.PtsUs <= File->HeldPictures.back().PtsUs - SubtitleLagUs ||
                       File->BurntSubtitles->ReadPast(picture.PtsUs);
    if (!known)
      break;
    // Taken out of the queue before it is sent, so from here this method owns the frame and must
    // free it on an exception too; Cleanup no longer sees it.
    File->HeldPictures.pop_front();
    try {
      SendDecodedVideo(picture.Ist, picture.Frame, picture.PtsUs);
    } catch (...) {
      ff::av_frame_free(&picture.Frame);
      throw;
    }
    ff::av_frame_free(&picture.Frame);
  }
}

void TCustomFFmpeg::SendDecodedVideo(TInputStreamRec *Ist, AVFrame *Frame, int64_t PtsUs) {
  AVStream *st = Ist->St;
  // Comes before the comparison below, so that the graph is set up for the picture in the form
  // this step leaves it.
  PreProcessVideoFrame(Ist, Frame, PtsUs);

  if (Ist->ResampleWidth != Frame->width || Ist->ResampleHeight != Frame->height ||
      Ist->ResamplePixFmt != Frame->format) {
    FFLogger().LogFmt(this, llInfo, "Input stream #%d:%d frame changed from size:%dx%d fmt:%s to size:%dx%d fmt:%s",
                      Ist->FileIndex, st->index, Ist->ResampleWidth, Ist->ResampleHeight,
                      Ist->ResamplePixFmt >= 0 ? ff::av_get_pix_fmt_name(static_cast<AVPixelFormat>(Ist->ResamplePixFmt))
                                               : "none",
                      Frame->width, Frame->height, ff::av_get_pix_fmt_name(static_cast<AVPixelFormat>(Frame->format)));
    Ist->ResampleWidth = Frame->width;
    Ist->ResampleHeight = Frame->height;
    Ist->ResamplePixFmt = Frame->format;
    for (TInputFilter *ifl : Ist->Filters) {
      try {
        ReapFilters();
        ConfigureFilterGraph(ifl->Graph);
      } catch (const FFmpegException &) {
        Fatal("Error reinitializing filters!");
      }
    }
  }

  size_t count = Ist->Filters.size();
  for (size_t i = 0; i < count; i++) {
    int flags = AV_BUFFERSRC_FLAG_PUSH | (i + 1 < count ? AV_BUFFERSRC_FLAG_KEEP_REF : 0);
    if (EngineSendFrame(Ist->Filters[i]->Graph->Engine, Ist->Filters[i]->Filter, Frame, flags) < 0)
      Fatal("Failed to inject frame into filter network");
  }
}

int TCustomFFmpeg::DecodeSubtitle(TInputStreamRec *Ist, const AVPacket *Pkt, bool &GotOutput) {
  GotOutput = false;
  if (!Pkt || !Ist->DecoderOpened)
    return 0;
  AVSubtitle sub{};
  int got = 0;
  int ret = ff::avcodec_decode_subtitle2(Ist->DecCtx, &sub, &got, const_cast<AVPacket *>(Pkt));
  if (ret < 0 || !got)
    return ret < 0 ? ret : 0;
  GotOutput = true;
  int istIndex = static_cast<int>(std::find(FInputStreams.begin(), FInputStreams.end(), Ist) - FInputStreams.begin());
  TInputFile *file = FInputFiles[static_cast<size_t>(Ist->FileIndex)];
  const bool burn = file->BurntSubtitles && file->BurnSubtitleIndex == istIndex;
  if (Ist->FixSubDuration) {
    if (!Ist->HasPrevSub) {
      // Each subtitle is held back until the next one shows when it must end. sub is not freed on
      // this path, as PrevSub has taken over its rectangles.
      Ist->PrevSub = sub;
      Ist->PrevSubPts = Ist->Pts;
      Ist->HasPrevSub = true;
      return 0;
    }
    // In milliseconds, like end_display_time. Held since 10.0 s with 5000 ms and followed at 12.5
    // s, the old subtitle is cut to 2500 ms. The swap then sends the old one on and holds the new
    // one.
    int end = static_cast<int>(ff::av_rescale(Ist->Pts - Ist->PrevSubPts, 1000, AV_TIME_BASE));
    if (end < static_cast<int>(Ist->PrevSub.end_display_time)) {
      FFLogger().LogFmt(this, llDebug, "Subtitle duration reduced from %d to %d", Ist->PrevSub.end_display_time, end);
      Ist->PrevSub.end_display_time = end;
    }
    std::swap(sub, Ist->PrevSub);
    Ist->PrevSubPts = Ist->Pts;
  }
  // Where it shows in the input's pictures, before the outputs rewrite its times.
  int64_t burnStartUs = 0, burnEndUs = 0;
  const bool burnable = burn && TSubtitleTimeline::DisplayTimes(sub, burnStartUs, burnEndUs);
  const unsigned rectCount = sub.num_rects;
  for (int i = FFirstActive; i <= FLastActive; i++) {
    TOutputStreamRec *ost = FOutputStreams[i];
    if (ost->SourceIndex != istIndex || !ost->EncodingNeeded ||
        ost->St->codecpar->codec_type != AVMEDIA_TYPE_SUBTITLE || !CheckOutputConstraints(Ist, ost))
      continue;
    DoSubtitleOut(ost, Ist, &sub);
  }
  if (burnable) {
    sub.num_rects = rectCount; // an output may have sent it as a clearing packet
    file->BurntSubtitles->Add(sub, burnStartUs, burnEndUs);
  }
  ff::avsubtitle_free(&sub);
  return 0;
}

void TCustomFFmpeg::DoSubtitleOut(TOutputStreamRec *Ost, TInputStreamRec *Ist, AVSubtitle *Sub) {
  (void)Ist;
  if (Sub->pts == AV_NOPTS_VALUE) {
    if (ExitOnError)
      Fatal("Subtitle packets must have a pts");
    FFLogger().Log(this, llError, "Subtitle packets must have a pts");
    return;
  }
  if (!Ost->EncoderOpened)
    return;
  TOutputFile *of = FOutputFiles[Ost->FileIndex];
  AVCodecContext *enc = Ost->EncCtx;
  // A DVB subtitle is taken down by a second packet without rectangles, so it is encoded twice:
  // once to show and once to clear. Other codecs get a single packet.
  int count = enc->codec_id == AV_CODEC_ID_DVB_SUBTITLE ? 2 : 1;
  int64_t pts = Sub->pts - of->StartTime;
  for (int i = 0; i < count; i++) {
    // In the first round this moves the display delay into the pts: pts 10 s, start 500 ms and end
    // 3500 ms become 10.5 s, 0 and 3000 ms.
    Sub->pts = pts + ff::av_rescale_q(Sub->start_display_time, AVRational{1, 1000}, TimeBaseQ);
    Sub->end_display_time -= Sub->start_display_time;
    Sub->start_display_time = 0;
    if (i == 1)
      Sub->num_rects = 0;
    AVPacket *pkt = FEncPkt;
    // The encoder writes straight into this buffer, so its 1 MiB is the limit for one encoded
    // subtitle. The real size is set once encoding is done.
    if (ff::av_new_packet(pkt, 1 << 20) < 0)
      Fatal("Subtitle encoding failed");
    int size = ff::avcodec_encode_subtitle(enc, pkt->data, pkt->size, Sub);
    if (size < 0) {
      ff::av_packet_unref(pkt);
      Fatal("Subtitle encoding failed");
    }
    pkt->size = size;
    pkt->pts = ff::av_rescale_q(Sub->pts, TimeBaseQ, Ost->St->time_base);
    pkt->duration = ff::av_rescale_q(Sub->end_display_time, AVRational{1, 1000}, Ost->St->time_base);
    // 90 ticks per millisecond fit a 90 kHz stream time base. For a subtitle without a delay that
    // shows for 3000 ms, the clearing packet comes 270,000 ticks after the first.
    if (enc->codec_id == AV_CODEC_ID_DVB_SUBTITLE)
      pkt->pts += 90 * (i == 0 ? Sub->start_display_time : Sub->end_display_time);
    pkt->dts = pkt->pts;
    FSubtitleSize += size;
    WriteFrame(of->Ctx, pkt, Ost);
  }
}

// The null frame sent here marks the end of a filter input. The flag lets it go out once, and
// inputs that have no filter yet are passed over.
void TCustomFFmpeg::SendEofToFilters(TInputStreamRec *Ist) {
  if (Ist->EofSentToFilters)
    return;
  Ist->EofSentToFilters = true;
  for (TInputFilter *ifl : Ist->Filters) {
    if (!ifl->Filter)
      continue;
    int ret = EngineSendFrame(ifl->Graph->Engine, ifl->Filter, nullptr, AV_BUFFERSRC_FLAG_PUSH);
    if (ret < 0 && ret != AVERROR_EOF)
      FFLogger().Log(this, llWarning, "Error closing a filter input: " + ErrText(ret));
  }
}

void TCustomFFmpeg::FlushDecoders(int FileIndex, bool OnlyNotAtEof) {
  for (TInputStreamRec *ist : FInputStreams) {
    if (FileIndex >= 0 && ist->FileIndex != FileIndex)
      continue;
    if (OnlyNotAtEof && FInputFiles[ist->FileIndex]->EofReached)
      continue;
    if (ist->DecodingNeeded && !ist->DecoderFlushed)
      ProcessInputPacket(ist, nullptr);
  }
}

// Empties the sinks of the active streams into their encoders. NO_REQUEST takes only frames
// already waiting there, so this does not set the filters working and can also be called just
// before a graph is rebuilt.
int TCustomFFmpeg::ReapFilters() {
  for (int i = FFirstActive; i <= FLastActive; i++) {
    TOutputStreamRec *ost = FOutputStreams[i];
    if (!ost->Filter || !ost->Filter->Filter)
      continue;
    AVFilterContext *sink = ost->Filter->Filter;
    TOutputFile *of = FOutputFiles[ost->FileIndex];
    AVCodecContext *enc = ost->EncCtx;
    while (true) {
      AVFrame *frame = FFilteredFrame;
      ff::av_frame_unref(frame);
      int ret = ff::av_buffersink_get_frame_flags(sink, frame, AV_BUFFERSINK_FLAG_NO_REQUEST);
      if (ret < 0) {
        if (ret != AVERROR(EAGAIN) && ret != AVERROR_EOF)
          FFLogger().Log(this, llWarning, "Error in av_buffersink_get_buffer_ref(): " + ErrText(ret));
        break;
      }
      // The sink is emptied even for a finished stream, with the frames thrown away; left there,
      // they would pile up in memory.
      if (ost->Finished || !ost->EncoderOpened) {
        ff::av_frame_unref(frame);
        continue;
      }
      if (frame->pts != AV_NOPTS_VALUE) {
        AVRational tb = ff::av_buffersink_get_time_base(sink);
        // From the sink's unit to the encoder's, with the output's -ss as the new zero. Frames
        // before that point become negative and are dropped.
        frame->pts = ff::av_rescale_q(frame->pts, tb, enc->time_base) -
                     ff::av_rescale_q(of->StartTime, TimeBaseQ, enc->time_base);
        if (of->StartTime && frame->pts < 0) {
          ff::av_frame_unref(frame);
          continue;
        }
      }
      if (enc->codec_type == AVMEDIA_TYPE_VIDEO) {
        if (!ost->ApplyAspect && ost->JoinFirstOst < 0) // join segments keep the first one's shape
          enc->sample_aspect_ratio = frame->sample_aspect_ratio;
        frame->quality = enc->global_quality;
        DoVideoOut(ost, frame);
      } else if (enc->codec_type == AVMEDIA_TYPE_AUDIO) {
        DoAudioOut(ost, frame);
      }
      ff::av_frame_unref(frame);
    }
  }
  return 0;
}

// False once the next frame would start at or beyond -t, and the stream is closed then. At 25 fps
// with -t 10 and FirstPts 0, SyncOpts 249 passes and 250 closes, so 250 pictures fit.
bool TCustomFFmpeg::CheckRecordingTime(TOutputStreamRec *Ost) {
  TOutputFile *of = FOutputFiles[Ost->FileIndex];
  if (of->RecordingTime != INT64_MAX &&
      ff::av_compare_ts(Ost->SyncOpts - Ost->FirstPts, Ost->EncCtx->time_base, of->RecordingTime, TimeBaseQ) >= 0) {
    CloseOutputStream(Ost);
    return false;
  }
  return true;
}

// Only marks the stream; its encoder is drained later by FlushEncoders. With Shortest, the first
// stream to end takes the other active ones of its file with it.
void TCustomFFmpeg::CloseOutputStream(TOutputStreamRec *Ost) {
  TOutputFile *of = FOutputFiles[Ost->FileIndex];
  Ost->Finished = true;
  if (of->Shortest)
    for (int i = FFirstActive; i <= FLastActive; i++)
      if (FOutputStreams[i]->FileIndex == Ost->FileIndex)
        FOutputStreams[i]->Finished = true;
}

// Decides how often the picture is written, then runs hooks, preview and encoder for each
// repetition. SyncOpts is the time of the next output picture in the encoder's time base.
void TCustomFFmpeg::DoVideoOut(TOutputStreamRec *Ost, AVFrame *Frame) {
  AVCodecContext *enc = Ost->EncCtx;
  TOutputFile *of = FOutputFiles[Ost->FileIndex];
  AVFormatContext *oc = of->Ctx;
  TInputStreamRec *ist = Ost->SourceIndex >= 0 ? FInputStreams[Ost->SourceIndex] : nullptr;

  double duration = 0;
  if (ist && ist->St->start_time != AV_NOPTS_VALUE && Ost->FrameRate.num)
    duration = 1 / (av_q2d(Ost->FrameRate) * av_q2d(enc->time_base));

  int syncMethod = VideoSyncMethod;
  // Automatic: constant frame rate unless the muxer takes variable rates (AVI does not, so a
  // picture missing in the source is repeated there).
  if (syncMethod == -1)
    syncMethod = (oc->oformat->flags & AVFMT_VARIABLE_FPS) ? ((oc->oformat->flags & AVFMT_NOTIMESTAMPS) ? 0 : 2) : 1;

  double syncIpts;
  if (Frame->pts != AV_NOPTS_VALUE)
    syncIpts = static_cast<double>(Frame->pts);
  else if (syncMethod == 0 && ist)
    syncIpts = std::round((ist->Pts - of->StartTime) / static_cast<double>(AV_TIME_BASE) / av_q2d(enc->time_base));
  else
    syncIpts = static_cast<double>(Ost->SyncOpts);

  // How far the end of this picture lies beyond the next free slot; with a duration of 1, a delta
  // of 1 is in step. For SyncOpts 10 at constant rate, pts 12 gives 3 and fills slots 10, 11 and
  // 12; pts 8 gives -1 and is still written once; pts 7 gives -2 and is dropped.
  double delta = syncIpts - Ost->SyncOpts + duration;
  int64_t frames = 1;
  switch (syncMethod) {
  case 0:
  case 255:
    Ost->SyncOpts = std::llround(syncIpts);
    break;
  case 1:
    if (delta < -1.1)
      frames = 0;
    else if (delta > 1.1)
      frames = std::llround(delta);
    break;
  case 2:
    // Variable rate repeats nothing: a later picture moves SyncOpts to its own time and leaves a
    // gap. Pictures too far behind are dropped so that times do not run backwards.
    if (delta <= -0.6)
      frames = 0;
    else if (delta > 0.6)
      Ost->SyncOpts = std::llround(syncIpts);
    break;
  default:
    Fatal("Never occur");
  }
  // Keeps repetitions within the frame limit: with 98 of 100 written, a picture due 5 times is
  // written twice.
  frames = std::min(frames, Ost->MaxFrames - Ost->FrameNumber);
  if (frames <= 0) {
    FDropFrames++;
    FReportOnce = true;
    FFLogger().Log(this, llVerbose, "*** drop!");
    return;
  }
  if (frames > 1) {
    if (frames > DtsErrorThreshold * 30) {
      FFLogger().LogFmt(this, llError, "%d frame duplication too large, skipping", static_cast<int>(frames - 1));
      FDropFrames++;
      return;
    }
    FDupFrames += static_cast<int>(frames - 1);
    FReportOnce = true;
    FFLogger().LogFmt(this, llVerbose, "*** %d dup!", static_cast<int>(frames - 1));
  }

  for (int64_t i = 0; i < frames && !FBroken.load(); i++) {
    if (!CheckRecordingTime(Ost))
      return;
    AVFrame *picture = Frame;
    picture->pts = Ost->SyncOpts;
    if (Ost->TopFieldFirst >= 0) {
      picture->interlaced_frame = 1;
      picture->top_field_first = Ost->TopFieldFirst;
    } else if (ist && ist->TopFieldFirst >= 0) {
      picture->top_field_first = ist->TopFieldFirst;
    }
    picture->quality = enc->global_quality;
    picture->pict_type = AV_PICTURE_TYPE_NONE;
    if (Ost->ForcedKfIndex < Ost->ForcedKfPts.size() && picture->pts >= Ost->ForcedKfPts[Ost->ForcedKfIndex]) {
      picture->pict_type = AV_PICTURE_TYPE_I;
      Ost->ForcedKfIndex++;
    }
    int64_t ptsUs = ff::av_rescale_q(Ost->SyncOpts, enc->time_base, TimeBaseQ);
    int frameNumber = static_cast<int>(Ost->FrameNumber + 1);
    OutputHooks(Ost, picture, ptsUs, frameNumber);
    if (Preview() || PreviewBitmap())
      DoPreview(picture, ptsUs, frameNumber);
    EncodeAndWrite(Ost, picture, "Video");
    // Counted up after encoding, because EncodeAndWrite and DoVideoStats work with the number of
    // the picture being written.
    Ost->SyncOpts++;
    Ost->FrameNumber++;
  }
}

void TCustomFFmpeg::DoAudioOut(TOutputStreamRec *Ost, AVFrame *Frame) {
  if (!CheckRecordingTime(Ost))
    return;
  // With a negative AudioSyncMethod the samples are simply counted: frames of 1024 get 0, 1024,
  // 2048, whatever the source says. Otherwise a gap in the source stays in the time stamps.
  if (Frame->pts == AV_NOPTS_VALUE || AudioSyncMethod < 0)
    Frame->pts = Ost->SyncOpts;
  Ost->SyncOpts = Frame->pts + Frame->nb_samples;
  EncodeAndWrite(Ost, Frame, "Audio");
}

// Sends a frame to the encoder and writes each packet that comes out; a null Frame drains it.
// Encoders may hold frames back, so a packet need not belong to the frame just sent.
void TCustomFFmpeg::EncodeAndWrite(TOutputStreamRec *Ost, AVFrame *Frame, const char *Kind) {
  AVCodecContext *enc = Ost->EncCtx;
  TOutputFile *of = FOutputFiles[Ost->FileIndex];
  bool video = enc->codec_type == AVMEDIA_TYPE_VIDEO;
  auto failText = [&]() -> std::string {
    if (!Frame)
      return Format("%s encoding failed", Kind);
    return video ? "Video encoding failed" : "Audio encoding failed (avcodec_encode_audio2)";
  };
  int ret = ff::avcodec_send_frame(enc, Frame);
  if (ret < 0 && !(ret == AVERROR_EOF && !Frame))
    Fatal(failText());
  AVPacket *pkt = FEncPkt;
  while (true) {
    ret = ff::avcodec_receive_packet(enc, pkt);
    if (ret == AVERROR(EAGAIN) || ret == AVERROR_EOF)
      break;
    if (ret < 0)
      Fatal(failText());
    if (video) {
      FVideoSize += pkt->size;
      size_t sdSize = 0;
      // Layout as read here: quality in bytes 0 to 3, picture type in byte 4, number of error sums
      // in byte 5, then the sums from byte 8 on with 8 bytes each. The sums are added up over the
      // pictures for the PSNR figures.
      if (const uint8_t *sd = ff::av_packet_get_side_data(pkt, AV_PKT_DATA_QUALITY_STATS, &sdSize)) {
        if (sdSize >= 5) {
          Ost->QualityLast = static_cast<int>(ReadLE(sd, 4));
          Ost->PictTypeLast = sd[4];
          int errors = std::min<int>(sd[5], 4);
          for (int k = 0; k < errors && 8 + 8 * k + 8 <= static_cast<int>(sdSize); k++)
            Ost->Error[k] += static_cast<double>(ReadLE(sd + 8 + 8 * k, 8));
        }
      }
      if (!VStatsFilename.empty())
        DoVideoStats(Ost, pkt->size);
    } else {
      FAudioSize += pkt->size;
    }
    if (Ost->LogFile && enc->stats_out)
      std::fputs(enc->stats_out, Ost->LogFile);
    // Without AV_CODEC_CAP_DELAY a packet comes straight from the frame just sent. For video,
    // SyncOpts is still the time of that picture at this point.
    if (pkt->pts == AV_NOPTS_VALUE && !(enc->codec->capabilities & AV_CODEC_CAP_DELAY))
      pkt->pts = Ost->SyncOpts;
    ff::av_packet_rescale_ts(pkt, enc->time_base, Ost->St->time_base);
    if (FJoinMode) {
      // A segment's packets must follow the previous segment's. Both stamps move by the same,
      // lasting amount: raising each one on its own would scramble the order in which an encoder
      // with B-frames has its pictures shown.
      if (pkt->dts != AV_NOPTS_VALUE) {
        pkt->dts += Ost->JoinTsShift;
        if (pkt->pts != AV_NOPTS_VALUE)
          pkt->pts += Ost->JoinTsShift;
        if (Ost->LastWrittenDts != AV_NOPTS_VALUE && pkt->dts <= Ost->LastWrittenDts) {
          // Last dts 1000 and a packet at 996 give more = 5: the packet moves to 1001, and one at
          // 999 after it moves to 1004, with pts shifted by the same 5 each time.
          const int64_t more = Ost->LastWrittenDts + 1 - pkt->dts;
          Ost->JoinTsShift += more;
          pkt->dts += more;
          if (pkt->pts != AV_NOPTS_VALUE)
            pkt->pts += more;
        }
      } else if (pkt->pts != AV_NOPTS_VALUE) {
        pkt->pts += Ost->JoinTsShift;
        if (Ost->LastWrittenPts != AV_NOPTS_VALUE && pkt->pts <= Ost->LastWrittenPts) {
          Ost->JoinTsShift += Ost->LastWrittenPts + 1 - pkt->pts;
          pkt->pts = Ost->LastWrittenPts + 1;
        }
      }
      if (pkt->pts != AV_NOPTS_VALUE && pkt->dts != AV_NOPTS_VALUE && pkt->pts < pkt->dts)
        pkt->pts = pkt->dts;
    }
    if (DebugTs)
      FFLogger().LogFmt(this, llInfo,
                        video ? "encoder -> type:video pkt_pts:%s pkt_pts_time:%s pkt_dts:%s pkt_dts_time:%s"
                              : "encoder -> type:audio pkt_pts:%s pkt_pts_time:%s pkt_dts:%s pkt_dts_time:%s",
                        TsText(pkt->pts).c_str(), TsTimeText(pkt->pts, Ost->St->time_base).c_str(),
                        TsText(pkt->dts).c_str(), TsTimeText(pkt->dts, Ost->St->time_base).c_str());
    WriteFrame(of->Ctx, pkt, Ost);
  }
}

bool TCustomFFmpeg::CheckOutputConstraints(TInputStreamRec *Ist, TOutputStreamRec *Ost) {
  TOutputFile *of = FOutputFiles[Ost->FileIndex];
  if (Ost->Finished)
    return false;
  if (of->StartTime && Ist->Pts < of->StartTime)
    return false;
  return true;
}

void TCustomFFmpeg::DoStreamCopy(TInputStreamRec *Ist, TOutputStreamRec *Ost, const AVPacket *Pkt) {
  TOutputFile *of = FOutputFiles[Ost->FileIndex];
  // A copied stream normally begins with a key frame, since pictures that refer to an earlier one
  // cannot be decoded without it.
  if (!Ost->FrameNumber && !(Pkt->flags & AV_PKT_FLAG_KEY) && !Ost->CopyInitialNonkeyframes)
    return;
  if (!Ost->FrameNumber && Ist->Pts < of->StartTime && !Ost->CopyPriorStart)
    return;
  if (of->RecordingTime != INT64_MAX && Ist->Pts >= of->RecordingTime + of->StartTime) {
    CloseOutputStream(Ost);
    return;
  }
  AVPacket *opkt = FEncPkt;
  // A new reference to the same data, so that the changed times stay out of Pkt, which other
  // outputs may still copy.
  if (ff::av_packet_ref(opkt, Pkt) < 0)
    Fatal("Out of memory");
  AVRational itb = Ist->St->time_base, otb = Ost->St->time_base;
  int64_t startTb = ff::av_rescale_q(of->StartTime, TimeBaseQ, otb);
  AVMediaType type = Ost->St->codecpar->codec_type;
  if (type == AVMEDIA_TYPE_AUDIO)
    FAudioSize += Pkt->size;
  else if (type == AVMEDIA_TYPE_VIDEO) {
    FVideoSize += Pkt->size;
    Ost->SyncOpts++;
  } else if (type == AVMEDIA_TYPE_SUBTITLE)
    FSubtitleSize += Pkt->size;
  opkt->pts = Pkt->pts != AV_NOPTS_VALUE ? ff::av_rescale_q(Pkt->pts, itb, otb) - startTb : AV_NOPTS_VALUE;
  // A missing dts is replaced with the stream's own clock, so that the muxer and ChooseOutput have
  // a time to go by.
  opkt->dts = Pkt->dts == AV_NOPTS_VALUE ? ff::av_rescale_q(Ist->Dts, TimeBaseQ, otb)
                                         : ff::av_rescale_q(Pkt->dts, itb, otb);
  opkt->dts -= startTb;
  opkt->duration = ff::av_rescale_q(Pkt->duration, itb, otb);
  if (FJoinMode) {
    if (opkt->dts != AV_NOPTS_VALUE && Ost->LastWrittenDts != AV_NOPTS_VALUE && opkt->dts <= Ost->LastWrittenDts) {
      int64_t shift = Ost->LastWrittenDts + 1 - opkt->dts;
      opkt->dts += shift;
      if (opkt->pts != AV_NOPTS_VALUE)
        opkt->pts += shift;
    }
  }
  WriteFrame(of->Ctx, opkt, Ost);
}

// Last checks on a packet before the muxer: dts must not fall back, and the frame limit must hold.
// It takes over the content of Pkt, either passing it on or releasing it.
void TCustomFFmpeg::WriteFrame(AVFormatContext *S, AVPacket *Pkt, TOutputStreamRec *Ost) {
  AVMediaType type = Ost->St->codecpar->codec_type;
  bool av = type == AVMEDIA_TYPE_AUDIO || type == AVMEDIA_TYPE_VIDEO;
  if ((type == AVMEDIA_TYPE_VIDEO && VideoSyncMethod == 255) || (type == AVMEDIA_TYPE_AUDIO && AudioSyncMethod < 0))
    Pkt->pts = Pkt->dts = AV_NOPTS_VALUE;

  if (av && Pkt->dts != AV_NOPTS_VALUE && Ost->LastMuxDts != AV_NOPTS_VALUE) {
    // A strict format wants each dts above the last one; the others accept equal values. With last
    // dts 100 and a packet of dts 98 and pts 99 in a strict format, max is 101 and both become
    // 101.
    bool strict = !(S->oformat->flags & (AVFMT_TS_NONSTRICT | AVFMT_NOTIMESTAMPS));
    int64_t max = Ost->LastMuxDts + (strict ? 1 : 0);
    if (Pkt->dts < max) {
      TLogLevel level = (max - Pkt->dts > 2 || type == AVMEDIA_TYPE_VIDEO) ? llWarning : llDebug;
      FFLogger().LogFmt(this, level, "st:%d PTS: %" PRId64 " DTS: %" PRId64 " < %" PRId64 " invalid, clipping",
                        Ost->St->index, Pkt->pts, Pkt->dts, max);
      if (Pkt->pts >= Pkt->dts)
        Pkt->pts = std::max(Pkt->pts, max);
      Pkt->dts = max;
    }
  }

  // Audio encoders may split packets; video frames are counted where they are encoded.
  if (!(type == AVMEDIA_TYPE_VIDEO && Ost->EncodingNeeded)) {
    if (Ost->FrameNumber >= Ost->MaxFrames) {
      ff::av_packet_unref(Pkt);
      return;
    }
    Ost->FrameNumber++;
  }
  WritePacketToMuxer(S, Pkt, Ost);
}

void TCustomFFmpeg::WritePacketToMuxer(AVFormatContext *S, AVPacket *Pkt, TOutputStreamRec *Ost) {
  Pkt->stream_index = Ost->St->index;
  auto mux = [&](AVPacket *p) {
    if (DebugTs)
      FFLogger().LogFmt(this, llInfo, "muxer <- type:%s pkt_pts:%s pkt_pts_time:%s pkt_dts:%s pkt_dts_time:%s",
                        ff::av_get_media_type_string(Ost->St->codecpar->codec_type), TsText(p->pts).c_str(),
                        TsTimeText(p->pts, Ost->St->time_base).c_str(), TsText(p->dts).c_str(),
                        TsTimeText(p->dts, Ost->St->time_base).c_str());
    // Noted before the write, because av_interleaved_write_frame takes the packet's data and
    // leaves p blank.
    if (p->dts != AV_NOPTS_VALUE)
      Ost->LastMuxDts = p->dts;
    else if (p->pts != AV_NOPTS_VALUE)
      Ost->LastMuxDts = p->pts;
    // The maximum is kept because, with B-frames, the pts of successive packets go up and down.
    if (p->pts != AV_NOPTS_VALUE)
      Ost->LastWrittenPts = std::max(Ost->LastWrittenPts == AV_NOPTS_VALUE ? p->pts : Ost->LastWrittenPts, p->pts);
    if (p->dts != AV_NOPTS_VALUE)
      Ost->LastWrittenDts = p->dts;
    int64_t endTs = p->pts != AV_NOPTS_VALUE ? p->pts : p->dts;
    if (endTs != AV_NOPTS_VALUE) {
      int64_t endUs = ff::av_rescale_q(endTs + std::max<int64_t>(p->duration, 0), Ost->St->time_base, TimeBaseQ);
      if (Ost->LastPosUs == AV_NOPTS_VALUE || endUs > Ost->LastPosUs)
        Ost->LastPosUs = endUs;
    }
    Ost->EncodedBytes += p->size;
    ArmWriteTimeout();
    int ret = ff::av_interleaved_write_frame(S, p);
    if (ret < 0) {
      ff::av_packet_unref(p);
      // A stop request breaks the write on purpose: the task ends normally and writes its trailer.
      if (ret == AVERROR_EXIT && FBroken.load())
        return;
      Fatal("av_interleaved_write_frame(): " + ErrText(ret) + ". " + CheckLogHelp);
    }
  };
  if (!Ost->Bsf) {
    mux(Pkt);
    return;
  }
  // The filter may work in units of its own, so times are converted on the way in and back on the
  // way out. Sending passes the data to the filter, which frees Pkt for the results; one packet in
  // can give none or several out.
  ff::av_packet_rescale_ts(Pkt, Ost->St->time_base, Ost->Bsf->time_base_in);
  int ret = ff::av_bsf_send_packet(Ost->Bsf, Pkt);
  if (ret < 0) {
    ff::av_packet_unref(Pkt);
    Fatal(Format("Failed to open bitstream filter %s for stream %d with codec %s", Ost->BsfText.c_str(),
                 Ost->St->index, Ost->StreamCopy ? "copy" : (Ost->Enc ? Ost->Enc->name : "?")));
  }
  while ((ret = ff::av_bsf_receive_packet(Ost->Bsf, Pkt)) >= 0) {
    ff::av_packet_rescale_ts(Pkt, Ost->Bsf->time_base_out, Ost->St->time_base);
    Pkt->stream_index = Ost->St->index;
    mux(Pkt);
  }
  if (ret != AVERROR(EAGAIN) && ret != AVERROR_EOF)
    Fatal(Format("Failed to open bitstream filter %s for stream %d with codec %s", Ost->BsfText.c_str(),
                 Ost->St->index, Ost->StreamCopy ? "copy" : (Ost->Enc ? Ost->Enc->name : "?")));
}

// Drains each active audio and video encoder once; after the null frame an encoder accepts no more
// frames. Subtitles are encoded directly in DoSubtitleOut and have nothing to drain.
void TCustomFFmpeg::FlushEncoders() {
  for (int i = FFirstActive; i <= FLastActive; i++) {
    TOutputStreamRec *ost = FOutputStreams[i];
    if (!ost->EncodingNeeded || !ost->EncoderOpened || ost->EncoderFlushed)
      continue;
    AVMediaType type = ost->EncCtx->codec_type;
    if (type != AVMEDIA_TYPE_AUDIO && type != AVMEDIA_TYPE_VIDEO)
      continue;
    ost->EncoderFlushed = true;
    EncodeAndWrite(ost, nullptr, type == AVMEDIA_TYPE_AUDIO ? "Audio" : "Video");
  }
}

void TCustomFFmpeg::DoVideoStats(TOutputStreamRec *Ost, int FrameSize) {
  if (!FVStatsFile) {
    FVStatsFile = std::fopen(VStatsFilename.c_str(), "w");
    if (!FVStatsFile)
      Fatal("fopen fail: " + VStatsFilename);
  }
  AVCodecContext *enc = Ost->EncCtx;
  int frameNumber = static_cast<int>(Ost->FrameNumber + 1);
  double q = Ost->QualityLast >= 0 ? Ost->QualityLast / static_cast<double>(FF_QP2LAMBDA) : 0;
  std::fprintf(FVStatsFile, "frame= %5d q= %2.1f ", frameNumber, q);
  if (DoPsnr && Ost->PictTypeLast) {
    double err = Ost->Error[0] / (enc->width * enc->height * 255.0 * 255.0);
    std::fprintf(FVStatsFile, "PSNR= %6.2f ", err > 0 ? -10.0 * std::log10(err) : 99.0);
  }
  std::fprintf(FVStatsFile, "f_size= %6d ", FrameSize);
  double ti1 = Ost->SyncOpts * av_q2d(enc->time_base);
  if (ti1 < 0.01)
    ti1 = 0.01;
  // The rate if each picture were this big: 10,000 bytes with a time base of 1/25 give 2000
  // kbits/s.
  double bitrate = (FrameSize * 8) / av_q2d(enc->time_base) / 1000.0;
  double avgBitrate = static_cast<double>(FVideoSize) * 8 / ti1 / 1000.0;
  std::fprintf(FVStatsFile, "s_size= %8.0fkB time= %0.3f br= %7.1fkbits/s avg_br= %7.1fkbits/s ",
               static_cast<double>(FVideoSize) / 1024, ti1, bitrate, avgBitrate);
  std::fprintf(FVStatsFile, "type= %c\n",
               ff::av_get_picture_type_char(static_cast<AVPictureType>(Ost->PictTypeLast ? Ost->PictTypeLast : 1)));
}

// ---------------------------------------------------------------------------------------------
// Progress

void TCustomFFmpeg::PrintReport(bool IsLastReport, int FileIndex, int64_t TimerStart, int64_t CurTime) {
  if (!PrintStats && !IsLastReport && !ProgressAVIO && !OnProgress)
    return;
  if (!IsLastReport) {
    // The first call only starts the interval. Later reports come no closer together than
    // ProgressIntervalUs, except for the last one, which is not held back.
    if (FLastReportTime == -1) {
      FLastReportTime = CurTime;
      return;
    }
    if (CurTime - FLastReportTime < ProgressIntervalUs)
      return;
    FLastReportTime = CurTime;
  }
  if (FOutputFiles.empty())
    return;

  AVFormatContext *oc = FOutputFiles[0]->Ctx;
  int64_t totalSize = 0;
  if (oc->pb) {
    // An output that cannot tell its size, such as a pipe, is measured by its write position
    // instead.
    totalSize = ff::avio_size(oc->pb);
    if (totalSize <= 0)
      totalSize = ff::avio_seek(oc->pb, 0, SEEK_CUR);
    if (totalSize < 0)
      totalSize = 0;
  }

  int first = 0, last = static_cast<int>(FOutputStreams.size()) - 1;
  if (FJoinMode && FStreamsPerInput > 0) {
    int seg = FileIndex < 0 ? static_cast<int>(FInputFiles.size()) - 1 : FileIndex;
    first = seg * FStreamsPerInput;
    last = first + FStreamsPerInput - 1;
  }

  std::string buf;
  std::string progress;
  bool videoSeen = false;
  int frameNumber = 0;
  float fps = 0;
  float q = -1;
  // Marks that no stream has a position yet. It is one above INT64_MIN, which has no positive
  // counterpart.
  int64_t pts = INT64_MIN + 1;
  int64_t lastStreamUs = 0;
  for (int i = first; i <= last && i < static_cast<int>(FOutputStreams.size()); i++) {
    TOutputStreamRec *ost = FOutputStreams[i];
    AVCodecContext *enc = ost->EncCtx;
    float sq = (!ost->StreamCopy && ost->QualityLast >= 0) ? ost->QualityLast / static_cast<float>(FF_QP2LAMBDA) : -1;
    if (videoSeen && enc->codec_type == AVMEDIA_TYPE_VIDEO) {
      buf += Format("q=%2.1f ", sq);
      progress += Format("stream_%d_%d_q=%.1f\n", ost->FileIndex, ost->Index, sq);
    }
    if (!videoSeen && enc->codec_type == AVMEDIA_TYPE_VIDEO && !ost->StreamCopy) {
      float t = (CurTime - TimerStart) / 1000000.0f;
      frameNumber = static_cast<int>(ost->FrameNumber);
      fps = t > 1 ? frameNumber / t : 0;
      q = sq;
      buf += Format("frame=%5d fps=%3.*f q=%3.1f ", frameNumber, fps < 9.95 ? 1 : 0, fps, sq);
      progress += Format("frame=%d\nfps=%.2f\nstream_%d_%d_q=%.1f\n", frameNumber, fps, ost->FileIndex, ost->Index, sq);
      if (IsLastReport)
        buf += "L";
      if (QpHist && ost->QualityLast >= 0) {
        int qp = std::clamp(static_cast<int>(std::lrintf(sq)), 0, 51);
        FQpHistogram[qp]++;
        // One hex digit per quantiser value on a logarithmic scale: a count of 7 gives log2(8) =
        // 3.
        for (int j = 0; j < 32; j++)
          buf += Format("%X", static_cast<int>(std::lrint(std::log2(FQpHistogram[j] + 1))));
      }
      if (DoPsnr && ost->FrameNumber > 0 && enc->width > 0) {
        static const char types[3] = {'Y', 'U', 'V'};
        double errorSum = 0, scaleSum = 0;
        buf += "PSNR=";
        for (int j = 0; j < 3; j++) {
          double error = ost->Error[j];
          // Largest possible error sum of a plane with 8-bit samples over the pictures so far. The
          // chroma planes count a quarter of the samples, as in 4:2:0. With no error the logarithm
          // would be infinite, so 99 is shown.
          double scale = static_cast<double>(enc->width) * enc->height * 255.0 * 255.0 * ost->FrameNumber;
          if (j)
            scale /= 4;
          errorSum += error;
          scaleSum += scale;
          double p = error > 0 ? -10.0 * std::log10(error / scale) : 99.0;
          buf += Format("%c:%2.2f ", types[j], p);
          progress += Format("stream_%d_%d_psnr_%c=%2.2f\n", ost->FileIndex, ost->Index, std::tolower(types[j]), p);
        }
        double p = errorSum > 0 ? -10.0 * std::log10(errorSum / scaleSum) : 99.0;
        buf += Format("*:%2.2f ", p);
        progress += Format("stream_%d_%d_psnr_all=%2.2f\n", ost->FileIndex, ost->Index, p);
      }
      videoSeen = true;
    }
    if (ost->LastPosUs != AV_NOPTS_VALUE) {
      lastStreamUs = ost->LastPosUs;
      if (!ost->Unavailable)
        pts = std::max(pts, ost->LastPosUs);
    }
  }
  if (pts == INT64_MIN + 1)
    pts = 0;

  // Bits per millisecond are kilobits per second: 1,000,000 bytes in 8 s give 1000.
  double bitrate = pts > 0 ? totalSize * 8 / (pts / 1000.0) : 0;
  const int64_t absPts = pts < 0 ? -pts : pts;
  // Split from the absolute value, with the sign put in front: 3,725,500,000 microseconds become
  // 01:02:05.50.
  int64_t secs = absPts / AV_TIME_BASE;
  int us = static_cast<int>(absPts % AV_TIME_BASE);
  int mins = static_cast<int>(secs / 60);
  secs %= 60;
  int hours = mins / 60;
  mins %= 60;
  const char *sign = pts < 0 ? "-" : "";
  buf += Format("size=%8.0fkB time=%s%02d:%02d:%02d.%02d bitrate=%6.1fkbits/s", totalSize / 1024.0, sign, hours, mins,
                static_cast<int>(secs), (100 * us) / AV_TIME_BASE, bitrate);
  // The -progress block keeps the keys, order and formats readers of FFmpeg 5.1's blocks parse;
  // out_time_ms has always held microseconds, out_time_us says so.
  if (pts > 0)
    progress += Format("bitrate=%6.1fkbits/s\n", bitrate);
  else
    progress += "bitrate=N/A\n";
  progress += Format("total_size=%" PRId64 "\nout_time_us=%" PRId64 "\nout_time_ms=%" PRId64
                     "\nout_time=%s%02d:%02d:%02d.%06d\n",
                     totalSize, pts, pts, sign, hours, mins, static_cast<int>(secs), us);
  if (FDupFrames || FDropFrames)
    buf += Format(" dup=%d drop=%d", FDupFrames, FDropFrames);
  progress += Format("dup_frames=%d\ndrop_frames=%d\n", FDupFrames, FDropFrames);
  const double elapsed = (CurTime - TimerStart) / 1000000.0;
  if (elapsed > 0)
    progress += Format("speed=%4.3gx\n", pts / 1000000.0 / elapsed);
  else
    progress += "speed=N/A\n";
  // With OnProgress set the status line is otherwise kept out of the log until the last report; a
  // duplicated or dropped picture lets it through once.
  if (FReportOnce && OnProgress) {
    FFLogger().Log(this, llInfo, buf);
    FReportOnce = false;
  }

  if (OnProgress) {
    TProgressInfo info;
    info.TaskIndex = TaskIndex;
    info.FileIndex = IsLastReport ? -1 : FileIndex;
    info.FrameNumber = frameNumber;
    info.FPS = static_cast<int32_t>(std::lrint(fps));
    info.Quality = q;
    info.BitRate = static_cast<float>(bitrate);
    info.TotalSize = totalSize;
    info.CurrentDuration = lastStreamUs;
    info.TotalDuration = FTotalDuration;
    OnProgress(*this, info);
  }
  if ((PrintStats && !OnProgress) || IsLastReport)
    FFLogger().Log(this, llInfo, buf);

  if (ProgressAVIO) {
    // The last block ends with progress=end and the channel is then closed. avio_closep clears the
    // pointer, so Cleanup does not close it again.
    progress += Format("progress=%s\n", IsLastReport ? "end" : "continue");
    ff::avio_write(ProgressAVIO, reinterpret_cast<const unsigned char *>(progress.data()),
                   static_cast<int>(progress.size()));
    ff::avio_flush(ProgressAVIO);
    if (IsLastReport)
      ff::avio_closep(&ProgressAVIO);
  }

  if (IsLastReport) {
    // What the container adds to the bare streams: 1,020,000 bytes for 1,000,000 of content are an
    // overhead of 2 percent.
    double raw = static_cast<double>(FVideoSize + FAudioSize + FSubtitleSize + FExtraSize);
    double overhead = raw > 0 ? (totalSize - raw) * 100.0 / raw : 0;
    FFLogger().LogFmt(this, llInfo,
                      "video:%1.0fkB audio:%1.0fkB subtitle:%1.0f global headers:%1.0fkB muxing overhead %f%%\n",
                      FVideoSize / 1024.0, FAudioSize / 1024.0, FSubtitleSize / 1024.0, FExtraSize / 1024.0, overhead);
    if (raw <= 0)
      FFLogger().Log(this, llWarning,
                     "Output file is empty, nothing was encoded (check -ss / -t / -frames parameters if used)");
  }
}

// ---------------------------------------------------------------------------------------------
// Clean-up

void TCustomFFmpeg::CloseCodecs() {
  for (TOutputStreamRec *ost : FOutputStreams) {
    if (ost->EncCtx && ost->EncoderOpened) {
      // stats_in is only borrowed from StatsIn, which is freed separately below, so the context
      // lets go of it first.
      ost->EncCtx->stats_in = nullptr;
      ff::avcodec_free_context(&ost->EncCtx);
      ost->EncoderOpened = false;
    }
    if (ost->StatsIn) {
      ff::av_free(ost->StatsIn);
      ost->StatsIn = nullptr;
    }
  }
  for (TInputStreamRec *ist : FInputStreams)
    CloseDecoder(ist);
}

// Releases the graphs, files, streams and buffers of the task and empties its lists, so a later
// call, as from the destructor, finds them gone. What becomes of the output files on disk is
// settled here as well.
void TCustomFFmpeg::Cleanup() {
  // Graphs go first, as their filter records point to the streams deleted below.
  FreeFilterGraphs();
  for (TOutputFile *of : FOutputFiles) {
    AVFormatContext *oc = of->Ctx;
    if (oc && oc->pb && !(oc->oformat->flags & AVFMT_NOFILE)) {
      ff::avio_closep(&oc->pb);
      // The task ended before the file got its header (an encoder or the muxer refused, stopped
      // before the start): what it created is removed rather than left looking like a result.
      std::error_code ec;
      // Only a regular file is removed: an output can also be a device or a pipe, which the task
      // did not create.
      if (!of->HeaderWritten && of->TempName.empty() && std::filesystem::is_regular_file(of->FileName, ec))
        std::filesystem::remove(of->FileName, ec);
    }
    // An output that did not get its final name (failed, stopped, never run) leaves nothing.
    if (!of->TempName.empty())
      ::unlink(of->TempName.c_str());
    ff::avformat_free_context(oc);
    ff::av_dict_free(&of->Opts);
    delete of;
  }
  FOutputFiles.clear();
  for (TOutputStreamRec *ost : FOutputStreams) {
    if (ost->EncCtx)
      ost->EncCtx->stats_in = nullptr;
    ff::avcodec_free_context(&ost->EncCtx);
    ff::av_dict_free(&ost->EncOpts);
    ff::av_bsf_free(&ost->Bsf);
    if (ost->LogFile)
      std::fclose(ost->LogFile);
    ff::av_free(ost->StatsIn);
    delete ost;
  }
  FOutputStreams.clear();
  for (TInputStreamRec *ist : FInputStreams) {
    ff::avcodec_free_context(&ist->DecCtx);
    ff::av_frame_free(&ist->DecodedFrame);
    ff::av_frame_free(&ist->FilterFrame);
    ff::av_dict_free(&ist->Opts);
    ff::av_channel_layout_uninit(&ist->ResampleLayout);
    if (ist->HasPrevSub)
      ff::avsubtitle_free(&ist->PrevSub);
    delete ist->Turner;
    delete ist;
  }
  FInputStreams.clear();
  for (TInputFile *file : FInputFiles) {
    // The context is closed after the stream records that point into it, and pictures still
    // waiting for subtitles are freed with their file.
    CloseInputWithProtocols(&file->Ctx);
    for (TInputFile::THeldPicture &picture : file->HeldPictures)
      ff::av_frame_free(&picture.Frame);
    delete file->BurntSubtitles;
    delete file;
  }
  FInputFiles.clear();
  // These calls also set the pointers to null, so a second Cleanup does not free them again.
  ff::av_packet_free(&FPkt);
  ff::av_packet_free(&FEncPkt);
  ff::av_frame_free(&FFilteredFrame);
  if (FVStatsFile) {
    std::fclose(FVStatsFile);
    FVStatsFile = nullptr;
  }
  if (ProgressAVIO)
    ff::avio_closep(&ProgressAVIO);
  FreeHookState();
}

} // namespace halvex
