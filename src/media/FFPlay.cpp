/*
 * Plays a media source by splitting the work over several threads that share one TPlayerState. A
 * read thread opens the input and sorts its packets into three queues; SDL's audio callback, a
 * video thread and a subtitle thread empty them. Decoded pictures and subtitles go into small
 * rings, from which a play thread shows them in step with the audio clock, driven by ticks that a
 * refresh thread posts as loop events. State and position reports take another way, through an
 * event ring to an event thread that calls the user's handlers. Open starts these threads in a
 * fixed order, and ExitState joins them before the state is freed. Under PositionLock or PictLock
 * further locks are taken, so the order PositionLock, PictLock, then ClockLock or SubLock must be
 * kept.
 */
#include "media/FFPlay.h"

#include <algorithm>
#include <chrono>
#include <cinttypes>
#include <cmath>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <set>

#include "engine/AVCodecStubs.h"
#include "engine/AVFilterStubs.h"
#include "engine/AVFormatStubs.h"
#include "engine/AVUtilStubs.h"
#include "engine/FFDeinterlace.h"
#include "engine/FFErrors.h"
#include "engine/FFLoad.h"
#include "engine/FFLog.h"
#include "engine/FFProtocol.h"
#include "engine/FFRotation.h"
#include "engine/FFSubtitleBlend.h"
#include "engine/FFUtils.h"
#include "engine/SwResampleStubs.h"
#include "engine/SwScaleStubs.h"
#include "media/FFPlayState.h"
#include "media/VideoSurface.h"
#include "platform/MainThread.h"

namespace halvex {

// ---------------------------------------------------------------------------------------------
// Constants and helpers

namespace {

// Limit for the accounted bytes of the three queues together; above it the read thread stops
// reading for a while, however few packets one queue holds.
constexpr int64_t MaxQueueBytes = 15 * 1024 * 1024;
// A queue counts as filled with more than this many packets, so from the sixth on.
constexpr int MinFrames = 5;
constexpr int PacketOverhead = 80; // counted per queued packet beside its data
// In sample frames, not bytes: at 48000 Hz one device buffer lasts about 21 ms.
constexpr int AudioBufferSamples = 1024;
// Seconds. Clocks this far apart or more are taken for a jump in the timestamps, and then no
// picture is hurried, delayed or dropped early to correct it.
constexpr double NoSyncThreshold = 10.0;
// Seconds. The smallest clock difference that is corrected, used when the picture delay is shorter
// still.
constexpr double SyncThresholdMin = 0.01;
// Counted in 16-bit samples over all channels together; stereo at 48000 Hz fills the ring in about
// 5.5 seconds.
constexpr int SampleRingSize = 524288;
// A position is reported only when it has moved by more than these 20 ms since the last report, so
// that quick ticks don't flood the handler.
constexpr int PositionReportStepUs = 20000;
constexpr int RefreshTickMs = 5;
constexpr int WaveformTickMs = 20;
constexpr int AudioDiffAvgMeasures = 20;
// How many times Stop posts the quit event again before it ends the state itself. The smaller
// number holds while the read thread sits inside a read, where waiting longer is less likely to
// help.
constexpr int StopAttemptsReading = 10;
constexpr int StopAttemptsIdle = 20;

// Event-loop event types (the numbers SDL gave them).
constexpr int evQuit = 12;
// The one loop event whose Width and Height are used.
constexpr int evResize = 16;
constexpr int evExpose = 17;
// RefreshPending keeps at most one of these waiting in the loop.
constexpr int evRefresh = 25;
// Posted by the player's own threads when they can't go on; the loop handles it exactly like
// evQuit.
constexpr int evPlayerQuit = 26;
constexpr int evRedraw = 27;

// Gives the flush marker a data pointer that isn't null, unlike the empty packets that ask a
// decoder to drain. The text itself is never compared.
uint8_t FlushText[] = "FLUSH";

// Seconds of a clock that never runs backwards. The drift values are differences against this
// clock, so they mean nothing against wall time.
double Now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}
// The same clock in microseconds, for the start times of I/O operations.
int64_t NowUs() {
  return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}
void SleepMs(int Ms) { std::this_thread::sleep_for(std::chrono::milliseconds(Ms)); }

std::string Fmt(const char *Format, ...) __attribute__((format(printf, 1, 2)));
std::string Fmt(const char *Format, ...) {
  // Longer texts are cut at 2047 characters.
  char buffer[2048];
  va_list args;
  va_start(args, Format);
  vsnprintf(buffer, sizeof buffer, Format, args);
  va_end(args);
  return buffer;
}

void Log(const void *Sender, TLogLevel Level, const std::string &Text) { FFLogger().Log(Sender, Level, Text); }

// Waits until Done, pumping synchronised calls when the caller is the main thread.
void WaitSteps(const std::function<bool()> &Done, int StepMs) {
  while (!Done()) {
    // The main thread must go on serving synchronised calls here: the thread it waits for may
    // itself be blocked in such a call, and plain sleeping would then leave both waiting.
    if (IsMainThread())
      WaitPumping(Done, StepMs);
    else
      SleepMs(StepMs);
  }
}

// The process-wide SDL lock and the paths held by the players' loaders.
std::mutex &SDLLock() {
  // Built on first use, so the lock exists even for a loader made during static initialisation.
  static std::mutex lock;
  return lock;
}
std::set<std::string> &SDLPaths() {
  static std::set<std::string> paths;
  return paths;
}

} // namespace

// ---------------------------------------------------------------------------------------------
// TSDLLoader

TSDLLoader::~TSDLLoader() { Unload(); }

// Loads the SDL library for this player. A path can be held by one loader at a time; a second
// loader asking for the same path is refused, while the same loader asking again gets true at
// once.
bool TSDLLoader::Load(const std::string &Folder, const std::string &DllName, std::string &Error) {
  std::string path = DllName;
  // A name without a slash is put below the folder: "/opt/av" and "libSDL2.so" give
  // "/opt/av/libSDL2.so". A name with a slash is taken as it is.
  if (!Folder.empty() && DllName.find('/') == std::string::npos)
    path = Folder + (Folder.back() == '/' ? "" : "/") + DllName;
  if (Loaded() && path == FPath)
    return true;
  std::lock_guard<std::mutex> lock(SDLLock());
  // Tested before the old library is given up, so a refusal leaves this loader with what it had.
  if (SDLPaths().count(path)) {
    Error = Fmt("%s alreay loaded in another instance.", path.c_str());
    return false;
  }
  // Changing to another path. From here on the old library is gone, even if opening the new one
  // fails below.
  if (Loaded()) {
    SDLPaths().erase(FPath);
    CloseSDLLibrary(FHandle, FSDL);
    FPath.clear();
  }
  // A path whose file does not exist falls back to the system's library of that name.
  if (!OpenSDLLibrary(Folder, DllName, FHandle, FSDL, Error))
    return false;
  // Registered only after a successful open, so a failed attempt doesn't block the path for
  // others.
  FPath = path;
  SDLPaths().insert(path);
  return true;
}

void TSDLLoader::Unload() {
  std::lock_guard<std::mutex> lock(SDLLock());
  // Either a loaded binding or a bare handle is reason enough to go on and close.
  if (!Loaded() && !FHandle)
    return;
  SDLPaths().erase(FPath);
  FPath.clear();
  CloseSDLLibrary(FHandle, FSDL);
}

// ---------------------------------------------------------------------------------------------
// Packet queue

AVPacket *TPacketQueue::FlushPacket() {
  // One static marker serves the queues of all players. Consumers recognise it by its address, so
  // it is queued itself and never copied, unreferenced or freed.
  static AVPacket *packet = [] {
    static AVPacket marker{};
    marker.data = FlushText;
    marker.size = 0;
    return &marker;
  }();
  return packet;
}

TPacketQueue::~TPacketQueue() { Flush(); }

// Takes over the packet's contents whatever happens: they are moved into a new packet, or released
// on failure. The caller's packet is blank afterwards and can be reused, as the read thread does
// with its single one. False means no memory or an aborted queue.
bool TPacketQueue::Put(AVPacket *Packet) {
  AVPacket *copy = Packet;
  if (Packet != FlushPacket()) {
    copy = ff::av_packet_alloc();
    if (!copy) {
      ff::av_packet_unref(Packet);
      return false;
    }
    ff::av_packet_move_ref(copy, Packet);
  }
  {
    std::lock_guard<std::mutex> lock(FLock);
    // Tested under the same lock Abort uses, so nothing enters the queue once Abort has set the
    // flag.
    if (FAbort.load()) {
      if (copy != FlushPacket())
        ff::av_packet_free(&copy);
      return false;
    }
    FPackets.push_back(copy);
    FCount.fetch_add(1);
    // A packet of 1000 bytes counts 1080, and an empty packet or the marker counts 80, so Size()
    // is 0 only for a queue with nothing in it. This must happen under the lock, because a
    // consumer may free the packet as soon as the lock is released.
    FSize.fetch_add(copy->size + PacketOverhead);
  }
  FCond.notify_all();
  return true;
}

// Queues a packet with no data, which the consumers turn into the decoder's drain request. Put
// moves the contents out, so only the shell is freed here.
bool TPacketQueue::PutEmpty(int StreamIndex) {
  AVPacket *packet = ff::av_packet_alloc();
  if (!packet)
    return false;
  packet->stream_index = StreamIndex;
  const bool put = Put(packet);
  ff::av_packet_free(&packet);
  return put;
}

// Answers 1 with a packet, 0 for an empty queue when not blocking, and -1 once aborted. The caller
// must free the packet it gets unless it is the flush marker.
int TPacketQueue::Get(AVPacket **Packet, bool Block) {
  std::unique_lock<std::mutex> lock(FLock);
  for (;;) {
    // Comes before the look at the packets: after an abort the remaining ones are no longer handed
    // out and wait for Flush.
    if (FAbort.load())
      return -1;
    if (!FPackets.empty()) {
      *Packet = FPackets.front();
      FPackets.pop_front();
      FCount.fetch_sub(1);
      FSize.fetch_sub((*Packet)->size + PacketOverhead);
      return 1;
    }
    if (!Block)
      return 0;
    // May wake without a reason; the loop tests abort and contents again.
    FCond.wait(lock);
  }
}

// Lifts the abort and queues a flush marker, so the consumer begins by resetting its decoder. The
// inner scope ends first because Put takes the same lock, which isn't recursive.
void TPacketQueue::Start() {
  {
    std::lock_guard<std::mutex> lock(FLock);
    FAbort.store(false);
  }
  Put(FlushPacket());
}

// Wakes blocked consumers so that their threads can end and be joined. Packets stay queued until
// Flush.
void TPacketQueue::Abort() {
  {
    std::lock_guard<std::mutex> lock(FLock);
    FAbort.store(true);
  }
  FCond.notify_all();
}

// Empties the queue without touching the abort flag. The static marker is skipped when freeing.
void TPacketQueue::Flush() {
  std::lock_guard<std::mutex> lock(FLock);
  for (AVPacket *packet : FPackets)
    if (packet != FlushPacket())
      ff::av_packet_free(&packet);
  FPackets.clear();
  FCount.store(0);
  FSize.store(0);
}

// ---------------------------------------------------------------------------------------------
// Audio mixing

void PlayerMixAudio(const TSDLBinding &SDL, uint8_t *Dst, const uint8_t *Src, int Len, int Volume, bool Mute) {
  // Besides sparing the work, this keeps a negative length from turning into a huge size_t.
  if (Len <= 0)
    return;
  // Zero is silence in signed 16-bit sound, so clearing the bytes is enough.
  if (Mute || Volume <= 0) {
    std::memset(Dst, 0, static_cast<size_t>(Len));
  } else if (Volume >= sdl::MixMaxVolume || !SDL.SDL_MixAudioFormat) {
    // Full volume needs no mixing. A library without the mixing function also ends here, and then
    // each volume above 0 plays at full strength.
    std::memcpy(Dst, Src, static_cast<size_t>(Len));
  } else {
    // SDL's mixer adds to what the target already holds, so it must start from silence.
    std::memset(Dst, 0, static_cast<size_t>(Len));
    SDL.SDL_MixAudioFormat(Dst, Src, sdl::AudioS16System, static_cast<uint32_t>(Len), Volume);
  }
}

// ---------------------------------------------------------------------------------------------
// The threads' work (friends of the player)

class TPlayerThreads {
public:
  using S = TPlayerState;

  static void LogS(S *s, TLogLevel Level, const std::string &Text) { Log(s->Player, Level, Text); }

  // ---- clocks (seconds)
  static double AudioClock(S *s) {
    // This lock is also taken by callers that hold PictLock, so code holding ClockLock must not
    // ask for PictLock.
    std::lock_guard<std::mutex> lock(s->ClockLock);
    if (!s->AudioClockSet) // no sound played yet: the source's start
      return s->StartTimeUs != AV_NOPTS_VALUE ? s->StartTimeUs / 1e6 : 0;
    // The drift is the time stamp minus the clock at the moment it was set. Time 12.0 set at clock
    // 100.0 gives drift -88.0, so at 100.5 the audio clock reads 12.5. While paused it stands at
    // the last time stamp.
    return s->Paused.load() ? s->AudioCurrentPTS : s->AudioCurrentPTSDrift + Now();
  }
  static double VideoClockLocked(S *s) {
    // The caller holds PictLock, which guards the picture clock and its drift.
    if (s->Paused.load())
      return s->VideoCurrentPTS;
    // A drift of exactly 0 stands for a clock not yet set, and the source's start is used instead.
    if (s->VideoCurrentPTSDrift != 0)
      return s->VideoCurrentPTSDrift + Now();
    return s->StartTimeUs != AV_NOPTS_VALUE ? s->StartTimeUs / 1e6 : 0;
  }
  // Sound leads whenever an audio stream is open; without one the picture clock is compared with
  // itself and nothing is corrected.
  static double MasterClockLocked(S *s) { return s->AudioSt ? AudioClock(s) : VideoClockLocked(s); }

  static void UpdateVideoPTSLocked(S *s, double Pts, int64_t Pos) {
    // Read once, so that time stamp and drift belong to the same moment. FrameLastPTS becomes the
    // base from which the next picture's duration is measured.
    const double now = Now();
    s->VideoCurrentPTS = Pts;
    s->VideoCurrentPTSDrift = Pts - now;
    s->VideoCurrentPos = Pos;
    s->FrameLastPTS = Pts;
    s->FrameLastPTSKnown = true;
  }

