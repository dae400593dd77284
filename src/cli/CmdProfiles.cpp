// halvex profiles [--page NAME|NUMBER]: the profiles of the catalogue beside the program.
#include <cstdio>
#include <string>
#include <vector>

#include "cli/Commands.h"
#include "jobs/Catalogue.h"
#include "jobs/Startup.h"
#include "shell/Settings.h"

namespace halvex::cli {
namespace {


// A page given as its caption ("Lumia", any case) or its number (0 .. 8); -1 when neither.
int ParsePage(const std::string &Text) {
  // At most two digits reach std::stoi, so it can neither throw nor overflow. "12" is a number
  // beyond the last page and gives -1 without being tried as a caption, whereas "123" goes on to
  // the caption search.
  if (!Text.empty() && Text.size() <= 2 && Text.find_first_not_of("0123456789") == std::string::npos) {
    const int page = std::stoi(Text);
    return page < ProfilePageCount ? page : -1;
  }
  return ProfilePageByCaption(Text);
}

// Zero in both dimensions stands for a profile without a picture, a negative one for the dimension
// of the source. 640 and 480 give "640x480", -1 and 240 give "sourcex240", and two negative values
// give plain "source".
std::string SizeText(const TFormat &F) {
  if (F.Width == 0 && F.Height == 0)
    return "audio";
  const std::string w = F.Width < 0 ? std::string("source") : std::to_string(F.Width);
  const std::string h = F.Height < 0 ? std::string("source") : std::to_string(F.Height);
  return F.Width < 0 && F.Height < 0 ? std::string("source") : w + "x" + h;
}

// Hands Status back unchanged so that a caller can print and leave in one statement: requested
// help goes to stdout with 0, a wrong argument to stderr with 2.
int Usage(FILE *Out, int Status) {
  std::fprintf(Out, "Usage: halvex profiles [--page NAME|NUMBER]\n"
                    "Pages: 0 Recent, 1 Lumia, 2 Nseries, 3 Xseries, 4 Eseries, 5 Asha, 6 5series, 7 Other, 8 Audio\n");
  return Status;
}

int RunProfiles(const std::vector<std::string> &Args) {
  int page = -1; // all pages
  for (size_t i = 0; i < Args.size(); ++i) {
    const std::string &arg = Args[i];
    std::string value;
    if (arg == "--help" || arg == "-h")
      return Usage(stdout, 0);
    if (arg == "--page" || arg == "-p") {
      if (i + 1 >= Args.size()) {
        std::fprintf(stderr, "halvex profiles: --page needs a page name or number\n");
        return Usage(stderr, 2);
      }
      value = Args[++i];
    } else if (arg.rfind("--page=", 0) == 0) {
      // 7 is the length of "--page=". Nothing after the sign leaves an empty value, which
      // ParsePage looks up as a caption.
      value = arg.substr(7);
    } else {
      std::fprintf(stderr, "halvex profiles: unknown argument \"%s\"\n", arg.c_str());
      return Usage(stderr, 2);
    }
    // Each page is checked as it is read and the last one counts. Because a negative result ends
    // the command here, -1 after the loop can only mean that no page was asked for.
    page = ParsePage(value);
    if (page < 0) {
      std::fprintf(stderr, "halvex profiles: no page \"%s\"\n", value.c_str());
      return Usage(stderr, 2);
    }
  }

  const std::string folder = ProgramFolder();
  TCatalogue catalogue;
  if (!catalogue.LoadFromFile(CatalogueFileName(folder))) {
    std::fprintf(stderr, "%s\n%s\n", StartupFailureText(TStartupFailure::Catalogue).c_str(), catalogue.LastError().c_str());
    return 1;
  }

  // The recent page is filled from the settings in the program folder, the other pages from the
  // catalogue. Without a page, every index is listed in catalogue order.
  std::vector<int> indexes;
  if (page == RecentPage) {
    indexes = catalogue.RecentProfiles(TSettings(folder));
  } else if (page > 0) {
    indexes = catalogue.PageProfiles(page);
  } else {
    for (int i = 0; i < catalogue.Count(); ++i)
      indexes.push_back(i);
  }

  std::printf("%5s  %-8s %-34s %-6s %s\n", "Index", "Page", "Name", "Ext", "Size");
  // The first column is the index in the catalogue and not the row number, so a profile keeps its
  // number whichever page is listed.
  for (int index : indexes) {
    const TFormat &f = catalogue[index];
    // The caption is asked for only when the category is a real page from 1 up. Category 0 shows
    // "-" as well, since the recent page is a list of its own and not the home of a profile.
    const std::string caption = f.Category >= 1 && f.Category < ProfilePageCount ? ProfilePageCaption(f.Category)
                                                                                  : std::string("-");
    std::printf("%5d  %-8s %-34s %-6s %s\n", index, caption.c_str(), f.Name.c_str(), f.OutputExt.c_str(),
                SizeText(f).c_str());
  }
  return 0;
}

const THalvexCommandRegistrar Registrar("profiles", "[--page NAME|NUMBER]",
                                        "list the profiles of the catalogue: index, page, name, extension, size",
                                        RunProfiles);

} // namespace
} // namespace halvex::cli
