// Playback of the preview player at normal speed: SDL's dummy audio driver paces the audio in real
// time, pictures go to a counting surface (the main window's 290 x 166 panel, or the source's
// size). Per run: pictures shown, pictures dropped after the first second and in all, the largest
// and the mean audio-video difference after the first second (ms) and how many pictures were shown
// more than 40 ms off the audio (and the largest difference after 2 s, once the clocks have
// settled after the start's drops), and the process's CPU use
// (percent of one core) over the run.
//   bench/player_bench.sh   (makes the clips and reports the load average with the figures)
//   HALVEX_BENCH_1080=clip1080.mkv HALVEX_BENCH_720=clip720.mkv build/bin/player_bench
// The 720p cases run the editor's preview effects (brightness, contrast, saturation, sharpen) on
// every picture through the player's video hook, as ApplyEffects runs them for a conversion.
#include <sys/resource.h>

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <mutex>
#include <string>

#include "effects/EffectPipeline.h"
#include "media/FFPlay.h"
#include "media/VideoSurface.h"
#include "platform/Bitmap.h"
#include "platform/MainThread.h"

namespace {

using namespace halvex;

class TCountingSurface : public TVideoSurface {
public:
  TCountingSurface(TFFPlayer &Player, int Width, int Height) : FPlayer(Player), FWidth(Width), FHeight(Height) {}
  void GetSurfaceSize(int &Width, int &Height) override {
    Width = FWidth;
    Height = FHeight;
  }
  void PresentPicture(const TBitmap &, int, int, int, int) override {
    Shown.fetch_add(1);
    if (FPlayer.CurrentPosition() < 1000000)
      return;
    const double diff = std::fabs(FPlayer.LastAVDifference()) * 1000;
    std::lock_guard<std::mutex> lock(FLock);
    MaxDiffMs = std::max(MaxDiffMs, diff);
    if (FPlayer.CurrentPosition() >= 2000000)
      MaxDiffAfter2sMs = std::max(MaxDiffAfter2sMs, diff);
    SumDiffMs += diff;
    ++Samples;
    Over40 += diff > 40;
  }
  void ClearSurface() override {}

  std::atomic<int64_t> Shown{0};
  double MaxDiffMs = 0, MaxDiffAfter2sMs = 0, SumDiffMs = 0;
  int64_t Samples = 0, Over40 = 0;

private:
  TFFPlayer &FPlayer;
  int FWidth, FHeight;
  std::mutex FLock;
};

double CpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

void Play(benchmark::State &State, const char *ClipVariable, bool Effects, int Width, int Height) {
  const char *clip = std::getenv(ClipVariable);
  if (!clip) {
    State.SkipWithError((std::string(ClipVariable) + " is not set (bench/player_bench.sh sets it)").c_str());
    return;
  }
  setenv("SDL_AUDIODRIVER", "dummy", 1);
  SetMainThread();
  TFFPlayer player;
  if (!player.LoadLibraries("", true)) {
    State.SkipWithError(player.LastErrorMessage().c_str());
    return;
  }
  TEffectValues values;
  TEffectState effects;
  if (Effects) {
    values.Brightness = 30;
    values.Contrast = 40;
    values.Saturation = 60;
    values.Sharpen = 3;
    player.SetVideoHook(true);
    player.SetOnVideoHook([&](TFFPlayer *, TBitmap &Bitmap, int64_t, bool &Update) {
      ApplyEffects(Bitmap, values, effects);
      Update = true;
    });
  }
  std::atomic<bool> ended{false};
  player.SetOnState([&ended](TFFPlayer *, TPlayState S) {
    if (S == psEnd)
      ended.store(true);
  });
  for (auto _ : State) {
    TCountingSurface surface(player, Width, Height);
    const auto start = std::chrono::steady_clock::now();
    const double cpuStart = CpuSeconds();
    if (!player.Open(clip, &surface, false)) {
      State.SkipWithError(player.LastErrorMessage().c_str());
      return;
    }
    WaitPumping([&] { return player.CurrentPosition() >= 1000000 || ended.load(); }, 10000);
    const int64_t dropsAtOne = player.DroppedFrames();
    WaitPumping([&] { return ended.load(); }, 120000);
    const int64_t drops = player.DroppedFrames();
    const int64_t shown = player.ShownFrames();
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const double cpu = CpuSeconds() - cpuStart;
    player.Stop(true);
    ProcessPendingMessages();
    State.SetIterationTime(wall);
    State.counters["shown"] = static_cast<double>(shown);
    State.counters["presented"] = static_cast<double>(surface.Shown.load());
    State.counters["drops_total"] = static_cast<double>(drops);
    State.counters["drops_after_1s"] = static_cast<double>(drops - dropsAtOne);
    State.counters["av_max_ms"] = surface.MaxDiffMs;
    State.counters["av_max_after_2s_ms"] = surface.MaxDiffAfter2sMs;
    State.counters["av_mean_ms"] = surface.Samples ? surface.SumDiffMs / surface.Samples : 0;
    State.counters["av_over_40ms"] = static_cast<double>(surface.Over40);
    State.counters["cpu_pct_of_one_core"] = wall > 0 ? 100 * cpu / wall : 0;
    State.counters["wall_s"] = wall;
  }
}

// The main window's panel, and a surface of the source's size.
void Play1080Panel(benchmark::State &State) { Play(State, "HALVEX_BENCH_1080", false, 290, 166); }
void Play1080Full(benchmark::State &State) { Play(State, "HALVEX_BENCH_1080", false, 1920, 1080); }
void Play720EffectsPanel(benchmark::State &State) { Play(State, "HALVEX_BENCH_720", true, 290, 166); }
void Play720EffectsFull(benchmark::State &State) { Play(State, "HALVEX_BENCH_720", true, 1280, 720); }

BENCHMARK(Play1080Panel)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(Play1080Full)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(Play720EffectsPanel)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(Play720EffectsFull)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

} // namespace
