// The preview player, headless: SDL's dummy audio driver (real-time pacing) and a surface that
// records what it is given.
#include "media/FFPlay.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "engine/FFHeaders.h"
#include "engine/FFLoad.h"
#include "engine/FFLog.h"
#include "engine/FFProtocol.h"
#include "media/FFPlayEvents.h"
#include "media/PictureWriter.h"
#include "media/Snapshot.h"
#include "media/VideoSurface.h"
#include "platform/Bitmap.h"
#include "platform/MainThread.h"

namespace halvex {
namespace {

// Falls back to the current directory when HALVEX_FIXTURES is unset, so "still.jpg" becomes
// "./still.jpg".
std::string Fixture(const std::string &Name) {
  const char *dir = std::getenv("HALVEX_FIXTURES");
  return std::string(dir ? dir : ".") + "/" + Name;
}

// Stands in for a window. The counters and the last picture are written under Lock, so the test
// can read them whichever thread presents. Code that reads the fields directly must hold Lock
// itself, and must not call PresentedCount while doing so, because the mutex is not recursive.
class TRecordingSurface : public TVideoSurface {
public:
  // A fixed size, half of the 640 x 480 fixture in each direction, which lets a test tell a scaled
  // picture from a source-sized one.
  void GetSurfaceSize(int &Width, int &Height) override {
    Width = 320;
    Height = 240;
  }
  void PresentPicture(const TBitmap &Picture, int Left, int Top, int, int) override {
    std::lock_guard<std::mutex> lock(Lock);
    ++Presented;
    Last = Picture;
    LastLeft = Left;
    LastTop = Top;
  }
  void ClearSurface() override {
    std::lock_guard<std::mutex> lock(Lock);
    ++Cleared;
  }
  int PresentedCount() {
    std::lock_guard<std::mutex> lock(Lock);
    return Presented;
  }
  std::mutex Lock;
  int Presented = 0;
  int Cleared = 0;
  int LastLeft = -1, LastTop = -1;
  TBitmap Last;
};

// Everything the player told the application, in order (main thread).
struct TEventLog {
  std::vector<TPlayState> States;
  std::vector<int64_t> Positions;
  // Starts at a value that differs from the 0 expected for an image, so a check for 0 also proves
  // that the open handler ran.
  int64_t OpenDuration = -2;
  bool Has(TPlayState State) const {
    for (TPlayState s : States)
      if (s == State)
        return true;
    return false;
  }
};

class FFPlayTest : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    SetMainThread();
  }
  void SetUp() override {
    SetMainThread();
    Player = std::make_unique<TFFPlayer>();
    if (!Player->LoadLibraries("", true))
      GTEST_SKIP() << "libraries: " << Player->LastErrorMessage();
    Player->SetOnState([this](TFFPlayer *, TPlayState State) { Log.States.push_back(State); });
    Player->SetOnPosition([this](TFFPlayer *, int64_t Pts) { Log.Positions.push_back(Pts); });
    Player->SetOnFileOpen([this](TFFPlayer *, int64_t Duration, int, int, int &, int &) { Log.OpenDuration = Duration; });
  }
  void TearDown() override {
    if (Player)
      Player->Stop(true);
    ProcessPendingMessages();
    Player.reset();
  }
  // Waits until Done holds. The limits written at the calls are what an idle machine needs at most;
  // they are stretched fourfold for sanitizer builds on a machine busy with other tests.
  bool WaitFor(const std::function<bool()> &Done, int TimeoutMs) { return WaitPumping(Done, TimeoutMs * 4); }
  void Pump(int Ms) { WaitPumping([] { return false; }, Ms); }

  std::unique_ptr<TFFPlayer> Player;
  TRecordingSurface Surface;
  TEventLog Log;
};

