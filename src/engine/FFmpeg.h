#pragma once
// TCustomFFmpeg: one conversion task with any number of inputs and outputs, configured with the
// option texts of TCustomFFmpegOpt. The component (TFFEncoder) opens the inputs and outputs while
// setting the task up, then starts it: the task runs its loop (read, decode, hooks, filter,
// encode, write) in a worker thread or in the caller's thread, reports progress and ends with
// exactly one terminate callback.
//
// Stages, one file each: FFmpegInput.cpp (inputs, decoders), FFmpegOutput.cpp (outputs, stream
// selection, join), FFmpegFilters.cpp (filter graphs), FFmpegInit.cpp (TranscodeInit: encoders,
// stream copy, headers), FFmpegLoop.cpp (run control, the loop, writing, progress), FFmpegHooks.cpp
// (hook and preview call points).
//
// Threads: set-up calls (OpenInputFile, OpenOutputFile, JoinInputs, the callbacks and flags) come
// from one thread before StartRun; afterwards only Stop, the flag setters marked "any thread" and
// the read-only state may be used from other threads. Callbacks run in the task's thread.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/FFEncodeTypes.h"
#include "engine/FFHeaders.h"
#include "engine/FFmpegOpt.h"
#include "platform/ThreadPriority.h"

namespace halvex {

class TFormatConverter;
class TPictureTurner;
class TSubtitleTimeline;
class TEngineFilterChain;
class TVHookChain;

class TCustomFFmpeg : public TCustomFFmpegOpt {
public:
  // ---- Callbacks (set before StartRun; each runs in the task's thread) ----
  // Progress: Info carries every field but TaskIndex, which the receiver fills.
  using TProgressCallback = std::function<void(TCustomFFmpeg &Task, TProgressInfo &Info)>;
  // The task has terminated: read Finished(), HasError(), ErrorText().
  using TTerminateCallback = std::function<void(TCustomFFmpeg &Task)>;
  using TPreviewBitmapCallback =
      std::function<void(TCustomFFmpeg &Task, TBitmap &Bitmap, int64_t PTS, int FrameNumber)>;
  // The engine's own preview window (none in the core): false when the window was closed.
  using TPreviewWindowCallback =
      std::function<bool(TCustomFFmpeg &Task, TBitmap &Bitmap, int64_t PTS, int FrameNumber)>;
  using TBeforeFindStreamInfoCallback = std::function<void(TCustomFFmpeg &Task, AVFormatContext *Context)>;
  using TAudioHookCallback = std::function<void(TCustomFFmpeg &Task, int64_t PTS, uint8_t *Sample, int Size,
                                                int SampleRate, int Channels, AVSampleFormat SampleFormat)>;
  using TVideoHookCallback = std::function<void(TCustomFFmpeg &Task, THookInfo &Info)>;
  using TFrameHookCallback = std::function<void(TCustomFFmpeg &Task, TFrameHookInfo &Info)>;

  TCustomFFmpeg();
  ~TCustomFFmpeg() override;

  // ---- Set-up ----
  // Opens an input with the current per-file options; the new input index, or a negative AVERROR
  // with LastErrorMessage set. Option errors raise FFmpegException.
  int OpenInputFile(const std::string &FileName);
  // Opens an output with the current per-file options and maps its streams; the output index or
  // a negative AVERROR with LastErrorMessage set. Join: concatenate every input into this output.
  int OpenOutputFile(const std::string &FileName, bool Join);
  // After OpenOutputFile with Join: maps every further input onto the output's streams; negative
  // on failure (the output is removed again, an empty output file deleted).
  int JoinInputs();

  int InputFileCount() const override { return static_cast<int>(FInputFiles.size()); }
  AVFormatContext *InputFormatContext(int Index) const override;
  int OutputFileCount() const { return static_cast<int>(FOutputFiles.size()); }
  AVFormatContext *OutputFormatContext(int Index) const;
  // The total duration the progress reports (microseconds, -1 = unknown), and the longest input.
  int64_t TotalDuration() const { return FTotalDuration; }
  int64_t LongestInputDuration() const { return FLongestInput; }

