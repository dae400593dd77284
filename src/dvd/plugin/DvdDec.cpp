// libdvddec.so: the DVD plug-in over libdvdread. Lists the titles of a DVD source into the
// program's title record and reads a title as an MPEG program stream for "opendvd:" addresses.
// Links libdvdread only (no FFmpeg).
#include "dvd/plugin/DvdDecApi.h"

#include <dvdread/dvd_reader.h>
#include <dvdread/ifo_read.h>
#include <dvdread/ifo_types.h>
#include <dvdread/version.h>
#include <strings.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

// C linkage keeps the names unmangled, so that dlsym finds them by their plain text.
#define DVDDEC_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

// The title record as the program reads it (little-endian, offsets in bytes).
constexpr size_t RecordSize = 3960;
// The record crosses the library border as bare bytes, so these offsets must agree with those the
// program reads by.
constexpr size_t DurationOffset = 0;      // double, seconds
constexpr size_t WidthOffset = 16;        // int32
constexpr size_t HeightOffset = 20;       // int32
constexpr size_t AspectOffset = 28;       // int32: 0 4:3, 1 16:9, 2 other
constexpr size_t AudioCountOffset = 32;   // int32
// The table ends at 36 + 8 * 84 = 708, exactly where the subtitle count begins.
constexpr size_t AudioTableOffset = 36;   // 8 entries of 84 bytes
constexpr size_t AudioEntrySize = 84;
constexpr int MaxAudioTracks = 8;
constexpr size_t SubtitleCountOffset = 708; // int32
// The table ends at 712 + 32 * 76 = 3144, where the chapter count begins.
constexpr size_t SubtitleTableOffset = 712; // 32 entries of 76 bytes
constexpr size_t SubtitleEntrySize = 76;
constexpr int MaxSubtitles = 32;
constexpr size_t ChapterCountOffset = 3144;   // int32
// Lies inside the eighth audio entry, which starts at 624: its channels end at 640 and its
// language starts at 644, so a full audio table does not overwrite this value.
constexpr size_t NoSubtitleOffset = 640;      // int32: the subtitle id meaning "no subtitle"
// 99 starts of 4 bytes end at 3544, within the record's 3960.
constexpr size_t ChapterStartsOffset = 3148;  // plug-in's own: int32 chapter starts in ms
constexpr int MaxChapterStarts = 99;
// Inside an audio entry: id, channels, language; inside a subtitle entry: id, language.
constexpr size_t TrackIdField = 4, AudioChannelsField = 12, AudioLanguageField = 20, SubtitleLanguageField = 12;
// Fills both kinds of entry to their end: 20 + 64 = 84 for audio, 12 + 64 = 76 for subtitles.
constexpr size_t LanguageSize = 64;

// Cannot clash with a real subtitle, whose ids start at 0x20.
constexpr int32_t NoSubtitleID = 0;
// Stream ids of the program stream: private stream 1 sub-streams and MPEG audio streams.
constexpr int AC3Base = 0x80, DTSBase = 0x88, LPCMBase = 0xA0, MpegAudioBase = 0xC0, SubpictureBase = 0x20;

constexpr int BlockSize = DVD_VIDEO_LB_LEN; // 2048: one pack
// 32 blocks of 2048 bytes make a cache of 64 KiB per stream.
constexpr int CacheBlocks = 32;

// Also guards GInitialized. Title streams do not take it, as each has its own reader.
std::mutex GLock; // the current disc
bool GInitialized = false;

// Swallows libdvdread's messages, which would otherwise go to the process's error output.
void SilentLog(void *, dvd_logger_level_t, const char *, va_list) {}
const dvd_logger_cb SilentLogger = {SilentLog};

dvd_reader_t *OpenSource(const std::string &Source) {
  if (Source.empty())
    return nullptr;
  std::string path = Source;
  // "/media/disc//" becomes "/media/disc", while a lone "/" is kept. The caller owns the reader
  // returned, which is null on failure.
  while (path.size() > 1 && path.back() == '/')
    path.pop_back();
  return DVDOpen2(nullptr, &SilentLogger, path.c_str());
}

// Copies bytes, so Offset needs no alignment. Callers name T explicitly, because it decides how
// many bytes are written.
template <class T> void Put(uint8_t *Record, size_t Offset, T Value) { std::memcpy(Record + Offset, &Value, sizeof Value); }

