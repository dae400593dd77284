#pragma once
// The job list the list-view benchmarks draw: Count items with every column, badge and progress
// state a real list shows.
#include <memory>
#include <string>

#include "jobs/AppState.h"

namespace halvex::bench {

inline void FillList(TAppState &State, int Count) {
  for (int i = 0; i < Count; ++i) {
    auto item = std::make_unique<TDVDItem>();
    item->SourceFile = "/media/clip" + std::to_string(i) + ".avi";
    item->Checked = i % 3 != 0;
    item->OutputName = "clip_avi_Output_" + std::to_string(i + 1);
    item->OutputExt = ".mp4";
    item->SizeText = "187.51 KB";
    item->DurationText = "00:00:03";
    item->EstimatedSize = "0.6 MB";
    item->TrimEnd = 3000000;
    item->TargetWidth = 320;
    item->TargetHeight = 240;
    item->Progress = i % 101;
    item->Contrast = i % 2;
    item->CropEnabled = i % 5 == 0;
    item->FitVerdict = i % 4 == 0 ? TFitVerdict::Fits : TFitVerdict::Unchecked;
    item->TimeText = "Elapsed time: 00:00:01   Remaining time: 00:00:02";
    State.JobList.push_back(std::move(item));
  }
  State.CurrentItem = 1;
}

} // namespace halvex::bench
