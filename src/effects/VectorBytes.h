#pragma once
// Eight bytes at a time through the compiler's generic vectors (plain SIMD on every target):
// bytes widened to sixteen-bit lanes, worked on, and narrowed back. Internal to the effects.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace halvex::simd {

constexpr int VectorBytes = 8;
typedef uint8_t TByte8 __attribute__((vector_size(VectorBytes)));
typedef uint16_t TWord8 __attribute__((vector_size(VectorBytes * 2)));

inline TWord8 LoadWide(const uint8_t *P) {
  TByte8 v;
  std::memcpy(&v, P, sizeof v);
  return __builtin_convertvector(v, TWord8);
}
typedef int16_t TShort8 __attribute__((vector_size(VectorBytes * 2)));
inline TShort8 LoadSigned(const uint8_t *P) {
  TByte8 v;
  std::memcpy(&v, P, sizeof v);
  return __builtin_convertvector(v, TShort8);
}
inline void StoreSigned(uint8_t *P, TShort8 V) {
  const TByte8 b = __builtin_convertvector(V, TByte8);
  std::memcpy(P, &b, sizeof b);
}
inline void StoreNarrow(uint8_t *P, TWord8 V) {
  const TByte8 b = __builtin_convertvector(V, TByte8);
  std::memcpy(P, &b, sizeof b);
}

// Row-sized working buffers of the effects, one per slot and thread, grown only: a run of frames
// allocates nothing after its first. Valid until the next call with the same slot in the thread.
template <typename T, int Slot> T *ScratchRow(size_t Count) {
  thread_local std::vector<T> buffer;
  if (buffer.size() < Count)
    buffer.resize(Count);
  return buffer.data();
}

} // namespace halvex::simd
