/*
 * Keeps the program's options in an INI file in the program folder and gives typed access to them.
 * Nothing is cached: a read loads the file again through ReadIniText and searches it with
 * FindValue, and a write goes through WriteText, which loads the lines, changes or adds one and
 * hands them all to SaveIniText. Lines it does not touch, comments and unknown keys among them,
 * therefore keep their text. Numbers and flags are stored as decimal text. A file that exists but
 * cannot be opened gives the defaults and is not written.
 */
#include "shell/Settings.h"
#include "platform/Text.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <climits>
#include <cstdio>
#include <fstream>
#include <optional>
#include <sstream>
#include <utility>

namespace halvex {

namespace {

constexpr const char *Utf8Bom = "\xEF\xBB\xBF";

// Folds only the ASCII letters, independent of the locale: "SNAP" equals "snap", while the bytes
// of other UTF-8 characters must match exactly.
bool SameText(const std::string &A, const std::string &B) {
  if (A.size() != B.size())
    return false;
  for (size_t i = 0; i < A.size(); ++i) {
    char a = A[i], b = B[i];
    if (a >= 'A' && a <= 'Z')
      a = static_cast<char>(a - 'A' + 'a');
    if (b >= 'A' && b <= 'Z')
      b = static_cast<char>(b - 'A' + 'a');
    if (a != b)
      return false;
  }
  return true;
}

// Decimal integer with an optional leading "-"; nothing else but surrounding blanks.
std::optional<int> ParseInteger(const std::string &Text) {
  const std::string t = TrimBlanks(Text);
  if (t.empty())
    return std::nullopt;
  int value = 0;
  const char *first = t.data();
  const char *last = t.data() + t.size();
  if (*first == '+')
    return std::nullopt;
  const auto [ptr, ec] = std::from_chars(first, last, value, 10);
  // The whole text has to be a number: "12x" stops before last, and a value beyond int's range
  // sets ec. Both give nullopt, so that the caller's default applies instead of half a number.
  if (ec != std::errc() || ptr != last)
    return std::nullopt;
  return value;
}

// stat follows symbolic links, so a link to a directory counts as one.
bool DirectoryExists(const std::string &Path) {
  struct stat st {};
  return ::stat(Path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The file as lines, without their line ends. A missing file is an empty list; nullopt when the
// file exists but cannot be read.
struct TIniText {
  bool Bom = false;
  std::vector<std::string> Lines;
};

std::optional<TIniText> ReadIniText(const std::string &FileName) {
  std::ifstream in(FileName, std::ios::binary);
  if (!in) {
    struct stat st {};
    // Only a file that does not exist counts as empty. With any other error WriteText must not go
    // on, or it would replace a file whose content it never saw.
    if (::stat(FileName.c_str(), &st) != 0 && errno == ENOENT)
      return TIniText{};
    return std::nullopt;
  }
  std::ostringstream buffer;
  buffer << in.rdbuf();
  if (in.bad())
    return std::nullopt;
  std::string text = buffer.str();
  TIniText result;
  // The mark has to go before parsing, because TrimBlanks does not remove it and a "[" behind it
  // would not be seen as the start of a section. Bom remembers it for SaveIniText.
  if (text.compare(0, 3, Utf8Bom) == 0) {
    result.Bom = true;
    text.erase(0, 3);
  }
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos)
      end = text.size();
    std::string line = text.substr(start, end - start);
    // The "\r" is not remembered: SaveIniText ends lines with "\n", so a file with "\r\n" has
    // plain line feeds after the first write.
    if (!line.empty() && line.back() == '\r')
      line.pop_back();
    result.Lines.push_back(std::move(line));
    start = end + 1;
  }
  return result;
}

// A section line "[Name]": the trimmed name, else nullopt.
std::optional<std::string> SectionName(const std::string &Line) {
  const std::string t = TrimBlanks(Line);
  if (t.empty() || t.front() != '[')
    return std::nullopt;
  const size_t close = t.find(']');
  // Text behind the "]" is ignored, and without a "]" the rest of the line is the name: "[ A ] x"
  // and "[A" both give "A". The "[" stands at 0, so close is at least 1 and close - 1 cannot wrap.
  return TrimBlanks(t.substr(1, close == std::string::npos ? std::string::npos : close - 1));
}

// Blanks may stand before the ";" or "#". Such a mark further on in a line belongs to the value.
bool IsComment(const std::string &Line) {
  const std::string t = TrimBlanks(Line);
  return !t.empty() && (t.front() == ';' || t.front() == '#');
}

// A value line "Key=Value": the trimmed key and value.
std::optional<std::pair<std::string, std::string>> KeyValue(const std::string &Line) {
  if (IsComment(Line))
    return std::nullopt;
  // The first "=" divides the line, so a value may contain more of them: "A=b=c" gives the key "A"
  // and the value "b=c".
  const size_t eq = Line.find('=');
  if (eq == std::string::npos)
    return std::nullopt;
  std::string key = TrimBlanks(Line.substr(0, eq));
  if (key.empty())
    return std::nullopt;
  return std::make_pair(std::move(key), TrimBlanks(Line.substr(eq + 1)));
}

// Sections of the same name are searched as if they were one, and the first matching key wins.
// WriteText works on the first such section, so the value it stores there is found before one in a
// later section.
std::optional<std::string> FindValue(const TIniText &Ini, const std::string &Section, const std::string &Key) {
  bool inSection = false;
  for (const std::string &line : Ini.Lines) {
    if (auto name = SectionName(line)) {
      inSection = SameText(*name, Section);
      continue;
    }
    if (!inSection)
      continue;
    if (auto kv = KeyValue(line); kv && SameText(kv->first, Key))
      return kv->second;
  }
  return std::nullopt;
}

// Writes the whole text: into a new file beside the old one that then replaces it, so that a
// failing write (full disk) leaves the old file whole; in place when no new file can be made
// there. Failures are silent.
void SaveIniText(const std::string &FileName, const TIniText &Ini) {
  std::string text;
  if (Ini.Bom)
    text = Utf8Bom;
  for (const std::string &line : Ini.Lines) {
    text += line;
    text += '\n';
  }
  // The new file lies in the same folder, hence normally on the same file system, which rename
  // needs. The process id keeps two running programs from sharing one temporary name.
  const std::string temp = FileName + "." + std::to_string(::getpid()) + ".tmp";
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    if (out) {
      struct stat st {};
      if (::stat(FileName.c_str(), &st) == 0)
        ::chmod(temp.c_str(), st.st_mode & 07777); // the file keeps its access rights
      out.write(text.data(), static_cast<std::streamsize>(text.size()));
      out.close();
      if (out && std::rename(temp.c_str(), FileName.c_str()) == 0)
        return;
      std::remove(temp.c_str());
    }
  }
  std::ofstream out(FileName, std::ios::binary | std::ios::trunc);
  if (out)
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
}

std::string CleanValue(const std::string &Value) {
  // A line end cannot be stored in a value line.
  std::string clean = Value;
  // Without this, "a\nSound=0" would be read back as the value "a" and a separate Sound entry.
  // Each character is replaced on its own, so "\r\n" becomes two blanks.
  for (char &c : clean)
    if (c == '\r' || c == '\n')
      c = ' ';
  return clean;
}

} // namespace

