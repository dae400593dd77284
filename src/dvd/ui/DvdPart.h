#pragma once
// The DVD part of the main window: binds the DVD plug-in at start-up (creation step "DvdPlugIn",
// Code=001 when it fails), builds the DVD source menu `PopupMenu1` (step "DvdMenu"), and wires
// `DVD_Button`, `select_Button` and the track lists `audiochannels_item` and `Subtitle_item` to
// the DVD loading controller, showing its load-mode dialog and progress window.
#include <QObject>

#include <memory>
#include <string>

#include "dvd/DVDLoad.h"
#include "shell/ui/Form1.h"

class QAbstractButton;
class QCheckBox;
class QComboBox;
class QMenu;
class QWidget;

namespace halvex {

class TForm_loaddvdprogress;

class TDvdPart : public QObject, public TFormPart, public TDvdLoadView {
  Q_OBJECT
public:
  explicit TDvdPart(TForm1 &Form);
  ~TDvdPart() override;

  void Created() override;
  void JobListChanged() override;

  // `select_ButtonClick`: the source menu at the button's bottom-left corner.
  void select_ButtonClick();
  // `DVD_ButtonClick`: loads the titles of the chosen source.
  void DVD_ButtonClick();
  // The menu's handler (a drive, "Select DVD Folder", "Select ISO File").
  void MenuItemClick(const QString &Caption);

  TDvdLoader &Loader() { return *FLoader; }
  QMenu *PopupMenu1 = nullptr;
  QWidget *DVD_Button = nullptr;
  QWidget *select_Button = nullptr;
  QComboBox *audiochannels_item = nullptr;
  QComboBox *Subtitle_item = nullptr;
  QCheckBox *Deinterlace_check = nullptr;
  TForm_loaddvdprogress *Form_loaddvdprogress() { return FProgress.get(); }

private:
  bool LoadPlugIn();
  bool BuildMenu();
  void FillTrackLists();
  // TDvdLoadView (the dialogs of a load)
  bool LoadModeDialog(bool &AllMovies, bool &DontShowAgain) override;
  void ShowProgress(int Maximum) override;
  void Progress(int Position, const std::string &Text) override;
  void CloseProgress() override;

  TForm1 &FForm;
  std::unique_ptr<TDvdLoader> FLoader;
  std::unique_ptr<TForm_loaddvdprogress> FProgress;
};

} // namespace halvex
