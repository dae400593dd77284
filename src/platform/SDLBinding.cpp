/*
 * Loads SDL2 at run time and fills a table of function pointers from it. OpenSDLLibrary() picks
 * the path, opens the library and resolves the functions one after another; the first one missing
 * undoes the work through CloseSDLLibrary(). Handle and Binding therefore end up either both
 * filled or both cleared, and the pointers are valid just until the library is closed.
 */
#include "platform/SDLBinding.h"

#include <dlfcn.h>
#include <sys/stat.h>

namespace halvex {

const char *DefaultSDLLibraryName() { return "libSDL2-2.0.so.0"; }

namespace {
bool IsRegularFile(const std::string &Path) {
  struct stat st {};
  return stat(Path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}
} // namespace

bool OpenSDLLibrary(const std::string &Folder, const std::string &FileName, void *&Handle, TSDLBinding &Binding,
                    std::string &Error) {
  // An old handle is overwritten, not closed, so the caller closes an open library before calling
  // again.
  Binding = TSDLBinding{};
  Handle = nullptr;
  std::string path = FileName;
  if (FileName.find('/') == std::string::npos && !Folder.empty()) {
    const std::string inFolder = Folder + (Folder.back() == '/' ? "" : "/") + FileName;
    if (IsRegularFile(inFolder))
      path = inFolder;
  }
  dlerror();
  // RTLD_NOW reports unresolved symbols here instead of at a first call; RTLD_LOCAL keeps SDL's
  // symbols out of later lookups by other libraries.
  Handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!Handle) {
    const char *reason = dlerror();
    Error = "Load library " + path + " error: " + (reason ? reason : "unknown error");
    return false;
  }
// Error is built before closing, since dlclose() could replace the pending dlerror() text.
#define HALVEX_SDL_BIND(name, ret, params)                                                                   \
  {                                                                                                          \
    dlerror();                                                                                               \
    void *address = dlsym(Handle, #name);                                                                    \
    if (!address) {                                                                                          \
      const char *reason = dlerror();                                                                        \
      Error = std::string("Load function ") + #name + "@" + path + " error: " +                             \
              (reason ? reason : "symbol not found");                                                        \
      CloseSDLLibrary(Handle, Binding);                                                                      \
      return false;                                                                                          \
    }                                                                                                        \
    Binding.name = reinterpret_cast<ret(*) params>(address);                                                 \
  }
  HALVEX_SDL_FUNCTIONS(HALVEX_SDL_BIND)
#undef HALVEX_SDL_BIND
  Binding.SDL_GetVersion(&Binding.Version);
  return true;
}

void CloseSDLLibrary(void *&Handle, TSDLBinding &Binding) {
  // Cleared first, so that no pointer into the unloaded code remains in Binding.
  Binding = TSDLBinding{};
  if (Handle)
    dlclose(Handle);
  Handle = nullptr;
}

} // namespace halvex
