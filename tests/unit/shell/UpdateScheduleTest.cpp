#include <gtest/gtest.h>

#include <filesystem>

#include "shell/Settings.h"
#include "shell/UpdateSchedule.h"

namespace halvex {
namespace {

class UpdateSchedule : public ::testing::Test {
protected:
  void SetUp() override {
    Folder = std::filesystem::temp_directory_path() / ("halvex_sched_" + std::to_string(::getpid()));
    std::filesystem::create_directories(Folder);
    std::filesystem::remove(Folder / "Se001.ini");
  }
  void TearDown() override { std::filesystem::remove_all(Folder); }
  std::filesystem::path Folder;
};

TEST_F(UpdateSchedule, CountsDaysOfUseOnceEachAndFallsDueAtTheInterval) {
  const TSettings settings(Folder.string());
  EXPECT_EQ(UpdateIntervalDays(0), 1);
  EXPECT_EQ(UpdateIntervalDays(1), 7);
  EXPECT_EQ(UpdateIntervalDays(2), 30);
  EXPECT_EQ(UpdateIntervalDays(9), 30);

  // Every week: six days of use are not enough, however often the program starts.
  const char *days[] = {"2026-01-01", "2026-01-02", "2026-01-05", "2026-01-09", "2026-02-01", "2026-02-02"};
  for (const char *day : days) {
    EXPECT_FALSE(AdvanceUpdateSchedule(settings, 1, day));
    EXPECT_FALSE(AdvanceUpdateSchedule(settings, 1, day)); // a second start on the same day
  }
  EXPECT_EQ(settings.DateCount(), 6);
  EXPECT_EQ(settings.Date(), "2026-02-02");
  EXPECT_TRUE(AdvanceUpdateSchedule(settings, 1, "2026-02-03"));
  EXPECT_EQ(settings.DateCount(), 0);
  EXPECT_EQ(settings.Date(), "2026-02-03");
  EXPECT_FALSE(AdvanceUpdateSchedule(settings, 1, "2026-02-03"));

  // Every day: due on each new day of use, once.
  EXPECT_TRUE(AdvanceUpdateSchedule(settings, 0, "2026-02-04"));
  EXPECT_FALSE(AdvanceUpdateSchedule(settings, 0, "2026-02-04"));
  EXPECT_TRUE(AdvanceUpdateSchedule(settings, 0, "2026-02-05"));
  EXPECT_EQ(TodayText().size(), 10u);
}

} // namespace
} // namespace halvex
