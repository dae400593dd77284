#pragma once
// TQtUserPort: the desktop program's TUserPort. Message boxes carry the given caption (the
// application's title "Rizar Halvex Pro" when empty) and icon; file and folder dialogs are Qt's
// own (not the desktop's native ones, so they behave the same everywhere, tests included); the
// busy state sets the hourglass cursor and shows the busy window the program installs; repaint
// requests become the RepaintRequested signal.
#include <QObject>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>

#include "platform/UserPort.h"

namespace halvex {

class TQtUserPort : public QObject, public TUserPort {
  Q_OBJECT
public:
  static constexpr const char *ApplicationTitle = "Rizar Halvex Pro";

  // Parent: the window the boxes and dialogs belong to (may be null).
  explicit TQtUserPort(QWidget *Parent = nullptr);

  void SetParentWindow(QWidget *Parent) { FParent = Parent; }
  // Shows (true) or hides (false) the busy window; called when the busy depth leaves or
  // returns to 0.
  std::function<void(bool)> BusyWindow;

  TMsgResult MessageBox(const std::string &Text, const std::string &Caption, TMsgButtons Buttons,
                        TMsgIcon Icon) override;
  bool OpenFiles(const std::string &Title, const std::string &Filter, std::vector<std::string> &Files) override;
  bool SaveFile(const std::string &Title, const std::string &Filter, std::string &File) override;
  bool ChooseFolder(const std::string &Title, std::string &Folder) override;
  void SetBusy(bool Busy) override;
  void Repaint(const std::string &What) override;

  int BusyDepth() const { return FBusyDepth; }

signals:
  // What: a control name, or empty for the whole window.
  void RepaintRequested(const QString &What);

private:
  QPointer<QWidget> FParent;
  int FBusyDepth = 0;
};

} // namespace halvex
