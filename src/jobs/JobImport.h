#pragma once
// The import of video files into the job list (`ADD_video`): each file is probed with the media
// probe, one picture 0.1 s in is decoded for the thumbnail, the item gets the current profile's
// values and is appended. Files already in the list, unreadable files, files without a picture
// and one-picture sources are left out without a message.
//
// Thread use: main thread only.
#include <functional>
#include <string>
#include <vector>

#include "jobs/AppState.h"

namespace halvex {

class TFFDecoder;
class TUserPort;
class TParameterPanel;

// Why a file was left out.
enum class TSkipReason { Duplicate, CannotOpen, NoPicture, OnePicture };
const char *SkipReasonText(TSkipReason Reason); // "already in the list", "cannot be opened" ...

struct TSkippedFile {
  std::string FileName;
  TSkipReason Reason;
};

struct TImportResult {
  bool Cancelled = false; // the question or the open dialog was declined; nothing changed
  int Added = 0;
  std::vector<TSkippedFile> Skipped;
};

// The open dialog's file types, Qt filter syntax ("text (patterns)" joined by ";;"); the last
// entry, "All Files *.*", is the one to choose at first.
std::string VideoFileFilter();

// Fields cut from the probe's text report.
struct TReportFields {
  std::string DurationText; // 8 characters 10 after "Duration:" ("" when absent)
  bool OnePicture = false;  // the report's duration is "00:00:00.040"
  std::string SizeText;     // after "File Size: " up to the end of the line, upper case
  std::string BitrateText;  // after "bitrate: " up to "," or CR, without its unit (4 characters)
};
TReportFields CutReportFields(const std::string &Report);

// A 50 x 38, 24-bit thumbnail of a picture: scaled to fit with its proportions kept, centred on
// black. An empty source gives an empty bitmap.
// PixelAspect is the width of one source pixel as shown, over its height (1 for square pixels):
// an anamorphic picture fits the thumbnail in the shape it is shown in.
void MakeThumbnail(const TBitmap &Source, TBitmap &Thumbnail, double PixelAspect = 1.0);

class TJobImport {
public:
  static constexpr int ThumbnailWidth = 50;
  static constexpr int ThumbnailHeight = 38;
  static constexpr int64_t PicturePosition = 100000; // 0.1 s in, past black lead-in frames

  // Decoder: the main window's probe (its libraries loaded). Panel may be null (no boxes).
  TJobImport(TAppState &State, TUserPort &Port, TFFDecoder &Decoder, TParameterPanel *Panel);

  // `AddVideoFiles`: asks (when the list holds DVD titles), shows the open dialog, imports.
  TImportResult AddVideoFiles();
  // The question before files replace the DVD titles of the list: true when there are none or
  // the user agrees.
  bool ConfirmDvdReplacement();
  // The import of given files (steps after the dialog): replaces DVD titles, probes and appends
  // each file, then selects item 0 and fills the boxes.
  TImportResult ImportFiles(const std::vector<std::string> &Files);

  // Probes one file into Item (everything but the list bookkeeping); false with the reason when
  // the file is to be left out. ItemNumber is the number in its output name.
  bool ProbeFile(const std::string &FileName, int ItemNumber, TDVDItem &Item, TSkipReason &Reason);

  // Called after each item is appended (its index), so the list can show it while the rest are
  // still being probed.
  std::function<void(int ItemIndex)> OnItemAdded;

private:
  TAppState &FState;
  TUserPort &FPort;
  TFFDecoder &FDecoder;
  TParameterPanel *FPanel;
};

} // namespace halvex
