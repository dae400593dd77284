#pragma once
// The device profile catalogue: the profiles of "format.dat" beside the program, loaded once at
// start-up into `Catalogue` and referred to everywhere by their index.
//
// Thread use: loading is done once in the main thread; afterwards the catalogue is read-only and
// may be read from any thread.
#include <cstdint>
#include <string>
#include <vector>

#include "jobs/DeviceLimits.h"

namespace halvex {

class TSettings;

// One device profile. Values the file does not give stay empty or 0.
struct TFormat {
  int ID = 0;                // identifier of the record in the file
  std::string OutputExt;     // ".mp4", ".3gp" ... or a special output (".psp", ".ipod", ".vcd" ...)
  std::string Code;          // carried into the job item
  std::string Picture;       // name of the profile picture (82 x 107)
  int Category = 0;          // picker page 1 "Lumia" ... 8 "Audio", consecutive after loading
  std::string Name;          // display name
  std::string Note;          // kept, never shown
  std::string SizeList;      // "Smart Fit" or width*height entries
  std::string FrameRateList; // "Smart Fit" or "N fps"
  std::string VideoBitrateList; // "Smart Fit" or "N kbps"
  std::string AudioBitrateList; // "Smart Fit" or "N kbps"
  std::string SampleRateList;   // "Smart Fit" or "N Hz"
  std::string ChannelList;      // "Smart Fit", "1 Channel Mono", "2 Channels Stereo", "6 Channels"
  std::string AudioEncoderList; // empty when the file has none (the boxes then offer "-1")
  std::string VideoEncoderList; // likewise
  int Width = 0;                // default target width; -1 = as the source
  int Height = 0;               // default target height; -1 = as the source
  int64_t VideoBitrate = 0;     // bit/s; -1 = Smart Fit
  double FrameRate = 0;         // frames per second; negative = Smart Fit
  int64_t SampleRate = 0;       // Hz; -1 = as the source
  int64_t AudioBitrate = 0;     // bit/s; -1 = Smart Fit
  int Channels = 0;             // 1, 2 or 6; -1 = Smart Fit
  int Extra1 = 0;
  int Extra2 = 0;
  int Extra3 = 0;
  std::string AudioEncoder; // default audio encoder, empty = automatic
  std::string VideoEncoder; // default video encoder, empty = automatic
  int Norm = 0;             // 0 "Auto", 1 "PAL", 2 "NTSC"
  int Formate = 0;          // carried into the job item
};

// The nine picker pages: 0 "Recent", 1 "Lumia" ... 8 "Audio". Page i (1..8) shows the profiles
// of category i; page 0 the recent profiles of the settings file.
constexpr int ProfilePageCount = 9;
constexpr int RecentPage = 0;
// Caption of a page ("Recent", "Lumia", "Nseries", "Xseries", "Eseries", "Asha", "5series",
// "Other", "Audio"); empty for an index outside 0..8.
std::string ProfilePageCaption(int Page);
// Page number of a caption (case-insensitive), -1 when there is no such page.
int ProfilePageByCaption(const std::string &Caption);

// Splits a list value of the catalogue into its entries: entries are separated by commas, spaces
// right after a comma are skipped, an entry may be enclosed in double quotes (two double quotes
// inside stand for one), and a comma at the very end adds an empty last entry. An empty text
// has no entries.
std::vector<std::string> SplitListEntries(const std::string &List);

// The encoder list as the encoder boxes use it: an empty list becomes "-1", the automatic choice.
std::string EncoderListOrAuto(const std::string &List);

// Name of the catalogue file in a program folder: <folder>/format.dat.
std::string CatalogueFileName(const std::string &ProgramFolder);

class TCatalogue {
public:
  // Reads a catalogue file. On failure (unreadable or malformed) the catalogue is left empty,
  // LastError() says why, and the start-up reports "Initialization failed, please reinstall!
  // Code=003". A successful load replaces the previous contents.
  bool LoadFromFile(const std::string &FileName);
  // Same from the file's text (lines end in LF or CR LF).
  bool LoadFromText(const std::string &Text);

  int Count() const { return static_cast<int>(FProfiles.size()); }
  bool Empty() const { return FProfiles.empty(); }
  bool IsValidIndex(int Index) const { return Index >= 0 && Index < Count(); }
  // The profile at an index; throws std::out_of_range for an index outside the catalogue.
  const TFormat &operator[](int Index) const { return FProfiles.at(static_cast<size_t>(Index)); }
  const std::vector<TFormat> &Profiles() const { return FProfiles; }

  // Catalogue indexes shown on page 1..8, in catalogue order; empty for page 0 and other values.
  std::vector<int> PageProfiles(int Page) const;
  // The recent profiles for page 0: Recent_1 .. Recent_16 of the settings, skipping empty places
  // (-1) and indexes outside the catalogue, in that order.
  std::vector<int> RecentProfiles(const TSettings &Settings) const;
  // ProFiles/Default when it names a profile of the catalogue, else 0.
  int DefaultProfile(const TSettings &Settings) const;

  // The label under a profile's picture when its picture is one that several profiles of the
  // catalogue share (the picture's own label names only one of them): a short label that tells
  // the profiles of that picture apart, for example "DVD PAL" and "DVD NTSC". "" for a profile
  // whose picture is its own, or an index outside the catalogue.
  std::string SharedPictureLabel(int Index) const;

  // Why the last load failed ("" after a successful load).
  const std::string &LastError() const { return FLastError; }

  // The device limits of "limits.dat" beside the catalogue file, read by LoadFromFile. A missing
  // or malformed limits file leaves the table empty (every profile then has no limits) and says
  // why in LimitsError(); the catalogue itself still loads.
  const TDeviceLimitsTable &DeviceLimits() const { return FLimits; }
  TDeviceLimitsTable &DeviceLimits() { return FLimits; }
  const std::string &LimitsError() const { return FLimitsError; }
  // The limits of the profile at an index, null when it has none or the index is invalid.
  const TDeviceLimits *Limits(int Index) const {
    return IsValidIndex(Index) ? FLimits.Find(FProfiles[static_cast<size_t>(Index)].ID) : nullptr;
  }

private:
  std::vector<TFormat> FProfiles;
  std::string FLastError;
  TDeviceLimitsTable FLimits;
  std::string FLimitsError;
};

} // namespace halvex
