// Scrolling the job list of 1,000 items step by step, as a user does: wheel notches of 30 pixels
// from the top to the end and back, then drags of the scroll bar's thumb a pixel at a time down
// and up. Each step is one frame: the time from the input event to the end of the list's repaint
// (rows drawn off-screen, the paint box painted and flushed). Prints the spread of frame times,
// the frames over 16 ms (a dropped frame at 60 Hz) and the load average before and after.
//   build/bin/joblist_scroll_ui_bench                      (Qt's offscreen platform)
//   QT_SCALE_FACTOR=2 build/bin/joblist_scroll_ui_bench    (a doubled screen)
//   tests/ui/xvfb.sh env QT_QPA_PLATFORM=xcb build/bin/joblist_scroll_ui_bench   (a real X server)
#include <QApplication>
#include <QMouseEvent>
#include <QScrollBar>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QThread>
#include <QWheelEvent>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "jobs/JobListControl.h"
#include "jobs/ui/JobListView.h"
#include "platform/UserPort.h"
#include "JobListBenchItems.h"

namespace {

using namespace halvex;
using Clock = std::chrono::steady_clock;

constexpr double FrameBudgetMs = 16.0;

using bench::FillList;

std::string LoadAverage() {
  std::ifstream in("/proc/loadavg");
  std::string one, five, fifteen;
  in >> one >> five >> fifteen;
  return one + " " + five + " " + fifteen;
}

// Counts the paint box's paint events (a step that painted nothing showed no new frame).
class TPaintCounter : public QObject {
public:
  int Paints = 0;

protected:
  bool eventFilter(QObject *, QEvent *Event) override {
    if (Event->type() == QEvent::Paint)
      ++Paints;
    return false;
  }
};

double ThreadCpuMs() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

struct TPass {
  std::string Name;
  std::vector<double> FrameMs;
  std::vector<double> CpuMs; // the frame's processor time in this thread (what the load cannot add)
  int Unpainted = 0;
  int Unmoved = 0;
};

// One frame: the input, then everything it queued (the repaint) until the event loop is idle.
template <class F> void Frame(TPass &Pass, TJobListView &View, TPaintCounter &Counter, F &&Input) {
  const int before = View.ScrollPos();
  const int paints = Counter.Paints;
  const double cpu = ThreadCpuMs();
  const auto start = Clock::now();
  Input();
  QApplication::processEvents();
  Pass.FrameMs.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  Pass.CpuMs.push_back(ThreadCpuMs() - cpu);
  if (Counter.Paints == paints)
    ++Pass.Unpainted;
  if (View.ScrollPos() == before)
    ++Pass.Unmoved;
}

void Report(const std::string &Name, std::vector<double> t, int Unpainted, int Unmoved) {
  std::sort(t.begin(), t.end());
  const auto at = [&t](double Q) { return t[std::min(t.size() - 1, static_cast<size_t>(Q * (t.size() - 1)))]; };
  double sum = 0;
  for (double v : t)
    sum += v;
  const long over = std::count_if(t.begin(), t.end(), [](double v) { return v > FrameBudgetMs; });
  std::printf("%-30s frames %5zu  mean %6.3f ms  median %6.3f  p99 %6.3f  max %7.3f  over 16 ms: %ld"
              "  unpainted %d  unmoved %d\n",
              Name.c_str(), t.size(), sum / t.size(), at(0.5), at(0.99), t.back(), over, Unpainted, Unmoved);
}

void Report(const TPass &Pass) {
  Report(Pass.Name + " (wall)", Pass.FrameMs, Pass.Unpainted, Pass.Unmoved);
  Report(Pass.Name + " (cpu)", Pass.CpuMs, Pass.Unpainted, Pass.Unmoved);
}

void Wheel(TJobListView &View, int Delta) {
  const QPointF at(200, 120);
  QWheelEvent e(at, View.PaintBox1->mapToGlobal(at), {}, QPoint(0, Delta), Qt::NoButton, {}, Qt::NoScrollPhase,
                false);
  QApplication::sendEvent(View.PaintBox1, &e);
}

void Mouse(QWidget *Target, QEvent::Type Type, QPoint At, Qt::MouseButtons Buttons) {
  QMouseEvent e(Type, QPointF(At), Target->mapToGlobal(QPointF(At)), Qt::LeftButton, Buttons, Qt::NoModifier);
  QApplication::sendEvent(Target, &e);
}

} // namespace

int main(int argc, char **argv) {
  if (!std::getenv("QT_QPA_PLATFORM"))
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
  QApplication app(argc, argv);
  const std::string loadBefore = LoadAverage();

  TAppState state;
  TScriptedUserPort port;
  TJobListControl control(state, port);
  FillList(state, 1000);
  TJobListView view(state, control);
  TPaintCounter counter;
  view.PaintBox1->installEventFilter(&counter);
  view.show();
  view.PaintBox1Paint();
  QApplication::processEvents();
  const int maxScroll = view.ScrollBox1->maximum();
  std::printf("job list: %d items, %d pixels of content, platform %s, device pixel ratio %.1f\n",
              state.ItemCount(), maxScroll + 276, qPrintable(QApplication::platformName()),
              view.devicePixelRatioF());

  // Wheel: a notch at a time to the end, then back to the top.
  TPass wheel;
  wheel.Name = "wheel 30 px steps";
  while (view.ScrollPos() < maxScroll)
    Frame(wheel, view, counter, [&] { Wheel(view, -120); });
  while (view.ScrollPos() > 0)
    Frame(wheel, view, counter, [&] { Wheel(view, 120); });

  // Scroll bar: the thumb dragged a pixel at a time down the whole track and back, three times.
  TPass drag;
  drag.Name = "scroll-bar drag 1 px";
  QScrollBar *bar = view.ScrollBox1;
  for (int round = 0; round < 3; ++round) {
    QStyleOptionSlider option;
    option.initFrom(bar);
    option.orientation = Qt::Vertical;
    option.minimum = bar->minimum();
    option.maximum = bar->maximum();
    option.sliderPosition = bar->sliderPosition();
    option.sliderValue = bar->value();
    option.pageStep = bar->pageStep();
    option.singleStep = bar->singleStep();
    const QRect thumb = bar->style()->subControlRect(QStyle::CC_ScrollBar, &option, QStyle::SC_ScrollBarSlider, bar);
    const QRect groove = bar->style()->subControlRect(QStyle::CC_ScrollBar, &option, QStyle::SC_ScrollBarGroove, bar);
    QPoint at = thumb.center();
    Mouse(bar, QEvent::MouseButtonPress, at, Qt::LeftButton);
    const int travel = groove.height() - thumb.height();
    for (int i = 0; i < travel; ++i) {
      at.ry() += 1;
      Frame(drag, view, counter, [&] { Mouse(bar, QEvent::MouseMove, at, Qt::LeftButton); });
    }
    for (int i = 0; i < travel; ++i) {
      at.ry() -= 1;
      Frame(drag, view, counter, [&] { Mouse(bar, QEvent::MouseMove, at, Qt::LeftButton); });
    }
    Mouse(bar, QEvent::MouseButtonRelease, at, Qt::NoButton);
    QApplication::processEvents();
  }

  Report(wheel);
  Report(drag);
  std::printf("load average before: %s  after: %s  (cores: %d)\n", loadBefore.c_str(), LoadAverage().c_str(),
              QThread::idealThreadCount());
  return 0;
}
