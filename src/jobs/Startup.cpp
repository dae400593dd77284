/*
 * Keeps a list of named start-up steps and runs them in the order they were added, stopping with a
 * message box at the first failure that counts. Steps can be replaced or extended by name before
 * Run, which records the failure kind and step name for later queries.
 */
#include "jobs/Startup.h"

#include "platform/UserPort.h"

namespace halvex {

std::string StartupFailureText(TStartupFailure Failure) {
  const char *code = nullptr;
  switch (Failure) {
  case TStartupFailure::None:
    return "";
  case TStartupFailure::MediaLibraries:
    code = "002";
    break;
  case TStartupFailure::SoundLibrary:
    code = "002-1";
    break;
  case TStartupFailure::DvdPlugIn:
    code = "001";
    break;
  case TStartupFailure::Catalogue:
    code = "003";
    break;
  case TStartupFailure::EditorLibraries:
    code = "004";
    break;
  case TStartupFailure::OldFilmClip:
    code = "005";
    break;
  }
  // Each failure kind other than None needs a case above, because code must not be null here.
  return std::string("Initialization failed, please reinstall! Code=") + code;
}

void TStartupController::AddStep(std::string Name, TStartupFailure Failure, TStepProc Proc) {
  FSteps.push_back({std::move(Name), Failure, std::move(Proc)});
}

bool TStartupController::ReplaceStep(const std::string &Name, TStepProc Proc) {
  // With duplicate names only the first step changes; its position and failure kind stay.
  for (auto &step : FSteps)
    if (step.Name == Name) {
      step.Proc = std::move(Proc);
      return true;
    }
  return false;
}

bool TStartupController::ExtendStep(const std::string &Name, TStepProc Proc) {
  for (auto &step : FSteps)
    if (step.Name == Name) {
      TStepProc first = std::move(step.Proc);
      // The old procedure moves into the new one, so repeated extensions form a chain: the first
      // false ends it, and an empty procedure counts as success.
      step.Proc = [first = std::move(first), next = std::move(Proc)] {
        if (first && !first())
          return false;
        return !next || next();
      };
      return true;
    }
  return false;
}

bool TStartupController::HasStep(const std::string &Name) const {
  for (const auto &step : FSteps)
    if (step.Name == Name)
      return true;
  return false;
}

std::vector<std::string> TStartupController::StepNames() const {
  std::vector<std::string> names;
  for (const auto &step : FSteps)
    names.push_back(step.Name);
  return names;
}

bool TStartupController::Run() {
  FFailure = TStartupFailure::None;
  FFailedStep.clear();
  for (const auto &step : FSteps) {
    bool ok = true;
    try {
      ok = !step.Proc || step.Proc();
    } catch (...) {
      ok = false;
    }
    // A step marked None lets the run go on even when it returns false or throws.
    if (ok || step.Failure == TStartupFailure::None)
      continue;
    // Recorded before the box opens, so both values are already set while it shows.
    FFailure = step.Failure;
    FFailedStep = step.Name;
    FPort.MessageBox(StartupFailureText(step.Failure), "", TMsgButtons::Ok, TMsgIcon::None);
    return false;
  }
  return true;
}

} // namespace halvex
