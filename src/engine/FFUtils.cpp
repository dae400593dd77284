/*
 * Decides which file names need the "unicode:utf8:" form, and converts pictures to a bitmap's RGB
 * layout and back. PictureToBitmap leaves an RGB picture in FRGBData, held either in the
 * converter's own buffer or directly in the caller's planes. BitmapToRGB then copies the bitmap's
 * rows over that picture, and RGBToPicture writes it to a destination. Both need an earlier
 * successful PictureToBitmap of the same size, and planes used directly must stay alive until
 * then. Buffer and scaler contexts are kept between calls for reuse.
 */
#include "engine/FFUtils.h"

#include <strings.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>

#include "engine/AVFormatStubs.h"
#include "engine/AVUtilStubs.h"
#include "engine/SwScaleStubs.h"

namespace halvex {
namespace {

constexpr const char UnicodeUtf8Prefix[] = "unicode:utf8:";
// Address prefixes that are never taken for file names needing the Unicode form.
constexpr const char KnownProtocols[] = ":unicode:stream:gopher:http:pipe:rtp:tcp:udp:";
// The image muxer's extensions, used while libavformat is not bound.
constexpr const char DefaultImageExtensions[] =
    "bmp,dpx,exr,jls,jpeg,jpg,jxl,ljpg,pam,pbm,pcx,pfm,pgm,pgmyuv,phm,png,ppm,sgi,tga,tif,tiff,jp2,j2c,j2k,xwd,sun,"
    "ras,rs,im1,im8,im24,sunras,vbn,xbm,xface,pix,y,avif,qoi";

bool ValidUtf8(const std::string &Text) {
  size_t i = 0;
  while (i < Text.size()) {
    const auto c = static_cast<unsigned char>(Text[i]);
    // The lead byte tells how many continuation bytes must follow. Latin-1 "é" (0xE9) counts as
    // the start of a three-byte character, so "é.png" fails at the "."; the UTF-8 form 0xC3 0xA9
    // passes.
    const int more = c < 0x80 ? 0 : (c & 0xE0) == 0xC0 ? 1 : (c & 0xF0) == 0xE0 ? 2 : (c & 0xF8) == 0xF0 ? 3 : -1;
    if (more < 0)
      return false;
    for (int k = 1; k <= more; ++k)
      if (i + k >= Text.size() || (static_cast<unsigned char>(Text[i + k]) & 0xC0) != 0x80)
        return false;
    i += static_cast<size_t>(more) + 1;
  }
  return true;
}

bool NeedsUnicode(const std::string &Name) {
  const size_t colon = Name.find(':');
  if (colon != std::string::npos && colon > 0) {
    const std::string framed = ":" + Name.substr(0, colon) + ":";
    std::string lower = framed;
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    if (std::strstr(KnownProtocols, lower.c_str()))
      return false;
  }
  // The libraries take file names as UTF-8 bytes (our "ANSI code page"): only a name that is not
  // valid UTF-8 (say, Latin-1 bytes from an old disc) cannot pass through them unchanged.
  return !ValidUtf8(Name);
}

bool ExtensionInList(const std::string &FileName, const char *List) {
  const size_t slash = FileName.find_last_of('/');
  const size_t dot = FileName.rfind('.');
  // A dot in front of the last slash belongs to a folder, so "a.b/pic" has no extension, and
  // neither has "pic.".
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash) || dot + 1 >= FileName.size())
    return false;
  const std::string extension = FileName.substr(dot + 1);
  const char *p = List;
  while (*p) {
    const char *comma = std::strchr(p, ',');
    const size_t length = comma ? static_cast<size_t>(comma - p) : std::strlen(p);
    // List entries end at a comma, not at a null, so the lengths must agree before comparing;
    // otherwise "jp" would match "jpg".
    if (length == extension.size() && strncasecmp(p, extension.c_str(), length) == 0)
      return true;
    if (!comma)
      break;
    p = comma + 1;
  }
  return false;
}

} // namespace

