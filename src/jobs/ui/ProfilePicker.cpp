/*
 * Paints a tabbed grid of profile pictures into one shared pixel surface and turns mouse input
 * into tab changes, scrolling and a chosen profile. SpriteSurface owns the bytes, FImage is a view
 * on them, the page engines paint into them and the canvas widget shows the view, so a change of
 * scale has to renew all of them together. Pages stay empty until BuildPages has filled them; Open
 * then starts the timer that steps and repaints the open page until Close. Canvas events arrive
 * through eventFilter, whereas moves over the panel's own border lead to closing. TProfileBar is
 * independent of this and only draws its state and passes presses on as signals.
 */
#include "jobs/ui/ProfilePicker.h"

#include <QEnterEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QWheelEvent>

#include <cstring>

#include "shell/Settings.h"
#include "shell/ui/Art.h"
#include "shell/ui/ArtNames.h"
#include "shell/ui/Palette.h"

namespace halvex {

namespace {

// fromRgba keeps the alpha byte of the palette value; the QColor constructor that takes a QRgb
// would drop it and make the colour opaque.
QColor Colour(palette::TColor C) { return QColor::fromRgba(C); }

// Writes Label over the label strip of a profile picture (logical size W, Scale pixels per
// logical pixel), on the card's own colour taken from the strip's top left corner.
void Relabel(QImage &Image, int Scale, const QString &Label) {
  namespace a = art;
  const int w = Image.width() / Scale;
  const QRectF box(a::ProfileLabelInset, a::ProfileLabelTop, w - 2 * a::ProfileLabelInset, a::ProfileLabelHeight);
  // The sample is taken one logical pixel inside the strip, in raster pixels, hence the factor
  // Scale. It must be read before fillRect, and before the painter's own scaling, which does not
  // apply to pixelColor.
  const QColor card = Image.pixelColor((a::ProfileLabelInset + 1) * Scale, (a::ProfileLabelTop + 1) * Scale);
  QPainter p(&Image);
  p.setRenderHint(QPainter::TextAntialiasing);
  p.scale(Scale, Scale);
  p.fillRect(box, card);
  // The art's label size, smaller (down to 8 pixels) until the label fits.
  QFont font(palette::FontFamily);
  font.setBold(true);
  font.setHintingPreference(QFont::PreferNoHinting);
  // If no size fits, the loop ends with the font at 8 pixels and elidedText below shortens the
  // label; a label that fits passes through elidedText unchanged.
  for (int size = 12; size >= 8; --size) {
    font.setPixelSize(size);
    if (QFontMetricsF(font).horizontalAdvance(Label) <= box.width())
      break;
  }
  p.setFont(font);
  p.setPen(Colour(palette::Text));
  p.drawText(box, Qt::AlignCenter, QFontMetricsF(font).elidedText(Label, Qt::ElideRight, box.width()));
}

// A profile picture as a 24-bit raster of Scale pixels per logical pixel (82 x 107 logical): the
// 2x file on a doubled screen; a picture without one is enlarged smoothly. Label, when given,
// replaces the label the picture was drawn with.
TFastBMP PictureRaster(const std::string &Name, int Scale, const std::string &Label = "") {
  const QPixmap art = LoadArt(QString::fromStdString(Name), Scale);
  // The target size comes from the logical size, so a picture of 82 x 107 becomes 164 x 214 at
  // Scale 2, whether or not a file of double resolution was found.
  const QSize wanted = (art.deviceIndependentSize() * Scale).toSize();
  QImage image = art.toImage();
  if (image.size() != wanted)
    image = image.scaled(wanted, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
  if (!Label.empty() && !image.isNull()) {
    // QPainter cannot draw on indexed images, so the picture gets a paintable format before
    // Relabel opens a painter on it.
    image = image.convertToFormat(QImage::Format_RGB32);
    image.setDevicePixelRatio(1); // Relabel scales by itself
    Relabel(image, Scale, QString::fromStdString(Label));
  }
  image = image.convertToFormat(QImage::Format_BGR888);
  TFastBMP raster(image.width(), image.height());
  // Rows are copied one by one because the two images may pad their lines differently; BGR888
  // holds three bytes per pixel, and only those are copied.
  for (int y = 0; y < image.height(); ++y)
    std::memcpy(raster.Row(y), image.constScanLine(y), static_cast<size_t>(image.width()) * 3);
  return raster;
}

// The canvas widget: shows the picker's picture and passes the mouse on.
class TCanvas : public QWidget {
public:
  // The image is held by reference, not copied. MakeSurface assigns a new view to the same FImage
  // object, so the canvas shows the new surface without being told.
  TCanvas(const QImage &Image, QWidget *Parent) : QWidget(Parent), FImage(Image) {
    setObjectName("Menu_Canvas");
    setMouseTracking(true);
    setAttribute(Qt::WA_OpaquePaintEvent);
  }

protected:
  void paintEvent(QPaintEvent *) override {
    QPainter p(this);
    p.drawImage(0, 0, FImage);
  }

private:
  const QImage &FImage;
};

} // namespace

TProfilePicker::TProfilePicker(const TCatalogue &Catalogue, const TSettings *Settings, QWidget *Parent)
    : QWidget(Parent), FCatalogue(Catalogue), FSettings(Settings) {
  setObjectName("PRO_MENU");
  setMouseTracking(true);
  resize(PanelWidth, PanelHeight);
  // The canvas leaves a border of 8 pixels at the left, top and right (868 - 852 = 16) and 2 at
  // the bottom (306 - 8 - 296). Moves over that border reach the panel itself and can close it.
  Menu_Canvas = new TCanvas(FImage, this);
  Menu_Canvas->setGeometry(8, 8, CanvasWidth, CanvasHeight);
  Menu_Canvas->installEventFilter(this);
  Ani.setInterval(AniIntervalMs);
  connect(&Ani, &QTimer::timeout, this, &TProfilePicker::AniTimer);
  for (int i = 0; i < ProfilePageCount; ++i) {
    TMYPages &page = FPages[static_cast<size_t>(i)];
    page.Caption = QString::fromStdString(ProfilePageCaption(i));
    page.TabLeft = 71 * i;
    page.TabTop = 0;
    page.Engine = std::make_unique<TSpriteEngine>(&SpriteSurface);
  }
  // The engines must exist by now, since MakeSurface hands the surface to the engine of every
  // page.
  MakeSurface();
  hide();
}

// The view and the engines refer to the surface's bytes, so they are renewed in the same step as
// the surface. With the device pixel ratio set, painters on FImage work in logical coordinates at
// either scale.
void TProfilePicker::MakeSurface() {
  SpriteSurface.CreateBlank(CanvasWidth * FScale, CanvasHeight * FScale);
  FImage = QImage(SpriteSurface.Bits(), SpriteSurface.Width(), SpriteSurface.Height(), SpriteSurface.RowStride(),
                  QImage::Format_BGR888);
  FImage.setDevicePixelRatio(FScale);
  for (TMYPages &page : FPages)
    page.Engine->SetSurface(&SpriteSurface);
}

// Any ratio above 1 counts as 2, so a screen at 1.25 also gets the doubled pictures. The profile
// lists are kept in FPageProfiles, which lets the sprites be made again without asking the
// catalogue or the settings for the page contents.
void TProfilePicker::FitScreen() {
  const int scale = devicePixelRatioF() > 1.0 ? 2 : 1;
  if (scale == FScale)
    return;
  FScale = scale;
  MakeSurface();
  // The pictures again at the new resolution; the open page and its scroll stay.
  for (size_t i = 0; i < FPages.size(); ++i) {
    TSpriteEngine &engine = *FPages[i].Engine;
    // The scroll position is read before ClearAll and set only after the sprites are back, so it
    // is applied to a filled page.
    const int scroll = engine.ScrollY();
    engine.ClearAll();
    AddProfiles(engine, FPageProfiles[i]);
    engine.SetScrollY(scroll);
  }
}

void TProfilePicker::AddProfiles(TSpriteEngine &Engine, const std::vector<int> &Profiles) {
  int k = 0;
  for (int index : Profiles) {
    const TFormat &profile = FCatalogue[index];
    // k counts the places in the grid, while index is the profile's number in the catalogue. The
    // sprite carries index, so a place on the page never has to be translated back to a profile.
    const TGridPoint p = SpriteGridPosition(k++);
    Engine.AddSprite(
        std::make_unique<TPlayer>(PictureRaster(profile.Picture, FScale, FCatalogue.SharedPictureLabel(index)), p.X,
                                  p.Y, index, profile.Name, FScale));
  }
}

void TProfilePicker::BuildPages() {
  // The scale is settled before any picture is loaded; otherwise the first FitScreen on a doubled
  // screen would have to load them all a second time.
  FScale = devicePixelRatioF() > 1.0 ? 2 : 1;
  MakeSurface();
  for (int i = 0; i < ProfilePageCount; ++i) {
    TMYPages &page = FPages[static_cast<size_t>(i)];
    page.Engine->ClearAll();
    page.Selected = false;
    auto &profiles = FPageProfiles[static_cast<size_t>(i)];
    if (i == RecentPage)
      profiles = FSettings ? FCatalogue.RecentProfiles(*FSettings) : std::vector<int>();
    else
      profiles = FCatalogue.PageProfiles(i);
    AddProfiles(*page.Engine, profiles);
  }
  FCurrentPage = 1;
  FPages[1].Selected = true;
}

// Only the sprites and the list of the recent page change. The open page, the tab states and the
// canvas picture stay as they are until the next paint.
void TProfilePicker::RebuildRecentPage() {
  TSpriteEngine &engine = *FPages[RecentPage].Engine;
  engine.ClearAll();
  auto &profiles = FPageProfiles[RecentPage];
  profiles = FSettings ? FCatalogue.RecentProfiles(*FSettings) : std::vector<int>();
  AddProfiles(engine, profiles);
}

void TProfilePicker::Open() {
  // Showing comes first, so that FitScreen sees the ratio of the screen the window is on. The
  // intro starts after FitScreen, because a change of scale replaces the sprites.
  show();
  raise();
  FitScreen();
  OpenEngine().StartIntro();
  PaintPicker();
  Ani.start();
}

void TProfilePicker::Close() {
  hide();
  Ani.stop();
  // Until the mouse has been over the canvas again, moves over the border are ignored; without
  // this reset the next opening could close at the first move over the border.
  FMouseNote = false;
}

bool TProfilePicker::InTabStrip(int X, int Y) const {
  const TMYPages &first = FPages.front(), &last = FPages.back();
  return X > first.TabLeft && X < last.TabLeft + last.TabWidth && Y > first.TabTop && Y < first.TabTop + first.TabHeight;
}

// The edges are exclusive: with tabs 71 wide, X = 70 is tab 0, X = 72 is tab 1 and X = 71 is
// neither. InTabStrip can therefore be true while this returns -1, and callers check for it.
int TProfilePicker::TabAt(int X, int Y) const {
  for (int i = 0; i < ProfilePageCount; ++i) {
    const TMYPages &page = FPages[static_cast<size_t>(i)];
    if (X > page.TabLeft && X < page.TabLeft + page.TabWidth && Y > page.TabTop && Y < page.TabTop + page.TabHeight)
      return i;
  }
  return -1;
}

// Painting goes in three layers: background and tabs, then the sprites, then caption and scroll
// mark. Each painter ends with its block, so none is active on FImage while the engine writes to
// the same bytes.
void TProfilePicker::PaintPicker() {
  if (isVisible())
    FitScreen(); // the window may have moved to a screen of another pixel ratio
  {
    QPainter p(&FImage);
    p.setRenderHint(QPainter::Antialiasing);
    p.fillRect(QRect(0, 0, CanvasWidth, CanvasHeight), Colour(palette::Panel));
    p.setPen(Colour(palette::Line));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(QRectF(0.5, 0.5, CanvasWidth - 1, CanvasHeight - 20), 5, 5);
    QFont font(palette::FontFamily);
    font.setPixelSize(palette::FontPixelNormal);
    p.setFont(font);
    for (const TMYPages &page : FPages) {
      const palette::TColor fill = page.Selected ? palette::AccentMuted : page.Hover ? palette::PanelHot : palette::PanelRaised;
      p.setBrush(Colour(fill));
      p.setPen(Colour(page.Selected ? palette::Accent : palette::Line));
      p.drawRoundedRect(QRectF(page.TabLeft + 0.5, page.TabTop + 0.5, page.TabWidth - 1, page.TabHeight - 1), 5, 5);
      p.setPen(Colour(page.Selected ? palette::TextStrong : palette::Text));
      p.drawText(QRect(page.TabLeft, page.TabTop + 8, page.TabWidth, page.TabHeight - 8), Qt::AlignHCenter | Qt::AlignTop,
                 page.Caption);
    }
  }
  TSpriteEngine &engine = OpenEngine();
  engine.PaintAll();
  {
    QPainter p(&FImage);
    QFont font(palette::FontFamily);
    font.setPixelSize(palette::FontPixelNormal);
    p.setFont(font);
    const QString caption = QString::fromStdString(engine.HoverCaption());
    if (!caption.isEmpty()) {
      p.setPen(Colour(palette::TextStrong));
      // drawText at a point takes the baseline, so the ascent is added to put the top of the
      // caption at 280, below the frame, which ends near 276.
      p.drawText(QPoint(5, 280 + p.fontMetrics().ascent()), caption);
    }
    // A long page shows where it is scrolled to.
    if (engine.MaxScroll() > 0) {
      const int track = TSpriteEngine::ClipBottom - TSpriteEngine::ClipTop;
      const int total = track + engine.MaxScroll();
      // The mark takes the visible share of the page but at least 20 pixels. For example, a track
      // of 200 with 200 to scroll gives 200 * 200 / 400 = 100; scrolled fully down, the mark
      // starts 100 below ClipTop and ends at ClipBottom.
      const int thumb = std::max(20, track * track / total);
      const int top = TSpriteEngine::ClipTop + (track - thumb) * engine.ScrollY() / engine.MaxScroll();
      p.setPen(Qt::NoPen);
      p.setBrush(Colour(palette::LineStrong));
      p.drawRoundedRect(QRect(CanvasWidth - 10, top, 5, thumb), 2, 2);
    }
  }
  Menu_Canvas->update();
}

void TProfilePicker::AniTimer() {
  OpenEngine().StepAll();
  PaintPicker();
}

void TProfilePicker::Menu_CanvasMouseMove(int X, int Y) {
  // From here on a move over the panel's border closes the picker, see PRO_MENUMouseMove.
  FMouseNote = true;
  for (TMYPages &page : FPages)
    page.Hover = false;
  if (InTabStrip(X, Y)) {
    const int tab = TabAt(X, Y);
    if (tab >= 0)
      FPages[static_cast<size_t>(tab)].Hover = true;
  } else {
    OpenEngine().PointAt(X, Y, false);
  }
  PaintPicker();
}

void TProfilePicker::Menu_CanvasMouseDown(int X, int Y) {
  if (InTabStrip(X, Y)) {
    for (TMYPages &page : FPages)
      page.Selected = false;
    const int tab = TabAt(X, Y);
    if (tab >= 0) {
      // A click on the tab of the open page does not replay its intro.
      if (tab != FCurrentPage)
        FPages[static_cast<size_t>(tab)].Engine->StartIntro();
      FCurrentPage = tab;
      FPages[static_cast<size_t>(tab)].Selected = true;
    }
    PaintPicker();
    Ani.start();
    return;
  }
  const int profile = OpenEngine().PointAt(X, Y, true);
  if (profile < 0) {
    PaintPicker();
    Ani.start();
    return;
  }
  // The picker stays open here; closing it after a choice is left to the receiver of the signal.
  emit ProfileChosen(profile, FPages[static_cast<size_t>(FCurrentPage)].Caption);
}

void TProfilePicker::PRO_MENUMouseMove() {
  if (!FMouseNote)
    return;
  Close();
  emit Closed();
}

bool TProfilePicker::eventFilter(QObject *Watched, QEvent *Event) {
  if (Watched == Menu_Canvas) {
    switch (Event->type()) {
    case QEvent::MouseMove: {
      const QPoint pos = static_cast<QMouseEvent *>(Event)->position().toPoint();
      Menu_CanvasMouseMove(pos.x(), pos.y());
      // Returning true ends the event here. Passed on, an unhandled move would go from the canvas
      // to its parent, whose mouseMoveEvent closes the picker.
      return true;
    }
    case QEvent::MouseButtonPress: {
      auto *e = static_cast<QMouseEvent *>(Event);
      if (e->button() == Qt::LeftButton) {
        const QPoint pos = e->position().toPoint();
        Menu_CanvasMouseDown(pos.x(), pos.y());
      }
      return true;
    }
    case QEvent::MouseButtonRelease:
      // If the press led to the picker being hidden, moves before the release may have set the
      // flag again; it is cleared so that the next opening starts afresh.
      if (!isVisible())
        FMouseNote = false;
      return true;
    case QEvent::Wheel: {
      auto *e = static_cast<QWheelEvent *>(Event);
      const int delta = e->angleDelta().y();
      if (delta != 0 && OpenEngine().SetScrollY(OpenEngine().ScrollY() + (delta > 0 ? -60 : 60))) {
        const QPoint pos = e->position().toPoint();
        // The pictures moved under a resting pointer, so the hovered one is looked up again at the
        // same position.
        OpenEngine().PointAt(pos.x(), pos.y(), false);
        PaintPicker();
      }
      return true;
    }
    case QEvent::Leave:
      // A position outside the canvas takes the hover from the pictures; false lets the canvas
      // handle the event as well.
      OpenEngine().PointAt(-1, -1, false);
      PaintPicker();
      return false;
    default:
      break;
    }
  }
  return QWidget::eventFilter(Watched, Event);
}

void TProfilePicker::mouseMoveEvent(QMouseEvent *) { PRO_MENUMouseMove(); }

void TProfilePicker::paintEvent(QPaintEvent *) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Colour(palette::LineStrong));
  p.setBrush(Colour(palette::Window));
  p.drawRoundedRect(QRectF(0.5, 0.5, width() - 1, height() - 1), palette::CornerRadius, palette::CornerRadius);
}

