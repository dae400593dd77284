#pragma once
// TVideoSurface: where the preview player puts its pictures. The desktop's preview panel
// implements it; tests record what arrives. The player scales each picture to its display
// rectangle in its own thread, so the surface only keeps the pixels and paints them.
#include "platform/Bitmap.h"

namespace halvex {

class TVideoSurface {
public:
  virtual ~TVideoSurface() = default;
  // Any player thread: the surface's size in pixels (the panel's client area); 0 x 0 when the
  // surface has no size yet.
  virtual void GetSurfaceSize(int &Width, int &Height) = 0;
  // The player's event-loop thread: Picture (32-bit BGRA, scaled to the display rectangle) goes
  // at Left, Top of a surface of SurfaceWidth x SurfaceHeight whose other parts are black. The
  // bitmap belongs to the player and changes after the call: copy what is kept.
  virtual void PresentPicture(const TBitmap &Picture, int Left, int Top, int SurfaceWidth, int SurfaceHeight) = 0;
  // The player's event-loop thread: the whole surface becomes black (a new surface size, an exit).
  virtual void ClearSurface() = 0;
};

} // namespace halvex
