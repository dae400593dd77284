/*
 * Starts outside programs directly, without a command shell, and builds the desktop actions on
 * that. Spawn() launches a detached child; StartProgram() leaves its end to a background thread,
 * while RunProgram() polls it up to a deadline. Opening a target uses the former and showing a
 * file the latter, because there the exit status decides whether the folder is opened instead.
 * FindProgram() supplies the full paths that Spawn() needs.
 */
#include "platform/Shell.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <thread>

extern char **environ;

namespace halvex {

namespace {

// argv borrows the strings of Args, which must stay unchanged until posix_spawn() returns. There
// is no PATH search, so Args[0] has to be a path.
pid_t Spawn(const std::vector<std::string> &Args) {
  if (Args.empty())
    return -1;
  std::vector<char *> argv;
  for (const auto &a : Args)
    argv.push_back(const_cast<char *>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The started program talks to nobody through our terminal.
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // A session of its own detaches the child from our terminal and from signals such as Ctrl+C
  // there.
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
  pid_t pid = -1;
  const int rc = posix_spawn(&pid, argv[0], &actions, &attr, argv.data(), environ);
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
  return rc == 0 ? pid : -1;
}

class TSystemShell : public TShell {
public:
  bool Open(const std::string &Target) override {
    const std::string opener = FindProgram("xdg-open");
    return !opener.empty() && StartProgram({opener, Target});
  }

  bool ShowInFileManager(const std::string &File) override {
    const std::string url = FileUrl(File);
    if (const std::string gdbus = FindProgram("gdbus"); !gdbus.empty()) {
      // The URL goes into a quoted GVariant string; FileUrl() turns an apostrophe into %27, so a
      // file name cannot end it early. The tool's own limit of 5 s lies below our 6 s, so it
      // normally gives up by itself before being killed.
      if (RunProgram({gdbus, "call", "--session", "--dest", "org.freedesktop.FileManager1", "--object-path",
                      "/org/freedesktop/FileManager1", "--method", "org.freedesktop.FileManager1.ShowItems",
                      "['" + url + "']", "", "--timeout", "5"},
                     6000))
        return true;
    } else if (const std::string send = FindProgram("dbus-send"); !send.empty()) {
      if (RunProgram({send, "--session", "--print-reply", "--reply-timeout=5000", "--dest=org.freedesktop.FileManager1",
                      "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1.ShowItems",
                      "array:string:" + url, "string:"},
                     6000))
        return true;
    }
    // "/a/b.avi" opens "/a", "/b.avi" opens "/" and a bare "b.avi" opens ".".
    const size_t slash = File.find_last_of('/');
    return Open(slash == std::string::npos ? "." : slash == 0 ? "/" : File.substr(0, slash));
  }
};

} // namespace

std::string FileUrl(const std::string &Path) {
  static const char hex[] = "0123456789ABCDEF";
  std::string url = "file://";
  // Unsigned, since a negative char would index outside hex. Each byte of a UTF-8 character is
  // encoded: C3 A4 becomes %C3%A4.
  for (unsigned char c : Path) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
        c == '_' || c == '~' || c == '/') {
      url += static_cast<char>(c);
    } else {
      url += '%';
      url += hex[c >> 4];
      url += hex[c & 15];
    }
  }
  return url;
}

std::string FindProgram(const std::string &Name) {
  if (Name.find('/') != std::string::npos)
    return access(Name.c_str(), X_OK) == 0 ? Name : "";
  const char *path = std::getenv("PATH");
  std::string dirs = path ? path : "/usr/local/bin:/usr/bin:/bin";
  size_t start = 0;
  // With "/a:/b" the starts are 0 and 3; then start becomes 6, past the size 5, and the loop ends.
  while (start <= dirs.size()) {
    size_t end = dirs.find(':', start);
    if (end == std::string::npos)
      end = dirs.size();
    const std::string dir = dirs.substr(start, end - start);
    if (!dir.empty()) {
      const std::string candidate = dir + "/" + Name;
      struct stat st;
      if (stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(candidate.c_str(), X_OK) == 0)
        return candidate;
    }
    start = end + 1;
  }
  return "";
}

bool StartProgram(const std::vector<std::string> &Args) {
  const pid_t pid = Spawn(Args);
  if (pid < 0)
    return false;
  // Reap it whenever it ends.
  std::thread([pid] {
    int status = 0;
    waitpid(pid, &status, 0);
  }).detach();
  return true;
}

bool RunProgram(const std::vector<std::string> &Args, int TimeoutMs) {
  const pid_t pid = Spawn(Args);
  if (pid < 0)
    return false;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(TimeoutMs);
  int status = 0;
  for (;;) {
    const pid_t r = waitpid(pid, &status, WNOHANG);
    // An end by a signal counts as failure, like a non-zero status.
    if (r == pid)
      return WIFEXITED(status) && WEXITSTATUS(status) == 0;
    if (r < 0)
      return false;
    if (std::chrono::steady_clock::now() >= deadline) {
      kill(pid, SIGKILL);
      // Collects the killed child, which would otherwise stay a zombie.
      waitpid(pid, &status, 0);
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

TShell &SystemShell() {
  static TSystemShell shell;
  return shell;
}

} // namespace halvex
