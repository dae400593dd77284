/*
 * Binds the DVD plug-in library at run time into one process-wide table and forwards the title
 * calls through it under one lock. LoadDVDPlugin must succeed first: it fills the table and
 * registers the opener of "opendvd:" addresses. Before that the title calls throw, while the
 * opener answers with an error code. Each opened address becomes an input stream with its own
 * copies of the function pointers, so its reads and seeks need neither lock nor table. The
 * remaining functions turn title records, drives and volume labels into lists and display text.
 */
#include "dvd/DVDPlugIn.h"

#include <dlfcn.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string_view>
#include <type_traits>
#include <utility>

extern "C" {
#include <libavutil/error.h>
}

#include "dvd/plugin/DvdDecApi.h"
#include "engine/FFProtocol.h"
#include "platform/OpticalDrives.h"

namespace halvex {

namespace {

constexpr const char *OpenDvdPrefix = "opendvd:";
constexpr int AVSeekSize = 0x10000; // FFmpeg's AVSEEK_SIZE

// The plug-in's exports, bound together or not at all.
struct TDvdBinding {
  void *Handle = nullptr;
  decltype(&::DVDInitialize) Initialize = nullptr;
  decltype(&::DVDEnumTitle) EnumTitle = nullptr;
  decltype(&::DVDGetTitle) GetTitle = nullptr;
  decltype(&::DVDGetLibVersion) GetLibVersion = nullptr;
  decltype(&::DVDOpenTitleStream) OpenStream = nullptr;
  decltype(&::DVDReadTitleStream) ReadStream = nullptr;
  decltype(&::DVDSeekTitleStream) SeekStream = nullptr;
  decltype(&::DVDCloseTitleStream) CloseStream = nullptr;
  decltype(&::DVDGetTitleStreamPalette) GetPalette = nullptr; // optional
  // Set only after DVDInitialize has succeeded; a non-null Handle alone does not mean the plug-in
  // can be used.
  bool Bound = false;
  std::string Error;
};

// Held by every function here that reads or changes the table. Recursive, so a thread that holds
// it may enter another locking function.
std::recursive_mutex GLock;

TDvdBinding &Binding() {
  static TDvdBinding *binding = new TDvdBinding; // the plug-in stays until the process ends
  return *binding;
}

// An "opendvd:" input: the plug-in's title stream behind the engine's custom I/O.
class TDvdInputStream : public TInputStream {
public:
  // Takes over Stream, which the destructor closes. An empty Palette means the colours are not
  // known.
  TDvdInputStream(void *Stream, const TDvdBinding &B, std::string Palette)
      : FStream(Stream), FRead(B.ReadStream), FSeek(B.SeekStream), FClose(B.CloseStream),
        FPalette(std::move(Palette)) {}
  // FClose points into the library, so every stream has to be destroyed before the plug-in is
  // unloaded.
  ~TDvdInputStream() override { FClose(FStream); }
  int Read(uint8_t *Buffer, int Size) override {
    const int n = FRead(FStream, Buffer, Size);
    // The plug-in answers a byte count, 0 at the end or a negative errno. FFmpeg wants the end as
    // AVERROR_EOF, not as 0.
    return n > 0 ? n : n == 0 ? AVERROR_EOF : AVERROR(-n);
  }
  int64_t Seek(int64_t Offset, int Whence) override {
    // The plug-in has its own value for the size query and refuses a Whence it does not know, so
    // FFmpeg's value is translated here.
    const int64_t r = FSeek(FStream, Offset, Whence == AVSeekSize ? DVDStreamSizeQuery : Whence);
    return r >= 0 ? r : AVERROR(static_cast<int>(-r));
  }

