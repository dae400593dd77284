#pragma once
// The completion sound: a wave file played asynchronously (the call returns at once) on SDL2's
// audio device, through the same run-time binding as the preview player's sound. Each call opens
// its own device, so a sound and a playing preview do not disturb each other; the device is
// closed again when the sound has played.
//
// Thread use: any thread. Failures (no such file, not a wave file, no SDL2, no audio device)
// answer false and are ignored by the callers.
#include <string>
#include <vector>

namespace halvex {

class TSound {
public:
  virtual ~TSound() = default;
  virtual bool PlayWaveAsync(const std::string &FileName) = 0;
};

TSound &SystemSound();

class TRecordingSound : public TSound {
public:
  std::vector<std::string> Played;
  bool PlayWaveAsync(const std::string &FileName) override {
    Played.push_back(FileName);
    return true;
  }
};

} // namespace halvex
