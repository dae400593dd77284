/*
 * Counts the days on which the program is started and says when an update check is due, keeping
 * its state in the settings file between runs.
 */
#include "shell/UpdateSchedule.h"

#include <cstdio>
#include <ctime>

#include "shell/Settings.h"

namespace halvex {

int UpdateIntervalDays(int Autoupdata) {
  switch (Autoupdata) {
  case 0:
    return 1;
  case 1:
    return 7;
  default:
    return 30;
  }
}

std::string TodayText() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char text[40];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d", local.tm_year + 1900, local.tm_mon + 1, local.tm_mday);
  return text;
}

bool AdvanceUpdateSchedule(const TSettings &Settings, int Autoupdata, const std::string &Today) {
  int count = Settings.DateCount();
  if (Settings.Date() != Today) {
    ++count;
    Settings.WriteDateCount(count);
    Settings.WriteDate(Today);
  }
  // With the weekly interval, the seventh counted day takes count from 6 to 7, so the result is
  // true and counting restarts at 0.
  if (count < UpdateIntervalDays(Autoupdata))
    return false;
  Settings.WriteDateCount(0);
  return true;
}

} // namespace halvex
