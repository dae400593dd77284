/*
 * Turns the engine's values into text for messages and logs: printf-style strings, error codes,
 * time stamps, media types and channel layouts. Format does its own buffer handling; the other
 * helpers wrap a library call or a switch. No state is kept between calls.
 */
#pragma once
// Small helpers shared by the stage files of TCustomFFmpeg (not part of its interface).
#include <cstdarg>
#include <cstdio>
#include <string>

#include "engine/AVCodecStubs.h"
#include "engine/AVFilterStubs.h"
#include "engine/AVFormatStubs.h"
#include "engine/AVUtilStubs.h"
#include "engine/FFErrors.h"
#include "engine/FFLog.h"

extern "C" {
#include <libavutil/timestamp.h>
}

namespace halvex::transcode {

// printf-style text.
inline std::string Format(const char *Fmt, ...) __attribute__((format(printf, 1, 2)));
inline std::string Format(const char *Fmt, ...) {
  char buf[1024];
  va_list args;
  va_start(args, Fmt);
  // The first pass uses up args, so a copy is kept for a second one. n is the length without the
  // terminator: 1023 characters still fit the buffer, 1024 make the string grow and be printed
  // again.
  va_list copy;
  va_copy(copy, args);
  int n = std::vsnprintf(buf, sizeof(buf), Fmt, args);
  va_end(args);
  std::string text;
  if (n < 0) {
    va_end(copy);
    return text;
  }
  if (static_cast<size_t>(n) < sizeof(buf)) {
    text.assign(buf, n);
  } else {
    text.resize(n);
    std::vsnprintf(text.data(), n + 1, Fmt, copy);
  }
  va_end(copy);
  return text;
}

inline std::string ErrText(int Code) { return FFErrorText(Code); }

// Timestamps as FFmpeg's debug output shows them ("NOPTS" for none).
inline std::string TsText(int64_t Ts) {
  char buf[AV_TS_MAX_STRING_SIZE];
  return av_ts_make_string(buf, Ts);
}
inline std::string TsTimeText(int64_t Ts, AVRational Tb) {
  char buf[AV_TS_MAX_STRING_SIZE];
  return av_ts_make_time_string(buf, Ts, &Tb);
}

inline const char *MediaTypeName(AVMediaType Type) {
  switch (Type) {
  case AVMEDIA_TYPE_VIDEO:
    return "Video";
  case AVMEDIA_TYPE_AUDIO:
    return "Audio";
  case AVMEDIA_TYPE_DATA:
    return "Data";
  case AVMEDIA_TYPE_SUBTITLE:
    return "Subtitle";
  case AVMEDIA_TYPE_ATTACHMENT:
    return "Attachment";
  default:
    return "Unknown";
  }
}

// The layout's text ("stereo", "5.1", "3 channels" ...).
inline std::string LayoutText(const AVChannelLayout &Layout) {
  char buf[128] = {};
  // A layout without channels, or one the library cannot describe, gives "unknown".
  if (Layout.nb_channels <= 0 || ff::av_channel_layout_describe(&Layout, buf, sizeof(buf)) < 0)
    return "unknown";
  return buf;
}

} // namespace halvex::transcode
