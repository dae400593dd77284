#pragma once
// TEditController: the trim, crop and effects editor's working state over the job list, without
// a window. It holds the values of the item being edited (trim range, crop rectangle, the twelve
// effect values and the two flips), applies the editor's rules to every change, and writes into
// the job item what the rules say (trim and crop at once, flips at once, the effect values when
// the editor closes or moves to another item). The window shows what it holds and does the
// media work (frame reader, playback) itself.
//
// Thread use: main thread only (it changes job items).
#include <cstdint>
#include <string>
#include <vector>

#include "editor/EditClock.h"
#include "effects/EffectPipeline.h"
#include "effects/EffectValues.h"
#include "jobs/AppState.h"

namespace halvex {

// A rectangle in pane pixels (left pane of the editor), right and bottom exclusive.
struct TPaneRect {
  double Left = 0;
  double Top = 0;
  double Right = 0;
  double Bottom = 0;
  double Width() const { return Right - Left; }
  double Height() const { return Bottom - Top; }
  bool operator==(const TPaneRect &) const = default;
};

// The crop edges in frame pixels (right and bottom are edges: width = Right - Left).
struct TCropEdges {
  int Left = 0;
  int Right = 0;
  int Top = 0;
  int Bottom = 0;
  int Width() const { return Right - Left; }
  int Height() const { return Bottom - Top; }
  bool operator==(const TCropEdges &) const = default;
};

// The six crop boxes.
enum class TCropBoxId { Left, Right, Top, Bottom, Width, Height };

// The result of opening the editor or moving to another item.
enum class TEditOpen {
  Ready,    // the item is loaded; the window opens its source now
  TooShort, // "The title less than 1 second, can not be edit and play."
  Same,     // a strip click on the item already edited: nothing to do
};

class TEditController {
public:
  // The two messages of the editor.
  static constexpr const char *TooShortMessage = "The title less than 1 second, can not be edit and play.";
  static constexpr const char *LoadFailedMessage = "Title loading failed.";
  // With a start of 0 the reader shows the frame at 0.2 s (past black lead-in frames); the item
  // keeps 0.
  static constexpr int64_t FirstShownFrameUs = 200000;
  // Crop boxes: an edge must stay this far inside its partner, else it is put MinCropGap from it.
  static constexpr int MinCropDistance = 10;
  static constexpr int MinCropGap = 20;
  // The thumbnail strip.
  static constexpr int StripCellWidth = 74;
  static constexpr int StripExtraWidth = 10;
  // Pixel aspects outside this range are taken for broken headers: such frames show square.
  static constexpr double MinPixelAspect = 0.1;
  static constexpr double MaxPixelAspect = 10;

  explicit TEditController(TAppState &State);

  // ---- Opening, items, closing ----
  // The window is shown: a current item outside the list becomes item 0; the item's values are
  // loaded. TooShort when its duration rounds to 0 whole seconds (nothing else to do then).
  TEditOpen Open();
  // A strip click on item Index: the values of the item being edited are stored into it first,
  // then Index is loaded. TooShort leaves the previous item current (its values loaded again).
  TEditOpen SelectItem(int Index);
  // The editor closes: the effect values go into the current item.
  void Close();
  // The item being edited (-1 when the list is empty).
  int ItemIndex() const { return FIndex; }
  TDVDItem *Item();
  // The frame reader's addresses for the item: its source file, or for a DVD title one
  // "opendvd:" address per first chapter 1, 2, ... (the first that opens with a picture is used).
  std::vector<std::string> SourceAddresses() const;

  // ---- Trim ----
  int64_t EditDuration() const { return FDuration; }
  int64_t EditStart() const { return FStart; }
  int64_t EditEnd() const { return FEnd; }
  int64_t CutLength() const { return FEnd - FStart; }
  // Where the reader seeks to show the start (0 shows the frame at FirstShownFrameUs).
  int64_t ShownStart() const { return FStart == 0 ? FirstShownFrameUs : FStart; }
  int StartPixel() const { return TTimeLine::TimeToPixel(FStart, FDuration); }
  int EndPixel() const { return TTimeLine::TimeToPixel(FEnd, FDuration); }
  // A typed start or end: valid when it reads as a clock text and lies in 0 .. end (start,
  // exclusive) or start .. duration (end, start exclusive); a valid time is stored. False (red
  // text) changes nothing.
  bool TypeStart(const std::string &Text);
  bool TypeEnd(const std::string &Text);
  // A handle dragged to a time line column (kept on the track and apart from the other handle);
  // its time is stored at once.
  void DragStartTo(int Pixel);
  void DragEndTo(int Pixel);
  // The playing position taken as start (when before the end) or end (when after the start).
  bool StartAtPosition(int64_t PositionUs);
  bool EndAtPosition(int64_t PositionUs);