TEST_F(FFPlayTest, AudioOnlySourceTakesPositionsFromTheAudioClockAndEnds) {
  ASSERT_TRUE(Player->Open(Fixture("audio_only.mp3"), &Surface, false)) << Player->LastErrorMessage();
  EXPECT_GT(Log.OpenDuration, 2900000);
  ASSERT_TRUE(WaitFor([&] { return Log.Has(psEnd); }, 10000));
  ASSERT_FALSE(Log.States.empty());
  EXPECT_EQ(Log.States.front(), psPlay);
  // Positions move forward with the sound through every second of it and reach the end. Between
  // two hand-outs of sound to the device the audio clock runs on with the wall clock, and each
  // hand-out sets it back to the sound actually given: when the sound thread was held up (a
  // loaded machine), a position steps back by that delay, which has no bound. A slow receiver
  // gets merged positions, so their number has no firm bound either.
  ASSERT_GE(Log.Positions.size(), 10u);
  bool inSecond[3] = {};
  int forward = 0, back = 0;
  for (size_t i = 0; i < Log.Positions.size(); ++i) {
    const int64_t position = Log.Positions[i];
    if (position >= 0 && position < 3000000)
      inSecond[position / 1000000] = true;
    if (i > 0)
      ++(position > Log.Positions[i - 1] ? forward : back);
  }
  EXPECT_TRUE(inSecond[0] && inSecond[1] && inSecond[2]);
  EXPECT_GT(forward, back);
  EXPECT_LT(Log.Positions.front(), 1000000);
  EXPECT_GT(Log.Positions.back(), 2500000);
  EXPECT_GT(Surface.PresentedCount(), 10); // the waveform
  // A drawn wave: lit pixels on the surface's black, across its width.
  std::lock_guard<std::mutex> lock(Surface.Lock);
  ASSERT_FALSE(Surface.Last.Empty());
  int lit = 0, litColumns = 0;
  for (int x = 0; x < Surface.Last.Width(); ++x) {
    bool column = false;
    for (int y = 0; y < Surface.Last.Height(); ++y) {
      const uint8_t *p = Surface.Last.ScanLine(y) + x * Surface.Last.BitsPixel() / 8;
      if (p[0] + p[1] + p[2] > 60) {
        ++lit;
        column = true;
      }
    }
    litColumns += column;
  }
  EXPECT_GT(lit, Surface.Last.Width());
  EXPECT_GT(litColumns, Surface.Last.Width() * 9 / 10);
}

TEST_F(FFPlayTest, OpenedPausedShowsTheFirstPictureUntilResumed) {
  ASSERT_TRUE(Player->Open(Fixture("avi_mpeg4_mp3.avi"), &Surface, true)) << Player->LastErrorMessage();
  ASSERT_TRUE(WaitFor([&] { return Log.Has(psPause); }, 5000));
  ASSERT_TRUE(WaitFor([&] { return Surface.PresentedCount() > 0; }, 2000));
  Pump(400);
  EXPECT_TRUE(Player->Paused());
  int64_t pts = 0;
  const TBitmap &shot = Player->CaptureCurrentFrame(pts);
  EXPECT_EQ(shot.Width(), 640);
  EXPECT_EQ(shot.Height(), 480);
  EXPECT_LT(pts, 100000);
  EXPECT_FALSE(Log.Has(psResume));
  // 640 x 480 into 320 x 240: the picture fills the surface.
  {
    std::lock_guard<std::mutex> lock(Surface.Lock);
    EXPECT_EQ(Surface.Last.Width(), 320);
    EXPECT_EQ(Surface.Last.Height(), 240);
  }
  const int presentedPaused = Surface.PresentedCount();
  Player->Resume();
  ASSERT_TRUE(WaitFor([&] { return Log.Has(psResume); }, 2000));
  ASSERT_TRUE(WaitFor([&] { return !Log.Positions.empty() && Log.Positions.back() > 500000; }, 4000));
  // New pictures (how many depends on the pictures dropped late on a loaded machine).
  EXPECT_GT(Surface.PresentedCount(), presentedPaused);
}

// AspectRatio: > 0 forces the display aspect, < 0 stretches to the surface, 0 is the picture's
// own; a change while paused shows the picture again in its new rectangle.
TEST_F(FFPlayTest, AspectRatioForcesStretchesOrKeepsThePicturesAspect) {
  ASSERT_TRUE(Player->Open(Fixture("phone_stored.mp4"), &Surface, true)) << Player->LastErrorMessage();
  ASSERT_TRUE(WaitFor([&] { return Log.Has(psPause) && Surface.PresentedCount() > 0; }, 5000));
  auto shownAs = [&](int W, int H, int Left, int Top) {
    return WaitFor([&] {
      std::lock_guard<std::mutex> lock(Surface.Lock);
      return Surface.Last.Width() == W && Surface.Last.Height() == H && Surface.LastLeft == Left &&
             Surface.LastTop == Top;
    }, 3000);
  };
  EXPECT_TRUE(shownAs(320, 180, 0, 30)); // 16:9 in 320 x 240
  Player->SetAspectRatio(-1);
  EXPECT_TRUE(shownAs(320, 240, 0, 0));
  Player->SetAspectRatio(1.0f);
  EXPECT_TRUE(shownAs(240, 240, 40, 0));
  EXPECT_TRUE(Player->Paused());
}

