/*
 * Turns an FFmpeg error code into text, falling back to the bare number when av_strerror is
 * unbound, fails or writes nothing.
 */
#include "engine/FFErrors.h"

#include <cstdio>

#include "engine/AVUtilStubs.h"

namespace halvex {

std::string FFErrorText(int ErrorCode) {
  if (ErrorCode < 0 && ff::av_strerror) {
    char text[AV_ERROR_MAX_STRING_SIZE * 4] = {};
    if (ff::av_strerror(ErrorCode, text, sizeof text) == 0 && text[0])
      return text;
  }
  char text[64];
  std::snprintf(text, sizeof text, "Error number %d occurred", ErrorCode);
  return text;
}

} // namespace halvex