  // ---- position update
  static void PositionUpdate(S *s) {
    if (s->IsImage)
      return;
    TCustomPlayer *p = s->Player;
    // Both the play thread and the video thread come here, and the lock keeps their reports in
    // order. PictLock is taken inside it, so a caller must have released PictLock first.
    std::lock_guard<std::mutex> lock(s->PositionLock);
    double clock;
    if (s->VideoSt) {
      std::lock_guard<std::mutex> pictLock(s->PictLock);
      clock = VideoClockLocked(s);
    } else {
      clock = AudioClock(s);
    }
    // Reported positions count from the start of the source: with a start time of 1400 s, a clock
    // of 1401.5 s gives 1500000.
    int64_t position = std::llround(clock * 1e6) - (s->StartTimeUs != AV_NOPTS_VALUE ? s->StartTimeUs : 0);
    // Sound only, and its track ends before the container does: the position jumps to the full
    // duration, since the clock has nothing more to follow.
    if (!s->VideoSt && s->AudioDurationUs > 0 && position >= s->AudioDurationUs && s->DurationUs > s->AudioDurationUs)
      position = s->DurationUs;
    // The last position must reach the handler even when it is a small step. With a duration of
    // 10000000 and a last report of 9990000 the step rule would swallow it, so the last report is
    // forgotten first.
    if (s->DurationUs > 0 && position >= s->DurationUs) {
      position = s->DurationUs;
      if (p->FLastReportedPosition.load() != position)
        p->FLastReportedPosition.store(AV_NOPTS_VALUE);
    }
    // Stored on every pass that gets here, also when the step is too small for an event.
    p->FCurrentPosition.store(position);
    const int64_t last = p->FLastReportedPosition.load();
    if (last == AV_NOPTS_VALUE || std::llabs(position - last) > PositionReportStepUs) {
      p->FLastReportedPosition.store(position);
      if (p->FOnPosition)
        p->QueueEvent({pekPosition, 0, position});
    }
    // The end is reported only when the queues have run dry after the end of the file. With video,
    // the mark stops further reports until AfterQueue clears it for a new picture.
    if (!s->IsCapture && !s->EndReported.load() && s->AllDrained.load()) {
      if (s->VideoSt)
        s->EndReported.store(true);
      p->ReportState(psEnd);
    }
  }

  // ---- audio
  static bool OpenAudioDevice(S *s, AVChannelLayout Layout, int Rate, TAudioParams &Target) {
    // Indexed by the channel count that failed, it gives the count to try next: 6 leads to 4, then
    // 2, then 1, and the 0 after that gives up. Odd counts such as 3 or 5 go to 6 first.
    static const int nextChannels[] = {0, 0, 1, 6, 2, 6, 4, 6};
    int channels = Layout.nb_channels;
    // The environment variable wins over the channel count of the source.
    if (const char *env = std::getenv("SDL_AUDIO_CHANNELS")) {
      channels = std::atoi(env);
      ff::av_channel_layout_uninit(&Layout);
      ff::av_channel_layout_default(&Layout, channels);
    }
    // The device is asked for a plain channel count, so a layout without the native order, or one
    // that disagrees with the count, is replaced by the default layout for that count.
    if (Layout.order != AV_CHANNEL_ORDER_NATIVE || Layout.nb_channels != channels) {
      ff::av_channel_layout_uninit(&Layout);
      ff::av_channel_layout_default(&Layout, channels);
      if (Layout.order == AV_CHANNEL_ORDER_NATIVE)
        Layout.u.mask &= ~AV_CH_LAYOUT_STEREO_DOWNMIX;
    }
    channels = Layout.nb_channels;
    if (Rate <= 0 || channels <= 0) {
      LogS(s, llError, "Invalid sample rate or channel count!");
      return false;
    }
    sdl::TAudioSpec wanted{}, spec{};
    wanted.freq = Rate;
    wanted.format = sdl::AudioS16System;
    wanted.silence = 0;
    wanted.samples = AudioBufferSamples;
    // SDL calls this from its own thread, so what it shares with the player needs locks or
    // atomics.
    wanted.callback = &TPlayerThreads::AudioCallback;
    wanted.userdata = s;
    for (;;) {
      wanted.channels = static_cast<uint8_t>(channels);
      // SDL may answer with another rate or channel count than asked for. That is accepted, since
      // frames are converted to what the device reports in spec.
      s->AudioDevice = s->SDL.SDL_OpenAudioDevice(nullptr, 0, &wanted, &spec,
                                                  sdl::AllowFrequencyChange | sdl::AllowChannelsChange);
      if (s->AudioDevice != 0)
        break;
      LogS(s, llError, Fmt("SDL_OpenAudio (%d channels): %s", channels, s->SDL.SDL_GetError()));
      // The table ends at 7, so larger counts go straight to 6.
      channels = channels >= 8 ? 6 : nextChannels[channels];
      if (channels == 0) {
        LogS(s, llError, "No more channel combinations to try, audio open failed");
        return false;
      }
    }
    // The format may not differ: mixing, waveform and byte counts below rely on signed 16-bit
    // samples.
    if (spec.format != sdl::AudioS16System) {
      LogS(s, llError, Fmt("SDL advised audio format %d is not supported!", spec.format));
      s->SDL.SDL_CloseAudioDevice(s->AudioDevice);
      s->AudioDevice = 0;
      return false;
    }
    AVChannelLayout deviceLayout{};
    ff::av_channel_layout_default(&deviceLayout, spec.channels);
    // A channel count without a native default layout can't be described to the resampler as a
    // target.
    if (deviceLayout.order != AV_CHANNEL_ORDER_NATIVE) {
      LogS(s, llError, Fmt("SDL advised channel count %d is not supported!", spec.channels));
      s->SDL.SDL_CloseAudioDevice(s->AudioDevice);
      s->AudioDevice = 0;
      return false;
    }
    Target.Fmt = AV_SAMPLE_FMT_S16;
    Target.Freq = spec.freq;
    ff::av_channel_layout_uninit(&Target.Layout);
    Target.Layout = deviceLayout;
    Target.Channels = spec.channels;
    // Two bytes per sample: stereo at 48000 Hz gives frames of 4 bytes and 192000 bytes per
    // second, the figure used to turn bytes into time.
    Target.FrameSize = spec.channels * 2;
    Target.BytesPerSec = spec.freq * Target.FrameSize;
    // The device buffer in bytes, from which AudioCallback estimates how much sound is still
    // waiting to be heard.
    s->AudioHwBufSize = static_cast<int>(spec.size);
    return true;
  }

  // Decodes one audio frame into AudioBuf; its size in bytes, or -1 (paused, aborted, nothing).
  static int AudioDecodeFrame(S *s, double &Pts) {
    // Runs inside the audio callback. Frames the decoder still holds are taken first, and only
    // when it has none left is another packet sent to it.
    for (;;) {
      // One packet can give several frames, so the decoder is asked again on the next call before
      // the queue is touched.
      if (s->AudioPending) {
        const int received = ff::avcodec_receive_frame(s->AudioDec, s->AudioFrame);
        if (received >= 0) {
          const int size = ConvertAudioFrame(s, s->AudioFrame);
          // A frame without a time stamp continues from the clock the previous frame left.
          if (s->AudioFrame->best_effort_timestamp != AV_NOPTS_VALUE)
            s->AudioClock = s->AudioFrame->best_effort_timestamp * av_q2d(s->AudioSt->time_base);
          ff::av_frame_unref(s->AudioFrame);
          // A frame that can't be converted is left out, and the next one is tried.
          if (size < 0)
            continue;
          Pts = s->AudioClock;
          // Pts keeps the start of the frame while the clock moves on to its end: 4096 bytes at
          // 192000 bytes per second add about 21 ms.
          s->AudioClock += static_cast<double>(size) / s->AudioTgt.BytesPerSec;
          return size;
        }
        // Receiving failed, usually because the decoder wants more input.
        s->AudioPending = false;
      }
      if (s->Paused.load() || s->AudioQ.Aborted())
        return -1;
      // Wakes the read thread out of its 10 ms wait, because sound is about to run short.
      if (s->AudioQ.Count() == 0)
        s->ContinueRead.notify_all();
      AVPacket *packet = nullptr;
      // Blocking, but in short steps: a pause must reach the device as silence.
      int got = 0;
      while ((got = s->AudioQ.Get(&packet, false)) == 0) {
        if (s->Paused.load() || s->AudioQ.Aborted())
          return -1;
        SleepMs(2);
      }
      if (got < 0)
        return -1;
      // Queued after a seek: what the decoder remembers of the old position must go. The marker is
      // static and isn't freed.
      if (packet == TPacketQueue::FlushPacket()) {
        ff::avcodec_flush_buffers(s->AudioDec);
        continue;
      }
      // A first estimate; the time stamp of the decoded frame replaces it when there is one.
      if (packet->pts != AV_NOPTS_VALUE)
        s->AudioClock = packet->pts * av_q2d(s->AudioSt->time_base);
      // An empty packet becomes a null packet, which makes the decoder give out its delayed
      // frames.
      const int sent = ff::avcodec_send_packet(s->AudioDec, packet->size ? packet : nullptr);
      ff::av_packet_free(&packet);
      // At the end of the file empty packets keep coming, and a decoder already draining answers
      // them with AVERROR_EOF. That and EAGAIN are no failures, so the loop goes on to receive.
      if (sent < 0 && sent != AVERROR_EOF && sent != AVERROR(EAGAIN)) {
        LogS(s, llInfo, "avcodec_decode_audio3() failed");
        continue;
      }
      s->AudioPending = true;
    }
  }

  static int ConvertAudioFrame(S *s, AVFrame *Frame) {
    // Brings a frame into the device's format and leaves it in AudioBuf. Returns its size in
    // bytes, or -1 when it can't be converted.
    const AVSampleFormat fmt = static_cast<AVSampleFormat>(Frame->format);
    const bool changed = fmt != s->AudioSrc.Fmt || ff::av_channel_layout_compare(&Frame->ch_layout, &s->AudioSrc.Layout) ||
                         Frame->sample_rate != s->AudioSrc.Freq;
    // The resampler is kept until a frame arrives in another format, layout or rate.
    if (changed) {
      ff::swr_free(&s->Swr);
      // A frame that already matches the device gets no resampler; Swr stays null and the samples
      // are copied further down.
      if (fmt != s->AudioTgt.Fmt || ff::av_channel_layout_compare(&Frame->ch_layout, &s->AudioTgt.Layout) ||
          Frame->sample_rate != s->AudioTgt.Freq) {
        int made = ff::swr_alloc_set_opts2(&s->Swr, &s->AudioTgt.Layout, s->AudioTgt.Fmt, s->AudioTgt.Freq,
                                           &Frame->ch_layout, fmt, Frame->sample_rate, 0, nullptr);
        if (made < 0 || ff::swr_init(s->Swr) < 0) {
          char in[64] = "", out[64] = "";
          ff::av_channel_layout_describe(&Frame->ch_layout, in, sizeof in);
          ff::av_channel_layout_describe(&s->AudioTgt.Layout, out, sizeof out);
          LogS(s, llError,
               Fmt("Cannot create sample rate converter for conversion of %d Hz %s %d channels to %d Hz %s %d channels!",
                   Frame->sample_rate, ff::av_get_sample_fmt_name(fmt), Frame->ch_layout.nb_channels,
                   s->AudioTgt.Freq, ff::av_get_sample_fmt_name(s->AudioTgt.Fmt), s->AudioTgt.Channels));
          ff::swr_free(&s->Swr);
          return -1;
        }
      }
      // Noted only after success, so after a failed setup the next frame counts as changed again
      // and retries.
      ff::av_channel_layout_uninit(&s->AudioSrc.Layout);
      ff::av_channel_layout_copy(&s->AudioSrc.Layout, &Frame->ch_layout);
      s->AudioSrc.Channels = Frame->ch_layout.nb_channels;
      s->AudioSrc.Freq = Frame->sample_rate;
      s->AudioSrc.Fmt = fmt;
    }
    if (s->Swr) {
      // Room for the converted samples and for those the resampler held back: 1024 samples from
      // 44100 to 48000 Hz give 1114 plus 256, so 1370. The product is 64-bit so that it can't
      // overflow.
      const int outCount = static_cast<int>(static_cast<int64_t>(Frame->nb_samples) * s->AudioTgt.Freq /
                                            Frame->sample_rate) + 256;
      const size_t outBytes = static_cast<size_t>(outCount) * s->AudioTgt.FrameSize;
      if (s->AudioBuf1.size() < outBytes)
        s->AudioBuf1.resize(outBytes);
      uint8_t *out[1] = {s->AudioBuf1.data()};
      const int converted = ff::swr_convert(s->Swr, out, outCount, const_cast<const uint8_t **>(Frame->extended_data),
                                            Frame->nb_samples);
      if (converted < 0) {
        LogS(s, llError, "swr_convert() failed");
        return -1;
      }
      // A completely filled buffer suggests that samples stayed behind in the resampler.
      if (converted == outCount)
        LogS(s, llWarning, "warning: audio buffer is probably too small");
      s->AudioBuf = s->AudioBuf1.data();
      return converted * s->AudioTgt.FrameSize;
    }
    // Without a resampler the frame is packed 16-bit sound like the device's, so the first plane
    // holds all channels. Alignment 1 counts no padding.
    const int size = ff::av_samples_get_buffer_size(nullptr, Frame->ch_layout.nb_channels, Frame->nb_samples, fmt, 1);
    if (size < 0)
      return -1;
    if (s->AudioBuf1.size() < static_cast<size_t>(size))
      s->AudioBuf1.resize(static_cast<size_t>(size));
    // Copied, because the caller releases the frame right after this and the callback plays from
    // the buffer later.
    std::memcpy(s->AudioBuf1.data(), Frame->data[0], static_cast<size_t>(size));
    s->AudioBuf = s->AudioBuf1.data();
    return size;
  }

  static void AudioCallback(void *UserData, uint8_t *Stream, int Len) {
    S *s = static_cast<S *>(UserData);
    TCustomPlayer *p = s->Player;
    // Taken before decoding, so that the time spent there doesn't shift the audio clock.
    const double callbackTime = Now();
    while (Len > 0) {
      // Decoded sound rarely matches the length SDL asks for; what is left over stays in AudioBuf
      // for the next call.
      if (s->AudioBufIndex >= s->AudioBufSize) {
        double pts = 0;
        const int size = AudioDecodeFrame(s, pts);
        // The queue is closing: fill the rest with silence and leave, so that the device can be
        // closed.
        if (s->AudioQ.Aborted()) {
          std::memset(Stream, 0, static_cast<size_t>(Len));
          return;
        }
        if (size < 0) {
          s->AudioBuf = s->Silence;
          const int frame = std::max(1, s->AudioTgt.FrameSize);
          // Rounded down to whole sample frames, or the channels would change places afterwards.
          // With 12-byte frames, for example, 1024 bytes would become 1020.
          s->AudioBufSize = static_cast<int>(sizeof s->Silence) / frame * frame;
        } else {
          s->AudioBufSize = size;
          // The hook runs on SDL's thread and may change the samples in place before they are
          // played. Exceptions stop here, as they must not pass through SDL's C code.
          if (p->FAudioHook.load() && p->FOnAudioHook) {
            try {
              p->FOnAudioHook(static_cast<TFFPlayer *>(p),
                              std::llround(pts * 1e6) - (s->StartTimeUs != AV_NOPTS_VALUE ? s->StartTimeUs : 0),
                              const_cast<uint8_t *>(s->AudioBuf), size, s->AudioDec->sample_rate,
                              s->AudioDec->ch_layout.nb_channels);
            } catch (const std::exception &e) {
              LogS(s, llError, std::string("Error occurs OnAudioHook: ") + e.what());
            }
          }
          // Feeds DrawWaveform, after the hook has had its turn, so the drawing shows what is
          // played apart from volume and mute.
          if (s->ShowMode == smWaveform) {
            std::lock_guard<std::mutex> lock(s->SampleRingLock);
            const int16_t *samples = reinterpret_cast<const int16_t *>(s->AudioBuf);
            for (int i = 0, n = size / 2; i < n; ++i) {
              s->SampleRing[static_cast<size_t>(s->SampleRingIndex)] = samples[i];
              s->SampleRingIndex = (s->SampleRingIndex + 1) % SampleRingSize;
            }
          }
        }
        s->AudioBufIndex = 0;
      }
      const int len1 = std::min(s->AudioBufSize - s->AudioBufIndex, Len);
      // Volume and mute are read for each piece, so a change is heard without waiting for the
      // buffered sound to run out.
      PlayerMixAudio(s->SDL, Stream, s->AudioBuf + s->AudioBufIndex, len1, p->FAudioVolume.load(), p->FMute.load());
      Len -= len1;
      Stream += len1;
      s->AudioBufIndex += len1;
    }
    const int unplayed = s->AudioBufSize - s->AudioBufIndex;
    std::lock_guard<std::mutex> lock(s->ClockLock);
    // AudioClock is the end of the decoded sound. Taking off two device buffers and the unplayed
    // rest gives roughly what is heard now: 10.000 s with 4096-byte buffers, 1024 bytes left and
    // 192000 bytes per second gives 9.952 s.
    s->AudioCurrentPTS =
        s->AudioClock - static_cast<double>(2 * s->AudioHwBufSize + unplayed) / std::max(1, s->AudioTgt.BytesPerSec);
    s->AudioCurrentPTSDrift = s->AudioCurrentPTS - callbackTime;
    s->AudioClockSet = true;
  }

