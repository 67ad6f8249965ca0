// Big-endian field access for the stored images of the nonvolatile stores: values are written and
// read byte by byte with explicit order, never by copying a host value's bytes.
#pragma once

#include <bit>
#include <cstdint>

inline uint32_t nvGetU32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
         static_cast<uint32_t>(p[2]) << 8 | p[3];
}

inline void nvPutU32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v >> 24);
  p[1] = static_cast<uint8_t>(v >> 16);
  p[2] = static_cast<uint8_t>(v >> 8);
  p[3] = static_cast<uint8_t>(v);
}

// An IEEE double as eight bytes, most significant first.
inline double nvGetDouble(const uint8_t* p) {
  uint64_t bits = static_cast<uint64_t>(nvGetU32(p)) << 32 | nvGetU32(p + 4);
  return std::bit_cast<double>(bits);
}

inline void nvPutDouble(uint8_t* p, double v) {
  const uint64_t bits = std::bit_cast<uint64_t>(v);
  nvPutU32(p, static_cast<uint32_t>(bits >> 32));
  nvPutU32(p + 4, static_cast<uint32_t>(bits));
}
