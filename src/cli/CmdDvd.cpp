// halvex dvd: lists the titles of a DVD source (a VIDEO_TS folder or the folder above it, an ISO
// image, a drive such as /dev/sr0) with their length, chapters, aspect and tracks.
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "cli/Commands.h"
#include "dvd/DVDPlugIn.h"
#include "jobs/NumberText.h"

namespace halvex::cli {
namespace {

// Prints the titles of one DVD source to stdout and sends the failures that end the run to stderr.
// Arguments are checked first, then the plug-in is loaded, since the title calls rely on it.
// DVDTitleCount decides whether there is anything to list, and each title is then read into a
// fresh TTitleInfo and printed with its tracks. The result is 0 for help or a listing, 2 for wrong
// arguments, and 1 when the plug-in does not load or no title is found.
int RunDvd(const std::vector<std::string> &Args) {
  if (Args.size() == 1 && (Args[0] == "--help" || Args[0] == "-h")) {
    std::printf("Usage: halvex dvd SOURCE\n  SOURCE: a VIDEO_TS folder (or the folder holding it), an ISO image or a "
                "drive (/dev/sr0)\n");
    return 0;
  }
  if (Args.size() != 1 || Args[0].empty() || Args[0][0] == '-') {
    std::fprintf(stderr, "Usage: halvex dvd SOURCE\n");
    // Drives are offered when no argument was given at all, not after a wrong one.
    if (Args.empty()) {
      std::vector<std::string> drives;
      ListOpticalDrives(&drives);
      for (const auto &d : drives)
        std::fprintf(stderr, "  optical drive: %s\n", d.c_str());
    }
    return 2;
  }
  if (!LoadDVDPlugin(ProgramFolder() + "/Data", "halvex")) {
    std::fprintf(stderr, "halvex dvd: %s\n", DVDPluginError().c_str());
    return 1;
  }
  const std::string &source = Args[0];
  const int count = DVDTitleCount(source);
  if (count < 1) {
    std::fprintf(stderr, "No DVD title(s) found. Maybe not a valid DVD.\n");
    return 1;
  }
  std::printf("Source: %s\nLabel: %s\nTitles: %d\n", source.c_str(), DVDVolumeLabel(source).c_str(), count);
  for (int i = 0; i < count; ++i) {
    TTitleInfo info;
    if (!DVDReadTitle(i, info)) {
      // An unreadable title keeps its number and the listing goes on, so the exit status stays 0.
      std::printf("Title %d: cannot be read\n", i + 1);
      continue;
    }
    // Adding 0.5 before the cast rounds to the nearest microsecond: 0.0000017 gives 2, not 1.
    const int64_t us = static_cast<int64_t>(info.TitleDuration() * 1000000 + 0.5);
    std::printf("Title %d: %s, %d chapter%s, %dx%d %s\n", i + 1, FormatDuration(us).c_str(), info.ChapterCount(),
                info.ChapterCount() == 1 ? "" : "s", info.TitleWidth(), info.TitleHeight(),
                DVDAspectName(info.TitleAspect()).c_str());
    // The count bounds the track index below, so it is held within 0 and MaxAudioTracks; a
    // negative count lists nothing.
    const int audio = std::clamp<int>(info.AudioTrackCount(), 0, TTitleInfo::MaxAudioTracks);
    for (int a = 0; a < audio; ++a)
      std::printf("  audio %d: %s, %d channel%s [0x%x]\n", a + 1, TrackLanguageText(info.AudioTrackLanguage(a)).c_str(),
                  info.AudioTrackChannels(a), info.AudioTrackChannels(a) == 1 ? "" : "s",
                  static_cast<unsigned>(info.AudioTrackID(a)));
    const int subtitles = std::clamp<int>(info.SubtitleCount(), 0, TTitleInfo::MaxSubtitles);
    for (int s = 0; s < subtitles; ++s)
      std::printf("  subtitle %d: %s [0x%x]\n", s + 1, TrackLanguageText(info.SubtitleLanguage(s)).c_str(),
                  static_cast<unsigned>(info.SubtitleTrackID(s)));
  }
  return 0;
}

const THalvexCommandRegistrar Registrar("dvd", "SOURCE",
                                        "list the titles of a DVD folder, ISO image or drive with their tracks",
                                        RunDvd);

} // namespace
} // namespace halvex::cli
