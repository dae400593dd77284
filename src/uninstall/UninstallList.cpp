/*
 * Checks and splits the text of the uninstall list, then deletes what its entries name, one line
 * per call. A line goes through ParseEntry and Absolute, and Inside tests its real path before a
 * file or folder is deleted; refused paths collect in Skipped. Folders go only when empty, so the
 * caller has to hand over the contents of a folder before the folder itself. The desktop entry and
 * the check for a running program are static and need no list.
 */
#include "uninstall/UninstallList.h"

#include <fcntl.h>
#include <glob.h>
#include <pwd.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

namespace fs = std::filesystem;

namespace uninstall {

std::optional<std::vector<std::string>> ReadList(const std::string &Text) {
  std::vector<std::string> lines;
  size_t pos = 0;
  while (pos < Text.size()) {
    size_t end = Text.find('\n', pos);
    if (end == std::string::npos)
      end = Text.size();
    std::string line = Text.substr(pos, end - pos);
    if (!line.empty() && line.back() == '\r')
      line.pop_back();
    lines.push_back(line);
    // Text ending in a line feed yields no extra empty line, since pos then equals the size. Blank
    // lines in between are kept.
    pos = end + 1;
  }
  if (lines.empty() || lines.front() != Signature)
    return std::nullopt;
  return lines;
}

TEntry ParseEntry(const std::string &Line) {
  TEntry entry;
  std::string path;
  if (Line.find("<SDIR>") != std::string::npos) {
    entry.Kind = TEntryKind::SDir;
    // "<SDIR>Data\Temp" loses 6 characters here and ends as "Data/Temp".
    path = Line.substr(std::min<size_t>(6, Line.size()));
  } else if (Line.find("<DIR>") != std::string::npos) {
    entry.Kind = TEntryKind::Dir;
    path = Line.substr(std::min<size_t>(5, Line.size()));
  } else {
    path = Line;
  }
  for (char &c : path)
    if (c == '\\')
      c = '/';
  entry.Path = path;
  return entry;
}

namespace {

// The real path of Path with ".." and symbolic links of its existing part resolved.
std::string Resolved(const std::string &Path) {
  std::error_code ec;
  fs::path p = fs::weakly_canonical(fs::path(Path), ec);
  if (ec)
    p = fs::path(Path).lexically_normal();
  std::string s = p.string();
  // Inside looks for a slash right after the folder's length, so "/opt/app/" has to be held as
  // "/opt/app".
  while (s.size() > 1 && s.back() == '/')
    s.pop_back();
  return s;
}

} // namespace

TUninstaller::TUninstaller(std::string ProgramFolder) : FFolder(Resolved(ProgramFolder)) {}

std::string TUninstaller::Absolute(const std::string &Path) const {
  if (!Path.empty() && Path.front() == '/')
    return Path;
  return FFolder + "/" + Path;
}

bool TUninstaller::Inside(const std::string &Path) const {
  const std::string p = Resolved(Path);
  // With the folder "/opt/app", "/opt/app/x" has a slash at index 8 and passes, while
  // "/opt/app2/x" has "2" there and is refused.
  return p == FFolder || (p.size() > FFolder.size() && p.compare(0, FFolder.size(), FFolder) == 0 &&
                          p[FFolder.size()] == '/');
}

bool TUninstaller::RemoveEmptyFolder(const std::string &Path) {
  if (!Inside(Path)) {
    Skipped.push_back(Path);
    return false;
  }
  std::error_code ec;
  // symlink_status does not follow a final link, so a link to a folder is not taken for a folder.
  if (!fs::is_directory(fs::symlink_status(Path, ec)) || !fs::is_empty(Path, ec) || ec)
    return false;
  return fs::remove(Path, ec) && !ec;
}

int TUninstaller::Remove(const std::string &Line) {
  const TEntry entry = ParseEntry(Line);
  // A blank line or a bare tag would otherwise turn into the program folder itself.
  if (entry.Path.empty())
    return 0;
  const std::string path = Absolute(entry.Path);
  int removed = 0;
  switch (entry.Kind) {
  case TEntryKind::Dir:
    removed += RemoveEmptyFolder(path) ? 1 : 0;
    break;
  case TEntryKind::SDir: {
    // The folder, then each parent while it is empty, never above the program folder's parent.
    const std::string parent = fs::path(FFolder).parent_path().string();
    std::string current = Resolved(path);
    // With "/opt/app" and the entry "Data/A", up to three folders go: A, Data, app. The first one
    // that is absent or not empty ends the climb.
    while (current.size() > 1 && Inside(current)) {
      if (!RemoveEmptyFolder(current))
        break;
      ++removed;
      const std::string up = fs::path(current).parent_path().string();
      if (up == current || up == parent)
        break;
      current = up;
    }
    // The loop keeps outside paths away from RemoveEmptyFolder, so they are recorded here, once.
    if (!Inside(path))
      Skipped.push_back(path);
    break;
  }
  case TEntryKind::File: {
    glob_t matches{};
    // The entry is a pattern, such as "*.log". A plain name matches only when it exists, so an
    // absent file counts as 0.
    if (glob(path.c_str(), GLOB_NOSORT, nullptr, &matches) == 0) {
      for (size_t i = 0; i < matches.gl_pathc; ++i) {
        const std::string match = matches.gl_pathv[i];
        std::error_code ec;
        if (!Inside(match) || Resolved(match) == FFolder) {
          Skipped.push_back(match);
          continue;
        }
        if (fs::is_directory(fs::symlink_status(match, ec)))
          continue; // files only
        if (fs::remove(match, ec) && !ec)
          ++removed;
      }
    }
    globfree(&matches);
    break;
  }
  }
  return removed;
}

bool TUninstaller::RemoveDesktopEntry() {
  std::string data;
  if (const char *xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg)
    data = xdg;
  else if (const char *home = std::getenv("HOME"); home && *home)
    data = std::string(home) + "/.local/share";
  else
    return false;
  std::error_code ec;
  return fs::remove(data + "/applications/" + DesktopEntryName, ec);
}

bool TUninstaller::MainProgramRunning() {
  std::string folder;
  if (const char *runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime)
    folder = runtime;
  else if (const passwd *user = getpwuid(getuid()))
    folder = fs::temp_directory_path().string() + "/runtime-" + user->pw_name;
  const std::string lock = folder + "/Velmora Tarnel.lock";
  const int fd = open(lock.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0)
    return false;
  // The lock is tried without waiting: failure counts as held by the running program, success is
  // undone at once.
  const bool held = flock(fd, LOCK_EX | LOCK_NB) != 0;
  if (!held)
    flock(fd, LOCK_UN);
  close(fd);
  return held;
}

} // namespace uninstall
