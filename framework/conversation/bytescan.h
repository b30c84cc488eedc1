// A scan for the first of a few given bytes in a text, eight bytes at a time: what macro
// expansion uses to find the marks that may begin a name, and the display loop to find where a
// run of ordinary bytes ends.
//
// State: none.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace vorla {

namespace bytescan_detail {

inline constexpr std::uint64_t ones = 0x0101010101010101;
inline constexpr std::uint64_t highs = 0x8080808080808080;

// Whether one of the word's eight bytes is zero.
constexpr bool has_zero_byte(std::uint64_t w) { return ((w - ones) & ~w & highs) != 0; }

}  // namespace bytescan_detail

// The place of the first byte of text[from, size) that is one of `stops`, or `size` when there
// is none. A word holds one of them exactly when the word XORed with that byte in every place
// has a zero byte; the word found is then looked at byte by byte.
template <unsigned char... stops>
std::size_t find_first_byte(const char* text, std::size_t size, std::size_t from) {
  using bytescan_detail::has_zero_byte;
  using bytescan_detail::ones;
  std::size_t p = from;
  for (; p + 8 <= size; p += 8) {
    std::uint64_t w = 0;
    std::memcpy(&w, text + p, sizeof w);
    if ((has_zero_byte(w ^ (ones * stops)) || ...)) break;
  }
  for (; p < size; ++p) {
    const auto b = static_cast<unsigned char>(text[p]);
    if (((b == stops) || ...)) return p;
  }
  return size;
}

}  // namespace vorla
