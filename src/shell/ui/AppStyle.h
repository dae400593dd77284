#pragma once
// The program's look: Qt's Fusion style with the dark palette of the artwork, for the standard
// controls (boxes, edits, check boxes, dialogs) that sit beside the drawn ones.
class QApplication;

namespace halvex {

void ApplyAppStyle(QApplication &App);

} // namespace halvex