  // ---- Run control ----
  // Starts the task once. Threaded: the worker thread starts at Priority and true is returned.
  // Not threaded: runs the task to its end in the calling thread and returns false. Refused
  // (false, nothing happens) when running or already terminated. Without inputs or outputs the
  // task terminates at once with its error set.
  bool StartRun(bool Threaded, TThreadPriority Priority = tpNormal);
  // The task's body (StartRun calls it); catches every error into the error report.
  void Run();
  // Asks a running task to break off (its trailers are still written); with Wait blocks until it
  // ended (pumping the main-thread dispatcher when called in the main thread). A task that never
  // ran is terminated through a short-lived thread (Finished false). Any thread.
  void Stop(bool Wait);
  // Waits until a worker started by StartRun has ended (pumps like Stop). Any thread but the worker.
  void WaitFor();

  bool Running() const { return FRunning.load(); }
  bool Terminated() const { return FTerminated.load(); }
  bool Broken() const { return FBroken.load(); }
  bool Finished() const { return FFinished.load(); }
  bool HasError() const { return FErrorFlag.load(); }
  std::string ErrorText() const;

  // What a stop does to the outputs: Finish completes them into playable files under their names
  // (the ffmpeg tool's way), Discard removes them. Set before StartRun.
  enum class TStoppedOutputs { Finish, Discard };
  TStoppedOutputs StoppedOutputs = TStoppedOutputs::Finish;
  // The name each output was finally written under, by output index ("" for an output that was
  // not completed). A file that appeared under the wanted name while converting is kept and the
  // output gets the next free "_(new_N)" name. Any thread; complete once the task terminated.
  std::vector<std::string> WrittenOutputNames() const;

  // ---- Identity and settings ----
  int TaskIndex = 0;                      // the task's position in the component's list
  int64_t ProgressIntervalUs = 500000;    // between progress callbacks
  // Preview flags (any thread; guarded by the process-wide preview lock).
  void SetPreview(bool Value);
  void SetPreviewBitmap(bool Value);
  bool Preview() const;
  bool PreviewBitmap() const;
  // Colour depth of the hook and preview bitmaps (8, 15, 16, 24, 32); throws
  // std::invalid_argument "Invalid BitsPixel %d" for anything else.
  void SetVideoHookBitsPixel(int Bits);

  TProgressCallback OnProgress;
  TTerminateCallback OnTerminate;
  TPreviewBitmapCallback OnPreviewBitmap;
  TPreviewWindowCallback OnPreviewWindow;
  TBeforeFindStreamInfoCallback OnBeforeFindStreamInfo;
  TAudioHookCallback OnAudioHook;
  TVideoHookCallback OnVideoInputHook;
  TVideoHookCallback OnVideoOutputHook;
  TFrameHookCallback OnFrameInputHook;
  TFrameHookCallback OnFrameOutputHook;

  // Counters of the run (valid after it).
  int DupFrames() const { return FDupFrames; }
  int DropFrames() const { return FDropFrames; }

