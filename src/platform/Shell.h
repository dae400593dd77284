#pragma once
// The desktop shell: opening folders, files and web addresses with the user's default program,
// and showing a file selected in the file manager. The system implementation starts outside
// programs (never through a command shell: names are passed as single arguments). Failures are
// reported as false and otherwise ignored by the callers.
//
// Thread use: any thread; the calls return without waiting for the started program.
#include <string>
#include <vector>

namespace halvex {

class TShell {
public:
  virtual ~TShell() = default;
  // Opens a folder, file or URL with its default program.
  virtual bool Open(const std::string &Target) = 0;
  // Shows File selected in a file-manager window; when that is not possible, opens its folder.
  virtual bool ShowInFileManager(const std::string &File) = 0;
};

// The running desktop: xdg-open, and the freedesktop FileManager1 ShowItems call (through gdbus
// or dbus-send, whichever is installed).
TShell &SystemShell();

// Records the calls instead of opening anything (tests, dry runs).
class TRecordingShell : public TShell {
public:
  std::vector<std::string> Opened;
  std::vector<std::string> Shown;
  bool Open(const std::string &Target) override {
    Opened.push_back(Target);
    return true;
  }
  bool ShowInFileManager(const std::string &File) override {
    Shown.push_back(File);
    return true;
  }
};

// Helpers of the implementations.
// "file://" URL of an absolute path, with the characters outside RFC 3986's unreserved set and
// "/" percent-encoded.
std::string FileUrl(const std::string &Path);
// The full path of a program found in PATH, "" when there is none.
std::string FindProgram(const std::string &Name);
// Starts a program with arguments (no shell) without waiting; false when it cannot be started.
bool StartProgram(const std::vector<std::string> &Args);
// Runs a program and waits up to TimeoutMs for it; true when it ended with status 0.
bool RunProgram(const std::vector<std::string> &Args, int TimeoutMs);

} // namespace halvex