void PutText(uint8_t *Record, size_t Offset, const std::string &Text) {
  // Longer text is cut to 63 bytes to leave room for the ending zero.
  const size_t n = std::min(Text.size(), LanguageSize - 1);
  std::memcpy(Record + Offset, Text.data(), n);
  Record[Offset + n] = 0;
}

// Each half byte is one decimal digit: 0x59 is 59.
int Bcd(uint8_t Value) { return (Value >> 4) * 10 + (Value & 0x0F); }

// A dvd_time_t in milliseconds (frame rate in the top two bits of frame_u: 1 = 25, 3 = 29.97).
int64_t TimeMs(const dvd_time_t &Time) {
  const int rateBits = Time.frame_u >> 6;
  const double fps = rateBits == 1 ? 25.0 : rateBits == 3 ? 30000.0 / 1001.0 : 0.0;
  // Example: hour 0x01, minute 0x02, second 0x03 and frame_u 0x52 give 3723 s; the top bits say 25
  // frames per second, and frame 12 adds 480 ms, so 3723480. With other rate bits the frames are
  // left out.
  int64_t ms = (static_cast<int64_t>(Bcd(Time.hour)) * 3600 + Bcd(Time.minute) * 60 + Bcd(Time.second)) * 1000;
  if (fps > 0)
    ms += static_cast<int64_t>(Bcd(Time.frame_u & 0x3F) * 1000.0 / fps + 0.5);
  return ms;
}

std::string LanguageText(int LangType, uint16_t Code) {
  const char a = static_cast<char>(Code >> 8), b = static_cast<char>(Code & 0xFF);
  if (LangType != 1 || a < 'a' || a > 'z' || b < 'a' || b > 'z')
    return "???";
  return std::string{a, b};
}

// Number is 0 to 7, so AC-3 ids end at 0x87, just below the DTS ids. DTS track 1 is 0x89; an
// unknown format is numbered like AC-3.
int AudioStreamId(int Format, int Number) {
  switch (Format) {
  case 0: // AC-3
    return AC3Base + Number;
  case 2: // MPEG-1
  case 3: // MPEG-2 extended
    return MpegAudioBase + Number;
  case 4: // LPCM
    return LPCMBase + Number;
  case 6: // DTS
    return DTSBase + Number;
  default:
    return AC3Base + Number;
  }
}

// Closes the handle on every way out of a scope. Keep one guard per handle, since a copy would
// close it a second time.
struct TIfo {
  ifo_handle_t *Handle = nullptr;
  ~TIfo() {
    if (Handle)
      ifoClose(Handle);
  }
};

// The current disc of the title calls.
struct TDisc {
  std::string Source;
  dvd_reader_t *Reader = nullptr;
  ifo_handle_t *Vmg = nullptr;
  void Close() {
    // The handle was opened through the reader, so it is closed first. Resetting both to null
    // makes a second Close harmless and marks that there is no current disc.
    if (Vmg)
      ifoClose(Vmg);
    if (Reader)
      DVDClose(Reader);
    Vmg = nullptr;
    Reader = nullptr;
    Source.clear();
  }
};
TDisc GDisc;

// The cells (first and last sector, inclusive) and chapter starts of chapters From..To of a title.
struct TTitlePlan {
  int TitleSet = 0;
  std::vector<std::pair<uint32_t, uint32_t>> Ranges;
  std::vector<int64_t> ChapterStartsMs; // for every chapter of the title
  // Covers the whole title, even when the ranges hold only some of its chapters.
  int64_t DurationMs = 0;
};

bool AngleCellToSkip(const cell_playback_t &Cell) {
  // Of an angle block only the first angle's cells play.
  return Cell.block_type == BLOCK_TYPE_ANGLE_BLOCK && Cell.block_mode != BLOCK_MODE_FIRST_CELL;
}

