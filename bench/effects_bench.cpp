// Cost of the picture effects per 1280x720 frame: each effect alone, the raster copies around
// them, and the whole pipeline as a conversion hook runs it.
//   build/bin/effects_bench [--benchmark_filter=Pipeline]
// The old film cases read build/bin/Data/oldfilm.dat (HALVEX_PROGRAM_DIR, else the folder of the
// executable).
#include "effects/EffectPipeline.h"
#include "effects/FastBMP.h"
#include "platform/Bitmap.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>

namespace {

using namespace halvex;

constexpr int FrameWidth = 1280;
constexpr int FrameHeight = 720;

// A picture with smooth gradients, hard edges and some grain, like a video frame.
const TBitmap &SampleFrame() {
  static const TBitmap frame = [] {
    TBitmap b(FrameWidth, FrameHeight, 24);
    std::mt19937 gen(1);
    for (int y = 0; y < FrameHeight; ++y) {
      uint8_t *row = b.ScanLine(y);
      for (int x = 0; x < FrameWidth; ++x) {
        const int grain = static_cast<int>(gen() % 17) - 8;
        const bool block = ((x / 80) + (y / 90)) % 2 == 0;
        row[x * 3 + 0] = ClampByte(x * 255 / FrameWidth + grain);
        row[x * 3 + 1] = ClampByte(y * 255 / FrameHeight + grain);
        row[x * 3 + 2] = ClampByte((block ? 200 : 40) + grain);
      }
    }
    return b;
  }();
  return frame;
}

TFastBMP SampleRaster() {
  TFastBMP r;
  r.CreateFromBitmap(SampleFrame());
  return r;
}

std::string ClipPath() {
  const char *dir = std::getenv("HALVEX_PROGRAM_DIR");
  std::string folder = dir ? dir : std::filesystem::canonical("/proc/self/exe").parent_path().string();
  return OldFilmClipPath(folder);
}

// One effect on a raster that is refreshed from the sample outside the timing every frame, so
// that an effect never runs on its own output.
template <typename Fn> void RunEffect(benchmark::State &State, Fn Effect) {
  const TFastBMP sample = SampleRaster();
  TFastBMP raster = sample;
  for (auto _ : State) {
    State.PauseTiming();
    raster.Assign(sample);
    State.ResumeTiming();
    Effect(raster);
    benchmark::DoNotOptimize(raster.Bits());
  }
  State.SetItemsProcessed(State.iterations());
}

void BM_RasterInAndOut(benchmark::State &State) {
  TBitmap frame = SampleFrame();
  TFastBMP raster;
  for (auto _ : State) {
    raster.CreateFromBitmap(frame);
    raster.PaintTo(frame, 0, 0);
    benchmark::DoNotOptimize(frame.Bits());
  }
}
BENCHMARK(BM_RasterInAndOut)->Unit(benchmark::kMillisecond);

void BM_Brightness(benchmark::State &S) { RunEffect(S, [](TFastBMP &r) { r.ApplyBrightness(40); }); }
void BM_Contrast(benchmark::State &S) { RunEffect(S, [](TFastBMP &r) { r.ApplyContrast(30); }); }
void BM_Saturation(benchmark::State &S) { RunEffect(S, [](TFastBMP &r) { r.ApplySaturation(50 + 255); }); }
void BM_Mosaic(benchmark::State &S) { RunEffect(S, [](TFastBMP &r) { r.ApplyMosaic(10, 10); }); }
void BM_Blur(benchmark::State &S) {
  const int passes = static_cast<int>(S.range(0));
  RunEffect(S, [passes](TFastBMP &r) { r.ApplyBlur(passes); });
}
void BM_Sharpen(benchmark::State &S) {
  const int distance = static_cast<int>(S.range(0));
  RunEffect(S, [distance](TFastBMP &r) { r.ApplySharpen(distance); });
}
void BM_Emboss(benchmark::State &S) { RunEffect(S, [](TFastBMP &r) { r.ApplyEmboss(); }); }
void BM_Noise(benchmark::State &S) {
  TEffectRandom random(3);
  RunEffect(S, [&random](TFastBMP &r) { r.ApplyMonoNoise(20, random); });
}
void BM_ChannelOffsets(benchmark::State &S) { RunEffect(S, [](TFastBMP &r) { r.ApplyChannelOffsets(20, -20, 40); }); }
void BM_VerticalFlip(benchmark::State &S) { RunEffect(S, [](TFastBMP &r) { r.ApplyVerticalFlip(); }); }
void BM_HorizontalFlip(benchmark::State &S) { RunEffect(S, [](TFastBMP &r) { r.ApplyHorizontalFlip(); }); }
BENCHMARK(BM_Brightness)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Contrast)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Saturation)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Mosaic)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Blur)->Arg(1)->Arg(2)->Arg(10)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Sharpen)->Arg(2)->Arg(10)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Emboss)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Noise)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ChannelOffsets)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_VerticalFlip)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HorizontalFlip)->Unit(benchmark::kMillisecond);

