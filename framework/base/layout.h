// SPDX-License-Identifier: MIT
// Fixed binary layouts of PCBoard's files: typed field descriptors, the layout table each record
// checks at compile time, and a record of raw bytes read and written through explicit
// little-endian accessors. A record keeps every byte it was given; only the fields a caller sets
// change, so bytes nobody interprets are written back exactly as they were read.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace vorla {

// Field descriptors, tagged by the record they belong to so that a field of one record cannot be
// used on another.
template <class Tag> struct text_field {    // fixed width, space padded, no length byte
  std::size_t off, len;
};
template <class Tag> struct switch_field {  // "-1" on, " 0" off; only the first byte is tested
  std::size_t off;
  static constexpr std::size_t len = 2;
};
template <class Tag> struct char_field {    // one character
  std::size_t off;
  static constexpr std::size_t len = 1;
};
template <class Tag> struct byte_field {    // unsigned 8-bit number
  std::size_t off;
  static constexpr std::size_t len = 1;
};
template <class Tag> struct int16_field {   // 16-bit little-endian, signed or read as a word
  std::size_t off;
  static constexpr std::size_t len = 2;
};
template <class Tag> struct mbf_field {     // 8-byte Microsoft Binary Format double
  std::size_t off;
  static constexpr std::size_t len = 8;
};
template <class Tag> struct raw_field {     // bytes not interpreted
  std::size_t off, len;
};

// The eight bytes of an MBF double as they lie in a record.
using mbf_double_bytes = std::array<std::uint8_t, 8>;

// One row of a layout table: a field's name, its offset and width in bytes.
struct layout_row {
  std::string_view name;
  std::size_t off, len;
};

// A layout row for a field descriptor.
template <class F> constexpr layout_row row(std::string_view name, F f) { return {name, f.off, f.len}; }

// True when the rows cover bytes 0 to size - 1 in order, without gap or overlap.
constexpr bool layout_tiles(std::span<const layout_row> rows, std::size_t size) {
  std::size_t next = 0;
  for (const layout_row& r : rows) {
    if (r.off != next || r.len == 0) return false;
    next = r.off + r.len;
  }
  return next == size;
}

// A record of N raw bytes with typed access to the fields of its layout.
template <class Tag, std::size_t N> struct byte_record {
  static constexpr std::size_t size = N;
  std::array<std::uint8_t, N> bytes{};

  // The field's bytes as a text, padding included.
  std::string get(text_field<Tag> f) const {
    return std::string(bytes.begin() + f.off, bytes.begin() + f.off + f.len);
  }
  // Stores the text cut to the field's width and padded with spaces.
  void set(text_field<Tag> f, std::string_view text) {
    for (std::size_t i = 0; i < f.len; ++i)
      bytes[f.off + i] = i < text.size() ? static_cast<std::uint8_t>(text[i]) : ' ';
  }

  // True when the switch's first byte is '-'.
  bool get(switch_field<Tag> f) const { return bytes[f.off] == '-'; }
  // Stores "-1" for on, " 0" for off.
  void set(switch_field<Tag> f, bool on) {
    bytes[f.off] = on ? '-' : ' ';
    bytes[f.off + 1] = on ? '1' : '0';
  }

  char get(char_field<Tag> f) const { return static_cast<char>(bytes[f.off]); }
  void set(char_field<Tag> f, char c) { bytes[f.off] = static_cast<std::uint8_t>(c); }

  std::uint8_t get(byte_field<Tag> f) const { return bytes[f.off]; }
  void set(byte_field<Tag> f, std::uint8_t v) { bytes[f.off] = v; }

  // The field read as a signed 16-bit number.
  std::int16_t get(int16_field<Tag> f) const { return static_cast<std::int16_t>(word(f)); }
  // The field read as an unsigned 16-bit word.
  std::uint16_t word(int16_field<Tag> f) const {
    return static_cast<std::uint16_t>(bytes[f.off] | (bytes[f.off + 1] << 8));
  }
  // Stores the low 16 bits of the value, least significant byte first.
  void set(int16_field<Tag> f, int value) {
    const auto w = static_cast<std::uint16_t>(value);
    bytes[f.off] = static_cast<std::uint8_t>(w & 0xFF);
    bytes[f.off + 1] = static_cast<std::uint8_t>(w >> 8);
  }

  mbf_double_bytes get(mbf_field<Tag> f) const {
    mbf_double_bytes out{};
    std::copy_n(bytes.begin() + f.off, out.size(), out.begin());
    return out;
  }
  void set(mbf_field<Tag> f, const mbf_double_bytes& v) {
    std::copy(v.begin(), v.end(), bytes.begin() + f.off);
  }

  bool operator==(const byte_record&) const = default;
};

// The text cut to `max` characters, then every trailing character of code 32 or less removed.
inline std::string trimmed_text(std::string_view text, std::size_t max) {
  std::size_t end = std::min(text.size(), max);
  while (end > 0 && static_cast<unsigned char>(text[end - 1]) <= 32) --end;
  return std::string(text.substr(0, end));
}

}  // namespace vorla
