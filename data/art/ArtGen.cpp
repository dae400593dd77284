// The art generator: draws every picture of the desktop program into Data/art (name.png at 1x and
// name@2x.png at 2x), the busy animation "Load.gif" and the completion sound "Complete.wav".
// Run at build time with the offscreen platform; the same input gives the same bytes.
//
//   halvex_artgen ART_FOLDER PROGRAM_FOLDER FORMAT_DAT
#include "ArtKit.h"
#include "ArtPictures.h"

#include "shell/ui/ArtNames.h"

#include <QDir>
#include <QFile>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QImageWriter>
#include <QRegularExpression>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <string>

namespace artgen {
namespace {

using TDraw = std::function<void(QPainter &, int W, int H)>;

// Every button of every window.
const TButton Buttons[] = {
    {"Form1_yyysys_max", TButtonStyle::Close, TIcon::Close, nullptr},
    {"Form1_QovButton6", TButtonStyle::Ghost, TIcon::Minimise, nullptr},
    {"Form1_QovButton4", TButtonStyle::Ghost, TIcon::Info, nullptr},
    {"Form1_Option_button", TButtonStyle::Ghost, TIcon::Gear, nullptr},
    {"Form1_ADD_video", TButtonStyle::Tool, TIcon::Film, "Load Video"},
    {"Form1_DVD_Button", TButtonStyle::Tool, TIcon::Disc, "Load DVD"},
    {"Form1_Edit_button", TButtonStyle::Tool, TIcon::Edit, "Edit"},
    {"Form1_Clear_button", TButtonStyle::Tool, TIcon::Trash, "Clear"},
    {"Form1_Play_Button", TButtonStyle::Ghost, TIcon::Play, nullptr},
    {"Form1_Pause_Button", TButtonStyle::Ghost, TIcon::Pause, nullptr},
    {"Form1_Stop_Button", TButtonStyle::Ghost, TIcon::Stop, nullptr},
    {"Form1_SOUND_button", TButtonStyle::Ghost, TIcon::Speaker, nullptr},
    {"Form1_Mute_button", TButtonStyle::Ghost, TIcon::SpeakerMute, nullptr},
    {"Form1_snap_button", TButtonStyle::Ghost, TIcon::Camera, nullptr},
    {"Form1_snot_button", TButtonStyle::Ghost, TIcon::ChevronDown, nullptr},
    {"Form1_RUN_Button", TButtonStyle::Round, TIcon::Convert, "Convert"},
    {"Form1_cancel_Button", TButtonStyle::RoundStop, TIcon::Stop, "Cancel"},
    {"Form1_QovButton1", TButtonStyle::Secondary, TIcon::Folder, nullptr},
    {"Form1_QovButton2", TButtonStyle::Secondary, TIcon::None, "Open"},
    {"Form1_QovButton3", TButtonStyle::Secondary, TIcon::None, "When Done"},
    {"Form_EDIT_sys_max", TButtonStyle::Close, TIcon::Close, nullptr},
    {"Form_EDIT_Play_Button", TButtonStyle::Ghost, TIcon::Play, nullptr},
    {"Form_EDIT_pause_button", TButtonStyle::Ghost, TIcon::Pause, nullptr},
    {"Form_EDIT_stop_button", TButtonStyle::Ghost, TIcon::Stop, nullptr},
    {"Form_EDIT_start_button", TButtonStyle::Ghost, TIcon::TrimStart, nullptr},
    {"Form_EDIT_end_button", TButtonStyle::Ghost, TIcon::TrimEnd, nullptr},
    {"Form_EDIT_QovButton_start", TButtonStyle::Handle, TIcon::None, "start"},
    {"Form_EDIT_QovButoon_end", TButtonStyle::Handle, TIcon::None, "end"},
    {"Form_EDIT_Crop_button", TButtonStyle::Tab, TIcon::Crop, "Crop"},
    {"Form_EDIT_Effect_button", TButtonStyle::Tab, TIcon::Sparkles, "Effects"},
    {"Form_EDIT_QovButton3", TButtonStyle::Secondary, TIcon::Reset, "Reset All"},
    {"Form_EDIT_SpeedButton1", TButtonStyle::Ghost, TIcon::FlipVertical, nullptr},
    {"Form_EDIT_SpeedButton2", TButtonStyle::Ghost, TIcon::FlipHorizontal, nullptr},
    {"Form_EDIT_bsSkinButton6", TButtonStyle::Secondary, TIcon::None, "Restore"},
    {"Form_EDIT_QovButton1", TButtonStyle::Primary, TIcon::None, "OK"},
    {"Form_option_openfolderbutton", TButtonStyle::Secondary, TIcon::Folder, nullptr},
    {"Form_option_Button_now", TButtonStyle::Secondary, TIcon::None, "Check Now"},
    {"Form_option_RESETALL_BUTTON", TButtonStyle::Secondary, TIcon::None, "Default"},
    {"Form_option_OK_BUTTON", TButtonStyle::Primary, TIcon::None, "OK"},
    {"Form_option_CANCEL_BUTTON", TButtonStyle::Secondary, TIcon::None, "Cancel"},
    {"Form_about_sys_max", TButtonStyle::Close, TIcon::Close, nullptr},
    {"Form_loaddvd_Ok_button", TButtonStyle::Primary, TIcon::None, "OK"},
    {"Form_loaddvd_sys_max", TButtonStyle::Close, TIcon::Close, nullptr},
    {"Form_loaddvdprogress_Ok_button", TButtonStyle::Secondary, TIcon::None, "Cancel"},
    {"Form_loaddvdprogress_sys_max", TButtonStyle::Close, TIcon::Close, nullptr},
    {"Tform_updata_download", TButtonStyle::Primary, TIcon::None, "Download Now"},
    {"Tform_updata_cancel", TButtonStyle::Secondary, TIcon::None, "Cancel"},
};

// Builds the lookup from picture name to drawing. The fixed pictures are added after the buttons,
// so one with a button's name would replace that button's drawing.
std::map<std::string, TDraw> Recipes() {
  std::map<std::string, TDraw> r;
  for (const TButton &b : Buttons) {
    // Each lambda holds its own copy of the button and draws all states of the strip in one call,
    // from left to right.
    r[b.Name] = [b](QPainter &p, int w, int h) {
      // The cast keeps the division from truncating, so the states share the whole width even if
      // it does not divide evenly.
      const double state = w / double(halvex::art::StripStates);
      for (int i = 0; i < halvex::art::StripStates; ++i)
        DrawButtonState(p, b, i, i * state, state, h);
    };
  }
  AddFixedPictures(r);
  return r;
}

// Prints the reason for a failed write itself, so callers only have to pass the result on.
bool Save(const QImage &Image, const QString &Path) {
  QImageWriter writer(Path, "png");
  writer.setCompression(9);
  if (!writer.write(Image)) {
    std::fprintf(stderr, "halvex_artgen: cannot write %s: %s\n", qUtf8Printable(Path),
                 qUtf8Printable(writer.errorString()));
    return false;
  }
  return true;
}

// Draw gets the same W and H both times; the scale goes only to the image and the painter setup,
// so drawings are written in 1x units. The first failed write stops it, which can leave the 1x
// file without its partner.
bool DrawBothScales(const QString &Folder, const QString &Name, int W, int H, const TDraw &Draw) {
  for (int scale : {1, 2}) {
    QImage image = NewImage(W, H, scale);
    QPainter p;
    BeginPaint(p, image, scale);
    Draw(p, W, H);
    // Painting has to end before the image is changed further and saved.
    p.end();
    // 3780 dots per metre is about 96 dpi (3780 x 0.0254 = 96.01). The doubled value for 2x gives
    // both files the same physical size.
    image.setDotsPerMeterX(3780 * scale);
    image.setDotsPerMeterY(3780 * scale);
    const QString path = Folder + QLatin1Char('/') + Name + (scale == 2 ? QStringLiteral("@2x.png") : QStringLiteral(".png"));
    if (!Save(image, path))
      return false;
  }
  return true;
}

// Picture, category and display name of every profile of the catalogue file, first one wins.
struct TCatalogueEntry {
  QString Picture;
  int Category = 0;
  QString Name;
};

// Scans line by line instead of parsing XML, so it depends on the file's line layout. Ok reports
// only whether the file could be opened: a readable file without a match gives an empty list and
// Ok true.
std::vector<TCatalogueEntry> ReadCatalogue(const QString &Path, bool &Ok) {
  std::vector<TCatalogueEntry> entries;
  QFile file(Path);
  Ok = file.open(QIODevice::ReadOnly);
  if (!Ok)
    return entries;
  const QStringList lines = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'));
  // The two attributes must stand on one line, picture first, with only white space between them.
  // For picture="abc" category="3" the captures are abc and 3; a minus sign is accepted.
  const QRegularExpression header(QStringLiteral("picture=\"([^\"]*)\"\\s+category=\"(-?\\d+)\""));
  const QRegularExpression name(QStringLiteral("<Name>([^<]*)</Name>"));
  for (int i = 0; i < lines.size(); ++i) {
    const auto m = header.match(lines[i]);
    if (!m.hasMatch())
      continue;
    TCatalogueEntry e{m.captured(1), m.captured(2).toInt(), QString()};
    // The name is looked for only on the line right after the header. If it is not there, or the
    // header is the last line, the entry keeps an empty name.
    if (i + 1 < lines.size()) {
      const auto n = name.match(lines[i + 1]);
      if (n.hasMatch())
        e.Name = n.captured(1).trimmed();
    }
    // A later entry with a known picture is dropped along with its category and name, so the order
    // of the file decides which one counts. Entries without a picture name are dropped too.
    bool seen = false;
    for (const auto &x : entries)
      seen = seen || x.Picture == e.Picture;
    if (!seen && !e.Picture.isEmpty())
      entries.push_back(e);
  }
  return entries;
}

// A picture name becomes a file name: keep it unless it could leave the folder.
bool SafeName(const QString &Name) {
  // Slashes and backslashes are outside the allowed set, an empty name fails the plus, and the
  // check for a leading dot also rules out "..".
  static const QRegularExpression ok(QStringLiteral("^[A-Za-z0-9_.+-]+$"));
  return ok.match(Name).hasMatch() && !Name.startsWith(QLatin1Char('.'));
}

// Writes the listed pictures, the profile pictures, the animation and the sound, in that order.
// The first failure ends it with 1, and files already written stay in place.
int Run(const QString &ArtFolder, const QString &ProgramFolder, const QString &FormatFile) {
  for (const char *file : {"DejaVuSans.ttf", "DejaVuSans-Bold.ttf"})
    QFontDatabase::addApplicationFont(QStringLiteral("/usr/share/fonts/truetype/dejavu/") + QLatin1String(file));
  // The results of loading the fonts are not checked one by one; this test covers them and also
  // accepts a family that is already installed. Without it Qt would substitute another font and
  // the measured texts would shift.
  if (!QFontDatabase::families().contains(QString::fromLatin1(pal::FontFamily))) {
    std::fprintf(stderr, "halvex_artgen: font \"%s\" not found (Debian package fonts-dejavu-core)\n",
                 pal::FontFamily);
    return 1;
  }
  // mkpath also succeeds when the folder already exists, so repeated runs work.
  if (!QDir().mkpath(ArtFolder) || !QDir().mkpath(ProgramFolder)) {
    std::fprintf(stderr, "halvex_artgen: cannot make %s\n", qUtf8Printable(ArtFolder));
    return 1;
  }

  const auto recipes = Recipes();
  // This list decides what is written and at which size. A drawing that is not listed is never
  // used, while a listed name without a drawing stops the run.
  for (const auto &pic : halvex::art::ArtPictures) {
    const auto it = recipes.find(pic.Name);
    if (it == recipes.end()) {
      std::fprintf(stderr, "halvex_artgen: no drawing for %s\n", pic.Name);
      return 1;
    }
    if (!DrawBothScales(ArtFolder, QString::fromLatin1(pic.Name), pic.Width, pic.Height, it->second))
      return 1;
  }

  // Profile pictures: the built-in names, then whatever else the catalogue names.
  bool ok = false;
  const std::vector<TCatalogueEntry> catalogue = ReadCatalogue(FormatFile, ok);
  if (!ok) {
    std::fprintf(stderr, "halvex_artgen: cannot read %s\n", qUtf8Printable(FormatFile));
    return 1;
  }
  std::vector<TCatalogueEntry> profiles;
  // Every built-in name gets a picture even if the catalogue lacks it; then it keeps category 0
  // and an empty name.
  for (const char *n : halvex::art::ProfilePictureNames) {
    TCatalogueEntry e{QString::fromLatin1(n), 0, QString()};
    for (const auto &c : catalogue)
      if (c.Picture == e.Picture) {
        e = c;
        break;
      }
    profiles.push_back(e);
  }
  // Leaves out the built-in names handled above, so no picture is queued twice.
  for (const auto &c : catalogue)
    if (!halvex::art::IsProfilePictureName(c.Picture.toStdString()))
      profiles.push_back(c);
  for (const auto &e : profiles) {
    // These names come from a data file, so an unusable one is reported and skipped instead of
    // failing the whole run.
    if (!SafeName(e.Picture)) {
      std::fprintf(stderr, "halvex_artgen: skipping the picture name \"%s\"\n", qUtf8Printable(e.Picture));
      continue;
    }
    // The entry is captured by reference, which holds because the drawing is used up within this
    // pass of the loop.
    const TDraw draw = [&e](QPainter &p, int w, int h) { DrawProfilePicture(p, w, h, e.Picture, e.Name, e.Category); };
    if (!DrawBothScales(ArtFolder, e.Picture, halvex::art::ProfilePictureWidth, halvex::art::ProfilePictureHeight,
                        draw))
      return 1;
  }

  if (!WriteBusyAnimation(ProgramFolder + QLatin1Char('/') + QLatin1String(halvex::art::BusyAnimationFile)))
    return 1;
  if (!WriteCompletionSound(ProgramFolder + QLatin1Char('/') + QLatin1String(halvex::art::CompletionSoundFile)))
    return 1;
  return 0;
}

// A contact sheet of every picture in a folder for looking at them together: the 1x pictures
// (Scale 1) or the 2x pictures (Scale 2) at their pixel size, each with its name, on the
// window colour.
int Sheet(const QString &ArtFolder, const QString &Out, int Scale) {
  QStringList files;
  for (const QString &f : QDir(ArtFolder).entryList({QStringLiteral("*.png")}, QDir::Files, QDir::Name))
    if (f.endsWith(QStringLiteral("@2x.png")) == (Scale == 2))
      files << f;
  // All distances grow with Scale, so both sheets have the same proportions.
  const int maxWidth = 1800 * Scale, gap = 8 * Scale, caption = 14 * Scale;
  struct TCell {
    QImage Image;
    QString Name;
    QPoint At;
  };
  std::vector<TCell> cells;
  int x = gap, y = gap, rowHeight = 0, width = 0;
  for (const QString &f : files) {
    QImage image(ArtFolder + QLatin1Char('/') + f);
    if (image.isNull())
      continue;
    // A narrow picture still takes a cell of 60 units, to leave some room for its name.
    const int w = qMax(image.width(), 60 * Scale), h = image.height() + caption;
    // At scale 1, a cell 100 wide at x = 1700 would need 1808 of the 1800 pixels, so it starts a
    // new row. The second condition keeps a picture wider than the sheet from leaving an empty row
    // before it.
    if (x + w + gap > maxWidth && x > gap) {
      x = gap;
      y += rowHeight + gap;
      rowHeight = 0;
    }
    cells.push_back({image, f, QPoint(x, y)});
    x += w + gap;
    width = qMax(width, x);
    rowHeight = qMax(rowHeight, h);
  }
  // A folder without pictures leaves the width at 0, which would make a null image; the minimum of
  // 1 prevents that. The last row's height is added here, since y moves on only at a wrap.
  QImage sheet(qMax(width, 1), y + rowHeight + gap, QImage::Format_RGB32);
  sheet.fill(Col(pal::Window));
  QPainter p(&sheet);
  p.setFont(Font(9 * Scale));
  for (const TCell &c : cells) {
    // A checker shows what is transparent.
    p.fillRect(QRect(c.At, c.Image.size()), QBrush(Col(pal::PanelSunken), Qt::Dense6Pattern));
    p.drawImage(c.At, c.Image);
    p.setPen(Col(pal::TextDim));
    // The width must use the same minimum as the placing pass, so that the caption fills its own
    // cell.
    p.drawText(QRect(c.At.x(), c.At.y() + c.Image.height(), qMax(c.Image.width(), 60 * Scale), caption),
               Qt::AlignLeft | Qt::AlignVCenter, c.Name);
  }
  p.end();
  return Save(sheet, Out) ? 0 : 1;
}

} // namespace
} // namespace artgen

