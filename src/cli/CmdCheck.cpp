// halvex check FILE --profile INDEX|NAME: does a file play on a profile's device? One line per
// thing looked at; exit 0 when it fits, 1 when it does not, 2 when the file cannot be read (or
// the arguments are wrong).
#include <cstdio>
#include <string>
#include <vector>

#include "cli/Commands.h"
#include "jobs/Catalogue.h"
#include "jobs/CompatCheck.h"
#include "jobs/NumberText.h"
#include "media/FFDecode.h"

namespace halvex::cli {
namespace {

// A status of 1 is a real verdict: RunCheck returns it only at its very end, after the file was
// measured and compared. Wrong arguments, a catalogue that does not load, an unknown profile and
// missing libraries all give 2.
constexpr int ExitFits = 0;
constexpr int ExitDoesNotFit = 1;
constexpr int ExitUnreadable = 2;

std::string Lower(std::string Text) {
  // The cast to unsigned char matters: tolower is undefined for negative values other than EOF,
  // and bytes from 128 up are negative where char is signed.
  for (auto &c : Text)
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return Text;
}

int Usage(FILE *Out, int Status) {
  std::fprintf(Out, "Usage: halvex check FILE --profile INDEX|NAME\n"
                    "Says line by line whether FILE plays on the profile's device.\n"
                    "Exit status: 0 it fits, 1 it does not, 2 the file cannot be read.\n");
  return Status;
}

// A profile by its index in the catalogue or its name (any case); -1 when there is none.
int FindProfile(const TCatalogue &Catalogue, const std::string &Text) {
  int64_t index = 0;
  // Text that reads as an integer is settled here as an index and does not reach the name search,
  // so "12" never finds a profile named "12".
  if (TextToInteger(Text, index))
    return Catalogue.IsValidIndex(static_cast<int>(index)) ? static_cast<int>(index) : -1;
  for (int i = 0; i < Catalogue.Count(); ++i)
    if (Lower(Catalogue[i].Name) == Lower(Text))
      return i;
  return -1;
}

int RunCheck(const std::vector<std::string> &Args) {
  std::string file, profileText;
  for (size_t i = 0; i < Args.size(); ++i) {
    const std::string &arg = Args[i];
    if (arg == "--help" || arg == "-h")
      return Usage(stdout, 0);
    if (arg == "--profile" || arg == "-p") {
      if (i + 1 >= Args.size())
        return Usage(stderr, ExitUnreadable);
      profileText = Args[++i];
    } else if (arg.rfind("--profile=", 0) == 0) {
      // 10 is the length of "--profile=", so "--profile=3" leaves "3". An empty value is caught by
      // the test after the loop.
      profileText = arg.substr(10);
    } else if (!arg.empty() && arg[0] == '-' && arg != "-") {
      std::fprintf(stderr, "halvex check: unknown option \"%s\"\n", arg.c_str());
      return Usage(stderr, ExitUnreadable);
    } else if (file.empty()) {
      file = arg;
    } else {
      std::fprintf(stderr, "halvex check: one FILE only\n");
      return Usage(stderr, ExitUnreadable);
    }
  }
  if (file.empty() || profileText.empty())
    return Usage(stderr, ExitUnreadable);

  const std::string folder = ProgramFolder();
  TCatalogue catalogue;
  if (!catalogue.LoadFromFile(CatalogueFileName(folder))) {
    std::fprintf(stderr, "halvex check: %s\n", catalogue.LastError().c_str());
    return ExitUnreadable;
  }
  // The catalogue can load and still report a problem with its limits, so this is asked separately
  // and before a profile is looked up.
  if (!catalogue.LimitsError().empty()) {
    std::fprintf(stderr, "halvex check: %s\n", catalogue.LimitsError().c_str());
    return ExitUnreadable;
  }
  const int profile = FindProfile(catalogue, profileText);
  if (profile < 0) {
    std::fprintf(stderr, "halvex check: no profile \"%s\" (see halvex profiles)\n", profileText.c_str());
    return ExitUnreadable;
  }
  // Null means the profile has no limits to compare with; CheckMediaFacts below dereferences the
  // pointer, so this test has to stay ahead of it.
  const TDeviceLimits *limits = catalogue.Limits(profile);
  if (!limits) {
    std::fprintf(stderr, "halvex check: the profile \"%s\" names no device limits\n", catalogue[profile].Name.c_str());
    return ExitUnreadable;
  }

  TFFDecoder decoder; // binds the media libraries
  if (!decoder.LoadLibraries(folder + "/Data")) {
    std::fprintf(stderr, "halvex check: %s\n", decoder.LastErrorMessage().c_str());
    return ExitUnreadable;
  }
  TMediaFacts facts;
  std::string error;
  // The earlier errors go to the error output, but from here on the result goes to the standard
  // output, so a caller reading that finds a verdict line for an unreadable file too.
  if (!MeasureMediaFile(file, facts, error)) {
    std::printf("%s\nverdict: unreadable\n", error.c_str());
    return ExitUnreadable;
  }
  const TCheckResult result = CheckMediaFacts(facts, *limits);
  std::printf("%s against %s (profile %d)\n", file.c_str(), catalogue[profile].Name.c_str(), profile);
  // The string joined from "NO: " and the reason is a temporary that lives until the printf
  // statement ends, which keeps its c_str valid for the call.
  for (const auto &line : result.Lines)
    std::printf("  %-15s %-28s %s\n", line.What.c_str(), line.Value.c_str(),
                line.Fits ? "ok" : ("NO: " + line.Reason).c_str());
  if (result.Fits()) {
    std::printf("verdict: fits\n");
    return ExitFits;
  }
  std::printf("verdict: does not fit: %s\n", result.Reasons().c_str());
  return ExitDoesNotFit;
}

const THalvexCommandRegistrar Registrar("check", "FILE --profile INDEX|NAME",
                                        "does FILE play on the profile's device (exit 0 yes, 1 no, 2 unreadable)",
                                        RunCheck);

} // namespace
} // namespace halvex::cli