// Cells of one chapter: [first, last] cell numbers (1-based) of chapter index Ptt (0-based).
bool ChapterCells(ifo_handle_t *Vts, int Ttn, int Ptt, pgc_t *&Pgc, int &FirstCell, int &LastCell) {
  const ttu_t &title = Vts->vts_ptt_srpt->title[Ttn - 1];
  // The numbers come from the disc, so each is checked before it indexes a table.
  if (Ptt < 0 || Ptt >= title.nr_of_ptts)
    return false;
  const int pgcn = title.ptt[Ptt].pgcn, pgn = title.ptt[Ptt].pgn;
  if (pgcn < 1 || pgcn > Vts->vts_pgcit->nr_of_pgci_srp)
    return false;
  Pgc = Vts->vts_pgcit->pgci_srp[pgcn - 1].pgc;
  if (!Pgc || pgn < 1 || pgn > Pgc->nr_of_programs || !Pgc->program_map || !Pgc->cell_playback)
    return false;
  // The map holds each program's first cell, so a program ends one cell before the next begins.
  // With a map of 1, 4, 9 and 10 cells, program 2 has cells 4 to 8 and program 3 has 9 to 10.
  FirstCell = Pgc->program_map[pgn - 1];
  LastCell = pgn < Pgc->nr_of_programs ? Pgc->program_map[pgn] - 1 : Pgc->nr_of_cells;
  // The next chapter may start a new program chain: this chapter then runs to the chain's end.
  if (Ptt + 1 < title.nr_of_ptts && title.ptt[Ptt + 1].pgcn != pgcn)
    LastCell = Pgc->nr_of_cells;
  // Callers index cell_playback with these numbers unchecked and rely on this test.
  return FirstCell >= 1 && LastCell >= FirstCell && LastCell <= Pgc->nr_of_cells;
}

// From and To are 1-based chapters, clamped to the title.
bool PlanTitle(dvd_reader_t *Reader, ifo_handle_t *Vmg, int Title, int From, int To, TTitlePlan &Plan,
               ifo_handle_t **VtsOut) {
  if (!Vmg || !Vmg->tt_srpt || Title < 1 || Title > Vmg->tt_srpt->nr_of_srpts)
    return false;
  const title_info_t &info = Vmg->tt_srpt->title[Title - 1];
  ifo_handle_t *vts = ifoOpen(Reader, info.title_set_nr);
  if (!vts)
    return false;
  // vts_ttn is the title's number within its title set, not on the disc; ChapterCells uses it
  // without a check of its own.
  if (!vts->vts_ptt_srpt || !vts->vts_pgcit || info.vts_ttn < 1 || info.vts_ttn > vts->vts_ptt_srpt->nr_of_srpts) {
    ifoClose(vts);
    return false;
  }
  Plan.TitleSet = info.title_set_nr;
  const int chapters = vts->vts_ptt_srpt->title[info.vts_ttn - 1].nr_of_ptts;
  // With 12 chapters, 5 to 9999 becomes 5 to 12, and 5 to 3 becomes 5 to 5. The max keeps the
  // bounds of std::clamp in order when a title has no chapters.
  From = std::clamp(From, 1, std::max(chapters, 1));
  To = std::clamp(To, From, std::max(chapters, 1));
  int64_t elapsed = 0;
  // Runs over all chapters, also those outside From..To, because the starts and the duration
  // describe the whole title.
  for (int c = 0; c < chapters; ++c) {
    pgc_t *pgc = nullptr;
    int first = 0, last = 0;
    // Stored before the cells are checked, so that the list keeps one entry per chapter; a chapter
    // without valid cells has no length.
    Plan.ChapterStartsMs.push_back(elapsed);
    if (!ChapterCells(vts, info.vts_ttn, c, pgc, first, last))
      continue;
    for (int cell = first; cell <= last; ++cell) {
      const cell_playback_t &cp = pgc->cell_playback[cell - 1];
      if (AngleCellToSkip(cp))
        continue;
      elapsed += TimeMs(cp.playback_time);
      if (c + 1 < From || c + 1 > To)
        continue;
      // Cells that follow each other on the disc join into one range: 100-199 and 200-349 become
      // 100-349, so one read can cross the border.
      if (!Plan.Ranges.empty() && Plan.Ranges.back().second + 1 == cp.first_sector)
        Plan.Ranges.back().second = cp.last_sector;
      else
        Plan.Ranges.emplace_back(cp.first_sector, cp.last_sector);
    }
  }
  Plan.DurationMs = elapsed;
  // The caller who asks for the handle must close it. On a false return nothing is handed over.
  if (VtsOut)
    *VtsOut = vts;
  else
    ifoClose(vts);
  return true;
}

