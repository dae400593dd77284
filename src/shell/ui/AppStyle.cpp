#include "shell/ui/AppStyle.h"

#include <QApplication>
#include <QPalette>
#include <QStyleFactory>

namespace halvex {

void ApplyAppStyle(QApplication &App) {
  App.setStyle(QStyleFactory::create("Fusion"));
  QPalette palette;
  const QColor window(0x23, 0x26, 0x2b), base(0x1b, 0x1d, 0x21), panel(0x2d, 0x31, 0x38), text(0xe8, 0xea, 0xed),
      muted(0x6a, 0x70, 0x7a), accent(0x2f, 0xa8, 0xe0);
  palette.setColor(QPalette::Window, window);
  palette.setColor(QPalette::WindowText, text);
  palette.setColor(QPalette::Base, base);
  palette.setColor(QPalette::AlternateBase, panel);
  palette.setColor(QPalette::Text, text);
  palette.setColor(QPalette::Button, panel);
  palette.setColor(QPalette::ButtonText, text);
  palette.setColor(QPalette::Highlight, accent);
  palette.setColor(QPalette::HighlightedText, Qt::white);
  palette.setColor(QPalette::ToolTipBase, panel);
  palette.setColor(QPalette::ToolTipText, text);
  palette.setColor(QPalette::Link, QColor(0x4d, 0xb8, 0xff));
  palette.setColor(QPalette::Mid, QColor(0x3c, 0x41, 0x4a));
  for (QPalette::ColorRole role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
    palette.setColor(QPalette::Disabled, role, muted);
  App.setPalette(palette);
}

} // namespace halvex
