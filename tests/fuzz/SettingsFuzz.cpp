// libFuzzer target: any Se001.ini contents (the file may be damaged on disk) read as values or
// defaults, never crash, hang or read out of bounds; a write after a damaged file keeps working.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "shell/Settings.h"

using namespace halvex;

namespace {

// Each input is written to disk and read back many times: a memory file system, where there is
// one, keeps the target fast. The folder goes when the run ends (its name is kept in a plain
// array, which outlives the exit handlers).
char FolderName[64];

void RemoveFolder() {
  std::error_code ec;
  std::filesystem::remove_all(FolderName, ec);
}

const char *Folder() {
  if (!FolderName[0]) {
    std::snprintf(FolderName, sizeof FolderName, "%s/halvex_settings_fuzz_XXXXXX",
                  access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp");
    if (!mkdtemp(FolderName))
      std::abort();
    std::atexit(RemoveFolder);
  }
  return FolderName;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  const TSettings settings(Folder());
  FILE *file = std::fopen(settings.FileName().c_str(), "wb");
  if (!file)
    return 0;
  std::fwrite(Data, 1, Size, file);
  std::fclose(file);

  (void)settings.OutputDIR();
  (void)settings.SnapDIR();
  (void)settings.SnapIsJpeg();
  (void)settings.MergeTip();
  (void)settings.Date();
  (void)settings.DateCount();
  (void)settings.Updata();
  (void)settings.Autoupdata();
  (void)settings.Sound();
  (void)settings.SoundFile();
  (void)settings.BatchCount();
  (void)settings.ThreadMode();
  (void)settings.LoadDVDMode();
  (void)settings.LoadDVDTip();
  (void)settings.DefaultProfile();
  if (settings.RecentList().size() != static_cast<size_t>(TSettings::RecentCount))
    __builtin_trap();
  (void)settings.LastClickRoot();
  (void)settings.LastClickSubitem();
  // Writes go through the same reader; what was written reads back.
  settings.UpdateRecentProfiles(3);
  if (settings.Recent(1) != 3 || settings.DefaultProfile() != 3)
    __builtin_trap();
  settings.WriteLastClick("Lumia", 7);
  if (settings.LastClickSubitem() != 7)
    __builtin_trap();
  return 0;
}
