/*
 * Hands the libavdevice function list to the binding macro with its bind/unbind names.
 */
#include "engine/AVDeviceStubs.h"

#include "engine/FFStubsBind.h"

HALVEX_FF_BINDING_UNIT(HALVEX_AVDEVICE_FUNCTIONS, BindAVDevice, UnbindAVDevice)
