// The format converter on the hook path: a 720p decoded picture to a 24-bit bitmap and back, and
// the pass-through of a picture that already has the bitmap's layout.
#include <benchmark/benchmark.h>

#include <cstring>

#include "engine/AVUtilStubs.h"
#include "engine/FFLoad.h"
#include "engine/FFUtils.h"

namespace {

using namespace halvex;

// Times conversions of one 1280x720 picture that is allocated before the timed loop and reused by
// each iteration. Both cases call Loaded() before they build a TPicture and skip with the loader's
// error when it fails. The first case writes its result back into the picture it read, while the
// second stops after BitmapToRGB().
struct TPicture {
  uint8_t *Data[4] = {};
  int LineSize[4] = {};
  TPicture(int Width, int Height, AVPixelFormat Format) {
    ff::av_image_alloc(Data, LineSize, Width, Height, Format, 4);
    // One memset fills all planes, because av_image_alloc returns a single block that starts at
    // Data[0]. The size must use the same alignment of 4; for 1280x720 YUV420P it is 1,382,400
    // bytes.
    std::memset(Data[0], 100, static_cast<size_t>(ff::av_image_get_buffer_size(Format, Width, Height, 4)));
  }
  // The other plane pointers lie inside the same block, so only Data[0] may be freed.
  ~TPicture() { ff::av_freep(&Data[0]); }
};

bool Loaded() {
  static const bool loaded = FFLoader().LoadLibraries(ProbeLibrarySet);
  return loaded;
}

void YUV420PToBitmapAndBack(benchmark::State &State) {
  if (!Loaded()) {
    State.SkipWithError(FFLoader().LastLoadError().c_str());
    return;
  }
  TPicture picture(1280, 720, AV_PIX_FMT_YUV420P);
  TFormatConverter converter;
  for (auto _ : State) {
    converter.PictureToBitmap(picture.Data, picture.LineSize, AV_PIX_FMT_YUV420P, true, 720, 1280);
    converter.BitmapToRGB();
    converter.RGBToPicture(picture.Data, picture.LineSize, AV_PIX_FMT_YUV420P, 720, 1280);
  }
  State.SetItemsProcessed(State.iterations());
}
BENCHMARK(YUV420PToBitmapAndBack)->Unit(benchmark::kMillisecond);

void BGR24PassThrough(benchmark::State &State) {
  if (!Loaded()) {
    State.SkipWithError(FFLoader().LastLoadError().c_str());
    return;
  }
  TPicture picture(1280, 720, AV_PIX_FMT_BGR24);
  TFormatConverter converter;
  for (auto _ : State) {
    converter.PictureToBitmap(picture.Data, picture.LineSize, AV_PIX_FMT_BGR24, true, 720, 1280);
    converter.BitmapToRGB();
  }
  State.SetItemsProcessed(State.iterations());
}
BENCHMARK(BGR24PassThrough)->Unit(benchmark::kMicrosecond);

} // namespace
