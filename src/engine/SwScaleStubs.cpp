/*
 * Passes the libswscale name list to the shared binding macro.
 */
#include "engine/SwScaleStubs.h"

#include "engine/FFStubsBind.h"

HALVEX_FF_BINDING_UNIT(HALVEX_SWSCALE_FUNCTIONS, BindSwScale, UnbindSwScale)
