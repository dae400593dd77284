#pragma once
// A clip of solid frames for the overlay's arithmetic: frame k (1-based) has every byte at
// Values[k - 1]; after the last frame it ends until rewound. Counts what was asked of it.
#include "effects/OldFilm.h"

#include <vector>

namespace halvex::test {

class TSolidClip : public TOldFilmClip {
public:
  TSolidClip(std::vector<uint8_t> Values, int Width = 8, int Height = 6)
      : FValues(std::move(Values)), FWidth(Width), FHeight(Height) {}
  bool DecodeFrame() override {
    ++Decodes;
    if (FNext >= FValues.size())
      return false;
    FCurrent = FValues[FNext++];
    return true;
  }
  bool Rewind() override {
    ++Rewinds;
    FNext = 0;
    return !FValues.empty();
  }
  bool FrameToBitmap(TBitmap &Bitmap) override {
    Bitmap.SetSize(FWidth, FHeight, 24);
    Bitmap.Clear(FCurrent);
    return true;
  }
  std::string LastErrorMessage() const override { return FValues.empty() ? "stream eof reached." : ""; }

  int Decodes = 0;
  int Rewinds = 0;

private:
  std::vector<uint8_t> FValues;
  size_t FNext = 0;
  uint8_t FCurrent = 0;
  int FWidth, FHeight;
};

} // namespace halvex::test
