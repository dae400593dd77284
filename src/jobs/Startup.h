#pragma once
// The start-up of the desktop program: the main window's creation steps run in a fixed order;
// the first step that fails shows its "Initialization failed, please reinstall! Code=..."
// message and the creation ends there, so the window is never shown. halvex reports the same
// texts when it cannot start.
//
// Thread use: main thread only.
#include <functional>
#include <string>
#include <vector>

namespace halvex {

class TUserPort;

enum class TStartupFailure {
  None,
  MediaLibraries, // Code=002: the FFmpeg libraries (and the engine's filters)
  SoundLibrary,   // Code=002-1: SDL
  DvdPlugIn,      // Code=001: the DVD plug-in
  Catalogue,      // Code=003: "format.dat"
  EditorLibraries, // Code=004: the editor's frame readers find no codec libraries
  OldFilmClip      // Code=005: the editor cannot open "Data/oldfilm.dat"
};

// "Initialization failed, please reinstall! Code=002" ...; "" for None.
std::string StartupFailureText(TStartupFailure Failure);

class TStartupController {
public:
  // A step returns false when it failed; Failure None marks a step that cannot fail.
  using TStepProc = std::function<bool()>;

  explicit TStartupController(TUserPort &Port) : FPort(Port) {}

  void AddStep(std::string Name, TStartupFailure Failure, TStepProc Proc);
  // Replaces the procedure of a named step (tests, plug-ins that arrive later); false when no
  // step has that name.
  bool ReplaceStep(const std::string &Name, TStepProc Proc);
  // Adds a procedure to a named step: it runs after the step's own and the step fails when
  // either fails. False when no step has that name.
  bool ExtendStep(const std::string &Name, TStepProc Proc);
  bool HasStep(const std::string &Name) const;

  // Runs the steps in order. The first failing step shows its message (a plain box with the
  // application's title) and ends the run: false, and Failure()/FailedStep() say which.
  // A step that throws counts as failed.
  bool Run();

  TStartupFailure Failure() const { return FFailure; }
  const std::string &FailedStep() const { return FFailedStep; }
  std::vector<std::string> StepNames() const;

private:
  struct TStep {
    std::string Name;
    TStartupFailure Failure;
    TStepProc Proc;
  };
  TUserPort &FPort;
  std::vector<TStep> FSteps;
  TStartupFailure FFailure = TStartupFailure::None;
  std::string FFailedStep;
};

} // namespace halvex