  std::string SubtitlePalette() const override { return FPalette; }

private:
  void *FStream;
  decltype(&::DVDReadTitleStream) FRead;
  decltype(&::DVDSeekTitleStream) FSeek;
  decltype(&::DVDCloseTitleStream) FClose;
  std::string FPalette;
};

// The title's subpicture colours (0x00YYCrCb, studio range) as 16 "rrggbb" separated by ",".
std::string PaletteText(const uint32_t (&Palette)[16]) {
  std::string text;
  for (const uint32_t entry : Palette) {
    // Luma 16 is black and 235 white: 0x00EB8080 gives 1.164 * 219 = 254.9 with no colour
    // difference, so "ffffff".
    const double y = 1.164 * (static_cast<int>((entry >> 16) & 0xff) - 16);
    const int cr = static_cast<int>((entry >> 8) & 0xff) - 128, cb = static_cast<int>(entry & 0xff) - 128;
    const auto channel = [](double Value) { return std::clamp(static_cast<int>(std::lround(Value)), 0, 255); };
    // The clamp to 0..255 holds each channel to two hex digits, so six characters and the ending
    // zero fit.
    char rgb[8];
    std::snprintf(rgb, sizeof rgb, "%02x%02x%02x", channel(y + 1.596 * cr), channel(y - 0.813 * cr - 0.391 * cb),
                  channel(y + 2.018 * cb));
    text += (text.empty() ? "" : ",") + std::string(rgb);
  }
  return text;
}

TInputOpenResult OpenDvdAddress(const std::string &Address) {
  TInputOpenResult result;
  // Held until the stream exists, so the plug-in cannot be unloaded between the check and the
  // calls.
  std::lock_guard<std::recursive_mutex> lock(GLock);
  const TDvdBinding &b = Binding();
  if (!b.Bound) {
    result.Error = AVERROR(ENOSYS);
    return result;
  }
  int error = 0;
  void *stream = b.OpenStream(Address.c_str(), &error);
  if (!stream) {
    // The plug-in reports a positive errno; without one the source counts as not found.
    result.Error = AVERROR(error > 0 ? error : ENOENT);
    return result;
  }
  uint32_t palette[16] = {};
  // Anything but a full set of 16 colours leaves the palette text empty, and the address still
  // opens.
  const bool hasPalette = b.GetPalette && b.GetPalette(stream, palette) == 16;
  result.Stream = std::make_unique<TDvdInputStream>(stream, b, hasPalette ? PaletteText(palette) : std::string());
  result.Url = Address;
  return result;
}

void ClearBinding(TDvdBinding &B) {
  if (B.Handle)
    dlclose(B.Handle);
  // Callers store the reason of a failure before clearing, so the text is carried over the reset.
  // All pointers go with the library, as they would dangle after dlclose.
  const std::string error = B.Error;
  B = TDvdBinding();
  B.Error = error;
}

// Call with GLock held, so that the binding cannot vanish between this check and the call that
// follows.
void RequireBinding() {
  if (!Binding().Bound)
    throw std::runtime_error("DVD plug-in library is not loaded.");
}

bool FileExists(const std::string &Path) {
  struct stat st {};
  return stat(Path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

} // namespace

bool LoadDVDPlugin(const std::string &Folder, const std::string &InitText) {
  std::lock_guard<std::recursive_mutex> lock(GLock);
  TDvdBinding &b = Binding();
  if (b.Bound)
    return true;
  std::string path = DVDPluginFileName;
  if (!Folder.empty()) {
    const std::string inFolder = Folder + (Folder.back() == '/' ? "" : "/") + DVDPluginFileName;
    // Without the file in Folder the bare name stays; dlopen searches the system's library path
    // only for a name without a slash.
    if (FileExists(inFolder))
      path = inFolder;
  }
  // Clears an older message, so the text read after a failure belongs to this dlopen.
  dlerror();
  // RTLD_NOW makes an unresolved function fail here and not in the middle of a read.
  b.Handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!b.Handle) {
    const char *why = dlerror();
    b.Error = "Load library " + path + " error: " + (why ? why : "unknown error");
    return false;
  }
  // Every export is checked before any is used; the first missing one is named.
  bool ok = true;
  auto bind = [&](auto &Into, const char *Name) {
    // After the first failure the remaining calls do nothing, which keeps the first missing name
    // in b.Error.
    if (!ok)
      return;
    dlerror();
    void *symbol = dlsym(b.Handle, Name);
    if (!symbol) {
      const char *why = dlerror();
      b.Error = std::string("Load function ") + Name + "@" + path + " error: " + (why ? why : "symbol is null");
      ok = false;
      return;
    }
    Into = reinterpret_cast<std::remove_reference_t<decltype(Into)>>(symbol);
  };
  bind(b.Initialize, "DVDInitialize");
  bind(b.EnumTitle, "DVDEnumTitle");
  bind(b.GetTitle, "DVDGetTitle");
  bind(b.GetLibVersion, "DVDGetLibVersion");
  bind(b.OpenStream, "DVDOpenTitleStream");
  bind(b.ReadStream, "DVDReadTitleStream");
  bind(b.SeekStream, "DVDSeekTitleStream");
  bind(b.CloseStream, "DVDCloseTitleStream");
  if (ok) // optional: without it the subtitle decoder guesses the colours
    b.GetPalette = reinterpret_cast<decltype(b.GetPalette)>(dlsym(b.Handle, "DVDGetTitleStreamPalette"));
  if (!ok) {
    ClearBinding(b);
    return false;
  }
  if (b.Initialize(InitText.c_str()) == 0) {
    b.Error = "Initialize DVD plug-in " + path + " error: DVDInitialize failed";
    ClearBinding(b);
    return false;
  }
  b.Bound = true;
  b.Error.clear();
  RegisterInputProtocol(OpenDvdPrefix, OpenDvdAddress);
  return true;
}

bool DVDPluginLoaded() {
  std::lock_guard<std::recursive_mutex> lock(GLock);
  return Binding().Bound;
}

std::string DVDPluginError() {
  std::lock_guard<std::recursive_mutex> lock(GLock);
  return Binding().Error;
}

void UnloadDVDPlugin() {
  std::lock_guard<std::recursive_mutex> lock(GLock);
  UnregisterInputProtocol(OpenDvdPrefix);
  TDvdBinding &b = Binding();
  // ClearBinding keeps the error text, so it is emptied separately. With nothing loaded the whole
  // call is harmless.
  b.Error.clear();
  ClearBinding(b);
}

std::string DVDLibVersion() {
  std::lock_guard<std::recursive_mutex> lock(GLock);
  const TDvdBinding &b = Binding();
  const char *text = b.Bound ? b.GetLibVersion() : nullptr;
  // The text is copied while the lock is held, because it may lie in the library's own memory.
  return text ? text : "";
}

int DVDTitleCount(const std::string &Source) {
  std::lock_guard<std::recursive_mutex> lock(GLock);
  RequireBinding();
  // This also makes Source the plug-in's current disc, to which the indexes of DVDReadTitle refer.
  return Binding().EnumTitle(Source.c_str());
}

bool DVDReadTitle(int Index, TTitleInfo &Info) {
  std::lock_guard<std::recursive_mutex> lock(GLock);
  RequireBinding();
  // The plug-in writes only the entries a title has and nothing at all on failure, so old tracks
  // would otherwise remain.
  Info.Bytes.fill(0);
  return Binding().GetTitle(Index, Info.Bytes.data()) != 0;
}

bool DVDReadTitle(int Index, TDVDItem &Item) { return DVDReadTitle(Index, Item.TitleInfo); }

int ListOpticalDrives(std::vector<std::string> *List) {
  const std::vector<std::string> drives = OpticalDrives();
  if (List)
    List->insert(List->end(), drives.begin(), drives.end());
  return static_cast<int>(drives.size());
}

std::string DVDAspectName(int Code) {
  switch (Code) {
  case 0:
    return "TV(4:3)";
  case 1:
    return "HDTV(16:9)";
  default:
    return "Unknown";
  }
}

std::string TrackLanguageText(const std::string &Language) { return Language == "???" ? "Unknow" : Language; }

namespace {

std::vector<std::string> TrackEntries(int Count, const std::function<std::string(int)> &Language,
                                      const std::function<int(int)> &Id) {
  std::vector<std::string> entries;
  // Track i ends up at list position i + 1, behind "Disable": a single track "en" with id 0x80
  // gives "Disable", "en[0x80]".
  for (int i = 0; i < Count; ++i) {
    char id[24];
    std::snprintf(id, sizeof id, "[0x%x]", static_cast<unsigned>(Id(i)));
    entries.push_back(TrackLanguageText(Language(i)) + id);
  }
  if (entries.empty())
    entries.push_back("N/A");
  else
    entries.insert(entries.begin(), "Disable");
  return entries;
}

} // namespace

std::vector<std::string> AudioTrackEntries(const TTitleInfo &Info) {
  // The count is read from a raw record; the clamp keeps the indexes inside the track table.
  const int count = std::clamp<int>(Info.AudioTrackCount(), 0, TTitleInfo::MaxAudioTracks);
  return TrackEntries(
      count, [&Info](int i) { return Info.AudioTrackLanguage(i); }, [&Info](int i) { return Info.AudioTrackID(i); });
}

std::vector<std::string> SubtitleEntries(const TTitleInfo &Info) {
  const int count = std::clamp<int>(Info.SubtitleCount(), 0, TTitleInfo::MaxSubtitles);
  return TrackEntries(
      count, [&Info](int i) { return Info.SubtitleLanguage(i); }, [&Info](int i) { return Info.SubtitleTrackID(i); });
}

std::string DVDVolumeLabel(const std::string &Source) {
  std::string label = SourceVolumeLabel(Source);
  // A label "A/B:C" becomes "A_B_C", so it cannot add a folder to an output name.
  for (char &c : label)
    if (std::string_view("/\\:*?\"<>|").find(c) != std::string_view::npos)
      c = '_';
  return label;
}

} // namespace halvex
