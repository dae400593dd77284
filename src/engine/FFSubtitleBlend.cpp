/*
 * Draws decoded bitmap subtitles onto planar pictures and keeps the queue that says which one is
 * due. Add converts the palettes to YUV and queues the subtitle, ActiveAt drops those that are
 * over and returns the one showing, and BlendSubtitle draws it. The conversion rewrites the
 * palette in place, so it must happen exactly once before drawing; BlendSubtitle cannot tell
 * whether it has.
 */
#include "engine/FFSubtitleBlend.h"

#include <algorithm>
#include <climits>
#include <utility>

#include "engine/AVCodecStubs.h"
#include "engine/FFPlanarFormats.h"

namespace halvex {

namespace {

// Adding 127 rounds to nearest. Alpha 0 keeps Under and 255 gives Over; Under 16, Over 235 and
// Alpha 128 give 126.
inline uint8_t Mix(uint8_t Under, int Over, int Alpha) {
  return static_cast<uint8_t>((Under * (255 - Alpha) + Over * Alpha + 127) / 255);
}

// data[0] holds one palette index per pixel and data[1] the palette. A line size below the width,
// negative ones included, would make lookups leave their row.
bool IsDrawable(const AVSubtitleRect *Rect) {
  return Rect && Rect->type == SUBTITLE_BITMAP && Rect->data[0] && Rect->data[1] && Rect->w > 0 && Rect->h > 0 &&
         Rect->linesize[0] >= Rect->w;
}

void BlendRect(uint8_t *const Data[4], const int LineSize[4], const TPlanarFormat &F, int Width, int Height,
               const AVSubtitleRect &R) {
  const uint32_t *palette = reinterpret_cast<const uint32_t *>(R.data[1]);
  const int colours = std::clamp(R.nb_colors, 0, 256);
  auto colourAt = [&](int X, int Y) -> uint32_t { // X, Y inside the rectangle
    const int index = R.data[0][static_cast<size_t>(Y) * R.linesize[0] + X];
    // An index past the palette counts as fully transparent, so it is never read from memory
    // beyond the given colours.
    return index < colours ? palette[index] : 0;
  };
  // The part of the rectangle on the picture.
  const int left = std::max(0, R.x), top = std::max(0, R.y);
  // The sum is made in 64 bits so a large position plus size cannot overflow. With x -10 and width
  // 100, columns 0 to 89 are drawn, starting at rectangle column 10.
  const int right = static_cast<int>(std::min<int64_t>(Width, static_cast<int64_t>(R.x) + R.w));
  const int bottom = static_cast<int>(std::min<int64_t>(Height, static_cast<int64_t>(R.y) + R.h));
  if (left >= right || top >= bottom)
    return;
  for (int y = top; y < bottom; ++y) {
    uint8_t *line = Data[0] + static_cast<ptrdiff_t>(y) * LineSize[0];
    for (int x = left; x < right; ++x) {
      const uint32_t c = colourAt(x - R.x, y - R.y);
      const int a = static_cast<int>(c >> 24);
      if (a)
        line[x] = Mix(line[x], (c >> 16) & 0xff, a);
    }
  }
  if (F.Planes < 3)
    return;
  // Chroma: each sample covers a block of (1 << ChromaW) x (1 << ChromaH) picture pixels.
  const int bw = 1 << F.ChromaW, bh = 1 << F.ChromaH;
  // The last row comes from bottom - 1, as bottom is exclusive: with halved height, top 3 and
  // bottom 6 touch chroma rows 1 and 2.
  for (int cy = top >> F.ChromaH; cy <= (bottom - 1) >> F.ChromaH; ++cy) {
    uint8_t *uLine = Data[1] + static_cast<ptrdiff_t>(cy) * LineSize[1];
    uint8_t *vLine = Data[2] + static_cast<ptrdiff_t>(cy) * LineSize[2];
    for (int cx = left >> F.ChromaW; cx <= (right - 1) >> F.ChromaW; ++cx) {
      int sumA = 0, sumU = 0, sumV = 0, pixels = 0;
      for (int y = cy * bh; y < cy * bh + bh && y < Height; ++y)
        for (int x = cx * bw; x < cx * bw + bw && x < Width; ++x) {
          // Picture pixels outside the rectangle count here but add no alpha, so a partly covered
          // block is tinted less.
          ++pixels;
          if (x < left || x >= right || y < top || y >= bottom)
            continue;
          const uint32_t c = colourAt(x - R.x, y - R.y);
          const int a = static_cast<int>(c >> 24);
          sumA += a;
          sumU += a * static_cast<int>((c >> 8) & 0xff);
          sumV += a * static_cast<int>(c & 0xff);
        }
      if (sumA == 0 || pixels == 0)
        continue;
      // Alpha is averaged over the block, colour weighted by alpha. One opaque pixel with U 200 in
      // a 2x2 block gives alpha 64 and U 200: full colour at a quarter strength.
      const int a = (sumA + pixels / 2) / pixels;
      uLine[cx] = Mix(uLine[cx], (sumU + sumA / 2) / sumA, a);
      vLine[cx] = Mix(vLine[cx], (sumV + sumA / 2) / sumA, a);
    }
  }
}

} // namespace

void SubtitlePaletteToYUV(AVSubtitleRect *Rect) {
  if (!Rect || Rect->type != SUBTITLE_BITMAP || !Rect->data[1])
    return;
  uint32_t *palette = reinterpret_cast<uint32_t *>(Rect->data[1]);
  for (int i = 0; i < std::min(Rect->nb_colors, 256); ++i) {
    const uint32_t c = palette[i];
    const int a = (c >> 24) & 0xff, r = (c >> 16) & 0xff, g = (c >> 8) & 0xff, b = c & 0xff;
    // The constants are the offsets 16 and 128 plus 0.5 for rounding. White gives Y 235, U 128, V
    // 128; black gives 16, 128, 128.
    const int y = static_cast<int>(0.256788 * r + 0.504129 * g + 0.097906 * b + 16.5);
    const int u = static_cast<int>(-0.148223 * r - 0.290993 * g + 0.439216 * b + 128.5);
    const int v = static_cast<int>(0.439216 * r - 0.367788 * g - 0.071427 * b + 128.5);
    palette[i] = (static_cast<uint32_t>(a) << 24) | (static_cast<uint32_t>(std::clamp(y, 0, 255)) << 16) |
                 (static_cast<uint32_t>(std::clamp(u, 0, 255)) << 8) | static_cast<uint32_t>(std::clamp(v, 0, 255));
  }
}

bool CanBlendSubtitle(AVPixelFormat PixFmt) { return FindPlanarFormat(PixFmt) != nullptr; }

bool BlendSubtitle(uint8_t *const Data[4], const int LineSize[4], AVPixelFormat PixFmt, int Width, int Height,
                   const AVSubtitle &Sub) {
  const TPlanarFormat *f = FindPlanarFormat(PixFmt);
  if (!f || !Data[0] || Width <= 0 || Height <= 0 || (f->Planes == 3 && (!Data[1] || !Data[2])))
    return false;
  // Rectangles are drawn in order, so a later one covers an earlier one. True is returned even
  // when none could be drawn.
  for (unsigned i = 0; i < Sub.num_rects; ++i)
    if (IsDrawable(Sub.rects[i]))
      BlendRect(Data, LineSize, *f, Width, Height, *Sub.rects[i]);
  return true;
}

// ---- TSubtitleTimeline

bool TSubtitleTimeline::DisplayTimes(const AVSubtitle &Sub, int64_t &StartUs, int64_t &EndUs) {
  if (Sub.format != 0 || Sub.pts == AV_NOPTS_VALUE)
    return false;
  // pts is in microseconds, the display times in milliseconds: pts 10000000 with times 500 and
  // 3000 shows from 10.5 to 13 seconds.
  StartUs = Sub.pts + static_cast<int64_t>(Sub.start_display_time) * 1000;
  // An end that is not after the start (none given) or "for ever": until the next one starts.
  EndUs = Sub.end_display_time > Sub.start_display_time && Sub.end_display_time != UINT32_MAX
              ? Sub.pts + static_cast<int64_t>(Sub.end_display_time) * 1000
              : INT64_MAX;
  return true;
}

void TSubtitleTimeline::Add(AVSubtitle &Sub, int64_t StartUs, int64_t EndUs) {
  for (unsigned i = 0; i < Sub.num_rects; ++i)
    SubtitlePaletteToYUV(Sub.rects[i]);
  // One that starts before the last queued one (a stream that steps back): the queue restarts.
  if (!FEntries.empty() && StartUs < FEntries.back().StartUs)
    Clear();
  FLastStartUs = StartUs;
  TEntry &e = FEntries.emplace_back();
  e.StartUs = StartUs;
  e.EndUs = EndUs;
  e.Sub = Sub;
  // The entry now holds the rectangle pointers, so the caller's copy is blanked to keep them from
  // being freed twice.
  Sub = AVSubtitle{};
}

void TSubtitleTimeline::Add(AVSubtitle &Sub) {
  int64_t start = 0, end = 0;
  if (DisplayTimes(Sub, start, end))
    Add(Sub, start, end);
  else
    ff::avsubtitle_free(&Sub);
}

// The pointer stays valid until its entry is dropped, by a later call here, a Clear or an Add that
// steps back. An empty subtitle starting at 4 s removes the one before it, then stays in front and
// yields null.
const AVSubtitle *TSubtitleTimeline::ActiveAt(int64_t TimeUs) {
  // Ended by its own end time, or by the start of the one after it.
  while (!FEntries.empty() &&
         (FEntries.front().EndUs <= TimeUs || (FEntries.size() > 1 && FEntries[1].StartUs <= TimeUs)))
    DropFront();
  if (FEntries.empty() || FEntries.front().StartUs > TimeUs || FEntries.front().Sub.num_rects == 0)
    return nullptr;
  return &FEntries.front().Sub;
}

void TSubtitleTimeline::DropFront() {
  // The entry does not free its rectangles by itself, so this must come before the pop. The queue
  // must not be empty.
  ff::avsubtitle_free(&FEntries.front().Sub);
  FEntries.pop_front();
}

void TSubtitleTimeline::Clear() {
  while (!FEntries.empty())
    DropFront();
}

} // namespace halvex