int FillTitle(dvd_reader_t *Reader, ifo_handle_t *Vmg, int Index, uint8_t *Record) {
  TTitlePlan plan;
  ifo_handle_t *vtsHandle = nullptr;
  // 9999 is clamped to the last chapter, so the plan covers the complete title.
  if (!PlanTitle(Reader, Vmg, Index + 1, 1, 9999, plan, &vtsHandle))
    return 0;
  // From here on every return closes the handle.
  TIfo vts{vtsHandle};
  const title_info_t &info = Vmg->tt_srpt->title[Index];
  const vtsi_mat_t *mat = vts.Handle->vtsi_mat;
  if (!mat)
    return 0;
  pgc_t *pgc = nullptr;
  int firstCell = 0, lastCell = 0;
  // The program chain of the first chapter supplies the track tables for the whole title.
  if (!ChapterCells(vts.Handle, info.vts_ttn, 0, pgc, firstCell, lastCell))
    return 0;

  // Length: the program chain's own time when the title is one chain, else the cells' sum.
  int64_t durationMs = plan.DurationMs;
  bool oneChain = true;
  const ttu_t &ptts = vts.Handle->vts_ptt_srpt->title[info.vts_ttn - 1];
  for (int c = 1; c < ptts.nr_of_ptts; ++c)
    oneChain = oneChain && ptts.ptt[c].pgcn == ptts.ptt[0].pgcn;
  // With several chains this time would cover only the first, so the sum of the cells stays in
  // use. It also stays when the chain gives no time.
  if (oneChain && TimeMs(pgc->playback_time) > 0)
    durationMs = TimeMs(pgc->playback_time);
  Put<double>(Record, DurationOffset, static_cast<double>(durationMs) / 1000.0);

  const video_attr_t &video = mat->vts_video_attr;
  // The resolution code is bits 5-3 of the attribute's second byte: 0 720, 1 704, 2 352 wide at
  // full height, 3 352 at half height.
  const int secondByte = (video.line21_cc_1 << 7) | (video.line21_cc_2 << 6) | (video.unknown1 << 5) |
                         (video.bit_rate << 4) | (video.picture_size << 2) | (video.letterboxed << 1) |
                         video.film_mode;
  // The three bits are unknown1, bit_rate and the upper bit of picture_size. picture_size 2 alone
  // gives (2 << 2) >> 3 = 1, so 704.
  const int resolution = (secondByte >> 3) & 7;
  static const int widths[4] = {720, 704, 352, 352};
  int height = video.video_format == 1 ? 576 : 480;
  if (resolution == 3)
    height /= 2;
  Put<int32_t>(Record, WidthOffset, widths[resolution & 3]);
  Put<int32_t>(Record, HeightOffset, height);
  const bool wide = video.display_aspect_ratio == 3;
  // The disc's code 0 is 4:3 and 3 is 16:9; these become 0 and 1, the codes DVDAspectName knows,
  // and the rest becomes 2.
  Put<int32_t>(Record, AspectOffset, video.display_aspect_ratio == 0 ? 0 : wide ? 1 : 2);

  int audioCount = 0;
  // i walks the title set's streams and audioCount the entries written, so the table has no gaps:
  // with streams 0 and 2 in use, they fill entries 0 and 1.
  for (int i = 0; i < mat->nr_of_vts_audio_streams && i < 8 && audioCount < MaxAudioTracks; ++i) {
    const uint16_t control = pgc->audio_control[i];
    if (!(control & 0x8000))
      continue; // not in this title's chain
    const audio_attr_t &attr = mat->vts_audio_attr[i];
    const size_t entry = AudioTableOffset + audioCount * AudioEntrySize;
    // The low three bits of the control word's high byte are the stream number: 0x8100 with AC-3
    // gives 0x81.
    Put<int32_t>(Record, entry + TrackIdField, AudioStreamId(attr.audio_format, (control >> 8) & 7));
    // The disc stores the channel count less one, so stereo is stored as 1.
    Put<int32_t>(Record, entry + AudioChannelsField, attr.channels + 1);
    PutText(Record, entry + AudioLanguageField, LanguageText(attr.lang_type, attr.lang_code));
    ++audioCount;
  }
  Put<int32_t>(Record, AudioCountOffset, audioCount);

  int subtitleCount = 0;
  for (int i = 0; i < mat->nr_of_vts_subp_streams && i < 32 && subtitleCount < MaxSubtitles; ++i) {
    const uint32_t control = pgc->subp_control[i];
    if (!(control & 0x80000000u))
      continue;
    const subp_attr_t &attr = mat->vts_subp_attr[i];
    // The stream number for the picture's shape: bits 24-28 for 4:3, 16-20 for wide pictures.
    const int number = wide ? (control >> 16) & 0x1F : (control >> 24) & 0x1F;
    const size_t entry = SubtitleTableOffset + subtitleCount * SubtitleEntrySize;
    // A control word 0x80010000 gives 0x21 for a wide picture but 0x20 for 4:3.
    Put<int32_t>(Record, entry + TrackIdField, SubpictureBase + number);
    PutText(Record, entry + SubtitleLanguageField, LanguageText(attr.type, attr.lang_code));
    ++subtitleCount;
  }
  Put<int32_t>(Record, SubtitleCountOffset, subtitleCount);
  Put<int32_t>(Record, NoSubtitleOffset, NoSubtitleID);

  // This count may exceed the number of starts stored below, which stops at 99.
  Put<int32_t>(Record, ChapterCountOffset, ptts.nr_of_ptts);
  for (size_t c = 0; c < plan.ChapterStartsMs.size() && c < static_cast<size_t>(MaxChapterStarts); ++c)
    Put<int32_t>(Record, ChapterStartsOffset + 4 * c, static_cast<int32_t>(plan.ChapterStartsMs[c]));
  return 1;
}

