#pragma once
// Bound functions of libavdevice.
#include "engine/FFHeaders.h"

#define HALVEX_AVDEVICE_FUNCTIONS(X) \
  X(avdevice_register_all) \
  X(avdevice_version)

namespace halvex::ff {
HALVEX_AVDEVICE_FUNCTIONS(HALVEX_FF_DECLARE)
} // namespace halvex::ff
