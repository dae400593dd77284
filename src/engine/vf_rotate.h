#pragma once
// "rotate": turns the picture by whole degrees (default 45) into the bounding box of the turned
// picture; corners outside the source are black (luma 16, chroma 128).
#include <cstdint>

#include "engine/FFEngineFilters.h"

namespace halvex {

// The bounding box of a Width x Height picture turned by Degrees:
// |w cos a| + |h sin a| by |w sin a| + |h cos a|, rounded.
void RotatedSize(int Width, int Height, int Degrees, int &OutWidth, int &OutHeight);

// Fills the Dst plane (DstWidth x DstHeight) with the Src plane turned by Degrees about the
// centres of both boxes: each target pixel takes the source pixel found by turning its position
// back (nearest neighbour); positions outside the source get Black.
void RotatePlane(const uint8_t *Src, int SrcLineSize, int SrcWidth, int SrcHeight, uint8_t *Dst, int DstLineSize,
                 int DstWidth, int DstHeight, int Degrees, uint8_t Black);

class TRotateFilter : public TEngineFilter {
public:
  const char *Name() const override { return "rotate"; }
  // The angle in whole degrees; "" keeps the default 45.
  bool Init(const std::string &Args) override;
  void OutputSize(int Width, int Height, int &OutWidth, int &OutHeight) const override;
  int Filter(AVFrame *Frame) override;
  int Degrees() const { return FDegrees; }

private:
  int FDegrees = 45;
};

} // namespace halvex
