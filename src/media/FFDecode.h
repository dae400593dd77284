#pragma once
// TFFDecoder: the media probe and frame grabber. Opens a file, URL or "opendvd:" address through
// the engine's input protocols, answers questions about the container and its video and audio
// streams, writes a fixed-format text report of the whole source (FileInfoText), seeks, decodes
// single video pictures and copies the last picture into a TBitmap.
//
// Threads: a decoder belongs to one thread at a time and has no lock of its own.
// Errors: operations return false, -1 or a cleared record and put the reason in
// LastErrorMessage() (also logged through FFLogger() at the level each message has). Exceptions
// leave only OpenMedia when the libraries are not loaded ("Library %s not loaded."), seeking or
// decoding an attached, read-only context ("file cannot be seeked, handle is readonly.") and
// SetBitsPixel with a depth no bitmap has.
#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

extern "C" {
#include <libavutil/rational.h>
}

#include "engine/FFBaseComponent.h"

struct AVCodecContext;
struct AVDictionary;
struct AVFormatContext;
struct AVFrame;
struct AVPacket;
struct AVStream;
struct AVSubtitle;
struct SwrContext;
struct SwsContext;

namespace halvex {

class TBitmap;
class TFormatConverter;
class TSubtitleTimeline;

// FFmpeg's AV_NOPTS_VALUE: an unknown 64-bit time.
constexpr int64_t DecoderNoPTS = INT64_MIN;

// Container information. Without an open source: StartTime unknown, numbers -1, strings empty.
struct TFileStreamInfo {
  int64_t StartTime = DecoderNoPTS; // microseconds
  int64_t Duration = -1;            // microseconds; -1 when the container reports none
  int64_t BitRate = -1;             // bit/s; 0 when unknown
  int Year = -1;                    // tag "year", 0 when absent or not a number
  int Track = -1;                   // tag "track", 0 when absent or not a number
  std::string Title;
  std::string Author;
  std::string Copyright;
  std::string Comment;
  std::string Album;
  std::string Genre;
};

// One audio stream. Cleared state: strings empty, every number -1.
struct TAudioStreamInfo {
  std::string Language;
  std::string CodecName;
  int64_t StartTime = -1;   // in the stream's time base
  int64_t StartTimeUs = -1; // microseconds; -1 when unknown
  int64_t Duration = -1;    // in the stream's time base
  int64_t DurationUs = -1;  // microseconds; -1 when unknown
  int64_t BitRate = -1;     // bit/s
  int Channels = -1;
  int SampleRate = -1;   // Hz
  int SampleFormat = -1; // FFmpeg sample format
};

// One video stream (Height comes before Width, as the record always had it). Cleared state:
// strings empty, numbers -1, aspect ratios -1.0, SampleAspect and DisplayAspect 0/1,
// FrameRate 0/1, Rotation 0. A stream stored with a rotation (a phone held upright) is described
// as it is shown: Width, Height and the aspects are those of the upright pictures.
struct TVideoStreamInfo {
  std::string Language;
  std::string CodecName;
  int64_t StartTime = -1;
  int64_t StartTimeUs = -1;
  int64_t Duration = -1;
  int64_t DurationUs = -1;
  int64_t BitRate = -1;
  int Height = -1;
  int Width = -1;
  int Rotation = 0;                 // degrees (0..359) the stored pictures are turned clockwise to show
  int StoredHeight = -1;            // the size the pictures are stored with
  int StoredWidth = -1;
  float SampleAspectRatio = -1.0f;
  float DisplayAspectRatio = -1.0f; // -1.0 when the pixel aspect is unknown
  AVRational SampleAspect{0, 1};   // the stream's pixel aspect when known, else the codec's
  AVRational DisplayAspect{0, 1};  // Width*SAR.num : Height*SAR.den, reduced (terms <= 2^20)
  int PixelFormat = -1;             // FFmpeg pixel format
  AVRational FrameRate{0, 1};      // average frame rate, else the real base frame rate
};

// Seek flags, one bit each, passed to FFmpeg unchanged.
enum TDecoderSeekFlag : unsigned {
  SeekBackward = 1,
  SeekByByte = 2,
  SeekAny = 4,
  SeekFrame = 8,
};
using TDecoderSeekFlags = unsigned;

class TCustomDecoder;
// OnBeforeFindStreamInfo (FFBaseComponent.h) fires during OpenMedia between opening the input and
// probing its streams; Sender is the decoder.

// Report formatters (exact texts of the report; any thread). The ones taking FFmpeg objects or
// codec ids need the probe set of libraries loaded.
// "%.2f GB" above 2^30 bytes, "%.2f MB" above 2^20, "%.2f KB" above 2^10, else "%d Byte".
std::string DecoderSizeText(int64_t Bytes);
// "hh:mm:ss.mmm" of microseconds; "N/A" for DecoderNoPTS.
std::string DecoderTimeStampText(int64_t Microseconds);
// "s.uuuuuu" of microseconds (with a leading "-" below zero).
std::string DecoderStartValueText(int64_t Microseconds);
// ", 25 fps", ", 29.97 fps", ", 90k tbn" ...: a frame rate or inverse time base with its unit.
std::string DecoderRateValueText(double Value, const char *Unit);
// The "Metadata:" block of a dictionary with an indent prefix; lines end with CR LF. Empty when
// the dictionary is empty or holds only "language".
std::string DecoderTagBlockText(const AVDictionary *Tags, const std::string &Prefix);
// The decoder's name for a codec: "short(long name)", else FFmpeg's own name for the id, else
// the tag as "abcd / 0x64636261" (printable) or "0x1234".
std::string DecoderCodecName(int CodecId, uint32_t CodecTag);

// The probe part: opening, stream summary, info records and the report.
class TCustomDecoder : public TFFBaseComponent {
public:
  TCustomDecoder();
  ~TCustomDecoder() override;

