// libFuzzer target: any update manifest must be read or refused, never crash or read out of
// bounds; every target it yields stays a relative path without "..", drive or root.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "options/Update.h"

using namespace halvex;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  const std::string text(reinterpret_cast<const char *>(Data), Size);
  (void)ReadVersion(text.substr(0, text.find('\n')));
  (void)DecodeBase64(text);
  const auto manifest = ParseManifest(text);
  if (!manifest)
    return 0;
  if (manifest->Addresses.size() != manifest->FolderLines.size())
    std::abort();
  for (size_t i = 0; i < manifest->Addresses.size(); ++i) {
    const auto target = DownloadTarget(manifest->Addresses[i], manifest->FolderLines[i]);
    if (!target)
      continue;
    if (target->front() == '/' || target->find_first_of(":\\") != std::string::npos)
      std::abort();
    for (size_t p = 0; p <= target->size();) {
      size_t e = target->find('/', p);
      if (e == std::string::npos)
        e = target->size();
      const std::string part = target->substr(p, e - p);
      if (part.empty() || part == "." || part == "..")
        std::abort();
      p = e + 1;
    }
  }
  return 0;
}
