/*
 * Gives the whole application one look in a single call. The style comes first, then a palette
 * that maps the shared colour constants onto Qt's roles, then the default font, and last a style
 * sheet that swaps the check box and radio button indicators for pictures. The art folder is read
 * once, during the call, so a later change of folder does not reach the indicators.
 */
#include "shell/ui/AppStyle.h"

#include <QApplication>
#include <QFont>
#include <QPalette>
#include <QStyleFactory>

#include "shell/ui/Art.h"
#include "shell/ui/Palette.h"

namespace halvex {

void ApplyAppStyle(QApplication &App) {
  // The application takes ownership of the style object.
  App.setStyle(QStyleFactory::create("Fusion"));
  // fromRgba keeps the alpha byte, which QColor's plain QRgb constructor would drop.
  auto colour = [](palette::TColor C) { return QColor::fromRgba(C); };
  QPalette p;
  p.setColor(QPalette::Window, colour(palette::Window));
  p.setColor(QPalette::WindowText, colour(palette::Text));
  p.setColor(QPalette::Base, colour(palette::PanelSunken));
  p.setColor(QPalette::AlternateBase, colour(palette::Panel));
  p.setColor(QPalette::Text, colour(palette::Text));
  p.setColor(QPalette::PlaceholderText, colour(palette::TextFaint));
  p.setColor(QPalette::Button, colour(palette::PanelRaised));
  p.setColor(QPalette::ButtonText, colour(palette::Text));
  p.setColor(QPalette::BrightText, colour(palette::TextStrong));
  p.setColor(QPalette::Highlight, colour(palette::Accent));
  p.setColor(QPalette::HighlightedText, colour(palette::TextStrong));
  p.setColor(QPalette::ToolTipBase, colour(palette::PanelRaised));
  p.setColor(QPalette::ToolTipText, colour(palette::Text));
  p.setColor(QPalette::Link, colour(palette::AccentHot));
  p.setColor(QPalette::Light, colour(palette::PanelHot));
  p.setColor(QPalette::Midlight, colour(palette::PanelRaised));
  p.setColor(QPalette::Mid, colour(palette::Line));
  p.setColor(QPalette::Dark, colour(palette::PanelPressed));
  p.setColor(QPalette::Shadow, colour(palette::PanelSunken));
  // The calls above name no colour group and so set all of them, the disabled one included; these
  // overrides must therefore follow them.
  for (QPalette::ColorRole role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
    p.setColor(QPalette::Disabled, role, colour(palette::TextDisabled));
  p.setColor(QPalette::Disabled, QPalette::Base, colour(palette::Panel));
  App.setPalette(p);
  QFont font(palette::FontFamily);
  // A size in pixels keeps text in step with the fixed pixel sizes of the artwork, whatever the
  // screen's DPI.
  font.setPixelSize(palette::FontPixelNormal);
  App.setFont(font);
  // Check boxes and radio buttons show the drawn indicators (the 2x files on a doubled screen).
  const QString art = ArtFolder();
  // One arg call fills every %1. The rules with :disabled are more specific than the plain ones,
  // so they win for disabled check boxes.
  App.setStyleSheet(QString("QCheckBox::indicator, QRadioButton::indicator { width: 15px; height: 15px; }"
                            "QCheckBox::indicator:unchecked { image: url(%1/box_unchecked.png); }"
                            "QCheckBox::indicator:checked { image: url(%1/box_checked.png); }"
                            "QCheckBox::indicator:unchecked:disabled { image: url(%1/box_unchecked_disabled.png); }"
                            "QCheckBox::indicator:checked:disabled { image: url(%1/box_checked_disabled.png); }"
                            "QRadioButton::indicator:unchecked { image: url(%1/radio_off.png); }"
                            "QRadioButton::indicator:checked { image: url(%1/radio_on.png); }")
                        .arg(art));
}

} // namespace halvex
