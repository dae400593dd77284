// The generated pictures: every name the program asks for is there at 1x and 2x with the right
// size, LoadArt hands out the right device pixel ratio and a marked stand-in for a missing name,
// the busy animation and the sound are readable, and the generator is deterministic.
#include "shell/ui/Art.h"
#include "shell/ui/ArtNames.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QImageReader>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

QGuiApplication &App() {
  static int argc = 1;
  static char name[] = "art_tests";
  static char *argv[] = {name, nullptr};
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
    qputenv("QT_QPA_PLATFORM", "offscreen");
  static QGuiApplication app(argc, argv);
  return app;
}

QString ProgramDir() {
  const char *dir = std::getenv("HALVEX_PROGRAM_DIR");
  return dir ? QString::fromLocal8Bit(dir) : QString();
}

QString ArtDir() { return ProgramDir() + QStringLiteral("/Data/art"); }

// Every picture value of the catalogue file.
QStringList CataloguePictures(const QString &FormatFile) {
  QFile file(FormatFile);
  if (!file.open(QIODevice::ReadOnly))
    return {};
  QStringList names;
  const QRegularExpression picture(QStringLiteral("picture=\"([^\"]*)\""));
  for (auto it = picture.globalMatch(QString::fromUtf8(file.readAll())); it.hasNext();) {
    const QString name = it.next().captured(1);
    if (!names.contains(name))
      names << name;
  }
  return names;
}

class ArtTest : public ::testing::Test {
protected:
  void SetUp() override {
    App();
    ASSERT_FALSE(ProgramDir().isEmpty());
    halvex::SetArtFolder(ArtDir());
  }
  void TearDown() override { halvex::SetArtFolder(QString()); }
};

TEST_F(ArtTest, EveryNamedPictureExistsAtBothScalesWithItsSize) {
  struct TWanted {
    QString Name;
    QSize Size;
  };
  std::vector<TWanted> wanted;
  for (const auto &p : halvex::art::ArtPictures)
    wanted.push_back({QString::fromLatin1(p.Name), QSize(p.Width, p.Height)});
  const QSize profileSize(halvex::art::ProfilePictureWidth, halvex::art::ProfilePictureHeight);
  for (const char *n : halvex::art::ProfilePictureNames)
    wanted.push_back({QString::fromLatin1(n), profileSize});
  // The catalogue the program ships, so profiles added later get a picture too.
  const QStringList fromCatalogue = CataloguePictures(ProgramDir() + QStringLiteral("/format.dat"));
  ASSERT_FALSE(fromCatalogue.isEmpty());
  for (const QString &n : fromCatalogue)
    wanted.push_back({n, profileSize});
  ASSERT_EQ(halvex::ArtNames().size(),
            int(std::size(halvex::art::ArtPictures) + std::size(halvex::art::ProfilePictureNames)));

  for (const TWanted &w : wanted) {
    SCOPED_TRACE(w.Name.toStdString());
    const QImage one(ArtDir() + QLatin1Char('/') + w.Name + QStringLiteral(".png"));
    const QImage two(ArtDir() + QLatin1Char('/') + w.Name + QStringLiteral("@2x.png"));
    ASSERT_FALSE(one.isNull());
    ASSERT_FALSE(two.isNull());
    EXPECT_EQ(one.size(), w.Size);
    EXPECT_EQ(two.size(), w.Size * 2);
    // Not blank: a picture has at least two colours.
    bool varied = false;
    const QRgb first = one.pixel(0, 0);
    for (int y = 0; y < one.height() && !varied; ++y)
      for (int x = 0; x < one.width() && !varied; ++x)
        varied = one.pixel(x, y) != first;
    EXPECT_TRUE(varied);
  }
}