// The hooks: the video hook's bitmap goes back into the picture when AUpdate stays true (the
// capture shows it), the frame hook sees the yuv420p picture, the audio hook the decoded sound;
// a throwing handler is logged and the picture stays as decoded.
TEST_F(FFPlayTest, HooksSeeAndChangeThePicturesAndSound) {
  std::atomic<int> videoCalls{0}, frameCalls{0}, audioCalls{0}, frameFormat{-1}, frameWidth{0}, audioRate{0};
  std::atomic<bool> paint{true}, fail{false};
  Player->SetVideoHook(true);
  Player->SetFrameHook(true);
  Player->SetAudioHook(true);
  Player->SetOnVideoHook([&](TFFPlayer *, TBitmap &Bitmap, int64_t, bool &Update) {
    ++videoCalls;
    if (fail.load())
      throw std::runtime_error("hook broke");
    if (paint.load())
      Bitmap.Clear(0xFF); // white
    else
      Update = false;
  });
  Player->SetOnFrameHook([&](TFFPlayer *, uint8_t *const *, const int *, int Format, int Width, int, int64_t) {
    ++frameCalls;
    frameFormat = Format;
    frameWidth = Width;
  });
  Player->SetOnAudioHook([&](TFFPlayer *, int64_t, uint8_t *, int Size, int Rate, int) {
    if (Size > 0)
      ++audioCalls;
    audioRate = Rate;
  });
  std::vector<std::string> logged;
  std::mutex logLock;
  FFLogger().SetTriggerEventInMainThread(false);
  FFLogger().SetOnLog([&](const void *, uint32_t, TLogLevel, const std::string &Message) {
    std::lock_guard<std::mutex> lock(logLock);
    logged.push_back(Message);
  });
  auto centre = [&] {
    int64_t pts = 0;
    const TBitmap &shot = Player->CaptureCurrentFrame(pts);
    const uint8_t *p = shot.ScanLine(shot.Height() / 2) + (shot.Width() / 2) * shot.BitsPixel() / 8;
    return p[0] + p[1] + p[2];
  };
  for (int run = 0; run < 3; ++run) {
    paint = run == 0;
    fail = run == 2;
    Log.States.clear();
    ASSERT_TRUE(Player->Open(Fixture("avi_mpeg4_mp3.avi"), &Surface, run != 0)) << Player->LastErrorMessage();
    if (run == 0) {
      ASSERT_TRUE(WaitFor([&] { return audioCalls.load() > 0 && videoCalls.load() > 2; }, 5000));
      Player->Pause();
    }
    ASSERT_TRUE(WaitFor([&] { return Log.Has(psPause) && Surface.PresentedCount() > 0; }, 5000));
    Pump(100);
    if (run == 0)
      EXPECT_GT(centre(), 3 * 245); // white, through the yuv420p picture
    else
      EXPECT_LT(centre(), 3 * 200); // the test picture as decoded
    Player->Stop(true);
  }
  FFLogger().SetOnLog(nullptr);
  FFLogger().SetTriggerEventInMainThread(true);
  EXPECT_GT(frameCalls.load(), 0);
  EXPECT_EQ(frameFormat.load(), AV_PIX_FMT_YUV420P);
  EXPECT_EQ(frameWidth.load(), 640);
  EXPECT_EQ(audioRate.load(), 44100);
  std::lock_guard<std::mutex> lock(logLock);
  EXPECT_NE(std::find(logged.begin(), logged.end(), "Error occurs OnVideoHook: hook broke"), logged.end());
}

// A clip stored sideways with a quarter-turn rotation plays upright, as it converts.
TEST_F(FFPlayTest, ASidewaysPhoneClipShowsUpright) {
  int openW = 0, openH = 0;
  Player->SetOnFileOpen([&](TFFPlayer *, int64_t, int W, int H, int &, int &) {
    openW = W;
    openH = H;
  });
  ASSERT_TRUE(Player->Open(Fixture("phone_rot90.mp4"), &Surface, true)) << Player->LastErrorMessage();
  ASSERT_TRUE(WaitFor([&] { return Log.Has(psPause); }, 5000));
  ASSERT_TRUE(WaitFor([&] { return Surface.PresentedCount() > 0; }, 2000));
  EXPECT_EQ(openW, 180); // stored 320 x 180
  EXPECT_EQ(openH, 320);
  int64_t pts = 0;
  const TBitmap &shot = Player->CaptureCurrentFrame(pts);
  EXPECT_EQ(shot.Width(), 180);
  EXPECT_EQ(shot.Height(), 320);
  std::lock_guard<std::mutex> lock(Surface.Lock);
  EXPECT_LT(Surface.Last.Width(), Surface.Last.Height()); // a portrait picture on the surface
}