std::string ExecutableFolder() {
  char path[PATH_MAX];
  const ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0)
    return ".";
  // readlink writes no terminating zero, so the string is built from the returned length.
  const std::string exe(path, static_cast<size_t>(n));
  const size_t slash = exe.rfind('/');
  if (slash == std::string::npos)
    return ".";
  // "/opt/app/prog" gives "/opt/app"; a program directly in the root gives "/" instead of an empty
  // string.
  return slash == 0 ? std::string("/") : exe.substr(0, slash);
}

TSettings::TSettings() : TSettings(ExecutableFolder()) {}

TSettings::TSettings(std::string ProgramFolder) : FFolder(std::move(ProgramFolder)) {
  // The other methods add the "/" themselves, so the folder is kept without one: "/opt/app//"
  // becomes "/opt/app". The root stays "/" and is a special case wherever a path is built.
  while (FFolder.size() > 1 && FFolder.back() == '/')
    FFolder.pop_back();
  if (FFolder.empty())
    FFolder = ".";
}

std::string TSettings::FileName() const {
  return (FFolder == "/" ? FFolder : FFolder + "/") + FileBaseName;
}

std::string TSettings::ReadText(const std::string &Section, const std::string &Key, const std::string &Default) const {
  const auto ini = ReadIniText(FileName());
  if (!ini)
    return Default;
  // Default stands in for a missing key only; a line "Key=" gives an empty text.
  return FindValue(*ini, Section, Key).value_or(Default);
}

int TSettings::ReadInteger(const std::string &Section, const std::string &Key, int Default) const {
  const auto ini = ReadIniText(FileName());
  if (!ini)
    return Default;
  const auto value = FindValue(*ini, Section, Key);
  if (!value)
    return Default;
  // An empty or malformed number counts as missing and gives Default.
  return ParseInteger(*value).value_or(Default);
}

bool TSettings::ReadFlag(const std::string &Section, const std::string &Key, bool Default) const {
  // Any number other than 0 is true. Words are not understood: "true" or "yes" gives Default.
  return ReadInteger(Section, Key, Default ? 1 : 0) != 0;
}

