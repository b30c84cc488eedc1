// SPDX-License-Identifier: MIT
// The 400-byte user record as it lies in a user file, with any bytes in it: the security and
// conference derived at load under every subscription switch, conference limit and date, the
// date and size texts of its fields, and its byte counts through the MBF conversions.
//
// Input: the record's 400 bytes (zeros where the input is shorter); then, when present, one byte
// for the subscription switch, two for max_conference and six for today's date.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>

#include "framework/base/user.h"
#include "framework/base/util.h"
#include "fuzz_support.h"

using namespace vorla;

namespace {

void check_date(const std::string& yymmdd_text) {
  const std::string d = format_date(yymmdd_text);
  FUZZ_CHECK(d.size() == 8 && d[2] == '-' && d[5] == '-');
  FUZZ_CHECK(d.substr(0, 2) == yymmdd_text.substr(2, 2));
  FUZZ_CHECK(d.substr(6, 2) == yymmdd_text.substr(0, 2));
}

void check_count(const mbf_double_bytes& b) {
  const std::string k = format_kbytes(b);
  FUZZ_CHECK(k.size() >= 2 && k.back() == 'k');
  const std::size_t digits_from = k[0] == '-' ? 1 : 0;
  FUZZ_CHECK(k.size() - 1 > digits_from);
  for (std::size_t i = digits_from; i + 1 < k.size(); ++i) FUZZ_CHECK(k[i] >= '0' && k[i] <= '9');

  // A count read back from its MBF form is the same count: the conversion keeps every bit
  // the reading uses.
  const double r = mbf_double_to_real(b);
  FUZZ_CHECK(std::isfinite(r));
  const mbf_double_bytes again = real_to_mbf_double(r);
  FUZZ_CHECK(mbf_double_to_real(again) == r);
  FUZZ_CHECK(format_kbytes(again) == k);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  user_record rec;
  std::copy_n(data, std::min(size, user_rec_size), rec.bytes.begin());
  const std::uint8_t* rest = data + std::min(size, user_rec_size);
  std::size_t rest_size = size - std::min(size, user_rec_size);

  bool subscription = true;
  int max_conference = 0;
  std::string today = "240305";
  if (rest_size >= 1) {
    subscription = (rest[0] & 1) != 0;
    ++rest, --rest_size;
  }
  if (rest_size >= 2) {
    max_conference = static_cast<std::int16_t>(rest[0] | (rest[1] << 8));
    rest += 2, rest_size -= 2;
  }
  if (rest_size >= 1) today.assign(reinterpret_cast<const char*>(rest), std::min<std::size_t>(rest_size, 6));

  user_state state;
  state.user_rec = rec;
  user_derive(state, subscription, max_conference, today);
  FUZZ_CHECK(state.user_security == rec.get(user_field::security) ||
             state.user_security == rec.get(user_field::expired_security));
  if (!subscription) FUZZ_CHECK(state.user_security == rec.get(user_field::security));
  FUZZ_CHECK(state.conference_number >= 0);
  FUZZ_CHECK(state.conference_number == 0 || state.conference_number <= max_conference);
  FUZZ_CHECK(state.user_rec == rec);  // deriving changes nothing in the record

  check_date(rec.get(user_field::last_date_on));
  check_date(rec.get(user_field::scan_date));
  check_date(rec.get(user_field::expire_date));
  (void)format_date(today);
  check_count(rec.get(user_field::day_bytes));
  check_count(rec.get(user_field::dl_bytes));
  check_count(rec.get(user_field::ul_bytes));
  FUZZ_CHECK(is_expert(rec) == (rec.bytes[user_field::expert.off] == 'Y'));

  // Writing a field back as read leaves the record's bytes as they were.
  user_record copy = rec;
  copy.set(user_field::city, copy.get(user_field::city));
  copy.set(user_field::last_time_on, copy.get(user_field::last_time_on));
  copy.set(user_field::minutes_today, copy.get(user_field::minutes_today));
  copy.set(user_field::dl_bytes, copy.get(user_field::dl_bytes));
  FUZZ_CHECK(copy == rec);
  return 0;
}
