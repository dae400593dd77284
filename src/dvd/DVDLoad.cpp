/*
 * Turns the titles of a DVD drive, folder or ISO file into job list items and reopens the preview
 * when a track or deinterlace choice changes. A source picker sets FState.DvdSource;
 * DVD_ButtonClick then reads each title into an item, which FillTitleItem completes with the help
 * of ProbeTitle and the decoder. The choices live in each item's DvdSelection, and ItemAddress
 * composes the address to open from them. Loading and reopening both process pending messages, so
 * handlers can run in between; they rely on FState.CurrentItem and FState.Updating to know when to
 * stay idle.
 */
#include "dvd/DVDLoad.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <memory>

#include "dvd/DVDPlugIn.h"
#include "jobs/JobImport.h"
#include "jobs/NumberText.h"
#include "jobs/ProfileValues.h"
#include "media/FFDecode.h"
#include "platform/Bitmap.h"
#include "platform/MainThread.h"
#include "platform/Text.h"
#include "platform/UserPort.h"
#include "shell/Settings.h"

namespace halvex {

namespace {

constexpr int ProbeAudioChannels = 2; // the loading probe always asks for stereo
// Assumed audio rates in bit/s, chosen by channel count in ProbeTitle rather than measured: 0 to 2
// channels count as 128000, three or more as 384000.
constexpr int64_t StereoAudioBitrate = 128000;
constexpr int64_t SurroundAudioBitrate = 384000;

// A 5 x 7 font for the thumbnail's texts ("Title 12", "01:23:45"): one row per byte, bit 4 left.
struct TGlyph {
  char Char;
  uint8_t Rows[7];
};
// Holds just the letters of "Title", the digits and the colon. DrawText draws nothing for other
// characters, the space among them, so a new text may need new glyphs.
constexpr TGlyph Glyphs[] = {
    {'T', {0x1F, 0x04, 0x04, 0x04, 0x04, 0x04, 0x04}}, {'i', {0x04, 0x00, 0x0C, 0x04, 0x04, 0x04, 0x0E}},
    {'t', {0x08, 0x08, 0x1C, 0x08, 0x08, 0x09, 0x06}}, {'l', {0x0C, 0x04, 0x04, 0x04, 0x04, 0x04, 0x0E}},
    {'e', {0x00, 0x00, 0x0E, 0x11, 0x1F, 0x10, 0x0E}}, {':', {0x00, 0x0C, 0x0C, 0x00, 0x0C, 0x0C, 0x00}},
    {'0', {0x0E, 0x11, 0x13, 0x15, 0x19, 0x11, 0x0E}}, {'1', {0x04, 0x0C, 0x04, 0x04, 0x04, 0x04, 0x0E}},
    {'2', {0x0E, 0x11, 0x01, 0x02, 0x04, 0x08, 0x1F}}, {'3', {0x1F, 0x02, 0x04, 0x02, 0x01, 0x11, 0x0E}},
    {'4', {0x02, 0x06, 0x0A, 0x12, 0x1F, 0x02, 0x02}}, {'5', {0x1F, 0x10, 0x1E, 0x01, 0x01, 0x11, 0x0E}},
    {'6', {0x06, 0x08, 0x10, 0x1E, 0x11, 0x11, 0x0E}}, {'7', {0x1F, 0x01, 0x02, 0x04, 0x08, 0x08, 0x08}},
    {'8', {0x0E, 0x11, 0x11, 0x0E, 0x11, 0x11, 0x0E}}, {'9', {0x0E, 0x11, 0x11, 0x0F, 0x01, 0x02, 0x0C}},
};
// Five columns of glyph and one empty column between characters.
constexpr int GlyphAdvance = 6;

std::string Lower(std::string Text) {
  // The cast to unsigned char matters: std::tolower is undefined for negative values, which a
  // plain char above 127 can have.
  for (char &c : Text)
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return Text;
}

// Clips to the bitmap, so callers may draw over the edge. The bitmap must have 24 bits per pixel,
// as three bytes are written, blue first.
void PutPixel(TBitmap &B, int X, int Y, uint8_t R, uint8_t G, uint8_t Bl) {
  if (X < 0 || Y < 0 || X >= B.Width() || Y >= B.Height())
    return;
  uint8_t *p = B.ScanLine(Y) + 3 * X;
  p[0] = Bl;
  p[1] = G;
  p[2] = R;
}

void DrawText(TBitmap &B, int X, int Y, const std::string &Text) {
  for (char c : Text) {
    for (const TGlyph &g : Glyphs) {
      if (g.Char != c)
        continue;
      for (int row = 0; row < 7; ++row)
        for (int col = 0; col < 5; ++col)
          if (g.Rows[row] & (0x10 >> col))
            PutPixel(B, X + col, Y + row, 255, 255, 255);
    }
    // Advances for unknown characters too, which is how a space gets its width: in "Title 12"
    // drawn from X = 15, the "1" starts at 15 + 6 * 6 = 51.
    X += GlyphAdvance;
  }
}

// The bit rate text of the probe's report, the video stream's rate when plausible; bit/s.
int64_t TitleBitrate(const std::string &ReportRate, int64_t VideoRate) {
  // Works in kbit/s, as the report does, and converts at the end. A VideoRate of 6000000 gives
  // "6000" and so 6000000; one of 9800000 is out of range and used only when the report has no
  // text.
  std::string text = ReportRate;
  if ((VideoRate > 1000 && VideoRate < 9000000) || text.empty())
    text = std::to_string(VideoRate / 1000);
  int64_t kbps = 0;
  // Text that is no number counts as 1000 kbit/s. An empty report with a VideoRate of 0 does not
  // end here: it becomes "0" and yields 0.
  if (!TextToInteger(TrimBlanks(text), kbps))
    kbps = 1000;
  return std::min<int64_t>(kbps * 1000, TDvdLoader::MaxSourceBitrate);
}

} // namespace

// The panel is filled first, then the texts, and the frame last, so that the frame overdraws
// whatever reaches it. Five pixels on each side stay as Clear left them.
void MakeTitleThumbnail(int TitleNumber, const std::string &DurationText, TBitmap &Thumbnail) {
  const int w = TDvdLoader::ThumbnailWidth, h = TDvdLoader::ThumbnailHeight;
  Thumbnail.SetSize(w, h, 24);
  Thumbnail.Clear(0);
  for (int y = 5; y < h - 5; ++y)
    for (int x = 5; x < w - 5; ++x)
      PutPixel(Thumbnail, x, y, 0, 100, 0);
  DrawText(Thumbnail, 15, 11, "Title " + std::to_string(TitleNumber));
  DrawText(Thumbnail, 11, 25, DurationText);
  for (int x = 5; x < w - 5; ++x) {
    PutPixel(Thumbnail, x, 5, 200, 200, 200);
    PutPixel(Thumbnail, x, h - 6, 200, 200, 200);
  }
  for (int y = 5; y < h - 5; ++y) {
    PutPixel(Thumbnail, 5, y, 200, 200, 200);
    PutPixel(Thumbnail, w - 6, y, 200, 200, 200);
  }
}

// Panel, Settings and View may be null, and each use is guarded: without settings all titles are
// loaded unless the dialog says otherwise, and without a view there is neither dialog nor
// progress.
TDvdLoader::TDvdLoader(TAppState &State, TUserPort &Port, TFFDecoder &Decoder, TParameterPanel *Panel,
                       const TSettings *Settings, TDvdLoadView *View)
    : FState(State), FPort(Port), FDecoder(Decoder), FPanel(Panel), FSettings(Settings), FView(View) {}

// ---- source menu ----

std::vector<TDvdMenuEntry> TDvdLoader::BuildSourceMenu(const std::vector<std::string> &Drives) {
  std::vector<TDvdMenuEntry> menu;
  if (Drives.empty()) {
    menu.push_back({"No DVD Device found", false, {}});
  } else {
    menu.push_back({"Select DVD Device", true, Drives});
    // Building the menu also selects: the first drive replaces any source chosen before. With no
    // drives the source stays as it is.
    FState.DvdSource = Drives.front();
  }
  menu.push_back({"", true, {}});
  menu.push_back({"Select DVD Folder", true, {}});
  menu.push_back({"Select ISO File", true, {}});
  return menu;
}

void TDvdLoader::SelectDrive(const std::string &Caption) {
  std::string source = Caption;
  source.erase(std::remove(source.begin(), source.end(), '&'), source.end()); // the accelerator mark
  FState.DvdSource = source;
}

bool TDvdLoader::SelectFolder() {
  // The last folder is the dialog's starting value. Cancelling or an empty answer leaves both it
  // and the source untouched.
  std::string folder = LastDvdFolder;
  if (!FPort.ChooseFolder("Select DVD Folder", folder) || folder.empty())
    return false;
  LastDvdFolder = folder;
  FState.DvdSource = folder;
  return true;
}

bool TDvdLoader::SelectIsoFile() {
  std::vector<std::string> files;
  if (!FPort.OpenFiles("Select ISO File", "ISO Files (*.iso);;All Files (*.*)", files) || files.empty())
    return false;
  // Only the first file counts, even if the dialog returns several.
  FState.DvdSource = files.front();
  return true;
}

// ---- loading ----

std::string TDvdLoader::ItemAddress(int Index, int FromChapter) const {
  const TDVDItem &item = FState.Item(Index);
  // The row is not the title number when only the longest title was loaded: title 5 may sit at
  // index 0, and DvdTitle then keeps the address on title 5. Index + 1 serves items that have no
  // title number.
  const int title = item.DvdTitle > 0 ? item.DvdTitle : Index + 1;
  return ComposeDvdAddress(FState.DvdSource, title, FromChapter, item.DvdSelection.ToChapter,
                           item.DvdSelection.AudioID, item.DvdSelection.SubtitleID, item.DvdSelection.AudioChannels,
                           item.DvdSelection.Deinterlace);
}

// Declined and NoTitles leave the list alone. Loaded is also returned when the load was stopped or
// no title could be read, so a caller must look at JobList to tell. A list that already comes from
// a DVD is replaced without asking.
TDvdLoadResult TDvdLoader::DVD_ButtonClick() {
  // 1. Files in the list go only when the user agrees.
  if (!FState.JobList.empty() && !FState.DvdMode &&
      FPort.MessageBox("If you want load DVD, you must remove current video.\rAre you sure remove current video?",
                       "Tip", TMsgButtons::YesNo, TMsgIcon::Question) != TMsgResult::Yes)
    return TDvdLoadResult::Declined;

  // 2-3. Count the titles (the busy window shows meanwhile); none leaves everything as it was.
  // The busy window goes before any dialog: it stays on top and would hide the dialog.
  FPort.SetBusy(true);
  int titleCount = 0;
  try {
    titleCount = DVDTitleCount(FState.DvdSource);
  } catch (...) {
    // Without this an exception from the count would leave the busy window up.
    FPort.SetBusy(false);
    throw;
  }
  FPort.SetBusy(false);
  if (titleCount < 1) {
    FPort.MessageBox("No DVD title(s) found. Maybe not a valid DVD.", "Message", TMsgButtons::Ok,
                     TMsgIcon::Information);
    return TDvdLoadResult::NoTitles;
  }

  // 4. The load mode.
  bool allMovies = FSettings ? FSettings->LoadDVDMode() : true;
  // A true LoadDVDTip means "don't show again": it is the dialog's dontShow answer, stored below.
  const bool skipDialog = FSettings ? FSettings->LoadDVDTip() : false;
  if (!skipDialog && FView) {
    bool chosen = allMovies, dontShow = false;
    if (FView->LoadModeDialog(chosen, dontShow)) {
      if (FSettings) {
        FSettings->WriteLoadDVDMode(chosen);
        FSettings->WriteLoadDVDTip(dontShow);
      }
      // Takes effect only without settings; with them the mode is read back from the settings
      // below.
      allMovies = chosen;
    }
  }
  if (FSettings)
    allMovies = FSettings->LoadDVDMode();

  // 5. The titles replace the list.
  FState.DvdMode = true;
  FState.JobList.clear();
  // Messages processed during the load can call the change handlers; an index of -1 makes them
  // return instead of touching a half-built list.
  FState.CurrentItem = -1;

  // 6-7. The label for output names; the longest title.
  const std::string label = DVDVolumeLabel(FState.DvdSource);
  // A first pass over all titles, since the longest must be known before any item is built. Titles
  // that cannot be read are left out here and again in the second pass.
  double maxDuration = 0;
  for (int i = 0; i < titleCount; ++i) {
    TTitleInfo scratch;
    if (DVDReadTitle(i, scratch))
      maxDuration = std::max(maxDuration, scratch.TitleDuration());
  }

  // 8-9. One item per title (or per longest title), with the progress window.
  FLoadCancelled = false;
  if (FView)
    FView->ShowProgress(allMovies ? titleCount : 1);
  for (int i = 0; i < titleCount && !FLoadCancelled; ++i) {
    if (FView) {
      if (allMovies)
        FView->Progress(i, "Add: " + std::to_string(i) + " / " + std::to_string(titleCount));
      else
        FView->Progress(1, "Add: 1 / 1");
    }
    // Lets a cancel arrive before the next title is read, which is why the flag is tested again
    // right after. Items added so far stay in the list.
    ProcessPendingMessages();
    if (FLoadCancelled)
      break;
    auto item = std::make_unique<TDVDItem>();
    if (!DVDReadTitle(i, *item))
      continue;
    // An exact comparison works because maxDuration is one of these very values, not a computed
    // one. Titles that tie for longest all pass: two of 5400 s give two items.
    if (!allMovies && item->TitleInfo.TitleDuration() != maxDuration)
      continue;
    FillTitleItem(*item, i, maxDuration, label);
    FState.JobList.push_back(std::move(item));
    ProcessPendingMessages();
  }

  // 10-12. The list, the preview address and the boxes.
  if (FView)
    FView->CloseProgress();
  FState.Preview.StopPlayer(false);
  TWindowState &w = FState.Window;
  if (FState.JobList.empty()) {
    // Nothing was added (every read failed, or the load was stopped at once): an empty list, as
    // after clearing it.
    FState.DvdMode = false;
    // A probe may have left the address of a title here that never made it into the list.
    CurrentAddress.clear();
    PreviewDuration = 0;
    FAudioList.clear();
    FSubtitleList.clear();
    w.LogoVisible = true;
    w.ListActionsEnabled = w.ParametersEnabled = w.JoinEnabled = false;
    w.AudioTrackEnabled = w.DeinterlaceEnabled = w.DeinterlaceChecked = false;
    w.SubtitleEntries.clear();
    w.SubtitleIndex = -1;
    FState.RunView.RunButtonEnabled = false;
    FPort.Repaint("");
    return TDvdLoadResult::Loaded;
  }
  w.LogoVisible = false;
  w.ListActionsEnabled = w.ParametersEnabled = w.JoinEnabled = true;
  w.AudioTrackEnabled = w.DeinterlaceEnabled = true;
  w.DeinterlaceChecked = false;
  FState.RunView.RunButtonEnabled = true;
  FState.CurrentItem = 0;
  FState.Preview.ShowItemAt(0);
  const TDVDItem &first = FState.Item(0);
  // Needed because each ProbeTitle overwrites CurrentAddress: after the loop it names the last
  // probed title, not the first item.
  CurrentAddress = ItemAddress(0, 1);
  // Seconds to microseconds: 5400.5 s becomes 5400500000.
  PreviewDuration = static_cast<int64_t>(std::llround(first.TitleInfo.TitleDuration() * 1000000));
  // Filling the boxes can raise their change events; while this is set the handlers ignore them,
  // so the item's choices are not overwritten and the preview is not restarted.
  FState.Updating = true;
  if (FPanel)
    FPanel->FillBoxes(FState.CurrentProfile, first);
  BuildTrackLists(0);
  FState.Updating = false;
  FPort.Repaint("");
  return TDvdLoadResult::Loaded;
}

// Expects an Item whose TitleInfo has been read. The order counts: Duration feeds the text, the
// thumbnail and TrimEnd, and the probe must come before the size estimates, which use its bit
// rates. TitleIndex starts at 0, so index 4 with the label "MOVIE" gives title 5 and
// "MOVIE_Title5".
void TDvdLoader::FillTitleItem(TDVDItem &Item, int TitleIndex, double MaxDuration, const std::string &Label) {
  const TTitleInfo &info = Item.TitleInfo;
  Item.DvdTitle = TitleIndex + 1;
  // When all titles are loaded, just the longest, or those tied with it, start out ticked.
  Item.Checked = info.TitleDuration() == MaxDuration;
  Item.Duration = static_cast<int64_t>(std::llround(info.TitleDuration() * 1000000));
  Item.DurationText = FormatDuration(Item.Duration);
  MakeTitleThumbnail(TitleIndex + 1, Item.DurationText, Item.Thumbnail);
  if (FState.Catalogue.IsValidIndex(FState.CurrentProfile))
    ApplyProfileToItem(Item, FState.Catalogue[FState.CurrentProfile], FState.CurrentProfile);
  Item.SourceWidth = info.TitleWidth();
  Item.SourceHeight = info.TitleHeight();
  Item.Volume = -1;
  Item.Progress = 0;
  Item.TimeText.clear();
  Item.ProgressDone = Item.ProgressTotal = 0;
  Item.SourceExt = "DVD";
  Item.OutputName = Item.OutputNameW = Label + "_Title" + std::to_string(TitleIndex + 1);
  Item.TrimStart = 0;
  Item.TrimEnd = Item.Duration;

  // The selection: first audio track, no subtitle, every chapter.
  const int audioCount = std::clamp<int>(info.AudioTrackCount(), 0, TTitleInfo::MaxAudioTracks);
  // Choices count from 1 with 0 for no audio, while track numbers start at 0: choice 1 is track 0.
  // The handlers further down use the same shift.
  Item.AudioChoice = audioCount > 0 ? 1 : 0;
  Item.SubtitleChoice = 0;
  Item.DvdSelection.FromChapter = 1;
  Item.DvdSelection.ToChapter = info.ChapterCount();
  Item.DvdSelection.AudioID = audioCount > 0 ? info.AudioTrackID(0) : DvdNoAudioID;
  Item.DvdSelection.SubtitleID = info.NoSubtitleID();
  Item.DvdSelection.AudioChannels = audioCount > 0 ? DeliveredAudioChannels(info.AudioTrackChannels(0)) : 0;
  Item.DvdSelection.Deinterlace = 0;

  ProbeTitle(Item, TitleIndex);

  Item.SizeText = EstimateOutputSize(Item, Item.SourceBitrate, Item.SourceAudioBitrate);
  Item.EstimatedSize = EstimateItemSize(Item, true);
  Item.StatusText = "Ready";
}

// Tries start chapters in turn until one delivers a video frame, as a chapter may open and yet not
// decode. If chapter 1 opens without a frame and chapter 2 gives one, the values come from chapter
// 2. The address always asks for stereo and no subtitle, whatever the item has selected.
void TDvdLoader::ProbeTitle(TDVDItem &Item, int TitleIndex) {
  const TTitleInfo &info = Item.TitleInfo;
  const int chapters = info.ChapterCount();
  const int audioID = info.AudioTrackCount() > 0 ? info.AudioTrackID(0) : DvdNoAudioID;
  bool opened = false;
  for (int c = 1; c <= chapters; ++c) {
    CurrentAddress = ComposeDvdAddress(FState.DvdSource, TitleIndex + 1, c, chapters, audioID, DvdNoSubtitleID,
                                       ProbeAudioChannels, 0);
    ProcessPendingMessages();
    if (!FDecoder.OpenMedia(CurrentAddress))
      continue;
    // Stays true even if later chapters fail to open, so it means "at least one opened", not "a
    // frame was decoded".
    opened = true;
    if (FDecoder.DecodeVideoFrame(-1))
      break;
  }
  // What the decoder holds now (nothing when no chapter opened).
  Item.HasVideo = opened && FDecoder.VideoStreamCount() >= 1;
  Item.HasAudio = opened && FDecoder.AudioStreamCount() >= 1;
  TVideoStreamInfo video;
  TAudioStreamInfo audio;
  std::string reportRate;
  if (opened) {
    FDecoder.QueryVideoStreamInfo(-1, video);
    if (Item.HasAudio)
      FDecoder.QueryAudioStreamInfo(-1, audio);
    // The report has to be fetched while the title is still open, before CloseMedia.
    reportRate = CutReportFields(FDecoder.FileInfoText()).BitrateText;
    FDecoder.CloseMedia();
  }
  Item.SourceBitrate = TitleBitrate(reportRate, video.BitRate);
  // A zero denominator means the rate is unknown and gives 0; 30000/1001 gives about 29.97.
  Item.SourceFrameRate =
      video.FrameRate.den != 0 ? static_cast<double>(video.FrameRate.num) / video.FrameRate.den : 0;
  Item.SourceSampleRate = audio.SampleRate;
  Item.SourceChannels = audio.Channels;
  Item.SourceAudioBitrate = Item.SourceChannels < 3 ? StereoAudioBitrate : SurroundAudioBitrate;
  Item.SourceVideoCodec = Lower(video.CodecName);
  Item.SourceAudioCodec = Lower(audio.CodecName);
  // The fraction is preferred, 16/9 giving about 1.78; if either part is 0 the decoder's
  // ready-made ratio is taken.
  const double aspect = video.DisplayAspect.den != 0 && video.DisplayAspect.num != 0
                            ? static_cast<double>(video.DisplayAspect.num) / video.DisplayAspect.den
                            : video.DisplayAspectRatio;
  Item.SourceAspect = NumberText(aspect);
}

// ---- track lists and changes ----

void TDvdLoader::BuildTrackLists(int Index) {
  // An index outside the list is allowed and empties both track lists.
  if (Index < 0 || Index >= FState.ItemCount()) {
    FAudioList.clear();
    FSubtitleList.clear();
    FAudioSelection = FSubtitleSelection = 0;
    return;
  }
  const TDVDItem &item = FState.Item(Index);
  FSubtitleList = SubtitleEntries(item.TitleInfo);
  FAudioList = AudioTrackEntries(item.TitleInfo);
  // The stored choice is pulled into the list's range. Both lists need at least one entry, the one
  // for "none", because std::clamp is undefined when the upper bound falls to -1.
  FSubtitleSelection = std::clamp(item.SubtitleChoice, 0, static_cast<int>(FSubtitleList.size()) - 1);
  FAudioSelection = std::clamp(item.AudioChoice, 0, static_cast<int>(FAudioList.size()) - 1);
  FState.Window.SubtitleEntries = FSubtitleList;
  FState.Window.SubtitleIndex = FSubtitleSelection;
}

void TDvdLoader::Subtitle_itemChange(int Selection) {
  if (!FState.DvdMode || FState.Updating || FState.JobList.empty() || FState.CurrentItem < 0 ||
      FState.CurrentItem >= FState.ItemCount())
    return;
  TDVDItem &item = FState.Item(FState.CurrentItem);
  // Selection 0 means no subtitle and 1 to count name the tracks, so with three subtitles 0 to 3
  // are accepted and anything else changes nothing.
  const int count = std::clamp<int>(item.TitleInfo.SubtitleCount(), 0, TTitleInfo::MaxSubtitles);
  if (Selection < 0 || Selection > count)
    return;
  // The "none" value comes from the title itself, as in FillTitleItem, not from the constant used
  // for probing.
  item.DvdSelection.SubtitleID = Selection == 0 ? item.TitleInfo.NoSubtitleID() : item.TitleInfo.SubtitleTrackID(Selection - 1);
  item.SubtitleChoice = Selection;
  FSubtitleSelection = Selection;
  FState.Window.SubtitleIndex = Selection;
  TrackChanged();
}

void TDvdLoader::audiochannels_itemChange(int Selection) {
  if (!FState.DvdMode || FState.Updating || FState.JobList.empty() || FState.CurrentItem < 0 ||
      FState.CurrentItem >= FState.ItemCount())
    return;
  TDVDItem &item = FState.Item(FState.CurrentItem);
  const int count = std::clamp<int>(item.TitleInfo.AudioTrackCount(), 0, TTitleInfo::MaxAudioTracks);
  if (Selection < 0 || Selection > count)
    return;
  if (Selection == 0) {
    // "Disable" (or "N/A"): the title's stream carries no audio and the item converts without.
    item.DvdSelection.AudioID = DvdNoAudioID;
    item.DvdSelection.AudioChannels = 0;
    // HasAudio has to follow the selection both ways; otherwise switching back from "Disable"
    // would leave the item converting without sound.
    item.HasAudio = false;
  } else {
    item.DvdSelection.AudioID = item.TitleInfo.AudioTrackID(Selection - 1);
    item.DvdSelection.AudioChannels = DeliveredAudioChannels(item.TitleInfo.AudioTrackChannels(Selection - 1));
    item.HasAudio = true;
  }
  item.AudioChoice = Selection;
  FAudioSelection = Selection;
  TrackChanged();
}

// Called after the item's selection is updated, since the reopened preview takes its address from
// it. The preview resumes playing even if it was paused.
void TDvdLoader::TrackChanged() {
  FPort.Repaint("JobList");
  RestartPreview(false);
}

// Stores nothing itself: DvdSelection.Deinterlace must already hold the new value, which
// ItemAddress puts into the address. Unlike a track change, this keeps a paused preview paused.
void TDvdLoader::DeinterlaceChanged() {
  if (FState.Updating || FState.JobList.empty() || FState.CurrentItem < 0 || FState.CurrentItem >= FState.ItemCount())
    return;
  RestartPreview(true);
}

void TDvdLoader::RestartPreview(bool KeepPaused) {
  if (!FState.DvdMode || !FPreview || !FPreview->Active())
    return;
  // Pause state and position are read before Stop, while the preview still has them, and handed to
  // Open to resume at the same place.
  const bool paused = KeepPaused && FPreview->Paused();
  const int64_t position = FPreview->CurrentPosition();
  FPreview->Stop();
  FPort.SetBusy(true);
  const int chapters = FState.Item(FState.CurrentItem).TitleInfo.ChapterCount();
  bool opened = false;
  // Falls back to later start chapters when one does not open, as the probe does, and stops at the
  // first success. A title with no chapters is never opened and ends in the error message.
  for (int c = 1; c <= chapters && !opened; ++c) {
    CurrentAddress = ItemAddress(FState.CurrentItem, c);
    ProcessPendingMessages();
    opened = FPreview->Open(CurrentAddress, position, paused);
  }
  FPort.SetBusy(false);
  if (!opened)
    FPort.MessageBox("Open DVD Error! Code=003", "", TMsgButtons::Ok, TMsgIcon::None);
}

} // namespace halvex