  // ---- stream opening and closing
  static bool StreamOpen(S *s, int Index) {
    // Opens the decoder of one stream and starts whatever consumes its packets. On failure the
    // decoder is freed and the stream stays discarded, so the source can still play with its other
    // streams.
    AVFormatContext *ic = s->Format;
    AVStream *st = ic->streams[Index];
    const AVCodec *codec = ff::avcodec_find_decoder(st->codecpar->codec_id);
    if (!codec) {
      LogS(s, llError, "Cannot find decoder.");
      return false;
    }
    AVCodecContext *dec = ff::avcodec_alloc_context3(codec);
    if (!dec || ff::avcodec_parameters_to_context(dec, st->codecpar) < 0) {
      ff::avcodec_free_context(&dec);
      LogS(s, llError, "avcodec_open2() failed.");
      return false;
    }
    // Lets the decoder work with packet times in the stream's own units.
    dec->pkt_timebase = st->time_base;
    dec->workaround_bugs = 1;
    dec->lowres = 0;
    dec->error_concealment = 3;
    dec->skip_frame = AVDISCARD_DEFAULT;
    dec->skip_idct = AVDISCARD_DEFAULT;
    dec->skip_loop_filter = AVDISCARD_DEFAULT;
    AVDictionary *options = nullptr;
    ff::av_dict_set(&options, "threads", "auto", 0);
    // DVD subtitles in the disc's own colours when the source gives them.
    if (st->codecpar->codec_id == AV_CODEC_ID_DVD_SUBTITLE) {
      const std::string palette = InputSubtitlePalette(ic);
      if (!palette.empty())
        ff::av_dict_set(&options, "palette", palette.c_str(), 0);
    }
    // FFmpeg takes the options it knows out of the dictionary and leaves the others in it.
    if (ff::avcodec_open2(dec, codec, &options) < 0) {
      ff::av_dict_free(&options);
      ff::avcodec_free_context(&dec);
      LogS(s, llError, "avcodec_open2() failed.");
      return false;
    }
    // Whatever is left was not understood by the decoder, and that counts as a failed open.
    const AVDictionaryEntry *left = ff::av_dict_get(options, "", nullptr, AV_DICT_IGNORE_SUFFIX);
    if (left) {
      LogS(s, llError, Fmt("Option %s not found.", left->key));
      ff::av_dict_free(&options);
      ff::avcodec_free_context(&dec);
      return false;
    }
    ff::av_dict_free(&options);
    // The read thread discarded every stream beforehand, so only the ones opened here deliver
    // packets.
    st->discard = AVDISCARD_DEFAULT;
    switch (st->codecpar->codec_type) {
    case AVMEDIA_TYPE_AUDIO: {
      s->AudioStream = Index;
      s->AudioSt = st;
      s->AudioDec = dec;
      // The stream fields are set before the device is opened because the callback reads them; on
      // failure they are taken back.
      if (!OpenAudioDevice(s, dec->ch_layout, dec->sample_rate, s->AudioTgt)) {
        s->AudioStream = -1;
        s->AudioSt = nullptr;
        s->AudioDec = nullptr;
        st->discard = AVDISCARD_ALL;
        ff::avcodec_free_context(&dec);
        return false;
      }
      // The source format starts out equal to the device's, so a first frame in that format needs
      // no resampler.
      ff::av_channel_layout_uninit(&s->AudioSrc.Layout);
      ff::av_channel_layout_copy(&s->AudioSrc.Layout, &s->AudioTgt.Layout);
      s->AudioSrc.Freq = s->AudioTgt.Freq;
      s->AudioSrc.Fmt = s->AudioTgt.Fmt;
      s->AudioSrc.Channels = s->AudioTgt.Channels;
      s->AudioBufSize = s->AudioBufIndex = 0;
      // PositionUpdate uses this for sources whose sound ends before the container does.
      s->AudioDurationUs = st->duration != AV_NOPTS_VALUE
                               ? ff::av_rescale_q(st->duration, st->time_base, AVRational{1, 1000000})
                               : -1;
      s->AudioDiffAvgCoef = std::exp(std::log(0.01) / AudioDiffAvgMeasures);
      s->AudioDiffAvgCount = 0;
      s->AudioDiffThreshold = 2.0 * s->AudioHwBufSize / s->AudioTgt.BytesPerSec;
      s->AudioFrame = ff::av_frame_alloc();
      // The queue and the frame must be ready before the device leaves its initial pause, since
      // the callback may use both at once.
      s->AudioQ.Start();
      s->SDL.SDL_PauseAudioDevice(s->AudioDevice, 0);
      break;
    }
    case AVMEDIA_TYPE_VIDEO: {
      s->VideoStream = Index;
      s->VideoSt = st;
      s->VideoDec = dec;
      s->Rotation = StreamRotation(st);
      // Sets the length of one picture, 0.04 s at 25/1. QueuePicture uses it to predict missing
      // time stamps and Seek to step half a picture back. Without a known rate the duration keeps
      // its initial value.
      const AVRational rate = ff::av_guess_frame_rate(ic, st, nullptr);
      const AVRational base = st->r_frame_rate;
      if (rate.num > 0 && rate.den > 0) {
        if (base.num > 0 && base.den > 0 && av_cmp_q(rate, base) != 0)
          LogS(s, llInfo,
               Fmt("Seems stream %d codec frame rate differs from container frame rate: %2.2f (%d/%d) -> %2.2f (%d/%d)",
                   Index, av_q2d(base), base.num, base.den, av_q2d(rate), rate.num, rate.den));
        s->FrameDuration = av_q2d(av_inv_q(rate));
      }
      // Decoder and queue come first; the thread uses them from its first step.
      s->VideoQ.Start();
      s->VideoThread = std::thread(&TPlayerThreads::VideoThread, s);
      break;
    }
    case AVMEDIA_TYPE_SUBTITLE:
      s->SubtitleStream = Index;
      s->SubtitleSt = st;
      s->SubtitleDec = dec;
      s->SubtitleQ.Start();
      s->SubtitleThread = std::thread(&TPlayerThreads::SubtitleThread, s);
      break;
    default:
      ff::avcodec_free_context(&dec);
      return false;
    }
    return true;
  }

  // Undoes StreamOpen in the order that matters: abort the queue, end the consumer, and only then
  // free the queue's packets and the decoder. An index of -1, meaning no such stream, does
  // nothing.
  static void StreamClose(S *s, int Index) {
    if (Index < 0 || !s->Format || Index >= static_cast<int>(s->Format->nb_streams))
      return;
    AVStream *st = s->Format->streams[Index];
    switch (st->codecpar->codec_type) {
    case AVMEDIA_TYPE_AUDIO:
      // The abort gets the callback out of its wait for packets. Closing the device ends the
      // callbacks, and after that the resampler, frame and decoder are no longer in use.
      s->AudioQ.Abort();
      if (s->AudioDevice)
        s->SDL.SDL_CloseAudioDevice(s->AudioDevice);
      s->AudioDevice = 0;
      s->AudioQ.Flush();
      ff::swr_free(&s->Swr);
      ff::av_frame_free(&s->AudioFrame);
      ff::avcodec_free_context(&s->AudioDec);
      ff::av_channel_layout_uninit(&s->AudioSrc.Layout);
      ff::av_channel_layout_uninit(&s->AudioTgt.Layout);
      s->AudioSt = nullptr;
      s->AudioStream = -1;
      break;
    case AVMEDIA_TYPE_VIDEO:
      s->VideoQ.Abort();
      {
        // Taken and released on purpose: a video thread that has tested the abort flag but not yet
        // begun to wait holds this lock, and the wake-up below would miss it.
        std::lock_guard<std::mutex> lock(s->PictLock);
      }
      s->PictCond.notify_all();
      if (s->VideoThread.joinable())
        s->VideoThread.join();
      s->VideoQ.Flush();
      ff::avcodec_free_context(&s->VideoDec);
      s->VideoSt = nullptr;
      s->VideoStream = -1;
      break;
    case AVMEDIA_TYPE_SUBTITLE:
      s->SubtitleQ.Abort();
      {
        // Same reason as for the pictures: the subtitle thread must already be waiting when the
        // wake-up comes.
        std::lock_guard<std::mutex> lock(s->SubLock);
      }
      s->SubCond.notify_all();
      if (s->SubtitleThread.joinable())
        s->SubtitleThread.join();
      s->SubtitleQ.Flush();
      ff::avcodec_free_context(&s->SubtitleDec);
      s->SubtitleSt = nullptr;
      s->SubtitleStream = -1;
      break;
    default:
      break;
    }
    st->discard = AVDISCARD_ALL;
  }

  // ---- read thread
  static int InterruptCallback(void *Opaque) {
    // FFmpeg asks this during blocking input; any answer but 0 breaks the operation off.
    S *s = static_cast<S *>(Opaque);
    if (s->AbortRequest.load()) {
      LogS(s, llInfo, "connecting/reading broken");
      return 1;
    }
    const int64_t start = s->IOStartTime.load();
    const int timeoutMs = s->Player->ReadTimeout();
    // INT64_MAX means no operation is being timed, and a timeout of 0 or less means no limit.
    if (start == INT64_MAX || timeoutMs <= 0)
      return 0;
    // Stop writes 0 as the start time to cancel an opening at once.
    if (start == 0) {
      LogS(s, llInfo, "connecting/reading canceled");
      return 1;
    }
    // The timeout is in milliseconds, the clock in microseconds: 5000 ms allow 5000000.
    return NowUs() - start > static_cast<int64_t>(timeoutMs) * 1000 ? 1 : 0;
  }

  static bool QueuesFull(S *s) {
    // Tells the read thread to rest. Either the byte limit is passed, or every open stream has
    // more than MinFrames packets; a stream that isn't open must not hold this back, so it counts
    // as full.
    if (s->AudioQ.Size() + s->VideoQ.Size() + s->SubtitleQ.Size() > MaxQueueBytes)
      return true;
    auto full = [](const TPacketQueue &q, int stream) { return stream < 0 || q.Aborted() || q.Count() > MinFrames; };
    return full(s->AudioQ, s->AudioStream) && full(s->VideoQ, s->VideoStream) &&
           full(s->SubtitleQ, s->SubtitleStream);
  }

  static void WaitContinueRead(S *s, int Ms) {
    // Sleeps until a wake-up or for Ms at most. There is no condition to test, so a missed wake-up
    // costs no more than that time.
    std::unique_lock<std::mutex> lock(s->WaitLock);
    s->ContinueRead.wait_for(lock, std::chrono::milliseconds(Ms));
  }

  static void FlushQueues(S *s) {
    // Empties the queues and leaves a flush marker in each, so that every consumer resets its
    // decoder before it sees a packet from the new position.
    if (s->AudioStream >= 0) {
      s->AudioQ.Flush();
      s->AudioQ.Put(TPacketQueue::FlushPacket());
      // Drops decoded sound that hasn't been played, which makes the callback decode again.
      s->AudioBufSize = 0;
    }
    if (s->SubtitleStream >= 0) {
      s->SubtitleQ.Flush();
      s->SubtitleQ.Put(TPacketQueue::FlushPacket());
    }
    if (s->VideoStream >= 0) {
      // Reset before the flush packet goes in: the video thread may take it at once, and its
      // "flushed" and "picture queued" must not be undone afterwards (a seek while paused would
      // then skip every picture after it).
      s->FlushedAfterSeek.store(false);
      s->Player->SetPictureQueued(false);
      s->VideoQ.Flush();
      s->VideoQ.Put(TPacketQueue::FlushPacket());
    }
  }

