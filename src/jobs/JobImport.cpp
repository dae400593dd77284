/*
 * Turns a list of file names into job items, going from dialog to probe to list. AddVideoFiles
 * puts the DVD question first, then the open dialog, and hands the chosen names to ImportFiles,
 * which probes them one at a time through the single shared decoder. ProbeFile builds an item from
 * three sources: the decoder's stream queries, fields cut from its text report, and the current
 * profile. An item joins FState.JobList only after its probe has succeeded, so a rejected file
 * leaves just an entry in the result's Skipped list.
 */
#include "jobs/JobImport.h"

#include <algorithm>
#include <cmath>
#include <filesystem>

#include "jobs/JobListControl.h"
#include "jobs/NumberText.h"
#include "jobs/ProfileValues.h"
#include "media/FFDecode.h"
#include "platform/MainThread.h"
#include "platform/UserPort.h"

namespace halvex {

namespace {

// Changes ASCII letters only, whatever the locale; bytes of accented or multi-byte characters pass
// through as they are.
std::string Upper(std::string Text) {
  for (auto &c : Text)
    if (c >= 'a' && c <= 'z')
      c = static_cast<char>(c - 'a' + 'A');
  return Text;
}

std::string Lower(std::string Text) {
  for (auto &c : Text)
    if (c >= 'A' && c <= 'Z')
      c = static_cast<char>(c - 'A' + 'a');
  return Text;
}

// Strips blanks only, not tabs or line ends. A text of blanks alone gives "", because b runs up to
// e and the second loop then stops at once.
std::string Trim(const std::string &Text) {
  size_t b = 0, e = Text.size();
  while (b < e && Text[b] == ' ')
    ++b;
  while (e > b && Text[e - 1] == ' ')
    --e;
  return Text.substr(b, e - b);
}

// Text from Start up to the first of Stops, looked for at most Limit characters after Anchor.
std::string CutUpTo(const std::string &Report, size_t Anchor, size_t Start, const char *Stops, size_t Limit) {
  if (Start > Report.size())
    return "";
  // The limit counts from Anchor, not from Start, so the label itself uses up part of it: with the
  // label at p, Start at p + 11 and a limit of 50, at most 39 characters are returned. A stop
  // character beyond the window counts as not found.
  const size_t window = std::min(Report.size(), Anchor + Limit);
  size_t end = Report.find_first_of(Stops, Start);
  if (end == std::string::npos || end > window)
    end = window;
  return end > Start ? Report.substr(Start, end - Start) : "";
}

} // namespace

const char *SkipReasonText(TSkipReason Reason) {
  switch (Reason) {
  case TSkipReason::Duplicate:
    return "already in the list";
  case TSkipReason::CannotOpen:
    return "cannot be opened";
  case TSkipReason::NoPicture:
    return "has no picture";
  case TSkipReason::OnePicture:
    return "is a single picture";
  }
  // Reached only for a value outside the enumeration. The texts are literals, so the caller must
  // not free them.
  return "";
}

std::string VideoFileFilter() {
  static const char *const types[][2] = {
      {"AVI *.avi;*.avm;*.avs", "*.avi;*.avm;*.avs"},
      {"MPEG *.mpg;*.mpeg;*.m1v;*.mp2;*.DAT", "*.mpg;*.mpeg;*.m1v;*.mp2;*.DAT"},
      {"Windows Media *.wmv;*.wm;*.asf", "*.wmv;*.wm;*.asf"},
      {"DVD *.vob", "*.vob"},
      {"MicroSoft TV *.dvr-ms", "*.dvr-ms"},
      {"RealMedia *.rm;*.rmvb", "*.rm;*.rmvb"},
      {"Flash Video *.flv;*.swf", "*.flv;*.swf"},
      {"QuickTime *.mov", "*.mov"},
      {"Other Video Files *.mp4;*.3gp;*.mkv;*.ogm;*.ts;*.tp;*.ifo;*.nsv;*.m2ts;*.mts",
       "*.mp4;*.3gp;*.mkv;*.ogm;*.ts;*.tp;*.ifo;*.nsv;*.m2ts;*.mts"},
      {"All Supported Video Files  "
       "*.AVI;*.AVM;*.ASF;*.WMV;*.AVS;*.FLV;*.SWF;*.MKV;*.MOV;*.3GP;*.MP4;*.MPG;*.MPEG;*.DAT;*.OGM;*.VOB;*.RM;*.RMVB;"
       "*.TS;*.TP;*.IFO;*.NSV;*.M2TS;*.MTS",
       "*.AVI;*.AVM;*.ASF;*.WMV;*.AVS;*.FLV;*.SWF;*.MKV;*.MOV;*.3GP;*.MP4;*.MPG;*.MPEG;*.DAT;*.OGM;*.VOB;*.RM;*.RMVB;"
       "*.TS;*.TP;*.IFO;*.NSV;*.M2TS;*.MTS"},
      {"All Files *.*", "*"},
  };
  std::string filter;
  for (const auto &t : types) {
    std::string patterns = t[1];
    // Qt separates the patterns inside the brackets with blanks and whole entries with ";;". The
    // single semicolons in the visible text do not split an entry: the first one becomes "AVI
    // *.avi;*.avm;*.avs (*.avi *.avm *.avs)".
    std::replace(patterns.begin(), patterns.end(), ';', ' ');
    if (!filter.empty())
      filter += ";;";
    filter += std::string(t[0]) + " (" + patterns + ")";
  }
  return filter;
}

TReportFields CutReportFields(const std::string &Report) {
  TReportFields f;
  if (const size_t p = Report.find("Duration:"); p != std::string::npos) {
    // The offset of 10 is the nine characters of "Duration:" and one blank. From "00:01:23.450"
    // the text kept below is "00:01:23"; the fraction matters only for the one-picture test.
    f.OnePicture = Report.compare(p + 10, 12, "00:00:00.040") == 0 && Report.size() >= p + 22;
    if (p + 10 <= Report.size())
      f.DurationText = Report.substr(p + 10, 8);
  }
  if (const size_t p = Report.find("File Size:"); p != std::string::npos)
    f.SizeText = Upper(CutUpTo(Report, p, p + 11, "\r", 50));
  if (const size_t p = Report.find("bitrate: "); p != std::string::npos) {
    std::string rate = CutUpTo(Report, p, p + 9, ",\r", 50);
    // Dropping four characters leaves the blank before the unit: "1500 kb/s" becomes "1500 ", so
    // ProbeFile trims the text before reading the number. A text of four characters or fewer gives
    // "".
    f.BitrateText = rate.size() > 4 ? rate.substr(0, rate.size() - 4) : "";
  }
  return f;
}

void MakeThumbnail(const TBitmap &Source, TBitmap &Thumbnail, double PixelAspect) {
  constexpr int W = TJobImport::ThumbnailWidth, H = TJobImport::ThumbnailHeight;
  // Only 24 and 32 bits per pixel can be averaged below, where a pixel is read as three colour
  // bytes; other depths give an empty bitmap, like an empty source. Source and Thumbnail must be
  // different objects, as Thumbnail is resized before Source is read.
  if (Source.Empty() || (Source.BitsPixel() != 24 && Source.BitsPixel() != 32)) {
    Thumbnail = TBitmap();
    return;
  }
  Thumbnail.SetSize(W, H, 24);
  Thumbnail.Clear(0);
  // Written as a negated range so that NaN, which fails both comparisons, also falls back to
  // square pixels.
  if (!(PixelAspect > 0.01 && PixelAspect < 100))
    PixelAspect = 1.0;
  const double shownWidth = Source.Width() * PixelAspect;
  // The smaller of the two ratios makes both sides fit. For 1920x1080 with square pixels they are
  // 0.026 and 0.035, so the picture becomes 50x28 and starts 5 rows down.
  const double scale = std::min(W / shownWidth, static_cast<double>(H) / Source.Height());
  const int dw = std::clamp(static_cast<int>(std::lround(shownWidth * scale)), 1, W);
  // The lower bound of 1 keeps a very wide or very tall picture visible as a thin strip where
  // rounding would give 0.
  const int dh = std::clamp(static_cast<int>(std::lround(Source.Height() * scale)), 1, H);
  const int ox = (W - dw) / 2, oy = (H - dh) / 2;
  const int bpp = Source.BitsPixel() / 8;
  // Each thumbnail pixel is the average of the source area it covers.
  for (int y = 0; y < dh; ++y) {
    const int sy0 = y * Source.Height() / dh;
    // At least one source row is taken even when the source is smaller than the thumbnail. With 10
    // rows spread over 38, row 0 would otherwise cover rows 0 to 0 and the average would divide by
    // zero; sx1 does the same for columns.
    const int sy1 = std::max(sy0 + 1, (y + 1) * Source.Height() / dh);
    uint8_t *out = Thumbnail.ScanLine(oy + y) + ox * 3;
    for (int x = 0; x < dw; ++x) {
      const int sx0 = x * Source.Width() / dw;
      const int sx1 = std::max(sx0 + 1, (x + 1) * Source.Width() / dw);
      uint64_t sum[3] = {0, 0, 0};
      for (int sy = sy0; sy < sy1; ++sy) {
        const uint8_t *in = Source.ScanLine(sy) + sx0 * bpp;
        for (int sx = sx0; sx < sx1; ++sx, in += bpp)
          for (int c = 0; c < 3; ++c)
            sum[c] += in[c];
      }
      const uint64_t n = static_cast<uint64_t>(sy1 - sy0) * static_cast<uint64_t>(sx1 - sx0);
      for (int c = 0; c < 3; ++c)
        out[x * 3 + c] = static_cast<uint8_t>(sum[c] / n);
    }
  }
}

TJobImport::TJobImport(TAppState &State, TUserPort &Port, TFFDecoder &Decoder, TParameterPanel *Panel)
    : FState(State), FPort(Port), FDecoder(Decoder), FPanel(Panel) {}

// The message box is shown only when the list holds items and DvdMode is set; otherwise the answer
// is true without asking.
bool TJobImport::ConfirmDvdReplacement() {
  return FState.JobList.empty() || !FState.DvdMode ||
         FPort.MessageBox("If you want load video, you must remove current DVD title.\rAre you sure remove current "
                          "DVD title?",
                          "Tip", TMsgButtons::YesNo, TMsgIcon::Question) == TMsgResult::Yes;
}

// The question has to come from here, since ImportFiles clears DVD titles without asking.
// Declining either step returns before the list is touched.
TImportResult TJobImport::AddVideoFiles() {
  TImportResult result;
  if (!ConfirmDvdReplacement()) {
    result.Cancelled = true;
    return result;
  }
  std::vector<std::string> files;
  if (!FPort.OpenFiles("Open", VideoFileFilter(), files)) {
    result.Cancelled = true;
    return result;
  }
  return ImportFiles(files);
}

bool TJobImport::ProbeFile(const std::string &FileName, int ItemNumber, TDVDItem &Item, TSkipReason &Reason) {
  if (!FDecoder.OpenMedia(FileName)) {
    Reason = TSkipReason::CannotOpen;
    return false;
  }
  // Closes the media on every return from here on, so the decoder is free for the next file. It is
  // set up only after OpenMedia has succeeded.
  struct TCloser {
    TFFDecoder &Decoder;
    ~TCloser() { Decoder.CloseMedia(); }
  } closer{FDecoder};
  // The seek may fail on sources that cannot seek; what counts is a picture.
  FDecoder.SeekMedia(PicturePosition, 0);
  if (!FDecoder.DecodeVideoFrame(-1)) {
    Reason = TSkipReason::NoPicture;
    return false;
  }
  const std::string report = FDecoder.FileInfoText();
  const TReportFields fields = CutReportFields(report);
  if (fields.OnePicture) {
    Reason = TSkipReason::OnePicture;
    return false;
  }
  TFileStreamInfo fileInfo;
  FDecoder.QueryFileStreamInfo(fileInfo);
  Item.SourceFile = FileName;
  Item.Checked = true;
  Item.Duration = fileInfo.Duration;
  Item.DurationText = fields.DurationText;
  Item.SizeText = fields.SizeText;
  // Taken from the first picture, before the decoder is moved on for the thumbnail.
  const int pictureWidth = FDecoder.FrameWidth(), pictureHeight = FDecoder.FrameHeight();

  // Thumbnail from the next picture.
  FDecoder.DecodeVideoFrame(-1);
  TBitmap picture;
  FDecoder.SetBitsPixel(32);
  TVideoStreamInfo videoInfo;
  FDecoder.QueryVideoStreamInfo(videoInfo);
  if (FDecoder.FrameToBitmap(picture))
    MakeThumbnail(picture, Item.Thumbnail, videoInfo.SampleAspectRatio > 0 ? videoInfo.SampleAspectRatio : 1.0);
  else
    Item.Thumbnail = TBitmap();

  // The chosen profile's values.
  if (FState.Catalogue.IsValidIndex(FState.CurrentProfile))
    ApplyProfileToItem(Item, FState.Catalogue[FState.CurrentProfile], FState.CurrentProfile);

  Item.SourceWidth = pictureWidth;
  Item.SourceHeight = pictureHeight;
  Item.TitleInfo.SetTitleWidth(pictureWidth);
  Item.TitleInfo.SetTitleHeight(pictureHeight);
  Item.TitleInfo.SetTitleAspect(TTitleInfo::UnknownAspect);
  Item.Volume = -1;
  Item.Progress = 0;
  Item.TimeText.clear();
  Item.ProgressDone = Item.ProgressTotal = 0;
  Item.HasVideo = FDecoder.VideoStreamCount() > 0;
  Item.HasAudio = FDecoder.AudioStreamCount() > 0;

  TVideoStreamInfo video;
  FDecoder.QueryVideoStreamInfo(-1, video);
  TAudioStreamInfo audio;
  if (Item.HasAudio)
    FDecoder.QueryAudioStreamInfo(-1, audio);

  // Source video rate: the stream's own when plausible, else the container's from the report.
  std::string rate = fields.BitrateText;
  // A stream rate of 1500000 gives "1500" and is stored as 1500000; anything below a whole kbit/s
  // is lost. Outside the range the report's text stands, and if that is not a number the rate
  // becomes 1000000 bit/s.
  if (video.BitRate > 1000 && video.BitRate < 9000000)
    rate = std::to_string(video.BitRate / 1000);
  int64_t kbps = 0;
  Item.SourceBitrate = TextToInteger(Trim(rate), kbps) ? 1000 * kbps : 1000 * 1000;

  Item.SourceVideoCodec = Lower(video.CodecName);
  Item.SourceAudioCodec = Lower(audio.CodecName);
  Item.SourceFrameRate =
      video.FrameRate.den != 0 ? static_cast<double>(video.FrameRate.num) / video.FrameRate.den : 0;
  Item.SourceSampleRate = audio.SampleRate;
  Item.SourceAudioBitrate = audio.BitRate;
  Item.SourceChannels = audio.Channels;

  // Display aspect of stream 0.
  TVideoStreamInfo first;
  // When stream 0 is not a video stream, the defaults of first are used in the steps below.
  if (FDecoder.StreamCount() > 0 && FDecoder.StreamIsVideo(0))
    FDecoder.QueryVideoStreamInfo(0, first);
  // From the exact ratio rather than its single-precision quotient (1.33333337306976).
  const double displayAspect = first.DisplayAspectRatio == -1.0f || first.DisplayAspect.den == 0
                                   ? first.DisplayAspectRatio
                                   : static_cast<double>(first.DisplayAspect.num) / first.DisplayAspect.den;
  std::string aspect = NumberText(displayAspect);
  if (aspect == "-1")
    aspect = "0";
  // Without a stated aspect the frame's own proportions are used, which assumes square pixels:
  // 720x576 gives 1.25.
  if (aspect == "0" && pictureHeight > 0)
    aspect = NumberText(static_cast<double>(pictureWidth) / pictureHeight);
  Item.SourceAspect = aspect;

  // Must follow both the profile and the source rates: a rate of -1 (Smart Fit) is estimated with
  // the source's rate.
  Item.EstimatedSize =
      EstimateOutputSize(Item, Item.VideoBitrate == -1 ? Item.SourceBitrate : Item.VideoBitrate,
                         Item.AudioBitrate == -1 ? Item.SourceAudioBitrate : Item.AudioBitrate);
  Item.StatusText = "Ready";

  std::string name = std::filesystem::path(FileName).filename().string();
  // The extension stays in the name with its dot replaced: "clip.part1.avi" as item 3 gives
  // "clip_part1_avi_Output_3".
  std::replace(name.begin(), name.end(), '.', '_');
  Item.OutputName = Item.OutputNameW = name + "_Output_" + std::to_string(ItemNumber);

  std::string ext = std::filesystem::path(FileName).extension().string();
  Item.SourceExt = Upper(ext.empty() ? ext : ext.substr(1));
  Item.TrimStart = 0;
  // An end equal to the duration is what IsTrimmed() takes as untrimmed.
  Item.TrimEnd = Item.Duration;
  return true;
}

TImportResult TJobImport::ImportFiles(const std::vector<std::string> &Files) {
  TImportResult result;
  FPort.SetBusy(true);
  // Ends the busy state on every way out, exceptions included.
  struct TBusy {
    TUserPort &Port;
    ~TBusy() { Port.SetBusy(false); }
  } busy{FPort};
  if (FState.DvdMode) {
    FState.JobList.clear();
    FState.CurrentItem = -1;
  }
  FState.DvdMode = false;
  for (const auto &file : Files) {
    if (IsMainThread())
      ProcessPendingMessages();
    // Names are compared exactly, so another spelling of the same path counts as a different file.
    // Items added earlier in this call are in the list too, so a name given twice is skipped the
    // second time.
    const bool duplicate = std::any_of(FState.JobList.begin(), FState.JobList.end(),
                                       [&file](const auto &item) { return item->SourceFile == file; });
    if (duplicate) {
      result.Skipped.push_back({file, TSkipReason::Duplicate});
      continue;
    }
    auto item = std::make_unique<TDVDItem>();
    TSkipReason reason = TSkipReason::CannotOpen;
    // The number comes from the list's length, so skipped files use none up.
    if (!ProbeFile(file, FState.ItemCount() + 1, *item, reason)) {
      result.Skipped.push_back({file, reason});
      continue;
    }
    FState.JobList.push_back(std::move(item));
    if (OnItemAdded)
      OnItemAdded(FState.ItemCount() - 1);
    ++result.Added;
  }
  // Also runs when no file was added but earlier items remain; the boxes then show the first item
  // of the list, not the first new one.
  if (!FState.JobList.empty()) {
    if (FPanel) {
      FState.Updating = true;
      FPanel->FillBoxes(FState.CurrentProfile, *FState.JobList.front());
      FState.Updating = false;
    }
    EnterFileListState(FState, FPort);
  }
  return result;
}

} // namespace halvex
