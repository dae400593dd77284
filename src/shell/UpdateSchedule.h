#pragma once
// The automatic update check's schedule, advanced once when the main window is first shown:
// Setup/Date holds the last day the program was started, Setup/Date_count the number of days
// of use since the last check. The check itself is a TUpdateChecker the program plugs in.
//
// Thread use: main thread only.
#include <string>

namespace halvex {

class TSettings;

// Interval in days of the options dialog's choice: 0 "Every Day" 1, 1 "Every Week" 7, else 30.
int UpdateIntervalDays(int Autoupdata);

// Today's local date as "YYYY-MM-DD".
std::string TodayText();

// One start on Today: when Setup/Date differs from Today, Date_count goes up by 1 and both
// Date_count and Date = Today are written. When Date_count is then at least the interval,
// Date_count is written back as 0 and the result is true: the check is due (the caller runs it
// when the automatic check is ticked).
bool AdvanceUpdateSchedule(const TSettings &Settings, int Autoupdata, const std::string &Today);

// The update check ("Check Now" of the options dialog).
class TUpdateChecker {
public:
  virtual ~TUpdateChecker() = default;
  // Automatic: started by the schedule rather than by the user.
  virtual void CheckNow(bool Automatic) = 0;
};

} // namespace halvex
