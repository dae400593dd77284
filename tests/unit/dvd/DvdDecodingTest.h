#pragma once
// The fixture of the tests that decode the fixture discs: the engine's libraries and the DVD
// plug-in loaded, sound on SDL's dummy driver.
#include <gtest/gtest.h>

#include <cstdlib>

#include "DvdTestUtil.h"
#include "dvd/DVDPlugIn.h"
#include "engine/FFLoad.h"
#include "platform/MainThread.h"

namespace halvex::testing {

class TDvdDecodingTest : public ::testing::Test {
protected:
  static void SetUpTestSuite() { setenv("SDL_AUDIODRIVER", "dummy", 1); }
  void SetUp() override {
    SetMainThread();
    ASSERT_TRUE(FFLoader().LoadLibraries(FullLibrarySet)) << FFLoader().LastLoadError();
    ASSERT_TRUE(LoadDVDPlugin(PluginFolder(), "test")) << DVDPluginError();
  }
};

} // namespace halvex::testing
