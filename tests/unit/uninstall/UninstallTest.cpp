// The uninstaller's list and removals in a temporary tree.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "uninstall/UninstallList.h"

namespace fs = std::filesystem;
using namespace uninstall;

namespace {

// Checks how an uninstall list is read and how its entries are carried out on real files in a
// throwaway tree. The two parser tests need no disk and work on strings alone. The fixture tests
// build a small program folder, hand its path to a TUninstaller, then pass entries to Remove,
// comparing the returned count of removals with what is left on disk. SetUp must run first,
// because the paths the tests use come from Root and Program.
class UninstallTest : public ::testing::Test {
protected:
  void SetUp() override {
    // Process id and test name together keep test processes running at the same time out of each
    // other's trees.
    Root = fs::temp_directory_path() / ("hx_uninstall_" + std::to_string(getpid()) + "_" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(Root);
    Program = Root / "Rizar" / "Halvex";
    fs::create_directories(Program / "Data");
  }
  void TearDown() override { fs::remove_all(Root); }
  void Touch(const fs::path &P) {
    fs::create_directories(P.parent_path());
    // The temporary stream closes at the end of the statement, so the file is complete before a
    // removal looks for it.
    std::ofstream(P) << "x";
  }
  fs::path Root, Program;
};

TEST(UninstallList, TheSignatureLineIsRequired) {
  EXPECT_FALSE(ReadList(""));
  EXPECT_FALSE(ReadList("Halvex uninstall\nx\n"));
  EXPECT_FALSE(ReadList("x\nHalvex Uninstall\n"));
  const auto only = ReadList("Halvex Uninstall\r\n");
  ASSERT_TRUE(only);
  // The signature line stays in the result as element 0, so a list without entries has size 1.
  EXPECT_EQ(only->size(), 1u);
  const auto lines = ReadList("Halvex Uninstall\na\n<DIR>b\n");
  ASSERT_TRUE(lines);
  EXPECT_EQ(lines->size(), 3u);
}

TEST(UninstallList, TagsAreTheFirstCharactersSDirFirst) {
  EXPECT_EQ(ParseEntry("<SDIR>C:\\A\\B").Kind, TEntryKind::SDir);
  EXPECT_EQ(ParseEntry("<SDIR>C:\\A\\B").Path, "C:/A/B");
  EXPECT_EQ(ParseEntry("<DIR>/x/y").Path, "/x/y");
  EXPECT_EQ(ParseEntry("<DIR>/x/y").Kind, TEntryKind::Dir);
  EXPECT_EQ(ParseEntry("/x/<SDIR>").Kind, TEntryKind::SDir); // found anywhere, first 6 dropped
  EXPECT_EQ(ParseEntry("/x/*.dll").Kind, TEntryKind::File);
}

TEST_F(UninstallTest, SDirThreeLevelsDeepRemovesEmptyParentsUpToTheProgramFolder) {
  fs::create_directories(Program / "Data" / "a" / "b" / "c");
  Touch(Root / "Rizar" / "Other.txt"); // keeps the program folder's parent
  TUninstaller u(Program.string());
  // The five are c, b, a, Data and the program folder itself; the climb ends there.
  EXPECT_EQ(u.Remove("<SDIR>" + (Program / "Data" / "a" / "b" / "c").string()), 5);
  EXPECT_FALSE(fs::exists(Program));
  EXPECT_TRUE(fs::exists(Root / "Rizar"));
  // Even when it is empty, the program folder's parent stays.
  fs::remove(Root / "Rizar" / "Other.txt");
  fs::create_directories(Program / "x");
  TUninstaller again(Program.string());
  // Data went in the first run, so only x and the program folder are counted.
  EXPECT_EQ(again.Remove("<SDIR>" + (Program / "x").string()), 2);
  EXPECT_TRUE(fs::exists(Root / "Rizar"));
}

TEST_F(UninstallTest, SDirStopsAtTheFirstFolderThatIsNotEmpty) {
  fs::create_directories(Program / "Data" / "a" / "b");
  Touch(Program / "Data" / "keep.dll");
  TUninstaller u(Program.string());
  // b and a go, then keep.dll holds Data, which ends the climb at 2.
  EXPECT_EQ(u.Remove("<SDIR>" + (Program / "Data" / "a" / "b").string()), 2);
  EXPECT_TRUE(fs::exists(Program / "Data" / "keep.dll"));
  EXPECT_FALSE(fs::exists(Program / "Data" / "a"));
}

TEST_F(UninstallTest, ANonEmptyDirIsKeptAndTheNextEntryFollows) {
  Touch(Program / "Data" / "x.dll");
  fs::create_directories(Program / "Empty");
  TUninstaller u(Program.string());
  EXPECT_EQ(u.Remove("<DIR>" + (Program / "Data").string()), 0);
  EXPECT_EQ(u.Remove("<DIR>" + (Program / "Empty").string()), 1);
  EXPECT_TRUE(fs::exists(Program / "Data" / "x.dll"));
  EXPECT_FALSE(fs::exists(Program / "Empty"));
}

TEST_F(UninstallTest, WildcardsDeleteFilesInsideTheProgramFolderOnly) {
  Touch(Program / "Data" / "a.dll");
  Touch(Program / "Data" / "b.dll");
  Touch(Program / "Data" / "c.txt");
  Touch(Root / "outside.dll");
  fs::create_symlink(Root / "outside.dll", Program / "Data" / "link.dll");
  TUninstaller u(Program.string());
  // The pattern also matches link.dll, but its target lies outside the program folder, so only
  // a.dll and b.dll count.
  EXPECT_EQ(u.Remove((Program / "Data" / "*.dll").string()), 2);
  EXPECT_TRUE(fs::exists(Program / "Data" / "c.txt"));
  EXPECT_TRUE(fs::exists(Root / "outside.dll"));
  EXPECT_EQ(u.Remove((Program / ".." / "*.dll").string()), 0);
  EXPECT_EQ(u.Remove((Root / "outside.dll").string()), 0);
  EXPECT_EQ(u.Remove("<DIR>" + Root.string()), 0);
  EXPECT_TRUE(fs::exists(Root / "outside.dll"));
  EXPECT_FALSE(u.Skipped.empty());
  // Relative entries are taken from the program folder.
  EXPECT_EQ(u.Remove("Data/c.txt"), 1);
}

} // namespace
