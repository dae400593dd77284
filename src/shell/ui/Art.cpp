/*
 * Turns a picture name into a pixmap: the cache is asked first, then the PNG files of the art
 * folder, and last a placeholder is drawn, so a missing file still yields something to paint. One
 * cache shared by the whole process holds the folder choice, the loaded pixmaps and the names
 * already warned about. Button strips are loaded whole and cut into states on request.
 */
#include "shell/ui/Art.h"

#include "shell/ui/ArtNames.h"
#include "shell/ui/Palette.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QFont>
#include <QGuiApplication>
#include <QHash>
#include <QPainter>
#include <QSet>
#include <QtGlobal>

namespace halvex {
namespace {

struct TArtCache {
  QString Folder; // empty: the default
  QHash<QString, QPixmap> Loaded; // key: name + "@" + scale
  QSet<QString> Reported;
};

TArtCache &Cache() {
  static TArtCache cache;
  return cache;
}

// applicationDirPath needs the application object; before that exists, the Linux link to the
// running executable gives the folder.
QString ProgramFolder() {
  if (QCoreApplication::instance())
    return QCoreApplication::applicationDirPath();
  return QFileInfo(QStringLiteral("/proc/self/exe")).canonicalPath();
}

QSize KnownSize(const QString &Name) {
  const QByteArray utf8 = Name.toUtf8();
  if (const art::TArtPicture *p = art::FindArtPicture(std::string_view(utf8.constData(), utf8.size())))
    return {p->Width, p->Height};
  if (art::IsProfilePictureName(std::string_view(utf8.constData(), utf8.size())))
    return {art::ProfilePictureWidth, art::ProfilePictureHeight};
  return {32, 32};
}

// A stand-in nobody can take for real art: hatched in the danger colour, with the name.
QPixmap StandIn(const QString &Name, qreal Scale) {
  const QSize size = KnownSize(Name);
  // The pixmap is sized in device pixels, but once the ratio is set the painter works in logical
  // ones: 32 x 32 at scale 2 has 64 x 64 pixels.
  QPixmap pixmap(size * Scale);
  pixmap.setDevicePixelRatio(Scale);
  pixmap.fill(QColor::fromRgba(palette::PanelSunken));
  QPainter p(&pixmap);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(QPen(QColor::fromRgba(palette::WithAlpha(palette::Danger, 0x80)), 1));
  // Starts one height left of the picture so that the slanted lines also cover the top left
  // corner.
  for (int x = -size.height(); x < size.width(); x += 8)
    p.drawLine(QPointF(x, size.height()), QPointF(x + size.height(), 0));
  p.setPen(QPen(QColor::fromRgba(palette::Danger), 1));
  p.setBrush(Qt::NoBrush);
  p.drawRect(QRectF(0.5, 0.5, size.width() - 1, size.height() - 1));
  if (size.height() >= 12) {
    QFont font(QString::fromLatin1(palette::FontFamily));
    font.setPixelSize(qMin(palette::FontPixelSmall, size.height() - 2));
    p.setFont(font);
    p.setPen(QColor::fromRgba(palette::Text));
    p.drawText(QRect(QPoint(0, 0), size), Qt::AlignCenter | Qt::TextWrapAnywhere, Name);
  }
  return pixmap;
}

QString FileOf(const QString &Name, int Scale) {
  return ArtFolder() + QLatin1Char('/') + Name + (Scale == 2 ? QStringLiteral("@2x.png") : QStringLiteral(".png"));
}

} // namespace

QString ArtFolder() {
  const TArtCache &cache = Cache();
  if (!cache.Folder.isEmpty())
    return cache.Folder;
  return ProgramFolder() + QStringLiteral("/Data/art");
}

void SetArtFolder(const QString &Folder) {
  TArtCache &cache = Cache();
  cache.Folder = Folder;
  // FileOf adds its own separator, so "art//" is cut to "art"; a lone "/" stays.
  while (cache.Folder.endsWith(QLatin1Char('/')) && cache.Folder.size() > 1)
    cache.Folder.chop(1);
  // Pixmaps and warnings belong to the former folder; a name missing from the new one is reported
  // again.
  cache.Loaded.clear();
  cache.Reported.clear();
}

QPixmap LoadArt(const QString &Name) {
  const qreal ratio = qGuiApp ? qGuiApp->devicePixelRatio() : 1.0;
  return LoadArt(Name, ratio);
}

QPixmap LoadArt(const QString &Name, qreal DevicePixelRatio) {
  TArtCache &cache = Cache();
  // Only two sizes exist, so 1.25 and 3 both ask for the 2x file.
  const int wanted = DevicePixelRatio > 1.0 ? 2 : 1;
  const QString key = Name + QLatin1Char('@') + QString::number(wanted);
  if (auto it = cache.Loaded.constFind(key); it != cache.Loaded.constEnd())
    return *it;

  QPixmap pixmap;
  if (!Name.isEmpty()) {
    // The ratio follows the file that loaded, not the one wanted, which keeps the logical size
    // equal after falling back to 1x.
    for (int scale = wanted; scale >= 1 && pixmap.isNull(); --scale) {
      if (pixmap.load(FileOf(Name, scale), "PNG"))
        pixmap.setDevicePixelRatio(scale);
    }
  }
  if (pixmap.isNull()) {
    if (!cache.Reported.contains(Name)) {
      cache.Reported.insert(Name);
      qWarning("Art: no picture \"%s\" in %s; showing a stand-in", qUtf8Printable(Name), qUtf8Printable(ArtFolder()));
    }
    pixmap = StandIn(Name, wanted);
  }
  cache.Loaded.insert(key, pixmap);
  return pixmap;
}

QPixmap LoadArtState(const QString &Name, int State) {
  const QPixmap strip = LoadArt(Name);
  const qreal ratio = strip.devicePixelRatio();
  // A strip of 436 logical pixels has 872 at 2x, so each state is 218 wide and state 2 starts at
  // 436.
  const int stateWidth = strip.width() / art::StripStates; // device pixels
  const int state = qBound(0, State, art::StripStates - 1);
  QPixmap one = strip.copy(state * stateWidth, 0, stateWidth, strip.height());
  one.setDevicePixelRatio(ratio);
  return one;
}

bool ArtExists(const QString &Name) {
  return !Name.isEmpty() && QFileInfo::exists(FileOf(Name, 1));
}

QStringList ArtNames() {
  QStringList names;
  for (const art::TArtPicture &p : art::ArtPictures)
    names << QString::fromLatin1(p.Name);
  for (const char *n : art::ProfilePictureNames)
    names << QString::fromLatin1(n);
  return names;
}

// Built on the program folder, so SetArtFolder does not move it.
QString BusyAnimationPath() {
  return ProgramFolder() + QLatin1Char('/') + QString::fromLatin1(art::BusyAnimationFile);
}

QString CompletionSoundPath() {
  return ProgramFolder() + QLatin1Char('/') + QString::fromLatin1(art::CompletionSoundFile);
}

} // namespace halvex
