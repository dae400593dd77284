#include "editor/ui/EditPart.h"

#include <QApplication>

#include <unistd.h>

#include "editor/EditController.h"
#include "editor/ui/Form_EDIT.h"
#include "effects/OldFilm.h"
#include "engine/FFEncodeTypes.h"
#include "engine/FFLog.h"
#include "jobs/ui/JobsPart.h"
#include "shell/Settings.h"

namespace halvex {

TEditPart::TEditPart(TForm1 &Form) : FForm(Form) {
  FEditor = std::make_unique<TForm_EDIT>(Form.State(), Form.Port());
  // The old film clip: Data/ of the program folder, else beside the running program.
  FClipFile = OldFilmClipPath(Form.ProgramFolder());
  if (access(FClipFile.c_str(), R_OK) != 0)
    FClipFile = OldFilmClipPath(ExecutableFolder());
  Form.Startup().AddStep(StepEditorLibraries, TStartupFailure::EditorLibraries, [this] {
    return FEditor->VIEW_AVProbe().LibrariesLoaded() ||
           FEditor->VIEW_AVProbe().LoadLibraries(FForm.ProgramFolder() + "/Data") ||
           FEditor->VIEW_AVProbe().LoadLibraries(ExecutableFolder() + "/Data");
  });
  Form.Startup().AddStep(StepEditorClip, TStartupFailure::OldFilmClip, [this] {
    return FEditor->Initialize({FForm.ProgramFolder() + "/Data", ExecutableFolder() + "/Data"}, FClipFile) ==
           TStartupFailure::None;
  });
}

TEditPart::~TEditPart() = default;

void TEditPart::Created() {
  FTaskEffects = std::make_unique<TTaskEffects>(FClipFile);
  if (auto *jobs = FForm.Part<TJobsPart>()) {
    jobs->OnEdit = [this] { Edit_buttonClick(); };
    jobs->Run().ApplyEffects = [this](const TDVDItem &Item, PHookInfo Info) { ApplyEffects(Item, Info); };
  }
}

void TEditPart::Teardown() {
  if (auto *jobs = FForm.Part<TJobsPart>()) {
    jobs->OnEdit = nullptr;
    jobs->Run().ApplyEffects = nullptr;
  }
  if (FEditor && FEditor->isVisible())
    FEditor->CloseEditor();
}

void TEditPart::Edit_buttonClick() {
  TAppState &state = FForm.State();
  if (state.JobList.empty() || !FEditor)
    return;
  state.Preview.StopPlayer(false);
  FForm.hide();
  FEditor->ShowEditor();
  FForm.show();
  // The list shows the new trim, crop and effect marks; the current item may have changed.
  state.RunView.RunButtonEnabled = true;
  FForm.NotifyJobListChanged();
  state.Preview.ShowItemAt(state.CurrentItem);
}

void TEditPart::ApplyEffects(const TDVDItem &Item, THookInfo *Info) {
  // Worker thread: each task (and each input of a merged task) with its own item's values.
  if (!Info->Bitmap || !FTaskEffects)
    return;
  const TEffectValues values = EffectValuesOfItem(Item);
  {
    std::lock_guard<std::mutex> lock(FTaskLock);
    auto &known = FTaskValues[{Info->TaskIndex, Info->InputIndex}];
    if (!FTaskEffects->HasTask(Info->TaskIndex, Info->InputIndex) || !(known == values)) {
      FTaskEffects->SetTaskValues(Info->TaskIndex, values, Info->InputIndex);
      known = values;
    }
  }
  std::string error;
  if (!FTaskEffects->ApplyToFrame(Info->TaskIndex, *Info->Bitmap, &error, Info->InputIndex)) {
    // The frame is left as it was; the rest of this task's pictures too.
    Info->Update = false;
    Info->StopHook = true;
    FFLogger().Log(nullptr, llError, "Effects of " + Item.SourceFile + " not applied: " + error);
  }
}

} // namespace halvex
