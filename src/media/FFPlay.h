#pragma once
// TFFPlayer: the preview player. Plays a media file, URL or "opendvd:" address: pictures to a
// TVideoSurface, sound through SDL2's audio device, with pause, resume, seek, volume, mute,
// snapshots of the shown picture, and position and state events for the user interface.
//
// Threads while a source plays: the read thread (demultiplexes into three packet queues), the
// video thread (decodes and filters pictures into a small picture queue), the subtitle thread,
// SDL's audio thread (the audio callback), the refresh thread (paces the display with refresh
// events), the play thread (the event loop: every picture shown, every surface change) and the
// event thread (delivers OnPosition and OnState, in the main thread when
// TriggerEventInMainThread). The operations belong to one caller thread, normally the main
// thread; waits there keep running synchronised calls (see platform/MainThread.h).
// Errors: false results with LastErrorMessage(), all logged through FFLogger().
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "engine/FFBaseComponent.h"
#include "media/FFDecode.h"
#include "media/FFPlayEvents.h"
#include "platform/SDLBinding.h"

namespace halvex {

class TBitmap;
class TFormatConverter;
class TVideoSurface;

enum TPlayState : int { psPlay, psPause, psResume, psStep, psStop, psEnd };
// SDL audio driver to request: adDefault leaves the environment's choice ("SDL_AUDIODRIVER")
// alone, adPulseAudio and adALSA ask for that driver.
enum TAudioDriver : int { adDefault, adPulseAudio, adALSA };

constexpr int PlayerMaxVolume = 128;

class TFFPlayer;
using TFileOpenEvent = std::function<void(TFFPlayer *Sender, int64_t ADuration, int AFrameWidth, int AFrameHeight,
                                          int &AScreenWidth, int &AScreenHeight)>;
using TPositionEvent = std::function<void(TFFPlayer *Sender, int64_t APTS)>;
using TPlayStateEvent = std::function<void(TFFPlayer *Sender, TPlayState APlayState)>;
using TPlayerVideoHookEvent = std::function<void(TFFPlayer *Sender, TBitmap &ABitmap, int64_t APTS, bool &AUpdate)>;
using TPlayerFrameHookEvent = std::function<void(TFFPlayer *Sender, uint8_t *const *APicture, const int *ALineSize,
                                           int APixFmt, int AWidth, int AHeight, int64_t APTS)>;
using TPlayerAudioHookEvent = std::function<void(TFFPlayer *Sender, int64_t APTS, uint8_t *ASample, int ASize,
                                           int ASampleRate, int AChannels)>;

// Binds SDL2 for one player. A library path is held by one loader at a time in the process.
class TSDLLoader {
public:
  ~TSDLLoader();
  // Folder + "/" + DllName. False with Error "%s alreay loaded in another instance." when another
  // loader holds the path, or the binding's load errors.
  bool Load(const std::string &Folder, const std::string &DllName, std::string &Error);
  void Unload();
  bool Loaded() const { return FSDL.Bound(); }
  const TSDLBinding &Functions() const { return FSDL; }
  const std::string &Path() const { return FPath; }

private:
  void *FHandle = nullptr;
  TSDLBinding FSDL;
  std::string FPath;
};

struct TPlayerState; // the playback state of one opened source

class TCustomPlayer : public TFFBaseComponent {
public:
  TCustomPlayer();
  ~TCustomPlayer() override;

  // Loads the media libraries from Folder (system ones when Folder has none) and, WithSDL,
  // SDL2 with LoadSDL(Folder, DefaultSDLLibraryName()). WithSDL makes SDL required.
  bool LoadLibraries(const std::string &Folder, bool WithSDL);
  bool LibrariesLoaded() const;
  bool SDLLoaded() const { return FSDLLoader.Loaded(); }
  bool LoadSDL(const std::string &Folder, const std::string &DllName);

  // Opens FileName and plays it (or shows its first picture, paused); returns once the source
  // is open (true) or has failed (false, LastErrorMessage). Surface may be null (nothing shown).
  bool Open(const std::string &FileName, TVideoSurface *Surface, bool Paused);
  // Ends playback; with WaitForEnd returns when the play thread has ended (psStop delivered to
  // the ring). Without a source, cancels an open in progress.
  void Stop(bool WaitForEnd);
  void Pause();
  void Resume();
  // Position in microseconds from the source start (bytes with SeekByByte). With Wait returns
  // once the seek is done and, with a video stream, its picture queued.
  void Seek(TDecoderSeekFlags Flags, bool Wait, int64_t Position);
  // The picture on screen converted at BitsPixel() (owned by the player, valid until the next
  // capture), 0 x 0 without one; PTS its time in microseconds (-1 without a picture).
  TBitmap &CaptureCurrentFrame();
  TBitmap &CaptureCurrentFrame(int64_t &PTS);
  int BitsPixel() const;
  void SetBitsPixel(int Bits);
  // True when nothing is open or playback is paused.
  bool Paused() const;

