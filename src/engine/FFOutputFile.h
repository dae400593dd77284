#pragma once
// Output files written under a temporary name: the file gets its final name only once it is
// complete, so that a broken-off or failed conversion never leaves a half-written file under the
// name the user looks for. Also the file-name arithmetic the callers need for that (the
// "_(new_N)" numbering, names that must fit a folder entry). Any thread; no state.
#include <climits>
#include <cstddef>
#include <string>

namespace halvex {

// The longest name a folder entry may have, in bytes.
constexpr size_t MaxFileNameBytes = NAME_MAX;
// What the temporary name adds to the final one: "." + six random characters + ".part".
inline constexpr char TempOutputSuffix[] = ".XXXXXX.part";
constexpr size_t TempOutputSuffixBytes = sizeof(TempOutputSuffix) - 1;
// Room kept for "_(new_N)" in names that may need the numbering (N up to 99999).
constexpr size_t NewNumberReserveBytes = 12;

// The leading part of Text of at most MaxBytes bytes, never cutting a UTF-8 character.
std::string Utf8Prefix(const std::string &Text, size_t MaxBytes);

// Path with "_(new_N)" between its stem and its extension ("a/b.mp4" -> "a/b_(new_2).mp4").
std::string NewNumberedName(const std::string &Path, int N);

// The local file an output address writes to, or "" when it is no local file (a protocol other
// than "file:", a pipe, "-"). "unicode:utf8:" and "file:" prefixes are removed.
std::string LocalFilePath(const std::string &Address);

// True when both names exist and are the same file (same device and inode: also through links,
// symbolic links and "..").
bool SameFile(const std::string &A, const std::string &B);

// What an output address is written as.
enum class TOutputTarget {
  AsNamed,   // pipe, device, URL, numbered sequence: opened under its own name
  Temporary, // a regular file: written under a temporary name beside it, renamed when complete
};

// How a regular-file output is written: its final path (a symbolic link resolved to the file it
// points at) and whether it existed already. AsNamed for everything that is not a regular file.
struct TOutputPlan {
  TOutputTarget Target = TOutputTarget::AsNamed;
  std::string FinalPath;
  bool Existed = false;
};
TOutputPlan PlanOutput(const std::string &Address);

// Creates an empty file with a new temporary name beside FinalPath (in its folder, the name
// shortened so that it fits). The name, or "" with Error set.
std::string CreateTempFileBeside(const std::string &FinalPath, std::string &Error);

// Whether the commit may replace a file found under the final name.
enum class TReplace { Never, Allowed };

// Gives the complete temporary file its final name. With TReplace::Never a file found under the
// final name (one that appeared while converting) is kept and the "_(new_N)" name with the first
// free N is used instead. The name used, or "" with Error set (the temporary file stays).
std::string CommitTempFile(const std::string &TempPath, const std::string &FinalPath, TReplace Replace,
                           std::string &Error);

} // namespace halvex
