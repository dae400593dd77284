#pragma once
// The program's look: Qt's Fusion style with the dark palette of the artwork, for the standard
// controls (boxes, edits, check boxes, dialogs) that sit beside the drawn ones. Check boxes and
// radio buttons take their indicators from the art folder (set it first when it is not the
// program's).
class QApplication;

namespace halvex {

void ApplyAppStyle(QApplication &App);

} // namespace halvex
