#pragma once
// The conversion command builder: turns a job item, its profile values and the main window's
// boxes into the engine's two option records (input and output), with option texts in the
// command-line syntax the engine parses. One item at a time, in the main thread, when a run
// starts.
#include <set>
#include <string>

#include "engine/FFEncodeTypes.h"
#include "jobs/AppState.h"
#include "jobs/DeviceLimits.h"

namespace halvex {

enum TEncoderMediaType : int { emtVideo = 1, emtAudio = 2 };

// Short name of the encoder the media library uses by default for the container that FileName's
// extension names, for one media type. False with an error text when the library guesses no
// format ("Unable to find a suitable output format for %s"), the format has no default codec of
// that type ("No %s stream for %s") or the codec has no encoder ("Unable to find %s
// codec(encoder) for %s"). The FFmpeg libraries must be loaded (false otherwise). Any thread.
bool DefaultEncoder(const std::string &FileName, int MediaType, std::string &EncoderName, std::string &Error);
// The name alone, empty on failure.
std::string DefaultEncoderName(const std::string &FileName, int MediaType);
// "libfaac" when the media library has an encoder of that name, else "aac".
std::string AacEncoderName();
// "libsvtav1" unless the media library lacks it and has "libaom-av1".
std::string Av1EncoderName();
// Number of processors the system reports (at least 1).
int CpuCount();
// An output name's stem shortened (on a UTF-8 character boundary, keeping a "_Output_N" tail) so
// that stem + Ext, a later "_(new_N)" and the engine's temporary suffix fit one folder entry.
std::string FitStem(const std::string &Stem, const std::string &Ext);

class TCommandBuilder {
public:
  // State gives the run's flags (DvdMode, MergeMode), the boxes, the output folder (`EDIT1`) and
  // receives ThreadDemand. The builder keeps a reference; State must outlive it.
  explicit TCommandBuilder(TAppState &State);

  // Begins a run: output names given to earlier items are forgotten.
  void BeginRun() { FGivenNames.clear(); }

  // Input record: the source and " -ss <start>" (with " -vn" first for audio-only containers).
  TInputOptions BuildInputOptions(const TDVDItem &Item) const;

  // Output record. Writes into the item too: -1 target sizes become the source's, the encoder
  // choices are normalised and HasEffects is set. Adds the item's processor demand to
  // State.ThreadDemand. The output file is never an existing file nor one given to an earlier
  // item since BeginRun(): "_(new_n)" is appended to the name as needed. False only when the
  // option text would be empty.
  bool BuildOutputOptions(TDVDItem &Item, TOutputOptions &Options);

  // Processor count used for "-threads" and ThreadDemand (tests pin it; default CpuCount()).
  int CpuCountValue;

private:
  std::string OutputFileName(const TDVDItem &Item, const std::string &Ext);

  TAppState &FState;
  std::set<std::string> FGivenNames;
};

} // namespace halvex
