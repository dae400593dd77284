#pragma once
// The preview's snapshot rules: the proposed file name "Title<n>(YYYY-MM-DD HH.MM.SS)", the
// aspect correction of DVD pictures named "TV(4:3)" or "HDTV(16:9)", and the snapshot folder.
// Any thread; the correction needs libswscale loaded.
#include <ctime>
#include <string>

namespace halvex {

class TBitmap;

// "(" + the time as "YYYY-MM-DD HH.MM.SS" + ")".
std::string SnapshotTimeText(const std::tm &Time);
// "Title" + (CurrentItem + 1) + SnapshotTimeText(Time), e.g. "Title3(2014-05-01 18.30.05)".
std::string SnapshotBaseName(int CurrentItem, const std::tm &Time);
// The name a snapshot is saved under: Chosen with its picture extension (".jpg", ".jpeg" or
// ".bmp", any case) replaced by ".jpg" (Jpeg) or ".bmp"; a name without one gets it appended, so
// that the seconds of "Title1(2014-01-02 03.04.05)" are not taken for an extension.
std::string SnapshotFileName(const std::string &Chosen, bool Jpeg);
// The aspect name of a DVD title's aspect code: 0 "TV(4:3)", 1 "HDTV(16:9)", else "Unknown".
std::string SnapshotAspectName(int AspectCode);
// The ratio a/b of an aspect name holding "(a:b)"; false for "Unknown" or anything without it.
bool SnapshotAspectRatio(const std::string &AspectName, double &Ratio);
// Resamples Bitmap to round(height x a/b) rounded down to even by its height (bicubic); false
// (Bitmap unchanged) when the name gives no ratio or the resampling fails.
bool CorrectSnapshotAspect(TBitmap &Bitmap, const std::string &AspectName);
// The snapshot folder: Setting when not empty, else "<ProgramFolder>/OutputPicture" when that
// folder exists, else ProgramFolder; always with a trailing "/".
std::string SnapshotFolder(const std::string &ProgramFolder, const std::string &Setting);

} // namespace halvex