// The old film clip's 320x240 frame up to 1280x720.
void BM_ScaleBilinearClipUp(benchmark::State &State) {
  TFastBMP clip(320, 240);
  SampleRaster().ScaleNearestInto(clip);
  TFastBMP dest(FrameWidth, FrameHeight);
  for (auto _ : State) {
    clip.ScaleBilinearInto(dest);
    benchmark::DoNotOptimize(dest.Bits());
  }
}
BENCHMARK(BM_ScaleBilinearClipUp)->Unit(benchmark::kMillisecond);

// The whole pipeline as the conversion hook runs it: frame bitmap in, effects, frame bitmap out.
void RunPipeline(benchmark::State &State, const TEffectValues &Values) {
  TEffectState effectState;
  effectState.SetClipFile(ClipPath());
  if (Values.OldFilm != 0 && !effectState.OpenClip()) {
    State.SkipWithError(effectState.LastErrorMessage().c_str());
    return;
  }
  const TBitmap sample = SampleFrame();
  TBitmap frame = sample;
  for (auto _ : State) {
    State.PauseTiming();
    std::copy_n(sample.Bits(), sample.ByteSize(), frame.Bits());
    State.ResumeTiming();
    if (!ApplyEffects(frame, Values, effectState)) {
      State.SkipWithError(effectState.LastErrorMessage().c_str());
      return;
    }
    benchmark::DoNotOptimize(frame.Bits());
  }
  State.SetItemsProcessed(State.iterations());
}

// brightness 40, contrast 30, saturation 50, blur 2, sharpen 2, noise 20: the chain compared with
// the ffmpeg tool's eq, boxblur, unsharp and noise filters (bench/effects_vs_ffmpeg.sh).
void BM_PipelineComparedChain(benchmark::State &State) {
  TEffectValues v;
  v.Brightness = 40;
  v.Contrast = 30;
  v.Saturation = 50;
  v.Blur = 2;
  v.Sharpen = 2;
  v.Noise = 20;
  RunPipeline(State, v);
}
BENCHMARK(BM_PipelineComparedChain)->Unit(benchmark::kMillisecond);

void BM_PipelineOldFilm(benchmark::State &State) {
  TEffectValues v;
  v.OldFilm = 15;
  RunPipeline(State, v);
}
BENCHMARK(BM_PipelineOldFilm)->Unit(benchmark::kMillisecond);

void BM_PipelineEverything(benchmark::State &State) {
  TEffectValues v;
  v.FlipHorizontal = true;
  v.Brightness = 40;
  v.Contrast = 30;
  v.Saturation = 50;
  v.Mosaic = 4;
  v.Blur = 2;
  v.Sharpen = 2;
  v.Emboss = 1;
  v.Noise = 20;
  v.OldFilm = 5;
  v.Red = 10;
  v.Green = -10;
  v.Blue = 20;
  RunPipeline(State, v);
}
BENCHMARK(BM_PipelineEverything)->Unit(benchmark::kMillisecond);

} // namespace
