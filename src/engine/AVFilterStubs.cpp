/*
 * Hands the libavfilter function list to the binding macro with its bind/unbind names.
 */
#include "engine/AVFilterStubs.h"

#include "engine/FFStubsBind.h"

HALVEX_FF_BINDING_UNIT(HALVEX_AVFILTER_FUNCTIONS, BindAVFilter, UnbindAVFilter)
