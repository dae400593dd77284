#include "engine/FFLoad.h"

#include <gtest/gtest.h>

#include "engine/AVCodecStubs.h"
#include "engine/AVFormatStubs.h"
#include "engine/AVUtilStubs.h"

namespace halvex {
namespace {

TEST(FFLoad, FullSetBindsFromSystemAndUnloads) {
  ASSERT_TRUE(FFLoader().LoadLibraries(FullLibrarySet)) << FFLoader().LastLoadError();
  EXPECT_TRUE(FFLoader().LibrariesLoaded(FullLibrarySet));
  EXPECT_EQ(AV_VERSION_MAJOR(ff::avcodec_version()), LIBAVCODEC_VERSION_MAJOR);
  EXPECT_NE(ff::avcodec_find_encoder_by_name("mpeg4"), nullptr);
  FFLoader().UnloadLibraries(FullLibrarySet);
  EXPECT_FALSE(FFLoader().LibrariesLoaded(ProbeLibrarySet));
  EXPECT_EQ(ff::avcodec_version, nullptr);
  EXPECT_THROW(FFLoader().RequireLibraries(ProbeLibrarySet), std::runtime_error);
}

} // namespace
} // namespace halvex