// ---- title streams ----

struct TAddress {
  std::string Source;
  int Title = 0, FromChapter = 1, ToChapter = 9999;
  int AudioID = -1, SubtitleID = NoSubtitleID;
  // Stays false when the address has no AudioID, and then all audio passes. Subtitles are
  // different: without a SubtitleID every subpicture stream is dropped.
  bool FilterAudio = false;
};

bool ParseInt(const std::string &Text, int &Value) {
  if (Text.empty())
    return false;
  char *end = nullptr;
  // strtol sets errno on overflow but never clears it, so an old value would reject a good number.
  errno = 0;
  const long v = std::strtol(Text.c_str(), &end, 10);
  // The whole text has to be a number: "12x" fails, "-1" passes. The bounds matter where long is
  // wider than int.
  if (errno != 0 || *end != 0 || v < -2147483647L || v > 2147483647L)
    return false;
  Value = static_cast<int>(v);
  return true;
}

// "opendvd:SOURCE|Title=1,FromChapter=1,ToChapter=12,AudioID=128,SubtitleID=0,AudioChannels=2,
// Deinterlace=0". The source is everything up to the last "|".
bool ParseAddress(const std::string &Address, TAddress &A) {
  static const char prefix[] = "opendvd:";
  if (Address.size() < sizeof prefix - 1 || strncasecmp(Address.c_str(), prefix, sizeof prefix - 1) != 0)
    return false;
  const std::string rest = Address.substr(sizeof prefix - 1);
  // The last bar is taken, so a source path may itself contain "|".
  const size_t bar = rest.rfind('|');
  if (bar == std::string::npos)
    return false;
  A.Source = rest.substr(0, bar);
  size_t start = bar + 1;
  while (start <= rest.size()) {
    size_t comma = rest.find(',', start);
    if (comma == std::string::npos)
      comma = rest.size();
    const std::string pair = rest.substr(start, comma - start);
    start = comma + 1;
    // Empty pairs, as after a trailing comma, are skipped; a pair without "=" or with a value that
    // is no number rejects the whole address.
    if (pair.empty())
      continue;
    const size_t eq = pair.find('=');
    if (eq == std::string::npos)
      return false;
    const std::string key = pair.substr(0, eq);
    int value = 0;
    if (!ParseInt(pair.substr(eq + 1), value))
      return false;
    if (strcasecmp(key.c_str(), "Title") == 0)
      A.Title = value;
    else if (strcasecmp(key.c_str(), "FromChapter") == 0)
      A.FromChapter = value;
    else if (strcasecmp(key.c_str(), "ToChapter") == 0)
      A.ToChapter = value;
    else if (strcasecmp(key.c_str(), "AudioID") == 0) {
      A.AudioID = value;
      // Set for any value: AudioID=-1 matches no stream, so it removes all audio.
      A.FilterAudio = true;
    } else if (strcasecmp(key.c_str(), "SubtitleID") == 0)
      A.SubtitleID = value;
    // AudioChannels and Deinterlace concern the decoding side: the stream carries the track whole.
  }
  // Chapter numbers are not checked here, since PlanTitle clamps them.
  return !A.Source.empty() && A.Title >= 1;
}

