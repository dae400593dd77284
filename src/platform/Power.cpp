/*
 * Asks the login manager to power off or restart by running command-line tools, in the order
 * systemctl, gdbus, dbus-send. A tool that is absent, fails or exceeds ten seconds gives way to
 * the next, so a call can block for about thirty seconds before it returns false.
 */
#include "platform/Power.h"

#include <string>

#include "platform/Shell.h"

namespace halvex {

namespace {

class TSystemPower : public TPower {
public:
  bool ShutdownComputer(bool Reboot) override {
    const char *verb = Reboot ? "reboot" : "poweroff";
    if (const std::string systemctl = FindProgram("systemctl"); !systemctl.empty())
      if (RunProgram({systemctl, verb}, 10000))
        return true;
    // These are logind's method names, unlike systemctl's verbs; the false passed along declines
    // interactive authorisation.
    const std::string method = Reboot ? "Reboot" : "PowerOff";
    if (const std::string gdbus = FindProgram("gdbus"); !gdbus.empty())
      if (RunProgram({gdbus, "call", "--system", "--dest", "org.freedesktop.login1", "--object-path",
                      "/org/freedesktop/login1", "--method", "org.freedesktop.login1.Manager." + method, "false"},
                     10000))
        return true;
    if (const std::string send = FindProgram("dbus-send"); !send.empty())
      return RunProgram({send, "--system", "--print-reply", "--dest=org.freedesktop.login1", "/org/freedesktop/login1",
                         "org.freedesktop.login1.Manager." + method, "boolean:false"},
                        10000);
    return false;
  }
};

} // namespace

TPower &SystemPower() {
  static TSystemPower power;
  return power;
}

} // namespace halvex
