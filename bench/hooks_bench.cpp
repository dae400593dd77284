// The hook path inside a task and the engine's own picture filters, per 1280x720 picture.
//
// TaskHookRoundTrip converts the 720p fixture (HALVEX_FIXTURES) to the null muxer with raw video,
// with and without a 24-bit video input hook that writes the bitmap back; the difference of the
// two per-picture times is what a hook costs a conversion (picture -> bitmap -> picture plus the
// call). The filter benchmarks time one 720p picture each.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "engine/AVUtilStubs.h"
#include "engine/FFDeinterlace.h"
#include "engine/FFLoad.h"
#include "engine/FFmpeg.h"
#include "engine/vf_eq.h"
#include "engine/vf_hue.h"
#include "engine/vf_rotate.h"

namespace {

using namespace halvex;

// Times whole conversion tasks and single filters on pictures of one common size. The task case
// needs the libraries and the fixture folder, and reports an error instead of a time when either
// is missing. The filter cases make their planes in memory. Eq, hue and deinterlace are given no
// separate destination, so each iteration goes on from the last one's output, while Rotate reads
// the planes and writes to buffers of its own.
constexpr int Width = 1280;
constexpr int Height = 720;
// TaskHookRoundTrip multiplies its iterations by this, so it must match the fixture or the
// per-picture rate is wrong.
constexpr int FixtureFrames = 75; // mp4_h264_aac.mp4: 3 s at 25 fps

bool Loaded() {
  // The static keeps the first result, so a failed load is not tried again by later runs.
  static const bool loaded = FFLoader().LoadLibraries(FullLibrarySet);
  return loaded;
}

std::string Fixture(const char *Name) {
  const char *dir = std::getenv("HALVEX_FIXTURES");
  return dir ? std::string(dir) + "/" + Name : std::string();
}

void TaskHookRoundTrip(benchmark::State &State) {
  if (!Loaded()) {
    State.SkipWithError(FFLoader().LastLoadError().c_str());
    return;
  }
  const std::string input = Fixture("mp4_h264_aac.mp4");
  if (input.empty()) {
    State.SkipWithError("HALVEX_FIXTURES is not set");
    return;
  }
  const bool withHook = State.range(0) != 0;
  for (auto _ : State) {
    // A task is built, opened, run and destroyed in each iteration, so the per-picture time also
    // carries a 75th of that set-up.
    TCustomFFmpeg task;
    if (withHook)
      task.OnVideoInputHook = [](TCustomFFmpeg &, THookInfo &Info) { benchmark::DoNotOptimize(Info.Bitmap); };
    // Options are parsed just before the file they belong to is opened: none for the input, then
    // the output's own set.
    task.ParseOptions("");
    if (task.OpenInputFile(input) < 0) {
      State.SkipWithError(task.LastErrorMessage.c_str());
      return;
    }
    task.ParseOptions("-an -c:v rawvideo -pix_fmt yuv420p -f null");
    if (task.OpenOutputFile("-", false) < 0) {
      State.SkipWithError(task.LastErrorMessage.c_str());
      return;
    }
    task.StartRun(false);
    if (!task.Finished()) {
      State.SkipWithError(task.ErrorText().c_str());
      return;
    }
  }
  State.SetItemsProcessed(State.iterations() * FixtureFrames);
}
BENCHMARK(TaskHookRoundTrip)->Arg(0)->Arg(1)->ArgName("hook")->Unit(benchmark::kMillisecond);

// One 720p YUV420P picture with a gradient.
struct TPlanes {
  std::vector<uint8_t> Y, U, V;
  // The chroma planes have half the width and half the height: 921,600 bytes of luma and 230,400
  // each for U and V.
  TPlanes() : Y(Width * Height), U(Width * Height / 4), V(Width * Height / 4) {
    for (size_t i = 0; i < Y.size(); i++)
      Y[i] = static_cast<uint8_t>(i * 7);
    // U and V have equal sizes, so one index serves both.
    for (size_t i = 0; i < U.size(); i++) {
      U[i] = static_cast<uint8_t>(i * 3);
      V[i] = static_cast<uint8_t>(i * 5);
    }
  }
};

void NativeEq(benchmark::State &State) {
  TPlanes p;
  for (auto _ : State) {
    EqLuma(p.Y.data(), Width, Width, Height, 10, 20);
    benchmark::ClobberMemory();
  }
  State.SetItemsProcessed(State.iterations());
}
BENCHMARK(NativeEq)->Unit(benchmark::kMicrosecond);

void NativeHue(benchmark::State &State) {
  TPlanes p;
  for (auto _ : State) {
    HueChroma(p.U.data(), Width / 2, p.V.data(), Width / 2, Width / 2, Height / 2, 10, 20);
    benchmark::ClobberMemory();
  }
  State.SetItemsProcessed(State.iterations());
}
BENCHMARK(NativeHue)->Unit(benchmark::kMicrosecond);

void Rotate(benchmark::State &State) {
  TPlanes p;
  const int degrees = static_cast<int>(State.range(0));
  int outW = 0, outH = 0;
  RotatedSize(Width, Height, degrees, outW, outH);
  // Half sizes round down, so a quarter of the luma size already holds a chroma plane; the extra
  // outW bytes are slack.
  std::vector<uint8_t> y(static_cast<size_t>(outW) * outH), u(y.size() / 4 + outW), v(u.size());
  for (auto _ : State) {
    RotatePlane(p.Y.data(), Width, Width, Height, y.data(), outW, outW, outH, degrees, 16);
    RotatePlane(p.U.data(), Width / 2, Width / 2, Height / 2, u.data(), outW / 2, outW / 2, outH / 2, degrees, 128);
    RotatePlane(p.V.data(), Width / 2, Width / 2, Height / 2, v.data(), outW / 2, outW / 2, outH / 2, degrees, 128);
    benchmark::ClobberMemory();
  }
  State.SetItemsProcessed(State.iterations());
}
BENCHMARK(Rotate)->Arg(90)->Arg(45)->ArgName("degrees")->Unit(benchmark::kMillisecond);

void Deinterlace(benchmark::State &State) {
  TPlanes p;
  std::vector<uint8_t> scratch(DeinterlaceScratchSize(Width));
  // YUV420P has three planes, so the fourth slot is null with a line size of 0.
  uint8_t *data[4] = {p.Y.data(), p.U.data(), p.V.data(), nullptr};
  const int lines[4] = {Width, Width / 2, Width / 2, 0};
  for (auto _ : State) {
    DeinterlacePicture(data, lines, AV_PIX_FMT_YUV420P, Width, Height, scratch.data());
    benchmark::ClobberMemory();
  }
  State.SetItemsProcessed(State.iterations());
}
BENCHMARK(Deinterlace)->Unit(benchmark::kMicrosecond);

} // namespace
