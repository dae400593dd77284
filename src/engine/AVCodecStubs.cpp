/*
 * Builds the libavcodec binding unit from the header's name list.
 */
#include "engine/AVCodecStubs.h"

#include "engine/FFStubsBind.h"

HALVEX_FF_BINDING_UNIT(HALVEX_AVCODEC_FUNCTIONS, BindAVCodec, UnbindAVCodec)