  // ---- Internal records (FFmpeg 1.1 tool layout, on today's API) ----
  struct TFilterGraph;
  struct TInputStreamRec;
  struct TOutputStreamRec;
  struct TInputFilter {
    AVFilterContext *Filter = nullptr;
    TInputStreamRec *Ist = nullptr;
    TFilterGraph *Graph = nullptr;
    std::string Name;
  };
  struct TOutputFilter {
    AVFilterContext *Filter = nullptr;
    TOutputStreamRec *Ost = nullptr;
    TFilterGraph *Graph = nullptr;
    std::string Name;
    AVFilterInOut *OutTmp = nullptr; // complex graphs: the open output until it is bound
  };
  struct TFilterGraph {
    int Index = 0;
    std::string GraphDesc; // "" for a simple graph
    AVFilterGraph *Graph = nullptr;
    std::vector<TInputFilter *> Inputs;
    std::vector<TOutputFilter *> Outputs;
    TEngineFilterChain *Engine = nullptr; // owned: the engine filters in front of Graph (simple graphs)
    bool Simple() const { return GraphDesc.empty(); }
  };
  struct TInputFile {
    AVFormatContext *Ctx = nullptr;
    int IstIndex = 0;
    int NbStreams = 0;
    bool EofReached = false;
    bool Waiting = false;         // the demuxer returned EAGAIN
    int64_t TsOffset = 0;         // microseconds
    int64_t StartTime = 0;        // -ss of the input, microseconds
    int64_t Duration = -1;        // microseconds, -1 unknown
    bool RateEmu = false;
    bool Deinterlace = false;     // the address asks for deinterlaced pictures
    // The subtitle stream the address chose (an input stream index, -1 none): decoded and drawn
    // into this input's pictures, mapped or not; its subtitles wait in BurntSubtitles (owned,
    // made at the start of the run when pictures of the input are decoded).
    int BurnSubtitleIndex = -1;
    TSubtitleTimeline *BurntSubtitles = nullptr;
    // Decoded pictures held back until the subtitles shown with them have been read: a title
    // stream carries a picture's packets up to a second before the subtitle that goes with it.
    struct THeldPicture {
      TInputStreamRec *Ist = nullptr;
      AVFrame *Frame = nullptr; // owned
      int64_t PtsUs = 0;
    };
    std::deque<THeldPicture> HeldPictures;
    std::string FileName;
  };
  struct TInputStreamRec {
    int FileIndex = 0;
    AVStream *St = nullptr;
    bool Discard = true;
    bool DecodingNeeded = false;
    const AVCodec *Dec = nullptr;
    AVCodecContext *DecCtx = nullptr;
    AVFrame *DecodedFrame = nullptr;
    AVFrame *FilterFrame = nullptr; // a reference handed to the buffer sources
    int64_t Start = 0;              // -re: wall clock at the start
    int64_t NextDts = AV_NOPTS_VALUE;
    int64_t Dts = 0;
    int64_t NextPts = AV_NOPTS_VALUE;
    int64_t Pts = 0;                // microseconds; what the input hooks receive
    bool SawFirstTs = false;
    int HookFrameCount = 0;
    double TsScale = 1.0;
    AVRational FrameRate{0, 0};     // -r of the input
    int TopFieldFirst = -1;
    int ResampleWidth = 0, ResampleHeight = 0, ResamplePixFmt = -1;
    // Degrees the decoded pictures are turned clockwise to stand upright (0: as stored, also with
    // -noautorotate), and the graph that turns them (owned, made with the first picture).
    int Rotation = 0;
    TPictureTurner *Turner = nullptr;
    int ResampleSampleFmt = -1, ResampleSampleRate = 0, ResampleChannels = 0;
    AVChannelLayout ResampleLayout{};
    AVDictionary *Opts = nullptr;
    std::vector<TInputFilter *> Filters;
    bool WrapCorrectionDone = false;
    bool DecoderOpened = false;
    bool DecoderFlushed = false;
    bool EofSentToFilters = false;
    int FixSubDuration = 0;
    bool HasPrevSub = false;
    AVSubtitle PrevSub{};
    int64_t PrevSubPts = 0;
  };
  struct TOutputFile {
    AVFormatContext *Ctx = nullptr;
    AVDictionary *Opts = nullptr;
    int OstIndex = 0;
    int64_t RecordingTime = INT64_MAX; // microseconds
    int64_t StartTime = 0;             // microseconds
    int64_t LimitFileSize = INT64_MAX; // bytes
    bool Shortest = false;
    bool HeaderWritten = false;
    bool TrailerWritten = false;
    std::string FileName;
    // A regular file is written under TempName and renamed to FinalPath once complete ("" once
    // renamed, or for outputs written as named). ReplaceFinal: FinalPath existed when opened.
    std::string TempName;
    std::string FinalPath;
    bool ReplaceFinal = false;
  };
  struct TOutputStreamRec {
    int FileIndex = 0;
    int Index = 0;          // in the file
    int SourceIndex = -1;   // input stream, -1 for a filter-graph output
    int SyncIstIndex = -1;
    AVStream *St = nullptr;
    AVCodecContext *EncCtx = nullptr;
    const AVCodec *Enc = nullptr;
    bool EncoderOpened = false;
    bool EncoderFlushed = false;
    int64_t FrameNumber = 0;
    AVRational FrameRate{0, 0};
    bool ForceFps = false;
    int TopFieldFirst = -1;
    std::vector<int64_t> ForcedKfPts;   // encoder time base
    size_t ForcedKfIndex = 0;
    std::string ForcedKeyFrames;
    int64_t MaxFrames = INT64_MAX;
    bool StreamCopy = false;
    bool Finished = false;
    bool Unavailable = false;
    bool EncodingNeeded = false;
    FILE *LogFile = nullptr;          // two-pass statistics of pass 1
    std::string LogFileName;
    char *StatsIn = nullptr;          // pass 2 statistics (owned)
    AVBSFContext *Bsf = nullptr;
    std::string BsfText;
    AVDictionary *EncOpts = nullptr;
    TOutputFilter *Filter = nullptr;
    std::string AvFilter;             // the user's filter chain
    int64_t SwsFlags = SWS_BICUBIC;   // -sws_flags of this output: every scaler working for the stream
    int CopyInitialNonkeyframes = 0;
    int CopyPriorStart = -1;
    bool KeyframeSeen = false;
    int64_t SyncOpts = 0;             // next frame position in the encoder time base
    int64_t FirstPts = 0;
    int64_t LastMuxDts = AV_NOPTS_VALUE; // the stream's current DTS (stream time base)
    int64_t LastWrittenPts = AV_NOPTS_VALUE;
    int64_t LastWrittenDts = AV_NOPTS_VALUE;
    int64_t JoinTsShift = 0; // join mode: added to this segment's encoded time stamps (stream time base)
    int64_t LastPosUs = AV_NOPTS_VALUE;  // end of the last packet written, microseconds
    bool ApplyAspect = false;            // -aspect given
    AVRational Aspect{0, 0};
    int QualityLast = -1;                // FF_QP2LAMBDA scale, -1 = none
    int PictTypeLast = 0;
    double Error[4] = {};
    int64_t EncodedBytes = 0;
    std::vector<int> AudioChannelsMap;
    std::vector<uint8_t> Extradata;
    // Join mode: the first segment's encoder settings, for re-opening it per segment.
    int JoinFirstOst = -1;               // index of the first segment's stream
  };