  // Sets the library folder and loads the probe set of libraries; on failure
  // LastErrorMessage() is the loader's error.
  bool LoadLibraries(const std::string &Folder);
  bool LibrariesLoaded() const;

  // Opens a source (any previous one is closed first). FormatName forces an input format.
  // Throws std::runtime_error when the libraries are not loaded.
  bool OpenMedia(const std::string &FileName, const std::string &FormatName = "");
  // Back to Closed: an owned context is closed, an attached one only forgotten.
  virtual void CloseMedia();
  // Takes a context opened by someone else for read-only use (no seeking, no reading).
  // The caller keeps ownership and must keep it open until CloseMedia or the next attach/open.
  virtual void AttachFormatContext(AVFormatContext *Context);
  // Recomputes FileSize, the stream counts and the first stream indexes (-1 when closed).
  virtual void UpdateStreamSummary();

  void QueryFileStreamInfo(TFileStreamInfo &Info);
  // A negative index means the first stream of the type.
  void QueryVideoStreamInfo(int StreamIndex, TVideoStreamInfo &Info);
  void QueryVideoStreamInfo(TVideoStreamInfo &Info) { QueryVideoStreamInfo(-1, Info); }
  void QueryAudioStreamInfo(int StreamIndex, TAudioStreamInfo &Info);
  void QueryAudioStreamInfo(TAudioStreamInfo &Info) { QueryAudioStreamInfo(-1, Info); }
  // The text report (CR LF after every line); empty without a source.
  std::string FileInfoText();
  bool StreamIsVideo(int StreamIndex);

  AVFormatContext *FormatContext() const { return FFormatContext; }
  bool OwnsContext() const { return FOwnsContext; }
  const std::string &ForcedFormat() const { return FForcedFormat; }
  int64_t FileSize() const { return FFileSize; }
  int StreamCount() const { return FStreamCount; }
  int ProgramCount() const { return FProgramCount; }
  int VideoStreamCount() const { return FVideoStreamCount; }
  int AudioStreamCount() const { return FAudioStreamCount; }
  int SubtitleStreamCount() const { return FSubtitleStreamCount; }
  int FirstVideoStreamIndex() const { return FFirstVideoStreamIndex; }
  int FirstAudioStreamIndex() const { return FFirstAudioStreamIndex; }
  int FirstSubtitleStreamIndex() const { return FFirstSubtitleStreamIndex; }

  void SetOnBeforeFindStreamInfo(TBeforeFindStreamInfoEvent Handler) { FOnBeforeFindStreamInfo = std::move(Handler); }
  // Scaler flags the last open found in the "sws_flags" option (default bicubic, 4).
  int ScalerFlags() const { return FScalerFlags; }
  // The open source's address asks for its pictures deinterlaced ("opendvd:" with Deinterlace=1).
  bool SourceDeinterlace() const { return FSourceDeinterlace; }
  // The subtitle stream id the open source's address chooses ("opendvd:" with SubtitleID=N), 0
  // for none: TFFDecoder draws that subtitle into its pictures.
  int SourceSubtitleID() const { return FSourceSubtitleID; }

protected:
  // Reports a problem: LastErrorMessage := Msg, logged at LibraryLevel (FFmpeg's scale).
  void Report(int LibraryLevel, const std::string &Msg);
  void ReportFmt(int LibraryLevel, const char *Fmt, ...) __attribute__((format(printf, 3, 4)));
  // Logs without touching LastErrorMessage.
  void LogFmt(int LibraryLevel, const char *Fmt, ...) __attribute__((format(printf, 3, 4)));
  // The stream's time base, repaired in place when its denominator is 0.
  static AVRational StreamTimeBase(AVStream *Stream);
  // Wall clock in microseconds.
  static int64_t Now();
  // Marks the start (and the end) of a blocking I/O operation for the interrupt callback.
  void BeginIO() { FIOStartTime.store(Now()); }
  void EndIO() { FIOStartTime.store(INT64_MAX); }

