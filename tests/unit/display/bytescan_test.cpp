// SPDX-License-Identifier: MIT
#include "framework/conversation/bytescan.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vorla {
namespace {

// Texts of every length up to 50 (three loads and a tail), with stops at the places given; each
// scan is compared with a look at every byte on its own.
std::vector<std::size_t> stops_one_by_one(const std::string& text, std::size_t end) {
  std::vector<std::size_t> places;
  for (std::size_t p = 0; p < end; ++p)
    if (text[p] == '$' || text[p] == '@') places.push_back(p);
  return places;
}

std::vector<std::size_t> stops_scanned(const std::string& text, std::size_t end) {
  std::vector<std::size_t> places;
  for_each_byte<'$', '@'>(text.data(), text.size(), end,
                          [&places](std::size_t p) { places.push_back(p); });
  return places;
}

TEST(ByteScan, EveryPlaceOfOneOrTwoStopsInTextsOfEveryLength) {
  for (std::size_t size = 0; size <= 50; ++size) {
    for (std::size_t a = 0; a <= size; ++a) {
      for (std::size_t b = a; b <= size; ++b) {
        std::string text(size, 'x');
        if (a < size) text[a] = '$';
        if (b < size && b != a) text[b] = '@';
        for (std::size_t from = 0; from <= size; ++from) {
          std::size_t want = size;
          if (a >= from && a < size) want = a;
          else if (b >= from && b < size) want = b;
          ASSERT_EQ((find_first_byte<'$', '@'>(text.data(), size, from)), want)
              << "size " << size << " stops " << a << "," << b << " from " << from;
        }
        for (std::size_t end = 0; end <= size; ++end)
          ASSERT_EQ(stops_scanned(text, end), stops_one_by_one(text, end))
              << "size " << size << " stops " << a << "," << b << " end " << end;
      }
    }
  }
}

TEST(ByteScan, BytesBesideTheStopsAndEveryStopOfALongText) {
  // Bytes one off a stop, bytes with the high bit set and zero bytes are not stops.
  std::string text = std::string("#%?A\x80\xa4\xc0", 7) + std::string(1, '\0') + "\xff";
  text += text;
  EXPECT_EQ((find_first_byte<'$', '@'>(text.data(), text.size(), 0)), text.size());
  EXPECT_TRUE(stops_scanned(text, text.size()).empty());
  // A 255-byte text full of stops: every place is found.
  const std::string full(255, '@');
  EXPECT_EQ(stops_scanned(full, 255).size(), 255U);
  EXPECT_EQ((find_first_byte<'$', '@'>(full.data(), 255, 254)), 254U);
}

TEST(ByteScan, LaneBitsGatherTheLowBitOfEachByte) {
  using bytescan_detail::lane_bits;
  struct lanes_case {
    std::uint64_t lo, hi;
    unsigned want;
  };
  constexpr lanes_case cases[] = {
      {0, 0, 0},
      {0xff, 0, 0x0001},
      {0xff00000000000000, 0, 0x0080},
      {0, 0xff, 0x0100},
      {0, 0xff00000000000000, 0x8000},
      {0xffffffffffffffff, 0xffffffffffffffff, 0xffff},
      {0x00ff00ff00ff00ff, 0xff00ff00ff00ff00, 0xaa55},
  };
  for (const lanes_case& c : cases) EXPECT_EQ(lane_bits(c.lo, c.hi), c.want) << std::hex << c.want;
}

}  // namespace
}  // namespace vorla
