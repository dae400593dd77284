/*
 * Loads the profiles from a text catalogue and answers the lookups made on them: by page, recently
 * used, default, and a short label for profiles that share a picture. LoadFromFile passes the
 * file's bytes to LoadFromText, which has TCatalogueReader turn the lines into records by
 * position, sorts them, renumbers the categories and then stores the list. Profiles are addressed
 * by their index in that sorted list, so indexes from the settings are checked before use. A
 * malformed catalogue is reported inside as TCatalogueError and comes out as false with the text
 * in FLastError; after a failed load the list is empty.
 */
#include "jobs/Catalogue.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdint>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <utility>

#include "shell/Settings.h"
#include "platform/Text.h"

namespace halvex {

namespace {

// The position is the page number, which PageProfiles compares with a profile's category: category
// 1 is shown under "Lumia". Reordering the captions moves profiles to other pages.
const char *const PageCaptions[ProfilePageCount] = {"Recent",  "Lumia",   "Nseries", "Xseries", "Eseries",
                                                    "Asha",    "5series", "Other",   "Audio"};

// A malformed catalogue; the text says where and why.
struct TCatalogueError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Reads the records line by line by position, as the file's layout fixes it.
class TCatalogueReader {
public:
  explicit TCatalogueReader(std::vector<std::string> Lines) : FLines(std::move(Lines)) {}

  // "</Product>" is looked for only between records. A record with a line too many or too few
  // shifts the ones after it, which shows up as a header or number error further down, or as a
  // missing end.
  std::vector<TFormat> ReadAll() {
    std::vector<TFormat> profiles;
    FPos = 1; // the first line is never read
    while (Current().find("</Product>") == std::string::npos)
      profiles.push_back(ReadRecord());
    return profiles;
  }

private:
  // The line at the current position; running out of lines means "</Product>" is missing.
  const std::string &Current() const {
    if (FPos >= FLines.size())
      throw TCatalogueError("the catalogue ends without \"</Product>\"");
    return FLines[FPos];
  }

  // FPos counts from 0, the message from 1. The readers below advance FPos only after a value has
  // been accepted, so the number names the offending line.
  [[noreturn]] void Fail(const std::string &Why) const {
    throw TCatalogueError("line " + std::to_string(FPos + 1) + ": " + Why);
  }

  void Skip() {
    Current();
    ++FPos;
  }

  // The text after the line's first ">" up to the next "<"; empty when there is no such "<".
  static std::string ElementText(const std::string &Line) {
    // "<Width>320</Width>" gives "320". An empty element such as "<Note/>" has no "<" after its
    // ">" and gives "", which a text field accepts and a number field refuses.
    const size_t open = Line.find('>');
    if (open == std::string::npos)
      return {};
    const size_t close = Line.find('<', open + 1);
    if (close == std::string::npos)
      return {};
    return Line.substr(open + 1, close - open - 1);
  }

  static bool ParseInt64(const std::string &Text, int64_t &Value) {
    const std::string t = TrimBlanks(Text);
    if (t.empty() || t.front() == '+')
      return false;
    // The whole text must be used up: "768 kbps" stops after 768 and is refused. A number too
    // large for 64 bits also returns false, so ToInt64 reports it as not an integer.
    const auto [ptr, ec] = std::from_chars(t.data(), t.data() + t.size(), Value, 10);
    return ec == std::errc() && ptr == t.data() + t.size();
  }

  int64_t ToInt64(const std::string &Text, const char *Field) const {
    int64_t value = 0;
    if (!ParseInt64(Text, value))
      Fail(std::string(Field) + " \"" + Text + "\" is not an integer");
    return value;
  }

  // Goes through 64 bits so that 3000000000 is reported as out of range instead of being cut to a
  // wrong int.
  int ToInt(const std::string &Text, const char *Field) const {
    const int64_t value = ToInt64(Text, Field);
    if (value < INT32_MIN || value > INT32_MAX)
      Fail(std::string(Field) + " \"" + Text + "\" is out of range");
    return static_cast<int>(value);
  }

