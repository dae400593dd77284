#pragma once
// The job list's controller: the geometry of the drawn list (rows of 118 pixels, the scroll box,
// the rows in view), what each row shows, selection and check toggles with the mouse, delete,
// clear, select all and deselect all, the deinterlace box, the empty and filled window states,
// and the profile bar's refusal on an empty list. The window draws and forwards mouse events;
// everything here runs in the main thread and touches no widget: it changes TAppState and asks
// the port to repaint the controls by name.
#include <string>

#include "jobs/AppState.h"

namespace halvex {

class TUserPort;

// Geometry of the drawn job list.
namespace JobListGeometry {
constexpr int RowHeight = 118;
constexpr int ViewHeight = 276;  // `PaintBox1`'s height
constexpr int ViewWidth = 549;   // `PaintBox1`'s width
constexpr int BufferWidth = 555; // the off-screen bitmap
constexpr int MaxRowsDrawn = 7;
constexpr int ScrollStep = 30;   // pixels per wheel notch

// The inner panel's height: Count x 118 when that is more than 274, else 276.
int ContentHeight(int Count);
// The scroll box (and its bar) is shown only when the content is taller than the view.
bool ScrollBarVisible(int Count);
// The largest scroll position for Count items.
int MaxScroll(int Count);
// The row under a content y (view y + scroll position); -1 above the list, Count or more below it.
int RowAt(int ContentY);

// The rows drawn at a scroll position: the first row, the y of its top in the view and how many.
struct TVisibleRows {
  int First = 0;
  int FirstY = 0;
  int Count = 0;
};
TVisibleRows VisibleRows(int ItemCount, int ScrollPos);

// The check box of a row: 16 < X < 52 and row x 118 + 36 < ContentY < row x 118 + 72.
bool OverCheckBox(int X, int ContentY);
// The device-fit badge of a row (24 x 29 at x 519, y + 2).
constexpr int FitBadgeX = 519;
bool OverFitBadge(int X, int ContentY);
// Right end of the progress bar: round(Progress x 5.22) + 2 (the bar starts at x 2).
int ProgressBarRight(int Progress);
} // namespace JobListGeometry

// The texts and badges of one row, as the view draws them.
struct TJobRowTexts {
  std::string Title;          // "Item 1" / "Title 1"
  std::string OutputLine;     // "Output File Name:" + name + extension
  std::string SourceSize;     // "Size:" + SizeText
  std::string SourceDuration; // "Duration:" + DurationText
  std::string SourceFormat;   // "Format:" + SourceExt
  std::string SourceResolution;
  std::string DestSize;
  std::string DestDuration; // the cut length
  std::string DestFormat;   // "Format:MP4", "Format:Unknow"
  std::string DestResolution;
  std::string Percent; // "42%", "" at 0
  bool EffectsBadge = false;
  bool CropBadge = false;
  int CropBadgeX = 461;
  int OutputLineRight = 508; // 450 when a badge is drawn
  bool Finished = false;     // the finished picture of the progress bar
  // The device check of the last output: none, fits, or does not fit / unreadable; the reason is
  // the badge's hover text.
  TFitVerdict Fit = TFitVerdict::Unchecked;
  std::string FitReason;
};
TJobRowTexts JobRowTexts(const TDVDItem &Item, int Index, bool DvdMode);

// The destination format text of an output extension: "MP4" for ".mp4", "Unknow" without ".".
std::string DestinationFormatText(const std::string &OutputExt);

// Window states shared by the import, DVD loading, delete and clear.
// The empty list: logo shown; clear, edit, convert, the list menu and the parameter boxes off.
void EnterEmptyState(TAppState &State, TUserPort &Port);
// A list of files just filled: logo hidden, the list's actions, the convert button, the boxes
// and the merge box on, the subtitle box "Keep original"/"Disable", the audio track and
// deinterlace boxes off, item 0 in the preview and the list focused.
void EnterFileListState(TAppState &State, TUserPort &Port);

class TJobListControl {
public:
  // Both must outlive the control.
  TJobListControl(TAppState &State, TUserPort &Port);

  // A conversion is under way (the cancel button is shown): the list's mouse handlers do nothing.
  bool Running() const { return FState.RunView.CancelVisible; }

  // Mouse handlers. ContentY is the view y plus the scroll position.
  // Down: selects the row under the mouse; false when nothing changed.
  bool PaintBox1MouseDown(int X, int ContentY);
  // Move: true when the pointer is to be the hand (over a row's check box).
  bool PaintBox1MouseMove(int X, int ContentY);
  // Up: toggles the current item's check when the pointer is the hand; true when the list menu
  // is to pop up (the right button).
  bool PaintBox1MouseUp(bool RightButton);
  // Double click: the row under the mouse becomes current and its check toggles.
  void PaintBox1DblClick(int ContentY);
  bool HandPointer() const { return FHand; }

  // Selects an item (keys, tests): as a click on its row.
  bool SelectItem(int Index);

  // The list menu and the clear button.
  void Delete1Click();
  void Clear_buttonClick();
  void SelectAll1Click();
  void ClearAllSelect1Click();

  // `Deinterlace_checkClick`: the current item's deinterlace flag (DVD titles).
  void Deinterlace_checkClick(bool Checked);

  // The profile bar's mouse down: with an empty list shows "Please click "Load DVD or Load Video"
  // to start." and returns false; else shows the picker and returns true.
  bool profile_barMouseDown();
  // Hides the picker (a choice, the mouse leaving it, the start of a run).
  void HidePicker();

private:
  TAppState &FState;
  TUserPort &FPort;
  bool FHand = false;
};

} // namespace halvex
