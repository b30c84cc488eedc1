// SPDX-License-Identifier: MIT
#include "framework/base/user.h"

#include "framework/base/util.h"

namespace vorla {

// Holds the process's one live user record and turns raw record fields into the values and texts
// the door works with, mostly from arguments, so that a record other than the live one can be
// examined too.
user_state user;

void user_reset() { user = user_state{}; }

std::string yymmdd(const host_time& t) {
  return two_digits(t.year % 100) + two_digits(t.month) + two_digits(t.day);
}

std::string today_yymmdd() { return yymmdd(host_local_time()); }

std::int16_t user_security_of(const user_record& rec, bool subscription_mode,
                              std::string_view today) {
  // Both dates are YYMMDD, so comparing them as text orders them by year, month and day: "240105"
  // is below "240106" and selects expired_security.
  const std::string expires = rec.get(user_field::expire_date);
  if (subscription_mode && expires[0] != '0' && expires < today)
    return rec.get(user_field::expired_security);
  return rec.get(user_field::security);
}

std::int16_t conference_number_of(const user_record& rec, int max_conference) {
  constexpr std::uint8_t in_word = 255;  // the number is held in last_conference_word
  const std::uint8_t last = rec.get(user_field::last_conference);
  // With 255 in the byte and 300 in the word the number is 300; a max_conference of 299 then turns
  // it into 0.
  const int number = last == in_word ? rec.get(user_field::last_conference_word) : last;
  if (number < 0 || number > max_conference) return 0;
  return static_cast<std::int16_t>(number);
}

void user_derive(user_state& state, bool subscription_mode, int max_conference,
                 std::string_view today) {
  // These are stored copies: a later change to the record's fields does not reach them until this
  // runs again.
  state.user_security = user_security_of(state.user_rec, subscription_mode, today);
  state.conference_number = conference_number_of(state.user_rec, max_conference);
}

std::string format_date(std::string_view yymmdd_text) {
  std::string out = "  -  -  ";
  // Source positions in YYMMDD for each character of MM-DD-YY.
  constexpr int from[8] = {2, 3, -1, 4, 5, -1, 0, 1};
  // "240315" becomes "03-15-24", and "2403" becomes "03-  -24".
  for (std::size_t i = 0; i < out.size(); ++i)
    if (from[i] >= 0 && static_cast<std::size_t>(from[i]) < yymmdd_text.size())
      out[i] = yymmdd_text[static_cast<std::size_t>(from[i])];
  return out;
}

std::string format_kbytes(const mbf_double_bytes& bytes) {
  // The division drops the remainder, so 1536 bytes give "1k".
  return long_str(mbf_double_to_long(bytes) / 1024) + "k";
}

bool is_expert(const user_record& rec) { return rec.get(user_field::expert) == 'Y'; }

bool is_expert() { return is_expert(user.user_rec); }

}  // namespace vorla