  std::string Element() {
    std::string text = ElementText(Current());
    ++FPos;
    return text;
  }

  int IntElement(const char *Field) {
    // Called for its end-of-file check, which makes the direct FLines[FPos] access below valid.
    Current();
    const int value = ToInt(ElementText(FLines[FPos]), Field);
    ++FPos;
    return value;
  }

  int64_t Int64Element(const char *Field) {
    Current();
    const int64_t value = ToInt64(ElementText(FLines[FPos]), Field);
    ++FPos;
    return value;
  }

  // Optional line with a value tag and an empty-element form: consumed when it holds either.
  void OptionalText(const char *Tag, std::string &Value) {
    // When neither form is found the position stays put, and the next read takes this same line.
    // With the empty form the line is consumed and Value keeps what it had.
    const std::string &line = Current();
    const std::string name(Tag);
    if (line.find("<" + name + ">") != std::string::npos) {
      Value = Element();
    } else if (line.find("<" + name + "/>") != std::string::npos) {
      ++FPos;
    }
  }

  // Optional integer line; it has no empty-element form.
  void OptionalInt(const char *Tag, int &Value) {
    if (Current().find("<" + std::string(Tag) + ">") != std::string::npos)
      Value = IntElement(Tag);
  }

  // A record is 24 fixed lines plus up to six optional ones. The calls must stay in the order of
  // the lines: apart from the optional ones, no tag name is checked, so a swapped or dropped call
  // would silently put values into the wrong fields.
  TFormat ReadRecord() {
    TFormat f;
    ReadHeader(f);
    f.Name = Element();
    Skip();
    f.Note = Element();
    f.SizeList = Element();
    f.FrameRateList = Element();
    f.VideoBitrateList = Element();
    f.AudioBitrateList = Element();
    f.SampleRateList = Element();
    f.ChannelList = Element();
    OptionalText("AudioEnclist", f.AudioEncoderList);
    OptionalText("VideoEnclist", f.VideoEncoderList);
    Skip();
    f.Width = IntElement("Width");
    Skip();
    f.Height = IntElement("Height");
    f.VideoBitrate = Int64Element("VideoBitrate");
    // The file holds thousandths of a frame per second: 25000 becomes 25.0 and 29970 becomes
    // 29.97.
    f.FrameRate = static_cast<double>(Int64Element("FrameRate")) / 1000.0;
    f.SampleRate = Int64Element("SampleRate");
    f.AudioBitrate = Int64Element("AudioBitrate");
    f.Channels = IntElement("Channels");
    f.Extra1 = IntElement("Extra1");
    f.Extra2 = IntElement("Extra2");
    f.Extra3 = IntElement("Extra3");
    OptionalText("AudioEncoder", f.AudioEncoder);
    OptionalText("VideoEncoder", f.VideoEncoder);
    OptionalInt("Norm", f.Norm);
    OptionalInt("Formate", f.Formate);
    Skip();
    Skip();
    return f;
  }

  // Values 1..5 are the texts between the 1st and 2nd, 3rd and 4th ... 9th and 10th double quote.
  void ReadHeader(TFormat &F) {
    // Attribute names are ignored, only the order of the quoted values counts: ID, extension,
    // code, picture, category. Further quoted values on the line are skipped.
    const std::string &line = Current();
    std::vector<std::string> values;
    size_t at = 0;
    while (values.size() < 5) {
      const size_t open = line.find('"', at);
      if (open == std::string::npos)
        break;
      const size_t close = line.find('"', open + 1);
      if (close == std::string::npos)
        break;
      values.push_back(line.substr(open + 1, close - open - 1));
      at = close + 1;
    }
    if (values.size() < 5)
      Fail("a profile header needs five quoted values: " + line);
    F.ID = ToInt(values[0], "ID");
    F.OutputExt = values[1];
    F.Code = values[2];
    F.Picture = values[3];
    F.Category = ToInt(values[4], "Category");
    ++FPos;
  }