bool IsImageFileName(const std::string &FileName) {
  const char *list = DefaultImageExtensions;
  // The pointer is null while the library is not bound, which leaves the built-in list in use.
  if (ff::av_guess_format)
    if (const AVOutputFormat *image = ff::av_guess_format("image2", nullptr, nullptr); image && image->extensions)
      list = image->extensions;
  return ExtensionInList(FileName, list);
}

std::string FileNameToURL(const std::string &FileName) {
  // Both conditions must hold: a non-image name, or an image name in valid UTF-8, is returned
  // unchanged.
  if (IsImageFileName(FileName) && NeedsUnicode(FileName))
    return UnicodeUtf8Prefix + FileName;
  return FileName;
}

std::string URLToFileName(const std::string &URL) {
  if (URL.size() >= sizeof(UnicodeUtf8Prefix) - 1 &&
      strncasecmp(URL.c_str(), UnicodeUtf8Prefix, sizeof(UnicodeUtf8Prefix) - 1) == 0)
    return URL.substr(sizeof(UnicodeUtf8Prefix) - 1);
  return URL;
}

// ---------------------------------------------------------------------------------------------
// TFormatConverter

TFormatConverter::TFormatConverter() { FBitmap.SetSize(0, 0, FBitsPixel); }

// The library may already be unbound here, so its function pointers are tested before use, as
// Reset does for the scaler contexts.
TFormatConverter::~TFormatConverter() {
  Reset();
  if (FBuffer && ff::av_free)
    ff::av_free(FBuffer);
}

AVPixelFormat TFormatConverter::PixFmtForBitsPixel(int Bits) {
  switch (Bits) {
  case 8:
    return AV_PIX_FMT_BGR8;
  case 15:
    return AV_PIX_FMT_BGR555LE;
  case 16:
    return AV_PIX_FMT_BGR565LE;
  case 24:
    return AV_PIX_FMT_BGR24;
  case 32:
    return AV_PIX_FMT_BGRA;
  default:
    return AV_PIX_FMT_NONE;
  }
}

void TFormatConverter::SetBitsPixel(int Bits) {
  // Checked before anything changes, so a rejected depth leaves the converter as it was.
  const AVPixelFormat format = PixFmtForBitsPixel(Bits);
  if (format == AV_PIX_FMT_NONE) {
    char text[64];
    std::snprintf(text, sizeof text, "Invalid BitsPixel %d", Bits);
    throw std::invalid_argument(text);
  }
  if (Bits == FBitsPixel)
    return;
  // Contexts and RGB picture belong to the old pixel format and must go before the format changes.
  Reset();
  FBitsPixel = Bits;
  FPixFmt = format;
  FBitmap.SetSize(0, 0, Bits);
}

// Drops the contexts and the current picture but keeps FBuffer, which the next conversion can
// reuse whatever its format. sws_freeContext accepts null.
void TFormatConverter::Reset() {
  if (ff::sws_freeContext) {
    ff::sws_freeContext(FToRGB);
    ff::sws_freeContext(FFromRGB);
  }
  FToRGB = nullptr;
  FFromRGB = nullptr;
  std::fill(std::begin(FRGBData), std::end(FRGBData), nullptr);
  std::fill(std::begin(FRGBLineSize), std::end(FRGBLineSize), 0);
  FRGBIsBuffer = false;
  FRGBWidth = FRGBHeight = 0;
  FErrorText.clear();
}

bool TFormatConverter::Fail(const std::string &Text) {
  FErrorText = Text;
  return false;
}

// 15-bit pixels occupy 16 bits, and +7 rounds up to whole bytes: width 3 gives 9 bytes at 24 bits
// and 6 at 15.
int TFormatConverter::RowBytes(int Width) const { return (Width * (FBitsPixel == 15 ? 16 : FBitsPixel) + 7) / 8; }