  const std::vector<TInputStreamRec *> &InputStreams() const { return FInputStreams; }
  const std::vector<TOutputStreamRec *> &OutputStreams() const { return FOutputStreams; }

protected:
  const AVIOInterruptCB *WriteInterruptCallback() override { return &FWriteInterrupt; }

private:
  friend struct TFFmpegAccess;
  // Input stage (FFmpegInput.cpp).
  void AddInputStreams(AVFormatContext *Ctx, int FileIndex);
  int InitInputStreamDecoder(int IstIndex, std::string &Error);
  void DumpAttachments(AVFormatContext *Ctx, int FileIndex);
  void CloseDecoder(TInputStreamRec *Ist);
  // Output stage (FFmpegOutput.cpp).
  TOutputStreamRec *NewOutputStream(AVFormatContext *Oc, AVMediaType Type, int SourceIndex);
  TOutputStreamRec *NewVideoStream(AVFormatContext *Oc, int SourceIndex);
  TOutputStreamRec *NewAudioStream(AVFormatContext *Oc, int SourceIndex);
  TOutputStreamRec *NewSubtitleStream(AVFormatContext *Oc, int SourceIndex);
  TOutputStreamRec *NewDataStream(AVFormatContext *Oc, int SourceIndex, AVMediaType Type);
  void ChooseEncoder(AVFormatContext *Oc, TOutputStreamRec *Ost);
  void MapOutputStreams(AVFormatContext *Oc, int FirstInput, int LastInput);
  void AutoSelectStreams(AVFormatContext *Oc, int FirstInput, int LastInput);
  AVMediaType BindGraphOutput(AVFormatContext *Oc, TOutputFilter *Ofl); // a complex graph output -> new stream
  void AddAttachments(AVFormatContext *Oc);
  void CopyMetadata(AVFormatContext *Oc, TOutputFile *Of);
  void CopyChapters(AVFormatContext *Oc, int InputIndex, TOutputFile *Of, bool CopyMetadata);
  void RemoveLastOutput();
  // Refuses (false, LastErrorMessage set) an output that is one of the inputs or an input that is
  // one of the outputs: writing it would destroy the input.
  bool CheckOutputIsNoInput(const std::string &OutputName, int OutputIndex, const std::string &InputName,
                            int InputIndex);
  // Gives every completed output its final name; "" or the first failure.
  std::string CommitOutputs();
  // Filter stage (FFmpegFilters.cpp).
  void InitSimpleFilterGraph(TInputStreamRec *Ist, TOutputStreamRec *Ost);
  void InitComplexFilterGraph(TFilterGraph *Fg);
  void ConfigureFilterGraph(TFilterGraph *Fg);
  void ConfigureOutputFilter(TFilterGraph *Fg, TOutputFilter *Ofilter, AVFilterInOut *Out);
  void ConfigureInputFilter(TFilterGraph *Fg, TInputFilter *Ifilter, AVFilterInOut *In);
  bool IstInFilterGraph(TFilterGraph *Fg, TInputStreamRec *Ist) const;
  // The -sws_flags the scalers of a graph use: its output's for a simple graph, else bicubic.
  int64_t GraphSwsFlags(const TFilterGraph *Fg) const;
  void FreeFilterGraphs();
  // Initialisation (FFmpegInit.cpp).
  int TranscodeInit();
  int InitStreamCopy(TOutputStreamRec *Ost, TInputStreamRec *Ist, TOutputFile *Of, std::string &Error);
  int InitEncodedStream(TOutputStreamRec *Ost, TInputStreamRec *Ist, std::string &Error);
  int OpenEncoder(TOutputStreamRec *Ost, std::string &Error);
  void SetupTwoPass(TOutputStreamRec *Ost);
  // What the muxer is told beside the codec parameters: the encoder's side data and the expected
  // duration; and the field order of an encoded picture stream.
  void SetStreamHints(TOutputStreamRec *Ost, TInputStreamRec *Ist);
  // The "encoder" tag of an encoded stream: the codec library's name and version and the encoder's
  // name ("Lavc" and the name alone for bit-exact output); copied streams keep their source's tag.
  void SetEncoderTag(TOutputStreamRec *Ost, TOutputFile *Of);
  AVFieldOrder OutputFieldOrder(const TOutputStreamRec *Ost, const TInputStreamRec *Ist) const;
  void SetColourProperties(TOutputStreamRec *Ost, TInputStreamRec *Ist) const;
  void ReportStreamMapping();
  // Loop (FFmpegLoop.cpp).
  void Transcode();
  void SetActiveRange();
  bool NeedOutput();
  TOutputStreamRec *ChooseOutput();
  int TranscodeStep();
  int TranscodeFromFilter(TFilterGraph *Graph, TInputStreamRec **Best);
  int ProcessInput(int FileIndex);
  int GetInputPacket(TInputFile *File, AVPacket *Pkt);
  int ChangeJoinSegment(int FileIndex);
  int ProcessInputPacket(TInputStreamRec *Ist, const AVPacket *Pkt);
  int DecodePacket(TInputStreamRec *Ist, const AVPacket *Pkt, bool &GotOutput);
  // The seek point of the stream's input (-ss) on the task's time line, AV_NOPTS_VALUE without one.
  int64_t InputStartUs(const TInputStreamRec *Ist) const;
  void HandleDecodedAudio(TInputStreamRec *Ist, AVFrame *Frame);
  void HandleDecodedVideo(TInputStreamRec *Ist, AVFrame *Frame);
  // A decoded picture, upright and at its time, to the hooks, effects and filters.
  void SendDecodedVideo(TInputStreamRec *Ist, AVFrame *Frame, int64_t PtsUs);
  // Sends on the held pictures of File whose subtitles are known (All: every one, at the end).
  void ReleaseHeldPictures(TInputFile *File, bool All);
  int DecodeSubtitle(TInputStreamRec *Ist, const AVPacket *Pkt, bool &GotOutput);
  void SendEofToFilters(TInputStreamRec *Ist);
  void FlushDecoders(int FileIndex, bool OnlyNotAtEof);
  int ReapFilters();
  void DoVideoOut(TOutputStreamRec *Ost, AVFrame *Frame);
  void DoAudioOut(TOutputStreamRec *Ost, AVFrame *Frame);
  void DoSubtitleOut(TOutputStreamRec *Ost, TInputStreamRec *Ist, AVSubtitle *Sub);
  void EncodeAndWrite(TOutputStreamRec *Ost, AVFrame *Frame, const char *Kind);
  void DoStreamCopy(TInputStreamRec *Ist, TOutputStreamRec *Ost, const AVPacket *Pkt);
  bool CheckOutputConstraints(TInputStreamRec *Ist, TOutputStreamRec *Ost);
  bool CheckRecordingTime(TOutputStreamRec *Ost);
  void CloseOutputStream(TOutputStreamRec *Ost);
  void WriteFrame(AVFormatContext *S, AVPacket *Pkt, TOutputStreamRec *Ost);
  void WritePacketToMuxer(AVFormatContext *S, AVPacket *Pkt, TOutputStreamRec *Ost);
  void FlushEncoders();
  void DoVideoStats(TOutputStreamRec *Ost, int FrameSize);
  void PrintReport(bool IsLastReport, int FileIndex, int64_t TimerStart, int64_t CurTime);
  void CloseCodecs();
  void Cleanup();
  void DoTerminate();
  void SetError(const std::string &Text);
  // Hooks and preview (FFmpegHooks.cpp).
  void PreProcessVideoFrame(TInputStreamRec *Ist, AVFrame *Frame, int64_t PtsUs);
  void OutputHooks(TOutputStreamRec *Ost, AVFrame *&Frame, int64_t PtsUs, int FrameNumber);
  bool CallVideoHook(TVideoHookCallback &Hook, bool &Stopped, TFormatConverter &Converter, uint8_t **Data,
                     int *LineSize, AVPixelFormat PixFmt, int Width, int Height, int FrameNumber, int64_t PtsUs,
                     bool &UpdatedBitmap);
  void CallFrameHook(TFrameHookCallback &Hook, uint8_t **Data, int *LineSize, AVPixelFormat PixFmt, int Width,
                     int Height, int FrameNumber, int64_t PtsUs);
  void DoPreview(AVFrame *Frame, int64_t PtsUs, int FrameNumber);
  // The input the picture handed to the hooks comes from (a merged output: the segment).
  int HookInputIndex(const TOutputStreamRec *Ost) const;
  // The input of Ist was opened from an address that asks for deinterlaced pictures.
  bool InputAsksDeinterlace(const TInputStreamRec *Ist) const;
  // The input subtitle stream the address of file FileIndex chooses (see AddressSubtitleID), -1
  // when it chooses none or its title stream carries no such stream.
  int ChosenSubtitleStream(int FileIndex, const std::string &FileName) const;
  // At the start of a run: the chosen subtitle of every input whose pictures are decoded is
  // decoded too, to be drawn into them.
  void SetUpBurntSubtitles();
  bool AnyVideoHook() const;
  void FreeHookState();
  int FHookInputIndex = 0; // set before each hook call
  // Applies the -VideoHookBitsPixel depth and loads the -vhook modules not loaded yet; false
  // with LastErrorMessage set.
  bool ApplyHookOptions();

