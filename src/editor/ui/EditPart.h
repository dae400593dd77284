#pragma once
// The editor's part of the main window: creates the editor window at start-up (creation steps
// "EditorLibraries", Code=004, and "EditorClip", Code=005), opens it from the edit button, the
// list menu's "Edit" and Ctrl+E (`Edit_buttonClick`), and applies each item's effects and flips
// to the frames of a conversion through the encoder's video hooks.
#include <QObject>

#include <map>
#include <memory>
#include <mutex>
#include <utility>

#include "effects/TaskEffects.h"
#include "shell/ui/Form1.h"

namespace halvex {

class TForm_EDIT;
struct THookInfo;

class TEditPart : public QObject, public TFormPart {
  Q_OBJECT
public:
  static constexpr const char *StepEditorLibraries = "EditorLibraries";
  static constexpr const char *StepEditorClip = "EditorClip";

  explicit TEditPart(TForm1 &Form);
  ~TEditPart() override;

  void Created() override;
  void Teardown() override;

  // `TForm1.Edit_buttonClick`: the main window hides, the editor shows modally on the current
  // item; afterwards the main window shows again with the list redrawn and the convert button
  // enabled.
  void Edit_buttonClick();
  TForm_EDIT *Form_EDIT() const { return FEditor.get(); }

private:
  void ApplyEffects(const TDVDItem &Item, THookInfo *Info);

  TForm1 &FForm;
  std::unique_ptr<TForm_EDIT> FEditor;
  std::string FClipFile;
  std::unique_ptr<TTaskEffects> FTaskEffects;
  std::mutex FTaskLock; // the values each task's effects were last set up with
  std::map<std::pair<int, int>, TEffectValues> FTaskValues;
};

} // namespace halvex
