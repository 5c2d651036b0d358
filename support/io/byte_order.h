// Little-endian fields of files, packets and device reports, written and
// read byte by byte (never by copying structs).
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <type_traits>

namespace yrn {

namespace byte_order_detail {
template <class T>
using TBits = std::conditional_t<
    sizeof(T) == 8, std::uint64_t,
    std::conditional_t<sizeof(T) == 4, std::uint32_t,
                       std::conditional_t<sizeof(T) == 2, std::uint16_t, std::uint8_t>>>;
}  // namespace byte_order_detail

// Writes aValue (an integer or floating-point type of 1, 2, 4 or 8 bytes)
// at aDst, lowest byte first.
template <class T>
void yrnPutLe(std::uint8_t* aDst, T aValue) noexcept {
  static_assert(std::is_arithmetic_v<T> && sizeof(T) <= 8 && std::has_single_bit(sizeof(T)));
  const auto lBits = std::bit_cast<byte_order_detail::TBits<T>>(aValue);
  for (std::size_t i = 0; i < sizeof(T); ++i) aDst[i] = static_cast<std::uint8_t>(lBits >> (8 * i));
}

// Reads a T written by yrnPutLe.
template <class T>
T yrnGetLe(const std::uint8_t* aSrc) noexcept {
  static_assert(std::is_arithmetic_v<T> && sizeof(T) <= 8 && std::has_single_bit(sizeof(T)));
  using U = byte_order_detail::TBits<T>;
  U lBits = 0;
  for (std::size_t i = 0; i < sizeof(T); ++i) lBits |= static_cast<U>(static_cast<U>(aSrc[i]) << (8 * i));
  return std::bit_cast<T>(lBits);
}

}  // namespace yrn
