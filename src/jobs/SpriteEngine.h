#pragma once
// The profile picker's pictures: one TSpriteEngine per page holds its sprites (TPlayer: one
// profile picture with its catalogue index and name), unfolds them from their middle one after
// the other (StartIntro, then a Step per timer tick), grows the picture under the mouse by 5
// pixels on every side (resampled with the bilinear scaler), and paints them onto a shared 24-bit
// surface. Positions and sizes are in page units; a sprite made with Scale 2 carries a picture of
// twice the size and paints onto a surface of twice the size, so a doubled screen shows every
// pixel of the 2x picture. A page with more rows than the canvas shows scrolls vertically:
// sprites keep their page position, are drawn ScrollY higher and clipped to the picture area.
//
// Thread use: main thread only. The surface belongs to the caller and must outlive the engine
// (or be replaced with SetSurface before it goes).
#include <memory>
#include <string>
#include <vector>

#include "effects/FastBMP.h"

namespace halvex {

struct TSpriteRect {
  int Left = 0, Top = 0, Right = 0, Bottom = 0;
  int Width() const { return Right - Left; }
  int Height() const { return Bottom - Top; }
  bool operator==(const TSpriteRect &) const = default;
};

// The grid of a page: the k-th picture's place. Pictures start at (16, 40) and move 95 pixels
// right; past x 760 a new row starts 120 pixels lower (eight pictures a row).
struct TGridPoint {
  int X = 0, Y = 0;
};
TGridPoint SpriteGridPosition(int K);
constexpr int SpriteGridLeft = 16;
constexpr int SpriteGridTop = 40;
constexpr int SpriteGridStepX = 95;
constexpr int SpriteGridStepY = 120;
constexpr int SpriteGridMaxX = 760;
constexpr int SpriteHoverGrowth = 5;
constexpr int SpriteUnfoldStep = 2; // pixels per tick on each side

class TSpriteEngine;

class TSprite {
public:
  // Takes the picture, drawn with Scale pixels per page unit (2 on a doubled screen, whose
  // surface is twice as large too); its size over Scale gives PicWidth and PicHeight.
  TSprite(TFastBMP Picture, int PosX, int PosY, int Scale = 1);
  virtual ~TSprite() = default;
  TSprite(const TSprite &) = delete;
  TSprite &operator=(const TSprite &) = delete;

  virtual void Paint();
  virtual void Step() {}
  virtual void MarkDead() {}
  virtual void TestHover(int, int) {}

  TFastBMP Picture;
  int PosX = 0, PosY = 0;
  int Scale = 1;
  int PicWidth = 0, PicHeight = 0; // page units
  TSpriteRect SourceRect;
  TSpriteRect DrawRect;
  bool Growing = false;
  int Delay = 0; // ticks to wait before unfolding (0 or negative)
  bool Dead = false;
  TFastBMP *Surface = nullptr;
  TSpriteEngine *Engine = nullptr;

protected:
  // Draws Picture stretched into Rect (page coordinates), nearest pixel, clipped.
  void StretchInto(const TSpriteRect &Rect);
  // Draws an already sized picture at (X, Y) (page coordinates), clipped.
  void CopyAt(const TFastBMP &Source, int X, int Y);
};

// One profile picture.
class TPlayer : public TSprite {
public:
  TPlayer(TFastBMP Picture, int PosX, int PosY, int Tag, std::string Caption, int Scale = 1);
  void Paint() override;
  void Step() override;
  void MarkDead() override { Dead = true; }
  void TestHover(int X, int Y) override;

  int Tag = -1; // the profile's index in the catalogue
  std::string Caption;
  bool Hover = false;

private:
  TFastBMP FScaled; // the grown picture, kept between paints
};

class TSpriteEngine {
public:
  // The area of the surface where pictures show (y from ClipTop to ClipBottom, exclusive).
  static constexpr int ClipTop = 32;
  static constexpr int ClipBottom = 277;

  explicit TSpriteEngine(TFastBMP *Surface = nullptr) : FSurface(Surface) {}
  ~TSpriteEngine() { ClearAll(); }
  TSpriteEngine(const TSpriteEngine &) = delete;
  TSpriteEngine &operator=(const TSpriteEngine &) = delete;

  // Adds a sprite at the end (drawn last, tested last). The engine owns it.
  TSprite &AddSprite(std::unique_ptr<TSprite> Sprite);
  // Every sprite k: a zero-width line down the picture's middle, growing, Delay -2 x k.
  void StartIntro();
  // Hover test of every sprite at a surface point (scroll taken into account); with Click the
  // first hovered player's Tag, else -1. A point outside the picture area hovers nothing.
  int PointAt(int X, int Y, bool Click);
  // One tick: every sprite steps; dead sprites are freed.
  void StepAll();
  // Every sprite paints onto the surface.
  void PaintAll();
  void SetSurface(TFastBMP *Surface);
  void ClearAll();

  int Count() const { return static_cast<int>(FSprites.size()); }
  TSprite &Sprite(int Index) { return *FSprites.at(static_cast<size_t>(Index)); }
  // The hovered player's caption, "" when none (written at (5, 280) by the picker).
  std::string HoverCaption() const;
  // Some sprite is still unfolding.
  bool Animating() const;

  // Vertical scrolling of a long page.
  int ScrollY() const { return FScrollY; }
  int MaxScroll() const;
  // Clamped to 0 .. MaxScroll(); true when it changed.
  bool SetScrollY(int Value);
  TFastBMP *Surface() const { return FSurface; }

private:
  std::vector<std::unique_ptr<TSprite>> FSprites;
  TFastBMP *FSurface;
  int FScrollY = 0;
};

} // namespace halvex
