/*
 * Maps pointer positions to rows and hot spots, builds the texts of a row and applies the list's
 * commands to the shared application state. Y values are content coordinates, with the scroll
 * offset already included. A check box click spans three events: the move notes whether the
 * pointer is over a box, the press selects the row, and the release toggles the selected item.
 * Handlers that select, check or remove items do nothing while a run is on.
 */
#include "jobs/JobListControl.h"

#include <algorithm>
#include <cmath>

#include "jobs/NumberText.h"
#include "platform/UserPort.h"

namespace halvex {

namespace JobListGeometry {

int ContentHeight(int Count) {
  const int height = Count * RowHeight;
  return height > ViewHeight - 2 ? height : ViewHeight;
}

bool ScrollBarVisible(int Count) { return Count * RowHeight > ViewHeight - 2; }

// Content one pixel lower than the view is returned as it is by ContentHeight, making the
// difference -1; the maximum turns that into 0.
int MaxScroll(int Count) { return std::max(0, ContentHeight(Count) - ViewHeight); }

// Negative positions need their own case because integer division would round -5 towards zero and
// report row 0. There is no upper check, so callers compare the row with the item count.
int RowAt(int ContentY) { return ContentY < 0 ? -1 : ContentY / RowHeight; }

TVisibleRows VisibleRows(int ItemCount, int ScrollPos) {
  TVisibleRows rows;
  if (ScrollPos < 0)
    ScrollPos = 0;
  rows.First = ScrollPos / RowHeight;
  // Scrolled 10 pixels into a row, that row is drawn from -10, so its upper part is cut off.
  rows.FirstY = -(ScrollPos % RowHeight);
  // A scroll position past the last item would make the difference negative; it then counts as no
  // rows.
  rows.Count = std::max(0, std::min(MaxRowsDrawn, ItemCount - rows.First));
  return rows;
}

bool OverCheckBox(int X, int ContentY) {
  if (ContentY < 0)
    return false;
  const int top = RowAt(ContentY) * RowHeight;
  // The bounds are exclusive: X from 17 to 51 and 37 to 71 pixels below the row's top.
  return X > 16 && X < 52 && ContentY > top + 36 && ContentY < top + 72;
}

bool OverFitBadge(int X, int ContentY) {
  if (ContentY < 0)
    return false;
  const int top = RowAt(ContentY) * RowHeight;
  return X >= FitBadgeX && X < FitBadgeX + 24 && ContentY >= top + 2 && ContentY < top + 31;
}

// 5.22 pixels per percent after a 2 pixel offset: 0 gives 2, 50 gives 263 and 100 gives 524.
int ProgressBarRight(int Progress) { return static_cast<int>(std::lround(Progress * 5.22)) + 2; }

} // namespace JobListGeometry

std::string DestinationFormatText(const std::string &OutputExt) {
  if (OutputExt.find('.') == std::string::npos)
    return "Unknow";
  // Drops the first character, so ".mp4" becomes "MP4".
  std::string text = OutputExt.substr(1);
  for (auto &c : text)
    if (c >= 'a' && c <= 'z')
      c = static_cast<char>(c - 'a' + 'A');
  return text;
}

TJobRowTexts JobRowTexts(const TDVDItem &Item, int Index, bool DvdMode) {
  TJobRowTexts t;
  t.Title = (DvdMode ? "Title " : "Item ") + std::to_string(Index + 1);
  t.OutputLine = "Output File Name:" + Item.OutputName + Item.OutputExt;
  t.SourceSize = "Size:" + Item.SizeText;
  t.SourceDuration = "Duration:" + Item.DurationText;
  t.SourceFormat = "Format:" + Item.SourceExt;
  t.SourceResolution = "Resolution:" + std::to_string(Item.TitleInfo.TitleWidth()) + "x" +
                       std::to_string(Item.TitleInfo.TitleHeight());
  t.DestSize = "Size:" + Item.EstimatedSize;
  // The destination shows the trimmed span, not the source's length; an end before the start
  // counts as 0.
  t.DestDuration = "Duration:" + FormatDuration(std::max<int64_t>(0, Item.TrimEnd - Item.TrimStart));
  t.DestFormat = "Format:" + DestinationFormatText(Item.OutputExt);
  t.DestResolution = Item.TargetWidth == -1
                         ? "Resolution:" + std::to_string(Item.SourceWidth) + "x" + std::to_string(Item.SourceHeight)
                         : "Resolution:" + std::to_string(Item.TargetWidth) + "x" + std::to_string(Item.TargetHeight);
  if (Item.Progress > 0)
    t.Percent = std::to_string(Item.Progress) + "%";
  t.EffectsBadge = Item.AnyEffect();
  t.CropBadge = Item.CropEnabled;
  // The crop badge stands at 461 alone and moves to 490 when the effects badge is shown too.
  // Either badge shortens the output line from 508 to 450.
  t.CropBadgeX = t.EffectsBadge ? 490 : 461;
  t.OutputLineRight = t.EffectsBadge || t.CropBadge ? 450 : 508;
  t.Finished = Item.Progress > 99;
  t.Fit = Item.FitVerdict;
  t.FitReason = Item.FitReason;
  return t;
}

// Touches only the window's state; callers empty the list and reset CurrentItem themselves
// beforehand.
void EnterEmptyState(TAppState &State, TUserPort &Port) {
  TWindowState &w = State.Window;
  w.LogoVisible = true;
  w.ListActionsEnabled = false;
  w.ParametersEnabled = false;
  State.RunView.RunButtonEnabled = false;
  Port.Repaint("");
}

void EnterFileListState(TAppState &State, TUserPort &Port) {
  // Item(0) below needs an item to exist.
  if (State.JobList.empty())
    return;
  TWindowState &w = State.Window;
  w.LogoVisible = false;
  // Selection returns to item 0, and that item is checked again, even when files were added to a
  // list already in use.
  State.CurrentItem = 0;
  State.Item(0).Checked = true;
  State.Preview.ShowItemAt(0);
  w.ListActionsEnabled = true;
  State.RunView.RunButtonEnabled = true;
  w.ParametersEnabled = true;
  w.JoinEnabled = true;
  w.SubtitleEntries = {"Keep original", "Disable"};
  w.SubtitleIndex = 0;
  w.AudioTrackEnabled = false;
  w.DeinterlaceEnabled = false;
  w.FocusList = true;
  Port.Repaint("");
}

TJobListControl::TJobListControl(TAppState &State, TUserPort &Port) : FState(State), FPort(Port) {}

// A refused index leaves the current selection as it was, so callers may pass a row straight from
// RowAt.
bool TJobListControl::SelectItem(int Index) {
  if (Running() || Index < 0 || Index >= FState.ItemCount())
    return false;
  FState.CurrentItem = Index;
  FState.Preview.ShowItemAt(Index);
  if (FState.DvdMode) {
    // The track boxes and the deinterlace box show the title's choices.
    const TDVDItem &item = FState.Item(Index);
    FState.Window.SubtitleIndex = item.SubtitleChoice;
    FState.Window.DeinterlaceChecked = item.DvdSelection.Deinterlace != 0;
  }
  FPort.Repaint("PaintBox1");
  return true;
}

bool TJobListControl::PaintBox1MouseDown(int, int ContentY) {
  if (Running())
    return false;
  FState.Window.FocusList = JobListGeometry::ScrollBarVisible(FState.ItemCount());
  const int row = JobListGeometry::RowAt(ContentY);
  return SelectItem(row);
}

bool TJobListControl::PaintBox1MouseMove(int X, int ContentY) {
  // Below the last row the pointer goes back to the arrow, so a release there toggles nothing.
  if (ContentY < 0 || ContentY > FState.ItemCount() * JobListGeometry::RowHeight) {
    FHand = false;
    return FHand;
  }
  FHand = JobListGeometry::OverCheckBox(X, ContentY);
  return FHand;
}

bool TJobListControl::PaintBox1MouseUp(bool RightButton) {
  if (Running())
    return false;
  // FHand dates from the last mouse move and CurrentItem from the press, so both have to be in
  // place before a release can toggle anything.
  if (FState.CurrentItem >= 0 && FState.CurrentItem < FState.ItemCount() && FHand) {
    TDVDItem &item = FState.Item(FState.CurrentItem);
    item.Checked = !item.Checked;
    FState.RunView.RunButtonEnabled = true;
    FPort.Repaint("PaintBox1");
    FPort.Repaint("RUN_Button");
  }
  // Returned whether or not a box was toggled; only a release during a run hides the right button
  // from the caller.
  return RightButton;
}

void TJobListControl::PaintBox1DblClick(int ContentY) {
  if (Running())
    return;
  const int row = JobListGeometry::RowAt(ContentY);
  if (row >= 0 && row < FState.ItemCount()) {
    FState.CurrentItem = row;
    FState.Item(row).Checked = !FState.Item(row).Checked;
  }
  FPort.Repaint("PaintBox1");
}

void TJobListControl::Delete1Click() {
  if (Running())
    return;
  // Stopped before the erase, which frees the item.
  FState.Preview.StopPlayer(true);
  const int index = FState.CurrentItem;
  if (index < 0 || index >= FState.ItemCount())
    return;
  FState.JobList.erase(FState.JobList.begin() + index);
  // Removing the last of three items moves the selection from 2 to 1. Removing an earlier one
  // keeps the index, which now means the following item, and removing the only one gives -1.
  if (FState.CurrentItem > FState.ItemCount() - 1)
    FState.CurrentItem = FState.ItemCount() - 1;
  if (FState.JobList.empty()) {
    EnterEmptyState(FState, FPort);
  } else {
    FState.RunView.RunButtonEnabled = true;
    FState.Preview.ShowItemAt(FState.CurrentItem);
  }
  FPort.Repaint("PaintBox1");
}

void TJobListControl::Clear_buttonClick() {
  if (Running())
    return;
  FState.Preview.StopPlayer(true);
  FState.JobList.clear();
  FState.CurrentItem = -1;
  EnterEmptyState(FState, FPort);
  FPort.Repaint("PaintBox1");
}

void TJobListControl::SelectAll1Click() {
  if (Running())
    return;
  for (auto &item : FState.JobList)
    item->Checked = true;
  // The run button is enabled only when there was something to check; ClearAllSelect1Click leaves
  // the button alone.
  if (!FState.JobList.empty())
    FState.RunView.RunButtonEnabled = true;
  FPort.Repaint("PaintBox1");
}

void TJobListControl::ClearAllSelect1Click() {
  if (Running())
    return;
  for (auto &item : FState.JobList)
    item->Checked = false;
  FPort.Repaint("PaintBox1");
}

void TJobListControl::Deinterlace_checkClick(bool Checked) {
  // The box's state is kept even without a current item; only the write to the item needs a valid
  // index.
  FState.Window.DeinterlaceChecked = Checked;
  if (FState.CurrentItem < 0 || FState.CurrentItem >= FState.ItemCount())
    return;
  FState.Item(FState.CurrentItem).DvdSelection.Deinterlace = Checked ? 1 : 0;
}

bool TJobListControl::profile_barMouseDown() {
  // Without items the picker stays closed and the user is told how to begin.
  if (FState.JobList.empty()) {
    FPort.MessageBox("Please click \"Load DVD or Load Video\" to start.", "", TMsgButtons::Ok, TMsgIcon::None);
    return false;
  }
  FState.Window.PickerVisible = true;
  FPort.Repaint("PRO_MENU");
  return true;
}

void TJobListControl::HidePicker() {
  // A picker that is already hidden causes no repaint, so this may be called freely.
  if (!FState.Window.PickerVisible)
    return;
  FState.Window.PickerVisible = false;
  FPort.Repaint("PRO_MENU");
}

} // namespace halvex
