// SPDX-License-Identifier: MIT
#include "host/cp437.h"

#include <algorithm>

namespace vorla {
namespace {

// Maps Unicode characters back to CP437 codes and appends characters to a string as UTF-8. The
// reverse table is built from host_cp437_to_unicode and sorted at compile time, so a lookup is a
// binary search with no set-up at run time.
struct unicode_code {
  char32_t unicode;
  std::uint8_t code;
};

// The upper half of the table sorted by Unicode character, for the way back.
constexpr std::array<unicode_code, 128> upper_half_by_unicode = [] {
  std::array<unicode_code, 128> rows{};
  for (int i = 0; i < 128; ++i) {
    rows[i] = {host_cp437_to_unicode[128 + i], static_cast<std::uint8_t>(128 + i)};
  }
  std::sort(rows.begin(), rows.end(),
            [](const unicode_code& a, const unicode_code& b) { return a.unicode < b.unicode; });
  return rows;
}();

constexpr bool distinct_upper_half() {
  // Sorting puts equal characters next to each other, so comparing neighbours finds every
  // duplicate.
  for (std::size_t i = 1; i < upper_half_by_unicode.size(); ++i) {
    if (upper_half_by_unicode[i - 1].unicode == upper_half_by_unicode[i].unicode) return false;
  }
  // The front row is the smallest; a character below 0x80 here could never be found, as
  // host_cp437_from_unicode returns those unchanged.
  return upper_half_by_unicode.front().unicode >= 0x80;
}
static_assert(distinct_upper_half(), "every glyph of the upper half maps back to one code");

}  // namespace

int host_cp437_from_unicode(char32_t c) {
  if (c < 0x80) return static_cast<int>(c);
  const auto it = std::lower_bound(
      upper_half_by_unicode.begin(), upper_half_by_unicode.end(), c,
      [](const unicode_code& row, char32_t value) { return row.unicode < value; });
  // lower_bound stops at the first row not less than c, which may be a different character, hence
  // the second test.
  if (it == upper_half_by_unicode.end() || it->unicode != c) return -1;
  return it->code;
}

void host_utf8_encode(char32_t c, std::string& out) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    // U+00E9 gives 0xC0 | 3 = C3, then 0x80 | 0x29 = A9.
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

}  // namespace vorla
