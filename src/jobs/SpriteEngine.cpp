/*
 * Places pictures on a page grid, unfolds and grows them tick by tick, and copies them clipped
 * into a 24-bit surface. The engine owns the sprites and gives each one a back pointer and the
 * surface; the sprites read the scroll offset through that pointer when they draw. PointAt sets
 * the hover flags, StepAll turns flags and delays into draw rectangles, and PaintAll draws those
 * rectangles, so a hover change shows its new size only after the next step.
 */
#include "jobs/SpriteEngine.h"

#include <algorithm>
#include <cstring>

namespace halvex {

TGridPoint SpriteGridPosition(int K) {
  TGridPoint p{SpriteGridLeft, SpriteGridTop};
  for (int i = 0; i < K; ++i) {
    p.X += SpriteGridStepX;
    // Pictures 0 to 7 stand at x 16 to 681. Picture 8 would land at 776, past 760, so it wraps to
    // (16, 160).
    if (p.X > SpriteGridMaxX) {
      p.X = SpriteGridLeft;
      p.Y += SpriteGridStepY;
    }
  }
  return p;
}

// ---- TSprite ----

TSprite::TSprite(TFastBMP Picture_, int PosX_, int PosY_, int Scale_)
    : Picture(std::move(Picture_)), PosX(PosX_), PosY(PosY_), Scale(std::max(1, Scale_)),
      PicWidth(Picture.Width() / Scale), PicHeight(Picture.Height() / Scale) {
  // Picture and Scale must stay declared ahead of PicWidth and PicHeight, whose initializers
  // divide one by the other. A 160 pixel wide picture with Scale 2 is 80 page units wide.
  SourceRect = {0, 0, PicWidth, PicHeight};
  DrawRect = {PosX, PosY, PosX + PicWidth, PosY + PicHeight};
}

void TSprite::Paint() { StretchInto(DrawRect); }

// Both draw in surface pixels: page coordinates times Scale (the surface has Scale pixels per
// page unit, as the picture has).
void TSprite::StretchInto(const TSpriteRect &Rect) {
  // The width and height test also keeps the divisions by w and h below from dividing by zero: a
  // sprite waiting to unfold has a zero-width rectangle.
  if (!Surface || Surface->Empty() || Picture.Empty() || Rect.Width() <= 0 || Rect.Height() <= 0)
    return;
  const int s = Scale;
  const int scroll = (Engine ? Engine->ScrollY() : 0) * s;
  const int rectTop = Rect.Top * s, rectLeft = Rect.Left * s;
  const int w = Rect.Width() * s, h = Rect.Height() * s;
  const int top = std::max({rectTop - scroll, TSpriteEngine::ClipTop * s, 0});
  const int bottom = std::min({rectTop + h - scroll, TSpriteEngine::ClipBottom * s, Surface->Height()});
  const int left = std::max(rectLeft, 0);
  const int right = std::min(rectLeft + w, Surface->Width());
  if (left >= right || top >= bottom)
    return;
  const int pw = Picture.Width(), ph = Picture.Height();
  for (int y = top; y < bottom; ++y) {
    // Adding the scroll back turns the surface row into a row of the rectangle, which is then
    // scaled to the picture. With ph 100 and h 50, rectangle row 10 reads picture row 20.
    const int sy = std::min(ph - 1, (y + scroll - rectTop) * ph / h);
    const uint8_t *src = Picture.Row(sy);
    uint8_t *out = Surface->Pixel(left, y);
    for (int x = left; x < right; ++x, out += 3) {
      const int sx = std::min(pw - 1, (x - rectLeft) * pw / w);
      std::memcpy(out, src + sx * 3, 3);
    }
  }
}

void TSprite::CopyAt(const TFastBMP &Source, int X, int Y) {
  if (!Surface || Surface->Empty() || Source.Empty())
    return;
  const int s = Scale;
  const int scroll = (Engine ? Engine->ScrollY() : 0) * s;
  // Only the position is scaled; Source must already be sized in surface pixels.
  X *= s;
  Y *= s;
  const int top = std::max({Y - scroll, TSpriteEngine::ClipTop * s, 0});
  const int bottom = std::min({Y - scroll + Source.Height(), TSpriteEngine::ClipBottom * s, Surface->Height()});
  const int left = std::max(X, 0);
  const int right = std::min(X + Source.Width(), Surface->Width());
  if (left >= right || top >= bottom)
    return;
  for (int y = top; y < bottom; ++y)
    std::memcpy(Surface->Pixel(left, y), Source.Pixel(left - X, y + scroll - Y), static_cast<size_t>(right - left) * 3);
}

// ---- TPlayer ----

TPlayer::TPlayer(TFastBMP Picture_, int PosX_, int PosY_, int Tag_, std::string Caption_, int Scale_)
    : TSprite(std::move(Picture_), PosX_, PosY_, Scale_), Tag(Tag_), Caption(std::move(Caption_)) {}

// A delay of -4 uses up four ticks, and unfolding starts on the fifth.
void TPlayer::Step() {
  if (Growing && Delay == 0) {
    if (DrawRect.Left > PosX)
      DrawRect.Left -= SpriteUnfoldStep;
    if (DrawRect.Right < PosX + PicWidth)
      DrawRect.Right += SpriteUnfoldStep;
    // The left edge decides when unfolding ends, and both edges then snap into place. For a width
    // of 81 the middle is PosX + 40: after 20 ticks the left edge arrives while the right one is
    // still a pixel short.
    if (DrawRect.Left <= PosX) {
      Growing = false;
      DrawRect.Left = PosX;
      DrawRect.Right = PosX + PicWidth;
    }
  }
  if (!Growing) {
    // Rebuilt from the resting place on every tick, so hover growth never adds up.
    DrawRect = {PosX, PosY, PosX + PicWidth, PosY + PicHeight};
    if (Hover)
      DrawRect = {DrawRect.Left - SpriteHoverGrowth, DrawRect.Top - SpriteHoverGrowth,
                  DrawRect.Right + SpriteHoverGrowth, DrawRect.Bottom + SpriteHoverGrowth};
  }
  if (Delay < 0)
    ++Delay;
}

void TPlayer::TestHover(int X, int Y) {
  // Tests the resting rectangle, not the grown one, so growing does not change which points count
  // as hovered.
  Hover = PosX < X && X < PosX + PicWidth && PosY < Y && Y < PosY + PicHeight;
}

void TPlayer::Paint() {
  if (!Hover || DrawRect.Width() <= 0 || DrawRect.Height() <= 0) {
    StretchInto(DrawRect);
    return;
  }
  // The grown picture is resampled at the surface's resolution (Scale pixels per page unit).
  if (FScaled.Width() != DrawRect.Width() * Scale || FScaled.Height() != DrawRect.Height() * Scale) {
    FScaled.CreateBlank(DrawRect.Width() * Scale, DrawRect.Height() * Scale);
    Picture.ScaleBilinearInto(FScaled);
  }
  CopyAt(FScaled, DrawRect.Left, DrawRect.Top);
}

// ---- TSpriteEngine ----

TSprite &TSpriteEngine::AddSprite(std::unique_ptr<TSprite> Sprite) {
  Sprite->Engine = this;
  Sprite->Surface = FSurface;
  FSprites.push_back(std::move(Sprite));
  // The reference survives growth of the vector, since the vector holds pointers, but not the
  // removal of the sprite.
  return *FSprites.back();
}

void TSpriteEngine::StartIntro() {
  for (size_t k = 0; k < FSprites.size(); ++k) {
    TSprite &s = *FSprites[k];
    const int middle = s.PosX + s.PicWidth / 2;
    s.DrawRect = {middle, s.PosY, middle, s.PosY + s.PicHeight};
    s.Growing = true;
    s.Delay = -2 * static_cast<int>(k);
  }
}

int TSpriteEngine::PointAt(int X, int Y, bool Click) {
  const bool inside = Y > ClipTop && Y < ClipBottom;
  // A point outside the picture area gets a y no sprite reaches, so the loop clears old hover
  // flags too.
  const int pageY = inside ? Y + FScrollY : -1000000;
  for (auto &s : FSprites) {
    s->TestHover(X, pageY);
    if (Click)
      if (auto *player = dynamic_cast<TPlayer *>(s.get()); player && player->Hover)
        return player->Tag;
  }
  return -1;
}

void TSpriteEngine::StepAll() {
  for (size_t i = 0; i < FSprites.size();) {
    FSprites[i]->Step();
    if (FSprites[i]->Dead)
      FSprites.erase(FSprites.begin() + static_cast<std::ptrdiff_t>(i));
    else
      ++i;
  }
}

void TSpriteEngine::PaintAll() {
  for (auto &s : FSprites)
    s->Paint();
}

void TSpriteEngine::SetSurface(TFastBMP *Surface) {
  FSurface = Surface;
  for (auto &s : FSprites)
    s->Surface = Surface;
}

void TSpriteEngine::ClearAll() {
  FSprites.clear();
  FScrollY = 0;
}

std::string TSpriteEngine::HoverCaption() const {
  for (const auto &s : FSprites)
    if (const auto *player = dynamic_cast<const TPlayer *>(s.get()); player && player->Hover)
      return player->Caption;
  return "";
}

bool TSpriteEngine::Animating() const {
  return std::any_of(FSprites.begin(), FSprites.end(), [](const auto &s) { return s->Growing; });
}

int TSpriteEngine::MaxScroll() const {
  int bottom = 0;
  // Leaves room for the hover growth of the lowest row. A picture 100 high in the third row (y
  // 280) ends at 385, which allows a scroll of 108.
  for (const auto &s : FSprites)
    bottom = std::max(bottom, s->PosY + s->PicHeight + SpriteHoverGrowth);
  return std::max(0, bottom - ClipBottom);
}

// Changes only the offset; painting is left to the caller, who learns from the result whether
// anything moved.
bool TSpriteEngine::SetScrollY(int Value) {
  const int v = std::clamp(Value, 0, MaxScroll());
  if (v == FScrollY)
    return false;
  FScrollY = v;
  return true;
}

} // namespace halvex
