/*
 * One X-macro list of names feeds both the declarations here and the binding unit, keeping them in
 * step.
 */
#pragma once
// Bound functions of libswscale.
#include "engine/FFHeaders.h"

#define HALVEX_SWSCALE_FUNCTIONS(X) \
  X(sws_freeContext) \
  X(sws_get_class) \
  X(sws_getCachedContext) \
  X(sws_getContext) \
  X(sws_scale) \
  X(sws_isSupportedInput) \
  X(sws_isSupportedOutput) \
  X(swscale_version)

namespace halvex::ff {
HALVEX_SWSCALE_FUNCTIONS(HALVEX_FF_DECLARE)
} // namespace halvex::ff