  // I/O time-outs.
  static int InterruptCallback(void *Opaque);
  void ArmReadTimeout();
  void ArmWriteTimeout();
  struct TInterruptState {
    TCustomFFmpeg *Task = nullptr;
    bool Write = false;
    std::atomic<int64_t> DeadlineUs{0}; // av_gettime_relative clock; 0 = no time-out
    std::atomic<bool> Reported{false};  // the time-out or stop was logged since the last arming
  };
  TInterruptState FReadState, FWriteState;
  AVIOInterruptCB FReadInterrupt{}, FWriteInterrupt{};

  std::vector<TInputFile *> FInputFiles;
  std::vector<TInputStreamRec *> FInputStreams;
  std::vector<TOutputFile *> FOutputFiles;
  std::vector<TOutputStreamRec *> FOutputStreams;
  std::vector<TFilterGraph *> FFilterGraphs;

  int64_t FLongestInput = -1;
  int64_t FTotalDuration = -1;
  int FStreamsPerInput = 0;
  int FSegmentIndex = 0;
  int FFirstActive = 0, FLastActive = -1;
  bool FJoinMode = false;

  // Run state.
  std::atomic<bool> FBroken{false};
  std::atomic<bool> FRunning{false};
  std::atomic<bool> FTerminated{false};
  std::atomic<bool> FFinished{false};
  std::atomic<bool> FErrorFlag{false};
  std::atomic<bool> FFinalizing{false}; // trailers are being written: a stop no longer breaks writes
  mutable std::mutex FStateLock; // error text, thread handles
  std::string FErrorText;
  std::vector<std::string> FWrittenNames; // by output index (FStateLock)
  std::thread FWorker;
  std::thread FTerminateThread;
  std::mutex FDoneLock;
  std::condition_variable FDoneCond;
  bool FRunDone = true;            // the running event: set while no worker runs
  bool FTerminateStarted = false;

