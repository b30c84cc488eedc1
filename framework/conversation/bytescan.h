// SPDX-License-Identifier: MIT
// A scan for a few given bytes in a text, sixteen bytes at a time: what macro expansion uses to
// find the marks that may begin a name, and the display loop to find where a run of ordinary
// bytes ends. Every load lies inside the text: the last bytes of a text of 16 or more are looked
// at in the 16 that end it (those already seen are dropped), a shorter text byte by byte.
//
// State: none.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace vorla {

namespace bytescan_detail {

inline constexpr std::size_t width = 16;

// Sixteen bytes side by side; compares of two give 0xFF in every lane where they are equal (SSE2
// on x86-64, NEON on arm64).
typedef unsigned char bytes16 __attribute__((vector_size(16)));
typedef char chars16 __attribute__((vector_size(16)));

// One bit per lane: bit i is the low bit of byte i of `lo` (lanes 0-7) and `hi` (lanes 8-15),
// whose bytes are each 0x00 or 0xFF. The multiply gathers the eight low bits into the top byte:
// byte i's bit moves to bit 56 + i, and no two partial products meet, so nothing carries.
constexpr unsigned lane_bits(std::uint64_t lo, std::uint64_t hi) {
  constexpr std::uint64_t low_bits = 0x0101010101010101;
  constexpr std::uint64_t gather = 0x0102040810204080;
  return static_cast<unsigned>(((lo & low_bits) * gather) >> 56) |
         (static_cast<unsigned>(((hi & low_bits) * gather) >> 56) << 8);
}

inline unsigned lane_bits(bytes16 equal) {
#if defined(__SSE2__)
  return static_cast<unsigned>(__builtin_ia32_pmovmskb128(reinterpret_cast<chars16>(equal)));
#else
  if constexpr (std::endian::native == std::endian::little) {
    std::uint64_t lo = 0;
    std::uint64_t hi = 0;
    std::memcpy(&lo, &equal, sizeof lo);
    std::memcpy(&hi, reinterpret_cast<const char*>(&equal) + sizeof lo, sizeof hi);
    return lane_bits(lo, hi);
  } else {
    unsigned bits = 0;
    for (std::size_t i = 0; i < width; ++i) bits |= (equal[i] & 1U) << i;
    return bits;
  }
#endif
}

// Bit i set when byte i of the sixteen at `at` is one of `stops`.
template <unsigned char... stops>
unsigned stops_at(const char* at) {
  bytes16 v;
  std::memcpy(&v, at, sizeof v);
  const auto equal = ((v == (bytes16{} + stops)) | ...);
  return lane_bits(reinterpret_cast<bytes16>(equal));
}

template <unsigned char... stops>
constexpr bool is_stop(char c) {
  return ((static_cast<unsigned char>(c) == stops) || ...);
}

// The stops among text[p, end) for p < end <= p + 16, as bits from bit 0 for text[p], read
// from sixteen bytes inside text[0, size) (size >= 16).
template <unsigned char... stops>
unsigned tail_stops(const char* text, std::size_t size, std::size_t p, std::size_t end) {
  const std::size_t base = p + width <= size ? p : size - width;
  const unsigned bits = stops_at<stops...>(text + base) >> (p - base);
  return end - p < width ? bits & ((1U << (end - p)) - 1) : bits;
}

}  // namespace bytescan_detail

// The place of the first byte of text[from, size) that is one of `stops`, or `size` when there
// is none (from <= size).
template <unsigned char... stops>
std::size_t find_first_byte(const char* text, std::size_t size, std::size_t from) {
  using namespace bytescan_detail;
  std::size_t p = from;
  if (size < width) {
    for (; p < size; ++p)
      if (is_stop<stops...>(text[p])) return p;
    return size;
  }
  for (; p + width <= size; p += width) {
    if (const unsigned bits = stops_at<stops...>(text + p); bits != 0)
      return p + static_cast<std::size_t>(std::countr_zero(bits));
  }
  if (p == size) return size;
  const unsigned bits = tail_stops<stops...>(text, size, p, size);
  return bits != 0 ? p + static_cast<std::size_t>(std::countr_zero(bits)) : size;
}

// visit(p) for every place p of text[0, end) holding one of `stops`, in order, where the text
// may be read up to `size` (end <= size).
template <unsigned char... stops, class Visit>
void for_each_byte(const char* text, std::size_t size, std::size_t end, Visit&& visit) {
  using namespace bytescan_detail;
  if (size < width) {
    for (std::size_t p = 0; p < end; ++p)
      if (is_stop<stops...>(text[p])) visit(p);
    return;
  }
  const auto each = [&visit](std::size_t base, unsigned bits) {
    for (; bits != 0; bits &= bits - 1) visit(base + static_cast<std::size_t>(std::countr_zero(bits)));
  };
  std::size_t p = 0;
  for (; p + width <= end; p += width) each(p, stops_at<stops...>(text + p));
  if (p < end) each(p, tail_stops<stops...>(text, size, p, end));
}

}  // namespace vorla
