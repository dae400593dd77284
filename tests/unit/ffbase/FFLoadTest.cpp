/*
 * Tests how the one FFLoader() shared by the process binds FFmpeg libraries at run time: from the
 * system, from a private folder of symbolic links, and from single overridden file names. The
 * loader keeps its libraries and settings between tests, so the fixture unloads everything before
 * and after each test and clears the path and name overrides at the end. Failed loads are judged
 * by the returned false, by what stays bound, and mostly by the start of LastLoadError too.
 */
#include "engine/FFLoad.h"

#include <gtest/gtest.h>
#include <dlfcn.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "engine/AVCodecStubs.h"
#include "engine/AVDeviceStubs.h"
#include "engine/AVFormatStubs.h"
#include "engine/AVUtilStubs.h"
#include "engine/SwScaleStubs.h"

namespace halvex {
namespace {

namespace fs = std::filesystem;

// Where the system keeps a library of the table (resolved through the loader itself).
std::string SystemPathOf(TLibraryIndex Index) {
  // The first folder that holds the file wins, so the order matters on systems that have more than
  // one of them.
  for (const char *folder : {"/usr/lib/x86_64-linux-gnu", "/usr/lib/aarch64-linux-gnu", "/usr/lib64", "/usr/lib"}) {
    const fs::path path = fs::path(folder) / FFLoader().LibraryFileName(Index);
    if (fs::exists(path))
      return path.string();
  }
  // Empty means that none of the folders has the library; callers assert on this before they link
  // to it or load it.
  return std::string();
}

class FFLoad : public ::testing::Test {
protected:
  void SetUp() override {
    FFLoader().UnloadLibraries(FullLibrarySet);
    // The process id and test name keep test programs that run side by side out of each other's
    // folder.
    Folder = fs::temp_directory_path() / ("hx_ffload_" + std::to_string(getpid()) + "_" +
                                         ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Links left by an earlier run would make create_symlink throw, so the folder starts empty.
    fs::remove_all(Folder);
    fs::create_directories(Folder);
  }
  void TearDown() override {
    FFLoader().UnloadLibraries(FullLibrarySet);
    FFLoader().SetLibraryPath("");
    // An empty name takes back an override such as the ones set for liAVFormat and liAVDevice,
    // which would otherwise reach the next test.
    for (int i = 0; i < liCount; ++i)
      FFLoader().SetLibraryFileName(static_cast<TLibraryIndex>(i), "");
    fs::remove_all(Folder);
  }
  // A private library folder: links to the system's copies of the set, except Missing.
  void MakePrivateFolder(TLibrarySet Set, TLibraryIndex Missing) {
    for (int i = 0; i < liCount; ++i) {
      const auto index = static_cast<TLibraryIndex>(i);
      // The runtime gets no link, since it is expected to come from the system even when a private
      // folder is set. Passing liCount as Missing leaves nothing out, because the loop stops
      // before it.
      if (index == Missing || index == liRuntime || !(Set & LibraryBit(index)))
        continue;
      const std::string target = SystemPathOf(index);
      ASSERT_FALSE(target.empty()) << FFLoader().LibraryFileName(index);
      fs::create_symlink(target, Folder / FFLoader().LibraryFileName(index));
    }
  }
  static void ExpectNothingBound() {
    // Each library is asked about by its own bit: a question about a whole set is answered false
    // as soon as one member is unbound, which would hide the others that are still bound.
    for (int i = 0; i < liCount; ++i)
      EXPECT_FALSE(FFLoader().LibrariesLoaded(LibraryBit(static_cast<TLibraryIndex>(i)))) << "library " << i;
    EXPECT_EQ(ff::av_log, nullptr);
    EXPECT_EQ(ff::avcodec_version, nullptr);
    EXPECT_EQ(ff::avformat_open_input, nullptr);
  }

  fs::path Folder;
};

TEST_F(FFLoad, FullSetBindsFromSystemAndUnloads) {
  ASSERT_TRUE(FFLoader().LoadLibraries(FullLibrarySet)) << FFLoader().LastLoadError();
  EXPECT_TRUE(FFLoader().LibrariesLoaded(FullLibrarySet));
  EXPECT_NO_THROW(FFLoader().RequireLibraries(FullLibrarySet));
  // Structure layouts may change between major versions, so the bound library must have the major
  // version of the headers compiled in.
  EXPECT_EQ(AV_VERSION_MAJOR(ff::avcodec_version()), LIBAVCODEC_VERSION_MAJOR);
  EXPECT_NE(ff::avcodec_find_encoder_by_name("mpeg4"), nullptr);
  // Device formats exist only after avdevice_register_all ran.
  EXPECT_NE(ff::av_find_input_format("lavfi"), nullptr);
  EXPECT_EQ(FFLoader().LoadedFrom(liAVCodec), FFLoader().LibraryFileName(liAVCodec)); // the system's copy
  // The loaded set's symbols are visible to what is opened later (video hook modules, plug-ins).
  EXPECT_NE(dlsym(RTLD_DEFAULT, "avcodec_find_encoder_by_name"), nullptr);
  EXPECT_NE(dlsym(RTLD_DEFAULT, "avdevice_register_all"), nullptr);
  // Loading a bound set again does nothing more.
  EXPECT_TRUE(FFLoader().LoadLibraries(ProbeLibrarySet));
  FFLoader().UnloadLibraries(FullLibrarySet);
  ExpectNothingBound();
  try {
    FFLoader().RequireLibraries(ProbeLibrarySet);
    // FAIL records a failure and returns without throwing, so the handler below runs only for a
    // real exception.
    FAIL() << "no exception";
  } catch (const std::runtime_error &e) {
    EXPECT_STREQ(e.what(), "Library avcodec not loaded.");
  }
}

TEST_F(FFLoad, ProbeSetLeavesDeviceAndFilterUnbound) {
  ASSERT_TRUE(FFLoader().LoadLibraries(ProbeLibrarySet)) << FFLoader().LastLoadError();
  EXPECT_TRUE(FFLoader().LibrariesLoaded(ProbeLibrarySet));
  EXPECT_FALSE(FFLoader().LibrariesLoaded(FullLibrarySet));
  EXPECT_EQ(ff::avdevice_register_all, nullptr);
  // One unbound library is enough for the exception, even with the whole probe set loaded.
  EXPECT_THROW(FFLoader().RequireLibraries(LibraryBit(liAVFilter)), std::runtime_error);
}

TEST_F(FFLoad, CompletePrivateFolderIsUsed) {
  MakePrivateFolder(FullLibrarySet, liCount);
  FFLoader().SetLibraryPath(Folder.string());
  ASSERT_TRUE(FFLoader().LoadLibraries(FullLibrarySet)) << FFLoader().LastLoadError();
  for (TLibraryIndex index : {liAVUtil, liAVCodec, liAVDevice})
    EXPECT_EQ(FFLoader().LoadedFrom(index), (Folder / FFLoader().LibraryFileName(index)).string());
  EXPECT_EQ(FFLoader().LoadedFrom(liRuntime), "libc.so.6");
}

TEST_F(FFLoad, PrivateFolderMissingOneLibraryLoadsNothing) {
  MakePrivateFolder(FullLibrarySet, liAVFilter);
  FFLoader().SetLibraryPath(Folder.string());
  EXPECT_FALSE(FFLoader().LoadLibraries(FullLibrarySet));
  // Only the beginning is compared, as the text after "error: " comes from the system. rfind with
  // position 0 matches at the start or not at all.
  const std::string expected = "Load library " + (Folder / FFLoader().LibraryFileName(liAVFilter)).string() + " error: ";
  EXPECT_EQ(FFLoader().LastLoadError().rfind(expected, 0), 0u) << FFLoader().LastLoadError();
  ExpectNothingBound();
  // The probe set does not need avfilter: it loads from the same folder.
  EXPECT_TRUE(FFLoader().LoadLibraries(ProbeLibrarySet)) << FFLoader().LastLoadError();
}

TEST_F(FFLoad, OverrideToMissingPathFailsWithThatPath) {
  const std::string missing = (Folder / "nowhere" / "libavformat.so.59").string();
  FFLoader().SetLibraryFileName(liAVFormat, missing);
  EXPECT_FALSE(FFLoader().LoadLibraries(ProbeLibrarySet));
  EXPECT_EQ(FFLoader().LastLoadError().rfind("Load library " + missing + " error: ", 0), 0u)
      << FFLoader().LastLoadError();
  ExpectNothingBound();
}

TEST_F(FFLoad, MissingExportFailsTheLibrary) {
  // libswscale has no avdevice_register_all.
  const std::string other = SystemPathOf(liSwScale);
  ASSERT_FALSE(other.empty());
  // The file exists and can be opened, so the load gets as far as looking up functions and fails
  // there, with the "Load function name@file" form of the message.
  FFLoader().SetLibraryFileName(liAVDevice, other);
  EXPECT_FALSE(FFLoader().LoadLibraries(FullLibrarySet));
  EXPECT_EQ(FFLoader().LastLoadError().rfind("Load function avdevice_register_all@" + other + " error: ", 0), 0u)
      << FFLoader().LastLoadError();
  ExpectNothingBound();
}

TEST_F(FFLoad, FailedSetKeepsLibrariesBoundBefore) {
  ASSERT_TRUE(FFLoader().LoadLibraries(ProbeLibrarySet)) << FFLoader().LastLoadError();
  // The folder is empty in this test, so this path leads to no file and only the device library of
  // the full set is made to fail.
  FFLoader().SetLibraryFileName(liAVDevice, (Folder / "libavdevice.so.59").string());
  EXPECT_FALSE(FFLoader().LoadLibraries(FullLibrarySet));
  // The probe set was in use before: it stays; what this call brought up is gone.
  EXPECT_TRUE(FFLoader().LibrariesLoaded(ProbeLibrarySet));
  EXPECT_FALSE(FFLoader().LibrariesLoaded(LibraryBit(liAVFilter)));
  EXPECT_NE(ff::avformat_open_input, nullptr);
}

} // namespace
} // namespace halvex