  // Counters and report state.
  int FDupFrames = 0;
  int FDropFrames = 0;
  bool FReportOnce = false;
  int64_t FVideoSize = 0, FAudioSize = 0, FSubtitleSize = 0, FExtraSize = 0;
  int64_t FLastReportTime = -1;
  int64_t FTimerStart = 0;
  int FQpHistogram[52] = {};
  FILE *FVStatsFile = nullptr;
  AVPacket *FPkt = nullptr;        // reused for demuxing
  AVPacket *FEncPkt = nullptr;     // reused for encoding
  AVFrame *FFilteredFrame = nullptr;
  AVFrame *FHookFrame = nullptr;   // the output-hook copy of a picture

  // Hook and preview state.
  std::unique_ptr<TFormatConverter> FHookConverter;
  std::unique_ptr<TFormatConverter> FPreviewConverter;
  bool FVideoInputHookStopped = false;
  bool FVideoOutputHookStopped = false;
  bool FPreviewBitmapReady = false; // the output hook already converted this picture
  int FPreviewFlagsSerial = 0;
  bool FPreview = false;
  bool FPreviewBitmap = false;
  int64_t FLastPreviewTime = -1;
  uint8_t *FPreBuffer = nullptr;
  int FPreBufferSize = 0;
  std::shared_ptr<TVHookChain> FVHooks; // the task's -vhook modules, in order
};

} // namespace halvex
