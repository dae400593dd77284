#pragma once
// The SDL2 audio binding: the few SDL2 entry points the preview player and the completion sound
// use, found with dlsym in a library opened at run time (never linked). Only SDL's audio device
// and its callback are used; pictures go elsewhere.
//
// The declarations below describe SDL2's stable C ABI for the calls we make (the development
// headers are not needed to build).
// Thread use: a TSDLBinding is filled once and then read from any thread.
#include <cstdint>
#include <string>

namespace halvex {

namespace sdl {
using TAudioFormat = uint16_t;
using TAudioDeviceID = uint32_t;
using TAudioCallback = void (*)(void *UserData, uint8_t *Stream, int Len);

// SDL_AudioSpec.
struct TAudioSpec {
  int freq;
  TAudioFormat format;
  uint8_t channels;
  uint8_t silence;
  uint16_t samples;
  uint16_t padding;
  uint32_t size;
  TAudioCallback callback;
  void *userdata;
};

// SDL_version.
struct TVersion {
  uint8_t major;
  uint8_t minor;
  uint8_t patch;
};

struct TRWops; // SDL_RWops, opaque here

constexpr uint32_t InitTimer = 0x00000001u;
constexpr uint32_t InitAudio = 0x00000010u;
constexpr TAudioFormat AudioS16System = 0x8010; // signed 16-bit, little endian (x86, arm64)
constexpr int MixMaxVolume = 128;
constexpr int AllowFrequencyChange = 0x1;
constexpr int AllowChannelsChange = 0x4;
} // namespace sdl

// Bound functions: X(name, return type, parameter list).
#define HALVEX_SDL_FUNCTIONS(X)                                                                              \
  X(SDL_GetVersion, void, (sdl::TVersion *))                                                                \
  X(SDL_InitSubSystem, int, (uint32_t))                                                                     \
  X(SDL_QuitSubSystem, void, (uint32_t))                                                                    \
  X(SDL_WasInit, uint32_t, (uint32_t))                                                                      \
  X(SDL_GetError, const char *, ())                                                                         \
  X(SDL_GetCurrentAudioDriver, const char *, ())                                                            \
  X(SDL_OpenAudioDevice, sdl::TAudioDeviceID,                                                               \
    (const char *, int, const sdl::TAudioSpec *, sdl::TAudioSpec *, int))                                   \
  X(SDL_PauseAudioDevice, void, (sdl::TAudioDeviceID, int))                                                 \
  X(SDL_CloseAudioDevice, void, (sdl::TAudioDeviceID))                                                      \
  X(SDL_LockAudioDevice, void, (sdl::TAudioDeviceID))                                                       \
  X(SDL_UnlockAudioDevice, void, (sdl::TAudioDeviceID))                                                     \
  X(SDL_MixAudioFormat, void, (uint8_t *, const uint8_t *, sdl::TAudioFormat, uint32_t, int))              \
  X(SDL_QueueAudio, int, (sdl::TAudioDeviceID, const void *, uint32_t))                                     \
  X(SDL_GetQueuedAudioSize, uint32_t, (sdl::TAudioDeviceID))                                                \
  X(SDL_RWFromFile, sdl::TRWops *, (const char *, const char *))                                            \
  X(SDL_LoadWAV_RW, sdl::TAudioSpec *, (sdl::TRWops *, int, sdl::TAudioSpec *, uint8_t **, uint32_t *))    \
  X(SDL_FreeWAV, void, (uint8_t *))

struct TSDLBinding {
#define HALVEX_SDL_POINTER(name, ret, params) ret(*name) params = nullptr;
  HALVEX_SDL_FUNCTIONS(HALVEX_SDL_POINTER)
#undef HALVEX_SDL_POINTER
  sdl::TVersion Version{0, 0, 0};
  bool Bound() const { return SDL_GetVersion != nullptr; }
};

// The file name SDL2 is found under: "libSDL2-2.0.so.0".
const char *DefaultSDLLibraryName();

// Opens Path (a bare name is looked for in Folder first, then by the system) and binds every
// function into Binding. On failure Error is "Load library %s error: %s" or
// "Load function %s@%s error: %s", the library is closed again and Binding cleared.
// Handle receives the dlopen handle (close it with CloseSDLLibrary).
bool OpenSDLLibrary(const std::string &Folder, const std::string &FileName, void *&Handle, TSDLBinding &Binding,
                    std::string &Error);
void CloseSDLLibrary(void *&Handle, TSDLBinding &Binding);

} // namespace halvex
