#pragma once
// The engine's input-protocol table: an address prefix ("unicode:", "opendvd:") mapped to an opener
// that supplies the bytes of such an input through a custom AVIOContext. Every open of an input by
// the engine, the probe and the player goes through OpenInputWithProtocols and ends with
// CloseInputWithProtocols, so inputs of registered prefixes open like files.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

struct AVFormatContext;
struct AVInputFormat;
struct AVDictionary;

namespace halvex {

// A readable, seekable byte source behind a custom AVIOContext. Called from the thread that
// reads the format context (one at a time).
class TInputStream {
public:
  virtual ~TInputStream() = default;
  // Reads up to Size bytes; the count read, AVERROR_EOF at the end, or another negative AVERROR.
  virtual int Read(uint8_t *Buffer, int Size) = 0;
  // Whence is SEEK_SET, SEEK_CUR or SEEK_END (the new position, or a negative AVERROR), or
  // AVSEEK_SIZE (the total size, negative when unknown).
  virtual int64_t Seek(int64_t Offset, int Whence) = 0;
  // The colours of the source's bitmap subtitles as the DVD subtitle decoder's "palette" option
  // takes them (16 "rrggbb" separated by ","), "" when the source does not say.
  virtual std::string SubtitlePalette() const { return std::string(); }
};

// What an opener gives back for an address: either Stream (custom I/O; FFmpeg sees Url only as
// the name for probing and messages) or no stream and Url = the plain address FFmpeg opens
// itself. Error < 0 (an AVERROR) fails the open.
struct TInputOpenResult {
  std::unique_ptr<TInputStream> Stream;
  std::string Url;
  int Error = 0;
};

// Opens Address (which starts with the registered prefix). Any thread; must not throw.
using TInputOpener = std::function<TInputOpenResult(const std::string &Address)>;

// Registers (or replaces, with an empty opener removes) the opener of a prefix such as "opendvd:".
// Prefixes compare without regard to case. "unicode:" is registered from the start. Any thread.
void RegisterInputProtocol(const std::string &Prefix, TInputOpener Opener);
void UnregisterInputProtocol(const std::string &Prefix);
// True when Address starts with a registered prefix.
bool HasInputProtocol(const std::string &Address);

// True for an "opendvd:" address whose options (after its last "|") hold Deinterlace=N with N
// not 0: its pictures are deinterlaced wherever they are decoded (probe, player, conversion), as
// the title stream itself carries them as recorded.
bool AddressAsksDeinterlace(const std::string &Address);

// The SubtitleID of an "opendvd:" address that chooses no subtitle track.
constexpr int AddressNoSubtitleID = 0;
// The subtitle stream id an "opendvd:" address chooses (SubtitleID=N after its last "|"), or
// AddressNoSubtitleID for none and for every other address. The title stream then carries that
// subtitle, which is drawn into the pictures wherever they are decoded for showing or converting.
int AddressSubtitleID(const std::string &Address);
// The integer value of option Key (compared without regard to case) among the options after the
// last "|" of an "opendvd:" address; false when it is not an "opendvd:" address, Key is missing
// or its value is not a whole number.
bool DvdAddressOption(const std::string &Address, const char *Key, int &Value);

// avformat_open_input for any address: an address with a registered prefix is opened by its
// opener (custom I/O: the context gets the AVIOContext as pb and AVFMT_FLAG_CUSTOM_IO); any
// other address goes to avformat_open_input unchanged. *Context may be a context allocated by
// the caller (interrupt callback, flags) or null. Result and ownership as avformat_open_input:
// 0 and an open context, or a negative AVERROR with *Context freed and null (the custom I/O too).
int OpenInputWithProtocols(AVFormatContext **Context, const std::string &Address, const AVInputFormat *Format,
                           AVDictionary **Options);
// The SubtitlePalette of the stream behind a context OpenInputWithProtocols opened with custom I/O,
// "" for any other context. Valid while the context is open.
std::string InputSubtitlePalette(const AVFormatContext *Context);
// avformat_close_input, also freeing a custom I/O that OpenInputWithProtocols made. Null-safe.
void CloseInputWithProtocols(AVFormatContext **Context);

// A TInputStream over a file of the file system (read only; opening never creates or truncates).
// Null and Error set (AVERROR) when the file cannot be opened.
std::unique_ptr<TInputStream> OpenFileInputStream(const std::string &FileName, int &Error);

} // namespace halvex
