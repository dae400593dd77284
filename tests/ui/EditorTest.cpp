// The trim, crop and effects editor driven like a user: opened from the main window on a file,
// the crop frame dragged, brightness raised, the start handle dragged and the end typed, closed;
// the conversion then comes out cropped, brighter and as long as the cut.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QMouseEvent>
#include <QSlider>
#include <QSpinBox>
#include <QTabWidget>
#include <QTest>
#include <QTimer>

#include <cmath>
#include <memory>
#include <vector>

#include "editor/ui/EditPart.h"
#include "editor/ui/EditPane.h"
#include "editor/ui/Form_EDIT.h"
#include "effects/EffectValues.h"
#include "jobs/ui/JobsPart.h"
#include "media/FFDecode.h"
#include "platform/Bitmap.h"
#include "platform/UserPort.h"
#include "shell/Settings.h"
#include "shell/ui/Form1.h"
#include "shell/ui/QovButton.h"
#include "ui/EditorSupport.h"
#include "ui/UiSupport.h"

namespace halvex {
namespace {

using uitest::TProgramFolder;
using uitest::WhenEditorReady;

// A drag with the left button, in a few steps; From and To are in the target's coordinates at the
// start (the target may move under the mouse, as the time line's handles do).
void Drag(QWidget *Target, QPointF From, QPointF To) {
  const QPointF origin = Target->mapToGlobal(QPointF(0, 0));
  auto send = [&](QEvent::Type Type, QPointF Pos, Qt::MouseButtons Buttons) {
    const QPointF global = origin + Pos;
    QMouseEvent event(Type, Target->mapFromGlobal(global), global, Qt::LeftButton, Buttons, Qt::NoModifier);
    QApplication::sendEvent(Target, &event);
  };
  send(QEvent::MouseButtonPress, From, Qt::LeftButton);
  for (int i = 1; i <= 4; ++i)
    send(QEvent::MouseMove, From + (To - From) * i / 4.0, Qt::LeftButton);
  send(QEvent::MouseButtonRelease, To, Qt::NoButton);
}

// Mean of the luma-like average (r + g + b) / 3 over a rectangle of a 24-bit bitmap.
double MeanLevel(const TBitmap &Bitmap, int Left, int Top, int Right, int Bottom) {
  double sum = 0;
  int count = 0;
  for (int y = Top; y < Bottom; ++y) {
    const uint8_t *row = Bitmap.ScanLine(y);
    for (int x = Left; x < Right; ++x, ++count)
      sum += (row[3 * x] + row[3 * x + 1] + row[3 * x + 2]) / 3.0;
  }
  return count ? sum / count : 0;
}

// The frame of a file nearest to a time, as a 24-bit bitmap.
bool FrameAt(const std::string &File, int64_t TimeUs, TBitmap &Frame) {
  TFFDecoder decoder;
  decoder.SetBitsPixel(24);
  if (!decoder.OpenMedia(File) || !decoder.SeekMedia(TimeUs))
    return false;
  for (int i = 0; i < 200; ++i) {
    if (!decoder.DecodeVideoFrame())
      return false;
    if (decoder.FramePTS() + 20000 >= TimeUs)
      break;
  }
  return decoder.FrameToBitmap(Frame);
}

TEST(Editor, CropBrightnessAndTrimReachTheConversion) {
  TProgramFolder folder;
  const QString outputs = folder.UseOutputFolder();
  TForm1 form(folder.Path());
  ASSERT_TRUE(form.Create());
  auto *jobs = form.Part<TJobsPart>();
  auto *edit = form.Part<TEditPart>();
  ASSERT_TRUE(jobs && edit);
  jobs->SetDesktop(TDesktop{});
  form.show();
  const std::string source = uitest::Fixture("avi_mpeg4_mp3.avi"); // 640 x 480, 3 s
  form.ImportFiles({source});
  ASSERT_EQ(form.State().ItemCount(), 1);
  TDVDItem &item = form.State().Item(0);

  bool ran = false;
  WhenEditorReady(
      [&](TForm_EDIT &e) {
        EXPECT_TRUE(e.EFFECT_PAGE->isVisible());
        EXPECT_EQ(e.Label7->text(), "00:00:03");
        // Crop page: the left edge of the frame dragged to about x 200, the right edge to 440.
        QTest::mouseClick(e.Crop_button, Qt::LeftButton);
        ASSERT_TRUE(e.CropPageActive());
        const QRectF picture = e.Image32->PictureRect();
        const double scale = 640.0 / picture.width();
        const double y = picture.center().y();
        Drag(e.Image32, QPointF(picture.left() + 1, y), QPointF(picture.left() + 200 / scale, y));
        Drag(e.Image32, QPointF(picture.right() - 1, y), QPointF(picture.left() + 440 / scale, y));
        EXPECT_TRUE(item.CropEnabled);
        EXPECT_NEAR(item.CropLeft, 200, 3);
        EXPECT_NEAR(item.CropRight, 440, 3);
        EXPECT_EQ(item.CropTop, 0);
        EXPECT_EQ(item.CropBottom, 480);
        EXPECT_EQ(e.NEdit1->value(), item.CropLeft);
        EXPECT_EQ(e.nedit_x->value(), item.CropRight - item.CropLeft);
        // The preview shows the cut part only.
        EXPECT_EQ(e.Image->Picture().width(), item.CropRight - item.CropLeft);
        uitest::SaveScreenshot(e, "editor-crop");

        // Effects page: brightness up by eight page steps of the slider.
        QTest::mouseClick(e.Effect_button, Qt::LeftButton);
        ASSERT_FALSE(e.CropPageActive());
        e.EFFECT_PAGE->setCurrentIndex(0);
        QSlider *brightness = e.EffectSlider(0);
        brightness->setFocus();
        for (int i = 0; i < 8; ++i)
          QTest::keyClick(brightness, Qt::Key_PageUp);
        EXPECT_EQ(brightness->value(), 80);
        EXPECT_EQ(e.EffectBox(0)->value(), 80);

        // Trim: the start handle dragged to about 0.5 s, the end typed as 2.5 s.
        const int startX = e.QovButton_start->width() - 1;
        const double perPixel = e.Edit().EditDuration() / 703.0;
        Drag(e.QovButton_start, QPointF(startX, 8), QPointF(startX + 500000 / perPixel, 8));
        EXPECT_NEAR(static_cast<double>(item.TrimStart), 500000, perPixel);
        e.Edit2->selectAll();
        QTest::keyClicks(e.Edit2, "00:00:02.5");
        EXPECT_EQ(item.TrimEnd, 2500000);
        EXPECT_EQ(e.Edit2->styleSheet(), "");
        // A start at the end is refused: red, nothing stored.
        const int64_t start = item.TrimStart;
        e.Edit1->setText("00:00:02.5");
        EXPECT_TRUE(e.Edit1->styleSheet().contains("color:#ff0000", Qt::CaseInsensitive))
            << e.Edit1->styleSheet().toStdString();
        EXPECT_EQ(item.TrimStart, start);
        e.Edit1->setText("00:00:00.5");
        EXPECT_EQ(e.Edit1->styleSheet(), ""); // the normal text colour again
        uitest::SaveScreenshot(e, "editor-effects");
      },
      ran);
  QApplication::setActiveWindow(&form);
  QTest::keyClick(&form, Qt::Key_E, Qt::ControlModifier);
  ASSERT_TRUE(ran);
  EXPECT_TRUE(form.isVisible());
  EXPECT_EQ(item.Brightness, 80);
  EXPECT_TRUE(jobs->RUN_Button->isEnabled());
  // The start typed back as 0.5 s, the end as 2.5 s.
  const int64_t cutUs = item.TrimEnd - item.TrimStart;
  ASSERT_GT(cutUs, 1500000);

  // Convert; say no to opening the folder at the end.
  item.Checked = true;
  uitest::OnNextModal(
      [](QWidget *Modal) {
        if (auto *box = qobject_cast<QMessageBox *>(Modal))
          box->button(QMessageBox::No)->click();
      },
      60000);
  jobs->RUN_ButtonClick();
  QElapsedTimer clock;
  clock.start();
  while (!jobs->Run().RunEnded() && clock.elapsed() < 60000)
    QTest::qWait(20);
  ASSERT_TRUE(jobs->Run().RunEnded());
  QTest::qWait(100);
  const QStringList files = QDir(outputs).entryList(QDir::Files);
  ASSERT_EQ(files.size(), 1) << outputs.toStdString();
  const std::string output = (outputs + "/" + files[0]).toStdString();

  TFFDecoder probe;
  ASSERT_TRUE(probe.OpenMedia(output));
  TFileStreamInfo info;
  probe.QueryFileStreamInfo(info);
  EXPECT_NEAR(static_cast<double>(info.Duration), static_cast<double>(cutUs), 150000);
  TVideoStreamInfo video;
  probe.QueryVideoStreamInfo(video);
  ASSERT_GT(video.Width, 0);

  // The cut is narrower than the picture's shape: the output carries black bars at the sides,
  // and its middle is brighter than the same part of the source at the same moment.
  TBitmap out, in;
  ASSERT_TRUE(FrameAt(output, 500000, out));
  ASSERT_TRUE(FrameAt(source, item.TrimStart + 500000, in));
  const int w = out.Width(), h = out.Height();
  EXPECT_LT(MeanLevel(out, 0, 0, w / 10, h), 12.0) << "no bar at the left: not cropped";
  EXPECT_LT(MeanLevel(out, w - w / 10, 0, w, h), 12.0) << "no bar at the right: not cropped";
  // Between the bars the picture has the cut's shape (in display terms, whatever the pixel shape).
  auto lit = [&out](int X, int Y) { return MeanLevel(out, X, Y, X + 1, Y + 1) > 40; };
  int first = 0, last = w - 1;
  while (first < w && !lit(first, h / 2))
    ++first;
  while (last > first && !lit(last, h / 2))
    --last;
  const double sar = video.SampleAspect.num > 0 && video.SampleAspect.den > 0
                         ? double(video.SampleAspect.num) / video.SampleAspect.den
                         : 1.0;
  EXPECT_NEAR((last - first + 1) * sar / h, double(item.CropRight - item.CropLeft) / (item.CropBottom - item.CropTop),
              0.05)
      << "picture " << first << ".." << last << " of " << w << " x " << h << ", pixel aspect " << sar;
  const int mid = (item.CropLeft + item.CropRight) / 2;
  const double sourceLevel = MeanLevel(in, mid - 40, 0, mid + 40, 480);
  const double outputLevel = MeanLevel(out, w / 2 - w / 16, 0, w / 2 + w / 16, h);
  EXPECT_GT(outputLevel, sourceLevel + 25) << "source " << sourceLevel << ", output " << outputLevel;
}

TEST(Editor, ResetKeepsTheFlipAndShortItemsAreRefused) {
  TProgramFolder folder;
  TScriptedUserPort port;
  TForm1 form(folder.Path(), &port);
  ASSERT_TRUE(form.Create());
  auto *edit = form.Part<TEditPart>();
  form.ImportFiles({uitest::Fixture("clip_5994.mp4"), uitest::Fixture("tagged.mkv")});
  ASSERT_EQ(form.State().ItemCount(), 2);
  form.State().Item(1).Duration = 300000; // under half a second
  form.State().CurrentItem = 0;
  TDVDItem &item = form.State().Item(0);
  item.Contrast = 40;
  item.TrimStart = 500000;

  bool ran = false;
  WhenEditorReady(
      [&](TForm_EDIT &e) {
        EXPECT_EQ(e.EffectSlider(1)->value(), 40);
        QTest::mouseClick(e.SpeedButton2, Qt::LeftButton);
        EXPECT_TRUE(item.FlipHorizontal);
        QTest::mouseClick(e.Crop_button, Qt::LeftButton);
        e.NEdit1->setValue(100);
        EXPECT_TRUE(item.CropEnabled);
        QTest::mouseClick(e.QovButton3, Qt::LeftButton);
        EXPECT_EQ(item.Contrast, 0);
        EXPECT_EQ(e.EffectSlider(1)->value(), 0);
        EXPECT_EQ(item.TrimStart, 0);
        EXPECT_FALSE(item.CropEnabled);
        EXPECT_EQ(e.NEdit1->value(), 0);
        EXPECT_TRUE(item.FlipHorizontal);
        EXPECT_TRUE(e.SpeedButton2->Down());
        // The single-frame item cannot be edited: the first stays current.
        e.StripClick(80);
        EXPECT_EQ(port.LastMessage(), "The title less than 1 second, can not be edit and play.");
        EXPECT_EQ(e.Edit().ItemIndex(), 0);
        // Playing runs to the end of the cut and comes back to its start.
        e.Play_ButtonClick();
        EXPECT_TRUE(e.Playing());
        ASSERT_TRUE(QTest::qWaitFor([&e] { return !e.Playing(); }, 10000));
        EXPECT_FALSE(e.stop_button->isEnabled());
      },
      ran);
  edit->Edit_buttonClick();
  EXPECT_TRUE(ran);
}

TEST(Editor, CreationNeedsTheOldFilmClip) {
  TProgramFolder folder;
  TScriptedUserPort port;
  TForm1 form(folder.Path(), &port);
  ASSERT_TRUE(form.Create()); // the libraries are loaded now
  ASSERT_NE(form.Part<TEditPart>()->Form_EDIT(), nullptr);
  TForm_EDIT editor(form.State(), port);
  EXPECT_EQ(editor.Initialize({}, folder.Path() + "/Data/oldfilm.dat"), TStartupFailure::OldFilmClip);
  EXPECT_EQ(StartupFailureText(TStartupFailure::OldFilmClip), "Initialization failed, please reinstall! Code=005");
  EXPECT_EQ(StartupFailureText(TStartupFailure::EditorLibraries), "Initialization failed, please reinstall! Code=004");
  // Either step failing at start-up: its code, and the program does not start.
  for (const char *step : {TEditPart::StepEditorLibraries, TEditPart::StepEditorClip}) {
    SCOPED_TRACE(step);
    TProgramFolder other;
    TScriptedUserPort otherPort;
    TForm1 failing(other.Path(), &otherPort);
    // The editor's steps exist once Create has made the window's parts: replaced from an earlier step.
    failing.Startup().ExtendStep(TForm1::StepOutputFolder, [&failing, step] {
      return failing.Startup().ReplaceStep(step, [] { return false; });
    });
    EXPECT_FALSE(failing.Create());
    EXPECT_EQ(otherPort.LastMessage(), std::string(step) == TEditPart::StepEditorLibraries
                                           ? "Initialization failed, please reinstall! Code=004"
                                           : "Initialization failed, please reinstall! Code=005");
  }
}

// Records the text over a pane each time the pane paints.
class TOverlayWatch : public QObject {
public:
  explicit TOverlayWatch(TEditPane *Pane) : FPane(Pane) { Pane->installEventFilter(this); }
  ~TOverlayWatch() override { FPane->removeEventFilter(this); }
  QStringList Seen;

protected:
  bool eventFilter(QObject *, QEvent *Event) override {
    if (Event->type() == QEvent::Paint)
      Seen << FPane->OverlayText();
    return false;
  }

private:
  TEditPane *FPane;
};

// Player, trim at the playing position, the crop's "Restore", the tabs, a source without pictures
// and the title bar's close.
TEST(Editor, PlayerTrimRestoreAndASourceWithoutPictures) {
  TProgramFolder folder;
  TScriptedUserPort port;
  TForm1 form(folder.Path(), &port);
  ASSERT_TRUE(form.Create());
  form.ImportFiles({uitest::Fixture("long_10s.avi"), uitest::Fixture("avi_mpeg4_mp3.avi")});
  ASSERT_EQ(form.State().ItemCount(), 2);
  form.State().Item(1).SourceFile = uitest::Fixture("audio_only.mp3"); // sound only
  form.State().CurrentItem = 0;
  TDVDItem &item = form.State().Item(0);

  bool ran = false;
  WhenEditorReady(
      [&](TForm_EDIT &e) {
        // One tab per effect, in the effects step's order.
        const auto effects = EffectDescriptors();
        ASSERT_EQ(e.EFFECT_PAGE->count(), static_cast<int>(effects.size()));
        for (int i = 0; i < e.EFFECT_PAGE->count(); ++i) {
          EXPECT_EQ(e.EFFECT_PAGE->tabText(i).toStdString(), effects[static_cast<size_t>(i)].Caption);
          EXPECT_EQ(e.EffectSlider(i)->minimum(), effects[static_cast<size_t>(i)].Min);
          EXPECT_EQ(e.EffectSlider(i)->maximum(), effects[static_cast<size_t>(i)].Max);
        }

        // Space plays and pauses: the start box does not hold the keyboard at the opening.
        ASSERT_NE(QApplication::focusWidget(), nullptr);
        EXPECT_EQ(QApplication::focusWidget(), &e);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
        EXPECT_TRUE(e.Playing());
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
        EXPECT_FALSE(e.Playing());
        EXPECT_EQ(e.Edit1->text(), "00:00:00");
        e.stop_buttonClick();

        // The start at 0 shows the frame at 0.2 s; each tick shows every second frame (25 per s).
        EXPECT_EQ(e.ShownPosition(), TEditController::FirstShownFrameUs);
        EXPECT_FALSE(e.start_button->isEnabled());
        e.Timer1Timer();
        const int64_t first = e.ShownPosition();
        e.Timer1Timer();
        EXPECT_EQ(e.ShownPosition() - first, 80000);
        EXPECT_TRUE(e.start_button->isEnabled());
        EXPECT_TRUE(e.end_button->isEnabled());
        QTest::mouseClick(e.start_button, Qt::LeftButton);
        EXPECT_EQ(item.TrimStart, e.ShownPosition());
        EXPECT_FALSE(e.end_button->isEnabled());
        for (int i = 0; i < 3; ++i)
          e.Timer1Timer();
        QTest::mouseClick(e.end_button, Qt::LeftButton);
        EXPECT_EQ(item.TrimEnd, e.ShownPosition());
        EXPECT_EQ(item.TrimEnd - item.TrimStart, 3 * 80000);
        EXPECT_FALSE(e.start_button->isEnabled());
        EXPECT_EQ(e.Edit1->text(), "00:00:00");
        // Stop: back at the start of the cut.
        e.stop_buttonClick();
        EXPECT_NEAR(static_cast<double>(e.ShownPosition()), static_cast<double>(item.TrimStart), 20000);
        EXPECT_FALSE(e.stop_button->isEnabled());
        EXPECT_FALSE(e.Image_play->isVisible());

        // A typed start seeks and shows that frame; "Seeking please wait..." is over both panes meanwhile.
        {
          TOverlayWatch left(e.Image32), right(e.Image);
          e.Edit1->setText("00:00:00.4");
          EXPECT_TRUE(left.Seen.contains("Seeking please wait...")) << left.Seen.join("|").toStdString();
          EXPECT_TRUE(right.Seen.contains("Seeking please wait..."));
          EXPECT_EQ(e.Image32->OverlayText(), "");
          EXPECT_EQ(item.TrimStart, 400000);
          EXPECT_NEAR(static_cast<double>(e.ShownPosition()), 400000, 20000);
        }

        // "Restore" puts the crop over the whole picture again.
        QTest::mouseClick(e.Crop_button, Qt::LeftButton);
        e.NEdit2->setValue(300);
        EXPECT_TRUE(item.CropEnabled);
        EXPECT_EQ(item.CropRight, 300);
        QTest::mouseClick(e.bsSkinButton6, Qt::LeftButton);
        EXPECT_FALSE(item.CropEnabled);
        EXPECT_EQ(e.NEdit2->value(), 640);
        EXPECT_EQ(e.nedit_x->value(), 640);

        // A source without pictures: the message, the controls usable again, the pictures kept.
        QTest::mouseClick(e.Effect_button, Qt::LeftButton);
        e.EffectBox(0)->setValue(50);
        e.StripClick(74 + 30);
        EXPECT_EQ(port.LastMessage(), "Title loading failed.");
        EXPECT_EQ(form.State().CurrentItem, 1);
        EXPECT_EQ(item.Brightness, 50); // stored on leaving the item
        EXPECT_TRUE(e.QovButton1->isEnabled());
        EXPECT_TRUE(e.Edit1->isEnabled());
        EXPECT_FALSE(e.Image32->Picture().isNull());
        e.Play_ButtonClick();
        EXPECT_FALSE(e.Playing());

        // Back to the video, then closed with the title bar's button: the sliders are stored.
        e.StripClick(10);
        EXPECT_EQ(form.State().CurrentItem, 0);
        EXPECT_EQ(e.EffectSlider(0)->value(), 50);
        e.EffectBox(0)->setValue(-30);
        QTest::mouseClick(e.sys_max, Qt::LeftButton);
        EXPECT_FALSE(e.isVisible());
        EXPECT_EQ(item.Brightness, -30);
      },
      ran);
  form.Part<TEditPart>()->Edit_buttonClick();
  EXPECT_TRUE(ran);

  // Opened again: set up anew from the item.
  ran = false;
  WhenEditorReady(
      [&](TForm_EDIT &e) {
        EXPECT_EQ(e.EffectSlider(0)->value(), -30);
        EXPECT_EQ(e.Edit().EditStart(), 400000);
        EXPECT_NEAR(static_cast<double>(e.ShownPosition()), 400000, 20000);
        EXPECT_FALSE(e.CropPageActive());
      },
      ran);
  form.Part<TEditPart>()->Edit_buttonClick();
  EXPECT_TRUE(ran);
}

// The columns of a grabbed pane where two pictures of it differ, along row Y.
std::vector<int> ChangedColumns(const QImage &A, const QImage &B, int Y) {
  std::vector<int> columns;
  for (int x = 0; x < A.width(); ++x)
    if (A.pixel(x, Y) != B.pixel(x, Y))
      columns.push_back(x);
  return columns;
}

// The first column of row Y that is not black (the picture starts with testsrc's black bar, so
// this is where that bar ends).
int FirstLitColumn(const QImage &Image, int Y, int From) {
  for (int x = From; x < Image.width(); ++x) {
    const QRgb c = Image.pixel(x, Y);
    if (qRed(c) + qGreen(c) + qBlue(c) > 150)
      return x;
  }
  return -1;
}

// The crop frame drawn over the original picture sits where the boxes say, on the picture's own
// content: for a letterboxed, a pillarboxed and an anamorphic source (also on the doubled screen).
TEST(Screenshots, EditorCropFrameOverThePicture) {
  TProgramFolder folder;
  TScriptedUserPort port;
  TForm1 form(folder.Path(), &port);
  ASSERT_TRUE(form.Create());
  form.ImportFiles({uitest::Fixture("mkv_h264_ac3_sub.mkv"), uitest::Fixture("avi_mpeg4_mp3.avi"),
                    uitest::Fixture("sar_43.mkv")});
  ASSERT_EQ(form.State().ItemCount(), 3);
  form.State().CurrentItem = 0;
  const struct {
    int Width, Height;
    double ShownAspect; // of the whole picture as it shows
  } sources[] = {{640, 360, 640.0 / 360}, {640, 480, 640.0 / 480}, {480, 360, 640.0 / 360}};

  bool ran = false;
  WhenEditorReady(
      [&](TForm_EDIT &e) {
        for (int i = 0; i < 3; ++i) {
          SCOPED_TRACE(i);
          const auto &source = sources[i];
          e.StripClick(74 * i + 30);
          ASSERT_EQ(e.Edit().ItemIndex(), i);
          ASSERT_EQ(e.CurrentFrame().Width(), source.Width);
          QTest::mouseClick(e.Crop_button, Qt::LeftButton);
          const QRectF picture = e.Image32->PictureRect();
          EXPECT_NEAR(picture.width() / picture.height(), source.ShownAspect, 0.02);
          // Where testsrc's black bar ends in the frame, on a row a third of the way down.
          const int frameRow = source.Height / 3;
          const uint8_t *row = e.CurrentFrame().ScanLine(frameRow);
          int barEnd = 0;
          while (barEnd < source.Width && row[3 * barEnd] + row[3 * barEnd + 1] + row[3 * barEnd + 2] < 150)
            ++barEnd;
          ASSERT_GT(barEnd, 10);
          ASSERT_LT(barEnd, source.Width / 4);
          // The crop: left edge on the bar's end, right edge three quarters in, top a sixth down.
          e.NEdit1->setValue(barEnd);
          e.NEdit2->setValue(source.Width * 3 / 4);
          e.NEdit3->setValue(source.Height / 6);
          e.NEdit4->setValue(source.Height * 5 / 6);
          const QRectF crop = e.Image32->CropFrame();
          const double scaleX = source.Width / picture.width(), scaleY = source.Height / picture.height();
          EXPECT_NEAR(crop.left(), picture.left() + barEnd / scaleX, 1e-6);
          EXPECT_NEAR(crop.right(), picture.left() + source.Width * 3 / 4 / scaleX, 1e-6);
          EXPECT_NEAR(crop.top(), picture.top() + source.Height / 6 / scaleY, 1e-6);
          // The preview shows the cut part in the same shape.
          const QRectF preview = e.Image->PictureRect();
          EXPECT_NEAR(preview.width() / preview.height(), crop.width() / crop.height(), 0.03);
          if (i == 2)
            uitest::SaveScreenshot(e, "editor-crop-anamorphic");

          // The frame as drawn: the pane with and without it.
          QApplication::processEvents();
          const QImage shown = e.Image32->grab().toImage();
          QTest::mouseClick(e.Effect_button, Qt::LeftButton);
          QApplication::processEvents();
          const QImage bare = e.Image32->grab().toImage();
          ASSERT_EQ(shown.size(), bare.size());
          const qreal dpr = shown.devicePixelRatio();
          const int y = int((picture.top() + frameRow / scaleY) * dpr);
          const std::vector<int> changed = ChangedColumns(shown, bare, y);
          ASSERT_GE(changed.size(), 2u);
          // The frame's line is red or yellow, drawn on its left and right edges.
          for (int x : changed) {
            const QRgb c = shown.pixel(x, y);
            EXPECT_TRUE(c == qRgb(255, 0, 0) || c == qRgb(255, 255, 0)) << x << " " << std::hex << c;
          }
          EXPECT_NEAR(changed.front() / dpr, crop.left(), 1.0);
          EXPECT_NEAR((changed.back() + 1) / dpr, crop.right(), 1.0);
          // ... and its left edge lies on the end of the black bar in the picture.
          const int lit = FirstLitColumn(bare, y, int(picture.left() * dpr));
          EXPECT_NEAR(lit / dpr, changed.front() / dpr, 1.0);
          // The top edge, down a column a third of the way across the cut.
          const int x = int((crop.left() + crop.width() / 3) * dpr);
          int top = -1;
          for (int yy = 0; yy < shown.height() && top < 0; ++yy)
            if (shown.pixel(x, yy) != bare.pixel(x, yy))
              top = yy;
          EXPECT_NEAR(top / dpr, crop.top(), 1.0);
        }
      },
      ran);
  form.Part<TEditPart>()->Edit_buttonClick();
  EXPECT_TRUE(ran);
}

// The editor's two pages with a crop and an effect set (also on the doubled screen).
TEST(Screenshots, EditorPages) {
  TProgramFolder folder;
  TScriptedUserPort port;
  TForm1 form(folder.Path(), &port);
  ASSERT_TRUE(form.Create());
  form.ImportFiles({uitest::Fixture("mkv_h264_ac3_sub.mkv"), uitest::Fixture("avi_mpeg4_mp3.avi")});
  bool ran = false;
  WhenEditorReady(
      [&](TForm_EDIT &e) {
        e.EFFECT_PAGE->setCurrentIndex(2);
        e.EffectBox(2)->setValue(120); // saturation
        QTest::mouseClick(e.Crop_button, Qt::LeftButton);
        e.NEdit1->setValue(80);
        e.NEdit4->setValue(300);
        QApplication::processEvents();
        uitest::SaveScreenshot(e, "editor-crop-page");
        QTest::mouseClick(e.Effect_button, Qt::LeftButton);
        QApplication::processEvents();
        uitest::SaveScreenshot(e, "editor-effects-page");
      },
      ran);
  form.Part<TEditPart>()->Edit_buttonClick();
  EXPECT_TRUE(ran);
}

} // namespace
} // namespace halvex
