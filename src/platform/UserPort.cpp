/*
 * Plays the user from queues filled in advance: a question or dialog takes the front entry of its
 * queue and the call returns at once. Message boxes, busy changes and repaint requests are
 * recorded in public members for later inspection.
 */
#include "platform/UserPort.h"

namespace halvex {

TMsgResult TScriptedUserPort::MessageBox(const std::string &Text, const std::string &Caption, TMsgButtons Buttons,
                                         TMsgIcon Icon) {
  TMessageRecord record{Text, Caption, Buttons, Icon, TMsgResult::Ok};
  if (Buttons == TMsgButtons::YesNo || Buttons == TMsgButtons::YesNoCancel)
    record.Answer = TMsgResult::Yes;
  // An Ok-only box takes nothing from the script: with Answers holding No, an Ok box returns Ok
  // and the YesNo box after it returns No.
  if (Buttons != TMsgButtons::Ok && !Answers.empty()) {
    record.Answer = Answers.front();
    Answers.pop_front();
  }
  Messages.push_back(record);
  return record.Answer;
}

bool TScriptedUserPort::OpenFiles(const std::string &, const std::string &, std::vector<std::string> &Files) {
  if (FileAnswers.empty())
    return false;
  Files = FileAnswers.front();
  FileAnswers.pop_front();
  return !Files.empty();
}

bool TScriptedUserPort::SaveFile(const std::string &, const std::string &, std::string &File) {
  // Save dialogs and ChooseFolder draw on this one queue, so their answers must be scripted in
  // call order.
  if (FolderAnswers.empty())
    return false;
  File = FolderAnswers.front();
  FolderAnswers.pop_front();
  return !File.empty();
}

bool TScriptedUserPort::ChooseFolder(const std::string &, std::string &Folder) {
  if (FolderAnswers.empty())
    return false;
  const std::string answer = FolderAnswers.front();
  FolderAnswers.pop_front();
  if (answer.empty())
    return false; // cancelled: the folder stays as shown, as with the real dialog
  Folder = answer;
  return true;
}

void TScriptedUserPort::SetBusy(bool Busy) {
  BusyDepth += Busy ? 1 : -1;
  ++BusyCalls;
}

void TScriptedUserPort::Repaint(const std::string &What) { Repaints.push_back(What); }

} // namespace halvex