bool TFormatConverter::PictureToBitmap(uint8_t *const *Data, const int *LineSize, AVPixelFormat PixFmt,
                                       bool CopyToBitmap, int Height, int Width) {
  FErrorText.clear();
  // The previous picture is given up first, so after a failure BitmapToRGB and RGBToPicture refuse
  // instead of working on old data.
  FRGBIsBuffer = false;
  FRGBData[0] = nullptr;
  if (!Data || !LineSize || !Data[0] || Width <= 0 || Height <= 0)
    return Fail("Invalid picture");
  // Sized even when nothing will be copied, because the choice below compares against the bitmap's
  // stride.
  if (!FBitmap.SetSize(Width, Height, FBitsPixel))
    return Fail("Invalid picture");

  // The caller's planes are used directly only if format and stride already match and both
  // dimensions are even.
  const bool needConversion =
      PixFmt != FPixFmt || (Width & 1) || (Height & 1) || LineSize[0] != FBitmap.Stride();
  if (needConversion) {
    if (!ff::sws_getCachedContext || !ff::av_image_get_buffer_size)
      return Fail("Library swscale not loaded.");
    // An odd width gets one spare column: the scaler back to YUV reads one pixel past the last for
    // the last chroma sample, and that pixel must be a copy of the last, not row padding.
    const int bufferWidth = Width + (Width & 1);
    // Rows are aligned to 4 bytes: width 5 at 24 bits becomes 6 columns, 18 bytes, padded to 20.
    const int size = ff::av_image_get_buffer_size(FPixFmt, bufferWidth, Height, 4);
    if (size < 0)
      return Fail("Invalid picture");
    // The buffer only grows. The new block is obtained before the old one is freed, so a failed
    // allocation leaves FBuffer and FBufferSize consistent.
    if (static_cast<size_t>(size) > FBufferSize) {
      uint8_t *grown = static_cast<uint8_t *>(ff::av_malloc(static_cast<size_t>(size)));
      if (!grown)
        return Fail("memory malloc error");
      ff::av_free(FBuffer);
      FBuffer = grown;
      FBufferSize = static_cast<size_t>(size);
    }
    if (ff::av_image_fill_arrays(FBufferData, FBufferLineSize, FBuffer, FPixFmt, bufferWidth, Height, 4) < 0)
      return Fail("Invalid picture");
    // swscale aborts the process on a format it does not take: ask first.
    if (!ff::sws_isSupportedInput(PixFmt))
      return Fail("Cannot initialize the toRGB conversion context");
    // Returns the same context while the parameters are unchanged, otherwise frees it and makes
    // another, so the old pointer must be overwritten. The real width is passed, without the spare
    // column.
    FToRGB = ff::sws_getCachedContext(FToRGB, Width, Height, PixFmt, Width, Height, FPixFmt, FScaleFlags, nullptr,
                                      nullptr, nullptr);
    if (!FToRGB)
      return Fail("Cannot initialize the toRGB conversion context");
    ff::sws_scale(FToRGB, Data, LineSize, 0, Height, FBufferData, FBufferLineSize);
    std::copy(std::begin(FBufferData), std::end(FBufferData), FRGBData);
    std::copy(std::begin(FBufferLineSize), std::end(FBufferLineSize), FRGBLineSize);
    FRGBIsBuffer = true;
    // FillSpareColumn reads these, so they are set before it is called.
    FRGBWidth = Width;
    FRGBHeight = Height;
    FillSpareColumn();
  } else {
    // Pointers are copied, not pixels. Four elements are read from each array, so the caller's
    // arrays must have that many.
    std::copy(Data, Data + 4, FRGBData);
    std::copy(LineSize, LineSize + 4, FRGBLineSize);
  }
  FRGBWidth = Width;
  FRGBHeight = Height;

  if (CopyToBitmap) {
    const size_t bytes = static_cast<size_t>(std::min(RowBytes(Width), FBitmap.Stride()));
    // Copied row by row because the two strides may differ; the smaller byte count keeps each copy
    // within a bitmap row.
    for (int row = 0; row < Height; ++row)
      std::memcpy(FBitmap.ScanLine(row), FRGBData[0] + static_cast<ptrdiff_t>(row) * FRGBLineSize[0], bytes);
  }
  return true;
}

