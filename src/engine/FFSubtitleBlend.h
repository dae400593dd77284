#pragma once
// Bitmap subtitles drawn into pictures (DVD subpictures): the palette of a decoded bitmap
// subtitle turned from RGB to YUV, its rectangles blended onto a planar 8-bit YUV picture, and
// the subtitles of a stream in the order they show, so that each picture gets the one shown at
// its time. Used by conversions (a subtitle chosen in an "opendvd:" address) and the player.
#include <cstdint>
#include <deque>

#include "engine/FFHeaders.h"

namespace halvex {

// The palette of a bitmap rectangle from the decoder's ARGB to A, Y, U, V in the same places
// (alpha in the top byte), with the CCIR coefficients. Other rectangles stay as they are.
void SubtitlePaletteToYUV(AVSubtitleRect *Rect);

// True for the formats BlendSubtitle draws on: planar 8-bit YUV (YUV420P, YUV422P, YUV444P,
// YUV410P, YUV411P, YUV440P, their J forms) and GRAY8.
bool CanBlendSubtitle(AVPixelFormat PixFmt);

// Blends the bitmap rectangles of Sub (palettes already YUV) onto the picture in place, each
// clipped to it: a luma sample takes its subtitle pixel's colour by that pixel's alpha; a chroma
// sample the mean colour of the subtitle pixels of its block by their mean alpha, so edges on odd
// positions keep their colour. False, picture unchanged, for a format CanBlendSubtitle refuses.
bool BlendSubtitle(uint8_t *const Data[4], const int LineSize[4], AVPixelFormat PixFmt, int Width, int Height,
                   const AVSubtitle &Sub);

// The bitmap subtitles of one stream in decoding order, each shown from its start to its end
// display time or until the next one starts, whichever comes first; one without an end time
// (end not after start) shows until the next. A subtitle without rectangles (the empty "clear"
// subtitle DVDs send) ends the one before it and shows nothing. Times are microseconds on the
// clock of the pictures (AVSubtitle.pts plus the display times). One thread at a time.
class TSubtitleTimeline {
public:
  TSubtitleTimeline() = default;
  TSubtitleTimeline(const TSubtitleTimeline &) = delete;
  TSubtitleTimeline &operator=(const TSubtitleTimeline &) = delete;
  ~TSubtitleTimeline() { Clear(); }

  // Where Sub shows: false for one without a time stamp or not a bitmap subtitle.
  static bool DisplayTimes(const AVSubtitle &Sub, int64_t &StartUs, int64_t &EndUs);
  // Takes Sub over (it is blank on return), turns its palettes to YUV and queues it from StartUs
  // to EndUs (from DisplayTimes, taken before anything changes the subtitle's own times).
  void Add(AVSubtitle &Sub, int64_t StartUs, int64_t EndUs);
  // Add at the subtitle's own times; a subtitle DisplayTimes refuses is freed.
  void Add(AVSubtitle &Sub);
  // The subtitle with rectangles shown at TimeUs, or null. Times are expected to grow: every
  // subtitle that has ended by TimeUs is freed.
  const AVSubtitle *ActiveAt(int64_t TimeUs);
  // True once a subtitle starting after TimeUs has been added: none still to come shows then.
  bool ReadPast(int64_t TimeUs) const { return FLastStartUs > TimeUs; }
  // Frees every queued subtitle (also after a seek).
  void Clear();
  size_t Size() const { return FEntries.size(); }

private:
  struct TEntry {
    int64_t StartUs = 0, EndUs = 0;
    AVSubtitle Sub{};
  };
  void DropFront();
  std::deque<TEntry> FEntries;
  int64_t FLastStartUs = INT64_MIN;
};

} // namespace halvex
