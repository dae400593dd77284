/*
 * Hands the libavformat function list to the binding macro with its bind/unbind names.
 */
#include "engine/AVFormatStubs.h"

#include "engine/FFStubsBind.h"

HALVEX_FF_BINDING_UNIT(HALVEX_AVFORMAT_FUNCTIONS, BindAVFormat, UnbindAVFormat)
