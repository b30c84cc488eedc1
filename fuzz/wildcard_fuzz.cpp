// SPDX-License-Identifier: MIT
// The file security table's wildcard matcher, given any pattern and any name, and then a name
// against patterns made from it: the name itself in upper case, with characters turned into
// "?" and a run of characters turned into "*", each of which must match (a "*" stands for one
// character or more at the end, and for any run, even none, before more pattern).
//
// Input: the name, the pattern and the changes (see FuzzedDataProvider).
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>

#include "framework/conversation/filecheck.h"
#include "fuzz_support.h"

using namespace vorla;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  const std::string name = in.ConsumeRandomLengthString(20);
  const std::string pattern = in.ConsumeRandomLengthString(20);
  (void)wildcard_match(pattern, name);
  FUZZ_CHECK(wildcard_match("*.*", name));

  // A name without blanks or wildcards in its first 12 characters (the ones compared), and the
  // same characters upper-cased, as a pattern has them.
  std::string clean = name;
  for (std::size_t i = 0; i < std::min(clean.size(), wildcard_name_max); ++i) {
    if (clean[i] == ' ' || clean[i] == '*' || clean[i] == '?') clean[i] = '_';
  }
  std::string upper = clean.substr(0, wildcard_name_max);
  for (char& c : upper) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  if (upper.empty()) return 0;
  std::string made = upper;
  for (int n = in.ConsumeIntegralInRange<int>(0, 3); n > 0; --n) {
    made[in.ConsumeIntegralInRange<std::size_t>(0, made.size() - 1)] = '?';
  }
  if (in.ConsumeBool()) {
    const std::size_t from = in.ConsumeIntegralInRange<std::size_t>(0, made.size() - 1);
    const std::size_t length = in.ConsumeIntegralInRange<std::size_t>(1, made.size() - from);
    made.replace(from, length, "*");
  }
  if (made == "*." || made == "*.*") return 0;  // the two shortcuts have rules of their own
  FUZZ_CHECK(wildcard_match(upper, clean));
  FUZZ_CHECK(wildcard_match(std::string(upper.size(), '?'), clean));
  FUZZ_CHECK(wildcard_match(made, clean));
  return 0;
}
