#include "engine/FFOutputFile.h"

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <random>
#include <cstring>
#include <vector>

namespace halvex {

namespace {

constexpr char UnicodePrefix[] = "unicode:utf8:";
constexpr char FilePrefix[] = "file:";
constexpr int MaxNewNumber = 99999;

bool StartsWithNoCase(const std::string &Text, const char *Prefix) {
  const size_t n = std::strlen(Prefix);
  return Text.size() >= n && strncasecmp(Text.c_str(), Prefix, n) == 0;
}

// Characters of a protocol name in front of ':' (the media library's rule).
bool IsSchemeChar(char C) {
  return (C >= 'a' && C <= 'z') || (C >= 'A' && C <= 'Z') || (C >= '0' && C <= '9') || C == '+' || C == '-' ||
         C == '.';
}

std::string FolderOf(const std::string &Path) {
  const size_t slash = Path.rfind('/');
  if (slash == std::string::npos)
    return ".";
  return slash == 0 ? "/" : Path.substr(0, slash);
}

std::string BaseNameOf(const std::string &Path) {
  const size_t slash = Path.rfind('/');
  return slash == std::string::npos ? Path : Path.substr(slash + 1);
}

// Renames without ever replacing Target; -1 with errno EEXIST when Target exists.
int RenameNoReplace(const std::string &Source, const std::string &Target) {
  if (::renameat2(AT_FDCWD, Source.c_str(), AT_FDCWD, Target.c_str(), RENAME_NOREPLACE) == 0)
    return 0;
  if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP)
    return -1;
  // A file system without the flag: a hard link fails on an existing target just as well.
  if (::link(Source.c_str(), Target.c_str()) != 0)
    return -1;
  ::unlink(Source.c_str());
  return 0;
}

} // namespace

std::string Utf8Prefix(const std::string &Text, size_t MaxBytes) {
  if (Text.size() <= MaxBytes)
    return Text;
  size_t end = MaxBytes;
  // Back to the first byte of the character that would be cut.
  while (end > 0 && (static_cast<unsigned char>(Text[end]) & 0xC0) == 0x80)
    --end;
  return Text.substr(0, end);
}

std::string NewNumberedName(const std::string &Path, int N) {
  const size_t slash = Path.rfind('/');
  const size_t baseStart = slash == std::string::npos ? 0 : slash + 1;
  size_t dot = Path.rfind('.');
  if (dot == std::string::npos || dot <= baseStart)
    dot = Path.size();
  const std::string number = "_(new_" + std::to_string(N) + ")";
  const std::string ext = Path.substr(dot);
  std::string stem = Path.substr(baseStart, dot - baseStart);
  // The numbered name must still fit a folder entry: the stem gives way.
  if (stem.size() + number.size() + ext.size() > MaxFileNameBytes && number.size() + ext.size() < MaxFileNameBytes)
    stem = Utf8Prefix(stem, MaxFileNameBytes - number.size() - ext.size());
  return Path.substr(0, baseStart) + stem + number + ext;
}

std::string LocalFilePath(const std::string &Address) {
  std::string path = Address;
  if (StartsWithNoCase(path, UnicodePrefix))
    path.erase(0, sizeof(UnicodePrefix) - 1);
  if (StartsWithNoCase(path, FilePrefix))
    return path.substr(sizeof(FilePrefix) - 1);
  if (path.empty() || path == "-")
    return "";
  size_t n = 0;
  while (n < path.size() && IsSchemeChar(path[n]))
    ++n;
  // "name:" in front is a protocol ("pipe:", "http:", "opendvd:" ...), unless it is part of a path.
  if (n > 0 && n < path.size() && path[n] == ':')
    return "";
  return path;
}

bool SameFile(const std::string &A, const std::string &B) {
  struct stat a {}, b {};
  if (A.empty() || B.empty() || ::stat(A.c_str(), &a) != 0 || ::stat(B.c_str(), &b) != 0)
    return false;
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

TOutputPlan PlanOutput(const std::string &Address) {
  TOutputPlan plan;
  const std::string path = LocalFilePath(Address);
  if (path.empty())
    return plan;
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) {
    if (errno != ENOENT)
      return plan; // not reachable: opened as named, which reports why
    plan.Target = TOutputTarget::Temporary;
    plan.FinalPath = path;
    return plan;
  }
  std::string finalPath = path;
  if (S_ISLNK(st.st_mode)) {
    // The link stays; the file it points at is replaced.
    char *resolved = ::realpath(path.c_str(), nullptr);
    if (!resolved)
      return plan;
    finalPath = resolved;
    std::free(resolved);
    if (::stat(finalPath.c_str(), &st) != 0)
      return plan;
  }
  if (!S_ISREG(st.st_mode))
    return plan; // a pipe, a device ...
  plan.Target = TOutputTarget::Temporary;
  plan.FinalPath = finalPath;
  plan.Existed = true;
  return plan;
}

std::string CreateTempFileBeside(const std::string &FinalPath, std::string &Error) {
  const std::string prefix = (FinalPath.find('/') == std::string::npos ? std::string() : FolderOf(FinalPath) + "/") +
                             Utf8Prefix(BaseNameOf(FinalPath), MaxFileNameBytes - TempOutputSuffixBytes) + ".";
  static const char letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  static std::atomic<uint64_t> counter{0};
  std::random_device device;
  for (int attempt = 0; attempt < 100; ++attempt) {
    uint64_t bits = (static_cast<uint64_t>(device()) << 20) ^ counter.fetch_add(1) ^ static_cast<uint64_t>(::getpid());
    std::string name = prefix;
    for (int i = 0; i < 6; ++i, bits /= sizeof(letters) - 1)
      name += letters[bits % (sizeof(letters) - 1)];
    name += ".part";
    // Created here and now, so that nobody else's file is ever taken (the mode follows the umask).
    const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0) {
      ::close(fd);
      return name;
    }
    if (errno != EEXIST)
      break;
  }
  Error = std::strerror(errno);
  return "";
}

std::string CommitTempFile(const std::string &TempPath, const std::string &FinalPath, TReplace Replace,
                           std::string &Error) {
  if (Replace == TReplace::Allowed) {
    if (::rename(TempPath.c_str(), FinalPath.c_str()) == 0)
      return FinalPath;
    Error = std::strerror(errno);
    return "";
  }
  if (RenameNoReplace(TempPath, FinalPath) == 0)
    return FinalPath;
  for (int n = 1; errno == EEXIST && n <= MaxNewNumber; ++n) {
    const std::string name = NewNumberedName(FinalPath, n);
    if (RenameNoReplace(TempPath, name) == 0)
      return name;
  }
  Error = std::strerror(errno);
  return "";
}

} // namespace halvex
