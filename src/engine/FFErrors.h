#pragma once
// Texts of FFmpeg's error codes.
#include <string>

namespace halvex {

// The text of an FFmpeg error code (a negative AVERROR value) as FFmpeg words it; a code FFmpeg
// has no text for, a non-negative value, or any code while libavutil is not bound gives
// "Error number %d occurred". Any thread.
std::string FFErrorText(int ErrorCode);

} // namespace halvex