void TSettings::WriteText(const std::string &Section, const std::string &Key, const std::string &Value) const {
  auto ini = ReadIniText(FileName());
  if (!ini)
    return; // there is a file but it cannot be read: leave it as it is
  const std::string line = Key + "=" + CleanValue(Value);
  std::vector<std::string> &lines = ini->Lines;
  bool inSection = false;
  bool sectionFound = false;
  // insertAt is where a new key would go. For the lines "[A]", "X=1", "", "[B]" and a new key in A
  // it moves from 1 to 2, so the key lands right below "X=1" and the blank line still separates
  // the sections.
  size_t insertAt = lines.size();
  for (size_t i = 0; i < lines.size(); ++i) {
    if (auto name = SectionName(lines[i])) {
      if (inSection)
        break; // end of the first matching section
      inSection = SameText(*name, Section);
      if (inSection) {
        sectionFound = true;
        insertAt = i + 1;
      }
      continue;
    }
    if (!inSection)
      continue;
    if (auto kv = KeyValue(lines[i]); kv && SameText(kv->first, Key)) {
      // The whole line is replaced, so the key takes the caller's spelling and blanks around the
      // "=" are lost.
      lines[i] = line;
      SaveIniText(FileName(), *ini);
      return;
    }
    if (!TrimBlanks(lines[i]).empty())
      insertAt = i + 1; // after the section's last non-blank line
  }
  if (sectionFound) {
    lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(insertAt), line);
  } else {
    // A new section is set off by one blank line, except in an empty file or where the last line
    // is already blank.
    if (!lines.empty() && !TrimBlanks(lines.back()).empty())
      lines.emplace_back();
    lines.push_back("[" + Section + "]");
    lines.push_back(line);
  }
  SaveIniText(FileName(), *ini);
}

void TSettings::WriteInteger(const std::string &Section, const std::string &Key, int Value) const {
  WriteText(Section, Key, std::to_string(Value));
}

void TSettings::WriteFlag(const std::string &Section, const std::string &Key, bool Value) const {
  WriteText(Section, Key, Value ? "1" : "0");
}

// The result ends in "/" in both cases, so a file name can be appended directly. A missing
// subfolder is not created; the program folder is used instead.
std::string TSettings::FolderDefault(const char *SubFolder) const {
  const std::string base = FFolder == "/" ? FFolder : FFolder + "/";
  const std::string sub = base + SubFolder;
  return DirectoryExists(sub) ? sub + "/" : base;
}

std::string TSettings::DefaultOutputDIR() const { return FolderDefault("OutputVideo"); }

std::string TSettings::OutputDIR() const {
  const std::string fallback = DefaultOutputDIR();
  const std::string value = ReadText(SetupSection, "OutputDIR", fallback);
  // The key may be present but empty, which ReadText passes on, so the fallback is applied here a
  // second time.
  return value.empty() ? fallback : value;
}

void TSettings::WriteOutputDIR(const std::string &Value) const { WriteText(SetupSection, "OutputDIR", Value); }

std::string TSettings::Snap() const { return ReadText(SetupSection, "Snap", "JPEG"); }
// The comparison is exact: "jpeg" in the file answers false, although section and key names ignore
// case.
bool TSettings::SnapIsJpeg() const { return Snap() == "JPEG"; }
void TSettings::WriteSnap(const std::string &Value) const { WriteText(SetupSection, "Snap", Value); }

std::string TSettings::DefaultSnapDIR() const { return FolderDefault("OutputPicture"); }

std::string TSettings::SnapDIR() const {
  const std::string fallback = DefaultSnapDIR();
  const std::string value = ReadText(SetupSection, "SnapDIR", fallback);
  return value.empty() ? fallback : value;
}

void TSettings::WriteSnapDIR(const std::string &Value) const { WriteText(SetupSection, "SnapDIR", Value); }

std::string TSettings::MergeTip() const { return ReadText(SetupSection, "Merge_Tip", "0"); }
void TSettings::WriteMergeTip(const std::string &Value) const { WriteText(SetupSection, "Merge_Tip", Value); }

std::string TSettings::Date() const { return ReadText(SetupSection, "Date", "2010-02-02"); }
void TSettings::WriteDate(const std::string &Value) const { WriteText(SetupSection, "Date", Value); }

int TSettings::DateCount() const { return ReadInteger(SetupSection, "Date_count", 0); }
void TSettings::WriteDateCount(int Value) const { WriteInteger(SetupSection, "Date_count", Value); }

bool TSettings::Updata() const { return ReadFlag(SetupSection, "Updata", true); }
void TSettings::WriteUpdata(bool Value) const { WriteFlag(SetupSection, "Updata", Value); }

