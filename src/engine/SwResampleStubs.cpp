/*
 * Passes the libswresample name list to the shared binding macro.
 */
#include "engine/SwResampleStubs.h"

#include "engine/FFStubsBind.h"

HALVEX_FF_BINDING_UNIT(HALVEX_SWRESAMPLE_FUNCTIONS, BindSwResample, UnbindSwResample)