// The picture names the windows ask for by a literal: every string literal on a line of window
// code that calls LoadArt (names built from a prefix end in "_" and are skipped), and every
// literal of window code named like a window's picture ("Form1_RUN_Button"), wherever it is
// handed on to LoadArt.
QStringList NamesAskedForInSource() {
  const char *root = std::getenv("HALVEX_SOURCE_DIR");
  if (!root)
    return {};
  QStringList names;
  const QRegularExpression literal(QStringLiteral("\"([A-Za-z0-9_@.+-]+)\""));
  const QRegularExpression windowPicture(QStringLiteral(
      "\"((?:Form1|Form_EDIT|Form_option|Form_about|Form_loaddvd|Form_loaddvdprogress|Form_wait|Tform_updata)_"
      "[A-Za-z0-9_]*[A-Za-z0-9])\""));
  QDirIterator it(QString::fromLocal8Bit(root) + QStringLiteral("/src"), {QStringLiteral("*.cpp"), QStringLiteral("*.h")},
                  QDir::Files, QDirIterator::Subdirectories);
  while (it.hasNext()) {
    const QString path = it.next();
    if (!path.contains(QStringLiteral("/ui/")) || path.endsWith(QStringLiteral("/Art.cpp")) ||
        path.endsWith(QStringLiteral("/Art.h")))
      continue;
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
      continue;
    for (const QString &line : QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'))) {
      for (auto m = windowPicture.globalMatch(line); m.hasNext();) {
        const QString name = m.next().captured(1);
        if (!names.contains(name))
          names << name;
      }
      if (!line.contains(QStringLiteral("LoadArt")))
        continue;
      for (auto m = literal.globalMatch(line); m.hasNext();) {
        const QString name = m.next().captured(1);
        if (!name.endsWith(QLatin1Char('_')) && !names.contains(name))
          names << name;
      }
    }
  }
  return names;
}

TEST_F(ArtTest, EveryNameTheWindowsAskForIsDrawn) {
  for (const QString &name : NamesAskedForInSource()) {
    SCOPED_TRACE(name.toStdString());
    EXPECT_TRUE(halvex::ArtNames().contains(name));
    EXPECT_TRUE(QFile::exists(ArtDir() + QLatin1Char('/') + name + QStringLiteral(".png")));
    EXPECT_TRUE(QFile::exists(ArtDir() + QLatin1Char('/') + name + QStringLiteral("@2x.png")));
  }
}

TEST_F(ArtTest, LoadArtGivesTheScreensRatioAndTheLogicalSize) {
  const QPixmap one = halvex::LoadArt(QStringLiteral("Form1_RUN_Button"), 1.0);
  const QPixmap two = halvex::LoadArt(QStringLiteral("Form1_RUN_Button"), 2.0);
  EXPECT_EQ(one.devicePixelRatio(), 1.0);
  EXPECT_EQ(two.devicePixelRatio(), 2.0);
  EXPECT_EQ(one.size(), QSize(416, 104));
  EXPECT_EQ(two.deviceIndependentSize().toSize(), QSize(416, 104));
  // A state of a strip keeps the ratio: a 436 x 52 strip makes 109 x 52 states.
  halvex::LoadArt(QStringLiteral("Form1_ADD_video"), 2.0);
  const QPixmap state = halvex::LoadArtState(QStringLiteral("Form1_ADD_video"), 1);
  EXPECT_EQ(state.deviceIndependentSize().toSize(), QSize(109, 52));
}

TEST_F(ArtTest, AMissingPictureIsAMarkedStandInOfTheKnownSize) {
  QTemporaryDir empty;
  halvex::SetArtFolder(empty.path());
  EXPECT_FALSE(halvex::ArtExists(QStringLiteral("MAIN_DUAN")));
  const QPixmap known = halvex::LoadArt(QStringLiteral("MAIN_DUAN"), 1.0);
  EXPECT_EQ(known.size(), QSize(877, 516));
  const QPixmap profile = halvex::LoadArt(QStringLiteral("LUMIA920"), 2.0);
  EXPECT_EQ(profile.deviceIndependentSize().toSize(), QSize(82, 107));
  const QPixmap unknown = halvex::LoadArt(QStringLiteral("NO_SUCH_PICTURE"), 1.0);
  EXPECT_EQ(unknown.size(), QSize(32, 32));
  EXPECT_FALSE(unknown.isNull());
}

