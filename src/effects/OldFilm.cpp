#include "effects/OldFilm.h"

#include "effects/VectorBytes.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>

namespace halvex {

TOLDLine::TOLDLine(int Width, TEffectRandom &Random) {
  LineX = Random.Next(static_cast<uint32_t>(std::max(Width, 0)));
  LineColor = 0; // black
  Speed = (static_cast<int>(Random.Next(10)) - 5) / 5.0;
  Life = static_cast<int>(Random.Next(90)) + 10;
  Dead = false;
}

void TOLDLine::DrawOn(TFastBMP &Bitmap) {
  const double column = std::nearbyint(LineX); // half to even
  if (column >= 0 && column < Bitmap.Width()) {
    const int x = static_cast<int>(column);
    const uint8_t bgr[3] = {static_cast<uint8_t>(LineColor), static_cast<uint8_t>(LineColor >> 8),
                            static_cast<uint8_t>(LineColor >> 16)};
    for (int y = 0; y < Bitmap.Height(); ++y)
      std::memcpy(Bitmap.Pixel(x, y), bgr, 3);
  }
  Target = &Bitmap;
  LineX += Speed;
  if (--Life <= 0)
    Dead = true;
}

void MultiplyOverlay(TFastBMP &Dest, TFastBMP &A, const TFastBMP &B, int Amount) {
  if (A.Width() != B.Width() || A.Height() != B.Height() || Dest.Width() != B.Width() ||
      Dest.Height() != B.Height())
    return;
  Amount = std::clamp(Amount, 0, 255);
  const int rowBytes = B.Width() * 3;
  for (int y = 0; y < B.Height(); ++y) {
    uint8_t *a = A.Row(y);
    const uint8_t *b = B.Row(y);
    uint8_t *d = Dest.Row(y);
    int i = 0;
    if (Amount == 255) {
      // Then Dest is the product itself; x div 255 = (x + 1 + x shr 8) shr 8 for x up to 255 * 255.
      for (; i + simd::VectorBytes <= rowBytes; i += simd::VectorBytes) {
        const simd::TWord8 x = simd::LoadWide(a + i) * simd::LoadWide(b + i);
        const simd::TWord8 m = (x + 1 + (x >> 8)) >> 8;
        simd::StoreNarrow(a + i, m);
        simd::StoreNarrow(d + i, m);
      }
    }
    for (; i < rowBytes; ++i) {
      const int m = a[i] * b[i] / 255;
      a[i] = static_cast<uint8_t>(m);
      d[i] = static_cast<uint8_t>(b[i] + (((m - b[i]) * Amount) >> 8));
    }
  }
}

std::string OldFilmClipPath(const std::string &ProgramFolder) {
  std::string path = ProgramFolder;
  if (!path.empty() && path.back() != '/')
    path += '/';
  return path + "Data/oldfilm.dat";
}

void TOldFilm::RenewLines(int OldFilm, int Width, TEffectRandom &Random) {
  FLines.clear();
  const int count = std::max(OldFilm, 0) / 5 + 1;
  for (int i = 0; i < count; ++i)
    FLines.push_back(std::make_unique<TOLDLine>(Width, Random));
  FRenewedFor = OldFilm;
}

bool TOldFilm::NextClipFrame(std::string &Error) {
  if (!FClip) {
    Error = "The old film clip is not open";
    return false;
  }
  // Two clip frames per picture: one is passed over, the next is used. At the clip's end it starts
  // again from the top (and again passes one frame over).
  FClip->DecodeFrame();
  bool got = FClip->DecodeFrame();
  for (int round = 0; !got && round < 2; ++round) {
    if (!FClip->Rewind())
      break;
    FClip->DecodeFrame();
    got = FClip->DecodeFrame();
  }
  if (!got) {
    Error = "The old film clip gives no picture";
    const std::string reason = FClip->LastErrorMessage();
    if (!reason.empty())
      Error += ": " + reason;
    return false;
  }
  if (!FClip->FrameToBitmap(FClipBitmap) || FClipBitmap.Empty()) {
    Error = "The old film clip's picture cannot be converted: " + FClip->LastErrorMessage();
    return false;
  }
  return true;
}

bool TOldFilm::Overlay(TFastBMP &Frame, TEffectRandom &Random, std::string &Error) {
  if (Frame.Empty())
    return true;
  if (!NextClipFrame(Error))
    return false;
  const int width = Frame.Width(), height = Frame.Height();
  if (FRenewedFor < 0)
    RenewLines(0, width, Random);

  // Scratches on a copy; a line whose life ends is replaced by a new one at the end of the list,
  // first drawn on the next frame, so the number of lines stays the same.
  FScratched.Assign(Frame);
  for (const auto &line : FLines)
    line->DrawOn(FScratched);
  const size_t before = FLines.size();
  std::erase_if(FLines, [](const std::unique_ptr<TOLDLine> &line) { return line->Dead; });
  while (FLines.size() < before)
    FLines.push_back(std::make_unique<TOLDLine>(width, Random));

  // Break the scratches up: (N - 1) div 3 + 1 picks of a colour byte uniform in 0..N-1 return it
  // to the frame's value (about three bytes in ten, as positions may repeat). Only the set of
  // bytes picked matters, so the picks are made row by row: the number falling into each row
  // drawn from its binomial share of the picks still to place, then that many bytes of the row.
  // The same distribution, without a cache miss per pick.
  const int rowBytes = width * 3;
  const int64_t colourBytes = int64_t(rowBytes) * height;
  int64_t remaining = (colourBytes - 1) / 3 + 1;
  constexpr int Batch = 256;
  uint32_t offsets[Batch];
  for (int y = 0; y < height && remaining > 0; ++y) {
    int64_t count = remaining;
    if (y < height - 1) {
      std::binomial_distribution<int64_t> share(remaining, 1.0 / (height - y));
      count = share(Random);
    }
    remaining -= count;
    uint8_t *scratched = FScratched.Row(y);
    const uint8_t *original = Frame.Row(y);
    while (count > 0) {
      const int n = static_cast<int>(std::min<int64_t>(count, Batch));
      Random.FillBelow32(static_cast<uint32_t>(rowBytes), offsets, n);
      for (int k = 0; k < n; ++k)
        scratched[offsets[k]] = original[offsets[k]];
      count -= n;
    }
  }

  // The clip frame at the picture's size, multiplied in: light film leaves the picture, dust and
  // grain darken it.
  FClipRaster.CreateFromBitmap(FClipBitmap);
  FClipScaled.CreateBlank(width, height);
  FClipRaster.ScaleBilinearInto(FClipScaled);
  MultiplyOverlay(Frame, FScratched, FClipScaled, 255);
  return true;
}

} // namespace halvex
