#pragma once
// The playback state of one opened source and its threads (internal to the player).
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/FFHeaders.h"
#include "platform/Bitmap.h"
#include "platform/SDLBinding.h"

namespace halvex {

class TCustomPlayer;

// One packet queue: packets of one stream between the read thread and a decoder.
class TPacketQueue {
public:
  static AVPacket *FlushPacket(); // the marker packet; compared by address only

  ~TPacketQueue();
  // Takes a copy of Packet (the flush packet itself is queued as is). False on an aborted queue
  // (the packet is then unreferenced).
  bool Put(AVPacket *Packet);
  // Puts an empty packet of the stream (end of file: the decoder drains).
  bool PutEmpty(int StreamIndex);
  // The first packet: 1 with *Packet (the caller frees it unless it is the flush packet), 0 when
  // empty and not Block, -1 when aborted. Blocking waits end on an abort.
  int Get(AVPacket **Packet, bool Block);
  void Start();
  void Abort();
  void Flush();
  bool Aborted() const { return FAbort.load(); }
  int Count() const { return FCount.load(); }
  int64_t Size() const { return FSize.load(); }

private:
  mutable std::mutex FLock;
  std::condition_variable FCond;
  std::deque<AVPacket *> FPackets;
  std::atomic<int> FCount{0};
  std::atomic<int64_t> FSize{0};
  std::atomic<bool> FAbort{true};
};

struct TVideoPicture {
  double Pts = 0;
  int64_t Pos = -1;
  bool Skip = false;
  AVFrame *Overlay = nullptr; // yuv420p copy shown on the surface
  int Width = 0;
  int Height = 0;
  bool Allocated = false;
  AVRational SampleAspect{0, 1};
  uint64_t BlendedSubtitle = 0; // serial of the subpicture blended into Overlay, 0 for none
};

struct TSubPicture {
  double Pts = 0;
  AVSubtitle Sub{};
  bool Used = false;
  uint64_t Serial = 0; // counts the subpictures decoded, from 1
};

struct TAudioParams {
  int Freq = 0;
  AVChannelLayout Layout{};
  int Channels = 0;
  AVSampleFormat Fmt = AV_SAMPLE_FMT_NONE;
  int FrameSize = 0;   // bytes per sample frame
  int BytesPerSec = 0;
};

enum TShowMode { smPicture, smWaveform };

struct TPlayerState {
  TCustomPlayer *Player = nullptr;
  TSDLBinding SDL;
  std::string FileName;
  AVFormatContext *Format = nullptr;
  // The address asks for deinterlaced pictures (video thread only): the decoded pictures are
  // blended line by line before the filters, as a conversion does.
  bool Deinterlace = false;
  std::vector<uint8_t> DeinterlaceScratch;

  std::atomic<bool> AbortRequest{false};
  std::atomic<bool> Paused{false};
  bool LastPaused = false;
  std::atomic<bool> ForceRefresh{false};
  std::atomic<bool> RefreshPending{false};
  std::atomic<bool> Step{false};
  std::atomic<int> OpenedPaused{0};
  bool PauseReportPending = false; // psPause waits for the event loop's psPlay (under ReportLock)
  std::atomic<int> SeekedWhilePaused{0};
  std::atomic<bool> SeekDoneFlag{false};
  std::atomic<bool> FlushedAfterSeek{false};
  std::atomic<bool> EndOfFile{false};
  std::atomic<bool> AllDrained{false};
  std::atomic<bool> EndReported{false};
  bool EofLogged = false;
  bool ErrorLogged = false;
  std::atomic<bool> Reading{false};
  bool IsImage = false;
  bool IsCapture = false;
  std::atomic<int> OpenResult{0};
  std::atomic<int64_t> IOStartTime{INT64_MAX};

  // Seek request.
  std::atomic<bool> SeekRequest{false};
  int SeekFlags = 0;
  int64_t SeekPos = 0;
  int64_t SeekRel = 0;
  std::atomic<bool> QueueFlushRequest{false};
  std::atomic<bool> QueueAttachmentsRequest{false};
  int ReadPauseResult = 0;
  bool SeekByBytes = false;