TEST_F(FFPlayTest, SeekWhilePausedShowsTheNewPictureAndStaysPaused) {
  ASSERT_TRUE(Player->Open(Fixture("long_10s.avi"), &Surface, true)) << Player->LastErrorMessage();
  ASSERT_TRUE(WaitFor([&] { return Log.Has(psPause); }, 5000));
  Player->Seek(0, true, 5000000);
  // Polls the captured picture's own time, so the wait ends when the picture has changed and not
  // merely when the seek was requested.
  ASSERT_TRUE(WaitFor([&] {
    int64_t pts = 0;
    Player->CaptureCurrentFrame(pts);
    return pts > 4000000;
  }, 3000));
  Pump(300);
  int64_t pts = 0;
  Player->CaptureCurrentFrame(pts);
  EXPECT_GT(pts, 4000000);
  // The picture may lie up to a second before the 5 s target, but at most 100 ms after it.
  EXPECT_LE(pts, 5100000);
  EXPECT_TRUE(Player->Paused());
  EXPECT_FALSE(Log.Has(psResume));
}

// What the main window does at the end: pause, then back to the start, paused.
TEST_F(FFPlayTest, AtTheEndASeekWhilePausedShowsTheFirstPictureAgain) {
  ASSERT_TRUE(Player->Open(Fixture("avi_mpeg4_mp3.avi"), &Surface, false)) << Player->LastErrorMessage();
  Player->Seek(0, true, 2700000);
  ASSERT_TRUE(WaitFor([&] { return Log.Has(psEnd); }, 10000));
  Player->Pause();
  Player->Seek(0, false, 0);
  ASSERT_TRUE(WaitFor([&] {
    int64_t pts = -1;
    Player->CaptureCurrentFrame(pts);
    return pts >= 0 && pts < 100000;
  }, 5000));
  EXPECT_TRUE(Player->Paused());
}

TEST_F(FFPlayTest, SeekToZeroLandsHalfAFrameBeforeALateStart) {
  ASSERT_TRUE(Player->Open(Fixture("start_1400ms.mkv"), &Surface, true)) << Player->LastErrorMessage();
  ASSERT_TRUE(WaitFor([&] { return Log.Has(psPause); }, 5000));
  // Seek positions count from the start of the file, here 1400000. Position 0 gives 1400000 -
  // 20000 = 1380000, while 500000 gives 1900000 with no half frame taken off. The target is read
  // without pumping, so it must be set by the time Seek returns.
  Player->Seek(0, true, 0);
  EXPECT_EQ(Player->LastSeekTarget(), 1400000 - 20000); // 25 fps: half a frame is 20 ms
  Player->Seek(0, true, 500000);
  EXPECT_EQ(Player->LastSeekTarget(), 1900000);
}

TEST_F(FFPlayTest, AnImageHasDurationZeroAndNoPositions) {
  ASSERT_TRUE(Player->Open(Fixture("still.jpg"), &Surface, false)) << Player->LastErrorMessage();
  EXPECT_EQ(Log.OpenDuration, 0);
  ASSERT_TRUE(WaitFor([&] { return Surface.PresentedCount() > 0; }, 3000));
  // Gives a stray position event half a second to arrive before its absence is checked.
  Pump(500);
  EXPECT_TRUE(Log.Positions.empty());
}

TEST_F(FFPlayTest, StopEndsPlaybackAndReportsStop) {
  ASSERT_TRUE(Player->Open(Fixture("avi_mpeg4_mp3.avi"), &Surface, false)) << Player->LastErrorMessage();
  Pump(300);
  Player->Stop(true);
  EXPECT_EQ(Player->PlayState(), psStop);
  // Delivered through the event thread.
  ASSERT_TRUE(WaitFor([&] { return !Log.States.empty() && Log.States.back() == psStop; }, 5000));
  EXPECT_TRUE(Player->Paused()); // nothing open
  EXPECT_EQ(Player->CaptureCurrentFrame().Width(), 0);
}

