#pragma once
// TUserPort: how the core talks to the user (message boxes, dialogs, busy state, repaints).
// The desktop window implements it with Qt; halvex and the tests use TScriptedUserPort.
// Every call comes from the main thread.
#include <deque>
#include <string>
#include <vector>

namespace halvex {

enum class TMsgButtons { Ok, OkCancel, YesNo, YesNoCancel };
enum class TMsgIcon { None, Information, Warning, Error, Question };
enum class TMsgResult { Ok, Cancel, Yes, No };

class TUserPort {
public:
  virtual ~TUserPort() = default;
  // A modal message box. Caption empty = the application's title.
  virtual TMsgResult MessageBox(const std::string &Text, const std::string &Caption, TMsgButtons Buttons,
                                TMsgIcon Icon) = 0;
  // File dialogs: return false when the user cancels.
  virtual bool OpenFiles(const std::string &Title, const std::string &Filter, std::vector<std::string> &Files) = 0;
  virtual bool SaveFile(const std::string &Title, const std::string &Filter, std::string &File) = 0;
  virtual bool ChooseFolder(const std::string &Title, std::string &Folder) = 0;
  // The busy window and cursor around long operations.
  virtual void SetBusy(bool Busy) = 0;
  // Something the window shows changed (a control name or "" for everything).
  virtual void Repaint(const std::string &What) = 0;
};

// A recorded message box.
struct TMessageRecord {
  std::string Text;
  std::string Caption;
  TMsgButtons Buttons = TMsgButtons::Ok;
  TMsgIcon Icon = TMsgIcon::None;
  TMsgResult Answer = TMsgResult::Ok;
};

// A port that records every message box and answers questions from a script. Questions without
// a scripted answer get the first button (Ok or Yes). Dialogs return the scripted files/folders.
class TScriptedUserPort : public TUserPort {
public:
  std::vector<TMessageRecord> Messages;
  std::deque<TMsgResult> Answers;
  std::deque<std::vector<std::string>> FileAnswers; // empty entry = cancel
  std::deque<std::string> FolderAnswers;             // empty entry = cancel
  std::vector<std::string> Repaints;
  int BusyDepth = 0;
  int BusyCalls = 0;

  TMsgResult MessageBox(const std::string &Text, const std::string &Caption, TMsgButtons Buttons,
                        TMsgIcon Icon) override;
  bool OpenFiles(const std::string &Title, const std::string &Filter, std::vector<std::string> &Files) override;
  bool SaveFile(const std::string &Title, const std::string &Filter, std::string &File) override;
  bool ChooseFolder(const std::string &Title, std::string &Folder) override;
  void SetBusy(bool Busy) override;
  void Repaint(const std::string &What) override;

  // The text of the last message box, "" when none was shown.
  std::string LastMessage() const { return Messages.empty() ? std::string() : Messages.back().Text; }
};

} // namespace halvex
