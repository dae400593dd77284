/*
 * Opens FFmpeg inputs whose address starts with a registered prefix through that prefix's opener,
 * and passes other addresses straight to avformat_open_input. An opener answers with an error, a
 * replacement URL, a stream, or both of the latter; a stream is wrapped in a custom AVIOContext
 * whose callbacks forward to it. The set of contexts made here lets closing free exactly those and
 * leave a caller's own I/O alone, so such inputs must be closed with CloseInputWithProtocols. One
 * mutex guards the prefix table and that set; it is not held while openers or FFmpeg run.
 */
#include "engine/FFProtocol.h"

#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <mutex>
#include <unordered_set>
#include <utility>
#include <vector>

#include "engine/AVFormatStubs.h"
#include "engine/AVUtilStubs.h"

namespace halvex {
namespace {

constexpr int IOBufferSize = 64 * 1024;
constexpr const char UnicodePrefix[] = "unicode:";
constexpr const char UnicodeUtf8Prefix[] = "unicode:utf8:";

struct TProtocolEntry {
  std::string Prefix;
  TInputOpener Opener;
};

TInputOpenResult OpenUnicodeAddress(const std::string &Address);

struct TProtocolTable {
  std::mutex Lock;
  std::vector<TProtocolEntry> Entries{{UnicodePrefix, OpenUnicodeAddress}};
  std::unordered_set<const AVIOContext *> OwnIO; // the custom I/O contexts made here
};

TProtocolTable &Table() {
  static TProtocolTable *table = new TProtocolTable; // used until the very end of the process
  return *table;
}

bool StartsWithNoCase(const std::string &Text, const std::string &Prefix) {
  return Text.size() >= Prefix.size() && strncasecmp(Text.c_str(), Prefix.c_str(), Prefix.size()) == 0;
}

// Returns a copy, so the opener runs after the lock is released and may itself register prefixes.
// The first matching entry wins, so a longer prefix registered behind a shorter one that also
// matches is not reached.
TInputOpener FindOpener(const std::string &Address) {
  TProtocolTable &table = Table();
  std::lock_guard<std::mutex> lock(table.Lock);
  for (const TProtocolEntry &entry : table.Entries)
    if (StartsWithNoCase(Address, entry.Prefix))
      return entry.Opener;
  return nullptr;
}

// A file name with an image-sequence pattern ("%d", "%03d") is opened by FFmpeg picture by picture.
bool HasSequencePattern(const std::string &Name) {
  for (size_t i = 0; i + 1 < Name.size(); ++i) {
    if (Name[i] != '%')
      continue;
    // In "img%03d.png" j skips "03" and stops on 'd', a match; in "50%.mp4" it stops on '.', and
    // the scan goes on.
    size_t j = i + 1;
    while (j < Name.size() && Name[j] >= '0' && Name[j] <= '9')
      ++j;
    if (j < Name.size() && Name[j] == 'd')
      return true;
  }
  return false;
}

TInputOpenResult OpenUnicodeAddress(const std::string &Address) {
  TInputOpenResult result;
  // The table matches on the shorter "unicode:", so an address with any other encoding name ends
  // here with ENOENT instead of reaching FFmpeg.
  if (!StartsWithNoCase(Address, UnicodeUtf8Prefix)) {
    result.Error = AVERROR(ENOENT);
    return result;
  }
  result.Url = Address.substr(sizeof(UnicodeUtf8Prefix) - 1);
  if (HasSequencePattern(result.Url))
    return result; // FFmpeg opens the numbered pictures itself, names are UTF-8 bytes here
  // Url stays set beside the stream, so FFmpeg still sees the file name without the prefix.
  result.Stream = OpenFileInputStream(result.Url, result.Error);
  return result;
}

class TFileInputStream : public TInputStream {
public:
  explicit TFileInputStream(int Handle) : FHandle(Handle) {}
  ~TFileInputStream() override { ::close(FHandle); }

  // FFmpeg expects AVERROR_EOF at the end, not 0. A read interrupted by a signal is repeated, as
  // it is no failure of the file. Short reads are passed on as they are.
  int Read(uint8_t *Buffer, int Size) override {
    for (;;) {
      const ssize_t n = ::read(FHandle, Buffer, static_cast<size_t>(Size));
      if (n > 0)
        return static_cast<int>(n);
      if (n == 0)
        return AVERROR_EOF;
      if (errno != EINTR)
        return AVERROR(errno);
    }
  }

