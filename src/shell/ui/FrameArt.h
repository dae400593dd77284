#pragma once
// The pictures of the window frame (backgrounds, splash, chrome button strips), by name, drawn
// at the screen's device pixel ratio. Names: "MAIN_DUAN" (877 x 516), "MAIN_BACK" (877 x 680),
// "LOGO_FLASH" (420 x 160), "LOGO_panel", "yyysys_max", "QovButton6", "QovButton4",
// "Option_button", "QovButton5" (four-state strips), "sys_max" (the about window's close strip).
#include <QPixmap>
#include <QString>

namespace halvex {

QPixmap FramePicture(const QString &Name);

} // namespace halvex