  AVFormatContext *FFormatContext = nullptr;
  bool FOwnsContext = false;
  bool FSourceDeinterlace = false;
  int FSourceSubtitleID = 0;

private:
  static int InterruptCallback(void *Opaque);
  void CreateOptionSet();
  void FreeOptionSet();
  void RecreateOptionSet() {
    FreeOptionSet();
    CreateOptionSet();
  }
  void ForgetContext();
  std::string StreamLine(int Index);

  SwsContext *FScalerOptions = nullptr;
  SwrContext *FResamplerOptions = nullptr;
  AVDictionary *FFormatOptions = nullptr;
  AVDictionary *FCodecOptions = nullptr;
  bool FOptionSetMade = false;
  int FScalerFlags = 4;

  std::string FForcedFormat;
  int64_t FFileSize = -1;
  int FStreamCount = -1;
  int FProgramCount = -1;
  int FVideoStreamCount = -1;
  int FAudioStreamCount = -1;
  int FSubtitleStreamCount = -1;
  int FFirstVideoStreamIndex = -1;
  int FFirstAudioStreamIndex = -1;
  int FFirstSubtitleStreamIndex = -1;
  TBeforeFindStreamInfoEvent FOnBeforeFindStreamInfo;
  // Start of the blocking I/O operation in progress, INT64_MAX when none; 0 cancels at once.
  std::atomic<int64_t> FIOStartTime{INT64_MAX};
};

// The frame grabber on top of the probe: stream selection, seeking, decoding and the bitmap copy.
class TFFDecoder : public TCustomDecoder {
public:
  TFFDecoder();
  ~TFFDecoder() override;

  void CloseMedia() override;
  void UpdateStreamSummary() override;

  // Position in microseconds (bytes with SeekByByte). Position 0 on a video stream seeks half a
  // frame before the start, so that the first picture is found again.
  bool SeekMedia(int64_t Position, TDecoderSeekFlags Flags = 0);
  // Decodes the next picture of the stream (-1: the stream last decoded, else the first video
  // stream). True when a new picture is ready; a still image keeps answering true with its one
  // picture. At the end the delayed pictures come out, then "stream eof reached.".
  bool DecodeVideoFrame(int StreamIndex = -1);
  // Copies the last picture into Bitmap at BitsPixel(); on failure Bitmap is a black picture of
  // the frame's size and the result false.
  bool FrameToBitmap(TBitmap &Bitmap);

  int BitsPixel() const;
  // 8, 15, 16, 24 or 32; throws std::invalid_argument "Invalid BitsPixel %d" otherwise.
  void SetBitsPixel(int Bits);
  // An "opendvd:" address with a SubtitleID other than 0 gets the subtitle shown at each picture's
  // time drawn into the picture, as conversions draw it. A DVD delivers a subtitle after the
  // pictures of its time, so the decoder reads up to SubtitleLookAheadUs of the stream ahead of a
  // picture for it (the packets read ahead are decoded next, in order), and a seek first reads
  // the subtitles of up to SubtitlePreRollUs before the position.
  static constexpr int64_t SubtitleLookAheadUs = 1000000;
  static constexpr int64_t SubtitlePreRollUs = 10000000;
  // The subtitle stream drawn into the pictures, -1 for none.
  int SubtitleStreamIndex() const { return FSubtitleStream; }
  // Deinterlace is the caller's choice for every source; an "opendvd:" address with
  // Deinterlace=1 turns it on for itself while it is open.
  bool Deinterlace() const { return FDeinterlace; }
  void SetDeinterlace(bool Value) { FDeinterlace = Value; }
  // Pictures of a stream stored with a quarter-turn rotation are turned upright (default true);
  // takes effect from the next picture.
  bool AutoRotate() const { return FAutoRotate; }
  void SetAutoRotate(bool Value) { FAutoRotate = Value; }