// ---- TProfileBar ----

TProfileBar::TProfileBar(QWidget *Parent) : QWidget(Parent) {
  setObjectName("profile_bar");
  resize(622, 21);
  setCursor(Qt::PointingHandCursor);
  setToolTip("Choose the device profile");
}

void TProfileBar::SetProfile(int Category, const QString &Name) {
  FCategory = Category;
  FName = Name;
  update();
}

void TProfileBar::SetBarState(TBarState State) {
  FState = State;
  update();
}

void TProfileBar::paintEvent(QPaintEvent *) {
  QPainter p(this);
  p.drawPixmap(0, 0, LoadArtState("profile_bak", FState));
  p.drawPixmap(5, 2, LoadArt(QString("ROOTPRO_%1").arg(FCategory)));
  QFont font(palette::FontFamily);
  font.setPixelSize(palette::FontPixelNormal);
  p.setFont(font);
  p.setPen(QColor::fromRgba(palette::Text));
  // The name starts at 25, right of the icon, and leaves 20 pixels free at the end: at the initial
  // width of 622 it has 577 pixels before it is shortened.
  const int w = width() - 20 - 25;
  p.drawText(QRect(25, 3, w, height() - 3), Qt::AlignLeft | Qt::AlignTop,
             p.fontMetrics().elidedText(FName, Qt::ElideRight, w));
}

void TProfileBar::enterEvent(QEnterEvent *) { SetBarState(bsHot); }
void TProfileBar::leaveEvent(QEvent *) { SetBarState(bsNormal); }
void TProfileBar::mousePressEvent(QMouseEvent *Event) { emit MouseDown(Event->button()); }
void TProfileBar::mouseReleaseEvent(QMouseEvent *Event) { emit MouseUp(Event->button()); }

} // namespace halvex
