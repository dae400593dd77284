#pragma once
// TFFLoader: finds, loads and binds the FFmpeg shared libraries at run time.
//
// The libraries are never linked: each binding unit (*Stubs) holds one pointer per function,
// filled here with dlsym. A library is looked for in the library folder first (a private copy
// beside the program in Data/) and otherwise by its system soname; once the folder holds any
// private copy, every library of the set must come from there. A set of libraries loads whole or
// not at all. All members are thread-safe; loading and unloading belong in the main thread,
// before and after any conversion.
#include <cstdint>
#include <mutex>
#include <string>

namespace halvex {

enum TLibraryIndex : int {
  liAVCodec = 0,
  liAVDevice = 1,
  liAVFilter = 2,
  liAVFormat = 3,
  liAVUtil = 4,
  liSwResample = 5,
  liSwScale = 6,
  liRuntime = 7,
  liCount = 8
};

// A set of library indices as a bit mask (bit i = library i).
using TLibrarySet = uint32_t;
constexpr TLibrarySet LibraryBit(TLibraryIndex Index) { return 1u << Index; }
constexpr TLibrarySet FullLibrarySet = 0xFF;
constexpr TLibrarySet ProbeLibrarySet = LibraryBit(liAVCodec) | LibraryBit(liAVFormat) | LibraryBit(liAVUtil) |
                                        LibraryBit(liSwResample) | LibraryBit(liSwScale) | LibraryBit(liRuntime);

class TFFLoader {
public:
  // Sets the folder searched first for every library without its own file-name override.
  void SetLibraryPath(const std::string &Path);
  std::string LibraryPath() const;
  // Overrides the file name of one library ("" = the default name). A name with a folder is
  // loaded from there; a bare name is looked for in the library folder, then by the system.
  void SetLibraryFileName(TLibraryIndex Index, const std::string &FileName);
  // The file name used for a library: the override, else the default soname.
  std::string LibraryFileName(TLibraryIndex Index) const;
  std::string LibraryBaseName(TLibraryIndex Index) const;

  // Loads and binds each library of the set in dependency order; true when all are bound.
  // On the first failure every library this call brought up is unloaded again (ones bound
  // before the call stay) and LastLoadError() tells why: "Load library <path tried> error: ..."
  // or "Load function <name>@<file> error: ...".
  bool LoadLibraries(TLibrarySet Set);
  bool LibrariesLoaded(TLibrarySet Set) const;
  // Throws std::runtime_error "Library %s not loaded." for the first library of the set not bound.
  void RequireLibraries(TLibrarySet Set) const;
  void UnloadLibraries(TLibrarySet Set);
  std::string LastLoadError() const;
  // The path or soname a loaded library was opened by ("" when not loaded).
  std::string LoadedFrom(TLibraryIndex Index) const;

  // Install the engine's log callback into libavutil when it is bound (default true).
  bool HookLog = true;

private:
  bool LoadOne(TLibraryIndex Index);
  void UnloadOne(TLibraryIndex Index);
  bool HasPrivateCopies() const;
  void LibraryBound(TLibraryIndex Index);
  void LibraryUnbinding(TLibraryIndex Index);

  mutable std::recursive_mutex FLock;
  std::string FLibraryPath;
  std::string FOverride[liCount];
  void *FHandle[liCount] = {};
  std::string FLoadedFrom[liCount];
  bool FBound[liCount] = {};
  std::string FLastLoadError;
};

// The process-wide loader.
TFFLoader &FFLoader();

} // namespace halvex
