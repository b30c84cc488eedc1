// SPDX-License-Identifier: MIT
#include "framework/base/filter.h"

#include <gtest/gtest.h>

#include "framework/base/config.h"

namespace vorla {
namespace {

// The bytes that pass, listed independently of the refused ranges the filter is built from.
bool listed_as_passing(int c) {
  return c == 8 || c == 9 || c == 13 || c == 27 || c == 28 || c == 29 || c == 31 ||
         (c >= 32 && c <= 127) || (c >= 169 && c <= 223) || (c >= 247 && c <= 250);
}

TEST(FilterChar, EveryByteOfTheTable) {
  pcbdat_reset();
  for (int c = 0; c < 256; ++c) {
    const auto b = static_cast<std::uint8_t>(c);
    EXPECT_EQ(filter_char(b), listed_as_passing(c) ? b : 0) << c;
    EXPECT_EQ(filter_char(b, true), b) << c;
  }
}

TEST(FilterChar, PcbdatSwitchTurnsTheFilterOff) {
  pcbdat_reset();
  EXPECT_EQ(filter_char(7), 0);
  EXPECT_EQ(filter_char(12), 0);
  EXPECT_EQ(filter_char(8), 8);
  EXPECT_EQ(filter_char(13), 13);
  pcbdat.no_filter = true;
  EXPECT_EQ(filter_char(7), 7);
  EXPECT_EQ(filter_char(0), 0);
  // Puts the shared switch back, so a later test does not run unfiltered.
  pcbdat_reset();
}

}  // namespace
}  // namespace vorla
