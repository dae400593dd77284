#pragma once
// -vhook: external video processing modules. A module is a shared library exporting (C linkage)
//   int  Configure(void **Ctx, int Argc, char *Argv[]);   non-zero = failure; Argv[0] is the module
//   void Process(void *Ctx, TVHookPicture *Picture, int PixFmt, int Width, int Height, int64_t Pts);
//   void Release(void *Ctx);
// where TVHookPicture is { uint8_t *data[4]; int linesize[4]; } (the picture may be changed in
// place), PixFmt is FFmpeg's AVPixelFormat value and Pts is in microseconds. "Process" is
// required, "Configure" when arguments follow the module name, "Release" is optional.
//
// Module files are loaded once per process and stay loaded until the program ends; each task
// keeps its own chain of configured modules (TVHookChain).
#include <cstdint>
#include <string>
#include <vector>

#include "engine/FFHeaders.h"

namespace halvex {

extern "C" {
struct TVHookPicture {
  uint8_t *data[4];
  int linesize[4];
};
using TVHookConfigureFn = int (*)(void **Ctx, int Argc, char *Argv[]);
using TVHookProcessFn = void (*)(void *Ctx, TVHookPicture *Picture, int PixFmt, int Width, int Height, int64_t Pts);
using TVHookReleaseFn = void (*)(void *Ctx);
}

// The modules of one task, in the order they were added. One thread at a time.
class TVHookChain {
public:
  TVHookChain() = default;
  ~TVHookChain();
  TVHookChain(const TVHookChain &) = delete;
  TVHookChain &operator=(const TVHookChain &) = delete;

  // Loads Parts[0] (once per process) and configures it with all parts; appends it to the chain.
  // False after logging the reason (the loader's error text, "Failed to find Process entrypoint
  // in %s", "Failed to find Configure entrypoint in %s", "Failed to Configure %s") with LogSender.
  bool Add(const std::vector<std::string> &Parts, const void *LogSender);
  // Each module's Process, in chain order.
  void Process(uint8_t *const Data[4], const int LineSize[4], AVPixelFormat PixFmt, int Width, int Height,
               int64_t PtsUs);
  // Each module's Release; the chain is then empty (module files stay loaded).
  void Release();
  bool Empty() const { return FModules.empty(); }
  size_t Count() const { return FModules.size(); }

private:
  struct TModule {
    void *Context = nullptr;
    TVHookProcessFn Process = nullptr;
    TVHookReleaseFn Release = nullptr;
  };
  std::vector<TModule> FModules;
};

// The module files loaded so far (absolute names), for diagnostics. Any thread.
std::vector<std::string> LoadedVHookModules();

} // namespace halvex
