// The uninstaller run as a user meets it: its question, its window working through a list in a
// folder of its own, the success message and the feedback page.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QMessageBox>
#include <QLabel>
#include <QProgressBar>
#include <QTemporaryDir>

#include <sys/file.h>

#include <string>
#include <vector>

#include "UiSupport.h"
#include "uninstall/window/UninstallWindow.h"

namespace halvex {
namespace {

// The modal boxes met, in order, each answered with the button it is given.
struct TBoxes {
  // Holds one entry for each box answered, so its size also tells how many boxes a run showed.
  std::vector<QString> Texts;
  // Call this before the code that opens the box, because that code blocks in the box's modal loop
  // until the click. The handler keeps a pointer to this object, which must still exist when the
  // box appears.
  void AnswerNext(QMessageBox::StandardButton Button, std::function<void()> Then = {}) {
    uitest::OnNextModal([this, Button, Then](QWidget *Modal) {
      auto *box = qobject_cast<QMessageBox *>(Modal);
      // A modal window of another kind ends the handler here, before the null pointer is used.
      ASSERT_NE(box, nullptr);
      Texts.push_back(box->text());
      // Runs while the box is still open. It can look at the windows behind the box and arm the
      // answer for the following box before the click lets the program go on.
      if (Then)
        Then();
      box->button(Button)->click();
    });
  }
};

class UninstallWindowTest : public ::testing::Test {
protected:
  void SetUp() override {
    // A runtime folder of its own (no lock of a running program) and a desktop entry to remove.
    FOldRuntime = qgetenv("XDG_RUNTIME_DIR");
    FOldData = qgetenv("XDG_DATA_HOME");
    qputenv("XDG_RUNTIME_DIR", FRuntime.path().toLocal8Bit());
    qputenv("XDG_DATA_HOME", FData.path().toLocal8Bit());
    QDir(FData.path()).mkpath("applications");
    Touch(FData.filePath("applications/RizarHalvex.desktop"));
  }
  // The variables belong to the whole process, so later tests would otherwise be pointed at
  // temporary folders that are deleted with this fixture.
  void TearDown() override {
    qputenv("XDG_RUNTIME_DIR", FOldRuntime);
    qputenv("XDG_DATA_HOME", FOldData);
  }
  // Makes the parent folders as well. A failed ASSERT leaves only this helper, not the test that
  // called it.
  static void Touch(const QString &File) {
    QDir().mkpath(QFileInfo(File).absolutePath());
    QFile f(File);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("x");
  }
  QString Path(const QString &Relative) const { return FProgram.filePath(Relative); }
  // Opening with WriteOnly truncates, so a second call in the same test replaces the earlier list.
  // The file is closed on return, before the uninstaller reads it.
  void List(const QString &Text) {
    QFile f(Path("Uninstall.txt"));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(Text.toLocal8Bit());
  }
  bool DesktopEntryThere() const { return QFile::exists(FData.filePath("applications/RizarHalvex.desktop")); }
  // The program's name matters: "Uninstall" asks first, while "Uninstall_setup" goes straight to
  // work. The callback records the feedback page instead of opening it.
  int Run(const QString &ProgramName) {
    return uninstall::RunUninstaller(Path(ProgramName), [this](const QUrl &Page) { Opened.push_back(Page); });
  }

