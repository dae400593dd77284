#include "engine/FFLoad.h"

#include <dlfcn.h>
#include <sys/stat.h>

#include <cstdio>
#include <stdexcept>

#include "engine/AVDeviceStubs.h"
#include "engine/AVFormatStubs.h"
#include "engine/AVUtilStubs.h"
#include "engine/FFLog.h"
#include "engine/FFStubsBind.h"

namespace halvex::ffbind {
bool BindAVUtil(void *, const char *, std::string &);
void UnbindAVUtil();
bool BindAVCodec(void *, const char *, std::string &);
void UnbindAVCodec();
bool BindAVFormat(void *, const char *, std::string &);
void UnbindAVFormat();
bool BindAVFilter(void *, const char *, std::string &);
void UnbindAVFilter();
bool BindAVDevice(void *, const char *, std::string &);
void UnbindAVDevice();
bool BindSwResample(void *, const char *, std::string &);
void UnbindSwResample();
bool BindSwScale(void *, const char *, std::string &);
void UnbindSwScale();

bool BindSlots(void *Handle, const char *FileName, const TFunctionSlot *Slots, int Count, std::string &Error) {
  for (int i = 0; i < Count; ++i) {
    dlerror();
    void *address = dlsym(Handle, Slots[i].Name);
    if (!address) {
      const char *reason = dlerror();
      Error = std::string("Load function ") + Slots[i].Name + "@" + FileName + " error: " +
              (reason ? reason : "symbol not found");
      ClearSlots(Slots, i);
      return false;
    }
    *Slots[i].Slot = address;
  }
  return true;
}

void ClearSlots(const TFunctionSlot *Slots, int Count) {
  for (int i = 0; i < Count; ++i)
    *Slots[i].Slot = nullptr;
}

} // namespace halvex::ffbind

