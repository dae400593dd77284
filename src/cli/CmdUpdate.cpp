// halvex update [--check]: asks the maker's server for a newer version; without --check the
// offered files are downloaded, their signatures checked, and "Upgrade" puts them in place once
// halvex has ended.
#include <csignal>
#include <cstdio>
#include <string>
#include <vector>

#include "cli/Commands.h"
#include "options/Update.h"
#include "platform/Shell.h"
#include "platform/UserPort.h"
#include "shell/Settings.h"

namespace halvex::cli {
namespace {

// Static because a signal handler gets no argument of its own to reach the run; an atomic store is
// all the handler does, and Download receives this flag by name.
std::atomic<bool> GUpdateCancel{false};

extern "C" void OnUpdateSignal(int) { GUpdateCancel.store(true); }

// Messages go to the terminal; questions get the answer of the run (OK to download, Cancel to
// only look).
class TTerminalPort : public TScriptedUserPort {
public:
  explicit TTerminalPort(bool Accept) : FAccept(Accept) {}
  TMsgResult MessageBox(const std::string &Text, const std::string &Caption, TMsgButtons Buttons,
                        TMsgIcon Icon) override {
    std::printf("%s\n", Text.c_str());
    std::fflush(stdout);
    TScriptedUserPort::MessageBox(Text, Caption, Buttons, Icon);
    // A message with only an OK button gets Ok even with --check; every other question gets Ok or
    // Cancel by FAccept, whatever buttons it shows. The answer of the base class is dropped.
    return Buttons == TMsgButtons::Ok ? TMsgResult::Ok : FAccept ? TMsgResult::Ok : TMsgResult::Cancel;
  }

private:
  bool FAccept;
};

int Usage(FILE *Out, int Status) {
  std::fprintf(Out, "Usage: halvex update [--check]\n"
                    "Exit status: 0 nothing newer (--check) or update handed over, 3 newer version offered (--check),\n"
                    "1 failure\n");
  return Status;
}

int RunUpdate(const std::vector<std::string> &Args) {
  bool checkOnly = false;
  // Arguments count from left to right and the first decisive one ends the run: "--check --help"
  // prints the help with status 0, while "foo --help" ends with 2.
  for (const auto &arg : Args) {
    if (arg == "--help" || arg == "-h")
      return Usage(stdout, 0);
    if (arg == "--check")
      checkOnly = true;
    else {
      std::fprintf(stderr, "halvex update: unknown argument \"%s\"\n", arg.c_str());
      return Usage(stderr, 2);
    }
  }
  const TSettings settings(ProgramFolder());
  TTerminalPort port(!checkOnly);
  TRecordingShell shell; // a web page is printed, not opened
  TUpdater updater(settings, port, shell, "halvex");
  const auto check = updater.Check(true);
  // Only Offered gets past this switch. With --check the port answers Cancel to the download
  // question, so an available download comes back as Declined and status 3.
  switch (check) {
  case TUpdater::TCheck::NoUpdate:
    return 0;
  case TUpdater::TCheck::NoConnection:
  case TUpdater::TCheck::ServerError:
    return 1;
  case TUpdater::TCheck::NotOffered:
    std::printf("A newer version %s exists, but nothing is offered for download.\n",
                updater.Manifest().Version.c_str());
    return checkOnly ? 3 : 1;
  case TUpdater::TCheck::Declined:
    if (!updater.Manifest().Link.empty())
      std::printf("Web page: %s\n", updater.Manifest().Link.c_str());
    else if (!IsUpdateKey(settings.UpdateKey()))
      std::printf("%s\n", UpdateText::NoKey); // what a download would meet
    return 3; // only with --check
  case TUpdater::TCheck::NoKey:
    return 1;
  case TUpdater::TCheck::LinkOpened:
    std::printf("The update is offered on the web page: %s\n", updater.Manifest().Link.c_str());
    return 1;
  case TUpdater::TCheck::Offered:
    break;
  }
  // Set only once there is a download to stop: from here on Ctrl+C no longer ends the process but
  // raises the flag, and Download reports Cancelled.
  std::signal(SIGINT, OnUpdateSignal);
  std::signal(SIGTERM, OnUpdateSignal);
  const int count = static_cast<int>(updater.Manifest().Addresses.size());
  // Progress goes to stderr, so that stdout carries just the messages and the closing line.
  updater.OnFile = [](int Index, int Count, int64_t Length) {
    std::fprintf(stderr, "[%d/%d] %lld bytes\n", Index, Count, static_cast<long long>(Length));
  };
  const auto result = updater.Download(GUpdateCancel);
  if (result == TUpdater::TDownload::Cancelled) {
    std::fprintf(stderr, "halvex update: cancelled\n");
    return 1;
  }
  if (result == TUpdater::TDownload::Failed)
    return 1;
  // Reached only after Download has reported neither Cancelled nor Failed, so a broken run never
  // gets to the hand-over.
  if (!updater.HandOver(false))
    return 1;
  std::printf("%d file(s) handed over to Upgrade.\n", count);
  return 0;
}

// The constructor runs during static initialisation and appends to Commands(), so the command is
// listed before main starts.
THalvexCommandRegistrar GRegister("update", "[--check]",
                                  "check for a newer version; without --check download and install it", RunUpdate);

} // namespace
} // namespace halvex::cli
