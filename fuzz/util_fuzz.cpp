// SPDX-License-Identifier: MIT
// The text and number routines that turn what the files hold into what is shown: digit values,
// commas, replacements, padding, trimming, paths, fixed-point texts and the MBF conversions,
// each given any bytes and any widths. Every result keeps to its stated length, the commas
// come out again to leave the digits, and numbers survive their MBF form.
//
// Input: texts and numbers taken in turn (see FuzzedDataProvider).
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>

#include "framework/base/util.h"
#include "host/fs.h"
#include "fuzz_support.h"

using namespace vorla;

namespace {

bool has_lower(const std::string& s) {
  return std::any_of(s.begin(), s.end(), [](char c) { return c >= 'a' && c <= 'z'; });
}

void check_texts(FuzzedDataProvider& in) {
  const std::string a = in.ConsumeRandomLengthString(300);
  const std::string b = in.ConsumeRandomLengthString(40);
  const std::string c = in.ConsumeRandomLengthString(300);
  const int width = in.ConsumeIntegralInRange<int>(-5, 300);

  (void)digits_value(a);
  (void)int_value(a);
  (void)word_value(a);

  const std::string commas = insert_commas(a);
  FUZZ_CHECK(commas.size() <= 128);
  if (a.find(',') == std::string::npos && commas.size() < 128) {
    std::string bare = commas;
    bare.erase(std::remove(bare.begin(), bare.end(), ','), bare.end());
    FUZZ_CHECK(bare == a.substr(0, 128));
  }

  std::string replaced = a.substr(0, 255);
  replace_text(replaced, b, c);
  FUZZ_CHECK(replaced.size() <= 255);

  FUZZ_CHECK(pad_to(a, width).size() == static_cast<std::size_t>(std::clamp(width, 0, 80)));

  std::string t = a;
  trim_left(t);
  FUZZ_CHECK(t.empty() || static_cast<unsigned char>(t.front()) > 32);
  trim_right(t);
  FUZZ_CHECK(t.empty() || static_cast<unsigned char>(t.back()) > 32);
  std::string u = a;
  upper_case(u);
  FUZZ_CHECK(u.size() == a.size() && !has_lower(u));

  const int pos = char_pos(b.empty() ? 'x' : b[0], a);
  FUZZ_CHECK(pos >= 0 && static_cast<std::size_t>(pos) <= a.size());

  // A DOS path is upper-cased and cut at 50 characters; a host directory is kept whole and in
  // its case, and only what is joined to it is upper-cased.
  const bool host_a = host_path_is_native(a);
  const std::string joined = path_join(a, b);
  const std::string joined3 = path_join3(a, b, c);
  if (host_a) {
    FUZZ_CHECK(joined.compare(0, a.size(), a) == 0 &&
               !has_lower(joined.substr(joined.size() - b.size())));
    FUZZ_CHECK(joined3 == a + joined3.substr(a.size()) &&
               joined3.size() == a.size() + b.size() + c.size() &&
               !has_lower(joined3.substr(a.size())));
  } else {
    FUZZ_CHECK(joined.size() <= 50 && !has_lower(joined));
    FUZZ_CHECK(joined3.size() <= 50 && !has_lower(joined3));
    FUZZ_CHECK(directory_part(a).size() <= 50);
  }
  FUZZ_CHECK(file_name_part(a).find('/') == std::string::npos);
}

void check_numbers(FuzzedDataProvider& in) {
  std::array<std::uint8_t, 4> single{};
  std::array<std::uint8_t, 8> dbl{};
  for (auto& x : single) x = in.ConsumeIntegral<std::uint8_t>();
  for (auto& x : dbl) x = in.ConsumeIntegral<std::uint8_t>();
  const int width = in.ConsumeIntegralInRange<int>(-5, 300);
  const int decimals = in.ConsumeIntegralInRange<int>(-5, 30);
  const double value = in.ConsumeFloatingPoint<double>();
  const std::int32_t whole = in.ConsumeIntegral<std::int32_t>();

  // A single read from its bytes and written back reads as the same number.
  const double s = mbf_single_to_real(single);
  FUZZ_CHECK(std::isfinite(s));
  FUZZ_CHECK(mbf_single_to_real(real_to_mbf_single(s)) == s);
  (void)mbf_single_to_long(single);
  FUZZ_CHECK(!mbf_single_str(single).empty());

  const double d = mbf_double_to_real(dbl);
  FUZZ_CHECK(std::isfinite(d));
  (void)mbf_double_to_long(dbl);
  FUZZ_CHECK(mbf_double_to_long(long_to_mbf_double(whole)) == whole);
  (void)real_to_mbf_double(value);
  (void)real_to_mbf_single(value);

  const std::string text = real_str(value, width, decimals);
  FUZZ_CHECK(!text.empty() && text.size() < 400);
  FUZZ_CHECK(text.size() >= static_cast<std::size_t>(std::clamp(width, 0, 255)));
  FUZZ_CHECK(insert_commas(long_str(whole)).size() <= 15);
  FUZZ_CHECK(int_str(static_cast<std::int16_t>(whole)).size() <= 6);
  FUZZ_CHECK(word_str(static_cast<std::uint16_t>(whole)).size() <= 5);
  FUZZ_CHECK(hex_word(static_cast<std::uint16_t>(whole)).size() == 4);
  FUZZ_CHECK(two_digits(whole % 100).size() == 2);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  check_numbers(in);
  check_texts(in);
  return 0;
}
