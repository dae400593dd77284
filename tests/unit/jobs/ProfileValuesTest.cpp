// Profile choice and the parameter boxes written into every item.
#include "jobs/ProfileValues.h"

#include <gtest/gtest.h>

#include "JobsTestUtil.h"
#include "shell/Settings.h"

namespace halvex {
namespace {

using testing::ExampleItem;
using testing::TTempDir;

class ProfileValuesTest : public ::testing::Test {
protected:
  void SetUp() override {
    // The catalogue is read from the source tree. A failed ASSERT here ends SetUp and keeps the
    // test body from running.
    const char *source = std::getenv("HALVEX_SOURCE_DIR");
    ASSERT_TRUE(source);
    ASSERT_TRUE(State.Catalogue.LoadFromFile(std::string(source) + "/data/format.dat"));
    for (int i = 0; i < 2; ++i)
      State.JobList.push_back(std::make_unique<TDVDItem>(ExampleItem()));
    // The second item gets another source size, so that a value taken from each item's own source
    // can be told from one copied to both.
    State.Item(1).SourceWidth = 1280;
    State.Item(1).SourceHeight = 720;
  }
  // Gives the index of the first profile with exactly this name, or -1, which the caller has to
  // check before using it as an index.
  int ProfileNamed(const std::string &Name) const {
    for (int i = 0; i < State.Catalogue.Count(); ++i)
      if (State.Catalogue[i].Name == Name)
        return i;
    return -1;
  }

