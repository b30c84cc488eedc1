// SPDX-License-Identifier: MIT
// The sysop terminal's key decoder fed any bytes, whole and in pieces of random size as a
// terminal delivers them: with no more bytes to come everything is consumed, the keys are
// well formed (every 0 is followed by a non-zero scan code), and the pieces give the same keys
// as the whole, so a sequence split by a read is never taken for other keys.
//
// Input: the terminal's bytes, then (from the input's end) the piece sizes.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "host/terminal.h"

using namespace vorla;

namespace {

void check_keys(const std::vector<std::uint8_t>& keys) {
  for (std::size_t i = 0; i < keys.size(); ++i) {
    if (keys[i] != 0) continue;
    FUZZ_CHECK(i + 1 < keys.size() && keys[i + 1] != 0);
    ++i;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  std::vector<std::size_t> pieces(in.ConsumeIntegralInRange<std::size_t>(0, 16));
  for (std::size_t& p : pieces) p = in.ConsumeIntegralInRange<std::size_t>(1, 64);
  const std::string bytes = in.ConsumeRemainingBytesAsString();

  std::vector<std::uint8_t> whole;
  FUZZ_CHECK(host_decode_keys(bytes, true, whole) == bytes.size());
  check_keys(whole);
  FUZZ_CHECK(whole.size() <= 2 * bytes.size());

  // As the terminal reads them: bytes wait until they form whole keys, then the rest is taken
  // once nothing more arrives.
  std::vector<std::uint8_t> split;
  std::string pending;
  std::string_view rest = bytes;
  std::size_t next = 0;
  while (!rest.empty()) {
    const std::size_t n =
        pieces.empty() ? rest.size() : std::min(rest.size(), pieces[next++ % pieces.size()]);
    pending.append(rest.substr(0, n));
    rest.remove_prefix(n);
    const std::size_t used = host_decode_keys(pending, false, split);
    FUZZ_CHECK(used <= pending.size());
    pending.erase(0, used);
  }
  FUZZ_CHECK(host_decode_keys(pending, true, split) == pending.size());
  FUZZ_CHECK(split == whole);
  return 0;
}
