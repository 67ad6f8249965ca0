// Scalars in the program's stored images (tune files, optimisation files): little-endian and
// packed, whatever the machine. No Windows header: this also builds natively.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <type_traits>

namespace le_image {

template <size_t N>
struct UnsignedOf;
template <>
struct UnsignedOf<1> {
  using Type = uint8_t;
};
template <>
struct UnsignedOf<2> {
  using Type = uint16_t;
};
template <>
struct UnsignedOf<4> {
  using Type = uint32_t;
};
template <>
struct UnsignedOf<8> {
  using Type = uint64_t;
};

// Writes the scalar's sizeof(T) bytes at `out`, least significant first.
template <class T>
  requires std::is_arithmetic_v<T>
void Put(uint8_t* out, T value) {
  using U = typename UnsignedOf<sizeof(T)>::Type;
  const U bits = std::bit_cast<U>(value);
  for (size_t i = 0; i < sizeof(T); ++i) out[i] = static_cast<uint8_t>(bits >> (8 * i));
}

// Reads a scalar written by Put.
template <class T>
  requires std::is_arithmetic_v<T>
T Get(const uint8_t* in) {
  using U = typename UnsignedOf<sizeof(T)>::Type;
  U bits = 0;
  for (size_t i = 0; i < sizeof(T); ++i) bits = static_cast<U>(bits | (U{in[i]} << (8 * i)));
  return std::bit_cast<T>(bits);
}

}  // namespace le_image
