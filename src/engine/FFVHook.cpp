#include "engine/FFVHook.h"

#include <dlfcn.h>
#include <unistd.h>

#include <filesystem>
#include <mutex>
#include <utility>

#include "engine/FFLog.h"

namespace halvex {

namespace {

struct TLoadedModule {
  std::string FileName; // absolute when the name had a folder or was found in the current one
  void *Handle = nullptr;
};

std::mutex &ModulesLock() {
  static std::mutex lock;
  return lock;
}

std::vector<TLoadedModule> &Modules() {
  static std::vector<TLoadedModule> modules;
  return modules;
}

// The name dlopen is given: a name with a folder (or a file in the current folder) as an absolute
// path; a bare name that is no file here is left to the library search path.
std::string ResolveModuleName(const std::string &Name) {
  namespace fs = std::filesystem;
  std::error_code ec;
  if (Name.find('/') != std::string::npos || fs::exists(Name, ec)) {
    fs::path full = fs::absolute(Name, ec);
    if (!ec)
      return full.lexically_normal().string();
  }
  return Name;
}

// The handle of the module file, loading it on first use; null with Error set on failure.
void *LoadModule(const std::string &Name, std::string &Error) {
  const std::string resolved = ResolveModuleName(Name);
  std::lock_guard<std::mutex> lock(ModulesLock());
  for (const TLoadedModule &m : Modules())
    if (m.FileName == resolved)
      return m.Handle;
  dlerror();
  void *handle = dlopen(resolved.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    const char *text = dlerror();
    Error = text ? text : ("cannot load " + resolved);
    return nullptr;
  }
  Modules().push_back({resolved, handle});
  return handle;
}

} // namespace

TVHookChain::~TVHookChain() { Release(); }

bool TVHookChain::Add(const std::vector<std::string> &Parts, const void *LogSender) {
  if (Parts.empty() || Parts[0].empty())
    return false;
  const std::string &file = Parts[0];
  std::string error;
  void *handle = LoadModule(file, error);
  if (!handle) {
    FFLogger().Log(LogSender, llError, error);
    return false;
  }
  TModule module;
  module.Process = reinterpret_cast<TVHookProcessFn>(dlsym(handle, "Process"));
  if (!module.Process) {
    FFLogger().LogFmt(LogSender, llError, "Failed to find Process entrypoint in %s", file.c_str());
    return false;
  }
  auto configure = reinterpret_cast<TVHookConfigureFn>(dlsym(handle, "Configure"));
  if (!configure && Parts.size() > 1) {
    FFLogger().LogFmt(LogSender, llError, "Failed to find Configure entrypoint in %s", file.c_str());
    return false;
  }
  module.Release = reinterpret_cast<TVHookReleaseFn>(dlsym(handle, "Release"));
  if (configure) {
    // The module gets its own copies of the texts, valid during the call.
    std::vector<std::string> texts(Parts);
    std::vector<char *> argv;
    for (std::string &t : texts)
      argv.push_back(t.data());
    argv.push_back(nullptr);
    if (configure(&module.Context, static_cast<int>(texts.size()), argv.data()) != 0) {
      FFLogger().LogFmt(LogSender, llError, "Failed to Configure %s", file.c_str());
      return false;
    }
  }
  FModules.push_back(module);
  return true;
}

void TVHookChain::Process(uint8_t *const Data[4], const int LineSize[4], AVPixelFormat PixFmt, int Width, int Height,
                          int64_t PtsUs) {
  for (TModule &m : FModules) {
    TVHookPicture picture;
    for (int i = 0; i < 4; i++) {
      picture.data[i] = Data[i];
      picture.linesize[i] = LineSize[i];
    }
    m.Process(m.Context, &picture, static_cast<int>(PixFmt), Width, Height, PtsUs);
  }
}

void TVHookChain::Release() {
  for (TModule &m : FModules)
    if (m.Release)
      m.Release(m.Context);
  FModules.clear();
}

std::vector<std::string> LoadedVHookModules() {
  std::lock_guard<std::mutex> lock(ModulesLock());
  std::vector<std::string> names;
  for (const TLoadedModule &m : Modules())
    names.push_back(m.FileName);
  return names;
}

} // namespace halvex
