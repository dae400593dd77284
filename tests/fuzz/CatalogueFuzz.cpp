// libFuzzer target: any format.dat text (the file may be damaged on disk) must load or be refused
// with a reason, never crash, hang or read out of bounds; a loaded catalogue answers every query.
#include <cstdint>
#include <string>

#include "jobs/Catalogue.h"
#include "shell/Settings.h"

using namespace halvex;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  const std::string text(reinterpret_cast<const char *>(Data), Size);
  TCatalogue catalogue;
  if (!catalogue.LoadFromText(text)) {
    if (catalogue.LastError().empty() || !catalogue.Empty())
      __builtin_trap(); // a refusal says why and leaves nothing behind
    return 0;
  }
  for (int page = -1; page <= 9; ++page)
    for (int index : catalogue.PageProfiles(page))
      if (!catalogue.IsValidIndex(index))
        __builtin_trap();
  for (const TFormat &profile : catalogue.Profiles())
    (void)SplitListEntries(profile.VideoEncoderList);
  (void)SplitListEntries(text);
  (void)EncoderListOrAuto(text);
  return 0;
}