  // Opens the source, reads packets until AbortRequest, then takes everything it opened apart
  // again. OpenResult tells Open how things stand: 1 for ready to play, -1 for failed, -2 for
  // failed and cleaned up.
  static void ReadThread(S *s) {
    TCustomPlayer *p = s->Player;
    bool failed = false;
    AVFormatContext *ic = ff::avformat_alloc_context();
    AVPacket *packet = ff::av_packet_alloc();
    if (!ic || !packet) {
      p->SetLastErrorMessage(s->FileName + ": " + FFErrorText(AVERROR(ENOMEM)));
      failed = true;
    }
    if (!failed) {
      // Must be in place before the open, or a connection that hangs couldn't be cancelled or
      // timed out.
      ic->interrupt_callback.callback = &TPlayerThreads::InterruptCallback;
      ic->interrupt_callback.opaque = s;
      // Start time and INT64_MAX bracket every blocking call here, so the timeout measures one
      // operation and not the time between them.
      s->IOStartTime.store(NowUs());
      const int opened = OpenInputWithProtocols(&ic, FileNameToURL(s->FileName), nullptr, nullptr);
      s->IOStartTime.store(INT64_MAX);
      if (opened < 0) {
        p->SetLastErrorMessage(s->FileName + ": " + FFErrorText(opened));
        LogS(s, llError, s->FileName + ": " + FFErrorText(opened));
        failed = true;
      }
    }
    if (!failed) {
      s->Format = ic;
      if (p->FOnBeforeFindStreamInfo) {
        TBeforeFindStreamInfoEvent handler = p->FOnBeforeFindStreamInfo;
        // A handler that throws is only logged; opening goes on.
        try {
          p->CallEvent([p, handler, ic] { handler(p, ic); });
        } catch (const std::exception &e) {
          LogS(s, llError, e.what());
        }
      }
      s->IOStartTime.store(NowUs());
      const int probed = ff::avformat_find_stream_info(ic, nullptr);
      s->IOStartTime.store(INT64_MAX);
      if (probed < 0) {
        p->SetLastErrorMessage(Fmt("%s: could not find codec parameters", s->FileName.c_str()));
        LogS(s, llError, p->LastErrorMessage());
        failed = true;
      }
    }
    if (!failed) {
      // Probing a short file may already have run into its end. Left set, the flag would make the
      // read loop take its first failed read for the end of the file.
      if (ic->pb) {
        ic->pb->eof_reached = 0;
        ic->pb->error = 0;
      }
      s->SeekByBytes = (ic->iformat->flags & AVFMT_TS_DISCONT) != 0;
      const std::string formatName = ic->iformat->name ? ic->iformat->name : "";
      // The format name decides special treatment: still images have no position, and capture
      // devices neither report an end nor drop late pictures.
      s->IsImage = formatName == "image2";
      s->IsCapture = formatName == "vfwcap" || formatName == "vfwcapture" || formatName == "dshow";
      s->StartTimeUs = ic->start_time;
      s->DurationUs = ic->duration != AV_NOPTS_VALUE ? ic->duration : -1;
      const int64_t startAt = p->FStartTime.load();
      if (startAt != AV_NOPTS_VALUE) {
        // The wanted start counts from the beginning of the source: 5000000 with a start time of
        // 1400000 seeks to 6400000. If the seek fails, the opening goes on all the same.
        const int64_t target = startAt + (ic->start_time != AV_NOPTS_VALUE ? ic->start_time : 0);
        s->IOStartTime.store(NowUs());
        const int sought = ff::avformat_seek_file(ic, -1, INT64_MIN, target, INT64_MAX, 0);
        s->IOStartTime.store(INT64_MAX);
        if (sought < 0)
          LogS(s, llError, Fmt("%s: could not seek to position %0.3f", s->FileName.c_str(), target / 1e6));
      }
      // StreamOpen switches the chosen streams on again; the demuxer can leave out the others.
      for (unsigned i = 0; i < ic->nb_streams; ++i)
        ic->streams[i]->discard = AVDISCARD_ALL;
      int video = -1, audio = -1, subtitle = -1;
      // Each choice is passed on as the related stream for the next, so that sound and subtitles
      // preferably come from the same program as the picture. Subtitles are drawn into pictures
      // and so go with the video setting.
      if (!p->FDisableVideo)
        video = ff::av_find_best_stream(ic, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
      if (!p->FDisableAudio)
        audio = ff::av_find_best_stream(ic, AVMEDIA_TYPE_AUDIO, -1, video, nullptr, 0);
      if (!p->FDisableVideo)
        subtitle = ff::av_find_best_stream(ic, AVMEDIA_TYPE_SUBTITLE, -1, audio >= 0 ? audio : video, nullptr, 0);
      if (audio >= 0)
        StreamOpen(s, audio);
      if (video >= 0)
        StreamOpen(s, video);
      if (subtitle >= 0)
        StreamOpen(s, subtitle);
      // Decided after the opens: a video stream whose decoder failed leaves the player with the
      // waveform.
      s->ShowMode = s->VideoStream >= 0 ? smPicture : smWaveform;
      if (s->ShowMode == smWaveform)
        s->SampleRing.assign(SampleRingSize, 0);
      // One open stream is enough to play, but subtitles alone are not.
      if (s->VideoStream < 0 && s->AudioStream < 0) {
        p->SetLastErrorMessage(Fmt("%s: could not open codecs, no stream to play.", s->FileName.c_str()));
        LogS(s, llError, p->LastErrorMessage());
        failed = true;
      }
    }
    bool endedByError = false;
    if (!failed) {
      // No picture is being waited for yet, so a pause or a waiting seek isn't held up.
      p->SetPictureQueued(true);
      // Releases Open, which then uses the context through s->Format. What it needs must be filled
      // in by now.
      s->OpenResult.store(1);
      p->FOpeningState.store(s);
      while (!s->AbortRequest.load()) {
        // Passes a change of pause on to the source, which matters for network streams. The result
        // is kept because TogglePause treats sources that can't pause differently.
        if (s->Paused.load() != s->LastPaused) {
          s->LastPaused = s->Paused.load();
          if (s->LastPaused)
            s->ReadPauseResult = ff::av_read_pause(ic);
          else
            ff::av_read_play(ic);
        }
        // These network sources aren't read at all while paused; the loop just looks again every
        // 10 ms.
        if (s->Paused.load() && ((ic->iformat->name && std::strcmp(ic->iformat->name, "rtsp") == 0) ||
                                 (ic->pb && s->FileName.rfind("mmsh:", 0) == 0))) {
          SleepMs(10);
          continue;
        }
        // Handled between two reads, so only this thread moves the file position.
        if (s->SeekRequest.load()) {
          const int64_t target = s->SeekPos;
          // The bounds keep a relative seek from landing on the wrong side of its starting point:
          // target 60000000 with SeekRel 10000000 allows nothing below 50000002. Seek passes 0,
          // which leaves both sides open.
          const int64_t minTs = s->SeekRel > 0 ? target - s->SeekRel + 2 : INT64_MIN;
          const int64_t maxTs = s->SeekRel < 0 ? target - s->SeekRel - 2 : INT64_MAX;
          s->IOStartTime.store(NowUs());
          int sought = ff::avformat_seek_file(ic, -1, minTs, target, maxTs, s->SeekFlags);
          // A second try in the other direction, for targets with no key picture on the side first
          // asked for.
          if (sought < 0)
            sought = ff::avformat_seek_file(ic, -1, minTs, target, maxTs, s->SeekFlags ^ AVSEEK_FLAG_BACKWARD);
          s->IOStartTime.store(INT64_MAX);
          if (sought < 0) {
            LogS(s, llError, Fmt("%s: error while seeking", s->FileName.c_str()));
            // No new picture will come, so the skipping of old ones ends and whoever waits for a
            // picture is let go.
            s->SeekedWhilePaused.store(0);
            if (s->VideoStream >= 0)
              p->SetPictureQueued(true);
          } else {
            FlushQueues(s);
          }
          // Cleared only after the queues are flushed, because AfterQueue looks at this flag to
          // tell whether a seek is still under way. Failed seeks pass here too, so waiting callers
          // are released either way.
          s->SeekRequest.store(false);
          s->EofLogged = s->ErrorLogged = false;
          s->AllDrained.store(false);
          s->SeekDoneFlag.store(true);
          p->SetSeekDone(true);
          // With video, FSeeking is cleared by AfterQueue once a picture is there; without video
          // nothing else would do it.
          if (s->VideoStream < 0)
            p->FSeeking.store(false);
          // Lets reading go on after a seek made at the end of the file.
          s->EndOfFile.store(false);
        } else if (s->QueueFlushRequest.exchange(false)) {
          FlushQueues(s);
          s->SeekDoneFlag.store(true);
        }
        // Cover art isn't read like other packets. A copy of the picture stored in the stream is
        // queued instead; Put moves the copy's contents, so only its shell is freed.
        if (s->QueueAttachmentsRequest.exchange(false) && s->VideoSt &&
            (s->VideoSt->disposition & AV_DISPOSITION_ATTACHED_PIC)) {
          AVPacket *copy = ff::av_packet_clone(&s->VideoSt->attached_pic);
          if (copy) {
            s->VideoQ.Put(copy);
            ff::av_packet_free(&copy);
          }
        }
        if (QueuesFull(s)) {
          WaitContinueRead(s, 10);
          continue;
        }
        // Empty packets make the decoders give out their delayed frames. Once the video decoder is
        // drained, further ones make the video thread update the position, which is how the end
        // gets reported. The flag is then cleared, so the next read meets the end again and this
        // repeats until a seek or an abort.
        if (s->EndOfFile.load()) {
          if (s->VideoStream >= 0) {
            s->VideoQ.PutEmpty(s->VideoStream);
            p->SetPictureQueued(true);
          }
          // A decoder without the delay capability holds nothing back and needs no drain request.
          if (s->AudioStream >= 0 && (s->AudioDec->codec->capabilities & AV_CODEC_CAP_DELAY))
            s->AudioQ.PutEmpty(s->AudioStream);
          SleepMs(10);
          // Tested after the short sleep, which gives the consumers time to take the last packets.
          if (s->AudioQ.Size() + s->VideoQ.Size() + s->SubtitleQ.Size() == 0)
            s->AllDrained.store(true);
          s->EndOfFile.store(false);
          continue;
        }
        // Stop reads this flag to decide how many attempts it makes.
        s->Reading.store(true);
        s->IOStartTime.store(NowUs());
        const int read = ff::av_read_frame(ic, packet);
        s->IOStartTime.store(INT64_MAX);
        s->Reading.store(false);
        if (s->AbortRequest.load()) {
          ff::av_packet_unref(packet);
          break;
        }
        if (read < 0) {
          if (s->VideoStream >= 0)
            p->SetPictureQueued(true);
          // EAGAIN only means no data at the moment; the read is tried again.
          bool tryAgain = read == AVERROR(EAGAIN);
          if (!tryAgain) {
            // A closed pipe and an input that says it is at its end count as the end of the file
            // like AVERROR_EOF. It is logged once until the next seek.
            if (read == AVERROR_EOF || read == AVERROR(EPIPE) || (ic->pb && ic->pb->eof_reached)) {
              s->EndOfFile.store(true);
              if (!s->IsImage && !s->EofLogged) {
                s->EofLogged = true;
                LogS(s, llInfo, Fmt("reach end of file: %s", s->FileName.c_str()));
              }
            } else if (ic->pb && ic->pb->error == AVERROR(EAGAIN)) {
              tryAgain = true;
            } else {
              if (!s->IsImage && !s->ErrorLogged) {
                s->ErrorLogged = true;
                LogS(s, llError, Fmt("error #%d while reading file: %s", read, s->FileName.c_str()));
              }
              if (read == -1)
                s->EndOfFile.store(true);
            }
          }
          if (tryAgain) {
            SleepMs(10);
            if (ic->pb) {
              ic->pb->eof_reached = 0;
              ic->pb->error = 0;
            }
          } else if (ic->pb && ic->pb->error) {
            endedByError = true;
            break;
          } else if (ic->pb) {
            // Cleared so that later reads start afresh, for example after a seek back from the
            // end.
            ic->pb->eof_reached = 0;
            ic->pb->error = 0;
          }
          WaitContinueRead(s, 10);
          continue;
        }
        // Put empties the packet even when it fails, so the same one can be used for the next
        // read. Packets of other streams must be released here.
        if (packet->stream_index == s->AudioStream)
          s->AudioQ.Put(packet);
        else if (packet->stream_index == s->VideoStream)
          s->VideoQ.Put(packet);
        else if (packet->stream_index == s->SubtitleStream)
          s->SubtitleQ.Put(packet);
        else
          ff::av_packet_unref(packet);
      }
      // Packets already queued can still be played, so the streams stay open until the player is
      // told to stop.
      if (endedByError) {
        s->IOStartTime.store(INT64_MAX);
        while (!s->AbortRequest.load())
          SleepMs(100);
      }
    }
    // Exit.
    if (s->OpenResult.load() != 1)
      s->OpenResult.store(-1);
    s->IOStartTime.store(INT64_MAX);
    // AbortRequest is usually set by now, and the callback would break off any input or output
    // needed for closing.
    if (ic)
      ic->interrupt_callback.callback = nullptr;
    p->FOpeningState.store(nullptr);
    // Joins the video and subtitle threads and closes the sound device; these use the streams of
    // the context and must be gone before it is closed.
    StreamClose(s, s->AudioStream);
    StreamClose(s, s->VideoStream);
    StreamClose(s, s->SubtitleStream);
    // FDecoder looks into the same context, so it must let go of it before the close.
    if (s->OpenResult.load() == 1)
      p->DetachDecoder();
    if (ic)
      CloseInputWithProtocols(&ic);
    s->Format = nullptr;
    ff::av_packet_free(&packet);
    if (failed || endedByError) {
      if (s->OpenResult.load() == 1)
        p->PostLoopEvent(evPlayerQuit);
      SleepMs(10);
    }
    // The last word to Open, which waits for it before it joins this thread and frees the state.
    if (s->OpenResult.load() == -1)
      s->OpenResult.store(-2);
  }

  // ---- video thread
  static bool ConfigureFilters(S *s, AVFrame *Frame) {
    TCustomPlayer *p = s->Player;
    // Builds the graph a decoded picture runs through: source, optional rotation, crop, format,
    // sink. A graph is made for one size and format, so the old one goes first.
    ff::avfilter_graph_free(&s->Graph);
    s->Graph = ff::avfilter_graph_alloc();
    if (!s->Graph)
      return false;
    // The graph frees this string together with itself, so it must be FFmpeg's own allocation.
    s->Graph->scale_sws_opts = ff::av_strdup(Fmt("flags=%d", p->FScalerFlags).c_str());
    const AVRational tb = s->VideoSt->time_base;
    // An unknown pixel aspect is passed as 0/1, since a denominator of 0 would not be accepted.
    const AVRational sar = Frame->sample_aspect_ratio.num ? Frame->sample_aspect_ratio : AVRational{0, 1};
    const std::string args = Fmt("video_size=%dx%d:pix_fmt=%d:time_base=%d/%d:pixel_aspect=%d/%d", Frame->width,
                                 Frame->height, Frame->format, tb.num, tb.den, sar.num, std::max(1, sar.den));
    AVFilterContext *src = nullptr, *sink = nullptr, *crop = nullptr, *format = nullptr;
    int r = ff::avfilter_graph_create_filter(&src, ff::avfilter_get_by_name("buffer"), "ffplay_buffer", args.c_str(),
                                             nullptr, s->Graph);
    if (r >= 0)
      r = ff::avfilter_graph_create_filter(&sink, ff::avfilter_get_by_name("buffersink"), "ffplay_buffersink",
                                           nullptr, nullptr, s->Graph);
    if (r >= 0) {
      // QueuePicture copies planes as yuv420p, so the sink may give out nothing else.
      const AVPixelFormat formats[] = {AV_PIX_FMT_YUV420P};
      r = ff::av_opt_set_bin(sink, "pix_fmts", reinterpret_cast<const uint8_t *>(formats), sizeof formats,
                             AV_OPT_SEARCH_CHILDREN);
    }
    // Halved colour planes need even sizes: 853x481 becomes 852x480.
    if (r >= 0)
      r = ff::avfilter_graph_create_filter(&crop, ff::avfilter_get_by_name("crop"), "ffplay_crop",
                                           "floor(in_w/2)*2:floor(in_h/2)*2", nullptr, s->Graph);
    if (r >= 0)
      r = ff::avfilter_graph_create_filter(&format, ff::avfilter_get_by_name("format"), "format", "yuv420p", nullptr,
                                           s->Graph);
    // A stream stored sideways (phone videos) is turned upright first, as conversions turn it.
    AVFilterContext *last = src;
    if (r >= 0 && s->Rotation != 0) {
      // The text is a comma-separated list of filters, each a name with optional "=arguments". For
      // "vflip,hflip" the first step ends at 5 and the second runs from 6 to 11; begin is then 12,
      // past the text, and the loop ends.
      const std::string chain = RotationFilterText(s->Rotation);
      size_t begin = 0;
      for (int n = 0; r >= 0 && begin <= chain.size(); ++n) {
        const size_t end = std::min(chain.find(',', begin), chain.size());
        const std::string step = chain.substr(begin, end - begin);
        const size_t eq = step.find('=');
        const std::string name = step.substr(0, eq);
        const std::string args = eq == std::string::npos ? std::string() : step.substr(eq + 1);
        AVFilterContext *turn = nullptr;
        const AVFilter *filter = ff::avfilter_get_by_name(name.c_str());
        // A filter the library doesn't have fails the whole graph instead of showing the picture
        // sideways.
        r = filter ? ff::avfilter_graph_create_filter(&turn, filter, Fmt("ffplay_turn%d", n).c_str(),
                                                      args.empty() ? nullptr : args.c_str(), nullptr, s->Graph)
                   : AVERROR_FILTER_NOT_FOUND;
        if (r >= 0)
          r = ff::avfilter_link(last, 0, turn, 0);
        // The chain grows from here: the next filter, or the crop after the last one, is linked to
        // this one.
        last = turn;
        begin = end + 1;
      }
    }
    if (r >= 0)
      r = ff::avfilter_link(last, 0, crop, 0);
    if (r >= 0)
      r = ff::avfilter_link(crop, 0, format, 0);
    if (r >= 0)
      r = ff::avfilter_link(format, 0, sink, 0);
    // Checks the links and settles the formats; no picture can pass before this.
    if (r >= 0)
      r = ff::avfilter_graph_config(s->Graph, nullptr);
    if (r < 0) {
      LogS(s, llError, "configure_video_filters() failed: " + FFErrorText(r));
      ff::avfilter_graph_free(&s->Graph);
      return false;
    }
    // Both belong to the graph and are gone when it is freed.
    s->FilterIn = src;
    s->FilterOut = sink;
    return true;
  }

  // Blends the lines of a decoded picture in place; false (picture unchanged) when it cannot.
  static bool DeinterlaceFrame(S *s, AVFrame *Frame) {
    const AVPixelFormat format = static_cast<AVPixelFormat>(Frame->format);
    // The decoder may still use this picture as a reference for later ones, so it must be made
    // writable, with a copy if needed, before its lines are changed.
    if (!CanDeinterlace(format) || ff::av_frame_make_writable(Frame) < 0)
      return false;
    // Grows to the widest picture seen and is then reused.
    const size_t need = DeinterlaceScratchSize(Frame->width);
    if (s->DeinterlaceScratch.size() < need)
      s->DeinterlaceScratch.resize(need);
    return DeinterlacePicture(Frame->data, Frame->linesize, format, Frame->width, Frame->height,
                              s->DeinterlaceScratch.data());
  }

  static void PauseWait(S *s) {
    // Holds decoding during a pause, except after a seek or an open in the paused state, when a
    // picture must still be found to show. An aborted queue also ends the wait, so that the thread
    // can be joined.
    while (s->Paused.load() && !s->VideoQ.Aborted() && !s->SubtitleQ.Aborted() && s->SeekedWhilePaused.load() == 0 &&
           s->OpenedPaused.load() == 0)
      SleepMs(10);
  }

  // Turns packets into pictures in the ring: decode, drop what would be late anyway, deinterlace,
  // filter, queue. It ends when its queue is aborted or when it can't go on, and in the latter
  // case it has posted evPlayerQuit.
  static void VideoThread(S *s) {
    TCustomPlayer *p = s->Player;
    AVFrame *frame = ff::av_frame_alloc();
    AVFrame *filtered = ff::av_frame_alloc();
    // -2 stands for no picture so far, since -1 is already FFmpeg's value for no format.
    int lastW = 0, lastH = 0, lastFormat = -2;
    bool drained = false;
    for (;;) {
      PauseWait(s);
      AVPacket *packet = nullptr;
      if (s->VideoQ.Get(&packet, true) < 0)
        break;
      if (packet == TPacketQueue::FlushPacket()) {
        ff::avcodec_flush_buffers(s->VideoDec);
        drained = false;
        {
          std::unique_lock<std::mutex> lock(s->PictLock);
          // Pictures from before the seek must not be shown. They are only marked here;
          // VideoRefresh takes them out of the ring, and this thread waits until it is empty.
          for (TVideoPicture &picture : s->Pictures)
            picture.Skip = true;
          while (s->PictSize > 0 && !s->VideoQ.Aborted())
            s->PictCond.wait_for(lock, std::chrono::milliseconds(10));
          s->VideoCurrentPos = -1;
          // A picture whose time reads 0 takes the video clock: after a seek the clock of the
          // pictures before it is no guess at all (the first picture of the source would be
          // taken for the last one seen).
          s->VideoClock = 0;
          s->FrameLastPTSKnown = false;
          s->FrameLastDuration = 0;
          s->FrameTimer = Now();
          s->FrameLastDroppedPTSKnown = false;
        }
        // Set only when the old pictures are gone, so AfterQueue can tell that the next one comes
        // from the new position.
        s->FlushedAfterSeek.store(true);
        continue;
      }
      const bool empty = packet->size == 0 && packet->data == nullptr;
      if (empty) {
        ff::av_packet_free(&packet);
        // The first empty packet starts the draining, and the pictures held back are received
        // below. Later ones have nothing to fetch and serve to move the position to the end.
        if (!drained) {
          ff::avcodec_send_packet(s->VideoDec, nullptr);
          drained = true;
        } else {
          if (!s->EndReported.load())
            PositionUpdate(s);
          continue;
        }
      } else {
        const int sent = ff::avcodec_send_packet(s->VideoDec, packet);
        ff::av_packet_free(&packet);
        // A damaged packet is left out. EAGAIN and EOF go on to the receive loop, because the
        // decoder may still have pictures.
        if (sent < 0 && sent != AVERROR(EAGAIN) && sent != AVERROR_EOF)
          continue;
      }
      for (;;) {
        const int received = ff::avcodec_receive_frame(s->VideoDec, frame);
        if (received < 0)
          break;
        int64_t pts = frame->best_effort_timestamp;
        // 0 stands for an unknown time from here on; QueuePicture replaces it by its predicted
        // clock.
        if (pts == AV_NOPTS_VALUE)
          pts = 0;
        frame->pts = pts;
        const double dpts = pts * av_q2d(s->VideoSt->time_base);
        // Early drop: sync to the audio clock, an audio stream plays, not stepping.
        if (s->AudioSt && !s->Step.load()) {
          std::unique_lock<std::mutex> lock(s->PictLock);
          // Needs the time of the picture shown last and a time for this one; without them nothing
          // can be said about lateness.
          if (s->FrameLastPTSKnown && pts != 0) {
            // Adds how far the picture clock is from the sound and how far this picture lies after
            // the last one shown. With the video 0.100 s behind, a step of 0.040 s and 0.005 s for
            // the filters, the sum is -0.065: it would be late already, so it is dropped before
            // the costly filters.
            const double clockdiff = VideoClockLocked(s) - MasterClockLocked(s);
            const double ptsdiff = dpts - s->FrameLastPTS;
            if (std::fabs(clockdiff) < NoSyncThreshold && ptsdiff > 0 && ptsdiff < NoSyncThreshold &&
                clockdiff + ptsdiff - s->FrameLastFilterDelay < 0) {
              // VideoRefresh uses this to move the picture clock on when only dropped pictures
              // came.
              s->FrameLastDroppedPos = frame->pkt_pos;
              s->FrameLastDroppedPTS = dpts;
              s->FrameLastDroppedPTSKnown = true;
              s->FrameDropsEarly.fetch_add(1);
              ff::av_frame_unref(frame);
              continue;
            }
          }
        }
        // One failure turns deinterlacing off for the rest of the source instead of logging it for
        // every picture.
        if (s->Deinterlace && !DeinterlaceFrame(s, frame)) {
          LogS(s, llError, "deinterlacing failed.");
          s->Deinterlace = false;
        }
        // Size and format can change in the middle of a stream, and the graph must then be built
        // anew.
        if (frame->width != lastW || frame->height != lastH || frame->format != lastFormat || !s->Graph) {
          if (lastFormat != -2)
            LogS(s, llInfo,
                 Fmt("Frame changed from size:%dx%d(%s) to size:%dx%d(%s)", lastW, lastH,
                     lastFormat >= 0 ? ff::av_get_pix_fmt_name(static_cast<AVPixelFormat>(lastFormat)) : "none",
                     frame->width, frame->height,
                     ff::av_get_pix_fmt_name(static_cast<AVPixelFormat>(frame->format))));
          // Without filters nothing can be shown, so the loop is asked to quit and this thread
          // ends.
          if (!ConfigureFilters(s, frame)) {
            p->PostLoopEvent(evPlayerQuit);
            ff::av_frame_unref(frame);
            goto done;
          }
          lastW = frame->width;
          lastH = frame->height;
          lastFormat = frame->format;
        }
        const double filterStart = Now();
        // On success the graph takes the frame's references and leaves it blank for the next
        // receive; on failure they must be released here.
        if (ff::av_buffersrc_add_frame(s->FilterIn, frame) < 0) {
          ff::av_frame_unref(frame);
          continue;
        }
        // One picture in may give none, one or several out, so the sink is emptied each time.
        for (;;) {
          ff::av_frame_unref(filtered);
          if (ff::av_buffersink_get_frame(s->FilterOut, filtered) < 0)
            break;
          {
            std::lock_guard<std::mutex> lock(s->PictLock);
            s->FrameLastFilterDelay = Now() - filterStart;
            // More than a second is no usual filter time, and such a value would make the early
            // drop throw away good pictures.
            if (std::fabs(s->FrameLastFilterDelay) > 1.0)
              s->FrameLastFilterDelay = 0;
          }
          const AVRational sinkTb = ff::av_buffersink_get_time_base(s->FilterOut);
          int64_t outPts = filtered->pts;
          // Filters may change the time base; picture times are kept in the stream's.
          if (av_cmp_q(sinkTb, s->VideoSt->time_base) != 0 && outPts != AV_NOPTS_VALUE) {
            const int64_t rescaled = ff::av_rescale_q(outPts, sinkTb, s->VideoSt->time_base);
            LogS(s, llDebug,
                 Fmt("video_thread(): tb:%d/%d pts:%" PRId64 " -> tb:%d/%d pts:%" PRId64, sinkTb.num, sinkTb.den,
                     outPts, s->VideoSt->time_base.num, s->VideoSt->time_base.den, rescaled));
            outPts = rescaled;
          }
          const double picturePts = outPts == AV_NOPTS_VALUE ? 0 : outPts * av_q2d(s->VideoSt->time_base);
          // False means the queue was aborted or no memory was found for the picture.
          if (!QueuePicture(s, filtered, picturePts, filtered->pkt_pos))
            goto done;
          AfterQueue(s);
        }
      }
    }
  done:
    ff::avcodec_flush_buffers(s->VideoDec);
    ff::avfilter_graph_free(&s->Graph);
    ff::av_frame_free(&filtered);
    ff::av_frame_free(&frame);
  }

  static void AfterQueue(S *s) {
    TCustomPlayer *p = s->Player;
    // The first picture after a seek has arrived. The value 2 ends the skipping in VideoRefresh
    // that 1 stands for, yet still lets the refresh run during a pause so that the picture gets
    // shown.
    if (s->SeekDoneFlag.load() && s->FlushedAfterSeek.load()) {
      s->SeekDoneFlag.store(false);
      s->SeekedWhilePaused.store(2);
    }
    // Releases a pause or a waiting seek that asked for a picture.
    p->SetPictureQueued(true);
    s->EndReported.store(false);
    // A newer request that is still open keeps the player in its seeking state.
    if (!s->SeekRequest.load())
      p->FSeeking.store(false);
    const int opened = s->OpenedPaused.load();
    if (opened != 0) {
      // Only the first picture leads to the report. FReportLock settles the order with
      // PlayThreadExecute: either the loop has already reported psPlay, or it finds
      // PauseReportPending and reports the pause itself.
      if (opened == 1) {
        // Opened paused: psPause comes after the event loop's psPlay, never before it.
        std::lock_guard<std::mutex> lock(p->FReportLock);
        if (p->FEventLoopStarted.load())
          p->ReportState(psPause);
        else
          s->PauseReportPending = true;
      }
      int pending;
      {
        std::lock_guard<std::mutex> lock(s->PictLock);
        pending = s->PictSize;
      }
      // Decoding goes on in spite of the pause until two pictures wait in the ring; then 0 lets
      // the normal pause take hold.
      s->OpenedPaused.store(pending > 1 ? 0 : opened + 1);
    }
  }

  static bool QueuePicture(S *s, AVFrame *Frame, double Pts, int64_t Pos) {
    TCustomPlayer *p = s->Player;
    TVideoPicture *vp;
    {
      std::unique_lock<std::mutex> lock(s->PictLock);
      // A known time sets the clock, and a missing one (0) takes the clock's prediction, the end
      // of the picture before.
      if (Pts != 0)
        s->VideoClock = Pts;
      else
        Pts = s->VideoClock;
      // Moves the prediction to the end of this picture. With 0.04 s and a repeat count of 1 it
      // adds 0.06 s.
      s->VideoClock += s->FrameDuration * (1 + Frame->repeat_pict * 0.5);
      // At most two pictures wait although the ring has four places: the picture shown last must
      // stay intact behind the read index, since a forced redraw steps back to it.
      while (s->PictSize >= 2 && !s->VideoQ.Aborted())
        s->PictCond.wait_for(lock, std::chrono::milliseconds(10));
      if (s->VideoQ.Aborted())
        return false;
      // Filled without the lock from here on. The place isn't counted in PictSize yet, so the
      // display doesn't take it.
      vp = &s->Pictures[s->PictWIndex];
    }
    const int width = Frame->width & ~1, height = Frame->height & ~1;
    // The buffer of a place is reused as long as the size stays the same.
    if (!vp->Overlay || vp->Width != width || vp->Height != height) {
      ff::av_frame_free(&vp->Overlay);
      vp->Overlay = ff::av_frame_alloc();
      if (vp->Overlay) {
        vp->Overlay->format = AV_PIX_FMT_YUV420P;
        // The smallest picture yuv420p can hold with whole colour samples.
        vp->Overlay->width = std::max(2, width);
        vp->Overlay->height = std::max(2, height);
        if (ff::av_frame_get_buffer(vp->Overlay, 0) < 0)
          ff::av_frame_free(&vp->Overlay);
      }
      if (!vp->Overlay) {
        LogS(s, llFatal,
             Fmt("Error: the video system does not support an image size of %dx%d pixels. Try using -lowres or -vf "
                 "\"scale=w:h\" to reduce the image size.",
                 width, height));
        // Without a buffer nothing can be shown, so the player ends.
        p->PostLoopEvent(evPlayerQuit);
        return false;
      }
      vp->Width = width;
      vp->Height = height;
      vp->Allocated = true;
    }
    // The picture is yuv420p out of the graph; copy the even-sized part.
    const uint8_t *src[4] = {Frame->data[0], Frame->data[1], Frame->data[2], nullptr};
    ff::av_image_copy(vp->Overlay->data, vp->Overlay->linesize, src, Frame->linesize, AV_PIX_FMT_YUV420P,
                      vp->Width, vp->Height);
    vp->SampleAspect = Frame->sample_aspect_ratio;
    // Handlers get the time from the start of the source, not the raw stream time.
    const int64_t ptsUs = std::llround(Pts * 1e6) - (s->StartTimeUs != AV_NOPTS_VALUE ? s->StartTimeUs : 0);
    if (p->FVideoHook.load() && p->FOnVideoHook) {
      // SetBitsPixel can change this converter from another thread.
      std::lock_guard<std::mutex> hookLock(p->FHookLock);
      TFormatConverter &converter = *p->FHookConverter;
      // The picture goes to a bitmap, the hook may draw on it, and it is copied back only if the
      // hook leaves update true. A throwing hook counts as false, so a half-made change isn't
      // shown.
      if (!converter.PictureToBitmap(vp->Overlay->data, vp->Overlay->linesize, AV_PIX_FMT_YUV420P, true, vp->Height,
                                     vp->Width)) {
        LogS(s, llError, converter.ErrorText());
      } else {
        bool update = true;
        try {
          p->FOnVideoHook(static_cast<TFFPlayer *>(p), converter.Bitmap(), ptsUs, update);
        } catch (const std::exception &e) {
          update = false;
          LogS(s, llError, std::string("Error occurs OnVideoHook: ") + e.what());
        }
        if (update && (!converter.BitmapToRGB() || !converter.RGBToPicture(vp->Overlay->data, vp->Overlay->linesize,
                                                                           AV_PIX_FMT_YUV420P, vp->Height, vp->Width)))
          LogS(s, llError, converter.ErrorText());
      }
    }
    // Runs after the bitmap hook and gets the planes of the stored picture, so it sees what that
    // hook changed.
    if (p->FFrameHook.load() && p->FOnFrameHook) {
      try {
        p->FOnFrameHook(static_cast<TFFPlayer *>(p), vp->Overlay->data, vp->Overlay->linesize, AV_PIX_FMT_YUV420P,
                        vp->Width, vp->Height, ptsUs);
      } catch (const std::exception &e) {
        LogS(s, llError, std::string("Error occurs OnFrameHook: ") + e.what());
      }
    }
    // Only now does the picture become visible to the play thread: times and marks are set under
    // the lock together with the count.
    std::lock_guard<std::mutex> lock(s->PictLock);
    vp->Pts = Pts;
    vp->Pos = Pos;
    vp->Skip = false;
    // The place may have carried a subtitle with its former picture; the new one starts without.
    vp->BlendedSubtitle = 0;
    s->PictWIndex = (s->PictWIndex + 1) % 4;
    ++s->PictSize;
    return true;
  }

  // ---- subtitle thread
  static void SubtitleThread(S *s) {
    for (;;) {
      // The same exceptions as in PauseWait: a seek or an open in the paused state still needs its
      // subtitle.
      while (s->Paused.load() && !s->SubtitleQ.Aborted() && s->SeekedWhilePaused.load() == 0 &&
             s->OpenedPaused.load() == 0)
        SleepMs(10);
      AVPacket *packet = nullptr;
      if (s->SubtitleQ.Get(&packet, true) < 0)
        break;
      if (packet == TPacketQueue::FlushPacket()) {
        ff::avcodec_flush_buffers(s->SubtitleDec);
        continue;
      }
      TSubPicture *sp;
      {
        std::unique_lock<std::mutex> lock(s->SubLock);
        // Waits while all four places are taken; VideoRefresh frees them as their time passes.
        while (s->SubSize > 3 && !s->SubtitleQ.Aborted())
          s->SubCond.wait_for(lock, std::chrono::milliseconds(10));
        if (s->SubtitleQ.Aborted()) {
          ff::av_packet_free(&packet);
          break;
        }
        sp = &s->SubPictures[s->SubWIndex];
      }
      int got = 0;
      AVSubtitle sub{};
      const bool empty = packet->data == nullptr;
      if (ff::avcodec_decode_subtitle2(s->SubtitleDec, &sub, &got, empty ? nullptr : packet) >= 0 && got) {
        // Format 0 is FFmpeg's mark for bitmap subtitles. Others can't be blended into a picture
        // here and are freed at once.
        if (sub.format == 0) {
          // The subtitle's own time is in microseconds; the packet's time, in stream units, is the
          // second choice.
          sp->Pts = sub.pts != AV_NOPTS_VALUE ? sub.pts / 1e6
                    : packet->pts != AV_NOPTS_VALUE ? packet->pts * av_q2d(s->SubtitleSt->time_base)
                                                    : 0;
          // Done once here, so that blending into yuv420p pictures needs no colour conversion each
          // time.
          for (unsigned i = 0; i < sub.num_rects; ++i)
            SubtitlePaletteToYUV(sub.rects[i]);
          std::lock_guard<std::mutex> lock(s->SubLock);
          // A plain copy of the structure: the ring now owns the rectangles, and
          // FreeSubPictureLocked frees them.
          sp->Sub = sub;
          sp->Used = true;
          // A new number for each subtitle, by which a picture remembers what has been drawn into
          // it.
          sp->Serial = ++s->SubSerial;
          s->SubWIndex = (s->SubWIndex + 1) % 4;
          ++s->SubSize;
        } else {
          ff::avsubtitle_free(&sub);
        }
      }
      ff::av_packet_free(&packet);
    }
  }

  // ---- refresh thread
  static void RefreshThread(S *s) {
    // Shows nothing itself and only posts ticks, so that all drawing stays on the play thread.
    TCustomPlayer *p = s->Player;
    while (!s->AbortRequest.load()) {
      // Opened paused, the refresh also runs until the first picture is on screen: the decoder
      // may have queued two pictures (and ended the opening) before the first tick.
      if (!s->RefreshPending.load() &&
          (!s->Paused.load() || s->ForceRefresh.load() || s->SeekedWhilePaused.load() != 0 ||
           s->OpenedPaused.load() != 0 || (!s->FirstShown.load() && s->VideoSt))) {
        // Set before posting and cleared by the loop after the refresh, so a slow display doesn't
        // pile up ticks.
        s->RefreshPending.store(true);
        p->PostLoopEvent(evRefresh);
      }
      // The waveform gets by with a redraw every 20 ms; pictures need the finer 5 ms to be shown
      // on time.
      SleepMs(s->ShowMode == smWaveform && s->AudioSt ? WaveformTickMs : RefreshTickMs);
    }
  }

  // ---- event loop work
  static void OpenSurface(S *s) {
    TCustomPlayer *p = s->Player;
    int w = p->FScreenWidth.load(), h = p->FScreenHeight.load();
    // As long as no size is known, 640x480 is assumed.
    if (w < 1 || h < 1) {
      w = 640;
      h = 480;
    }
    // A resize event sets both fields to 0, which never equals a valid size and so gets past this
    // test.
    if (s->SurfaceWidth == w && s->SurfaceHeight == h)
      return;
    std::lock_guard<std::mutex> lock(p->FDisplayLock);
    s->SurfaceWidth = w;
    s->SurfaceHeight = h;
    s->BordersDrawn = false;
    if (p->FSurface)
      p->FSurface->ClearSurface();
  }

  static double TargetDelay(S *s, double Delay) {
    // Corrects the wait before the next picture by the distance to the sound. With 0.04 s, a
    // picture clock 0.05 s behind gives 0 and one 0.05 s ahead gives 0.08; smaller differences
    // leave it as it is.
    if (s->AudioSt) {
      const double diff = VideoClockLocked(s) - AudioClock(s);
      const double threshold = std::max(SyncThresholdMin, Delay);
      if (std::fabs(diff) < NoSyncThreshold) {
        if (diff <= -threshold)
          Delay = 0;
        else if (diff >= threshold)
          Delay = 2 * Delay;
      }
    }
    return Delay;
  }

  static void DrawWaveform(S *s) {
    TCustomPlayer *p = s->Player;
    if (!p->FSurface || s->SurfaceWidth <= 0 || s->SurfaceHeight <= 0)
      return;
    TBitmap &bitmap = s->DisplayBitmap;
    bitmap.SetSize(s->SurfaceWidth, s->SurfaceHeight, 32);
    bitmap.Clear(0);
    const int channels = std::max(1, s->AudioTgt.Channels);
    const int width = bitmap.Width(), height = bitmap.Height();
    // Each channel gets its own strip: 480 rows and two channels give 240 each.
    const int band = height / channels;
    {
      std::lock_guard<std::mutex> lock(s->SampleRingLock);
      // The newest samples, one column per sample frame, each channel in its own band.
      int start = s->SampleRingIndex - width * channels;
      while (start < 0)
        start += SampleRingSize;
      // With more channels than rows a strip has no height, and nothing is drawn.
      for (int ch = 0; ch < channels && band > 0; ++ch) {
        const int mid = ch * band + band / 2;
        for (int x = 0; x < width; ++x) {
          const int16_t v = s->SampleRing[static_cast<size_t>((start + x * channels + ch) % SampleRingSize)];
          // Half the strip stands for full volume: a sample of 16384 in a strip of 240 rows lies
          // 60 rows above the middle.
          int y = mid - v * (band / 2) / 32768;
          // The lowest sample, -32768, would land one row below the strip: 120 + 120 is 240, and
          // the last row is 239.
          y = std::clamp(y, ch * band, ch * band + band - 1);
          const int from = std::min(y, mid), to = std::max(y, mid);
          for (int yy = from; yy <= to; ++yy) {
            // Four bytes per pixel in the order blue, green, red, alpha, so this is opaque green.
            uint8_t *px = bitmap.ScanLine(yy) + 4 * x;
            px[0] = 0;
            px[1] = 255;
            px[2] = 0;
            px[3] = 255;
          }
        }
      }
    }
    p->FSurface->PresentPicture(bitmap, 0, 0, s->SurfaceWidth, s->SurfaceHeight);
  }

  static void VideoDisplay(S *s) {
    TCustomPlayer *p = s->Player;
    // Catches up with a changed size before anything is measured against the surface.
    OpenSurface(s);
    if (s->ShowMode == smWaveform) {
      DrawWaveform(s);
      return;
    }
    int index;
    {
      std::lock_guard<std::mutex> lock(s->PictLock);
      index = s->PictRIndex;
    }
    TVideoPicture &vp = s->Pictures[index];
    if (!vp.Overlay)
      return;
    // CaptureCurrentFrame copies the picture at this index, so it always asks for the one last put
    // on screen.
    s->DisplayedIndex.store(index);
    // Ends the extra ticks that RefreshThread allows while a source opened paused has shown
    // nothing.
    s->FirstShown.store(true);
    {
      std::lock_guard<std::mutex> lock(s->SubLock);
      if (s->SubSize > 0) {
        TSubPicture &sp = s->SubPictures[s->SubRIndex];
        // A picture shown again (paused, refreshed) already carries its subtitle: blending it once more
        // would darken its half-transparent edges each time.
        if (vp.Pts >= sp.Pts + sp.Sub.start_display_time / 1000.0 && vp.BlendedSubtitle != sp.Serial) {
          // Drawn into the stored picture itself, so a capture of the current frame has the
          // subtitle too.
          BlendSubtitle(vp.Overlay->data, vp.Overlay->linesize, AV_PIX_FMT_YUV420P, vp.Width, vp.Height, sp.Sub);
          vp.BlendedSubtitle = sp.Serial;
        }
      }
    }
    // Above 0 is a fixed ratio, 0 takes the picture's own, and below 0 fills the surface.
    float aspect = p->FAspectRatio.load();
    if (aspect <= 0) {
      if (aspect < 0 && s->SurfaceWidth > 0 && s->SurfaceHeight > 0)
        aspect = static_cast<float>(s->SurfaceWidth) / s->SurfaceHeight;
      else {
        // Pixels needn't be square: 720x576 with a pixel aspect of 16:15 is shown at 1.333. An
        // unknown aspect counts as square.
        aspect = vp.SampleAspect.num > 0 && vp.SampleAspect.den > 0 ? static_cast<float>(av_q2d(vp.SampleAspect)) : 1.0f;
        aspect *= static_cast<float>(vp.Width) / std::max(1, vp.Height);
      }
    }
    // Fits by height first, then by width if that is too wide. Ratio 1.7778 on 800x600 wants 1066
    // columns, so it becomes 800x450 with 75 rows free above.
    int height = s->SurfaceHeight;
    int width = static_cast<int>(std::lround(height * aspect)) & ~1;
    if (width > s->SurfaceWidth) {
      width = s->SurfaceWidth;
      height = static_cast<int>(std::lround(width / aspect)) & ~1;
    }
    width = std::max(1, width);
    height = std::max(1, height);
    const int left = (s->SurfaceWidth - width) / 2, top = (s->SurfaceHeight - height) / 2;
    s->BordersDrawn = true;
    if (p->FSurface && !p->FDisableDisplay) {
      // Gives back the same scaler while sizes and formats stay the same, and replaces it
      // otherwise.
      s->DisplayScaler = ff::sws_getCachedContext(s->DisplayScaler, vp.Width, vp.Height, AV_PIX_FMT_YUV420P, width,
                                                  height, AV_PIX_FMT_BGRA, SWS_BILINEAR, nullptr, nullptr, nullptr);
      if (s->DisplayScaler) {
        TBitmap &bitmap = s->DisplayBitmap;
        bitmap.SetSize(width, height, 32);
        uint8_t *dst[4] = {bitmap.Bits(), nullptr, nullptr, nullptr};
        const int dstStride[4] = {bitmap.Stride(), 0, 0, 0};
        ff::sws_scale(s->DisplayScaler, vp.Overlay->data, vp.Overlay->linesize, 0, vp.Height, dst, dstStride);
        // Only presenting needs the lock; scaling has already been done into a bitmap that only
        // the play thread uses.
        std::lock_guard<std::mutex> lock(p->FDisplayLock);
        p->FSurface->PresentPicture(bitmap, left, top, s->SurfaceWidth, s->SurfaceHeight);
      }
    }
    s->FramesShown.fetch_add(1);
    if (s->AudioSt) {
      std::lock_guard<std::mutex> lock(s->PictLock);
      p->FLastAVDiff.store(AudioClock(s) - VideoClockLocked(s));
    }
    // Single stepping: pause again as soon as the picture is shown. A mere redraw doesn't count as
    // a step.
    if (s->Step.load() && !s->ForceRefresh.load())
      p->TogglePause(s);
  }

  static void VideoRefresh(S *s) {
    // Without pictures a tick draws the waveform, if a display is wanted, and moves the position.
    if (!s->VideoSt) {
      if (s->AudioSt) {
        if (!s->Player->FDisableDisplay)
          VideoDisplay(s);
        PositionUpdate(s);
      }
      s->ForceRefresh.store(false);
      return;
    }
    bool dropped = false;
    std::unique_lock<std::mutex> lock(s->PictLock);
    // A redraw needs the picture shown last, which is already behind the read index. It is taken
    // back into the ring unless it was marked as skipped or three pictures wait.
    if (s->ForceRefresh.load()) {
      const int previous = (s->PictRIndex + 3) % 4;
      if (s->Pictures[previous].Allocated && !s->Pictures[previous].Skip && s->PictSize < 3) {
        s->PictRIndex = previous;
        ++s->PictSize;
      }
    }
    bool seekJustDone = false;
    for (;;) {
      if (s->SeekDoneFlag.load())
        seekJustDone = true;
      if (s->PictSize == 0) {
        // Only dropped pictures came: their time moves the clock on, or video would seem to fall
        // further behind and more would be dropped.
        if (s->FrameLastDroppedPTSKnown && (!s->FrameLastPTSKnown || s->FrameLastDroppedPTS > s->FrameLastPTS)) {
          UpdateVideoPTSLocked(s, s->FrameLastDroppedPTS, s->FrameLastDroppedPos);
          s->FrameLastDroppedPTSKnown = false;
        }
        // VideoDisplay and PositionUpdate take PictLock themselves, and it isn't recursive.
        lock.unlock();
        if (s->ForceRefresh.load())
          VideoDisplay(s);
        if (!dropped)
          PositionUpdate(s);
        s->ForceRefresh.store(false);
        return;
      }
      TVideoPicture &vp = s->Pictures[s->PictRIndex];
      // A seek was made while paused and no picture from the new position has come: what the ring
      // holds is old.
      if (s->SeekedWhilePaused.load() == 1)
        vp.Skip = true;
      // Taken out without being shown; the video thread waits for the ring to empty after a seek.
      if (vp.Skip) {
        ConsumePictureLocked(s);
        continue;
      }
      // During a pause there is nothing to time: the picture asked for is shown at once.
      if (s->Paused.load()) {
        UpdateVideoPTSLocked(s, vp.Pts, vp.Pos);
        break;
      }
      const double lastDuration = vp.Pts - s->FrameLastPTS;
      // A step backwards or of 10 s and more is a break in the time stamps, and the former
      // duration is kept for it.
      if (s->FrameLastPTSKnown && lastDuration > 0 && lastDuration < 10.0)
        s->FrameLastDuration = lastDuration;
      const double delay = TargetDelay(s, s->FrameLastDuration);
      const double now = Now();
      // Not due yet. The picture stays in the ring and the next tick looks again.
      if (now < s->FrameTimer + delay)
        return;
      // Moves on by whole delays, at least one: timer 10.00, delay 0.04 and clock 10.09 give two
      // steps, so 10.08. This keeps the rhythm without running after lost time.
      if (delay > 0)
        s->FrameTimer += delay * std::max(1.0, std::floor((now - s->FrameTimer) / delay));
      UpdateVideoPTSLocked(s, vp.Pts, vp.Pos);
      // A picture is dropped only when another one waits behind it, so the newest is always shown.
      // It goes when the next one is due already, or directly after a seek to get to the newer
      // picture.
      if (s->PictSize > 1 && !s->Step.load()) {
        const TVideoPicture &next = s->Pictures[(s->PictRIndex + 1) % 4];
        const double nextDuration = next.Pts - vp.Pts;
        if (seekJustDone || (s->AudioSt && !s->IsCapture && now > s->FrameTimer + nextDuration)) {
          s->FrameDropsLate.fetch_add(1);
          dropped = true;
          ConsumePictureLocked(s);
          continue;
        }
      }
      break;
    }
    // Subtitles.
    if (s->SubtitleSt) {
      // Taken while PictLock is held. Code that holds SubLock must therefore not ask for PictLock.
      std::lock_guard<std::mutex> subLock(s->SubLock);
      // Subtitles of the former stream go at once, whatever their times.
      if (s->SubtitleStreamChanged.exchange(false)) {
        while (s->SubSize > 0)
          FreeSubPictureLocked(s);
      } else if (s->SubSize > 0) {
        const TSubPicture &sp = s->SubPictures[s->SubRIndex];
        const TSubPicture *next = s->SubSize > 1 ? &s->SubPictures[(s->SubRIndex + 1) % 4] : nullptr;
        // A subtitle goes when its time is over or when the next one begins. One at 20.0 s with an
        // end of 3000 ms is freed after 23.0 s.
        if (s->VideoCurrentPTS > sp.Pts + sp.Sub.end_display_time / 1000.0 ||
            (next && s->VideoCurrentPTS > next->Pts + next->Sub.start_display_time / 1000.0))
          FreeSubPictureLocked(s);
      }
      s->SubCond.notify_all();
    }
    // A picture has been chosen, so the exception for a seek during a pause is over.
    s->SeekedWhilePaused.store(0);
    lock.unlock();
    if (!s->Player->FDisableDisplay)
      VideoDisplay(s);
    // While a source opened paused is still filling the ring, the picture stays in it for the next
    // tick.
    if (s->OpenedPaused.load() == 0) {
      std::lock_guard<std::mutex> relock(s->PictLock);
      ConsumePictureLocked(s);
    }
    if (!dropped)
      PositionUpdate(s);
    s->ForceRefresh.store(false);
  }

  static void ConsumePictureLocked(S *s) {
    if (s->PictSize <= 0)
      return;
    // The buffer stays with its place, so the picture can be shown again until the video thread
    // overwrites it.
    s->PictRIndex = (s->PictRIndex + 1) % 4;
    --s->PictSize;
    s->PictCond.notify_all();
  }

  static void FreeSubPictureLocked(S *s) {
    TSubPicture &sp = s->SubPictures[s->SubRIndex];
    // The structure was copied into the ring, so its rectangles are freed here. The caller holds
    // SubLock.
    if (sp.Used)
      ff::avsubtitle_free(&sp.Sub);
    sp.Used = false;
    s->SubRIndex = (s->SubRIndex + 1) % 4;
    --s->SubSize;
  }

  // Only for a state whose threads have ended. The read thread has closed streams and input by
  // then; what remains are picture buffers, subtitles and the scaler.
  static void FreeState(S *s) {
    for (TVideoPicture &picture : s->Pictures)
      ff::av_frame_free(&picture.Overlay);
    {
      std::lock_guard<std::mutex> lock(s->SubLock);
      while (s->SubSize > 0)
        FreeSubPictureLocked(s);
    }
    if (s->DisplayScaler)
      ff::sws_freeContext(s->DisplayScaler);
    delete s;
  }
};

// ---------------------------------------------------------------------------------------------
// TCustomPlayer

TCustomPlayer::TCustomPlayer()
    : FDecoder(std::make_unique<TFFDecoder>()), FCaptureConverter(std::make_unique<TFormatConverter>()),
      FHookConverter(std::make_unique<TFormatConverter>()) {}

TCustomPlayer::~TCustomPlayer() {
  // Playback ends before the event thread does, because its final state report goes through that
  // thread.
  Stop(true);
  EndEventThread();
}

void TCustomPlayer::LogError(const std::string &Text) { Log(this, llError, Text); }

bool TCustomPlayer::LoadLibraries(const std::string &Folder, bool WithSDL) {
  FFLoader().SetLibraryPath(Folder);
  if (!FFLoader().LoadLibraries(FullLibrarySet)) {
    SetLastErrorMessage(FFLoader().LastLoadError());
    return false;
  }
  // Remembered for LibrariesLoaded, which asks for SDL only if it was wanted here.
  FSDLRequired = WithSDL;
  if (WithSDL)
    return LoadSDL(Folder, DefaultSDLLibraryName());
  return true;
}

bool TCustomPlayer::LibrariesLoaded() const {
  return FFLoader().LibrariesLoaded(FullLibrarySet) && (!FSDLRequired || SDLLoaded());
}

bool TCustomPlayer::LoadSDL(const std::string &Folder, const std::string &DllName) {
  std::string error;
  if (!FSDLLoader.Load(Folder, DllName, error)) {
    SetLastErrorMessage(error);
    return false;
  }
  return true;
}

void TCustomPlayer::PostLoopEvent(int Type, int Width, int Height) {
  {
    // Can be called from any thread; PlayThreadExecute takes the events out in order.
    std::lock_guard<std::mutex> lock(FLoopLock);
    FLoopEvents.push_back({Type, Width, Height});
  }
  FLoopCond.notify_all();
}

void TCustomPlayer::SetPictureQueued(bool Value) {
  {
    // False means a picture is expected after a seek. Pausing and waiting seeks hold on until this
    // is true again.
    std::lock_guard<std::mutex> lock(FPictureQueuedLock);
    FPictureQueued = Value;
  }
  FPictureQueuedCond.notify_all();
}

void TCustomPlayer::SetSeekDone(bool Value) {
  {
    std::lock_guard<std::mutex> lock(FSeekDoneLock);
    FSeekDone = Value;
  }
  FSeekDoneCond.notify_all();
}

void TCustomPlayer::QueueEvent(const TPlayerEvent &Event) { FEventRing.Put(Event); }

void TCustomPlayer::ReportState(TPlayState State) {
  // The state is changed at once, while the handler hears of it later from the event thread.
  FPlayState.store(State);
  // Without a handler the stop must still reach the event thread, or it would never end; pekEnd
  // does that.
  if (FOnState)
    QueueEvent({pekState, State, 0});
  else if (State == psStop)
    QueueEvent({pekEnd, 0, 0});
}

bool TCustomPlayer::StartSDL() {
  // Environment variables and SDL's subsystems belong to the whole process, so players start them
  // one at a time.
  std::lock_guard<std::mutex> lock(SDLLock());
  const TSDLBinding &sdlf = FSDLLoader.Functions();
  if (FAudioDriver == adPulseAudio)
    setenv("SDL_AUDIODRIVER", "pulseaudio", 1);
  else if (FAudioDriver == adALSA)
    setenv("SDL_AUDIODRIVER", "alsa", 1);
  const uint32_t flags = sdl::InitTimer | (FDisableAudio ? 0 : sdl::InitAudio);
  if (sdlf.SDL_InitSubSystem(flags) != 0) {
    const std::string text = Fmt("Could not initialize SDL with ScreenHandle(%u): %s",
                                 static_cast<unsigned>(reinterpret_cast<uintptr_t>(FSurface)), sdlf.SDL_GetError());
    SetLastErrorMessage(text);
    LogError(text);
    return false;
  }
  // Kept so that QuitSDL gives back exactly these. SDL counts the users of a subsystem, so other
  // players keep theirs.
  FSDLFlags = flags;
  if (const char *driver = sdlf.SDL_GetCurrentAudioDriver())
    Log(this, llDebug, Fmt("using audio driver: %s", driver));
  return true;
}

void TCustomPlayer::QuitSDL() {
  // FSDLFlags is 0 when nothing was started or all has been given back, so a second call does
  // nothing.
  if (FSDLFlags != 0 && FSDLLoader.Loaded())
    FSDLLoader.Functions().SDL_QuitSubSystem(FSDLFlags);
  FSDLFlags = 0;
}

void TCustomPlayer::DetachDecoder() {
  // The decoder only borrowed the context, so this makes it forget the source without closing it.
  std::lock_guard<std::mutex> lock(FDecoderLock);
  FDecoder->CloseMedia();
}

void TCustomPlayer::EndEventThread() {
  if (!FEventThread.joinable())
    return;
  FEventThreadTerminated.store(true);
  // The thread may be inside a handler that runs on the main thread, so a plain join from there
  // could wait for ever. The join comes when the thread has finished.
  WaitSteps([this] { return FEventThreadFinished.load(); }, 10);
  FEventThread.join();
}

// Ends any previous playback, starts the read thread and waits until the source is open or has
// failed. Only then do the refresh, event and play threads start, and the call returns once psPlay
// has been reported.
bool TCustomPlayer::Open(const std::string &FileName, TVideoSurface *Surface, bool Paused) {
  if (!FFLoader().LibrariesLoaded(FullLibrarySet)) {
    SetLastErrorMessage("LibAV not loaded.");
    LogError("LibAV not loaded.");
    return false;
  }
  if (!SDLLoaded()) {
    SetLastErrorMessage("SDL not loaded.");
    LogError("SDL not loaded.");
    return false;
  }
  FScalerFlags = FDecoder->ScalerFlags();
  // Stop comes first: its final report ends the old event thread, and only after that can the ring
  // be cleared.
  Stop(true);
  EndEventThread();
  FEventRing.Clear();
  FEventLoopStarted.store(false);
  FLastReportedPosition.store(AV_NOPTS_VALUE);
  if (IsMainThread()) {
    SleepMs(10);
    ProcessPendingMessages();
    SleepMs(10);
  }
  FSurface = Surface;
  if (!StartSDL())
    return false;
  // With no display there is no use in decoding pictures.
  if (FDisableDisplay)
    FDisableVideo = true;
  {
    // A quit event left over from the last playback would end the new one at once.
    std::lock_guard<std::mutex> lock(FLoopLock);
    FLoopEvents.clear();
  }

  auto *s = new (std::nothrow) TPlayerState();
  if (!s) {
    SetLastErrorMessage("av_mallocz() failed.");
    QuitSDL();
    return false;
  }
  s->Player = this;
  s->SDL = FSDLLoader.Functions();
  s->FileName = FileName;
  s->Deinterlace = AddressAsksDeinterlace(FileName);
  // A count other than 0 lets the video and subtitle threads work in spite of the pause until
  // there is a picture to show.
  if (Paused) {
    s->Paused.store(true);
    s->OpenedPaused.store(1);
    s->Step.store(false);
  }
  // Lets Stop find and cancel a source that is still opening; FState is still null at this time.
  FOpeningState.store(s);
  FStopQuitPosts.store(0);
  try {
    s->ReadThread = std::thread(&TPlayerThreads::ReadThread, s);
  } catch (const std::exception &) {
    SetLastErrorMessage("SDL_CreateThread() failed.");
    FOpeningState.store(nullptr);
    delete s;
    QuitSDL();
    return false;
  }
  WaitSteps([s] { return s->OpenResult.load() != 0; }, 10);
  if (s->OpenResult.load() != 1) {
    // A failed read thread still has its cleaning up to do; the state may be freed only after that
    // and the join.
    WaitSteps([s] { return s->OpenResult.load() == -2; }, 10);
    s->ReadThread.join();
    FOpeningState.store(nullptr);
    TPlayerThreads::FreeState(s);
    QuitSDL();
    FStartTime.store(AV_NOPTS_VALUE);
    return false;
  }
  // From here on pause, seek and the other calls find the source.
  FState.store(s);
  s->RefreshThread = std::thread(&TPlayerThreads::RefreshThread, s);

  FFileName = FileName;
  {
    std::lock_guard<std::mutex> lock(FDecoderLock);
    // The decoder answers questions about the source through the read thread's context, which it
    // doesn't own.
    FDecoder->AttachFormatContext(s->Format);
  }
  int screenW = FScreenWidth.load(), screenH = FScreenHeight.load();
  if (FOnFileOpen) {
    // Still images and sources of unknown length are reported with 0.
    const int64_t duration = s->IsImage ? 0 : std::max<int64_t>(s->DurationUs, 0);
    int frameW = s->VideoDec ? s->VideoDec->width : -1;
    int frameH = s->VideoDec ? s->VideoDec->height : -1;
    // A quarter turn swaps the sides: 1920x1080 is reported as 1080x1920.
    if (s->VideoDec)
      UprightSize(s->Rotation, frameW, frameH, frameW, frameH);
    TFileOpenEvent handler = FOnFileOpen;
    try {
      // The handler may change the screen size; the values are stored after it returns.
      CallEvent([&] { handler(static_cast<TFFPlayer *>(this), duration, frameW, frameH, screenW, screenH); });
    } catch (const std::exception &e) {
      LogError(std::string("Error occurs OnFileOpen: ") + e.what());
    }
    FScreenWidth.store(screenW);
    FScreenHeight.store(screenH);
  }
  // Neither an earlier resize nor the handler gave a size, so the surface is asked.
  if (FSurface && (FScreenWidth.load() == 0 || FScreenHeight.load() == 0)) {
    int w = 0, h = 0;
    FSurface->GetSurfaceSize(w, h);
    FScreenWidth.store(w);
    FScreenHeight.store(h);
  }
  FEventThreadTerminated.store(false);
  FEventThreadFinished.store(false);
  FEventThread = std::thread(&TCustomPlayer::EventThreadExecute, this);
  {
    std::lock_guard<std::mutex> lock(FPlayThreadLock);
    // Reset before the thread starts: it is detached, and this flag is the only way Stop learns
    // that it has ended.
    FPlayThreadDone = false;
  }
  std::thread(&TCustomPlayer::PlayThreadExecute, this, s).detach();
  WaitSteps([this] { return FEventLoopStarted.load(); }, 10);
  return true;
}

void TCustomPlayer::PlayThreadExecute(TPlayerState *State) {
  {
    // Holding the lock over both reports makes psPlay come first; a pause noted by the video
    // thread before this follows it.
    std::lock_guard<std::mutex> lock(FReportLock);
    ReportState(psPlay);
    FEventLoopStarted.store(true);
    if (State->PauseReportPending)
      ReportState(psPause);
  }
  try {
    for (;;) {
      TLoopEvent event{};
      {
        std::unique_lock<std::mutex> lock(FLoopLock);
        FLoopCond.wait(lock, [this] { return !FLoopEvents.empty(); });
        event = FLoopEvents.front();
        FLoopEvents.pop_front();
      }
      // Held while an event is handled, so Stop can tell a busy loop from an idle one by trying
      // the same lock.
      std::unique_lock<std::timed_mutex> playerLock(FPlayerLock);
      // Stop may have ended the state itself after its retries; then there is nothing left to do.
      TPlayerState *s = FState.load();
      if (!s)
        break;
      bool quit = false;
      switch (event.Type) {
      case evQuit:
      case evPlayerQuit:
        // The exit waits for the play threads without the player lock, so that Stop can still
        // post and, after its retries, end the state itself.
        playerLock.unlock();
        ExitState(false);
        quit = true;
        break;
      case evResize: {
        std::lock_guard<std::mutex> lock(FDisplayLock);
        FScreenWidth.store(event.Width);
        FScreenHeight.store(event.Height);
        s->SurfaceWidth = s->SurfaceHeight = 0; // opened again at the new size
        s->ForceRefresh.store(true);
        break;
      }
      case evExpose:
      case evRedraw:
        if (s->ShowMode == smPicture)
          s->BordersDrawn = false;
        s->ForceRefresh.store(true);
        break;
      case evRefresh:
        TPlayerThreads::VideoRefresh(s);
        // Cleared after the work, so the next tick comes only when this one is done.
        s->RefreshPending.store(false);
        break;
      default:
        break;
      }
      if (quit)
        break;
    }
  } catch (const std::exception &e) {
    Log(this, llFatal, std::string("PlayThread Exception: ") + e.what());
    ExitState(false);
  }
  // Reported when the state is already gone, so a handler that opens the next source finds the
  // player free.
  ReportState(psStop);
  {
    std::lock_guard<std::mutex> lock(FPlayThreadLock);
    // Releases a waiting Stop.
    FPlayThreadDone = true;
  }
  FPlayThreadCond.notify_all();
}

void TCustomPlayer::ExitState(bool ReOpen) {
  // The play thread and Stop may both come here. The second one waits, finds no state and leaves.
  std::lock_guard<std::recursive_mutex> exitLock(FExitLock);
  TPlayerState *s = FState.load();
  if (!s)
    return;
  // Ends the loops of the read and refresh threads and breaks blocking input off. The read thread
  // joins the video and subtitle threads before it ends itself.
  s->AbortRequest.store(true);
  s->ContinueRead.notify_all();
  if (s->ReadThread.joinable())
    s->ReadThread.join();
  if (s->RefreshThread.joinable())
    s->RefreshThread.join();
  {
    // CaptureCurrentFrame uses the state under this lock, so a capture under way is finished
    // before the state is freed.
    std::lock_guard<std::mutex> lock(FDecoderLock);
    FState.store(nullptr);
  }
  TPlayerThreads::FreeState(s);
  QuitSDL();
  if (FSurface) {
    std::lock_guard<std::mutex> lock(FDisplayLock);
    FSurface->ClearSurface();
  }
  FPlayState.store(psStop);
  FCurrentPosition.store(-1);
  FLastReportedPosition.store(AV_NOPTS_VALUE);
  // A caller waiting for a seek must not be left hanging when playback ends.
  SetSeekDone(true);
  FSeeking.store(false);
  // The chosen start position holds for one playback unless the source is to be opened again.
  if (!ReOpen)
    FStartTime.store(AV_NOPTS_VALUE);
}

// Takes reports from the ring and calls the handlers one after the other, so a slow handler
// doesn't hold up playback. It ends after psStop or pekEnd, or when EndEventThread asks for it.
void TCustomPlayer::EventThreadExecute() {
  bool deliveredState = false;
  bool ended = false;
  while (!FEventThreadTerminated.load() && !ended) {
    const TPlayerEvent event = FEventRing.Get();
    switch (event.Kind) {
    case pekPosition:
      if (FOnPosition) {
        // A copy, so that the call isn't disturbed if the handler is replaced meanwhile.
        TPositionEvent handler = FOnPosition;
        const int64_t position = event.Position;
        try {
          CallEvent([&] { handler(static_cast<TFFPlayer *>(this), position); });
        } catch (const std::exception &e) {
          LogError(std::string("Error occurs OnPosition: ") + e.what());
        }
      }
      break;
    case pekState:
      if (FOnState) {
        TPlayStateEvent handler = FOnState;
        const TPlayState state = static_cast<TPlayState>(event.State);
        try {
          CallEvent([&] { handler(static_cast<TFFPlayer *>(this), state); });
        } catch (const std::exception &e) {
          LogError(std::string("Error occurs OnState: ") + e.what());
        }
        deliveredState = true;
        if (state == psStop)
          ended = true;
      }
      break;
    case pekEnd:
      ended = true;
      break;
    default:
      // The ring was empty; sleep until something arrives or 100 ms pass, then look at the end
      // flag again.
      FEventRing.WaitPending(100);
      break;
    }
  }
  // If no state was delivered at all, the handler still gets a psStop, so it isn't left without
  // any report.
  if (!deliveredState && FOnState) {
    TPlayStateEvent handler = FOnState;
    try {
      CallEvent([&] { handler(static_cast<TFFPlayer *>(this), psStop); });
    } catch (const std::exception &) {
    }
  }
  FEventThreadFinished.store(true);
}

void TCustomPlayer::Stop(bool WaitForEnd) {
  TPlayerState *s = FState.load();
  if (!s) {
    // The source is still opening: a start time of 0 and the abort flag break its input off. Open
    // then fails and cleans up itself, so nothing is waited for here.
    if (TPlayerState *opening = FOpeningState.load()) {
      opening->IOStartTime.store(0);
      opening->AbortRequest.store(true);
    }
    return;
  }
  // Paused threads wait in their loops, so playback is resumed first. No psResume is reported for
  // this.
  if (s->Paused.load())
    TogglePause(s);
  s->Step.store(false);
  PostLoopEvent(evQuit);
  FStopQuitPosts.store(0);
  if (!WaitForEnd)
    return;
  auto playThreadDone = [this] {
    std::lock_guard<std::mutex> lock(FPlayThreadLock);
    return FPlayThreadDone;
  };
  int attempts = 0;
  for (;;) {
    // Waits 100 ms at most per round. On the main thread synchronised calls are served meanwhile,
    // since the play thread may depend on one.
    if (IsMainThread())
      WaitPumping(playThreadDone, 100);
    else {
      std::unique_lock<std::mutex> lock(FPlayThreadLock);
      FPlayThreadCond.wait_for(lock, std::chrono::milliseconds(100), [this] { return FPlayThreadDone; });
    }
    if (playThreadDone() || !FState.load())
      break;
    // If the loop is busy with an event the lock isn't had in time, and the round doesn't count as
    // an attempt.
    std::unique_lock<std::timed_mutex> playerLock(FPlayerLock, std::chrono::milliseconds(100));
    if (!playerLock.owns_lock())
      continue;
    TPlayerState *current = FState.load();
    if (!current)
      break;
    ++attempts;
    // Up to this many rounds the quit event is posted again; after that the state is ended from
    // here.
    const int limit = current->Reading.load() ? StopAttemptsReading : StopAttemptsIdle;
    if (attempts <= limit) {
      FStopQuitPosts.fetch_add(1);
      PostLoopEvent(evQuit);
    } else {
      // Released first, because the play thread needs this lock to see that the state is gone.
      playerLock.unlock();
      ExitState(false);
      break;
    }
  }
  WaitSteps(playThreadDone, 10);
}

void TCustomPlayer::TogglePause(TPlayerState *s) {
  {
    std::unique_lock<std::mutex> lock(FSeekDoneLock);
    // Pausing in the middle of a seek would freeze an old picture. After 250 ms the seek is taken
    // as done, so a hanging source can't block the caller.
    if (!FSeekDoneCond.wait_for(lock, std::chrono::milliseconds(250), [this] { return FSeekDone; }))
      FSeekDone = true;
  }
  // Playback may have ended during the wait, and then the state must no longer be touched.
  if (s != FState.load() && s != FOpeningState.load())
    return;
  if (s->Paused.load()) {
    {
      std::lock_guard<std::mutex> lock(s->PictLock);
      // Moves the picture timer by the time that passed since the clock was last set. Time 5.0 set
      // at clock 100 has drift -95; resuming at 107 gives 7 s, so pictures don't rush to catch up.
      s->FrameTimer += Now() + s->VideoCurrentPTSDrift - s->VideoCurrentPTS;
      // If the source can't pause (ENOSYS), the clock goes on from the time it stood at; otherwise
      // the elapsed time is added. The drift is then set anew in both cases.
      if (s->ReadPauseResult != AVERROR(ENOSYS))
        s->VideoCurrentPTS = s->VideoCurrentPTSDrift + Now();
      s->VideoCurrentPTSDrift = s->VideoCurrentPTS - Now();
    }
    s->Paused.store(false);
  } else {
    if (s->VideoSt) {
      std::unique_lock<std::mutex> lock(FPictureQueuedLock);
      // After a seek the new picture should be there before the pause takes hold; again 250 ms at
      // most.
      if (!FPictureQueuedCond.wait_for(lock, std::chrono::milliseconds(250), [this] { return FPictureQueued; }))
        FPictureQueued = true;
    }
    if (s != FState.load())
      return;
    s->Paused.store(true);
  }
}

void TCustomPlayer::Pause() {
  TPlayerState *s = FState.load();
  if (!s || s->Paused.load())
    return;
  // Unlike the toggles made by Stop and by stepping, this one is reported to the handler.
  TogglePause(s);
  s->Step.store(false);
  ReportState(psPause);
}

void TCustomPlayer::Resume() {
  TPlayerState *s = FState.load();
  if (!s || !s->Paused.load())
    return;
  TogglePause(s);
  s->Step.store(false);
  ReportState(psResume);
}

bool TCustomPlayer::Paused() const {
  TPlayerState *s = FState.load();
  // With no source open the answer is true.
  return !s || s->Paused.load();
}

// Leaves a request for the read thread, which does the seeking. With Wait the call returns when
// the seek is done and, for video, when a picture from the new position is queued.
void TCustomPlayer::Seek(TDecoderSeekFlags Flags, bool Wait, int64_t Position) {
  TPlayerState *s = FState.load();
  if (!s || Position == AV_NOPTS_VALUE)
    return;
  int64_t target = Position;
  // Byte positions go through unchanged; only times are limited to the duration and moved by the
  // start of the source.
  if (!(Flags & SeekByByte)) {
    if (s->DurationUs > 0 && target > s->DurationUs)
      target = s->DurationUs;
    if (s->StartTimeUs != AV_NOPTS_VALUE && s->StartTimeUs != 0) {
      // Position 0 aims half a picture before the start, so that the first picture is found again:
      // start 1400000 at 0.04 s gives 1380000. Any other position is just shifted, 5000000 to
      // 6400000.
      if (target == 0)
        target = s->StartTimeUs - std::llround(s->FrameDuration / 2 * 1000000);
      else
        target += s->StartTimeUs;
    }
  }
  // A request not yet taken up stays as it is, and this one is dropped.
  if (s->SeekRequest.load())
    return;
  FSeeking.store(true);
  // 1 makes VideoRefresh throw away the pictures from before the seek even though the player is
  // paused.
  s->SeekedWhilePaused.store(s->Paused.load() ? 1 : 0);
  s->Step.store(false);
  s->SeekPos = target;
  s->SeekRel = 0;
  s->SeekFlags = static_cast<int>(Flags & 0xF);
  FLastSeekTarget.store(target);
  SetSeekDone(false);
  // Set last: the read thread acts on this flag and must find target and flags complete.
  s->SeekRequest.store(true);
  s->ContinueRead.notify_all();
  if (!Wait)
    return;
  auto seekDone = [this] {
    std::lock_guard<std::mutex> lock(FSeekDoneLock);
    return FSeekDone;
  };
  // Ends as well when playback stops, since no seek would be reported then.
  WaitSteps([&] { return seekDone() || !FState.load(); }, 100);
  if (FState.load() && FState.load()->VideoSt) {
    WaitSteps(
        [this] {
          std::lock_guard<std::mutex> lock(FPictureQueuedLock);
          return FPictureQueued || !FState.load();
        },
        100);
  }
}

TBitmap &TCustomPlayer::CaptureCurrentFrame() {
  int64_t pts = 0;
  return CaptureCurrentFrame(pts);
}

TBitmap &TCustomPlayer::CaptureCurrentFrame(int64_t &PTS) {
  // The bitmap belongs to the converter and is overwritten by the next capture. PTS stays -1 when
  // there is no picture.
  TBitmap &bitmap = FCaptureConverter->Bitmap();
  PTS = -1;
  // Keeps ExitState from freeing the state while it is used here.
  std::lock_guard<std::mutex> decoderLock(FDecoderLock);
  TPlayerState *s = FState.load();
  if (!s || !s->VideoDec) {
    bitmap.SetSize(0, 0, FCaptureConverter->BitsPixel());
    return bitmap;
  }
  int uprightW = 0, uprightH = 0;
  // Stored pictures are already turned upright, so the bitmap takes the turned size. If nothing
  // has been shown yet, it is returned black.
  UprightSize(s->Rotation, s->VideoDec->width, s->VideoDec->height, uprightW, uprightH);
  bitmap.SetSize(uprightW, uprightH, FCaptureConverter->BitsPixel());
  bitmap.Clear(0);
  const int index = s->DisplayedIndex.load();
  if (index < 0)
    return bitmap;
  std::lock_guard<std::mutex> lock(s->PictLock);
  TVideoPicture &vp = s->Pictures[index];
  PTS = std::llround(vp.Pts * 1000000) - (s->StartTimeUs != AV_NOPTS_VALUE ? s->StartTimeUs : 0);
  if (vp.Overlay &&
      !FCaptureConverter->PictureToBitmap(vp.Overlay->data, vp.Overlay->linesize, AV_PIX_FMT_YUV420P, true, vp.Height,
                                          vp.Width))
    bitmap.SetSize(0, 0, FCaptureConverter->BitsPixel());
  return bitmap;
}

int TCustomPlayer::BitsPixel() const { return FCaptureConverter->BitsPixel(); }

void TCustomPlayer::SetBitsPixel(int Bits) {
  FCaptureConverter->SetBitsPixel(Bits);
  // The video thread may be using the hook converter right now.
  std::lock_guard<std::mutex> lock(FHookLock);
  FHookConverter->SetBitsPixel(Bits);
}

void TCustomPlayer::SetAspectRatio(float Value) {
  // Setting the same value again costs no redraw.
  const float old = FAspectRatio.exchange(Value);
  if (old != Value && FState.load())
    PostLoopEvent(evRedraw);
}

void TCustomPlayer::SurfaceResized(int Width, int Height) {
  // While playing, the play thread applies the new size between two events; otherwise it is kept
  // for the next Open.
  if (FState.load())
    PostLoopEvent(evResize, Width, Height);
  else {
    FScreenWidth.store(Width);
    FScreenHeight.store(Height);
  }
}

void TCustomPlayer::Redraw() {
  if (FState.load())
    PostLoopEvent(evExpose);
}

int64_t TCustomPlayer::DroppedFrames() const {
  TPlayerState *s = FState.load();
  // Adds the pictures dropped before filtering and those dropped from the ring.
  return s ? s->FrameDropsEarly.load() + s->FrameDropsLate.load() : 0;
}

void TCustomPlayer::QueuedPackets(int &Audio, int &Video, int64_t &Bytes) const {
  TPlayerState *s = FState.load();
  Audio = s ? s->AudioQ.Count() : 0;
  Video = s ? s->VideoQ.Count() : 0;
  // Includes subtitles and the 80 bytes counted per packet, so it is more than the plain data.
  Bytes = s ? s->AudioQ.Size() + s->VideoQ.Size() + s->SubtitleQ.Size() : 0;
}

int64_t TCustomPlayer::ShownFrames() const {
  TPlayerState *s = FState.load();
  return s ? s->FramesShown.load() : 0;
}

} // namespace halvex