bool TFormatConverter::BitmapToRGB() {
  // Refuses when the bitmap was resized since the conversion, as the rows would no longer
  // correspond.
  if (!FRGBData[0] || FBitmap.Width() != FRGBWidth || FBitmap.Height() != FRGBHeight)
    return Fail("No picture to write the bitmap back into");
  const size_t bytes = static_cast<size_t>(std::min(RowBytes(FRGBWidth), FBitmap.Stride()));
  // When the caller's planes are in direct use, this writes straight into the caller's picture.
  for (int row = 0; row < FRGBHeight; ++row)
    std::memcpy(FRGBData[0] + static_cast<ptrdiff_t>(row) * FRGBLineSize[0], FBitmap.ScanLine(row), bytes);
  // The last pixel of a row may have changed, so its copy in the spare column must be renewed.
  FillSpareColumn();
  return true;
}

void TFormatConverter::FillSpareColumn() {
  if (!FRGBIsBuffer || !(FRGBWidth & 1))
    return;
  // 15 / 8 would give 1, hence the special case. At width 5 and 32 bits, bytes 16 to 19 are copied
  // to 20 to 23.
  const int pixelBytes = FBitsPixel == 15 ? 2 : FBitsPixel / 8;
  for (int row = 0; row < FRGBHeight; ++row) {
    uint8_t *line = FRGBData[0] + static_cast<ptrdiff_t>(row) * FRGBLineSize[0];
    std::memcpy(line + static_cast<ptrdiff_t>(FRGBWidth) * pixelBytes,
                line + static_cast<ptrdiff_t>(FRGBWidth - 1) * pixelBytes, static_cast<size_t>(pixelBytes));
  }
}

bool TFormatConverter::RGBToPicture(uint8_t *const *Data, const int *LineSize, AVPixelFormat PixFmt, int Height,
                                    int Width) {
  FErrorText.clear();
  if (!Data || !LineSize || !Data[0] || Width <= 0 || Height <= 0)
    return Fail("Invalid picture");
  // The kept picture is not consumed, so it can be written to several destinations in turn.
  if (!FRGBData[0] || Width != FRGBWidth || Height != FRGBHeight)
    return Fail("No picture to write the bitmap back into");
  if (!FRGBIsBuffer) {
    // A picture used directly is never rescaled here, so the destination must have the very same
    // format.
    if (PixFmt != FPixFmt)
      return Fail("Cannot initialize the fromRGB conversion context");
    // With the same plane the changes are already in place, and memcpy must not be given
    // overlapping rows.
    if (Data[0] != FRGBData[0]) {
      const size_t bytes = static_cast<size_t>(RowBytes(Width));
      for (int row = 0; row < Height; ++row)
        std::memcpy(Data[0] + static_cast<ptrdiff_t>(row) * LineSize[0],
                    FRGBData[0] + static_cast<ptrdiff_t>(row) * FRGBLineSize[0], bytes);
    }
    return true;
  }
  if (!ff::sws_getCachedContext)
    return Fail("Library swscale not loaded.");
  // Asked first for the same reason as in PictureToBitmap: an unsupported format must end in an
  // error text, not inside swscale.
  if (!ff::sws_isSupportedOutput(PixFmt))
    return Fail("Cannot initialize the fromRGB conversion context");
  FFromRGB = ff::sws_getCachedContext(FFromRGB, Width, Height, FPixFmt, Width, Height, PixFmt, FScaleFlags, nullptr,
                                      nullptr, nullptr);
  if (!FFromRGB)
    return Fail("Cannot initialize the fromRGB conversion context");
  ff::sws_scale(FFromRGB, FRGBData, FRGBLineSize, 0, Height, Data, LineSize);
  return true;
}

} // namespace halvex