  // The surface was resized (posts a resize to the event loop) or needs painting again.
  void SurfaceResized(int Width, int Height);
  void Redraw();

  float AspectRatio() const { return FAspectRatio.load(); }
  void SetAspectRatio(float Value);
  TAudioDriver AudioDriver() const { return FAudioDriver; }
  void SetAudioDriver(TAudioDriver Value) { FAudioDriver = Value; }
  int AudioVolume() const { return FAudioVolume.load(); }
  void SetAudioVolume(int Value) { FAudioVolume.store(Value < 0 ? 0 : Value > PlayerMaxVolume ? PlayerMaxVolume : Value); }
  bool Mute() const { return FMute.load(); }
  void SetMute(bool Value) { FMute.store(Value); }
  bool DisableAudio() const { return FDisableAudio; }
  void SetDisableAudio(bool Value) { FDisableAudio = Value; }
  bool DisableVideo() const { return FDisableVideo; }
  void SetDisableVideo(bool Value) { FDisableVideo = Value; }
  bool DisableDisplay() const { return FDisableDisplay; }
  void SetDisableDisplay(bool Value) { FDisableDisplay = Value; }
  int ScreenWidth() const { return FScreenWidth.load(); }
  void SetScreenWidth(int Value) { FScreenWidth.store(Value); }
  int ScreenHeight() const { return FScreenHeight.load(); }
  void SetScreenHeight(int Value) { FScreenHeight.store(Value); }
  bool AudioHook() const { return FAudioHook.load(); }
  void SetAudioHook(bool Value) { FAudioHook.store(Value); }
  bool VideoHook() const { return FVideoHook.load(); }
  void SetVideoHook(bool Value) { FVideoHook.store(Value); }
  bool FrameHook() const { return FFrameHook.load(); }
  void SetFrameHook(bool Value) { FFrameHook.store(Value); }

  // Handlers: set them while nothing plays.
  void SetOnFileOpen(TFileOpenEvent Handler) { FOnFileOpen = std::move(Handler); }
  void SetOnPosition(TPositionEvent Handler) { FOnPosition = std::move(Handler); }
  void SetOnState(TPlayStateEvent Handler) { FOnState = std::move(Handler); }
  void SetOnVideoHook(TPlayerVideoHookEvent Handler) { FOnVideoHook = std::move(Handler); }
  void SetOnFrameHook(TPlayerFrameHookEvent Handler) { FOnFrameHook = std::move(Handler); }
  void SetOnAudioHook(TPlayerAudioHookEvent Handler) { FOnAudioHook = std::move(Handler); }
  void SetOnBeforeFindStreamInfo(TBeforeFindStreamInfoEvent Handler) { FOnBeforeFindStreamInfo = std::move(Handler); }

  TPlayState PlayState() const { return FPlayState.load(); }
  int64_t CurrentPosition() const { return FCurrentPosition.load(); }
  int64_t LastReportedPosition() const { return FLastReportedPosition.load(); }
  // Where the next Open starts playing (µs; DecoderNoPTS = the beginning). Set it right before
  // Open; every exit outside a re-open sets it back.
  int64_t StartTime() const { return FStartTime.load(); }
  void SetStartTime(int64_t Value) { FStartTime.store(Value); }
  const std::string &FileName() const { return FFileName; }
  TVideoSurface *Surface() const { return FSurface; }
  bool Seeking() const { return FSeeking.load(); }
  // The probe attached read-only to the playing source.
  TFFDecoder &Decoder() { return *FDecoder; }

  // Diagnostics: the last seek target handed to the read thread (µs in the container's time,
  // DecoderNoPTS before any), the quit events posted by the last Stop, and the pictures dropped
  // late (before filtering and at display) since the open.
  int64_t LastSeekTarget() const { return FLastSeekTarget.load(); }
  int StopQuitPosts() const { return FStopQuitPosts.load(); }
  int64_t DroppedFrames() const;
  int64_t ShownFrames() const;
  // The read-ahead now (caller thread, while a source is open): the packets in the audio and the
  // video queue and the bytes the three queues count (0 when idle).
  void QueuedPackets(int &Audio, int &Video, int64_t &Bytes) const;
  // Audio clock minus video clock in seconds at the last picture shown (0 without both).
  double LastAVDifference() const { return FLastAVDiff.load(); }

protected:
  friend struct TPlayerState;
  friend class TPlayerThreads;

