#pragma once
// The uninstaller's window and its run: the question, the list beside the program, the window
// that removes the entries with its progress, the success message and the feedback page.
#include <QString>
#include <QUrl>

#include <functional>

namespace uninstall {

inline constexpr const char *Caption = "Rizar Halvex Uninstall";
inline constexpr const char *FeedbackPage = "https://www.rizar-halvex.com/uninstall/";

// Runs the uninstaller of the program file ProgramFile (its folder holds "Uninstall.txt"); its
// questions and messages are modal boxes. OpenPage opens the feedback page. Returns the exit
// status: 0 removed or declined, 1 refused (no valid list, the main program running).
int RunUninstaller(const QString &ProgramFile, const std::function<void(const QUrl &)> &OpenPage);

} // namespace uninstall
