#pragma once
// The uninstaller's work, apart from its window: the list "Uninstall.txt" beside it and the
// removal of its entries. Nothing outside the program folder is ever deleted.
//
// Thread use: one thread.
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace uninstall {

inline constexpr const char *ListName = "Uninstall.txt";
inline constexpr const char *Signature = "Halvex Uninstall";
inline constexpr const char *DesktopEntryName = "RizarHalvex.desktop";

// The lines of the list, signature line included; nothing when the text does not start with the
// signature line. Line ends LF or CR LF.
std::optional<std::vector<std::string>> ReadList(const std::string &Text);

enum class TEntryKind { SDir, Dir, File };
struct TEntry {
  TEntryKind Kind = TEntryKind::File;
  std::string Path; // the line without its tag, "\" read as "/"
};
// "<SDIR>" anywhere in the line first, then "<DIR>"; the tag is the line's first 6 or 5
// characters.
TEntry ParseEntry(const std::string &Line);

class TUninstaller {
public:
  // ProgramFolder: the folder the uninstaller lies in (relative entries are taken from there).
  explicit TUninstaller(std::string ProgramFolder);

  // Removes one entry; errors are ignored. Returns the number of files and folders removed.
  int Remove(const std::string &Line);
  // The program's desktop entry (the system's list of installed programs): removed when present.
  static bool RemoveDesktopEntry();
  // True while the desktop program runs (it holds its single-instance lock).
  static bool MainProgramRunning();

  // Paths that were skipped because they lie outside the program folder.
  std::vector<std::string> Skipped;

private:
  std::string Absolute(const std::string &Path) const;
  bool Inside(const std::string &Path) const; // strictly below or equal to the program folder
  bool RemoveEmptyFolder(const std::string &Path);
  std::string FFolder; // normalised, no trailing "/"
};

} // namespace uninstall
