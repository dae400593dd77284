#pragma once
// halvex sub-commands. Each command lives in its own file and registers itself with a static
// THalvexCommandRegistrar, so commands are added without touching the dispatcher.
#include <string>
#include <vector>

namespace halvex::cli {

// Runs a command with the arguments after its name; returns the process exit status.
using TCommandProc = int (*)(const std::vector<std::string> &Args);

struct THalvexCommand {
  std::string Name;
  std::string Usage;   // one line: arguments
  std::string Summary; // one line: what it does
  TCommandProc Proc;
};

std::vector<THalvexCommand> &Commands();

struct THalvexCommandRegistrar {
  THalvexCommandRegistrar(std::string Name, std::string Usage, std::string Summary, TCommandProc Proc) {
    Commands().push_back({std::move(Name), std::move(Usage), std::move(Summary), Proc});
  }
};

// The folder of the running executable (the program folder).
std::string ProgramFolder();

// An engine or window text as the terminal shows it: without the advice to look into the
// window's log, which a terminal user already sees.
std::string TerminalText(const std::string &Text);

} // namespace halvex::cli
