#pragma once
// DVD loading: the DVD source menu, the loading of a DVD's titles as job items (`DVD_ButtonClick`:
// the removal question, the load-mode dialog, the progress window that can stop the load, the
// probe of every title through "opendvd:" addresses, thumbnails, checks on the longest titles,
// size estimates), the audio and subtitle lists of a title and the track changes.
//
// Thread use: main thread only. The plug-in must be loaded (LoadDVDPlugin) before a load.
#include <cstdint>
#include <string>
#include <vector>

#include "jobs/AppState.h"

namespace halvex {

class TBitmap;
class TFFDecoder;
class TParameterPanel;
class TSettings;
class TUserPort;

// The load-mode dialog and the progress window of a load. The desktop shows windows; halvex and
// the tests answer from a script. Called in the main thread during DVD_ButtonClick.
class TDvdLoadView {
public:
  virtual ~TDvdLoadView() = default;
  // The modal load-mode dialog ("Main Movie" / "All Movies", "Don't Show it Again"). AllMovies
  // comes in as the stored mode. OK answers true with the choice; the close button answers false.
  virtual bool LoadModeDialog(bool &AllMovies, bool &DontShowAgain) = 0;
  // The progress window: shown (not modal) with its bar's maximum, moved, closed.
  virtual void ShowProgress(int Maximum) = 0;
  virtual void Progress(int Position, const std::string &Text) = 0;
  virtual void CloseProgress() = 0;
};

// The preview player as the track change uses it.
class TDvdPreview {
public:
  virtual ~TDvdPreview() = default;
  // Playing or paused (no stop reported since it last played).
  virtual bool Active() const = 0;
  virtual bool Paused() const = 0;
  virtual int64_t CurrentPosition() const = 0; // microseconds
  virtual void Stop() = 0;                     // waits until stopped
  // Opens Address at StartTime (microseconds), playing or, Paused, showing the picture there;
  // false when it cannot be opened.
  virtual bool Open(const std::string &Address, int64_t StartTime, bool Paused) = 0;
};

// One entry of the DVD source menu.
struct TDvdMenuEntry {
  std::string Caption; // "" = separator
  bool Enabled = true;
  std::vector<std::string> SubItems; // the drives under "Select DVD Device"
};

// What DVD_ButtonClick did.
enum class TDvdLoadResult { Declined, NoTitles, Loaded };

// The title thumbnail: 64 x 49, 24 bits, a dark green panel with "Title N" and the length.
void MakeTitleThumbnail(int TitleNumber, const std::string &DurationText, TBitmap &Thumbnail);

class TDvdLoader {
public:
  static constexpr int ThumbnailWidth = 64;
  static constexpr int ThumbnailHeight = 49;
  static constexpr int64_t MaxSourceBitrate = 7500000;

  // Decoder: the main window's probe. Panel, Settings and View may be null (no boxes, stored
  // modes taken as their defaults and nothing written, no dialog and no progress window).
  // Everything must outlive the loader.
  TDvdLoader(TAppState &State, TUserPort &Port, TFFDecoder &Decoder, TParameterPanel *Panel,
             const TSettings *Settings, TDvdLoadView *View);

  // The source menu built at start-up from the optical drives ("No DVD Device found", or
  // "Select DVD Device" with one entry per drive; a separator; "Select DVD Folder"; "Select ISO
  // File"). With drives, DvdSource becomes the first drive.
  std::vector<TDvdMenuEntry> BuildSourceMenu(const std::vector<std::string> &Drives);
  // The menu's handlers: a drive entry, the folder dialog, the ISO file dialog (false = cancelled).
  void SelectDrive(const std::string &Caption);
  bool SelectFolder();
  bool SelectIsoFile();
  std::string LastDvdFolder;

  // `DVD_ButtonClick`: loads the titles of State.DvdSource.
  TDvdLoadResult DVD_ButtonClick();
  // The progress window's OK and close buttons: the load stops after the title being added.
  void CancelLoad() { FLoadCancelled = true; }
  bool LoadCancelled() const { return FLoadCancelled; }

  // The lists of the current item's tracks (audiochannels_item, Subtitle_item) with their
  // selections; rebuilt by a load and by SelectItem.
  const std::vector<std::string> &AudioList() const { return FAudioList; }
  const std::vector<std::string> &SubtitleList() const { return FSubtitleList; }
  int AudioSelection() const { return FAudioSelection; }
  int SubtitleSelection() const { return FSubtitleSelection; }
  // Builds the track lists of item Index (selection of its choices).
  void BuildTrackLists(int Index);

  // Track changes of the current item (nothing while Updating or with an empty list). Selection 0
  // of the audio list disables the audio; of the subtitle list, shows no subtitle. A running
  // preview restarts at its position with the new address.
  void Subtitle_itemChange(int Selection);
  void audiochannels_itemChange(int Selection);
  // The current item's deinterlace flag has changed (the "Deinterlace" box): a running or paused
  // preview starts again where it was with the new flag, and a paused one stays paused.
  void DeinterlaceChanged();
  void SetPreview(TDvdPreview *Preview) { FPreview = Preview; }

  // The address the preview plays (`CurrentAddress`) and its length (`PreviewDuration`, µs).
  std::string CurrentAddress;
  int64_t PreviewDuration = 0;

  // The address of item Index from chapter FromChapter with its stored selection.
  std::string ItemAddress(int Index, int FromChapter) const;

private:
  void FillTitleItem(TDVDItem &Item, int TitleIndex, double MaxDuration, const std::string &Label);
  void ProbeTitle(TDVDItem &Item, int TitleIndex);
  void TrackChanged();
  // Opens the preview again at its position with the current item's address; KeepPaused opens a
  // paused preview paused (else it plays).
  void RestartPreview(bool KeepPaused);

  TAppState &FState;
  TUserPort &FPort;
  TFFDecoder &FDecoder;
  TParameterPanel *FPanel;
  const TSettings *FSettings;
  TDvdLoadView *FView;
  TDvdPreview *FPreview = nullptr;
  bool FLoadCancelled = false;
  std::vector<std::string> FAudioList, FSubtitleList;
  int FAudioSelection = 0, FSubtitleSelection = 0;
};

} // namespace halvex