  int64_t StartTimeUs = AV_NOPTS_VALUE;
  int64_t DurationUs = -1;
  int64_t AudioDurationUs = -1;
  double FrameDuration = 0.04;

  TPacketQueue AudioQ, VideoQ, SubtitleQ;

  // Video.
  int VideoStream = -1;
  AVStream *VideoSt = nullptr;
  int Rotation = 0; // degrees the video stream's pictures are turned clockwise to stand upright
  AVCodecContext *VideoDec = nullptr;
  TVideoPicture Pictures[4];
  int PictRIndex = 0, PictWIndex = 0, PictSize = 0;
  std::mutex PictLock;
  std::condition_variable PictCond;
  std::atomic<int> DisplayedIndex{-1};
  std::atomic<bool> FirstShown{false}; // a picture (or waveform) has been drawn
  double FrameTimer = 0;
  double FrameLastPTS = 0;
  bool FrameLastPTSKnown = false;
  double FrameLastDuration = 0;
  double FrameLastDroppedPTS = 0;
  bool FrameLastDroppedPTSKnown = false;
  int64_t FrameLastDroppedPos = -1;
  double FrameLastFilterDelay = 0;
  double VideoClock = 0;
  double VideoCurrentPTS = 0;
  double VideoCurrentPTSDrift = 0;
  int64_t VideoCurrentPos = -1;
  std::atomic<int64_t> FrameDropsEarly{0}, FrameDropsLate{0}, FramesShown{0};
  AVFilterGraph *Graph = nullptr;
  AVFilterContext *FilterIn = nullptr;
  AVFilterContext *FilterOut = nullptr;
  SwsContext *DisplayScaler = nullptr; // event loop only
  TBitmap DisplayBitmap;               // event loop only
  bool BordersDrawn = false;
  int SurfaceWidth = 0, SurfaceHeight = 0;

  // Audio.
  int AudioStream = -1;
  AVStream *AudioSt = nullptr;
  AVCodecContext *AudioDec = nullptr;
  sdl::TAudioDeviceID AudioDevice = 0;
  TAudioParams AudioSrc, AudioTgt;
  SwrContext *Swr = nullptr;
  AVFrame *AudioFrame = nullptr;
  AVPacket *AudioPkt = nullptr;
  bool AudioPending = false; // the decoder may still give frames
  std::vector<uint8_t> AudioBuf1;
  uint8_t Silence[1024] = {};
  const uint8_t *AudioBuf = nullptr;
  int AudioBufSize = 0, AudioBufIndex = 0;
  double AudioClock = 0;
  std::mutex ClockLock;
  double AudioCurrentPTS = 0;
  double AudioCurrentPTSDrift = 0;
  bool AudioClockSet = false; // the callback has run once
  int AudioHwBufSize = 0;
  double AudioDiffCum = 0, AudioDiffAvgCoef = 0, AudioDiffThreshold = 0;
  int AudioDiffAvgCount = 0;
  std::vector<int16_t> SampleRing; // waveform
  int SampleRingIndex = 0;
  std::mutex SampleRingLock;

  // Subtitles.
  int SubtitleStream = -1;
  AVStream *SubtitleSt = nullptr;
  AVCodecContext *SubtitleDec = nullptr;
  TSubPicture SubPictures[4];
  int SubRIndex = 0, SubWIndex = 0, SubSize = 0;
  uint64_t SubSerial = 0; // the last subpicture's serial
  std::mutex SubLock;
  std::condition_variable SubCond;
  std::atomic<bool> SubtitleStreamChanged{false};

  TShowMode ShowMode = smPicture;

  std::thread ReadThread, RefreshThread, VideoThread, SubtitleThread;
  std::mutex WaitLock;
  std::condition_variable ContinueRead;
  std::mutex PositionLock;
};

} // namespace halvex
