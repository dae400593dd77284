#pragma once
// Keys typed on the terminal while `halvex ffmpeg` runs ("q" stops the run, as in the ffmpeg tool).
// Standard input is read for keys only when it is a terminal that this process has in the
// foreground: a script's pipe or file is never consumed, and a run started in the background is
// not stopped by the terminal for touching it.
#include <termios.h>

namespace halvex::cli {

class TTerminalKeys {
public:
  TTerminalKeys() = default;
  TTerminalKeys(const TTerminalKeys &) = delete;
  TTerminalKeys &operator=(const TTerminalKeys &) = delete;
  ~TTerminalKeys() { Restore(); }

  // Puts the terminal on standard input into single-key mode without echo (signal keys such as
  // Ctrl+C keep working); false, changing nothing, when standard input is no foreground terminal.
  // Main thread only.
  bool Start();
  // The next key typed, or 0 when none is waiting; never blocks. 0 also when not started.
  int Poll();
  // Gives the terminal back the settings it had before Start (a no-op when not started).
  void Restore();
  bool Active() const { return FActive; }

private:
  bool FActive = false;
  termios FSaved {}; // the terminal's settings before Start
};

} // namespace halvex::cli
