#pragma once
// What the engine's test files share: fixture paths and a capture of the engine log.
#include <cstdlib>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "engine/FFLog.h"

namespace halvex::enginetest {

// A file of the media made at test time.
inline std::string Fixture(const char *Name) {
  const char *dir = std::getenv("HALVEX_FIXTURES");
  return std::string(dir ? dir : ".") + "/" + Name;
}

// Every engine message while it lives.
class TLogCapture {
public:
  TLogCapture() {
    FFLogger().SetOnLog([this](const void *, uint32_t, TLogLevel Level, const std::string &Msg) {
      std::lock_guard<std::mutex> lock(FLock);
      FLines.push_back({Level, Msg});
    });
  }
  ~TLogCapture() { FFLogger().SetOnLog(nullptr); }
  TLogCapture(const TLogCapture &) = delete;
  TLogCapture &operator=(const TLogCapture &) = delete;

  // How many messages of that level have exactly that text.
  int Count(const std::string &Text, TLogLevel Level) {
    std::lock_guard<std::mutex> lock(FLock);
    int n = 0;
    for (auto &l : FLines)
      n += l.first == Level && l.second == Text;
    return n;
  }
  // True when a message contains Part.
  bool Contains(const std::string &Part) {
    std::lock_guard<std::mutex> lock(FLock);
    for (auto &l : FLines)
      if (l.second.find(Part) != std::string::npos)
        return true;
    return false;
  }

private:
  std::mutex FLock;
  std::vector<std::pair<TLogLevel, std::string>> FLines;
};

} // namespace halvex::enginetest
