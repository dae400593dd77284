#include "cli/TerminalKeys.h"

#include <poll.h>
#include <unistd.h>

namespace halvex::cli {

bool TTerminalKeys::Start() {
  if (FActive)
    return true;
  if (!isatty(STDIN_FILENO))
    return false;
  // A terminal that is not our controlling one has no foreground group (tcgetpgrp fails): it is ours
  // to use. Our controlling terminal only when our group has it in the foreground.
  const pid_t foreground = tcgetpgrp(STDIN_FILENO);
  if (foreground != -1 && foreground != getpgrp())
    return false;
  termios saved {};
  if (tcgetattr(STDIN_FILENO, &saved) != 0)
    return false;
  termios keys = saved;
  keys.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO | ECHONL | IEXTEN));
  keys.c_cc[VMIN] = 1;
  keys.c_cc[VTIME] = 0;
  if (tcsetattr(STDIN_FILENO, TCSANOW, &keys) != 0)
    return false;
  FSaved = saved;
  FActive = true;
  return true;
}

int TTerminalKeys::Poll() {
  if (!FActive)
    return 0;
  pollfd in {STDIN_FILENO, POLLIN, 0};
  if (poll(&in, 1, 0) != 1 || !(in.revents & POLLIN))
    return 0;
  unsigned char key = 0;
  if (read(STDIN_FILENO, &key, 1) != 1)
    return 0;
  return key;
}

void TTerminalKeys::Restore() {
  if (!FActive)
    return;
  tcsetattr(STDIN_FILENO, TCSANOW, &FSaved);
  FActive = false;
}

} // namespace halvex::cli