  // The order of these members matters: Settings is built from the folder's path and Panel from
  // State and Settings. They are destroyed in reverse, so the folder is removed last.
  TTempDir Dir;
  TSettings Settings{Dir.Path()};
  TAppState State;
  TParameterPanel Panel{State, &Settings};
};

TEST_F(ProfileValuesTest, ChoosingAProfileAppliesItToEveryItem) {
  const int asha = ProfileNamed("Asha 201");
  ASSERT_GE(asha, 0);
  // An unticked item has to receive the profile just like a ticked one.
  State.Item(0).Checked = false;
  ASSERT_TRUE(Panel.ChooseProfile(asha, "Asha"));
  for (const auto &item : State.JobList) {
    EXPECT_EQ(item->ProfileIndex, asha);
    EXPECT_EQ(item->ProfileName, "Asha 201");
    EXPECT_EQ(item->OutputExt, ".3gp");
    EXPECT_EQ(item->TargetWidth, 320);
    EXPECT_EQ(item->AudioBitrate, 12200);
    EXPECT_EQ(item->StatusText, "Ready");
    EXPECT_FALSE(item->EstimatedSize.empty());
  }
  // The boxes show the same values as texts: 12200 in the item reads "12.2 kbps" here.
  EXPECT_EQ(State.Boxes.VideoSize, "320*240");
  EXPECT_EQ(State.Boxes.AudioBitrate, "12.2 kbps");
  EXPECT_EQ(State.Boxes.Channels, "1 Channel Mono");
  EXPECT_EQ(State.Boxes.SampleRate, "8000 Hz");
  EXPECT_EQ(State.Boxes.VideoBitrate, "384 kbps");
  EXPECT_EQ(State.Boxes.FrameRate, "Smart Fit"); // "-1 fps" is no entry: the first one
  EXPECT_EQ(State.CurrentProfile, asha);
  EXPECT_EQ(Settings.DefaultProfile(), asha);
  EXPECT_EQ(Settings.Recent(1), asha);
  EXPECT_EQ(Settings.LastClickRoot(), "Asha");
  EXPECT_EQ(Settings.LastClickSubitem(), asha);
}

TEST_F(ProfileValuesTest, RecentProfilesBookkeeping) {
  Settings.WriteInteger("ProFiles", "Recent_1", 3);
  Settings.WriteInteger("ProFiles", "Recent_2", 7);
  Settings.WriteInteger("ProFiles", "Recent_3", 5);
  ASSERT_TRUE(Panel.ChooseProfile(7, "Lumia"));
  // The chosen profile goes to the front and the others move down one place: 3, 7, 5 becomes 7, 3,
  // 7, 5. The older 7 is then blanked to -1 rather than closed up, which leaves 7, 3, -1, 5.
  EXPECT_EQ(Settings.RecentList()[0], 7);
  EXPECT_EQ(Settings.RecentList()[1], 3);
  EXPECT_EQ(Settings.RecentList()[2], -1);
  EXPECT_EQ(Settings.RecentList()[3], 5);
  // The same profile again: re-applied, LastClick written, the recent list unchanged.
  State.Item(0).TargetWidth = 1;
  ASSERT_TRUE(Panel.ChooseProfile(7, "Recent"));
  // The width was set to 1 beforehand, so a changed value proves that the profile was written
  // again although it was already the current one.
  EXPECT_NE(State.Item(0).TargetWidth, 1);
  EXPECT_EQ(Settings.LastClickRoot(), "Recent");
  EXPECT_EQ(Settings.RecentList()[1], 3);
  // An empty list: nothing happens.
  State.JobList.clear();
  // With no items the choice is refused, and the current profile stays at the 7 chosen before.
  EXPECT_FALSE(Panel.ChooseProfile(8, "Lumia"));
  EXPECT_EQ(State.CurrentProfile, 7);
}

TEST_F(ProfileValuesTest, BoxChangesGoIntoEveryItem) {
  struct TCase {
    const char *Box;
    const char *Text;
    int64_t Expected0; // value in item 0
  };
  // Puts a text into one box and then calls the change handler, which serves all the boxes. A name
  // not in the chain, such as "aspect", ends at the aspect box.
  auto apply = [this](const char *Box, const char *Text) {
    TParameterBoxes &b = State.Boxes;
    const std::string box = Box;
    (box == "size"       ? b.VideoSize
     : box == "vrate"    ? b.VideoBitrate
     : box == "fps"      ? b.FrameRate
     : box == "channels" ? b.Channels
     : box == "arate"    ? b.AudioBitrate
     : box == "srate"    ? b.SampleRate
     : box == "volume"   ? b.Volume
                         : b.Aspect) = Text;
    Panel.Video_size1Change();
  };
  // Rates in kbps are multiplied by 1000, so "12.2 kbps" is stored as 12200. "Smart Fit" and "Keep
  // original" are stored as -1, and "5.1" counts as 6 channels.
  const TCase cases[] = {
      {"channels", "6 Channels", 6},    {"channels", "5.1", 6},     {"channels", "1 Channel Mono", 1},
      {"channels", "Smart Fit", -1},    {"arate", "128 kbps", 128000}, {"arate", "12.2 kbps", 12200},
      {"arate", "Smart Fit", -1},       {"vrate", "768 kbps", 768000}, {"vrate", "Smart Fit", -1},
      {"srate", "22050 Hz", 22050},     {"srate", "Smart Fit", -1}, {"volume", "Keep original", -1},
      {"volume", "50", 50},
  };
  // The cases share one state and run in order, so each "Smart Fit" row has to replace the number
  // stored by the row before it.
  for (const auto &c : cases) {
    apply(c.Box, c.Text);
    const TDVDItem &item = State.Item(0);
    const int64_t value = std::string(c.Box) == "channels" ? item.Channels
                          : std::string(c.Box) == "arate"  ? item.AudioBitrate
                          : std::string(c.Box) == "vrate"  ? item.VideoBitrate
                          : std::string(c.Box) == "srate"  ? item.SampleRate
                                                           : item.Volume;
    EXPECT_EQ(value, c.Expected0) << c.Box << " " << c.Text;
  }
  apply("fps", "29.97 fps");
  // The frame rate is a double and is therefore tested apart from the integer table. Item 1 is
  // read here to show that the change reaches more than the first item.
  EXPECT_DOUBLE_EQ(State.Item(1).FrameRate, 29.97);
  apply("fps", "Smart Fit");
  EXPECT_DOUBLE_EQ(State.Item(1).FrameRate, -1.0);
  // Resolution: "Smart Fit" gives every item its own source size.
  apply("size", "Smart Fit");
  EXPECT_EQ(State.Item(0).TargetWidth, 640);
  EXPECT_EQ(State.Item(1).TargetWidth, 1280);
  EXPECT_EQ(State.Item(1).TargetHeight, 720);
  apply("size", "320*240");
  EXPECT_EQ(State.Item(1).TargetWidth, 320);
  EXPECT_EQ(State.Item(1).TargetHeight, 240);
  apply("aspect", "16:9");
  EXPECT_EQ(State.Item(1).AspectChoice, "16:9");
  EXPECT_EQ(State.Item(1).StatusText, "Ready");
  // While the program fills the boxes nothing is stored.
  State.Updating = true;
  apply("size", "176*144");
  // The width is still the 320 stored by the "320*240" step; 176 would mean that the handler had
  // ignored Updating.
  EXPECT_EQ(State.Item(1).TargetWidth, 320);
}

TEST_F(ProfileValuesTest, EstimatedSizeOfSmartFitRates) {
  TDVDItem item = ExampleItem();
  item.Duration = 60000000;
  item.VideoBitrate = -1;
  item.SourceBitrate = 1000000;
  item.AudioBitrate = -1;
  item.SourceAudioBitrate = 128000;
  // A rate of -1 falls back to the source's rate: 60 s x (1000000 + 128000) / 8 is 8.46 MB.
  EXPECT_EQ(EstimateItemSize(item, false), "8.5 MB");
  item.VideoEncoder = "H264";
  // With the flag set, the source's video rate no longer counts: H264 is reckoned at 375 kB/s. The
  // audio still comes from the source, 128000 / 8 = 16 kB/s.
  EXPECT_EQ(EstimateItemSize(item, true), "23.5 MB"); // 60 x (16 + 375) / 1000
  item.VideoEncoder = "";
  // Without a named encoder the video share drops to 100 kB/s, and 6.96 MB is rounded to 7.0.
  EXPECT_EQ(EstimateItemSize(item, true), "7.0 MB"); // 60 x (16 + 100) / 1000
}

} // namespace
} // namespace halvex
