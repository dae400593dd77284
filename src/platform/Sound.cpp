#include "platform/Sound.h"

#include <unistd.h>

#include <chrono>
#include <mutex>
#include <thread>

#include "platform/SDLBinding.h"

namespace halvex {

namespace {

class TSystemSound : public TSound {
public:
  ~TSystemSound() override {
    // Sounds still playing at exit keep the library: closing it under their threads would crash.
    std::lock_guard<std::mutex> lock(FLock);
    if (FPlaying == 0)
      CloseSDLLibrary(FHandle, FSDL);
  }

  bool PlayWaveAsync(const std::string &FileName) override {
    if (FileName.empty() || access(FileName.c_str(), R_OK) != 0 || !Bind())
      return false;
    if (FSDL.SDL_InitSubSystem(sdl::InitAudio) != 0)
      return false;
    sdl::TAudioSpec spec{};
    uint8_t *samples = nullptr;
    uint32_t length = 0;
    sdl::TRWops *file = FSDL.SDL_RWFromFile(FileName.c_str(), "rb");
    if (!file || !FSDL.SDL_LoadWAV_RW(file, 1, &spec, &samples, &length)) {
      FSDL.SDL_QuitSubSystem(sdl::InitAudio);
      return false;
    }
    spec.callback = nullptr; // queued audio
    spec.userdata = nullptr;
    // No allowed changes: SDL converts the wave's format to the device's itself.
    const sdl::TAudioDeviceID device = FSDL.SDL_OpenAudioDevice(nullptr, 0, &spec, nullptr, 0);
    if (device == 0 || FSDL.SDL_QueueAudio(device, samples, length) != 0) {
      if (device != 0)
        FSDL.SDL_CloseAudioDevice(device);
      FSDL.SDL_FreeWAV(samples);
      FSDL.SDL_QuitSubSystem(sdl::InitAudio);
      return false;
    }
    FSDL.SDL_FreeWAV(samples);
    FSDL.SDL_PauseAudioDevice(device, 0);
    {
      std::lock_guard<std::mutex> lock(FLock);
      ++FPlaying;
    }
    std::thread([this, device] {
      // The queue empties at the device's rate; a little more for the device's own buffer.
      while (FSDL.SDL_GetQueuedAudioSize(device) > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      FSDL.SDL_CloseAudioDevice(device);
      FSDL.SDL_QuitSubSystem(sdl::InitAudio);
      std::lock_guard<std::mutex> lock(FLock);
      --FPlaying;
    }).detach();
    return true;
  }

private:
  bool Bind() {
    std::lock_guard<std::mutex> lock(FLock);
    if (FSDL.Bound())
      return true;
    if (FFailed)
      return false;
    std::string error;
    FFailed = !OpenSDLLibrary("", DefaultSDLLibraryName(), FHandle, FSDL, error);
    return !FFailed;
  }

  std::mutex FLock;
  void *FHandle = nullptr;
  TSDLBinding FSDL;
  bool FFailed = false;
  int FPlaying = 0;
};

} // namespace

TSound &SystemSound() {
  static TSystemSound sound;
  return sound;
}

} // namespace halvex