  int SeekStreamIndex() const { return FSeekStreamIndex; }
  int DecodeStreamIndex() const { return FDecodeStreamIndex; }
  AVRational DecodeFrameRate() const { return FDecodeFrameRate; }
  bool EndOfStream() const { return FEndOfStream; }
  bool Draining() const { return FDraining; }
  AVCodecContext *VideoCodec() const { return FVideoCodec; }

  // The last picture: format, size, key flag, FFmpeg picture type, time (microseconds from the
  // stream start, DecoderNoPTS when unknown), the raw packet values and its planes.
  int FramePixelFormat() const { return FFramePixelFormat; }
  int FrameWidth() const { return FFrameWidth; }
  int FrameHeight() const { return FFrameHeight; }
  bool FrameIsKey() const { return FFrameIsKey; }
  int FramePictureType() const { return FFramePictureType; }
  int64_t FramePTS() const { return FFramePTS; }
  int64_t FrameDTS() const { return FFrameDTS; }
  int64_t FramePacketPTS() const { return FFramePacketPTS; }
  int FrameStreamIndex() const { return FFrameStreamIndex; }
  int64_t FrameBytePosition() const { return FFrameBytePosition; }
  bool PictureReady() const { return FPictureReady; }
  int64_t PreviousPTS() const { return FPreviousPTS; }
  // Planes and line sizes of the stored picture (valid while PictureReady and until the next decode).
  const uint8_t *const *FrameData() const { return FPictureData; }
  const int *FrameLineSize() const { return FPictureLineSize; }

private:
  int SelectVideoStream(int StreamIndex);
  bool RequireOwnedSource(bool CheckImage2);
  bool OpenVideoCodec(int StreamIndex);
  void CloseVideoCodec();
  void ResetPictureInfo();
  bool ReceivePicture();
  void StorePicture(AVFrame *Frame, const AVSubtitle *Subtitle);
  void OpenSubtitles();
  void CloseSubtitles();
  void DropReadAhead();
  int ReadPacket(AVPacket *Packet);
  void DecodeSubtitlePacket(const AVPacket *Packet);
  int64_t PacketTimeUs(const AVPacket *Packet) const;
  void ReadSubtitlesFor(int64_t TimeUs);
  void PreRollSubtitles(int64_t Target, int64_t TargetUs);
  bool DeinterlacePicture(AVFrame *Frame);
  bool IsImage2() const;

  std::unique_ptr<TFormatConverter> FConverter; // picture -> bitmap at BitsPixel
  AVCodecContext *FVideoCodec = nullptr;
  int FVideoCodecStream = -1;
  AVPacket *FPacket = nullptr;
  AVFrame *FFrame = nullptr;
  // The packet last handed to the decoder (the one a picture comes out after).
  int64_t FSentPacketPTS = DecoderNoPTS;
  int64_t FSentPacketDTS = DecoderNoPTS;
  int64_t FSentPacketPos = -1;
  int FSentPacketFlags = 0;

  int FSeekStreamIndex = -1;
  int FDecodeStreamIndex = -1;
  AVRational FDecodeFrameRate{0, 0};
  bool FDeinterlace = false;
  bool FAutoRotate = true;
  std::vector<uint8_t> FDeinterlaceBuffer;
  // The chosen subtitle: its stream and decoder (tried once per source), the subtitles read and
  // the packets of the decoded stream read ahead for them, with the read error that ended the
  // look-ahead (0 for none) still to be given out after them, and the time of the last packet the
  // look-ahead read.
  bool FSubtitlesTried = false;
  int FSubtitleStream = -1;
  AVCodecContext *FSubtitleCodec = nullptr;
  std::unique_ptr<TSubtitleTimeline> FSubtitles;
  std::deque<AVPacket *> FReadAhead;
  int FReadAheadEnd = 0;
  int64_t FReadAheadUs = DecoderNoPTS;
  bool FEndOfStream = false;
  bool FDraining = false;

  int FFramePixelFormat = -1;
  int FFrameWidth = -1;
  int FFrameHeight = -1;
  bool FFrameIsKey = false;
  int FFramePictureType = 0;
  int64_t FFramePTS = DecoderNoPTS;
  int64_t FFrameDTS = DecoderNoPTS;
  int64_t FFramePacketPTS = DecoderNoPTS;
  int FFrameStreamIndex = -1;
  int64_t FFrameBytePosition = -1;
  bool FPictureReady = false;
  int64_t FPreviousPTS = DecoderNoPTS;

  // The picture copy: grows to the largest picture needed, never shrinks.
  std::vector<uint8_t> FPictureBuffer;
  uint8_t *FPictureData[4] = {};
  int FPictureLineSize[4] = {};
};

} // namespace halvex
