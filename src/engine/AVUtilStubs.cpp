/*
 * Hands the libavutil function list to the binding macro with its bind/unbind names.
 */
#include "engine/AVUtilStubs.h"

#include "engine/FFStubsBind.h"

HALVEX_FF_BINDING_UNIT(HALVEX_AVUTIL_FUNCTIONS, BindAVUtil, UnbindAVUtil)
