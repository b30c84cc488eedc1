// SPDX-License-Identifier: MIT
// The filter of bytes bound for the sysop's terminal fed any bytes, whole and in pieces of
// random size: the pieces give what the whole gives, and what comes out never holds the start
// of a control string (ESC and P, X, ], ^ or _) nor a C1 control encoded in UTF-8, however the
// input tries to build one from what is left around a dropped part.
//
// Input: piece sizes first, then the bytes.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "host/control_filter.h"

using namespace vorla;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  std::vector<std::size_t> pieces(in.ConsumeIntegralInRange<std::size_t>(0, 16));
  for (std::size_t& p : pieces) p = in.ConsumeIntegralInRange<std::size_t>(1, 64);
  const std::string bytes = in.ConsumeRemainingBytesAsString();

  host_control_filter whole_state;
  const std::string whole = host_filter_controls(whole_state, bytes);
  FUZZ_CHECK(whole.size() <= bytes.size());
  for (std::size_t i = 0; i + 1 < whole.size(); ++i) {
    const auto a = static_cast<unsigned char>(whole[i]);
    const auto b = static_cast<unsigned char>(whole[i + 1]);
    if (a == 0x1B) {
      FUZZ_CHECK(b != 'P' && b != 'X' && b != ']' && b != '^' && b != '_' && b != '\\');
      FUZZ_CHECK(b != 0x1B);
    }
    if (a == 0xC2) FUZZ_CHECK(b < 0x80 || b > 0x9F);
  }

  host_control_filter split_state;
  std::string split;
  std::size_t at = 0, next = 0;
  while (at < bytes.size()) {
    const std::size_t n = pieces.empty() ? bytes.size() - at
                                         : std::min(bytes.size() - at, pieces[next++ % pieces.size()]);
    split += host_filter_controls(split_state, std::string_view(bytes).substr(at, n));
    at += n;
  }
  FUZZ_CHECK(split == whole);
  FUZZ_CHECK(split_state == whole_state);
  return 0;
}