int TSettings::Autoupdata() const { return ReadInteger(SetupSection, "Autoupdata", 1); }
void TSettings::WriteAutoupdata(int Value) const { WriteInteger(SetupSection, "Autoupdata", Value); }

std::string TSettings::UpdateServer() const {
  const std::string value = ReadText(SetupSection, "UpdateServer", DefaultUpdateServer);
  // An empty entry means the default server, so writing an empty text resets the choice.
  return value.empty() ? DefaultUpdateServer : value;
}
void TSettings::WriteUpdateServer(const std::string &Value) const { WriteText(SetupSection, "UpdateServer", Value); }
std::string TSettings::UpdateKey() const { return ReadText(SetupSection, "UpdateKey", ""); }
void TSettings::WriteUpdateKey(const std::string &Value) const { WriteText(SetupSection, "UpdateKey", Value); }

bool TSettings::Sound() const { return ReadFlag(SetupSection, "Sound", true); }
void TSettings::WriteSound(bool Value) const { WriteFlag(SetupSection, "Sound", Value); }

std::string TSettings::DefaultSoundFile() const {
  return (FFolder == "/" ? FFolder : FFolder + "/") + "Complete.wav";
}
// Unlike OutputDIR, an empty entry is returned as it is and does not bring back the default file.
std::string TSettings::SoundFile() const { return ReadText(SetupSection, "SoundFile", DefaultSoundFile()); }
void TSettings::WriteSoundFile(const std::string &Value) const { WriteText(SetupSection, "SoundFile", Value); }

int TSettings::BatchCount() const { return ReadInteger(SetupSection, "BatchCount", 0); }
void TSettings::WriteBatchCount(int Value) const { WriteInteger(SetupSection, "BatchCount", Value); }

// Any int in the file is passed on, negative ones included; 3 is used only when the entry is
// missing or not a number.
int TSettings::ThreadMode() const { return ReadInteger(SetupSection, "ThreadMode", 3); }
void TSettings::WriteThreadMode(int Value) const { WriteInteger(SetupSection, "ThreadMode", Value); }

bool TSettings::LoadDVDMode() const { return ReadFlag(SetupSection, "LoadDVDMode", true); }
void TSettings::WriteLoadDVDMode(bool Value) const { WriteFlag(SetupSection, "LoadDVDMode", Value); }

bool TSettings::LoadDVDTip() const { return ReadFlag(SetupSection, "LoadDVDTip", false); }
void TSettings::WriteLoadDVDTip(bool Value) const { WriteFlag(SetupSection, "LoadDVDTip", Value); }

int TSettings::DefaultProfile() const { return ReadInteger(ProfilesSection, "Default", 0); }
void TSettings::WriteDefaultProfile(int Value) const { WriteInteger(ProfilesSection, "Default", Value); }

int TSettings::Recent(int Place) const {
  // Places count from 1, and -1 marks an empty one.
  return ReadInteger(ProfilesSection, "Recent_" + std::to_string(Place), -1);
}

std::vector<int> TSettings::RecentList() const {
  std::vector<int> list;
  // The list has RecentCount entries whatever the file holds; empty places stay in it as -1, so
  // callers have to skip them.
  for (int place = 1; place <= RecentCount; ++place)
    list.push_back(Recent(place));
  return list;
}

void TSettings::UpdateRecentProfiles(int Index) const {
  WriteDefaultProfile(Index);
  // Runs from the back so that each place is read before it is overwritten. With four places
  // holding 5, 7, 9, 2 and Index 7, the 9 moves to place 4, the 7 turns into -1 at place 3, the 5
  // moves to place 2 and 7 goes to place 1: 7, 5, -1, 9. The old last entry drops out, and the gap
  // prevents a duplicate.
  for (int k = RecentCount - 1; k >= 1; --k) {
    int value = Recent(k);
    if (value == Index)
      value = -1;
    WriteInteger(ProfilesSection, "Recent_" + std::to_string(k + 1), value);
  }
  WriteInteger(ProfilesSection, "Recent_1", Index);
}

std::string TSettings::LastClickRoot() const { return ReadText(LastClickSection, "Root", ""); }
int TSettings::LastClickSubitem() const { return ReadInteger(LastClickSection, "Subitem", -1); }

void TSettings::WriteLastClick(const std::string &Root, int Subitem) const {
  // Root and Subitem are saved one after the other, each with its own rewrite of the file, so a
  // reader in between sees the new Root with the old Subitem.
  WriteText(LastClickSection, "Root", Root);
  WriteInteger(LastClickSection, "Subitem", Subitem);
}

} // namespace halvex