TEST_F(FFPlayTest, OpenFailuresSayWhy) {
  EXPECT_FALSE(Player->Open(Fixture("garbage.avi"), &Surface, false));
  EXPECT_NE(Player->LastErrorMessage().find("garbage.avi"), std::string::npos) << Player->LastErrorMessage();
  EXPECT_FALSE(Player->Open(Fixture("no_such_file.avi"), &Surface, false));
  EXPECT_NE(Player->LastErrorMessage().find("no_such_file.avi: "), std::string::npos);
  // Every stream turned away: nothing to play.
  Player->SetDisableAudio(true);
  Player->SetDisableVideo(true);
  EXPECT_FALSE(Player->Open(Fixture("avi_mpeg4_mp3.avi"), &Surface, false));
  EXPECT_EQ(Player->LastErrorMessage(), Fixture("avi_mpeg4_mp3.avi") + ": could not open codecs, no stream to play.");
  EXPECT_EQ(Player->PlayState(), psStop);
  Player->SetDisableAudio(false);
  Player->SetDisableVideo(false);
  // Sound only, when the pictures are turned away.
  Player->SetDisableVideo(true);
  ASSERT_TRUE(Player->Open(Fixture("avi_mpeg4_mp3.avi"), &Surface, false)) << Player->LastErrorMessage();
  EXPECT_EQ(Player->CaptureCurrentFrame().Width(), 0);
  Player->Stop(true);
  Player->SetDisableVideo(false);
  TFFPlayer unloaded;
  FFLoader(); // libraries are process-wide, SDL is per player
  EXPECT_FALSE(unloaded.Open(Fixture("avi_mpeg4_mp3.avi"), &Surface, false));
  EXPECT_EQ(unloaded.LastErrorMessage(), "SDL not loaded.");
}

// The rule holds per library path: the holder may load it again, another path is free, and a
// path is free again once its holder let it go.
TEST_F(FFPlayTest, ASecondPlayerCannotTakeTheSameSDLPath) {
  const std::string name = DefaultSDLLibraryName();
  TFFPlayer second;
  EXPECT_FALSE(second.LoadSDL("", name));
  EXPECT_EQ(second.LastErrorMessage(), name + " alreay loaded in another instance.");
  EXPECT_FALSE(second.SDLLoaded());
  EXPECT_TRUE(Player->LoadSDL("", name));
  const std::string folder =
      access(("/usr/lib/x86_64-linux-gnu/" + name).c_str(), F_OK) == 0 ? "/usr/lib/x86_64-linux-gnu" : "/lib/x86_64-linux-gnu";
  EXPECT_TRUE(second.LoadSDL(folder, name)) << second.LastErrorMessage();
  TFFPlayer third;
  EXPECT_FALSE(third.LoadSDL(folder, name));
  EXPECT_EQ(third.LastErrorMessage(), folder + "/" + name + " alreay loaded in another instance.");
  Player.reset();
  EXPECT_TRUE(third.LoadSDL("", name)) << third.LastErrorMessage();
}

TEST_F(FFPlayTest, VolumeScalesSamplesThroughTheMixer) {
  TSDLLoader loader;
  std::string error;
  // The player of the fixture holds the system path; the mixer is the same code in any copy.
  ASSERT_TRUE(loader.Load("/usr/lib/x86_64-linux-gnu", DefaultSDLLibraryName(), error) ||
              loader.Load("/lib/x86_64-linux-gnu", DefaultSDLLibraryName(), error))
      << error;
  // Volume 128 is full scale: at 64, 1000 becomes 1000 * 64 / 128 = 500.
  const int16_t source[4] = {1000, -1000, 32000, -32000};
  struct TCase {
    int Volume;
    bool Mute;
    int16_t Expected[4];
  } cases[] = {
      {128, false, {1000, -1000, 32000, -32000}},
      {64, false, {500, -500, 16000, -16000}},
      {0, false, {0, 0, 0, 0}},
      {128, true, {0, 0, 0, 0}},
  };
  for (const TCase &c : cases) {
    // The filler exposes leftovers. SDL mixing adds to its destination, so an uncleared buffer
    // would give 1007 instead of 1000, and 7 instead of silence.
    int16_t out[4] = {7, 7, 7, 7};
    PlayerMixAudio(loader.Functions(), reinterpret_cast<uint8_t *>(out), reinterpret_cast<const uint8_t *>(source),
                   sizeof out, c.Volume, c.Mute);
    for (int i = 0; i < 4; ++i)
      EXPECT_EQ(out[i], c.Expected[i]) << "volume " << c.Volume << " mute " << c.Mute << " sample " << i;
  }
}