namespace halvex {
namespace {

struct TLibraryItem {
  TLibraryIndex Index;
  const char *BaseName;
  bool System;
  int MajorVersion; // -1 = none
  bool (*Bind)(void *, const char *, std::string &);
  void (*Unbind)();
};

bool BindRuntime(void *, const char *, std::string &) { return true; }
void UnbindRuntime() {}

// Indexed by TLibraryIndex. The C runtime stands where the Windows build had msvcrt.
const TLibraryItem LibraryTable[liCount] = {
    {liAVCodec, "avcodec", false, LIBAVCODEC_VERSION_MAJOR, ffbind::BindAVCodec, ffbind::UnbindAVCodec},
    {liAVDevice, "avdevice", false, LIBAVDEVICE_VERSION_MAJOR, ffbind::BindAVDevice, ffbind::UnbindAVDevice},
    {liAVFilter, "avfilter", false, LIBAVFILTER_VERSION_MAJOR, ffbind::BindAVFilter, ffbind::UnbindAVFilter},
    {liAVFormat, "avformat", false, LIBAVFORMAT_VERSION_MAJOR, ffbind::BindAVFormat, ffbind::UnbindAVFormat},
    {liAVUtil, "avutil", false, LIBAVUTIL_VERSION_MAJOR, ffbind::BindAVUtil, ffbind::UnbindAVUtil},
    {liSwResample, "swresample", false, LIBSWRESAMPLE_VERSION_MAJOR, ffbind::BindSwResample,
     ffbind::UnbindSwResample},
    {liSwScale, "swscale", false, LIBSWSCALE_VERSION_MAJOR, ffbind::BindSwScale, ffbind::UnbindSwScale},
    {liRuntime, "c", true, 6, BindRuntime, UnbindRuntime},
};

// Dependency order, so that a private copy in the library folder is the one the others bind to.
const TLibraryIndex LoadOrder[liCount] = {liRuntime, liAVUtil,  liSwResample, liSwScale,
                                          liAVCodec, liAVFormat, liAVFilter,   liAVDevice};

bool IsRegularFile(const std::string &Path) {
  struct stat st {};
  return stat(Path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

} // namespace

TFFLoader &FFLoader() {
  static TFFLoader loader;
  return loader;
}

void TFFLoader::SetLibraryPath(const std::string &Path) {
  std::lock_guard<std::recursive_mutex> lock(FLock);
  FLibraryPath = Path;
}

std::string TFFLoader::LibraryPath() const {
  std::lock_guard<std::recursive_mutex> lock(FLock);
  return FLibraryPath;
}

void TFFLoader::SetLibraryFileName(TLibraryIndex Index, const std::string &FileName) {
  std::lock_guard<std::recursive_mutex> lock(FLock);
  FOverride[Index] = FileName;
}

std::string TFFLoader::LibraryBaseName(TLibraryIndex Index) const { return LibraryTable[Index].BaseName; }

std::string TFFLoader::LibraryFileName(TLibraryIndex Index) const {
  std::lock_guard<std::recursive_mutex> lock(FLock);
  if (!FOverride[Index].empty())
    return FOverride[Index];
  const TLibraryItem &item = LibraryTable[Index];
  std::string name = std::string("lib") + item.BaseName + ".so";
  if (item.MajorVersion >= 0)
    name += "." + std::to_string(item.MajorVersion);
  return name;
}

bool TFFLoader::HasPrivateCopies() const {
  if (FLibraryPath.empty())
    return false;
  for (int i = 0; i < liCount; ++i) {
    const TLibraryItem &item = LibraryTable[i];
    if (item.System || FOverride[i].find('/') != std::string::npos)
      continue;
    if (IsRegularFile(FLibraryPath + "/" + LibraryFileName(static_cast<TLibraryIndex>(i))))
      return true;
  }
  return false;
}

bool TFFLoader::LoadOne(TLibraryIndex Index) {
  const TLibraryItem &item = LibraryTable[Index];
  const std::string fileName = LibraryFileName(Index);
  if (!FHandle[Index]) {
    std::string folder;
    std::string bare = fileName;
    const size_t slash = fileName.rfind('/');
    if (slash != std::string::npos) {
      folder = fileName.substr(0, slash);
      bare = fileName.substr(slash + 1);
    } else if (!FLibraryPath.empty() && !item.System) {
      folder = FLibraryPath;
    }
    // A name with a folder loads from there only. The library folder is tried first; when it holds
    // a private copy of the libraries, the whole set must come from it (a private libavcodec next
    // to the system's libavutil would mix versions), else the system's copy is used.
    std::string tried = bare;
    const bool strict = slash != std::string::npos || (!folder.empty() && HasPrivateCopies());
    if (!folder.empty() && (strict || IsRegularFile(folder + "/" + bare)))
      tried = folder + "/" + bare;
    void *handle = nullptr;
    const char *reason = nullptr;
    if (tried.find('/') != std::string::npos && !IsRegularFile(tried)) {
      reason = "No such file";
    } else {
      // NODELETE: an unloaded library stays mapped, so code or memory of it that outlives the
      // binding (threads of a finished task, atexit handlers, its dependencies' caches) stays valid.
      // Loaded local first, made global once the whole set is in (LoadLibraries): each library's
      // symbols are then looked up among its own dependencies only, not among everything loaded
      // before it, which takes a third off the time the set needs to load.
      handle = dlopen(tried.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
      if (!handle)
        reason = dlerror();
    }
    if (!handle) {
      FLastLoadError = "Load library " + tried + " error: " + (reason ? reason : "unknown error");
      return false;
    }
    FHandle[Index] = handle;
    FLoadedFrom[Index] = tried;
  }
  if (!FBound[Index]) {
    std::string error;
    if (!item.Bind(FHandle[Index], fileName.c_str(), error)) {
      FLastLoadError = error;
      UnloadOne(Index);
      return false;
    }
    FBound[Index] = true;
    LibraryBound(Index);
  }
  return true;
}

// What comes up with a library once its functions are bound. Registration of codecs, formats and
// filters and the codec lock manager no longer exist; the device formats still need registering.
void TFFLoader::LibraryBound(TLibraryIndex Index) {
  switch (Index) {
  case liAVUtil:
    LibraryLogBound(HookLog);
    break;
  case liAVDevice:
    ff::avdevice_register_all();
    break;
  case liAVFormat:
    ff::avformat_network_init();
    break;
  default:
    break;
  }
}

void TFFLoader::LibraryUnbinding(TLibraryIndex Index) {
  if (Index == liAVFormat && ff::avformat_network_deinit)
    ff::avformat_network_deinit();
}

void TFFLoader::UnloadOne(TLibraryIndex Index) {
  if (FBound[Index]) {
    LibraryUnbinding(Index);
    LibraryTable[Index].Unbind();
  }
  FBound[Index] = false;
  if (FHandle[Index]) {
    dlclose(FHandle[Index]);
    FHandle[Index] = nullptr;
  }
  FLoadedFrom[Index].clear();
}

bool TFFLoader::LoadLibraries(TLibrarySet Set) {
  std::lock_guard<std::recursive_mutex> lock(FLock);
  // Libraries bound before this call belong to components already using them and stay.
  TLibrarySet before = 0;
  for (int i = 0; i < liCount; ++i)
    if (FBound[i])
      before |= 1u << i;
  FLastLoadError.clear();
  for (TLibraryIndex index : LoadOrder) {
    if (!(Set & LibraryBit(index)))
      continue;
    if (!LoadOne(index)) {
      UnloadLibraries(Set & ~before);
      return false;
    }
  }
  // The set's symbols become visible to what is loaded later (video hook modules, the DVD plug-in,
  // plug-ins the libraries open themselves), as a global load would have made them.
  for (int i = 0; i < liCount; ++i)
    if ((Set & (1u << i)) && FHandle[i] && !FLoadedFrom[i].empty())
      if (void *again = dlopen(FLoadedFrom[i].c_str(), RTLD_NOW | RTLD_NOLOAD | RTLD_GLOBAL | RTLD_NODELETE))
        dlclose(again);
  return true;
}

bool TFFLoader::LibrariesLoaded(TLibrarySet Set) const {
  std::lock_guard<std::recursive_mutex> lock(FLock);
  for (int i = 0; i < liCount; ++i)
    if ((Set & (1u << i)) && !FBound[i])
      return false;
  return true;
}

void TFFLoader::RequireLibraries(TLibrarySet Set) const {
  std::lock_guard<std::recursive_mutex> lock(FLock);
  for (int i = 0; i < liCount; ++i)
    if ((Set & (1u << i)) && !FBound[i]) {
      char text[128];
      std::snprintf(text, sizeof text, "Library %s not loaded.", LibraryTable[i].BaseName);
      throw std::runtime_error(text);
    }
}

void TFFLoader::UnloadLibraries(TLibrarySet Set) {
  std::lock_guard<std::recursive_mutex> lock(FLock);
  // Reverse dependency order: users before what they use.
  for (int i = liCount - 1; i >= 0; --i)
    if (Set & LibraryBit(LoadOrder[i]))
      UnloadOne(LoadOrder[i]);
}

std::string TFFLoader::LoadedFrom(TLibraryIndex Index) const {
  std::lock_guard<std::recursive_mutex> lock(FLock);
  return FLoadedFrom[Index];
}

std::string TFFLoader::LastLoadError() const {
  std::lock_guard<std::recursive_mutex> lock(FLock);
  return FLastLoadError;
}

} // namespace halvex