  // ---- Crop ----
  // The frame's size and the left pane's size: the picture rectangle (frame centred and scaled
  // to fit, shown in its display shape: PixelAspect is the width of one frame pixel over its
  // height, 1 for square pixels) and the scale factors. The crop frame goes over the whole
  // picture when the item has no crop stored (or WholePicture is set), else over the stored
  // crop; then the crop is stored.
  void SetUpCrop(int FrameWidth, int FrameHeight, int PaneWidth, int PaneHeight, bool WholePicture = false,
                 double PixelAspect = 1);
  bool CropReady() const { return FFrameWidth > 0 && FFrameHeight > 0; }
  int FrameWidth() const { return FFrameWidth; }
  int FrameHeight() const { return FFrameHeight; }
  const TPaneRect &PictureRect() const { return FPicture; }
  double ScaleX() const { return FScaleX; }
  double ScaleY() const { return FScaleY; }
  // The crop frame over the left pane, and the working crop edges in frame pixels.
  const TPaneRect &CropFrame() const { return FCropFrame; }
  const TCropEdges &CropEdges() const { return FEdges; }
  // The crop frame moved or resized with the mouse (kept inside the picture); the crop is stored.
  void SetCropFrame(const TPaneRect &Frame);
  // A value typed into one of the six boxes, with the minimum distances; the crop frame follows
  // and the crop is stored. Returns the edges as they now are.
  const TCropEdges &TypeCrop(TCropBoxId Box, int Value);
  // "Restore": the crop frame over the whole picture.
  void RestoreCrop();
  // The display crop of the preview: the working edges when the item's crop is enabled.
  bool PreviewCrop(TCropBox &Box) const;

  // ---- Effects and flips ----
  const TEffectValues &Values() const { return FValues; }
  // A slider's value (clamped into its range); true when it changed.
  bool SetEffect(const TEffectDescriptor &Effect, int Value);
  // The upside-down and mirror toggles: one down releases the other; both may be up. The item's
  // flips follow at once.
  void SetFlipVertical(bool Down);
  void SetFlipHorizontal(bool Down);

  // ---- Reset ----
  // All twelve effects 0, no trim, crop over the whole picture (flips stay). TooShort as Open.
  TEditOpen Reset();

  // ---- Thumbnail strip ----
  int StripWidth() const { return StripCellWidth * FState.ItemCount() + StripExtraWidth; }
  // The item under strip column X (negative gives 0, past the last item the last one).
  int StripItemAt(int X) const;
  // Where item Index's thumbnail goes in the strip (DVD titles' thumbnails are larger and sit
  // higher and further left in their cell).
  int StripThumbnailX(int Index) const { return Index * StripCellWidth + (FState.DvdMode ? 12 : 19); }
  int StripThumbnailY() const { return FState.DvdMode ? 1 : 7; }

private:
  int64_t DurationOf(int Index) const;
  void LoadValues();
  void StoreTrim();
  void PlaceCropFromItem(bool WholePicture);
  void EdgesFromFrame();
  void FrameFromEdges();
  void StoreCrop();

  TAppState &FState;
  int FIndex = -1;
  int64_t FDuration = 0;
  int64_t FStart = 0;
  int64_t FEnd = 0;
  TEffectValues FValues;
  int FFrameWidth = 0;
  int FFrameHeight = 0;
  TPaneRect FPicture;
  double FScaleX = 1;
  double FScaleY = 1;
  TPaneRect FCropFrame;
  TCropEdges FEdges;
};

// The item's twelve effect values and flips, and back.
TEffectValues EffectValuesOfItem(const TDVDItem &Item);
void StoreEffectValues(TDVDItem &Item, const TEffectValues &Values);

} // namespace halvex