// A source whose reads (or seeks) block, once armed, until released: I/O that hangs.
struct TBlockingSource {
  std::mutex Lock;
  std::condition_variable Cond;
  bool ReadsArmed = false;
  bool SeeksArmed = false;
  bool Released = false;
  bool Blocked = false; // a read or seek waits
  // Blocks the calling read thread (Held locks Lock) until released.
  void Hang(std::unique_lock<std::mutex> &Held) {
    Blocked = true;
    Cond.wait(Held, [this] { return Released; });
  }
};
// Global because the stream is created inside the protocol's open callback. Nothing resets the
// flags, so another test using it has to clear them first.
TBlockingSource Blocking;

class TBlockingStream : public TInputStream {
public:
  explicit TBlockingStream(std::unique_ptr<TInputStream> Inner) : FInner(std::move(Inner)) {}
  int Read(uint8_t *Buffer, int Size) override {
    std::unique_lock<std::mutex> lock(Blocking.Lock);
    if (Blocking.ReadsArmed) {
      Blocking.Hang(lock);
      return AVERROR_EOF;
    }
    lock.unlock();
    return FInner->Read(Buffer, std::min(Size, 4096));
  }
  int64_t Seek(int64_t Offset, int Whence) override {
    std::unique_lock<std::mutex> lock(Blocking.Lock);
    if (Blocking.SeeksArmed && Whence != AVSEEK_SIZE) {
      Blocking.Hang(lock);
      return AVERROR(EIO);
    }
    lock.unlock();
    return FInner->Seek(Offset, Whence);
  }

private:
  std::unique_ptr<TInputStream> FInner;
};

