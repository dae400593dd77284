#pragma once
// Helpers of the DVD tests: the fixture disc and the plug-in's folder.
#include <cstdlib>
#include <string>

namespace halvex::testing {

// $HALVEX_FIXTURES/Name: "dvd.iso" (the two-title disc labelled "MY:DVD"), "MY:DVD" (the same disc
// as a folder), "not_a_dvd".
inline std::string DvdFixture(const std::string &Name) {
  const char *dir = std::getenv("HALVEX_FIXTURES");
  return std::string(dir ? dir : ".") + "/" + Name;
}

// The Data/ folder of the program folder, where the build puts libdvddec.so.
inline std::string PluginFolder() {
  const char *dir = std::getenv("HALVEX_PROGRAM_DIR");
  return std::string(dir ? dir : ".") + "/Data";
}

} // namespace halvex::testing
