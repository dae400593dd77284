/*
 * Turns port calls into Qt widgets: a box or dialog is built on the stack, run modally with exec,
 * and its outcome converted back to the port's types. The dialogs share SizeFileDialog and write
 * to the caller's argument only after acceptance. SetBusy counts nested operations and pushes a
 * wait cursor, which MessageBox covers for as long as its box is open, so both must leave Qt's
 * stack of override cursors balanced.
 */
#include "platform/ui/QtUserPort.h"

#include <QApplication>
#include <QFileDialog>
#include <QHeaderView>
#include <QTreeView>
#include <QMessageBox>
#include <QStringList>

#include <algorithm>

namespace halvex {

TQtUserPort::TQtUserPort(QWidget *Parent) : FParent(Parent) {}

TMsgResult TQtUserPort::MessageBox(const std::string &Text, const std::string &Caption, TMsgButtons Buttons,
                                   TMsgIcon Icon) {
  // FParent turns null when its window is destroyed; the box then simply opens without a parent.
  QMessageBox box(FParent);
  box.setWindowTitle(QString::fromStdString(Caption.empty() ? std::string(ApplicationTitle) : Caption));
  box.setText(QString::fromStdString(Text));
  switch (Icon) {
  case TMsgIcon::None:
    box.setIcon(QMessageBox::NoIcon);
    break;
  case TMsgIcon::Information:
    box.setIcon(QMessageBox::Information);
    break;
  case TMsgIcon::Warning:
    box.setIcon(QMessageBox::Warning);
    break;
  case TMsgIcon::Error:
    box.setIcon(QMessageBox::Critical);
    break;
  case TMsgIcon::Question:
    box.setIcon(QMessageBox::Question);
    break;
  }
  switch (Buttons) {
  case TMsgButtons::Ok:
    box.setStandardButtons(QMessageBox::Ok);
    break;
  case TMsgButtons::OkCancel:
    box.setStandardButtons(QMessageBox::Ok | QMessageBox::Cancel);
    break;
  case TMsgButtons::YesNo:
    box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
    break;
  case TMsgButtons::YesNoCancel:
    box.setStandardButtons(QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel);
    break;
  }
  // The busy cursor must not hide the arrow over a question.
  const bool busy = QApplication::overrideCursor() != nullptr;
  // Override cursors stack: the arrow lies over the wait cursor and the restore after exec
  // uncovers it again. Both steps test the same saved flag, so push and pop stay paired.
  if (busy)
    QApplication::setOverrideCursor(Qt::ArrowCursor);
  const int answer = box.exec();
  if (busy)
    QApplication::restoreOverrideCursor();
  switch (answer) {
  case QMessageBox::Yes:
    return TMsgResult::Yes;
  case QMessageBox::No:
    return TMsgResult::No;
  case QMessageBox::Cancel:
    return TMsgResult::Cancel;
  // A pressed Ok button also lands here, having no case of its own.
  default:
    // A box closed with its close box answers like Escape: Cancel where there is one.
    return Buttons == TMsgButtons::OkCancel && answer != QMessageBox::Ok ? TMsgResult::Cancel : TMsgResult::Ok;
  }
}

namespace {

// The file dialogs open large enough for the size, type and date columns to be read whole.
void SizeFileDialog(QFileDialog &Dialog) {
  Dialog.resize(820, 500);
  // The tree view exists only in Qt's own dialog, so callers set DontUseNativeDialog first;
  // without a view just the size is applied.
  if (auto *view = Dialog.findChild<QTreeView *>()) {
    QHeaderView *header = view->header();
    header->setStretchLastSection(false);
    // This call sets every column, so the stretch for column 0, the name, must follow it or be
    // overwritten.
    header->setSectionResizeMode(QHeaderView::ResizeToContents);
    header->setSectionResizeMode(0, QHeaderView::Stretch);
  }
}

} // namespace

bool TQtUserPort::OpenFiles(const std::string &Title, const std::string &Filter, std::vector<std::string> &Files) {
  QFileDialog dialog(FParent, QString::fromStdString(Title));
  dialog.setOption(QFileDialog::DontUseNativeDialog);
  dialog.setFileMode(QFileDialog::ExistingFiles);
  SizeFileDialog(dialog);
  const QStringList filters = QString::fromStdString(Filter).split(";;", Qt::SkipEmptyParts);
  dialog.setNameFilters(filters);
  // Types whose text names their patterns already ("AVI *.avi;*.avm;*.avs") are shown without the
  // pattern list repeated after them.
  const bool named = !filters.isEmpty() && std::all_of(filters.begin(), filters.end(), [](const QString &F) {
    // "AVI *.avi (*.avi)" is cut at index 9 and leaves "AVI *.avi", which has a star; "AVI
    // (*.avi)" leaves "AVI". One filter of the second kind keeps the details shown for all.
    const int open = F.lastIndexOf(" (");
    return open > 0 && F.left(open).contains('*');
  });
  dialog.setOption(QFileDialog::HideNameFilterDetails, named);
  if (!filters.isEmpty())
    dialog.selectNameFilter(filters.back());
  if (dialog.exec() != QDialog::Accepted)
    return false;
  Files.clear();
  for (const QString &file : dialog.selectedFiles())
    Files.push_back(file.toStdString());
  return !Files.empty();
}

bool TQtUserPort::SaveFile(const std::string &Title, const std::string &Filter, std::string &File) {
  QFileDialog dialog(FParent, QString::fromStdString(Title));
  dialog.setOption(QFileDialog::DontUseNativeDialog);
  dialog.setAcceptMode(QFileDialog::AcceptSave);
  SizeFileDialog(dialog);
  dialog.setNameFilters(QString::fromStdString(Filter).split(";;", Qt::SkipEmptyParts));
  // File is input as well as output: a name passed in is preselected, and a cancel leaves it
  // unchanged.
  if (!File.empty())
    dialog.selectFile(QString::fromStdString(File));
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
    return false;
  File = dialog.selectedFiles().front().toStdString();
  return true;
}

bool TQtUserPort::ChooseFolder(const std::string &Title, std::string &Folder) {
  QFileDialog dialog(FParent, QString::fromStdString(Title), QString::fromStdString(Folder));
  dialog.setOption(QFileDialog::DontUseNativeDialog);
  dialog.setOption(QFileDialog::ShowDirsOnly);
  dialog.setFileMode(QFileDialog::Directory);
  SizeFileDialog(dialog);
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
    return false;
  Folder = dialog.selectedFiles().front().toStdString();
  return true;
}

void TQtUserPort::SetBusy(bool Busy) {
  if (Busy) {
    // Calls true, true, false, false give depths 1, 2, 1, 0; the cursor and window change only at
    // the first and the last.
    if (FBusyDepth++ == 0) {
      QApplication::setOverrideCursor(Qt::WaitCursor);
      if (BusyWindow)
        BusyWindow(true);
    }
    return;
  }
  // An unmatched false is dropped; a negative depth would make the next true miss the step from 0
  // and show nothing.
  if (FBusyDepth == 0)
    return;
  if (--FBusyDepth == 0) {
    if (BusyWindow)
      BusyWindow(false);
    QApplication::restoreOverrideCursor();
  }
}

void TQtUserPort::Repaint(const std::string &What) { emit RepaintRequested(QString::fromStdString(What)); }

} // namespace halvex
