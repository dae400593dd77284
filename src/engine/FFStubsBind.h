#pragma once
// Shared machinery of the binding units: a table of (name, slot) per library, filled by dlsym.
#include <string>

namespace halvex::ffbind {

struct TFunctionSlot {
  const char *Name;
  void **Slot;
};

// Binds every slot from Handle. On a missing export sets Error to
// "Load function <name>@<file> error: <reason>" and returns false (slots stay as they were).
bool BindSlots(void *Handle, const char *FileName, const TFunctionSlot *Slots, int Count, std::string &Error);
void ClearSlots(const TFunctionSlot *Slots, int Count);

} // namespace halvex::ffbind

#define HALVEX_FF_SLOT(name) {#name, reinterpret_cast<void **>(&halvex::ff::name)},

// Defines the pointers of one library and its Bind/Unbind routines.
#define HALVEX_FF_BINDING_UNIT(LIST, BindName, UnbindName)                                          \
  namespace halvex::ff {                                                                           \
  LIST(HALVEX_FF_DEFINE)                                                                           \
  }                                                                                                \
  namespace halvex::ffbind {                                                                       \
  static const TFunctionSlot BindName##Slots[] = {LIST(HALVEX_FF_SLOT)};                           \
  bool BindName(void *Handle, const char *FileName, std::string &Error) {                          \
    return BindSlots(Handle, FileName, BindName##Slots,                                            \
                     static_cast<int>(sizeof(BindName##Slots) / sizeof(BindName##Slots[0])), Error); \
  }                                                                                                \
  void UnbindName() {                                                                              \
    ClearSlots(BindName##Slots, static_cast<int>(sizeof(BindName##Slots) / sizeof(BindName##Slots[0]))); \
  }                                                                                                \
  }
