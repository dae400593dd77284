// Anchor of halvex_core: the library itself is the sum of the per-folder core libraries it links.
namespace halvex {
const char *CoreName() { return "halvex_core"; }
}
