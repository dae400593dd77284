#include "platform/Sound.h"

#include <unistd.h>

#include "platform/Shell.h"

namespace halvex {

namespace {

class TSystemSound : public TSound {
public:
  bool PlayWaveAsync(const std::string &FileName) override {
    if (FileName.empty() || access(FileName.c_str(), R_OK) != 0)
      return false;
    for (const char *player : {"paplay", "pw-play", "aplay"})
      if (const std::string program = FindProgram(player); !program.empty())
        return StartProgram({program, FileName});
    return false;
  }
};

} // namespace

TSound &SystemSound() {
  static TSystemSound sound;
  return sound;
}

} // namespace halvex