int main(int argc, char **argv) {
  // The count is tested first, so argv[1] is read only when it exists. Five arguments without the
  // switch fall through to the usage text.
  const bool sheet = argc == 5 && std::string(argv[1]) == "--sheet";
  if (argc != 4 && !sheet) {
    std::fprintf(stderr, "usage: halvex_artgen ART_FOLDER PROGRAM_FOLDER FORMAT_DAT\n"
                         "       halvex_artgen --sheet ART_FOLDER 1|2 SHEET.png\n");
    // Wrong usage returns 2, which tells it apart from the 1 of a failed run.
    return 2;
  }
  // Pictures only: no screen needed, and no screen's settings leak into the output.
  qputenv("QT_QPA_PLATFORM", "offscreen");
  // Qt chooses its platform plugin while this object is built, so the variable has to be set
  // before. Fonts and text drawing need the object to exist.
  QGuiApplication app(argc, argv);
  // The scale comes before the output file on the command line, but last in the call. Anything
  // other than 2 counts as 1.
  if (sheet)
    return artgen::Sheet(QString::fromLocal8Bit(argv[2]), QString::fromLocal8Bit(argv[4]), std::atoi(argv[3]) == 2 ? 2 : 1);
  return artgen::Run(QString::fromLocal8Bit(argv[1]), QString::fromLocal8Bit(argv[2]),
                     QString::fromLocal8Bit(argv[3]));
}