TEST_F(ArtTest, BusyAnimationAndCompletionSoundAreReadable) {
  QImageReader gif(ProgramDir() + QStringLiteral("/Load.gif"));
  ASSERT_TRUE(gif.canRead()) << gif.errorString().toStdString();
  EXPECT_EQ(gif.format(), "gif");
  EXPECT_GT(gif.imageCount(), 4);
  EXPECT_EQ(gif.size(), QSize(halvex::art::BusyAnimationSize, halvex::art::BusyAnimationSize));
  int frames = 0;
  QImage first;
  bool moves = false;
  for (QImage frame; gif.read(&frame); ++frames) {
    if (first.isNull())
      first = frame;
    else
      moves = moves || frame != first;
  }
  EXPECT_EQ(frames, gif.imageCount());
  EXPECT_TRUE(moves);
  EXPECT_GT(gif.nextImageDelay(), 0);

  QFile wav(ProgramDir() + QStringLiteral("/Complete.wav"));
  ASSERT_TRUE(wav.open(QIODevice::ReadOnly));
  const QByteArray data = wav.readAll();
  ASSERT_GT(data.size(), 44);
  EXPECT_EQ(data.left(4), "RIFF");
  EXPECT_EQ(data.mid(8, 8), "WAVEfmt ");
  const auto u32 = [&](int at) {
    return quint32(quint8(data[at])) | quint32(quint8(data[at + 1])) << 8 | quint32(quint8(data[at + 2])) << 16 |
           quint32(quint8(data[at + 3])) << 24;
  };
  EXPECT_EQ(u32(4), quint32(data.size() - 8));
  EXPECT_EQ(u32(24), 44100u);              // sample rate
  EXPECT_EQ(data.mid(36, 4), "data");
  EXPECT_EQ(u32(40), quint32(data.size() - 44));
  const double seconds = double(u32(40)) / (44100 * 2);
  EXPECT_GT(seconds, 0.3);
  EXPECT_LT(seconds, 2.0);
}

// Hashes of every file under a folder, by relative path.
QMap<QString, QByteArray> Hashes(const QString &Folder) {
  QMap<QString, QByteArray> result;
  QDirIterator it(Folder, QDir::Files, QDirIterator::Subdirectories);
  while (it.hasNext()) {
    const QString path = it.next();
    QFile f(path);
    if (f.open(QIODevice::ReadOnly))
      result.insert(QDir(Folder).relativeFilePath(path), QCryptographicHash::hash(f.readAll(), QCryptographicHash::Sha256));
  }
  return result;
}

TEST_F(ArtTest, TwoRunsOfTheGeneratorWriteTheSameBytes) {
  QTemporaryDir a, b, data;
  // The shipped catalogue plus a profile whose picture nobody drew, and one whose picture name
  // tries to leave the folder.
  QFile shipped(ProgramDir() + QStringLiteral("/format.dat"));
  ASSERT_TRUE(shipped.open(QIODevice::ReadOnly));
  QByteArray catalogue = shipped.readAll();
  const QByteArray extra = "  <Profile id=\"990\" ext=\".mp4\" code=\"HX990\" picture=\"NEWPHONE9\" category=\"2\">\n"
                           "    <Name>New Phone 9</Name>\n"
                           "  <Profile id=\"991\" ext=\".mp4\" code=\"HX991\" picture=\"../escape\" category=\"7\">\n"
                           "    <Name>Escape</Name>\n";
  catalogue.insert(catalogue.indexOf('\n') + 1, extra);
  const QString format = data.path() + QStringLiteral("/format.dat");
  QFile out(format);
  ASSERT_TRUE(out.open(QIODevice::WriteOnly));
  out.write(catalogue);
  out.close();
  for (const QTemporaryDir *dir : {&a, &b}) {
    QProcess gen;
    gen.start(QStringLiteral(HALVEX_ART_GENERATOR), {dir->path() + QStringLiteral("/Data/art"), dir->path(), format});
    ASSERT_TRUE(gen.waitForFinished(60000));
    ASSERT_EQ(gen.exitCode(), 0) << gen.readAllStandardError().toStdString();
  }
  const auto first = Hashes(a.path());
  const auto second = Hashes(b.path());
  EXPECT_GT(first.size(), 2 * int(std::size(halvex::art::ArtPictures)));
  EXPECT_EQ(first.keys(), second.keys());
  for (auto it = first.constBegin(); it != first.constEnd(); ++it)
    EXPECT_EQ(it.value(), second.value(it.key())) << it.key().toStdString();
  // A new profile gets a picture of the profile picture's size; a name that would leave the
  // folder gets none.
  const QImage added(a.path() + QStringLiteral("/Data/art/NEWPHONE9.png"));
  EXPECT_EQ(added.size(), QSize(halvex::art::ProfilePictureWidth, halvex::art::ProfilePictureHeight));
  EXPECT_FALSE(QFile::exists(a.path() + QStringLiteral("/Data/escape.png")));
  // And the same as the build's own pictures.
  const auto built = Hashes(ArtDir());
  for (auto it = built.constBegin(); it != built.constEnd(); ++it)
    EXPECT_EQ(it.value(), first.value(QStringLiteral("Data/art/") + it.key())) << it.key().toStdString();
}

} // namespace