// One open address. It has its own reader, so counting another disc does not disturb it, but it
// has no lock: calls on the same stream must not overlap.
struct TTitleStream {
  dvd_reader_t *Reader = nullptr;
  dvd_file_t *File = nullptr;
  std::vector<std::pair<uint32_t, uint32_t>> Ranges;
  // Ranges 100-349 and 1000-1099 start at stream blocks 0 and 250, and TotalBlocks is 350.
  std::vector<uint64_t> RangeStarts; // first stream block of each range
  uint64_t TotalBlocks = 0;
  uint64_t Position = 0; // bytes
  TAddress Address;
  std::vector<uint8_t> Cache = std::vector<uint8_t>(static_cast<size_t>(CacheBlocks) * BlockSize);
  uint32_t Palette[16] = {}; // of the first chapter's program chain, 0x00YYCrCb
  bool HasPalette = false;
  // A count of 0 means an empty cache, so the first Read always loads.
  uint64_t CacheFirst = 0, CacheCount = 0; // stream blocks held

  ~TTitleStream() {
    // The file was opened through the reader and is closed before it.
    if (File)
      DVDCloseFile(File);
    if (Reader)
      DVDClose(Reader);
  }

  bool IsAudio(int Id) const {
    // The first span of 16 also takes in the DTS ids from 0x88 to 0x8F.
    return (Id >= AC3Base && Id < AC3Base + 16) || (Id >= LPCMBase && Id < LPCMBase + 16);
  }

  // Turns the PES packets of streams not chosen into padding, so the pack keeps its size.
  void FilterPack(uint8_t *B) const {
    // A block without the pack start code 00 00 01 BA is passed on unchanged.
    if (B[0] != 0 || B[1] != 0 || B[2] != 1 || B[3] != 0xBA)
      return;
    // An MPEG-2 pack header has 14 bytes plus the stuffing counted in the low three bits of its
    // last byte; an MPEG-1 header has 12.
    size_t p = (B[4] & 0xC0) == 0x40 ? 14 + (B[13] & 7) : 12;
    while (p + 6 <= static_cast<size_t>(BlockSize)) {
      if (B[p] != 0 || B[p + 1] != 0 || B[p + 2] != 1)
        break;
      const int id = B[p + 3];
      const size_t length = (static_cast<size_t>(B[p + 4]) << 8) | B[p + 5];
      const size_t end = p + 6 + length;
      // A packet must end inside the block, otherwise the fill below would write past it. From p =
      // 14, a length of 2028 ends at exactly 2048.
      if (end > static_cast<size_t>(BlockSize))
        break;
      bool drop = false;
      if (id == 0xBD && length >= 3) {
        const size_t header = p + 6;
        // The sub-stream id is the first payload byte. An MPEG-2 packet has three header bytes,
        // the third counting those that follow: with 5 there, the payload is 8 bytes on.
        const size_t payload = (B[header] & 0xC0) == 0x80 ? header + 3 + B[header + 2] : header;
        if (payload < end) {
          const int sub = B[payload];
          if (sub >= SubpictureBase && sub < SubpictureBase + 32)
            drop = sub != Address.SubtitleID;
          else if (IsAudio(sub))
            drop = Address.FilterAudio && sub != Address.AudioID;
        }
      } else if (id >= MpegAudioBase && id < MpegAudioBase + 32) {
        drop = Address.FilterAudio && id != Address.AudioID;
      } else if (id == 0xBF) {
        drop = true; // navigation packets: the reader follows the cells itself
      }
      if (drop) {
        // 0xBE is the padding stream, which demuxers skip. The length field stays, so the next
        // packet is still found.
        B[p + 3] = 0xBE;
        std::memset(B + p + 6, 0xFF, length);
      }
      p = end;
    }
  }

