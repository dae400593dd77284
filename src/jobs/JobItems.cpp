/*
 * Derives an effect flag, a size estimate and a DVD address from job values, without changing the
 * item.
 */
#include "jobs/JobItems.h"

#include "jobs/NumberText.h"

#include <cstdio>

namespace halvex {

bool TDVDItem::AnyEffect() const {
  return Brightness != 0 || Mosaic != 0 || Contrast != 0 || Saturation != 0 || Blur != 0 || Sharpen != 0 ||
         Emboss != 0 || Noise != 0 || OldFilm != 0 || Red != 0 || Green != 0 || Blue != 0;
}

std::string EstimateOutputSize(const TDVDItem &Item, int64_t VideoBitrate, int64_t AudioBitrate) {
  // Kilobytes per second of both streams, then megabytes over the source's duration.
  const double rate = static_cast<double>(AudioBitrate) / 1000 / 8 + static_cast<double>(VideoBitrate) / 1000 / 8;
  // One minute at 1000000 and 128000 bit/s is 125 + 16 = 141 KB/s, so 8.46 MB, shown as "8.5 MB".
  const double size = static_cast<double>(Item.Duration) / 1000000 * rate / 1000;
  // Compared before rounding, so 999.96 still reads "1000.0 MB".
  if (size >= 1000)
    return FixedText(size / 1000, 1) + " GB";
  return FixedText(size, 1) + " MB";
}

} // namespace halvex

namespace halvex {

std::string ComposeDvdAddress(const std::string &Source, int Title, int FromChapter, int ToChapter, int AudioID,
                              int SubtitleID, int AudioChannels, int Deinterlace) {
  // The labels take 80 characters and seven ints at most 11 each, so 157 and the terminator fit.
  // Source has no length limit and is joined outside the buffer.
  char values[160];
  std::snprintf(values, sizeof values,
                "|Title=%d,FromChapter=%d,ToChapter=%d,AudioID=%d,SubtitleID=%d,AudioChannels=%d,Deinterlace=%d", Title,
                FromChapter, ToChapter, AudioID, SubtitleID, AudioChannels, Deinterlace);
  return "opendvd:" + Source + values;
}

} // namespace halvex
