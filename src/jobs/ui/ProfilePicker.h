#pragma once
// The profile picker (`PRO_MENU` with its canvas `Menu_Canvas`): nine page tabs over a grid of
// profile pictures that unfold from their middle when a page opens and grow under the mouse, the
// hovered profile's name on the bottom line, and pages of more than 16 profiles scrolled with
// the wheel. A click on a picture chooses that profile (ProfileChosen); the mouse leaving the
// canvas over the panel's border closes the picker. And `profile_bar`, the bar under the job
// list that shows the chosen profile's category icon and name and opens the picker.
//
// Thread use: main thread only.
#include <QTimer>
#include <QWidget>

#include <array>
#include <memory>
#include <vector>

#include "effects/FastBMP.h"
#include "jobs/Catalogue.h"
#include "jobs/SpriteEngine.h"

namespace halvex {

class TSettings;

// One tab of the picker.
struct TMYPages {
  int TabLeft = 0, TabTop = 0, TabWidth = 71, TabHeight = 30;
  bool Selected = false;
  bool Hover = false;
  QString Caption;
  std::unique_ptr<TSpriteEngine> Engine;
};

class TProfilePicker : public QWidget {
  Q_OBJECT
public:
  static constexpr int PanelWidth = 868, PanelHeight = 306;
  static constexpr int CanvasWidth = 852, CanvasHeight = 296;
  static constexpr int AniIntervalMs = 15;

  // Catalogue and Settings (may be null: no recent page) must outlive the picker.
  TProfilePicker(const TCatalogue &Catalogue, const TSettings *Settings, QWidget *Parent = nullptr);

  // Builds the nine pages (start-up); page 1 opens first.
  void BuildPages();
  // Rebuilds page 0 from the recent profiles of the settings.
  void RebuildRecentPage();
  // Shows the picker: the open page unfolds, `Ani` runs.
  void Open();
  // Hides the picker and stops `Ani`.
  void Close();

  int CurrentPage() const { return FCurrentPage; }
  TMYPages &Page(int Index) { return FPages.at(static_cast<size_t>(Index)); }
  TSpriteEngine &OpenEngine() { return *FPages[static_cast<size_t>(FCurrentPage)].Engine; }
  QWidget *Menu_Canvas = nullptr;
  QTimer Ani;

  // The canvas's mouse handlers (canvas coordinates).
  void Menu_CanvasMouseMove(int X, int Y);
  void Menu_CanvasMouseDown(int X, int Y);
  void PRO_MENUMouseMove();
  // One `Ani` tick: steps the open page and repaints.
  void AniTimer();
  // Paints the canvas picture (tabs, pictures, caption) into the surface image.
  void PaintPicker();
  const QImage &CanvasImage() const { return FImage; }
  // Pixels of the canvas picture per logical pixel: 2 on a screen with a pixel ratio above 1
  // (the pictures are the 2x files then), else 1.
  int PixelScale() const { return FScale; }

signals:
  // A picture was clicked: the profile's index and the open page's caption.
  void ProfileChosen(int ProfileIndex, const QString &PageCaption);
  // The mouse left the canvas over the panel's border: the picker closed itself.
  void Closed();

protected:
  bool eventFilter(QObject *Watched, QEvent *Event) override;
  void mouseMoveEvent(QMouseEvent *Event) override;
  void paintEvent(QPaintEvent *Event) override;

private:
  void AddProfiles(TSpriteEngine &Engine, const std::vector<int> &Profiles);
  // The sprite surface (and the image over its bytes) at the current scale.
  void MakeSurface();
  // Follows the screen's pixel ratio: a new scale rebuilds the surface and the pictures.
  void FitScreen();
  int TabAt(int X, int Y) const;
  bool InTabStrip(int X, int Y) const;

  const TCatalogue &FCatalogue;
  const TSettings *FSettings;
  std::array<TMYPages, ProfilePageCount> FPages;
  std::array<std::vector<int>, ProfilePageCount> FPageProfiles; // the profiles shown on each page
  int FScale = 1;
  int FCurrentPage = 1;
  TFastBMP SpriteSurface;
  QImage FImage; // a view on SpriteSurface's bytes
  bool FMouseNote = false; // the mouse has been over the canvas
};

// `profile_bar`: the chosen profile's category icon and name on the bar's background states.
class TProfileBar : public QWidget {
  Q_OBJECT
public:
  enum TBarState { bsNormal = 0, bsHot = 1, bsStartup = 3 };
  explicit TProfileBar(QWidget *Parent = nullptr);
  // The profile shown (icon of its category, its name).
  void SetProfile(int Category, const QString &Name);
  void SetBarState(TBarState State);
  TBarState BarState() const { return FState; }
  const QString &ShownName() const { return FName; }

signals:
  void MouseDown(Qt::MouseButton Button);
  void MouseUp(Qt::MouseButton Button);

protected:
  void paintEvent(QPaintEvent *Event) override;
  void enterEvent(QEnterEvent *Event) override;
  void leaveEvent(QEvent *Event) override;
  void mousePressEvent(QMouseEvent *Event) override;
  void mouseReleaseEvent(QMouseEvent *Event) override;

private:
  int FCategory = 0;
  QString FName;
  TBarState FState = bsStartup;
};

} // namespace halvex
