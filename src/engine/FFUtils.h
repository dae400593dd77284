#pragma once
// Engine utilities: the conversion of file names into the addresses FFmpeg opens, and
// TFormatConverter, which turns FFmpeg pictures into bitmaps and back for the hooks and the preview.
#include <cstdint>
#include <string>

#include "engine/FFHeaders.h"
#include "platform/Bitmap.h"

namespace halvex {

// The address the engine hands to FFmpeg for a file name. An image file name that is not valid
// UTF-8 becomes "unicode:utf8:" + the name (opened through the input-protocol table, FFProtocol.h;
// for an output, open URLToFileName of it); every other name is returned unchanged. Any thread.
std::string FileNameToURL(const std::string &FileName);
// The file name of such an address: the part after "unicode:utf8:", else the address itself.
std::string URLToFileName(const std::string &URL);
// True when the name's extension is one of the picture formats of FFmpeg's image muxer.
bool IsImageFileName(const std::string &FileName);

// Converts FFmpeg pictures (plane pointers + line sizes) into a bitmap of a fixed colour depth and
// back. One owner thread at a time. Scaler contexts are cached, buffers only grow; no conversion
// at all when the picture already has the bitmap's layout and even dimensions.
class TFormatConverter {
public:
  TFormatConverter();
  ~TFormatConverter();
  TFormatConverter(const TFormatConverter &) = delete;
  TFormatConverter &operator=(const TFormatConverter &) = delete;

  // 8 (BGR8), 15 (BGR555LE), 16 (BGR565LE), 24 (BGR24, default) or 32 (BGRA); anything else throws
  // std::invalid_argument "Invalid BitsPixel %d". A new depth resets the converter.
  void SetBitsPixel(int Bits);
  int BitsPixel() const { return FBitsPixel; }
  // The FFmpeg pixel format matching the bitmap's depth.
  AVPixelFormat BitmapPixFmt() const { return FPixFmt; }
  static AVPixelFormat PixFmtForBitsPixel(int Bits); // AV_PIX_FMT_NONE for an invalid depth
  // The swscale flags of the conversions (SWS_BICUBIC at first); the next conversion takes them.
  void SetScaleFlags(int Flags) { FScaleFlags = Flags; }
  int ScaleFlags() const { return FScaleFlags; }

  // Sizes the bitmap to Width x Height and makes the RGB picture: Picture itself when it already
  // has the bitmap's layout, else the conversion buffer. With CopyToBitmap the RGB picture's rows
  // are copied into the bitmap. False with ErrorText on failure.
  bool PictureToBitmap(uint8_t *const *Data, const int *LineSize, AVPixelFormat PixFmt, bool CopyToBitmap, int Height,
                       int Width);
  // Copies the bitmap's rows back into the RGB picture (false when there is none).
  bool BitmapToRGB();
  // Converts the RGB picture into the target picture when it is the conversion buffer; when the
  // picture needed no conversion the bitmap was already written into its memory (a different
  // target then gets a copy). False with ErrorText on failure.
  bool RGBToPicture(uint8_t *const *Data, const int *LineSize, AVPixelFormat PixFmt, int Height, int Width);

  TBitmap &Bitmap() { return FBitmap; }
  const TBitmap &Bitmap() const { return FBitmap; }
  // True when the last PictureToBitmap converted into the buffer (false: the picture was used as is).
  bool Converted() const { return FRGBIsBuffer; }
  const std::string &ErrorText() const { return FErrorText; }
  // Bytes held by the conversion buffer (it never shrinks).
  size_t BufferSize() const { return FBufferSize; }

private:
  void Reset();
  bool Fail(const std::string &Text);
  int RowBytes(int Width) const;
  // Copies the last pixel of each row of the conversion buffer into its spare column (odd widths).
  void FillSpareColumn();

  TBitmap FBitmap;
  int FBitsPixel = 24;
  AVPixelFormat FPixFmt = AV_PIX_FMT_BGR24;
  int FScaleFlags = SWS_BICUBIC;
  uint8_t *FBuffer = nullptr;
  size_t FBufferSize = 0;
  uint8_t *FBufferData[4] = {};
  int FBufferLineSize[4] = {};
  uint8_t *FRGBData[4] = {};
  int FRGBLineSize[4] = {};
  bool FRGBIsBuffer = false;
  int FRGBWidth = 0;
  int FRGBHeight = 0;
  SwsContext *FToRGB = nullptr;
  SwsContext *FFromRGB = nullptr;
  std::string FErrorText;
};

} // namespace halvex
