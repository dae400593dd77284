#pragma once
// DVDPlugIn: the binding of the DVD plug-in libdvddec.so (loaded at run time from Data/, never
// linked), the title calls, the "opendvd:" input protocol it brings, the optical drives and the
// names and values the program shows and passes for DVD titles.
//
// Thread use: LoadDVDPlugin and UnloadDVDPlugin in the main thread before and after any use; the
// title calls from one thread at a time (the plug-in locks its current disc); "opendvd:" inputs
// open from any thread.
#include <string>
#include <vector>

#include "engine/FFProtocol.h"
#include "jobs/JobItems.h"

namespace halvex {

// The plug-in's file name in its folder.
constexpr const char *DVDPluginFileName = "libdvddec.so";
// The subtitle id for "no subtitle" our plug-in puts into every title record, and the audio id
// of a disabled audio track (no audio stream in the title's program stream).
constexpr int DvdNoSubtitleID = AddressNoSubtitleID;
constexpr int DvdNoAudioID = -1;

// Loads the plug-in from Folder (when the file is there, else by its plain name from the system's
// library path), binds and checks every export (DVDGetTitleStreamPalette may be missing: the
// subtitle colours are then guessed), initialises it with InitText and registers the
// "opendvd:" input protocol. True at once when bound already. Failure: false, DVDPluginError()
// says why ("Load library %s error: %s", "Load function %s@%s error: %s", or that the
// initialisation failed); nothing stays bound.
bool LoadDVDPlugin(const std::string &Folder, const std::string &InitText);
bool DVDPluginLoaded();
std::string DVDPluginError();
// Unregisters "opendvd:" and unloads the plug-in (no "opendvd:" input may be open).
void UnloadDVDPlugin();
// The plug-in's version text ("" when not loaded).
std::string DVDLibVersion();

// The number of titles of a DVD source; below 1 = not a DVD or nothing found. Throws
// std::runtime_error "DVD plug-in library is not loaded." when the plug-in is not bound.
int DVDTitleCount(const std::string &Source);
// Zero-fills the title record and fills it with title Index (0-based) of the source last counted;
// false when the title cannot be read. Throws as DVDTitleCount.
bool DVDReadTitle(int Index, TTitleInfo &Info);
bool DVDReadTitle(int Index, TDVDItem &Item);

// The optical drives ("/dev/sr0" ...); adds each to List when given; answers their number.
int ListOpticalDrives(std::vector<std::string> *List);

// "TV(4:3)", "HDTV(16:9)", "Unknown".
std::string DVDAspectName(int Code);
// The channel count an address asks for: the track's own when below 3, else 2.
inline int DeliveredAudioChannels(int TrackChannels) { return TrackChannels < 3 ? TrackChannels : 2; }
// A track language as listed: "???" (unknown) becomes "Unknow".
std::string TrackLanguageText(const std::string &Language);
// The audio and subtitle lists of a title: "Disable" then "language[0xID]" per track, or the single
// entry "N/A" when the title has none.
std::vector<std::string> AudioTrackEntries(const TTitleInfo &Info);
std::vector<std::string> SubtitleEntries(const TTitleInfo &Info);

// The volume label of a DVD source with / \ : * ? " < > | replaced by "_" (for output names).
std::string DVDVolumeLabel(const std::string &Source);

} // namespace halvex
