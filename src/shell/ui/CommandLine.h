#pragma once
// The program's command line: files to import (as absolute paths, "Open with" hands them over)
// and "--no-splash".
#include <string>
#include <vector>

namespace halvex {

struct TCommandLine {
  std::vector<std::string> Files;   // existing files, absolute
  std::vector<std::string> Missing; // arguments that name no file
  bool NoSplash = false;
};

TCommandLine ParseCommandLine(int argc, char **argv);

} // namespace halvex
