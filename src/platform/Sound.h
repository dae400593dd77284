#pragma once
// The completion sound: a wave file played asynchronously (the call returns at once). The system
// implementation starts the desktop's sound player (paplay, pw-play or aplay, the first found).
//
// Thread use: any thread. Failures are ignored by the callers.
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
