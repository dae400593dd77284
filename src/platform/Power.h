#pragma once
// Restarting and shutting down the computer at the end of a conversion run, through the login
// manager (systemd-logind: "systemctl poweroff/reboot", else its D-Bus PowerOff/Reboot call).
// The system implementation really powers the machine off: tests use TRecordingPower.
//
// Thread use: main thread. Results may be ignored (nothing is shown on failure).
#include <vector>

namespace halvex {

enum class TPowerAction { PowerOff, Reboot };

class TPower {
public:
  virtual ~TPower() = default;
  // Asks the system to shut down (Reboot false) or restart; false when no way was accepted.
  virtual bool ShutdownComputer(bool Reboot) = 0;
};

TPower &SystemPower();

class TRecordingPower : public TPower {
public:
  std::vector<TPowerAction> Requests;
  bool ShutdownComputer(bool Reboot) override {
    Requests.push_back(Reboot ? TPowerAction::Reboot : TPowerAction::PowerOff);
    return true;
  }
};

} // namespace halvex
