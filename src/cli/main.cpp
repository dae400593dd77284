// halvex: the headless command line of Rizar Halvex Pro.
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "cli/Commands.h"
#include "platform/MainThread.h"

namespace halvex::cli {

std::vector<THalvexCommand> &Commands() {
  // Created on the first call. The registrars in other source files run during static
  // initialisation in no fixed order, and a plain global vector might not yet be constructed when
  // one of them adds its command.
  static std::vector<THalvexCommand> commands;
  return commands;
}

std::string ProgramFolder() {
  char path[PATH_MAX];
  // readlink writes no terminating zero, so the string below is built from the returned length. On
  // failure the current folder "." stands in.
  const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0)
    return ".";
  std::string exe(path, static_cast<size_t>(n));
  const size_t slash = exe.rfind('/');
  // "/opt/halvex/halvex" gives "/opt/halvex". A program directly in the root gives an empty
  // string, and appending "/Data" to that still makes a correct path.
  return slash == std::string::npos ? "." : exe.substr(0, slash);
}

std::string TerminalText(const std::string &Text) {
  // The leading blank is part of the pattern, so no trailing space is left behind.
  static const std::string advice =
      " Please check error log message(reported by FFLogger) to find out more detail information.";
  std::string text = Text;
  for (size_t at = text.find(advice); at != std::string::npos; at = text.find(advice))
    text.erase(at, advice.size());
  return text;
}

} // namespace halvex::cli

namespace {

void PrintUsage(FILE *Out) {
  std::fprintf(Out, "Usage: halvex COMMAND [ARGS...]\n\nCommands:\n");
  // The order is that of registration, which is not fixed across source files.
  for (const auto &command : halvex::cli::Commands())
    std::fprintf(Out, "  %-10s %s\n             %s\n", command.Name.c_str(), command.Usage.c_str(),
                 command.Summary.c_str());
}

} // namespace

int main(int argc, char **argv) {
  halvex::SetMainThread();
  // Usage that was asked for goes to stdout with status 0; a call without a command is an error
  // and goes to stderr with status 2.
  if (argc < 2 || std::string(argv[1]) == "--help" || std::string(argv[1]) == "-h") {
    PrintUsage(argc < 2 ? stderr : stdout);
    return argc < 2 ? 2 : 0;
  }
  const std::string name = argv[1];
  std::vector<std::string> args(argv + 2, argv + argc);
  for (const auto &command : halvex::cli::Commands()) {
    if (command.Name == name) {
      // An exception derived from std::exception becomes one line on stderr and status 1, so a
      // command need not catch its own.
      try {
        return command.Proc(args);
      } catch (const std::exception &e) {
        std::fprintf(stderr, "halvex %s: %s\n", name.c_str(), e.what());
        return 1;
      }
    }
  }
  std::fprintf(stderr, "halvex: unknown command \"%s\"\n\n", name.c_str());
  PrintUsage(stderr);
  return 2;
}
