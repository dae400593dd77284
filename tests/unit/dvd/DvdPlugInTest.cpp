// The DVD plug-in and its binding: loading and export checks, the title record at its offsets for
// the fixture disc as folder, VIDEO_TS folder and ISO image, the names and lists shown for
// tracks, the address text, volume labels and the optical-drive listing.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "DvdTestUtil.h"
#include "dvd/DVDPlugIn.h"
#include "platform/OpticalDrives.h"

namespace halvex {
namespace {

using testing::DvdFixture;
using testing::PluginFolder;

template <class T> T At(const TTitleInfo &Info, size_t Offset) {
  T v;
  std::memcpy(&v, Info.Bytes.data() + Offset, sizeof v);
  return v;
}
std::string TextAt(const TTitleInfo &Info, size_t Offset) {
  return std::string(reinterpret_cast<const char *>(Info.Bytes.data() + Offset));
}

TEST(DvdPlugInBinding, FailuresNameTheLibraryOrTheMissingExportAndTitleCallsNeedTheBinding) {
  UnloadDVDPlugin();
  EXPECT_THROW(
      {
        try {
          DVDTitleCount(DvdFixture("dvd.iso"));
        } catch (const std::runtime_error &e) {
          EXPECT_STREQ(e.what(), "DVD plug-in library is not loaded.");
          throw;
        }
      },
      std::runtime_error);
  TTitleInfo info;
  EXPECT_THROW(DVDReadTitle(0, info), std::runtime_error);

  // A folder without the plug-in and no plug-in on the system's path.
  const std::filesystem::path empty = std::filesystem::temp_directory_path() / ("hx_dvd_empty_" + std::to_string(getpid()));
  std::filesystem::create_directories(empty);
  EXPECT_FALSE(LoadDVDPlugin(empty.string(), "test"));
  EXPECT_EQ(DVDPluginError().rfind("Load library libdvddec.so error: ", 0), 0u) << DVDPluginError();
  EXPECT_FALSE(DVDPluginLoaded());

  // A library that is no DVD plug-in: the first missing export is named.
  const std::filesystem::path fake = empty / DVDPluginFileName;
  std::filesystem::create_symlink("/lib/x86_64-linux-gnu/libm.so.6", fake);
  EXPECT_FALSE(LoadDVDPlugin(empty.string(), "test"));
  EXPECT_EQ(DVDPluginError().rfind("Load function DVDInitialize@" + fake.string() + " error: ", 0), 0u)
      << DVDPluginError();
  EXPECT_FALSE(DVDPluginLoaded());

  // Every export is checked before the plug-in is first called: one with only the four title
  // exports is refused by the name of the first stream export, uninitialised; one that refuses to
  // start is refused after its DVDInitialize.
  const std::string mark = (empty / "initialized").string();
  setenv("HX_DVD_STUB_MARK", mark.c_str(), 1);
  const std::string partial = std::string(HALVEX_DVD_STUBS) + "/partial";
  EXPECT_FALSE(LoadDVDPlugin(partial, "test"));
  EXPECT_EQ(DVDPluginError().rfind("Load function DVDOpenTitleStream@" + partial + "/" + DVDPluginFileName + " error: ", 0),
            0u)
      << DVDPluginError();
  EXPECT_FALSE(std::filesystem::exists(mark));
  EXPECT_FALSE(DVDPluginLoaded());
  const std::string noinit = std::string(HALVEX_DVD_STUBS) + "/noinit";
  EXPECT_FALSE(LoadDVDPlugin(noinit, "test"));
  EXPECT_TRUE(std::filesystem::exists(mark));
  EXPECT_NE(DVDPluginError().find("DVDInitialize failed"), std::string::npos) << DVDPluginError();
  EXPECT_FALSE(DVDPluginLoaded());
  EXPECT_THROW(DVDTitleCount(DvdFixture("dvd.iso")), std::runtime_error);
  unsetenv("HX_DVD_STUB_MARK");
  std::filesystem::remove_all(empty);

  ASSERT_TRUE(LoadDVDPlugin(PluginFolder(), "test")) << DVDPluginError();
  EXPECT_TRUE(LoadDVDPlugin("/nowhere", "again")); // bound already
  EXPECT_EQ(DVDLibVersion().rfind("dvddec ", 0), 0u) << DVDLibVersion();
}

class DvdPlugInTest : public ::testing::Test {
protected:
  void SetUp() override { ASSERT_TRUE(LoadDVDPlugin(PluginFolder(), "test")) << DVDPluginError(); }
};

TEST_F(DvdPlugInTest, TitleRecordFieldsAtTheirOffsetsForEverySourceForm) {
  for (const std::string &source : {DvdFixture("dvd.iso"), DvdFixture("MY:DVD"), DvdFixture("MY:DVD/VIDEO_TS")}) {
    SCOPED_TRACE(source);
    ASSERT_EQ(DVDTitleCount(source), 2);
    TTitleInfo title;
    ASSERT_TRUE(DVDReadTitle(0, title));
    EXPECT_NEAR(At<double>(title, 0), 4.0, 0.05);
    EXPECT_EQ(At<int32_t>(title, 16), 352);
    EXPECT_EQ(At<int32_t>(title, 20), 288);
    EXPECT_EQ(At<int32_t>(title, 28), 0); // 4:3
    EXPECT_EQ(At<int32_t>(title, 32), 2);
    EXPECT_EQ(At<int32_t>(title, 36 + 4), 0x80);
    EXPECT_EQ(At<int32_t>(title, 36 + 12), 2);
    EXPECT_EQ(TextAt(title, 36 + 20), "en");
    EXPECT_EQ(At<int32_t>(title, 36 + 84 + 4), 0x81);
    EXPECT_EQ(TextAt(title, 36 + 84 + 20), "de");
    EXPECT_EQ(At<int32_t>(title, 708), 1);
    EXPECT_EQ(At<int32_t>(title, 712 + 4), 0x20);
    EXPECT_EQ(TextAt(title, 712 + 12), "fr");
    EXPECT_EQ(At<int32_t>(title, 640), DvdNoSubtitleID);
    EXPECT_EQ(At<int32_t>(title, 3144), 2);
    // The accessors the program uses read the same places.
    EXPECT_EQ(title.AudioTrackID(1), 0x81);
    EXPECT_EQ(title.SubtitleLanguage(0), "fr");
    EXPECT_EQ(title.ChapterStartMs(0), 0);
    EXPECT_NEAR(title.ChapterStartMs(1), 2000, 500);

    TTitleInfo second;
    ASSERT_TRUE(DVDReadTitle(1, second));
    EXPECT_EQ(second.ChapterCount(), 3);
    EXPECT_NEAR(second.TitleDuration(), 4.0, 0.05);
    EXPECT_NEAR(second.ChapterStartMs(2), 3000, 500); // chapters start at a picture group (12 pictures)
    EXPECT_FALSE(DVDReadTitle(2, second)); // no third title
    EXPECT_FALSE(DVDReadTitle(-1, second));
  }
}

TEST_F(DvdPlugInTest, SourcesThatAreNoDvdHaveNoTitles) {
  EXPECT_EQ(DVDTitleCount(DvdFixture("not_a_dvd")), 0);
  EXPECT_EQ(DVDTitleCount(DvdFixture("not_a_dvd/readme.txt")), 0);
  EXPECT_EQ(DVDTitleCount(DvdFixture("no_such_folder")), 0);
  EXPECT_EQ(DVDTitleCount(""), 0);
  TTitleInfo title;
  EXPECT_FALSE(DVDReadTitle(0, title)); // nothing current after a failed count
}

TEST(DvdNames, AddressAspectChannelsAndTrackLists) {
  // The probe address of the first title of drive D:\ with 12 chapters, audio 128, no subtitle.
  EXPECT_EQ(ComposeDvdAddress("D:\\", 1, 1, 12, 128, 0, 2, 0),
            "opendvd:D:\\|Title=1,FromChapter=1,ToChapter=12,AudioID=128,SubtitleID=0,AudioChannels=2,Deinterlace=0");
  EXPECT_EQ(DVDAspectName(0), "TV(4:3)");
  EXPECT_EQ(DVDAspectName(1), "HDTV(16:9)");
  EXPECT_EQ(DVDAspectName(2), "Unknown");
  EXPECT_EQ(DVDAspectName(-1), "Unknown");
  EXPECT_EQ(DeliveredAudioChannels(1), 1);
  EXPECT_EQ(DeliveredAudioChannels(2), 2);
  EXPECT_EQ(DeliveredAudioChannels(6), 2);

  TTitleInfo none;
  EXPECT_EQ(AudioTrackEntries(none), std::vector<std::string>{"N/A"});
  EXPECT_EQ(SubtitleEntries(none), std::vector<std::string>{"N/A"});
  TTitleInfo two;
  int32_t v = 2;
  std::memcpy(two.Bytes.data() + 32, &v, 4);
  v = 0x80;
  std::memcpy(two.Bytes.data() + 36 + 4, &v, 4);
  std::memcpy(two.Bytes.data() + 36 + 20, "???", 4);
  v = 0x8a;
  std::memcpy(two.Bytes.data() + 36 + 84 + 4, &v, 4);
  std::memcpy(two.Bytes.data() + 36 + 84 + 20, "ja", 3);
  EXPECT_EQ(AudioTrackEntries(two), (std::vector<std::string>{"Disable", "Unknow[0x80]", "ja[0x8a]"}));
}

TEST(DvdNames, VolumeLabels) {
  EXPECT_EQ(DVDVolumeLabel(DvdFixture("dvd.iso")), "MY_DVD");
  EXPECT_EQ(SourceVolumeLabel(DvdFixture("dvd.iso")), "MY:DVD");
  EXPECT_EQ(DVDVolumeLabel(DvdFixture("MY:DVD")), "MY_DVD");
  EXPECT_EQ(DVDVolumeLabel(DvdFixture("MY:DVD/VIDEO_TS/")), "MY_DVD");
  // A file without an ISO 9660 descriptor has no label.
  EXPECT_EQ(DVDVolumeLabel(DvdFixture("not_a_dvd/readme.txt")), "");
  EXPECT_EQ(DVDVolumeLabel(DvdFixture("no_such_file.iso")), "");
  // Every character a file name cannot hold becomes "_".
  const std::filesystem::path odd =
      std::filesystem::temp_directory_path() / ("hx_dvd_label_" + std::to_string(getpid())) / "a*b?c\"d<e>f|g:h\\i";
  std::filesystem::create_directories(odd);
  EXPECT_EQ(DVDVolumeLabel(odd.string()), "a_b_c_d_e_f_g_h_i");
  std::filesystem::remove_all(odd.parent_path());
}

TEST(DvdNames, OpticalDrivesFromTheKernelList) {
  const std::string file =
      (std::filesystem::temp_directory_path() / ("hx_cdrom_info_" + std::to_string(getpid()))).string();
  std::ofstream(file) << "CD-ROM information, Id: cdrom.c 3.20 2003/12/17\n\ndrive name:\t\tsr1\tsr0\n"
                         "drive speed:\t\t24\t24\n";
  EXPECT_EQ(OpticalDrives(file), (std::vector<std::string>{"/dev/sr0", "/dev/sr1"}));
  std::ofstream(file) << "CD-ROM information, Id: cdrom.c 3.20 2003/12/17\n\ndrive name:\t\n";
  EXPECT_TRUE(OpticalDrives(file).empty());
  std::filesystem::remove(file);
  EXPECT_TRUE(OpticalDrives(file).empty()); // no file: no drives
}

} // namespace
} // namespace halvex