  // Loads the blocks from stream block Block on (at most to its range's end); false on a read error.
  bool Load(uint64_t Block) {
    // Finds the last range that starts at or before Block: with starts 0 and 250, block 300 is in
    // range 1, 50 blocks in. Block must be below TotalBlocks, which Read ensures.
    size_t r = static_cast<size_t>(std::upper_bound(RangeStarts.begin(), RangeStarts.end(), Block) - RangeStarts.begin()) - 1;
    const uint64_t inRange = Block - RangeStarts[r];
    const uint64_t rangeBlocks = Ranges[r].second - Ranges[r].first + 1ull;
    // The next range lies elsewhere on the disc, so a read never goes past the end of this one.
    const size_t count = static_cast<size_t>(std::min<uint64_t>(CacheBlocks, rangeBlocks - inRange));
    const ssize_t n = DVDReadBlocks(File, static_cast<int>(Ranges[r].first + inRange), count, Cache.data());
    if (n <= 0)
      return false;
    // Filtered once on loading, so copies out of the cache need no further work. A short read
    // filters and counts only the blocks that came.
    for (ssize_t i = 0; i < n; ++i)
      FilterPack(Cache.data() + i * BlockSize);
    CacheFirst = Block;
    CacheCount = static_cast<uint64_t>(n);
    return true;
  }

  int Read(uint8_t *Buffer, int Size) {
    int done = 0;
    const uint64_t total = TotalBlocks * BlockSize;
    while (done < Size && Position < total) {
      const uint64_t block = Position / BlockSize;
      if (block < CacheFirst || block >= CacheFirst + CacheCount) {
        if (!Load(block))
          return done > 0 ? done : -EIO;
      }
      // Position 5000 is block 2, byte 904; with CacheFirst 1 that is 2048 + 904 = 2952 in the
      // cache.
      const size_t offset = static_cast<size_t>((block - CacheFirst) * BlockSize + Position % BlockSize);
      const size_t available = static_cast<size_t>(CacheCount * BlockSize) - offset;
      const size_t n = std::min<size_t>(available, static_cast<size_t>(Size - done));
      std::memcpy(Buffer + done, Cache.data() + offset, n);
      done += static_cast<int>(n);
      Position += n;
    }
    return done;
  }
};

} // namespace

// The text passed in is not used. Until this has run, DVDEnumTitle answers 0.
DVDDEC_EXPORT int DVDInitialize(const char *) {
  std::lock_guard<std::mutex> lock(GLock);
  GInitialized = true;
  return 1;
}

DVDDEC_EXPORT int DVDEnumTitle(const char *Source) {
  std::lock_guard<std::mutex> lock(GLock);
  if (!GInitialized || !Source)
    return 0;
  // The old disc goes first, so after a failure there is no current disc and DVDGetTitle answers
  // 0.
  GDisc.Close();
  dvd_reader_t *reader = OpenSource(Source);
  if (!reader)
    return 0;
  // Number 0 is the disc's main information file, which lists the titles of all title sets.
  ifo_handle_t *vmg = ifoOpen(reader, 0);
  if (!vmg || !vmg->tt_srpt) {
    if (vmg)
      ifoClose(vmg);
    DVDClose(reader);
    return 0;
  }
  GDisc.Source = Source;
  GDisc.Reader = reader;
  GDisc.Vmg = vmg;
  return vmg->tt_srpt->nr_of_srpts;
}

DVDDEC_EXPORT int DVDGetTitle(int Index, void *Record) {
  std::lock_guard<std::mutex> lock(GLock);
  if (!Record || !GDisc.Vmg || Index < 0 || Index >= GDisc.Vmg->tt_srpt->nr_of_srpts)
    return 0;
  // Fill a scratch copy: a title that fails leaves the caller's record as it was.
  std::vector<uint8_t> record(RecordSize);
  // Starts from the caller's bytes, so fields FillTitle does not write keep their values. Record
  // must have room for RecordSize bytes.
  std::memcpy(record.data(), Record, RecordSize);
  if (!FillTitle(GDisc.Reader, GDisc.Vmg, Index, record.data()))
    return 0;
  std::memcpy(Record, record.data(), RecordSize);
  return 1;
}

DVDDEC_EXPORT const char *DVDGetLibVersion(void) { return "dvddec 1.0 (libdvdread " DVDREAD_VERSION_STRING ")"; }

