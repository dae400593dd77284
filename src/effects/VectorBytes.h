#pragma once
// Eight bytes at a time through the compiler's generic vectors (plain SIMD on every target):
// bytes widened to sixteen-bit lanes, worked on, and narrowed back. Internal to the effects.
#include <cstdint>
#include <cstring>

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

} // namespace halvex::simd
