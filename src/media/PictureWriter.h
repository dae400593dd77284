#pragma once
// The picture writer: a TBitmap as a JPEG, BMP or PNG file through FFmpeg's own image encoders
// (mjpeg, bmp, png). Used by the preview's snapshots and by `halvex probe --frame`.
//
// Any thread; needs the probe set of FFmpeg libraries loaded. Failures answer false / an empty
// buffer with Error set; nothing half-written is left behind.
#include <cstdint>
#include <string>
#include <vector>

namespace halvex {

class TBitmap;

enum TPictureFormat : int { pfJPEG, pfBMP, pfPNG };

// By the file name's extension (any case): ".bmp" BMP, ".png" PNG, everything else JPEG.
TPictureFormat PictureFormatOfFileName(const std::string &FileName);

// Quality 1..100 for JPEG (100 = best); ignored by BMP and PNG.
std::vector<uint8_t> EncodePicture(const TBitmap &Bitmap, TPictureFormat Format, int Quality, std::string &Error);

enum TPictureWriteMode : int {
  pwReplace,  // the user chose the name (a save dialog that asked about replacing)
  pwNewOnly,  // never replace an existing file
};

bool SavePicture(const TBitmap &Bitmap, const std::string &FileName, TPictureFormat Format, int Quality,
                 TPictureWriteMode Mode, std::string &Error);

} // namespace halvex
