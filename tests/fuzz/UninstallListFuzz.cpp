// libFuzzer target: any "Uninstall.txt" must be read or refused and every line parsed into an
// entry without crashing or reading out of bounds (nothing is removed here).
#include <cstdint>
#include <cstdlib>
#include <string>

#include "uninstall/UninstallList.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  const std::string text(reinterpret_cast<const char *>(Data), Size);
  const auto lines = uninstall::ReadList(text);
  if (!lines)
    return 0;
  if (lines->front() != uninstall::Signature)
    std::abort();
  for (const auto &line : *lines) {
    const auto entry = uninstall::ParseEntry(line);
    if (entry.Path.size() > line.size() || entry.Path.find('\\') != std::string::npos)
      std::abort();
  }
  return 0;
}
