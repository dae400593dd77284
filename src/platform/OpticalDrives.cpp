/*
 * Finds optical drives by parsing the kernel's CD-ROM information file, and names a DVD source
 * either from its folder path or from bytes read straight out of the device or image. The two
 * functions are independent and report trouble as an empty result.
 */
#include "platform/OpticalDrives.h"

#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <sstream>

namespace halvex {

namespace {

constexpr off_t PrimaryDescriptorOffset = 16 * 2048; // sector 16 of the image
constexpr size_t VolumeIdOffset = 40;
constexpr size_t VolumeIdSize = 32;

} // namespace

std::vector<std::string> OpticalDrives(const std::string &InfoFile) {
  std::vector<std::string> drives;
  std::ifstream in(InfoFile);
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("drive name:", 0) != 0)
      continue;
    // One line can name several drives: "drive name: sr1 sr0" gives /dev/sr0 and /dev/sr1 after
    // the sort.
    std::istringstream words(line.substr(std::strlen("drive name:")));
    std::string name;
    while (words >> name)
      drives.push_back("/dev/" + name);
  }
  // The file lists the newest drive first; drives are offered in number order.
  std::sort(drives.begin(), drives.end());
  return drives;
}

std::string SourceVolumeLabel(const std::string &Source) {
  struct stat st {};
  if (Source.empty() || stat(Source.c_str(), &st) != 0)
    return "";
  if (S_ISDIR(st.st_mode)) {
    std::string path = Source;
    while (path.size() > 1 && path.back() == '/')
      path.pop_back();
    std::string name = path.substr(path.rfind('/') + 1);
    // "/films/ABC/VIDEO_TS/" loses its slash, then its last part, and yields "ABC".
    if (strcasecmp(name.c_str(), "VIDEO_TS") == 0) {
      path = path.substr(0, path.size() - name.size());
      while (path.size() > 1 && path.back() == '/')
        path.pop_back();
      name = path.substr(path.rfind('/') + 1);
    }
    return name;
  }
  const int handle = open(Source.c_str(), O_RDONLY | O_CLOEXEC);
  if (handle < 0)
    return "";
  unsigned char sector[2048];
  const ssize_t n = pread(handle, sector, sizeof sector, PrimaryDescriptorOffset);
  close(handle);
  // A short read, a descriptor type other than 1 (primary) or a missing ISO 9660 mark means no
  // label.
  if (n != static_cast<ssize_t>(sizeof sector) || sector[0] != 1 || std::memcmp(sector + 1, "CD001", 5) != 0)
    return "";
  // The field has a fixed width and no terminator, so the length is passed explicitly.
  std::string label(reinterpret_cast<const char *>(sector + VolumeIdOffset), VolumeIdSize);
  while (!label.empty() && (label.back() == ' ' || label.back() == '\0'))
    label.pop_back();
  return label;
}

} // namespace halvex
