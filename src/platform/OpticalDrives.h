#pragma once
// Optical drives and volume labels of DVD sources.
//
// Thread use: any thread; nothing is cached.
#include <string>
#include <vector>

namespace halvex {

// The optical drives as device paths ("/dev/sr0" ...), in the kernel's order, from the "drive
// name:" line of the CD-ROM information file. A missing or unreadable file gives none.
std::vector<std::string> OpticalDrives(const std::string &InfoFile = "/proc/sys/dev/cdrom/info");

// The volume label of a DVD source: for a disc device or an image file, the volume identifier of
// its ISO 9660 primary volume descriptor (trailing blanks removed; "" when the source has none);
// for a folder, the name of the disc folder (the folder above a VIDEO_TS folder).
std::string SourceVolumeLabel(const std::string &Source);

} // namespace halvex
