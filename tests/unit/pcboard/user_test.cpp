// SPDX-License-Identifier: MIT
#include "framework/base/user.h"

#include <gtest/gtest.h>

#include <string>

namespace vorla {
namespace {

using namespace std::string_literals;
namespace f = user_field;

// A user record written field by field; the byte counts are MBF doubles worked out by hand.
const std::string golden =
    "JOHN MILLER              "s            // PCBoard's name (not interpreted)
    "Springfield, IL         "s             // city
    "SECRET      "s                         // password
    "217-555-0142 "s "217-555-0199 "s       // data_phone, home_phone
    "240304"s "14:05"s                      // last_date_on, last_time_on
    "Y"s                                    // expert
    "Z\x01"s                                // not interpreted
    "240301"s                               // scan_date
    "\x14"s                                 // security 20
    "\x2a\x01"s                             // times_on 298
    "\x17"s                                 // page_length 23
    "\x05\x00"s "\x0c\x00"s                 // uploads 5, downloads 12
    "\xff\xff\x00\x00\x00\x00\x48\x91"s     // day_bytes 102400 (+ low bytes that are ignored)
    "Likes the BBS lists           "s       // comment1
    "Sysop's note                  "s       // comment2
    "\x2d\x00"s                             // minutes_today 45
    "241231"s                               // expire_date
    "\x0a"s                                 // expired_security 10
    "\xff"s                                 // last_conference: see the word
    "ABCDEFGHIJKLMNO"s                      // not interpreted
    "\x00\x00\x00\x00\x00\x80\x3b\x95"s     // dl_bytes 1536000 = 1500k
    "\x00\x00\x00\x00\x00\x00\x00\x00"s     // ul_bytes 0
    + std::string(169, '\x5a') +            // not interpreted
    "\x04"s                                 // conf_value 4
    "\x07"s                                 // file_number 7
    "\x99"s                                 // not interpreted
    "\x00\x02"s                             // kbytes_extra 512
    "\x03\x00"s;                            // last_conference_word 3

// Copies golden.size() bytes with no bound of its own, so golden must never grow longer than
// rec.bytes. Callers get their own copy and can change it without affecting other tests.
user_record golden_record() {
  user_record rec;
  std::copy(golden.begin(), golden.end(), rec.bytes.begin());
  return rec;
}

TEST(UserRecord, GoldenRecordReadsFieldByField) {
  // ASSERT rather than EXPECT: a wrong length ends this test before golden_record() copies
  // anything, and one missing byte would shift every field after it.
  ASSERT_EQ(golden.size(), user_rec_size);
  const user_record rec = golden_record();
  // Text fields come back at full width with their trailing blanks, so the expected strings need
  // the padding too.
  EXPECT_EQ(rec.get(f::city), "Springfield, IL         ");
  EXPECT_EQ(rec.get(f::password), "SECRET      ");
  EXPECT_EQ(rec.get(f::data_phone), "217-555-0142 ");
  EXPECT_EQ(rec.get(f::home_phone), "217-555-0199 ");
  EXPECT_EQ(rec.get(f::last_date_on), "240304");
  EXPECT_EQ(rec.get(f::last_time_on), "14:05");
  EXPECT_TRUE(is_expert(rec));
  EXPECT_EQ(rec.get(f::scan_date), "240301");
  EXPECT_EQ(rec.get(f::security), 20);
  // Words are stored low byte first: 0x2a + 0x01 * 256 = 42 + 256 = 298.
  EXPECT_EQ(rec.get(f::times_on), 298);
  EXPECT_EQ(rec.get(f::page_length), 23);
  EXPECT_EQ(rec.get(f::uploads), 5);
  EXPECT_EQ(rec.get(f::downloads), 12);
  // The last byte is the exponent: 0x91 - 129 = 16. The byte before it, 0x48, gives 1 + 72/128 =
  // 1.5625, and 1.5625 * 65536 = 102400 bytes, or 100k.
  EXPECT_EQ(format_kbytes(rec.get(f::day_bytes)), "100k");
  EXPECT_EQ(rec.get(f::comment1), "Likes the BBS lists           ");
  EXPECT_EQ(rec.get(f::comment2), "Sysop's note                  ");
  EXPECT_EQ(rec.get(f::minutes_today), 45);
  EXPECT_EQ(rec.get(f::expire_date), "241231");
  EXPECT_EQ(rec.get(f::expired_security), 10);
  // The byte must read as unsigned: a signed read of 0xff would give -1, and the test for 255 that
  // selects the word would fail.
  EXPECT_EQ(rec.get(f::last_conference), 255);
  EXPECT_EQ(format_kbytes(rec.get(f::dl_bytes)), "1500k");
  EXPECT_EQ(format_kbytes(rec.get(f::ul_bytes)), "0k");
  EXPECT_EQ(rec.get(f::conf_value), 4);
  EXPECT_EQ(rec.get(f::file_number), 7);
  EXPECT_EQ(rec.get(f::kbytes_extra), 512);
  EXPECT_EQ(rec.get(f::last_conference_word), 3);
  EXPECT_EQ(format_date(rec.get(f::last_date_on)), "03-04-24");
}

// Compares the whole record with a patched copy of golden, so a set() that writes too wide or at
// the wrong offset shows up even in bytes no field covers.
TEST(UserRecord, ExitChangesTouchOnlyTheirFields) {
  user_record rec = golden_record();
  rec.set(f::last_date_on, "240305");
  rec.set(f::last_time_on, "23:50");
  rec.set(f::minutes_today, 11);
  rec.set(f::security, 0);  // lock-out
  std::string expected = golden;
  // The numbers are offsets from the start of the record. Each replacement is as long as what it
  // replaces, which keeps the later offsets valid.
  expected.replace(87, 6, "240305");
  expected.replace(93, 5, "23:50");
  // The s suffix matters: without it the literal would end at its zero byte and replace two bytes
  // with one.
  expected.replace(183, 2, "\x0b\x00"s);
  expected[107] = '\0';
  EXPECT_EQ(std::string(rec.bytes.begin(), rec.bytes.end()), expected);
}

TEST(UserRecord, SecurityWithSubscriptionExpiry) {
  struct expiry_case {
    const char* what;
    bool subscription_mode;
    const char* expire_date;
    const char* today;
    int security;
  };
  // The date must lie strictly before today to count as expired: "240304" < "240305" gives the
  // record's expired_security, 10, while equal dates keep 20. As text "991231" sorts after
  // "240305", so it is still ahead. "010101" sorts before it, yet its leading '0' means no expiry.
  constexpr expiry_case cases[] = {
      {"no expiry date", true, "000000", "240305", 20},
      {"expires today: not yet", true, "240305", "240305", 20},
      {"expired yesterday", true, "240304", "240305", 10},
      {"expires tomorrow", true, "240306", "240305", 20},
      {"subscriptions off", false, "240304", "240305", 20},
      {"dates compare as text", true, "991231", "240305", 20},
      {"'0' first never expires", true, "010101", "240305", 20},
  };
  // One record serves all cases. Only expire_date changes between them, so 20 and 10 always come
  // from golden's security and expired_security.
  user_record rec = golden_record();
  for (const expiry_case& c : cases) {
    rec.set(f::expire_date, c.expire_date);
    EXPECT_EQ(user_security_of(rec, c.subscription_mode, c.today), c.security) << c.what;
  }
}

TEST(UserRecord, ConferenceNumber) {
  struct conference_case {
    std::uint8_t last_conference;
    int word;
    int max_conference;
    int conference_number;
  };
  // Only 255 sends the lookup to the word: 254 is used as it stands, and 0 ignores the 9 in the
  // word. Whichever source is used, a number outside 0 to max_conference becomes 0.
  constexpr conference_case cases[] = {
      {0, 9, 0, 0},
      {2, 9, 0, 0},      // above max_conference
      {2, 9, 5, 2},
      {255, 3, 0, 0},    // the word, still above max_conference
      {255, 3, 5, 3},
      {255, -1, 5, 0},   // below 0
      {254, 0, 300, 254},
  };
  user_record rec = golden_record();
  for (const conference_case& c : cases) {
    rec.set(f::last_conference, c.last_conference);
    rec.set(f::last_conference_word, c.word);
    EXPECT_EQ(conference_number_of(rec, c.max_conference), c.conference_number)
        << int{c.last_conference} << " " << c.word << " " << c.max_conference;
  }

  // Runs both rules through user_derive: golden's "241231" is before "250101", so security drops
  // to 10, and its conference word 3 is above the maximum of 0, so the number becomes 0.
  user_state state;
  state.user_rec = golden_record();
  user_derive(state, true, 0, "250101");
  EXPECT_EQ(state.user_security, 10);
  EXPECT_EQ(state.conference_number, 0);
}

TEST(UserRecord, DatesAndSizes) {
  EXPECT_EQ(yymmdd(host_time{2024, 3, 5, 9, 7, 0, 0}), "240305");
  EXPECT_EQ(yymmdd(host_time{2000, 12, 31, 0, 0, 0, 0}), "001231");
  EXPECT_EQ(format_date("991231"), "12-31-99");
  // Positions are fixed as year, month, day, so text that stops early leaves blanks for the
  // missing part and the width stays at eight.
  EXPECT_EQ(format_date("2403"), "03-  -24");
  EXPECT_EQ(format_date(""), "  -  -  ");

  // The test clock stays set for whatever runs next, so it must be put back. The EXPECT between
  // does not stop the test on failure, so the real clock returns either way.
  host_clock_use_test(host_time{2024, 3, 5, 23, 59, 0, 0});
  EXPECT_EQ(today_yymmdd(), "240305");
  host_clock_use_real();

  // 1023 bytes are not a kilobyte; 2 GB and more stay at the 32-bit limit.
  mbf_double_bytes b1023{0, 0, 0, 0, 0, 0xc0, 0x7f, 0x8a};  // 1023 = 1.998046875 * 2^9
  EXPECT_EQ(format_kbytes(b1023), "0k");
  mbf_double_bytes b1024{0, 0, 0, 0, 0, 0, 0x00, 0x8b};
  EXPECT_EQ(format_kbytes(b1024), "1k");
  mbf_double_bytes huge{0, 0, 0, 0, 0, 0, 0x00, 0xa1 + 8};  // 2^40
  // The limit is 2^31 - 1 = 2147483647 bytes, and dividing by 1024 with the fraction dropped gives
  // 2097151.
  EXPECT_EQ(format_kbytes(huge), "2097151k");

  // Only a capital 'Y' counts as expert.
  user_record rec;
  rec.set(f::expert, 'y');
  EXPECT_FALSE(is_expert(rec));
  // is_expert() without an argument reads the global user. It is reset first so nothing left by
  // another test counts, and again afterwards so the 'Y' does not leak out.
  user_reset();
  user.user_rec.set(f::expert, 'Y');
  EXPECT_TRUE(is_expert());
  user_reset();
  EXPECT_EQ(user, user_state{});
  EXPECT_FALSE(is_expert());
}

}  // namespace
}  // namespace vorla
