/*
 * Keeps a working copy of one job item's trim, crop and effect values and writes changes back into
 * the item. Open and SelectItem choose the item and load the copy; they also clear the frame size,
 * so the crop methods change nothing until SetUpCrop has run with usable sizes. The crop exists
 * twice, as FCropFrame in pane pixels and FEdges in frame pixels, and whichever one a method
 * changes, the other is derived from it before StoreCrop writes both. Trim changes pass through
 * StoreTrim, while effects and flips go from FValues through StoreEffectValues.
 */
#include "editor/EditController.h"

#include <algorithm>
#include <cmath>

namespace halvex {

TEffectValues EffectValuesOfItem(const TDVDItem &Item) {
  TEffectValues v;
  v.Brightness = Item.Brightness;
  v.Contrast = Item.Contrast;
  v.Saturation = Item.Saturation;
  v.Mosaic = Item.Mosaic;
  v.Blur = Item.Blur;
  v.Sharpen = Item.Sharpen;
  v.Emboss = Item.Emboss;
  v.Noise = Item.Noise;
  v.OldFilm = Item.OldFilm;
  v.Red = Item.Red;
  v.Green = Item.Green;
  v.Blue = Item.Blue;
  v.FlipVertical = Item.FlipVertical;
  v.FlipHorizontal = Item.FlipHorizontal;
  return v;
}

void StoreEffectValues(TDVDItem &Item, const TEffectValues &Values) {
  Item.Brightness = Values.Brightness;
  Item.Contrast = Values.Contrast;
  Item.Saturation = Values.Saturation;
  Item.Mosaic = Values.Mosaic;
  Item.Blur = Values.Blur;
  Item.Sharpen = Values.Sharpen;
  Item.Emboss = Values.Emboss;
  Item.Noise = Values.Noise;
  Item.OldFilm = Values.OldFilm;
  Item.Red = Values.Red;
  Item.Green = Values.Green;
  Item.Blue = Values.Blue;
  Item.FlipVertical = Values.FlipVertical;
  Item.FlipHorizontal = Values.FlipHorizontal;
  // Derived from the fields just written, so it has to stay the last step.
  Item.HasEffects = Item.AnyEffect();
}

TEditController::TEditController(TAppState &State) : FState(State) {}

TDVDItem *TEditController::Item() {
  // The index is checked on each call because the job list can shrink while FIndex stays; callers
  // must handle null.
  return FIndex >= 0 && FIndex < FState.ItemCount() ? &FState.Item(FIndex) : nullptr;
}

int64_t TEditController::DurationOf(int Index) const {
  if (Index < 0 || Index >= FState.ItemCount())
    return 0;
  const TDVDItem &item = FState.Item(Index);
  // DVD titles give their length in seconds, so 5.5 becomes 5500000 to match the microseconds used
  // elsewhere.
  if (FState.DvdMode)
    return static_cast<int64_t>(std::llround(item.TitleInfo.TitleDuration() * 1000000.0));
  return item.Duration;
}

TEditOpen TEditController::Open() {
  if (FState.ItemCount() == 0) {
    FIndex = -1;
    FDuration = FStart = FEnd = 0;
    return TEditOpen::TooShort;
  }
  if (FState.CurrentItem < 0 || FState.CurrentItem >= FState.ItemCount())
    FState.CurrentItem = 0;
  FIndex = FState.CurrentItem;
  FDuration = DurationOf(FIndex);
  // The old frame size belongs to another picture; zero makes CropReady false, so no crop is
  // stored with stale scales.
  FFrameWidth = FFrameHeight = 0;
  LoadValues();
  return UnderOneSecond(FDuration) ? TEditOpen::TooShort : TEditOpen::Ready;
}

TEditOpen TEditController::SelectItem(int Index) {
  if (FState.ItemCount() == 0)
    return TEditOpen::Same;
  Index = std::clamp(Index, 0, FState.ItemCount() - 1);
  // Compared after clamping, so a click beyond the last item while that item is edited counts as
  // Same.
  if (Index == FIndex)
    return TEditOpen::Same;
  // Must run before FIndex moves, since Item() would then return the new item and give it the old
  // one's effects.
  if (TDVDItem *item = Item())
    StoreEffectValues(*item, FValues);
  if (UnderOneSecond(DurationOf(Index)))
    return TEditOpen::TooShort; // the previous item stays current
  FIndex = Index;
  FState.CurrentItem = Index;
  FDuration = DurationOf(Index);
  FFrameWidth = FFrameHeight = 0;
  LoadValues();
  return TEditOpen::Ready;
}

void TEditController::Close() {
  if (TDVDItem *item = Item())
    StoreEffectValues(*item, FValues);
}

std::vector<std::string> TEditController::SourceAddresses() const {
  std::vector<std::string> addresses;
  if (FIndex < 0 || FIndex >= FState.ItemCount())
    return addresses;
  const TDVDItem &item = FState.Item(FIndex);
  const int chapters = item.TitleInfo.ChapterCount();
  if (!FState.DvdMode || chapters <= 0) {
    addresses.push_back(item.SourceFile);
    return addresses;
  }
  // An item without a title number takes its place in the list: index 2 stands for title 3.
  const int title = item.DvdTitle > 0 ? item.DvdTitle : FIndex + 1;
  for (int from = 1; from <= chapters; ++from)
    addresses.push_back(ComposeDvdAddress(FState.DvdSource, title, from, item.DvdSelection.ToChapter,
                                          item.DvdSelection.AudioID, item.DvdSelection.SubtitleID,
                                          item.DvdSelection.AudioChannels, item.DvdSelection.Deinterlace));
  return addresses;
}

void TEditController::LoadValues() {
  const TDVDItem *item = Item();
  if (!item)
    return;
  // Out-of-range effects are corrected in the working copy only; the item keeps its own until the
  // next store. The end is settled before the start, which is tested against it: with a duration
  // of 10 s, a stored trim of 8 s to 5 s loads as 0 to 5 s.
  FValues = ClampEffectValues(EffectValuesOfItem(*item));
  // An item never trimmed (or trimmed outside its length) is edited over its whole length.
  FEnd = item->TrimEnd > 0 && item->TrimEnd <= FDuration ? item->TrimEnd : FDuration;
  FStart = item->TrimStart >= 0 && item->TrimStart < FEnd ? item->TrimStart : 0;
}

void TEditController::StoreTrim() {
  if (TDVDItem *item = Item()) {
    item->TrimStart = FStart;
    item->TrimEnd = FEnd;
  }
}

// ---- Trim ----

bool TEditController::TypeStart(const std::string &Text) {
  const auto time = ParseClock(Text);
  // The start may not equal the end, so a typed trim keeps at least one microsecond.
  if (!time || *time < 0 || *time >= FEnd)
    return false;
  FStart = *time;
  StoreTrim();
  return true;
}

bool TEditController::TypeEnd(const std::string &Text) {
  const auto time = ParseClock(Text);
  if (!time || *time <= FStart || *time > FDuration)
    return false;
  FEnd = *time;
  StoreTrim();
  return true;
}

void TEditController::DragStartTo(int Pixel) {
  const int pixel = TTimeLine::DragStart(Pixel, EndPixel());
  // In very short items several columns share one time, so separate columns don't guarantee
  // separate times. With a duration and end of 20 microseconds, column 692 rounds to 20 and the
  // cap makes it 19.
  FStart = std::min(TTimeLine::PixelToTime(pixel, FDuration), std::max<int64_t>(FEnd - 1, 0));
  StoreTrim();
}

void TEditController::DragEndTo(int Pixel) {
  const int pixel = TTimeLine::DragEnd(Pixel, StartPixel());
  // The same guard from the other side: the end stays past the start, but never beyond the
  // duration.
  FEnd = std::max(TTimeLine::PixelToTime(pixel, FDuration), std::min(FStart + 1, FDuration));
  StoreTrim();
}

bool TEditController::StartAtPosition(int64_t PositionUs) {
  if (PositionUs >= FEnd)
    return false;
  FStart = std::max<int64_t>(PositionUs, 0);
  StoreTrim();
  return true;
}

bool TEditController::EndAtPosition(int64_t PositionUs) {
  if (PositionUs <= FStart)
    return false;
  // A position past the duration is accepted and cut to it, not refused.
  FEnd = std::min(PositionUs, FDuration);
  StoreTrim();
  return true;
}

// ---- Crop ----

void TEditController::SetUpCrop(int FrameWidth, int FrameHeight, int PaneWidth, int PaneHeight, bool WholePicture,
                                double PixelAspect) {
  FFrameWidth = std::max(FrameWidth, 0);
  FFrameHeight = std::max(FrameHeight, 0);
  // Without a usable frame or pane the size goes back to 0, which leaves the item's stored crop
  // untouched.
  if (!CropReady() || PaneWidth <= 0 || PaneHeight <= 0) {
    FFrameWidth = FFrameHeight = 0;
    return;
  }
  // The picture in its display shape, centred in the pane and scaled to fit, in whole pane pixels.
  if (!(PixelAspect >= MinPixelAspect && PixelAspect <= MaxPixelAspect))
    PixelAspect = 1;
  // The negated test above also turns a NaN aspect into 1. Example: a 720x576 frame with aspect
  // 16/15 is shown 768 wide; a 384x400 pane gives fit 0.5, so the picture is 384x288 with Top 56.
  const double shownWidth = FFrameWidth * PixelAspect;
  const double fit = std::min(double(PaneWidth) / shownWidth, double(PaneHeight) / FFrameHeight);
  const double w = std::max(1.0, std::round(shownWidth * fit));
  const double h = std::max(1.0, std::round(FFrameHeight * fit));
  FPicture.Left = std::floor((PaneWidth - w) / 2);
  FPicture.Top = std::floor((PaneHeight - h) / 2);
  FPicture.Right = FPicture.Left + w;
  FPicture.Bottom = FPicture.Top + h;
  // Frame pixels per pane pixel, taken from the rounded size so the picture's far edges map
  // exactly onto the frame's. In the example these are 1.875 and 2. The minimum size of 1 above
  // rules out division by zero.
  FScaleX = FFrameWidth / w;
  FScaleY = FFrameHeight / h;
  PlaceCropFromItem(WholePicture);
}

void TEditController::PlaceCropFromItem(bool WholePicture) {
  const TDVDItem *item = Item();
  // Equal marks mean that no crop is stored, which is how Reset leaves them when there is no
  // frame.
  if (WholePicture || !item || item->CropMarkLeft == item->CropMarkRight || item->CropMarkTop == item->CropMarkBottom) {
    FCropFrame = FPicture;
  } else {
    // Marks may not fit this frame. The near edge is clamped first and the far edge against it, so
    // at least one pixel remains: 800 to 900 in a 720 wide frame becomes 719 to 720.
    FEdges.Left = std::clamp(item->CropMarkLeft, 0, FFrameWidth - 1);
    FEdges.Right = std::clamp(item->CropMarkRight, FEdges.Left + 1, FFrameWidth);
    FEdges.Top = std::clamp(item->CropMarkTop, 0, FFrameHeight - 1);
    FEdges.Bottom = std::clamp(item->CropMarkBottom, FEdges.Top + 1, FFrameHeight);
    FrameFromEdges();
  }
  EdgesFromFrame();
  StoreCrop();
}

void TEditController::EdgesFromFrame() {
  const double right = std::min(FCropFrame.Right, FPicture.Right) - FPicture.Left;
  const double bottom = std::min(FCropFrame.Bottom, FPicture.Bottom) - FPicture.Top;
  const double left = std::max(FCropFrame.Left - FPicture.Left, 0.0);
  const double top = std::max(FCropFrame.Top - FPicture.Top, 0.0);
  TCropEdges e;
  // The offset of the picture in the pane is already removed, so only scaling is left: 100 pane
  // pixels at 1.875 are 187.5, rounded to 188.
  e.Left = std::clamp(static_cast<int>(std::lround(left * FScaleX)), 0, FFrameWidth - 1);
  e.Right = std::clamp(static_cast<int>(std::lround(right * FScaleX)), e.Left + 1, FFrameWidth);
  e.Top = std::clamp(static_cast<int>(std::lround(top * FScaleY)), 0, FFrameHeight - 1);
  e.Bottom = std::clamp(static_cast<int>(std::lround(bottom * FScaleY)), e.Top + 1, FFrameHeight);
  FEdges = e;
}

void TEditController::FrameFromEdges() {
  // Kept as fractions, so EdgesFromFrame rounds back to the same edges: 188 / 1.875 is about
  // 100.27, and times 1.875 it is 188 again.
  FCropFrame.Left = FEdges.Left / FScaleX + FPicture.Left;
  FCropFrame.Right = FEdges.Right / FScaleX + FPicture.Left;
  FCropFrame.Top = FEdges.Top / FScaleY + FPicture.Top;
  FCropFrame.Bottom = FEdges.Bottom / FScaleY + FPicture.Top;
}

void TEditController::StoreCrop() {
  TDVDItem *item = Item();
  if (!item || !CropReady())
    return;
  // Edges lie inside the frame, so full width and height can only mean the whole picture; that is
  // stored as a disabled crop, with its edges still recorded.
  item->CropEnabled = FEdges.Width() != FFrameWidth || FEdges.Height() != FFrameHeight;
  item->CropLeft = item->CropMarkLeft = FEdges.Left;
  item->CropRight = item->CropMarkRight = FEdges.Right;
  item->CropTop = item->CropMarkTop = FEdges.Top;
  item->CropBottom = item->CropMarkBottom = FEdges.Bottom;
  item->CropFrameLeft = static_cast<int>(std::lround(FCropFrame.Left));
  item->CropFrameRight = static_cast<int>(std::lround(FCropFrame.Right));
  item->CropFrameTop = static_cast<int>(std::lround(FCropFrame.Top));
  item->CropFrameBottom = static_cast<int>(std::lround(FCropFrame.Bottom));
  item->CropScaleX = FScaleX;
  item->CropScaleY = FScaleY;
}

void TEditController::SetCropFrame(const TPaneRect &Frame) {
  if (!CropReady())
    return;
  TPaneRect f = Frame;
  // Each side is clamped by itself, so a frame pushed over the picture's border gets smaller
  // instead of sliding back. Left and top go first because right and bottom must stay one pane
  // pixel beyond them.
  f.Left = std::clamp(f.Left, FPicture.Left, FPicture.Right - 1);
  f.Top = std::clamp(f.Top, FPicture.Top, FPicture.Bottom - 1);
  f.Right = std::clamp(f.Right, f.Left + 1, FPicture.Right);
  f.Bottom = std::clamp(f.Bottom, f.Top + 1, FPicture.Bottom);
  FCropFrame = f;
  EdgesFromFrame();
  StoreCrop();
}

const TCropEdges &TEditController::TypeCrop(TCropBoxId Box, int Value) {
  if (!CropReady())
    return FEdges;
  TCropEdges e = FEdges;
  // One edge typed: kept at least MinCropDistance inside its partner, else put MinCropGap from it.
  auto nearEdge = [](int &Edge, int Partner, int Limit) {
    // With the partner at 400, 390 is kept while 391 becomes 380. The frame border outranks the
    // gap: a partner at 15 gives -5, clamped to 0.
    if (!(Edge <= Partner - MinCropDistance))
      Edge = Partner - MinCropGap;
    Edge = std::clamp(Edge, 0, Limit - 1);
  };
  auto farEdge = [](int &Edge, int Partner, int Limit) {
    // Here a distance of exactly 10 is too small: with the partner at 100, 111 is kept while 110
    // becomes 120.
    if (!(Edge > Partner + MinCropDistance))
      Edge = Partner + MinCropGap;
    Edge = std::clamp(Edge, Partner + 1, Limit);
  };
  switch (Box) {
  case TCropBoxId::Left:
    e.Left = Value;
    nearEdge(e.Left, e.Right, FFrameWidth);
    break;
  case TCropBoxId::Right:
    e.Right = Value;
    farEdge(e.Right, e.Left, FFrameWidth);
    break;
  case TCropBoxId::Top:
    e.Top = Value;
    nearEdge(e.Top, e.Bottom, FFrameHeight);
    break;
  case TCropBoxId::Bottom:
    e.Bottom = Value;
    farEdge(e.Bottom, e.Top, FFrameHeight);
    break;
  case TCropBoxId::Width:
    // A typed size moves only the far edge. With Left at 100, a width of 5 asks for 105 and ends
    // at 120, so the width becomes 20.
    e.Right = e.Left + Value;
    farEdge(e.Right, e.Left, FFrameWidth);
    break;
  case TCropBoxId::Height:
    e.Bottom = e.Top + Value;
    farEdge(e.Bottom, e.Top, FFrameHeight);
    break;
  }
  if (e.Right <= e.Left)
    e.Right = std::min(e.Left + 1, FFrameWidth);
  if (e.Bottom <= e.Top)
    e.Bottom = std::min(e.Top + 1, FFrameHeight);
  FEdges = e;
  // The pane frame must be rebuilt first, because EdgesFromFrame reads it and would otherwise
  // bring back the old edges.
  FrameFromEdges();
  EdgesFromFrame();
  StoreCrop();
  return FEdges;
}

void TEditController::RestoreCrop() {
  if (!CropReady())
    return;
  FCropFrame = FPicture;
  // The edges now span the frame, so StoreCrop also switches the item's crop off.
  EdgesFromFrame();
  StoreCrop();
}

bool TEditController::PreviewCrop(TCropBox &Box) const {
  if (FIndex < 0 || FIndex >= FState.ItemCount() || !CropReady() || !FState.Item(FIndex).CropEnabled)
    return false;
  Box = TCropBox{FEdges.Left, FEdges.Top, FEdges.Right, FEdges.Bottom};
  return true;
}

// ---- Effects and flips ----

bool TEditController::SetEffect(const TEffectDescriptor &Effect, int Value) {
  const int value = std::clamp(Value, Effect.Min, Effect.Max);
  // Compared after clamping: with a maximum of 100, a first 150 is kept as 100 and a second one
  // returns false. Field is a member pointer, which lets one method serve every descriptor.
  if (FValues.*(Effect.Field) == value)
    return false;
  FValues.*(Effect.Field) = value;
  if (TDVDItem *item = Item())
    StoreEffectValues(*item, FValues);
  return true;
}

void TEditController::SetFlipVertical(bool Down) {
  FValues.FlipVertical = Down;
  // Releasing a flip leaves the other alone, so neither setter ends with both down.
  if (Down)
    FValues.FlipHorizontal = false;
  if (TDVDItem *item = Item())
    StoreEffectValues(*item, FValues);
}

void TEditController::SetFlipHorizontal(bool Down) {
  FValues.FlipHorizontal = Down;
  if (Down)
    FValues.FlipVertical = false;
  if (TDVDItem *item = Item())
    StoreEffectValues(*item, FValues);
}

// ---- Reset ----

TEditOpen TEditController::Reset() {
  TDVDItem *item = Item();
  if (!item)
    return TEditOpen::TooShort;
  const bool flipV = FValues.FlipVertical, flipH = FValues.FlipHorizontal;
  FValues = TEffectValues{};
  FValues.FlipVertical = flipV;
  FValues.FlipHorizontal = flipH;
  StoreEffectValues(*item, FValues);
  item->TrimStart = 0;
  item->TrimEnd = FDuration;
  FStart = 0;
  FEnd = FDuration;
  if (CropReady()) {
    RestoreCrop();
  } else {
    // No frame to measure: the crop goes all the same (set up again over the whole picture).
    item->CropEnabled = false;
    // Equal marks make the next PlaceCropFromItem start from the whole picture.
    item->CropMarkLeft = item->CropMarkRight = item->CropMarkTop = item->CropMarkBottom = 0;
  }
  return UnderOneSecond(FDuration) ? TEditOpen::TooShort : TEditOpen::Ready;
}

int TEditController::StripItemAt(int X) const {
  if (FState.ItemCount() == 0)
    return -1;
  if (X < 0)
    return 0;
  // The strip is wider than its cells: with 3 items, column 225 divides to 3 and is held at index
  // 2.
  return std::min(X / StripCellWidth, FState.ItemCount() - 1);
}

} // namespace halvex
