// `halvex profiles` run as a program: a copy of halvex in a fresh folder reads the format.dat
// placed beside it there.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "jobs/Catalogue.h"
#include "shell/Settings.h"

namespace halvex {
namespace {

namespace fs = std::filesystem;

// Every test gets its own temporary folder with a copy of the program, so the catalogue and
// settings it reads are only those the test puts there. A test places format.dat first and then
// calls Run.
class CatalogueCliTest : public ::testing::Test {
protected:
  void SetUp() override {
    // The programs sit beside the test programs; the source tree is the one this file is in.
    const char *programDir = std::getenv("HALVEX_PROGRAM_DIR");
    const char *sourceDir = std::getenv("HALVEX_SOURCE_DIR");
    const std::string programs = programDir ? programDir : ExecutableFolder();
    // Without the variable, four steps up from tests/unit/jobs/CatalogueCliTest.cpp pass jobs,
    // unit and tests and end at the root that holds data/format.dat.
    Source = sourceDir ? sourceDir
                       : fs::path(__FILE__).parent_path().parent_path().parent_path().parent_path().string();
    if (!fs::exists(fs::path(programs) / "halvex"))
      GTEST_SKIP() << "halvex is not built in " << programs;
    // mkdtemp overwrites the six X characters in place, so the pattern must be a writable string.
    std::string pattern = (fs::temp_directory_path() / "hx_profiles_XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    // Set only once the folder exists: after a skip or a failed mkdtemp it stays empty and
    // TearDown removes nothing.
    Folder = pattern;
    fs::copy_file(fs::path(programs) / "halvex", Folder + "/halvex");
  }
  void TearDown() override {
    std::error_code ec;
    if (!Folder.empty())
      fs::remove_all(Folder, ec);
  }

  // Runs the copy with the arguments; returns the exit status, stdout and stderr.
  int Run(const std::string &Args, std::string &Out, std::string &Err) const {
    // popen gives back one stream only, so stderr goes to a file. Args stays unquoted for the
    // shell to split: "--page Lumia" arrives as two arguments, "" as none.
    const std::string command =
        "'" + Folder + "/halvex' profiles " + Args + " 2>'" + Folder + "/stderr.txt'";
    FILE *pipe = ::popen(command.c_str(), "r");
    if (!pipe)
      return -1;
    Out.clear();
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
      Out.append(buffer, n);
    const int status = ::pclose(pipe);
    // Read after pclose, when the program has ended and its messages are complete. The shell
    // truncates the file on each run, so Err never holds older text.
    std::ifstream errIn(Folder + "/stderr.txt");
    Err.assign(std::istreambuf_iterator<char>(errIn), std::istreambuf_iterator<char>());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  // Counts newline characters, so a last line without one is not counted.
  static int Lines(const std::string &Text) {
    int lines = 0;
    for (char c : Text)
      lines += c == '\n';
    return lines;
  }

  std::string Folder, Source;
};

TEST_F(CatalogueCliTest, ListsEveryProfileOrOnePage) {
  fs::copy_file(Source + "/data/format.dat", Folder + "/format.dat");
  TCatalogue catalogue;
  ASSERT_TRUE(catalogue.LoadFromFile(Folder + "/format.dat"));
  std::string out, err;
  ASSERT_EQ(Run("", out, err), 0) << err;
  EXPECT_EQ(Lines(out), catalogue.Count() + 1) << "a heading and one line per profile";
  EXPECT_NE(out.find("Lumia 920"), std::string::npos);
  EXPECT_NE(out.find(".mp4   1280x720"), std::string::npos) << out;

  // The page may be given by name in either case or by number; each form must list the same number
  // of profiles.
  const int lumia = static_cast<int>(catalogue.PageProfiles(1).size());
  for (const char *page : {"--page Lumia", "--page lumia", "--page 1", "--page=Lumia", "-p 1"}) {
    ASSERT_EQ(Run(page, out, err), 0) << page << ": " << err;
    EXPECT_EQ(Lines(out), lumia + 1) << page;
    EXPECT_EQ(out.find("Audio"), std::string::npos) << page;
  }
  ASSERT_EQ(Run("--page Audio", out, err), 0);
  EXPECT_NE(out.find("MP3 Audio"), std::string::npos);
  EXPECT_NE(out.find("audio"), std::string::npos) << "audio profiles have no picture size";

  // Page 0 lists the recent profiles of the settings beside the program, in their order.
  const TSettings settings(Folder);
  // The profile used last comes first: index 3 is recorded before the last index, yet must be
  // listed after it. With the heading that makes three lines.
  settings.UpdateRecentProfiles(3);
  settings.UpdateRecentProfiles(catalogue.Count() - 1);
  settings.WriteInteger("ProFiles", "Recent_3", 100000); // outside the catalogue: left out
  ASSERT_EQ(Run("--page Recent", out, err), 0);
  EXPECT_EQ(Lines(out), 3);
  EXPECT_LT(out.find(catalogue[catalogue.Count() - 1].Name), out.find(catalogue[3].Name));

  // Usage errors end with status 2, unlike the 1 of a catalogue that cannot be loaded.
  for (const char *bad : {"--page 9", "--page Tablets", "--page", "--colour"}) {
    EXPECT_EQ(Run(bad, out, err), 2) << bad;
    EXPECT_NE(err.find("Usage: halvex profiles"), std::string::npos) << bad;
  }
}

TEST_F(CatalogueCliTest, MissingOrMalformedCatalogueFailsWithCode003) {
  // In turn: no file, an empty file, a product without profiles, and a profile that is never
  // closed.
  const char *texts[] = {nullptr, "", "<Product>\n</Product>\n", "<Product>\n<Profile id=\"1\">\n</Product>\n"};
  for (const char *text : texts) {
    fs::remove(Folder + "/format.dat");
    // The temporary stream closes at the end of the statement, so the text is on disk before Run
    // starts the program.
    if (text)
      std::ofstream(Folder + "/format.dat") << text;
    std::string out, err;
    EXPECT_EQ(Run("", out, err), 1) << (text ? text : "no file");
    EXPECT_EQ(err.rfind("Initialization failed, please reinstall! Code=003\n", 0), 0u) << err;
    EXPECT_EQ(out, "");
  }
}

} // namespace
} // namespace halvex