  void ReportState(TPlayState State);
  void QueueEvent(const TPlayerEvent &Event);
  void ExitState(bool ReOpen);
  bool StartSDL();
  void QuitSDL();
  void DetachDecoder();
  void TogglePause(TPlayerState *State);
  void SetPictureQueued(bool Value);
  void SetSeekDone(bool Value);
  void EventThreadExecute();
  void PlayThreadExecute(TPlayerState *State);
  void EndEventThread();
  void LogError(const std::string &Text);

  TSDLLoader FSDLLoader;
  bool FSDLRequired = false;
  std::unique_ptr<TFFDecoder> FDecoder;
  std::unique_ptr<TFormatConverter> FCaptureConverter;
  std::unique_ptr<TFormatConverter> FHookConverter;
  std::mutex FHookLock;

  std::atomic<float> FAspectRatio{0};
  TAudioDriver FAudioDriver = adDefault;
  std::atomic<int> FAudioVolume{PlayerMaxVolume};
  std::atomic<bool> FMute{false};
  bool FDisableAudio = false;
  bool FDisableVideo = false;
  bool FDisableDisplay = false;
  std::atomic<int> FScreenWidth{0};
  std::atomic<int> FScreenHeight{0};
  std::atomic<bool> FAudioHook{false};
  std::atomic<bool> FVideoHook{false};
  std::atomic<bool> FFrameHook{false};

  TFileOpenEvent FOnFileOpen;
  TPositionEvent FOnPosition;
  TPlayStateEvent FOnState;
  TPlayerVideoHookEvent FOnVideoHook;
  TPlayerFrameHookEvent FOnFrameHook;
  TPlayerAudioHookEvent FOnAudioHook;
  TBeforeFindStreamInfoEvent FOnBeforeFindStreamInfo;

  std::atomic<TPlayState> FPlayState{psStop};
  std::atomic<int64_t> FCurrentPosition{-1};
  std::atomic<int64_t> FLastReportedPosition{DecoderNoPTS};
  std::atomic<int64_t> FStartTime{DecoderNoPTS};
  std::string FFileName;
  TVideoSurface *FSurface = nullptr;
  std::atomic<bool> FSeeking{false};
  std::atomic<int64_t> FLastSeekTarget{DecoderNoPTS};
  std::atomic<int> FStopQuitPosts{0};
  std::atomic<double> FLastAVDiff{0};
  int FScalerFlags = 4; // bicubic

  // The current state (null when idle) and the state being opened (for Stop's abort).
  std::atomic<TPlayerState *> FState{nullptr};
  std::atomic<TPlayerState *> FOpeningState{nullptr};
  std::recursive_mutex FExitLock;  // one exit of a state at a time
  std::timed_mutex FPlayerLock;    // held by the event loop while it handles one event
  std::mutex FDecoderLock;         // the attached probe and the state for captures
  uint32_t FSDLFlags = 0;          // SDL subsystems this player started
  std::mutex FPictureQueuedLock;
  std::condition_variable FPictureQueuedCond;
  bool FPictureQueued = true;      // the video thread has queued a picture
  std::mutex FSeekDoneLock;
  std::condition_variable FSeekDoneCond;
  bool FSeekDone = true;           // no seek pending
  std::mutex FPlayThreadLock;
  std::condition_variable FPlayThreadCond;
  bool FPlayThreadDone = true;     // no play thread runs
  std::atomic<bool> FEventLoopStarted{false};
  std::mutex FReportLock; // orders psPlay before the psPause of a paused open
  std::mutex FDisplayLock;

  // The event loop's queue (what SDL's event queue was): quit, resize, redraw and refresh events.
  struct TLoopEvent {
    int Type;
    int Width;
    int Height;
  };
  void PostLoopEvent(int Type, int Width = 0, int Height = 0);
  std::mutex FLoopLock;
  std::condition_variable FLoopCond;
  std::deque<TLoopEvent> FLoopEvents;

  TPlayerEventRing FEventRing;
  std::thread FEventThread;
  std::atomic<bool> FEventThreadTerminated{false};
  std::atomic<bool> FEventThreadFinished{true};
};

// Mixes Len bytes of signed 16-bit samples from Src into Dst at Volume (0..128), as the audio
// callback does: silence when Mute or Volume 0, a plain copy at 128, else SDL's mixer.
void PlayerMixAudio(const TSDLBinding &SDL, uint8_t *Dst, const uint8_t *Src, int Len, int Volume, bool Mute);

class TFFPlayer : public TCustomPlayer {
public:
  TFFPlayer() = default;
};

} // namespace halvex
