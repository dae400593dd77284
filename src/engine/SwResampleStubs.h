/*
 * One X-macro list of names feeds both the declarations here and the binding unit, so a name added
 * to it reaches both.
 */
#pragma once
// Bound functions of libswresample.
#include "engine/FFHeaders.h"

#define HALVEX_SWRESAMPLE_FUNCTIONS(X) \
  X(swr_alloc) \
  X(swr_alloc_set_opts2) \
  X(swr_close) \
  X(swr_convert) \
  X(swr_convert_frame) \
  X(swr_free) \
  X(swr_get_class) \
  X(swr_get_delay) \
  X(swr_init) \
  X(swr_is_initialized) \
  X(swr_set_channel_mapping) \
  X(swr_set_compensation) \
  X(swresample_version)

namespace halvex::ff {
HALVEX_SWRESAMPLE_FUNCTIONS(HALVEX_FF_DECLARE)
} // namespace halvex::ff