// Stop(True) while the read thread hangs in I/O: the event loop's exit waits for it, so Stop posts
// the quit again each time it wins PlayerLock: 10 times while a packet read is in progress, 20
// while none is (here a seek hangs), then ends the state itself.
TEST_F(FFPlayTest, StopWithTheReadThreadStuckInIOEndsThroughTheRetries) {
  RegisterInputProtocol("blockingtest:", [](const std::string &Address) {
    TInputOpenResult result;
    int error = 0;
    auto inner = OpenFileInputStream(Address.substr(std::strlen("blockingtest:")), error);
    if (!inner) {
      result.Error = error;
      return result;
    }
    result.Stream = std::make_unique<TBlockingStream>(std::move(inner));
    result.Url = Address;
    return result;
  });
  struct TCase {
    bool InRead;
    int Posts;
  } cases[] = {{true, 10}, {false, 20}};
  for (const TCase &c : cases) {
    SCOPED_TRACE(c.InRead ? "read stuck" : "seek stuck");
    {
      std::lock_guard<std::mutex> lock(Blocking.Lock);
      Blocking.ReadsArmed = Blocking.SeeksArmed = Blocking.Released = Blocking.Blocked = false;
    }
    Log.States.clear();
    // Playing, the queues fill up and a read hangs; opened paused, the queues are full and a
    // seek hangs.
    ASSERT_TRUE(Player->Open("blockingtest:" + Fixture("long_10s.avi"), &Surface, !c.InRead))
        << Player->LastErrorMessage();
    if (!c.InRead) {
      ASSERT_TRUE(WaitFor([&] { return Log.Has(psPause); }, 5000));
    }
    {
      std::lock_guard<std::mutex> lock(Blocking.Lock);
      (c.InRead ? Blocking.ReadsArmed : Blocking.SeeksArmed) = true;
    }
    if (!c.InRead)
      Player->Seek(0, false, 8000000);
    ASSERT_TRUE(WaitFor([] {
      std::lock_guard<std::mutex> lock(Blocking.Lock);
      return Blocking.Blocked;
    }, 5000));
    // The I/O stays stuck until Stop has posted all its quits (however slowly a loaded machine
    // lets it), and a while after: Stop gives up on it by itself.
    std::thread releaser([this, &c] {
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
      while (Player->StopQuitPosts() < c.Posts && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
      std::lock_guard<std::mutex> lock(Blocking.Lock);
      Blocking.Released = true;
      Blocking.Cond.notify_all();
    });
    const auto start = std::chrono::steady_clock::now();
    Player->Stop(true);
    const auto elapsed = std::chrono::steady_clock::now() - start;
    releaser.join();
    EXPECT_EQ(Player->StopQuitPosts(), c.Posts);
    EXPECT_EQ(Player->PlayState(), psStop);
    EXPECT_GE(elapsed, std::chrono::milliseconds(100 * c.Posts));
    ASSERT_TRUE(WaitFor([&] { return !Log.States.empty() && Log.States.back() == psStop; }, 5000));
  }
  UnregisterInputProtocol("blockingtest:");
}

// Read-ahead: opened paused, the read thread stops once every queue of an open stream holds more
// than 5 packets; when a stream has no more packets to give (the sound of this clip ends after
// a few), it stops once the queues hold more than 15 MiB.
TEST_F(FFPlayTest, ReadAheadStopsAtFivePacketsPerQueueOrFifteenMebibytes) {
  struct TCase {
    const char *File;
    bool ByBytes;
  } cases[] = {{"long_10s.avi", false}, {"big_frames_short_sound.avi", true}};
  for (const TCase &c : cases) {
    SCOPED_TRACE(c.File);
    Log.States.clear();
    ASSERT_TRUE(Player->Open(Fixture(c.File), &Surface, true)) << Player->LastErrorMessage();
    ASSERT_TRUE(WaitFor([&] { return Log.Has(psPause); }, 5000));
    // Settled: nothing more is read.
    int audio = -1, video = -1;
    int64_t bytes = -1;
    ASSERT_TRUE(WaitFor([&] {
      int a = 0, v = 0;
      int64_t b = 0;
      Player->QueuedPackets(a, v, b);
      const bool same = a == audio && v == video && b == bytes;
      audio = a, video = v, bytes = b;
      Pump(200);
      return same;
    }, 10000));
    constexpr int64_t Limit = 15 * 1024 * 1024;
    if (!c.ByBytes) {
      EXPECT_EQ(std::min(audio, video), 6) << audio << " " << video; // the later one just past 5
      EXPECT_LT(bytes, Limit);
    } else {
      EXPECT_LE(audio, 5);
      EXPECT_GT(bytes, Limit);
      EXPECT_LT(bytes, Limit + 640 * 480 * 3 / 2 + 80 + 4096); // one picture's packet past it
      EXPECT_LE(video, 40); // of the clip's 50 pictures
    }
    Player->Stop(true);
  }
}

TEST(FFPlayEventRing, ConsecutiveEventsOfOneKindMergeAndOthersKeepTheirPlace) {
  TPlayerEventRing ring;
  ring.Put({pekPosition, 0, 100});
  ring.Put({pekPosition, 0, 200});
  ring.Put({pekState, psPause, 0});
  ring.Put({pekPosition, 0, 300});
  ring.Put({pekPosition, 0, 400});
  // The five puts leave three entries: position 200, the pause, position 400. The pause keeps 300
  // from merging into 200, so the order around a state change survives.
  TPlayerEvent e = ring.Get();
  EXPECT_EQ(e.Kind, pekPosition);
  EXPECT_EQ(e.Position, 200);
  e = ring.Get();
  EXPECT_EQ(e.Kind, pekState);
  EXPECT_EQ(e.State, psPause);
  e = ring.Get();
  EXPECT_EQ(e.Position, 400);
  EXPECT_EQ(ring.Get().Kind, pekNone);
  // Full: the oldest entry makes room.
  for (int i = 0; i < 12; ++i)
    ring.Put({i % 2 ? pekState : pekPosition, i, i});
  // The kinds alternate, so none of the twelve events merge. Entries 0 and 1 were dropped and 2
  // comes out first, which means the ring holds ten.
  e = ring.Get();
  EXPECT_EQ(e.Position, 2);
}

TEST(Snapshot, NamesAndAspectCorrection) {
  std::tm time{};
  time.tm_year = 2014 - 1900;
  time.tm_mon = 0;
  time.tm_mday = 2;
  time.tm_hour = 3;
  time.tm_min = 4;
  time.tm_sec = 5;
  EXPECT_EQ(SnapshotBaseName(0, time), "Title1(2014-01-02 03.04.05)");
  time.tm_mon = 4;
  time.tm_mday = 1;
  time.tm_hour = 18;
  time.tm_min = 30;
  EXPECT_EQ(SnapshotBaseName(2, time), "Title3(2014-05-01 18.30.05)");
  // The type chosen in the dialog sets the extension; the time's dots are no extension.
  struct {
    const char *Chosen;
    bool Jpeg;
    const char *Saved;
  } names[] = {
      {"/p/Title1(2014-01-02 03.04.05)", true, "/p/Title1(2014-01-02 03.04.05).jpg"},
      {"/p/Title1(2014-01-02 03.04.05)", false, "/p/Title1(2014-01-02 03.04.05).bmp"},
      {"/p/shot.BMP", true, "/p/shot.jpg"},
      {"/p/shot.jpeg", false, "/p/shot.bmp"},
      {"/p.q/shot", true, "/p.q/shot.jpg"},
  };
  for (const auto &n : names)
    EXPECT_EQ(SnapshotFileName(n.Chosen, n.Jpeg), n.Saved);

  ASSERT_TRUE(FFLoader().LoadLibraries(ProbeLibrarySet)) << FFLoader().LastLoadError();
  TBitmap picture(720, 576, 24);
  picture.Clear(0x80);
  ASSERT_TRUE(CorrectSnapshotAspect(picture, "TV(4:3)"));
  EXPECT_EQ(picture.Width(), 768);
  EXPECT_EQ(picture.Height(), 576);
  EXPECT_EQ(picture.ScanLine(300)[400], 0x80);
  TBitmap wide(720, 576, 24);
  ASSERT_TRUE(CorrectSnapshotAspect(wide, "HDTV(16:9)"));
  EXPECT_EQ(wide.Width(), 1024);
  TBitmap file(720, 576, 24);
  EXPECT_FALSE(CorrectSnapshotAspect(file, "Unknown"));
  EXPECT_EQ(file.Width(), 720);
}

TEST(PictureWriter, WritesJpegBmpAndPngThroughFFmpeg) {
  ASSERT_TRUE(FFLoader().LoadLibraries(ProbeLibrarySet)) << FFLoader().LastLoadError();
  TBitmap picture(64, 48, 32);
  for (int y = 0; y < 48; ++y)
    for (int x = 0; x < 64; ++x) {
      uint8_t *p = picture.ScanLine(y) + 4 * x;
      // The largest values are 63 * 4 = 252 and 47 * 5 = 235, so neither ramp wraps in a byte.
      p[0] = static_cast<uint8_t>(x * 4); // blue ramp
      p[1] = 200;
      p[2] = static_cast<uint8_t>(y * 5);
      p[3] = 255;
    }
  std::string error;
  const auto jpeg = EncodePicture(picture, pfJPEG, 100, error);
  ASSERT_GT(jpeg.size(), 100u) << error;
  EXPECT_EQ(jpeg[0], 0xFF);
  EXPECT_EQ(jpeg[1], 0xD8);
  const auto bmp = EncodePicture(picture, pfBMP, 100, error);
  // The pixels start after 54 bytes of headers; the size is asserted first because the checks
  // below index beyond them.
  ASSERT_GT(bmp.size(), 54u) << error;
  EXPECT_EQ(bmp[0], 'B');
  EXPECT_EQ(bmp[1], 'M');
  // Bottom-up BGR rows: the first stored pixel is the bottom-left one.
  EXPECT_EQ(bmp[54 + 1], 200);
  // Red grows with y, so 235 identifies row 47, the bottom one; a top-down file would have 0 here.
  EXPECT_EQ(bmp[54 + 2], 47 * 5);
  const auto png = EncodePicture(picture, pfPNG, 100, error);
  ASSERT_GT(png.size(), 8u) << error;
  // Byte 0 of the PNG signature is not a letter, so the name is read from bytes 1 to 3.
  EXPECT_EQ(std::string(png.begin() + 1, png.begin() + 4), "PNG");
  EXPECT_EQ(PictureFormatOfFileName("a.BMP"), pfBMP);
  EXPECT_EQ(PictureFormatOfFileName("a.png"), pfPNG);
  // The dots in the time must not be mistaken for the start of the extension.
  EXPECT_EQ(PictureFormatOfFileName("Title1(2014-01-02 03.04.05).jpg"), pfJPEG);
  EXPECT_TRUE(EncodePicture(TBitmap(), pfJPEG, 100, error).empty());

  // A writable array, because mkdtemp replaces the X characters in place.
  char folder[] = "/tmp/halvex_picture_XXXXXX";
  ASSERT_NE(mkdtemp(folder), nullptr);
  const std::string file = std::string(folder) + "/a.jpg";
  ASSERT_TRUE(SavePicture(picture, file, pfJPEG, 100, pwNewOnly, error)) << error;
  // The file now exists, so pwNewOnly must refuse it, while pwReplace succeeds below. That call
  // also passes pfBMP for a .jpg name, so the two need not agree.
  EXPECT_FALSE(SavePicture(picture, file, pfJPEG, 100, pwNewOnly, error));
  EXPECT_TRUE(SavePicture(picture, file, pfBMP, 100, pwReplace, error)) << error;
  // The file goes first, since rmdir removes only empty directories.
  unlink(file.c_str());
  rmdir(folder);
}

} // namespace
} // namespace halvex
