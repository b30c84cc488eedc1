// SPDX-License-Identifier: MIT
// The input character filter: which typed bytes line input accepts. Control characters other
// than backspace, tab, carriage return, ESC, 28, 29 and 31 are refused, and so are the CP437
// accented letters, Greek and mathematical signs and the bytes at the very top; the line and
// box-drawing characters and the letters 169 to 223 and 247 to 250 pass. PCBOARD.DAT can turn
// the filter off.
#pragma once

#include <array>
#include <cstdint>

namespace vorla {

// A run of byte values, both ends included.
struct byte_range {
  std::uint8_t first, last;
};

// The bytes the filter refuses.
inline constexpr byte_range filter_refused[] = {
    {0, 7},      // NUL to BEL
    {10, 12},    // LF, VT, FF
    {14, 26},    // SO to ^Z
    {30, 30},    // RS
    {128, 168},  // accented letters, currency signs, inverted question mark
    {224, 246},  // Greek letters and mathematical signs
    {251, 255},  // square root, superscripts, block, no-break space
};

// For every byte value, whether the filter lets it pass.
inline constexpr std::array<bool, 256> filter_passes = [] {
  std::array<bool, 256> passes{};
  passes.fill(true);
  for (const byte_range& r : filter_refused)
    for (int c = r.first; c <= r.last; ++c) passes[static_cast<std::size_t>(c)] = false;
  return passes;
}();
static_assert(filter_passes[8] && filter_passes[13] && filter_passes[27] && filter_passes[32]);
static_assert(!filter_passes[7] && !filter_passes[12] && !filter_passes[255]);

// The byte, or 0 when the filter refuses it; with no_filter every byte passes.
constexpr std::uint8_t filter_char(std::uint8_t c, bool no_filter) {
  return no_filter || filter_passes[c] ? c : 0;
}

// The byte, or 0 when the filter refuses it, with the no_filter switch of PCBOARD.DAT.
std::uint8_t filter_char(std::uint8_t c);

}  // namespace vorla
