/*
 * Tests the program's settings by writing and reading a real INI file in a temporary folder. Each
 * test gets an empty folder, puts a file there through TSettings or as raw text, and then compares
 * what the typed getters return with what is on disk. TSettings objects are made const and often
 * several for one folder, because the file is the only state they share. Two rules run through the
 * tests: a value that is absent or unusable reads as its default, and a write changes its own key
 * while the rest of the file stays.
 */
#include "shell/Settings.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace halvex {
namespace {

namespace fs = std::filesystem;

// A fresh program folder per test, removed afterwards.
class SettingsTest : public ::testing::Test {
protected:
  void SetUp() override {
    // mkdtemp overwrites the six X characters with a unique ending, so it needs a writable buffer;
    // afterwards the string holds the real folder name.
    std::string pattern = (fs::temp_directory_path() / "hx_settings_XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    Folder = pattern;
  }
  void TearDown() override {
    // With an error code remove_all does not throw, so a failed clean-up does not turn into a test
    // failure.
    std::error_code ec;
    fs::remove_all(Folder, ec);
  }

  std::string IniPath() const { return Folder + "/Se001.ini"; }

  void WriteIni(const std::string &Text) const {
    // Binary mode writes line ends exactly as given, which the test with CR LF files needs, and
    // truncation drops the text of an earlier call.
    std::ofstream out(IniPath(), std::ios::binary | std::ios::trunc);
    out << Text;
  }

  std::string ReadIni() const {
    std::ifstream in(IniPath(), std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
  }

  std::string Folder;
};

TEST_F(SettingsTest, MissingFileReadsEveryDefaultAndReadsCreateNothing) {
  // The object is const, and so are the write methods used further down: a write changes the file,
  // not the object.
  const TSettings settings(Folder);
  EXPECT_EQ(settings.FileName(), Folder + "/Se001.ini");
  EXPECT_EQ(settings.OutputDIR(), Folder + "/");
  EXPECT_EQ(settings.Snap(), "JPEG");
  EXPECT_TRUE(settings.SnapIsJpeg());
  EXPECT_EQ(settings.SnapDIR(), Folder + "/");
  EXPECT_EQ(settings.MergeTip(), "0");
  EXPECT_EQ(settings.Date(), "2010-02-02");
  EXPECT_EQ(settings.DateCount(), 0);
  EXPECT_TRUE(settings.Updata());
  EXPECT_EQ(settings.Autoupdata(), 1);
  EXPECT_TRUE(settings.Sound());
  EXPECT_EQ(settings.SoundFile(), Folder + "/Complete.wav");
  EXPECT_EQ(settings.BatchCount(), 0);
  EXPECT_EQ(settings.ThreadMode(), 3);
  EXPECT_TRUE(settings.LoadDVDMode());
  EXPECT_FALSE(settings.LoadDVDTip());
  EXPECT_EQ(settings.DefaultProfile(), 0);
  // There are sixteen recent places, and -1 marks an empty one.
  EXPECT_EQ(settings.RecentList(), std::vector<int>(16, -1));
  EXPECT_EQ(settings.LastClickRoot(), "");
  EXPECT_EQ(settings.LastClickSubitem(), -1);
  EXPECT_FALSE(fs::exists(IniPath()));
}

TEST_F(SettingsTest, EveryWriteIsOnDiskAndSeenByTheNextRead) {
  const TSettings writer(Folder);
  // The reader exists before the first write, so values loaded at construction would show up as
  // defaults. Each value written below differs from its default for the same reason.
  const TSettings reader(Folder); // a second object: nothing is cached between calls
  writer.WriteOutputDIR("/media/videos/");
  writer.WriteSnap("BMP");
  writer.WriteSnapDIR("/media/pictures/");
  writer.WriteMergeTip("1");
  writer.WriteDate("2024-05-31");
  writer.WriteDateCount(6);
  writer.WriteUpdata(false);
  writer.WriteAutoupdata(2);
  writer.WriteSound(false);
  writer.WriteSoundFile("/usr/share/sounds/done.wav");
  writer.WriteBatchCount(10);
  writer.WriteThreadMode(0);
  writer.WriteLoadDVDMode(false);
  writer.WriteLoadDVDTip(true);
  writer.WriteDefaultProfile(42);
  writer.WriteLastClick("Asha", 42);
  EXPECT_EQ(reader.OutputDIR(), "/media/videos/");
  EXPECT_EQ(reader.Snap(), "BMP");
  EXPECT_FALSE(reader.SnapIsJpeg());
  EXPECT_EQ(reader.SnapDIR(), "/media/pictures/");
  EXPECT_EQ(reader.MergeTip(), "1");
  EXPECT_EQ(reader.Date(), "2024-05-31");
  EXPECT_EQ(reader.DateCount(), 6);
  EXPECT_FALSE(reader.Updata());
  EXPECT_EQ(reader.Autoupdata(), 2);
  EXPECT_FALSE(reader.Sound());
  EXPECT_EQ(reader.SoundFile(), "/usr/share/sounds/done.wav");
  EXPECT_EQ(reader.BatchCount(), 10);
  EXPECT_EQ(reader.ThreadMode(), 0);
  EXPECT_FALSE(reader.LoadDVDMode());
  EXPECT_TRUE(reader.LoadDVDTip());
  EXPECT_EQ(reader.DefaultProfile(), 42);
  EXPECT_EQ(reader.LastClickRoot(), "Asha");
  EXPECT_EQ(reader.LastClickSubitem(), 42);

  // The file is a plain INI file with the three sections and the stored forms.
  const std::string text = ReadIni();
  // Flags are stored as 0 and 1, and the default profile as "Default" in its own section.
  for (const char *line : {"[Setup]\n", "[ProFiles]\n", "[LastClick]\n", "OutputDIR=/media/videos/\n", "Updata=0\n",
                           "LoadDVDTip=1\n", "Date_count=6\n", "Default=42\n", "Root=Asha\n", "Subitem=42\n"})
    EXPECT_NE(text.find(line), std::string::npos) << line << " in\n" << text;
  EXPECT_LT(text.find("[Setup]"), text.find("[ProFiles]"));

  // Rewriting a key replaces its line instead of adding another.
  writer.WriteDateCount(0);
  EXPECT_EQ(reader.DateCount(), 0);
  const std::string again = ReadIni();
  EXPECT_EQ(again.find("Date_count=6"), std::string::npos);
  // The first and the last match are at the same position only if the key does not occur twice.
  EXPECT_EQ(again.find("Date_count="), again.rfind("Date_count="));
}

// Hand-edited values: integers and flags that are not numbers read as the key's default.
TEST_F(SettingsTest, ValueFormsOfHandEditedFiles) {
  struct TCase {
    const char *Value;
    int Integer;  // ReadInteger with default 7
    bool FlagOn;  // ReadFlag with default true
    bool FlagOff; // ReadFlag with default false
  };
  // A number must fill the whole value and fit an int: "12abc", "1.5", "0x10" and 99999999999 all
  // give the default 7. For flags any number but 0 is on, even -5, while "yes" is no number and
  // takes whichever default the caller passes.
  const TCase cases[] = {
      {"1", 1, true, true},         {"0", 0, false, false},       {"2", 2, true, true},
      {"-5", -5, true, true},       {"  42  ", 42, true, true},   {"yes", 7, true, false},
      {"true", 7, true, false},     {"", 7, true, false},         {"12abc", 7, true, false},
      {"1.5", 7, true, false},      {"0x10", 7, true, false},     {"99999999999", 7, true, false},
      {"--1", 7, true, false},      {"- 1", 7, true, false},
  };
  for (const TCase &c : cases) {
    WriteIni(std::string("[Setup]\nValue=") + c.Value + "\n");
    const TSettings settings(Folder);
    EXPECT_EQ(settings.ReadInteger("Setup", "Value", 7), c.Integer) << "\"" << c.Value << "\"";
    EXPECT_EQ(settings.ReadFlag("Setup", "Value", true), c.FlagOn) << "\"" << c.Value << "\"";
    EXPECT_EQ(settings.ReadFlag("Setup", "Value", false), c.FlagOff) << "\"" << c.Value << "\"";
    std::string text = c.Value;
    // Works out the expected text by cutting blanks at both ends: "  42  " becomes "42  " and then
    // "42". A value of blanks alone would become empty, and the blank inside "- 1" stays.
    text.erase(0, text.find_first_not_of(' ') == std::string::npos ? text.size() : text.find_first_not_of(' '));
    text.erase(text.find_last_not_of(' ') + 1);
    EXPECT_EQ(settings.ReadText("Setup", "Value", "none"), text) << "blanks around a value are not part of it";
  }
  // The typed keys keep their own defaults for such values.
  WriteIni("[Setup]\nUpdata=yes\nSound=on\nThreadMode=high\nLoadDVDTip=yes\nAutoupdata=\n[ProFiles]\nDefault=x\n"
           "Recent_1=?\n");
  const TSettings settings(Folder);
  EXPECT_TRUE(settings.Updata());
  EXPECT_TRUE(settings.Sound());
  EXPECT_EQ(settings.ThreadMode(), 3);
  EXPECT_FALSE(settings.LoadDVDTip());
  EXPECT_EQ(settings.Autoupdata(), 1);
  EXPECT_EQ(settings.DefaultProfile(), 0);
  EXPECT_EQ(settings.Recent(1), -1);
}

TEST_F(SettingsTest, WindowsIniConventionsAndHandEditsSurviveWrites) {
  // The file starts with a UTF-8 byte order mark and a comment, uses CR LF, has blanks around a
  // key and its value, and names the same section twice in different case. Section and key names
  // match whatever their case, but "Snap" in another section must not be taken for the one in
  // Setup.
  WriteIni("\xEF\xBB\xBF; settings of the converter\r\n"
           "[setup]\r\n"
           "  snap = BMP  \r\n"
           "OutputDIR=/home/u/Videos ä/\r\n"
           "Custom=kept\r\n"
           "\r\n"
           "[Other]\r\n"
           "Snap=ignored\r\n"
           "[SETUP]\r\n"
           "BatchCount=4\r\n");
  const TSettings settings(Folder);
  EXPECT_EQ(settings.Snap(), "BMP");
  EXPECT_EQ(settings.OutputDIR(), "/home/u/Videos ä/");
  EXPECT_EQ(settings.BatchCount(), 4) << "a repeated section is read too";
  EXPECT_EQ(settings.ReadText("Other", "Snap", ""), "ignored");

  settings.WriteSnap("JPEG");    // replaces the existing line, whatever its case
  settings.WriteThreadMode(5);   // new key: goes into the first Setup section
  settings.WriteText("New", "Key", "v");
  EXPECT_EQ(settings.Snap(), "JPEG");
  EXPECT_EQ(settings.ThreadMode(), 5);
  EXPECT_EQ(settings.ReadText("new", "KEY", ""), "v");
  EXPECT_EQ(settings.ReadText("Setup", "Custom", ""), "kept");
  EXPECT_EQ(settings.ReadText("Other", "Snap", ""), "ignored");
  const std::string text = ReadIni();
  // rfind with start position 0 can only match at the very beginning, so this checks that the mark
  // and the comment are still first.
  EXPECT_EQ(text.rfind("\xEF\xBB\xBF; settings of the converter", 0), 0u) << text;
  // A key added at the end of the file would come after "[Other]", in the second Setup section.
  EXPECT_LT(text.find("ThreadMode=5"), text.find("[Other]")) << text;
  EXPECT_EQ(text.find("BMP"), std::string::npos) << text;
}

TEST_F(SettingsTest, RewritesKeepAccessRightsAndLeaveNoOtherFiles) {
  const TSettings settings(Folder);
  settings.WriteSnap("BMP");
  // Owner-only rights differ from what a new file normally gets, so a rewrite that swaps in a
  // fresh file without carrying the rights over would be noticed.
  fs::permissions(IniPath(), fs::perms::owner_read | fs::perms::owner_write);
  settings.WriteBatchCount(3);
  settings.UpdateRecentProfiles(4);
  EXPECT_EQ(fs::status(IniPath()).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  // The settings file must be the only entry; a temporary file left by a write would make it two.
  EXPECT_EQ(std::distance(fs::directory_iterator(Folder), fs::directory_iterator()), 1);
  EXPECT_EQ(settings.Snap(), "BMP");
  EXPECT_EQ(settings.BatchCount(), 3);
}

TEST_F(SettingsTest, BrokenFilesReadAsDefaultsAndStayWritable) {
  // The explicit length of 12 keeps the leading NUL; without it the string would end there and the
  // file would be empty.
  const std::string broken[] = {
      std::string("\0\x01\x02garbage\xff\xfe", 12),
      "[Setup\nSnap\n=BMP\n",  // unclosed section, key without value, value without key
      "Snap=BMP\nBatchCount=3\n", // keys outside any section
      "[]\n[ProFiles\nDefault=3\n",
  };
  for (const std::string &text : broken) {
    WriteIni(text);
    const TSettings settings(Folder);
    EXPECT_EQ(settings.Snap(), "JPEG");
    EXPECT_EQ(settings.BatchCount(), 0);
    // The write has to work although none of these texts has a proper Setup section, and its value
    // must be found again by the next read.
    settings.WriteBatchCount(2);
    EXPECT_EQ(settings.BatchCount(), 2);
  }
}

TEST_F(SettingsTest, TextValuesCannotBreakTheFile) {
  const TSettings settings(Folder);
  // Each line break character becomes one blank, so CR LF leaves two. The rest of the text stays
  // inside the value and cannot start a new key or section.
  settings.WriteOutputDIR("/tmp/a\nSnap=BMP\r\n[ProFiles]");
  EXPECT_EQ(settings.Snap(), "JPEG");
  EXPECT_EQ(settings.DefaultProfile(), 0);
  EXPECT_EQ(settings.OutputDIR(), "/tmp/a Snap=BMP  [ProFiles]");
  // Only the first equals sign separates key and value; later ones belong to the value.
  settings.WriteSnapDIR("a=b");
  EXPECT_EQ(settings.SnapDIR(), "a=b");
}

TEST_F(SettingsTest, WriteFailuresAreSilent) {
  // Program folder that does not exist: every write fails, reads give the defaults.
  const TSettings missing(Folder + "/no/such/folder");
  missing.WriteBatchCount(5);
  missing.UpdateRecentProfiles(3);
  EXPECT_EQ(missing.BatchCount(), 0);
  EXPECT_EQ(missing.RecentList(), std::vector<int>(16, -1));
  // A write does not create the program folder or its parents.
  EXPECT_FALSE(fs::exists(Folder + "/no"));

  // The settings file's name taken by a folder: nothing can be read or written, nothing breaks.
  fs::create_directory(IniPath());
  const TSettings blocked(Folder);
  blocked.WriteSnap("BMP");
  EXPECT_EQ(blocked.Snap(), "JPEG");
  EXPECT_TRUE(fs::is_directory(IniPath()));
  // The one entry counted is the folder that blocks the name.
  EXPECT_EQ(std::distance(fs::directory_iterator(Folder), fs::directory_iterator()), 1) << "no stray files";
}

TEST_F(SettingsTest, FolderDefaultsAreComputedAtEachRead) {
  const TSettings settings(Folder);
  EXPECT_EQ(settings.OutputDIR(), Folder + "/");
  fs::create_directory(Folder + "/OutputVideo");
  fs::create_directory(Folder + "/OutputPicture");
  // The subfolder becomes the default as soon as it exists, without a new TSettings object.
  EXPECT_EQ(settings.OutputDIR(), Folder + "/OutputVideo/");
  EXPECT_EQ(settings.SnapDIR(), Folder + "/OutputPicture/");
  // The written text equals the current default, so only removing the folder afterwards shows
  // whether it was really stored.
  settings.WriteSnapDIR(Folder + "/OutputPicture/");
  fs::remove(Folder + "/OutputVideo");
  fs::remove(Folder + "/OutputPicture");
  EXPECT_EQ(settings.OutputDIR(), Folder + "/") << "the default follows the folder";
  EXPECT_EQ(settings.SnapDIR(), Folder + "/OutputPicture/") << "a written value keeps its value";
  // An emptied value is no folder: the default is used.
  settings.WriteOutputDIR("");
  EXPECT_EQ(settings.OutputDIR(), Folder + "/");
  // The program folder may be given with a trailing slash.
  EXPECT_EQ(TSettings(Folder + "/").FileName(), Folder + "/Se001.ini");
}

TEST_F(SettingsTest, RecentProfilesUpdate) {
  const TSettings settings(Folder);
  // Recent_1 = 3, Recent_2 = 7, Recent_3 = 5; choosing 7 moves its old place down as -1.
  settings.WriteInteger("ProFiles", "Recent_1", 3);
  settings.WriteInteger("ProFiles", "Recent_2", 7);
  settings.WriteInteger("ProFiles", "Recent_3", 5);
  // The old place of 7 is emptied first, giving 3, -1, 5, and then everything moves down one place
  // below the new entry: 7, 3, -1, 5. The gap is kept and not closed up.
  settings.UpdateRecentProfiles(7);
  std::vector<int> expected(16, -1);
  expected[0] = 7;
  expected[1] = 3;
  expected[2] = -1;
  expected[3] = 5;
  EXPECT_EQ(settings.RecentList(), expected);
  EXPECT_EQ(settings.DefaultProfile(), 7);

  // Seventeen choices: the oldest falls off the end of the sixteen places.
  for (int index = 100; index < 117; ++index)
    settings.UpdateRecentProfiles(index);
  // The choices run from 100 to 116, so the sixteen places hold 116 down to 101, and 100 is gone
  // along with the entries from before.
  std::vector<int> newest;
  for (int index = 116; index > 100; --index)
    newest.push_back(index);
  EXPECT_EQ(settings.RecentList(), newest);
  EXPECT_EQ(settings.DefaultProfile(), 116);

  // A broken value in the list is treated as an empty place and moves down as such.
  settings.WriteText("ProFiles", "Recent_1", "junk");
  settings.UpdateRecentProfiles(1);
  EXPECT_EQ(settings.Recent(1), 1);
  EXPECT_EQ(settings.Recent(2), -1);
  EXPECT_EQ(settings.Recent(3), 115);
}

} // namespace
} // namespace halvex
