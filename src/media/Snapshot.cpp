/*
 * Builds names and folders for snapshot files and stretches a captured picture to its display
 * aspect. The aspect names made here carry their ratio in brackets, and the correction parses that
 * same text back, so the two must keep one format. The functions share no state; the only outside
 * look is a check whether a folder exists.
 */
#include "media/Snapshot.h"

#include <cctype>

#include <sys/stat.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "engine/FFUtils.h"
#include "engine/SwScaleStubs.h"
#include "platform/Bitmap.h"

namespace halvex {

std::string SnapshotTimeText(const std::tm &Time) {
  char text[64];
  std::snprintf(text, sizeof text, "(%04d-%02d-%02d %02d.%02d.%02d)", Time.tm_year + 1900, Time.tm_mon + 1,
                Time.tm_mday, Time.tm_hour, Time.tm_min, Time.tm_sec);
  return text;
}

// CurrentItem counts from zero while the name counts from one: item 0 gives "Title1" followed by
// the bracketed time.
std::string SnapshotBaseName(int CurrentItem, const std::tm &Time) {
  return "Title" + std::to_string(CurrentItem + 1) + SnapshotTimeText(Time);
}

std::string SnapshotFileName(const std::string &Chosen, bool Jpeg) {
  std::string file = Chosen;
  const size_t slash = file.rfind('/');
  const size_t dot = file.rfind('.');
  // A dot before the last slash belongs to a folder name, so "a.b/shot" has no extension to strip.
  if (dot != std::string::npos && (slash == std::string::npos || dot > slash)) {
    std::string extension = file.substr(dot);
    for (char &c : extension)
      c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // Other endings stay as part of the name: "clip.part1" becomes "clip.part1.jpg".
    if (extension == ".jpg" || extension == ".jpeg" || extension == ".bmp")
      file.erase(dot);
  }
  return file + (Jpeg ? ".jpg" : ".bmp");
}

std::string SnapshotAspectName(int AspectCode) {
  return AspectCode == 0 ? "TV(4:3)" : AspectCode == 1 ? "HDTV(16:9)" : "Unknown";
}

bool SnapshotAspectRatio(const std::string &AspectName, double &Ratio) {
  const size_t open = AspectName.find('('), colon = AspectName.find(':', open == std::string::npos ? 0 : open),
               close = AspectName.find(')', colon == std::string::npos ? 0 : colon);
  if (AspectName == "Unknown" || open == std::string::npos || colon == std::string::npos ||
      close == std::string::npos)
    return false;
  const std::string a = AspectName.substr(open + 1, colon - open - 1), b = AspectName.substr(colon + 1, close - colon - 1);
  char *endA = nullptr, *endB = nullptr;
  const double numerator = std::strtod(a.c_str(), &endA), denominator = std::strtod(b.c_str(), &endB);
  // Both numbers must be parsed to their last character and be positive; Ratio is left untouched
  // on failure.
  if (a.empty() || b.empty() || *endA || *endB || numerator <= 0 || denominator <= 0)
    return false;
  Ratio = numerator / denominator;
  return true;
}

bool CorrectSnapshotAspect(TBitmap &Bitmap, const std::string &AspectName) {
  double ratio = 0;
  if (Bitmap.Empty() || !SnapshotAspectRatio(AspectName, ratio))
    return false;
  const int height = Bitmap.Height();
  // The height stays and the width follows the ratio, rounded down to even: 480 rows at 16:9 give
  // 853, then 852.
  const int width = static_cast<int>(std::lround(height * ratio)) & ~1;
  const AVPixelFormat fmt = TFormatConverter::PixFmtForBitsPixel(Bitmap.BitsPixel());
  if (width <= 0 || fmt == AV_PIX_FMT_NONE)
    return false;
  if (width == Bitmap.Width())
    return true;
  SwsContext *scaler = ff::sws_getContext(Bitmap.Width(), height, fmt, width, height, fmt, SWS_BICUBIC, nullptr,
                                          nullptr, nullptr);
  if (!scaler)
    return false;
  TBitmap result(width, height, Bitmap.BitsPixel());
  const uint8_t *src[4] = {Bitmap.Bits(), nullptr, nullptr, nullptr};
  const int srcStride[4] = {Bitmap.Stride(), 0, 0, 0};
  uint8_t *dst[4] = {result.Bits(), nullptr, nullptr, nullptr};
  const int dstStride[4] = {result.Stride(), 0, 0, 0};
  const int rows = ff::sws_scale(scaler, src, srcStride, 0, height, dst, dstStride);
  ff::sws_freeContext(scaler);
  if (rows != height)
    return false;
  // Bitmap is replaced only after every row was scaled, so a false result leaves the caller's
  // picture as it was.
  Bitmap = std::move(result);
  return true;
}

// A non-empty Setting wins without a check that it exists; otherwise "OutputPicture" is used only
// if it is already a directory. The result always ends in a slash, so a file name can be appended
// directly.
std::string SnapshotFolder(const std::string &ProgramFolder, const std::string &Setting) {
  auto withSlash = [](std::string Folder) {
    if (Folder.empty() || Folder.back() != '/')
      Folder += '/';
    return Folder;
  };
  if (!Setting.empty())
    return withSlash(Setting);
  const std::string pictures = withSlash(ProgramFolder) + "OutputPicture";
  struct stat st {};
  if (stat(pictures.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
    return withSlash(pictures);
  return withSlash(ProgramFolder);
}

} // namespace halvex