DVDDEC_EXPORT void *DVDOpenTitleStream(const char *Address, int *Error) {
  int dummy = 0;
  int &error = Error ? *Error : dummy;
  error = 0;
  // Declared before the two guards below, so on an early return they close their handles before
  // the reader goes.
  auto stream = std::make_unique<TTitleStream>();
  if (!Address || !ParseAddress(Address, stream->Address)) {
    error = EINVAL;
    return nullptr;
  }
  stream->Reader = OpenSource(stream->Address.Source);
  if (!stream->Reader) {
    error = ENOENT;
    return nullptr;
  }
  TIfo vmg{ifoOpen(stream->Reader, 0)};
  TTitlePlan plan;
  ifo_handle_t *vtsHandle = nullptr;
  if (!vmg.Handle || !PlanTitle(stream->Reader, vmg.Handle, stream->Address.Title, stream->Address.FromChapter,
                                stream->Address.ToChapter, plan, &vtsHandle)) {
    error = ENOENT;
    return nullptr;
  }
  TIfo vts{vtsHandle};
  // A title whose chosen chapters have no playable cells does not open at all.
  if (plan.Ranges.empty()) {
    error = ENOENT;
    return nullptr;
  }
  // The colours of the subpictures: those of the chain the first chapter read plays in
  // (PlanTitle has checked the title's numbers).
  const int ttn = vmg.Handle->tt_srpt->title[stream->Address.Title - 1].vts_ttn;
  const int chapters = vts.Handle->vts_ptt_srpt->title[ttn - 1].nr_of_ptts;
  // Repeats PlanTitle's clamp, because the address still holds the chapter as it was given.
  const int fromChapter = std::clamp(stream->Address.FromChapter, 1, std::max(chapters, 1));
  pgc_t *pgc = nullptr;
  int firstCell = 0, lastCell = 0;
  // Failure here only leaves the palette unset; the stream opens all the same.
  if (ChapterCells(vts.Handle, ttn, fromChapter - 1, pgc, firstCell, lastCell)) {
    std::memcpy(stream->Palette, pgc->palette, sizeof stream->Palette);
    stream->HasPalette = true;
  }
  // The sectors in the ranges count from the start of the title set's title VOBs, which this file
  // presents as one.
  stream->File = DVDOpenFile(stream->Reader, plan.TitleSet, DVD_READ_TITLE_VOBS);
  if (!stream->File) {
    error = EIO;
    return nullptr;
  }
  stream->Ranges = plan.Ranges;
  for (const auto &range : plan.Ranges) {
    stream->RangeStarts.push_back(stream->TotalBlocks);
    stream->TotalBlocks += range.second - range.first + 1ull;
  }
  // The caller owns the stream from here and must hand it to DVDCloseTitleStream.
  return stream.release();
}

DVDDEC_EXPORT int DVDReadTitleStream(void *Stream, uint8_t *Buffer, int Size) {
  if (!Stream || !Buffer || Size < 0)
    return -EINVAL;
  return static_cast<TTitleStream *>(Stream)->Read(Buffer, Size);
}

DVDDEC_EXPORT int64_t DVDSeekTitleStream(void *Stream, int64_t Offset, int Whence) {
  if (!Stream)
    return -EINVAL;
  auto *s = static_cast<TTitleStream *>(Stream);
  const int64_t size = static_cast<int64_t>(s->TotalBlocks) * BlockSize;
  // Answers the size in bytes without moving the position.
  if (Whence == DVDStreamSizeQuery)
    return size;
  int64_t target = Offset;
  if (Whence == SEEK_CUR)
    target += static_cast<int64_t>(s->Position);
  else if (Whence == SEEK_END)
    target += size;
  else if (Whence != SEEK_SET)
    return -EINVAL;
  // Only a target before the start is refused. One past the end is accepted, and Read then answers
  // 0.
  if (target < 0)
    return -EINVAL;
  // Nothing is read here and the cache stays, so a jump within the cached blocks costs no disc
  // access.
  s->Position = static_cast<uint64_t>(target);
  return target;
}

DVDDEC_EXPORT void DVDCloseTitleStream(void *Stream) { delete static_cast<TTitleStream *>(Stream); }

DVDDEC_EXPORT int DVDGetTitleStreamPalette(void *Stream, uint32_t *Palette) {
  const auto *s = static_cast<const TTitleStream *>(Stream);
  // 0 means that no colours are known. Palette needs room for 16 entries.
  if (!s || !Palette || !s->HasPalette)
    return 0;
  std::memcpy(Palette, s->Palette, sizeof s->Palette);
  return 16;
}