  std::vector<std::string> FLines;
  size_t FPos = 0;
};

// Stable ascending sort by category (profiles of one category keep their order from the file),
// then the categories made consecutive from 1.
void SortAndRenumber(std::vector<TFormat> &Profiles) {
  // Stability matters beyond looks: the resulting positions are the profile indexes handed out to
  // the rest of the program.
  std::stable_sort(Profiles.begin(), Profiles.end(),
                   [](const TFormat &A, const TFormat &B) { return A.Category < B.Category; });
  int counter = 1;
  int lastSeen = 0;
  // Categories 1 1 3 3 5 become 1 1 2 2 3. The first group is left as it is, which is why
  // LoadFromText checks afterwards that it is 1.
  for (size_t i = 1; i < Profiles.size(); ++i) {
    int &category = Profiles[i].Category;
    // The previous entry may already be renumbered, so comparing with it is not enough: at the
    // second 3 above it holds 2. lastSeen keeps the group's number from the file and stops the
    // counter from advancing twice.
    if (category != Profiles[i - 1].Category && category != lastSeen) {
      ++counter;
      lastSeen = category;
    }
    if (category == lastSeen)
      category = counter;
  }
}

} // namespace

std::string ProfilePageCaption(int Page) {
  if (Page < 0 || Page >= ProfilePageCount)
    return {};
  return PageCaptions[Page];
}

// Ignores case; -1 when no caption matches. The casts to unsigned char are needed because tolower
// is undefined for negative char values.
int ProfilePageByCaption(const std::string &Caption) {
  for (int page = 0; page < ProfilePageCount; ++page) {
    const std::string name = PageCaptions[page];
    if (name.size() != Caption.size())
      continue;
    bool same = true;
    for (size_t i = 0; i < name.size() && same; ++i)
      same = std::tolower(static_cast<unsigned char>(name[i])) == std::tolower(static_cast<unsigned char>(Caption[i]));
    if (same)
      return page;
  }
  return -1;
}

// The list a, "b, c","d ""e""" gives three entries: a then b, c then d "e". Empty entries are
// kept, so a,,b has three as well, while an empty list has none. A quote that is never closed runs
// to the end of the list.
std::vector<std::string> SplitListEntries(const std::string &List) {
  std::vector<std::string> entries;
  if (List.empty())
    return entries;
  size_t i = 0;
  const size_t n = List.size();
  while (true) {
    std::string entry;
    if (i < n && List[i] == '"') {
      // Quoted entry: up to the closing quote, "" standing for one quote; text between the
      // closing quote and the next comma belongs to the entry as well.
      ++i;
      while (i < n) {
        if (List[i] == '"') {
          if (i + 1 < n && List[i + 1] == '"') {
            entry += '"';
            i += 2;
            continue;
          }
          ++i;
          break;
        }
        entry += List[i++];
      }
      while (i < n && List[i] != ',')
        entry += List[i++];
    } else {
      while (i < n && List[i] != ',')
        entry += List[i++];
    }
    entries.push_back(std::move(entry));
    if (i >= n)
      break;
    ++i; // the comma
    // Blanks are dropped only after a comma. Without this, a quoted entry written after ", " would
    // not start with its quote and would be split at its inner commas.
    while (i < n && List[i] == ' ')
      ++i;
    if (i >= n) {
      entries.emplace_back(); // a comma at the very end adds an empty last entry
      break;
    }
  }
  return entries;
}

std::string EncoderListOrAuto(const std::string &List) { return List.empty() ? std::string("-1") : List; }

std::string CatalogueFileName(const std::string &ProgramFolder) {
  if (ProgramFolder.empty())
    return "format.dat";
  return ProgramFolder.back() == '/' ? ProgramFolder + "format.dat" : ProgramFolder + "/format.dat";
}

bool TCatalogue::LoadFromFile(const std::string &FileName) {
  std::ifstream in(FileName, std::ios::binary);
  if (!in) {
    FProfiles.clear();
    FLastError = "cannot read " + FileName;
    return false;
  }
  std::ostringstream buffer;
  buffer << in.rdbuf();
  if (in.bad()) {
    FProfiles.clear();
    FLastError = "cannot read " + FileName;
    return false;
  }
  if (!LoadFromText(buffer.str())) {
    FLastError = FileName + ": " + FLastError;
    return false;
  }
  // The device limits live beside the catalogue file.
  const size_t slash = FileName.find_last_of('/');
  const std::string folder = slash == std::string::npos ? "." : FileName.substr(0, slash);
  // Missing or bad device limits do not fail the load: the profiles stay usable and the reason is
  // kept apart in FLimitsError.
  FLimitsError.clear();
  if (!FLimits.LoadFromFile(DeviceLimitsFileName(folder)))
    FLimitsError = FLimits.LastError();
  return true;
}

bool TCatalogue::LoadFromText(const std::string &Text) {
  FProfiles.clear();
  try {
    // Built in a local list and moved into FProfiles after the last check, so a half-read
    // catalogue is never visible.
    std::vector<TFormat> profiles = TCatalogueReader(SplitLines(Text)).ReadAll();
    if (profiles.empty())
      throw TCatalogueError("the catalogue holds no profile");
    SortAndRenumber(profiles);
    if (profiles.front().Category != 1)
      throw TCatalogueError("the categories do not start at 1");
    FProfiles = std::move(profiles);
    FLastError.clear();
    return true;
  } catch (const TCatalogueError &e) {
    FLastError = e.what();
    return false;
  }
}

// The recent page gives an empty list here, since its content comes from the settings through
// RecentProfiles. A category beyond the last page is listed on no page.
std::vector<int> TCatalogue::PageProfiles(int Page) const {
  std::vector<int> indexes;
  if (Page <= RecentPage || Page >= ProfilePageCount)
    return indexes;
  for (int i = 0; i < Count(); ++i)
    if (FProfiles[static_cast<size_t>(i)].Category == Page)
      indexes.push_back(i);
  return indexes;
}

// Keeps the order of the settings and drops indexes the loaded catalogue does not have.
std::vector<int> TCatalogue::RecentProfiles(const TSettings &Settings) const {
  std::vector<int> indexes;
  for (int index : Settings.RecentList())
    if (IsValidIndex(index))
      indexes.push_back(index);
  return indexes;
}

// An invalid stored index falls back to 0, even when no profile is loaded and 0 names nothing.
int TCatalogue::DefaultProfile(const TSettings &Settings) const {
  const int index = Settings.DefaultProfile();
  return IsValidIndex(index) ? index : 0;
}

namespace {

std::vector<std::string> Words(const std::string &Text) {
  std::vector<std::string> words;
  std::istringstream in(Text);
  for (std::string w; in >> w;)
    words.push_back(w);
  return words;
}

std::string Joined(const std::vector<std::string> &Words) {
  std::string text;
  for (const auto &w : Words)
    text += (text.empty() ? "" : " ") + w;
  return text;
}

bool HasDigit(const std::string &Word) {
  return std::any_of(Word.begin(), Word.end(), [](unsigned char c) { return std::isdigit(c) != 0; });
}

// A name split into its words and the words of its trailing "(...)" part.
struct TNameParts {
  std::vector<std::string> Base;
  std::vector<std::string> Suffix;
};

// "Lumia 800 (WMV)" gives the base Lumia, 800 and the suffix WMV. Without a " (" followed by a ")"
// the whole name is the base.
TNameParts SplitName(const std::string &Name) {
  TNameParts parts;
  const size_t open = Name.find(" (");
  const size_t close = Name.rfind(')');
  if (open != std::string::npos && close != std::string::npos && close > open) {
    parts.Base = Words(Name.substr(0, open));
    parts.Suffix = Words(Name.substr(open + 2, close - open - 2));
  } else {
    parts.Base = Words(Name);
  }
  return parts;
}

// Labels for the names of one picture, from the shortest form that tells them all apart:
// 1. the model (the words up to one with a digit among the first two, else the first word) and
//    the part in parentheses ("Lumia 800 WMV", "DVD PAL", "MPEG-2");
// 2. the first word and the words not all names have ("AV1 MP4", "AV1 WebM");
// 3. the names themselves.
std::vector<std::string> DistinctLabels(const std::vector<std::string> &Names) {
  std::vector<TNameParts> parts;
  for (const auto &n : Names)
    parts.push_back(SplitName(n));
  // Takes its argument by value because it sorts it to bring equal labels together; the caller's
  // list must keep its order. An empty label counts as a failure too.
  auto distinct = [](std::vector<std::string> Labels) {
    std::sort(Labels.begin(), Labels.end());
    return std::adjacent_find(Labels.begin(), Labels.end()) == Labels.end() &&
           std::none_of(Labels.begin(), Labels.end(), [](const std::string &L) { return L.empty(); });
  };
  std::vector<std::string> labels;
  for (const auto &p : parts) {
    std::vector<std::string> head;
    size_t end = 1;
    for (size_t i = 0; i < p.Base.size() && i < 2; ++i)
      if (HasDigit(p.Base[i])) {
        end = i + 1;
        break;
      }
    // The min covers a name with no base words, where end is still 1 and would reach past the end.
    head.assign(p.Base.begin(), p.Base.begin() + static_cast<std::ptrdiff_t>(std::min(end, p.Base.size())));
    head.insert(head.end(), p.Suffix.begin(), p.Suffix.end());
    labels.push_back(Joined(head));
  }
  if (distinct(labels))
    return labels;

  std::vector<std::vector<std::string>> all;
  for (const auto &p : parts) {
    std::vector<std::string> w = p.Base;
    w.insert(w.end(), p.Suffix.begin(), p.Suffix.end());
    all.push_back(std::move(w));
  }
  auto everywhere = [&all](const std::string &Word) {
    return std::all_of(all.begin(), all.end(),
                       [&Word](const auto &W) { return std::find(W.begin(), W.end(), Word) != W.end(); });
  };
  labels.clear();
  for (const auto &w : all) {
    std::vector<std::string> kept;
    // "AV1 Video MP4" and "AV1 Video WebM" both shorten to "AV1" in the first form. Here "Video"
    // is dropped as common to both, while the first word stays although it is common too.
    for (size_t i = 0; i < w.size(); ++i)
      if (i == 0 || !everywhere(w[i]))
        kept.push_back(w[i]);
    labels.push_back(Joined(kept));
  }
  // Identical names cannot be told apart by either form, so the labels returned here may still
  // repeat.
  return distinct(labels) ? labels : Names;
}

} // namespace

// Empty for an invalid index and for a picture used by one profile, which needs no label.
std::string TCatalogue::SharedPictureLabel(int Index) const {
  if (!IsValidIndex(Index))
    return "";
  const std::string &picture = FProfiles[static_cast<size_t>(Index)].Picture;
  std::vector<std::string> names;
  size_t position = 0;
  for (size_t i = 0; i < FProfiles.size(); ++i)
    if (FProfiles[i].Picture == picture) {
      // Taken before the name is added, so it is the index this name is about to get in names.
      if (static_cast<int>(i) == Index)
        position = names.size();
      names.push_back(FProfiles[i].Name);
    }
  if (names.size() < 2)
    return "";
  return DistinctLabels(names)[position];
}

} // namespace halvex