  int64_t Seek(int64_t Offset, int Whence) override {
    // AVSEEK_SIZE asks for the size and must not move the position; only a regular file has a
    // meaningful one.
    if (Whence == AVSEEK_SIZE) {
      struct stat st {};
      if (fstat(FHandle, &st) != 0)
        return AVERROR(errno);
      return S_ISREG(st.st_mode) ? static_cast<int64_t>(st.st_size) : AVERROR(ENOSYS);
    }
    const off_t position = ::lseek(FHandle, static_cast<off_t>(Offset), Whence);
    return position < 0 ? AVERROR(errno) : static_cast<int64_t>(position);
  }

private:
  int FHandle;
};

int ReadPacket(void *Opaque, uint8_t *Buffer, int Size) {
  return static_cast<TInputStream *>(Opaque)->Read(Buffer, Size);
}

// AVSEEK_FORCE is a flag bit added to Whence; it is masked off so that streams can compare Whence
// directly with AVSEEK_SIZE or give it to lseek.
int64_t SeekPacket(void *Opaque, int64_t Offset, int Whence) {
  return static_cast<TInputStream *>(Opaque)->Seek(Offset, Whence & ~AVSEEK_FORCE);
}

void FreeCustomIO(AVIOContext *IO) {
  delete static_cast<TInputStream *>(IO->opaque);
  IO->opaque = nullptr;
  // Freed through the context because FFmpeg may have replaced the buffer allocated at opening;
  // avio_context_free does not free it.
  ff::av_freep(&IO->buffer);
  ff::avio_context_free(&IO);
}

// Forgets IO as one of ours; true when it was.
bool ReleaseOwnIO(const AVIOContext *IO) {
  TProtocolTable &table = Table();
  std::lock_guard<std::mutex> lock(table.Lock);
  return table.OwnIO.erase(IO) > 0;
}

} // namespace

void RegisterInputProtocol(const std::string &Prefix, TInputOpener Opener) {
  if (Prefix.empty())
    return;
  TProtocolTable &table = Table();
  std::lock_guard<std::mutex> lock(table.Lock);
  // An existing prefix is changed in place and so keeps its rank in the search; a null opener
  // removes it.
  for (auto it = table.Entries.begin(); it != table.Entries.end(); ++it)
    if (strcasecmp(it->Prefix.c_str(), Prefix.c_str()) == 0) {
      if (Opener)
        it->Opener = std::move(Opener);
      else
        table.Entries.erase(it);
      return;
    }
  if (Opener)
    table.Entries.push_back({Prefix, std::move(Opener)});
}

void UnregisterInputProtocol(const std::string &Prefix) { RegisterInputProtocol(Prefix, nullptr); }

bool HasInputProtocol(const std::string &Address) { return FindOpener(Address) != nullptr; }

// Reads the comma-separated Key=number pairs after the last '|'. For
// "opendvd:/dev/dvd|Deinterlace=1,SubtitleID=3" and Key "SubtitleID" the first pair is skipped and
// Value becomes 3. The first pair with the key decides: if its number is malformed or outside int,
// the result is false and Value stays untouched.
bool DvdAddressOption(const std::string &Address, const char *Key, int &Value) {
  static constexpr char prefix[] = "opendvd:";
  if (Address.size() < sizeof prefix - 1 || strncasecmp(Address.c_str(), prefix, sizeof prefix - 1) != 0)
    return false;
  const size_t bar = Address.rfind('|');
  if (bar == std::string::npos)
    return false;
  size_t start = bar + 1;
  while (start < Address.size()) {
    size_t comma = Address.find(',', start);
    if (comma == std::string::npos)
      comma = Address.size();
    const std::string pair = Address.substr(start, comma - start);
    start = comma + 1;
    const size_t eq = pair.find('=');
    if (eq == std::string::npos || strcasecmp(pair.substr(0, eq).c_str(), Key) != 0)
      continue;
    const std::string value = pair.substr(eq + 1);
    char *end = nullptr;
    // strtol sets errno on overflow but never clears it. An empty value needs its own test below,
    // since *end is 0 there too.
    errno = 0;
    const long number = std::strtol(value.c_str(), &end, 10);
    if (value.empty() || *end != 0 || errno != 0 || number < INT_MIN || number > INT_MAX)
      return false;
    Value = static_cast<int>(number);
    return true;
  }
  return false;
}

bool AddressAsksDeinterlace(const std::string &Address) {
  int value = 0;
  return DvdAddressOption(Address, "Deinterlace", value) && value != 0;
}

int AddressSubtitleID(const std::string &Address) {
  int value = AddressNoSubtitleID;
  return DvdAddressOption(Address, "SubtitleID", value) ? value : AddressNoSubtitleID;
}

int OpenInputWithProtocols(AVFormatContext **Context, const std::string &Address, const AVInputFormat *Format,
                           AVDictionary **Options) {
  TInputOpener opener = FindOpener(Address);
  if (!opener)
    return ff::avformat_open_input(Context, Address.c_str(), Format, Options);

  TInputOpenResult opened;
  try {
    opened = opener(Address);
  } catch (...) {
    // A half-filled result is dropped, and the caller sees an error code instead of an exception.
    opened = TInputOpenResult();
    opened.Error = AVERROR_EXTERNAL;
  }
  const std::string url = opened.Url.empty() ? Address : opened.Url;
  if (opened.Error < 0) {
    // avformat_open_input frees a caller's context on failure; the early exits here do the same,
    // so callers need only one rule.
    if (*Context) {
      ff::avformat_free_context(*Context);
      *Context = nullptr;
    }
    return opened.Error;
  }
  if (!opened.Stream)
    return ff::avformat_open_input(Context, url.c_str(), Format, Options);

  // A context prepared by the caller is reused, so its settings stay in force.
  AVFormatContext *context = *Context ? *Context : ff::avformat_alloc_context();
  auto *buffer = context ? static_cast<unsigned char *>(ff::av_malloc(IOBufferSize)) : nullptr;
  AVIOContext *io = buffer ? ff::avio_alloc_context(buffer, IOBufferSize, 0, opened.Stream.get(), ReadPacket,
                                                    nullptr, SeekPacket)
                           : nullptr;
  // Reached when any of the three allocations failed; av_free accepts null, and the stream still
  // belongs to opened, which deletes it on return.
  if (!io) {
    ff::av_free(buffer);
    if (context)
      ff::avformat_free_context(context);
    *Context = nullptr;
    return AVERROR(ENOMEM);
  }
  opened.Stream.release(); // now owned by io->opaque
  {
    TProtocolTable &table = Table();
    std::lock_guard<std::mutex> lock(table.Lock);
    table.OwnIO.insert(io);
  }
  context->pb = io;
  // The flag keeps FFmpeg from closing pb itself, and CloseInputWithProtocols looks for it.
  context->flags |= AVFMT_FLAG_CUSTOM_IO;
  *Context = context;
  const int result = ff::avformat_open_input(Context, url.c_str(), Format, Options);
  if (result < 0) {
    // FFmpeg has freed the context but leaves a caller's I/O alone.
    *Context = nullptr;
    // Forgotten before it is freed: afterwards another thread could be given the same address for
    // a new context, and the erase would hit that one.
    ReleaseOwnIO(io);
    FreeCustomIO(io);
  }
  return result;
}

std::string InputSubtitlePalette(const AVFormatContext *Context) {
  if (!Context || !(Context->flags & AVFMT_FLAG_CUSTOM_IO) || !Context->pb)
    return std::string();
  {
    TProtocolTable &table = Table();
    std::lock_guard<std::mutex> lock(table.Lock);
    // Only for contexts made here is opaque known to be a TInputStream, which the cast below
    // relies on.
    if (!table.OwnIO.count(Context->pb))
      return std::string();
  }
  return static_cast<const TInputStream *>(Context->pb->opaque)->SubtitlePalette();
}

void CloseInputWithProtocols(AVFormatContext **Context) {
  if (!Context || !*Context)
    return;
  // Fetched first because avformat_close_input frees the context; the I/O itself goes last, as a
  // demuxer may still use it while closing.
  AVIOContext *io = ((*Context)->flags & AVFMT_FLAG_CUSTOM_IO) ? (*Context)->pb : nullptr;
  ff::avformat_close_input(Context);
  if (io && ReleaseOwnIO(io))
    FreeCustomIO(io);
}

std::unique_ptr<TInputStream> OpenFileInputStream(const std::string &FileName, int &Error) {
  Error = 0;
  const int handle = ::open(FileName.c_str(), O_RDONLY | O_CLOEXEC);
  if (handle < 0) {
    Error = AVERROR(errno);
    return nullptr;
  }
  struct stat st {};
  // open() accepts a directory for reading and only later reads would fail, so it is refused here.
  if (fstat(handle, &st) == 0 && S_ISDIR(st.st_mode)) {
    ::close(handle);
    Error = AVERROR(EISDIR);
    return nullptr;
  }
  return std::make_unique<TFileInputStream>(handle);
}

} // namespace halvex
