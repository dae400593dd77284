// The job list's speed: a repaint of the view with 1,000 items at scroll positions across the
// list, and the import of 100 files (the time to the first row and to the whole list).
//   QT_QPA_PLATFORM=offscreen HALVEX_FIXTURES=build/fixtures build/bin/joblist_ui_bench
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QImage>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "engine/FFLoad.h"
#include "jobs/JobImport.h"
#include "jobs/JobListControl.h"
#include "jobs/ProfileValues.h"
#include "jobs/ui/JobListView.h"
#include "media/FFDecode.h"
#include "platform/UserPort.h"
#include "JobListBenchItems.h"

namespace {

using namespace halvex;

using bench::FillList;

// One repaint of the visible rows (the off-screen picture), scrolled through the list.
void BM_RepaintThousandItems(benchmark::State &S) {
  // The control and the view are handed these objects, so they are declared first and destroyed
  // last.
  TAppState state;
  TScriptedUserPort port;
  TJobListControl control(state, port);
  FillList(state, 1000);
  TJobListView view(state, control);
  QImage buffer(555, 276, QImage::Format_RGB32);
  int scroll = 0;
  for (auto _ : S) {
    view.DrawRows(buffer, scroll);
    // The modulus is 117,724, so the scroll plus the buffer's 276 lines stays within 118,000.
    // After 118 steps the scroll is 117,646, and the next step wraps it to 919.
    scroll = (scroll + 997) % (1000 * 118 - 276);
    benchmark::DoNotOptimize(buffer.constBits());
  }
}
BENCHMARK(BM_RepaintThousandItems)->Unit(benchmark::kMillisecond);

// 100 files probed into the list: the time to the first row (reported as a counter) and to all.
void BM_ImportHundredFiles(benchmark::State &S) {
  const char *fixtures = std::getenv("HALVEX_FIXTURES");
  const char *source = std::getenv("HALVEX_SOURCE_DIR");
  if (!fixtures || !source || !FFLoader().LoadLibraries(FullLibrarySet)) {
    S.SkipWithError("needs HALVEX_FIXTURES, HALVEX_SOURCE_DIR and the FFmpeg libraries");
    return;
  }
  const std::filesystem::path dir = std::filesystem::temp_directory_path() / "hx_import_bench";
  std::filesystem::create_directories(dir);
  std::vector<std::string> files;
  for (int i = 0; i < 100; ++i) {
    const auto file = dir / ("clip" + std::to_string(i) + ".avi");
    // A copy left by an interrupted run is used again, as copy_file would fail on an existing
    // target.
    if (!std::filesystem::exists(file))
      std::filesystem::copy_file(std::string(fixtures) + "/avi_mpeg4_mp3.avi", file);
    files.push_back(file.string());
  }
  double firstMs = 0;
  for (auto _ : S) {
    // Building these objects and reading the catalogue count towards the iteration's time, but not
    // towards firstMs, whose clock starts just before ImportFiles.
    TAppState state;
    state.Catalogue.LoadFromFile(std::string(source) + "/data/format.dat");
    TScriptedUserPort port;
    TFFDecoder decoder;
    TParameterPanel panel(state, nullptr);
    TJobImport import(state, port, decoder, &panel);
    const auto start = std::chrono::steady_clock::now();
    import.OnItemAdded = [&](int Index) {
      if (Index == 0)
        firstMs = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    };
    import.ImportFiles(files);
    if (state.ItemCount() != 100)
      S.SkipWithError("not every file was imported");
  }
  // Each iteration overwrites firstMs, so the counter shows the last one, not an average.
  S.counters["first_row_ms"] = firstMs;
  std::filesystem::remove_all(dir);
}
BENCHMARK(BM_ImportHundredFiles)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace

int main(int argc, char **argv) {
  // This must come before the QApplication, which picks its platform plugin when it is
  // constructed. A value already set by the user is kept.
  if (!std::getenv("QT_QPA_PLATFORM"))
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
  // Qt takes argc by reference and removes the options it knows, so the benchmark library parses
  // what remains.
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