  QTemporaryDir FProgram, FRuntime, FData;
  QByteArray FOldRuntime, FOldData;
  std::vector<QUrl> Opened;
  TBoxes Boxes;
};

TEST_F(UninstallWindowTest, AnsweringNoEndsWithoutTouchingAnything) {
  Touch(Path("Tarnel_Pro"));
  List("Halvex Uninstall\nTarnel_Pro\n");
  Boxes.AnswerNext(QMessageBox::No);
  // Declining counts as a normal end, so the exit code is 0 and not the 1 of a refused run.
  EXPECT_EQ(Run("Uninstall"), 0);
  ASSERT_EQ(Boxes.Texts.size(), 1u);
  EXPECT_EQ(Boxes.Texts[0], "Are you sure you want to completely remove Rizar Halvex and all of it's components?");
  EXPECT_TRUE(QFile::exists(Path("Tarnel_Pro")));
  EXPECT_TRUE(DesktopEntryThere());
  EXPECT_TRUE(Opened.empty());
}

TEST_F(UninstallWindowTest, TheListedTreeGoesAndTheFeedbackPageOpens) {
  for (const char *file : {"Tarnel_Pro", "halvex", "Data/a.so", "Data/b.so", "Data/art/x.png", "keep/mine.txt"})
    Touch(Path(file));
  // The signature line is followed by seven entries. The picture comes before its folder, and
  // "Data" has no entry of its own although it is expected to be gone at the end.
  List("Halvex Uninstall\nTarnel_Pro\nhalvex\nData/*.so\nData/art/x.png\n<SDIR>Data/art\n<DIR>keep\nUninstall.txt\n");
  int progressMax = 0, progressAtEnd = 0;
  QString fileShown;
  // The locals are captured by reference, which holds because both boxes are answered before Run
  // returns.
  Boxes.AnswerNext(QMessageBox::Yes, [this, &progressMax, &progressAtEnd, &fileShown] {
    // after the question: the success box, with the window still showing its state
    Boxes.AnswerNext(QMessageBox::Ok, [&progressMax, &progressAtEnd, &fileShown] {
      for (QWidget *w : QApplication::topLevelWidgets())
        if (w->windowTitle() == uninstall::Caption && w->isVisible()) {
          auto *bar = w->findChild<QProgressBar *>();
          progressMax = bar->maximum();
          progressAtEnd = bar->value();
          fileShown = w->findChild<QLabel *>("FileLabel")->text();
          uitest::SaveScreenshot(*w, "uninstall");
        }
    });
  });
  EXPECT_EQ(Run("Uninstall"), 0);
  ASSERT_EQ(Boxes.Texts.size(), 2u);
  EXPECT_EQ(Boxes.Texts[1], "Rizar Halvex was successfully removed from your computer.");
  EXPECT_EQ(progressMax, 7);
  EXPECT_EQ(progressAtEnd, 7);
  EXPECT_EQ(fileShown, "Uninstall.txt");
  for (const char *gone : {"Tarnel_Pro", "halvex", "Data/a.so", "Data/b.so", "Data/art", "Data", "Uninstall.txt"})
    EXPECT_FALSE(QFileInfo::exists(Path(gone))) << gone;
  EXPECT_TRUE(QFile::exists(Path("keep/mine.txt")));  // a folder that is not empty stays
  EXPECT_TRUE(QDir(FProgram.path()).exists());        // the program folder holds "keep"
  EXPECT_FALSE(DesktopEntryThere());
  ASSERT_EQ(Opened.size(), 1u);
  EXPECT_EQ(Opened[0].toString(), uninstall::FeedbackPage);
}

TEST_F(UninstallWindowTest, OnlyTheSignatureLineRemovesNothingButReportsSuccess) {
  Touch(Path("Tarnel_Pro"));
  List("Halvex Uninstall\n");
  Boxes.AnswerNext(QMessageBox::Ok);
  EXPECT_EQ(Run("Uninstall_setup"), 0); // another name: no question
  ASSERT_EQ(Boxes.Texts.size(), 1u);
  EXPECT_EQ(Boxes.Texts[0], "Rizar Halvex was successfully removed from your computer.");
  EXPECT_TRUE(QFile::exists(Path("Tarnel_Pro")));
  // The desktop entry goes even though the list does not name it.
  EXPECT_FALSE(DesktopEntryThere());
}

TEST_F(UninstallWindowTest, ABadListOrARunningProgramIsRefused) {
  Touch(Path("Tarnel_Pro"));
  Boxes.AnswerNext(QMessageBox::Ok);
  EXPECT_EQ(Run("Uninstall_setup"), 1); // no list at all
  // The file is readable this time, but its first line is not the signature, so the entry below it
  // must not be acted on.
  List("Some other list\nTarnel_Pro\n");
  Boxes.AnswerNext(QMessageBox::Ok);
  EXPECT_EQ(Run("Uninstall_setup"), 1);
  List("Halvex Uninstall\nTarnel_Pro\n");
  // the desktop program holds its single-instance lock
  QFile lock(FRuntime.filePath("Velmora Tarnel.lock"));
  ASSERT_TRUE(lock.open(QIODevice::WriteOnly));
  // flock locks belong to the open file description, so the uninstaller's own open of this file
  // conflicts even within one process. "lock" must stay open until Run returns. LOCK_NB makes a
  // held lock fail at once instead of blocking the test.
  ASSERT_EQ(flock(lock.handle(), LOCK_EX | LOCK_NB), 0);
  Boxes.AnswerNext(QMessageBox::Ok);
  EXPECT_EQ(Run("Uninstall_setup"), 1);
  ASSERT_EQ(Boxes.Texts.size(), 3u);
  EXPECT_EQ(Boxes.Texts[0], "Uninstall error!");
  EXPECT_EQ(Boxes.Texts[1], "Uninstall error!");
  EXPECT_EQ(Boxes.Texts[2], "Rizar Halvex is running. Please close it before uninstalling.");
  EXPECT_TRUE(QFile::exists(Path("Tarnel_Pro")));
  EXPECT_TRUE(DesktopEntryThere());
}

} // namespace
} // namespace halvex
