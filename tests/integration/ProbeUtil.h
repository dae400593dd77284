#pragma once
// Probing of conversion results for the integration tests: container, streams, codecs, sizes,
// durations, and a full decode of every audio and video packet (a file that decodes to its end
// without errors counts as playable).
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace halvex::probe {

struct TProbedStream {
  std::string Type;  // "video", "audio", "subtitle", "data", ...
  std::string Codec; // codec name, e.g. "h264", "mpeg4", "aac", "mp3"
  int Width = 0;
  int FieldOrder = 0;        // AVFieldOrder as the container states it (0 unknown, 1 progressive)
  int Rotation = 0;          // degrees clockwise the stored pictures are shown turned (0: none)
  int Height = 0;
  int SampleRate = 0;
  int Channels = 0;
  double FrameRate = 0;      // average frame rate (video), 0 when unknown
  int64_t BitRate = 0;       // bit/s as the container states it, 0 when unknown
  int Packets = 0;           // packets read
  int DecodedFrames = 0;     // video pictures or audio frames decoded (0 for other types)
  int64_t DecodedSamples = 0; // audio samples decoded, per channel (what a player plays)
  int64_t DurationSamples = -1; // audio: the length the container states, in samples; -1 unknown
  int DecodeErrors = 0;      // packets or frames the decoder refused
  int64_t EndUs = 0;         // end of the last packet (pts + duration), microseconds from the start
  std::map<std::string, std::string> Tags; // the stream's metadata, keys in lower case
};

struct TProbeResult {
  bool Opened = false;
  std::string Error;         // why the file could not be opened
  std::string Format;        // short demuxer name, e.g. "mov,mp4,m4a,3gp,3g2,mj2", "avi", "mp3"
  int64_t DurationUs = -1;   // container duration, -1 when unknown
  int64_t StartUs = INT64_MIN; // container start time, INT64_MIN when unknown
  int64_t FileSize = 0;
  bool ReadToEnd = false;    // every packet was read without a read error
  std::vector<TProbedStream> Streams;

  // The first stream of a type, or nullptr.
  const TProbedStream *First(const std::string &Type) const;
  int Count(const std::string &Type) const;
};

// Loads the FFmpeg libraries once (aborts the test run with a message when that fails).
void EnsureLibraries();

// Opens and reads the whole file; with DecodeAll the audio and video packets are also decoded.
TProbeResult ProbeMedia(const std::string &FileName, bool DecodeAll = true);

// Helpers for locating test data and making unique temp folders.
std::string FixturePath(const std::string &Name);   // $HALVEX_FIXTURES/Name
std::string ProgramDir();                            // $HALVEX_PROGRAM_DIR
std::string MakeTempDir(const std::string &Tag);     // a fresh folder under the system temp dir
void RemoveTree(const std::string &Path);

// A text quoted for /bin/sh.
std::string ShellQuote(const std::string &Arg);

// What a shell command printed and how it ended (-1: did not start or did not exit normally).
struct TCommandResult {
  int Status = -1;
  std::string Out, Err;
};

// Runs Command through /bin/sh with no input; standard output is captured, standard error goes
// through ErrFile (read back and removed) unless the command redirects it itself (ErrFile "").
TCommandResult RunCommand(const std::string &Command, const std::string &ErrFile);

// Runs build/bin/halvex with the arguments, as RunCommand does.
TCommandResult RunHalvexCommand(const std::vector<std::string> &Args, const std::string &ErrFile);

} // namespace halvex::probe
