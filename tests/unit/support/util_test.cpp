// SPDX-License-Identifier: MIT
#include "framework/base/util.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <string>

#include "host/clock.h"
#include "host/wait.h"

namespace vorla {
namespace {

// Checks small helpers for clock readings, number texts, Microsoft Binary Format, strings and
// paths against fixed expected values. Most tests loop over a table of input and result, and each
// failure prints the failing input or case name. Tests of time first put a chosen moment on the
// test clock, so delays advance that clock and the results don't depend on when the run happens.
// SetUp and TearDown reset the helper and wait state on both sides of a test. The real clock comes
// back in TearDown, which also runs when a failed ASSERT leaves a test early.
class UtilTest : public ::testing::Test {
 protected:
  void SetUp() override {
    util_reset();
    host_wait_reset();
  }
  void TearDown() override {
    host_clock_use_real();
    host_wait_reset();
    util_reset();
  }
};

using mbf4 = std::array<std::uint8_t, 4>;
using mbf8 = std::array<std::uint8_t, 8>;

// ---- time and date on the test clock ----

TEST_F(UtilTest, DateAndTimeTexts) {
  struct clock_case {
    // Fields run year, month, day, hour, minute, second, hundredths; the last one shows up in
    // msec_of_day but not in these texts.
    host_time t;
    const char* date;
    const char* time;
    const char* day;
    const char* month;
    const char* year;
  };
  const clock_case cases[] = {
      {{2024, 3, 5, 9, 7, 3, 45}, "03-05-24", "09:07", "05", "03", "24"},
      {{1991, 12, 31, 23, 59, 59, 99}, "12-31-91", "23:59", "31", "12", "91"},
      {{2000, 1, 1, 0, 0, 0, 0}, "01-01-00", "00:00", "01", "01", "00"},
  };
  for (const auto& c : cases) {
    host_clock_use_test(c.t);
    EXPECT_EQ(system_date(), c.date);
    EXPECT_EQ(system_time(), c.time);
    EXPECT_EQ(date_day(), c.day);
    EXPECT_EQ(date_month(), c.month);
    EXPECT_EQ(date_year(), c.year);
  }
}

TEST_F(UtilTest, ClockReadingsOfTheDay) {
  host_clock_use_test({2024, 3, 5, 9, 7, 3, 45});
  EXPECT_EQ(seconds_of_day(), 9 * 3600 + 7 * 60 + 3);
  // Hundredths become milliseconds times ten: 45 adds 450, giving 32,823,450. The last reading a
  // day can have is therefore 86,399,990, ten short of a full day.
  EXPECT_EQ(msec_of_day(), (9 * 3600 + 7 * 60 + 3) * 1000 + 450);
  EXPECT_EQ(minutes_of_day(), 9 * 60 + 7);
  host_clock_use_test({2024, 3, 5, 23, 59, 59, 99});
  EXPECT_EQ(msec_of_day(), 86'399'990);
}

// Longer numbers lose their leading digits rather than widening the text: 124 gives "24", as a
// year's last two digits would.
TEST_F(UtilTest, TwoDigitsKeepsTheLastTwo) {
  const std::pair<int, const char*> cases[] = {{0, "00"}, {7, "07"}, {42, "42"}, {124, "24"}, {99, "99"}};
  for (const auto& [n, text] : cases) EXPECT_EQ(two_digits(n), text) << n;
}

// Kept at namespace scope so that the plain function below can reach it. The fixture doesn't reset
// it, so the test zeroes it before use.
int service_calls = 0;
void count_service() { ++service_calls; }

TEST_F(UtilTest, GiveUpTimeIsOneShortSliceAndServicesThePort) {
  host_clock_use_test({2024, 3, 5, 12, 0, 0, 0});
  service_calls = 0;
  set_idle_service(count_service);
  const auto before = host_monotonic_ms();
  give_up_time();
  // The slice is measured on the monotonic clock and must match exactly, so give_up_time may wait
  // once and no more. The single service call goes with that one slice.
  EXPECT_EQ(host_monotonic_ms() - before, give_up_slice_ms);
  EXPECT_EQ(service_calls, 1);
}

TEST_F(UtilTest, DelayWaitsOnTheTestClock) {
  for (const int ms : {0, 5, 25, 1000, 3000}) {
    // Noon is set again for each case, so the waits don't add up and none comes near midnight.
    host_clock_use_test({2024, 3, 5, 12, 0, 0, 0});
    const auto start = msec_of_day();
    delay_ms(ms);
    const auto waited = msec_of_day() - start;
    // Strictly greater: even a delay of 0 must see the clock move. A delay of 25 has to end
    // between 26 and 45 ms after its start.
    EXPECT_GT(waited, ms) << ms;
    EXPECT_LE(waited, ms + 20) << ms;
  }
}

// msec_of_day starts again at 0 at midnight, so a target of 86,399,500 + 10,000 would never be
// reached. The delay has to notice the new day and stop after about half a second instead of ten.
TEST_F(UtilTest, DelayAcrossMidnightEndsAtMidnight) {
  host_clock_use_test({2024, 3, 5, 23, 59, 59, 50});
  delay_ms(10'000);
  EXPECT_LT(msec_of_day(), 100);
  EXPECT_EQ(system_date(), "03-06-24");
}

TEST_F(UtilTest, DelayEndsWhileALineStaysReadable) {
  int fds[2];
  // ASSERT rather than EXPECT: without a pipe the two descriptors hold no usable values for the
  // lines below.
  ASSERT_EQ(pipe(fds), 0);
  ASSERT_EQ(write(fds[1], "x", 1), 1);  // never read: the descriptor stays ready
  host_wait_watch(fds[0]);
  host_clock_use_test({2024, 3, 5, 12, 0, 0, 0});
  // A wait that returns at once for a ready descriptor must not cut the delay short or keep the
  // test clock from advancing; the full 100 ms still have to pass.
  const auto start = msec_of_day();
  delay_ms(100);
  EXPECT_GT(msec_of_day() - start, 100);
  close(fds[0]);
  close(fds[1]);
}

// ---- numbers ----

TEST_F(UtilTest, DigitsValueTakesDigitsOnly) {
  // Digits are gathered from anywhere in the text and everything else is skipped, so "12a3" reads
  // as 123 and the minus sign of "-12" is lost.
  const std::pair<const char*, std::int32_t> cases[] = {
      {"Node 12a3", 123}, {"-12", 12}, {"no digits", 0}, {"", 0}, {"007", 7}, {"2147483647", 2147483647},
  };
  for (const auto& [text, v] : cases) EXPECT_EQ(digits_value(text), v) << text;
  // Only the first 128 characters are looked at.
  EXPECT_EQ(digits_value(std::string(127, 'x') + "45"), 4);
}

TEST_F(UtilTest, SixteenBitValuesAreCut) {
  // The low 16 bits are kept and read as signed here: 40000 - 65536 = -25536. word_value reads the
  // same bits as unsigned.
  EXPECT_EQ(int_value("40000"), -25536);
  EXPECT_EQ(word_value("40000"), 40000);
  EXPECT_EQ(word_value("70000"), 70000 - 65536);
  EXPECT_EQ(int_value("Sec=100"), 100);
}

TEST_F(UtilTest, NumbersToText) {
  EXPECT_EQ(int_str(-32768), "-32768");
  EXPECT_EQ(int_str(0), "0");
  EXPECT_EQ(word_str(65535), "65535");
  // Written as a subtraction because 2147483648 doesn't fit an int, and the minus sign is applied
  // only after the literal is read.
  EXPECT_EQ(long_str(-2147483647 - 1), "-2147483648");
  EXPECT_EQ(long_str(123456789), "123456789");  // all digits, never cut
  EXPECT_EQ(hex_word(0), "0000");
  EXPECT_EQ(hex_word(0xBEEF), "BEEF");
  EXPECT_EQ(hex_word(0x0A1), "00A1");
}

// Groups of three are counted from the last digit. A leading minus and a trailing letter take no
// part, so "-123456k" gets one comma and none lands right after the sign.
TEST_F(UtilTest, InsertCommas) {
  const std::pair<const char*, const char*> cases[] = {
      {"123", "123"},         {"1234k", "1,234k"}, {"-123", "-123"},       {"-1234", "-1,234"},
      {"1234567k", "1,234,567k"}, {"1000000", "1,000,000"}, {"123456", "123,456"}, {"", ""},
      {"k", "k"},             {"12", "12"},        {"-123456k", "-123,456k"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(insert_commas(in), out) << in;
}

TEST_F(UtilTest, RealStr) {
  struct real_case {
    double v;
    int width, decimals;
    const char* text;
  };
  // Ties round away from zero, where printf would commonly give "2" for 2.5 and "0.12" for 0.125.
  // A result of zero loses its minus sign, and width is a minimum: 1234567 in a width of 3 stays
  // whole.
  const real_case cases[] = {
      {2.5, 0, 0, "3"},      {-2.5, 0, 0, "-3"},          {3.14159, 8, 2, "    3.14"},
      {0.125, 0, 2, "0.13"}, {-0.4, 0, 0, "0"},           {1000, 6, 0, "  1000"},
      {12.0, 0, 1, "12.0"},  {1234567.0, 3, 0, "1234567"},
  };
  for (const auto& c : cases) EXPECT_EQ(real_str(c.v, c.width, c.decimals), c.text) << c.v;
}

TEST_F(UtilTest, BitSetLooksAtTheLowByteOnly) {
  EXPECT_TRUE(bit_set(0x81, 0x01));
  EXPECT_FALSE(bit_set(0x80, 0x7F));
  // Bit 8 is set in both arguments but lies above the low byte, so it doesn't count.
  EXPECT_FALSE(bit_set(0x100, 0x100));
  EXPECT_TRUE(bit_set(0x1FF, 0x180));
}

// ---- Microsoft Binary Format ----

TEST_F(UtilTest, MbfSingleValues) {
  struct single_case {
    const char* name;
    // Mantissa bytes come lowest first, then the sign in the top bit of byte 2, then the exponent.
    // For 1000, exponent 0x8A is 138 - 129 = 9, and 0x7A gives 1 + 122/128 = 1.953125; times 512
    // that is 1000.
    mbf4 b;
    double real;
    // The whole number truncates while the text rounds: 0.5 gives 0 but "1". Out of range gives 0
    // here, unlike the double version, which holds at the nearest limit.
    std::int32_t whole;
    const char* text;
  };
  const single_case cases[] = {
      {"exponent 0 is zero", {0x12, 0x34, 0xD6, 0x00}, 0.0, 0, "0"},
      {"one", {0x00, 0x00, 0x00, 0x81}, 1.0, 1, "1"},
      {"a half", {0x00, 0x00, 0x00, 0x80}, 0.5, 0, "1"},
      {"three", {0x00, 0x00, 0x40, 0x82}, 3.0, 3, "3"},
      {"1000", {0x00, 0x00, 0x7A, 0x8A}, 1000.0, 1000, "1000"},
      {"-1000", {0x00, 0x00, 0xFA, 0x8A}, -1000.0, -1000, "-1000"},
      {"-2.75 truncates toward zero", {0x00, 0x00, 0xB0, 0x82}, -2.75, -2, "-3"},
      {"lowest mantissa bit", {0x01, 0x00, 0x00, 0x81}, 1.0 + std::ldexp(1.0, -23), 1, "1"},
      {"2^31 is out of range", {0x00, 0x00, 0x00, 0xA0}, 2147483648.0, 0, "2147483648"},
      {"-2^31 is out of range", {0x00, 0x00, 0x80, 0xA0}, -2147483648.0, 0, "-2147483648"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(mbf_single_to_real(c.b), c.real) << c.name;
    EXPECT_EQ(mbf_single_to_long(c.b), c.whole) << c.name;
    EXPECT_EQ(mbf_single_str(c.b), c.text) << c.name;
  }
}

TEST_F(UtilTest, MbfDoubleValues) {
  struct double_case {
    const char* name;
    mbf8 b;
    double real;
    std::int32_t whole;
  };
  const double_case cases[] = {
      {"exponent 0 is zero", {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00}, 0.0, 0},
      {"1000", {0, 0, 0, 0, 0, 0, 0x7A, 0x8A}, 1000.0, 1000},
      {"-1000", {0, 0, 0, 0, 0, 0, 0xFA, 0x8A}, -1000.0, -1000},
      {"123456789 bytes", {0, 0, 0, 0xA0, 0xA2, 0x79, 0x6B, 0x9B}, 123456789.0, 123456789},
      {"1 MB", {0, 0, 0, 0, 0, 0, 0, 0x95}, 1048576.0, 1048576},
      // The two lowest mantissa bytes are dropped, not rounded: 2 - 2^-55 reads as 2 - 2^-39.
      {"dropped bytes", {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F, 0x81}, 2.0 - std::ldexp(1.0, -39), 1},
      {"dropped bytes alone", {0xFF, 0xFF, 0, 0, 0, 0, 0, 0x81}, 1.0, 1},
      {"-1000.75", {0, 0, 0, 0, 0, 0x30, 0xFA, 0x8A}, -1000.75, -1000},
      {"3e9 bytes is held at 2^31-1", {0, 0, 0, 0, 0x5E, 0xD0, 0x32, 0xA0}, 3e9, 2147483647},
      {"2^31 is held at 2^31-1", {0, 0, 0, 0, 0, 0, 0, 0xA0}, 2147483648.0, 2147483647},
      {"2^31-1", {0, 0, 0, 0xFE, 0xFF, 0xFF, 0x7F, 0x9F}, 2147483647.0, 2147483647},
      {"-2^32 is held at -2^31", {0, 0, 0, 0, 0, 0, 0x80, 0xA1}, -4294967296.0, -2147483647 - 1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(mbf_double_to_real(c.b), c.real) << c.name;
    EXPECT_EQ(mbf_double_to_long(c.b), c.whole) << c.name;
  }
}

TEST_F(UtilTest, MbfEncodingsRoundTrip) {
  // The parentheses around the braced list keep the preprocessor from splitting it at its commas
  // into extra macro arguments.
  EXPECT_EQ(real_to_mbf_double(1000.0), (mbf8{0, 0, 0, 0, 0, 0, 0x7A, 0x8A}));
  EXPECT_EQ(real_to_mbf_double(-1000.0), (mbf8{0, 0, 0, 0, 0, 0, 0xFA, 0x8A}));
  EXPECT_EQ(real_to_mbf_double(0.0), mbf8{});
  EXPECT_EQ(long_to_mbf_double(123456789), (mbf8{0, 0, 0, 0xA0, 0xA2, 0x79, 0x6B, 0x9B}));
  EXPECT_EQ(long_to_mbf_double(3'000'000'000), (mbf8{0, 0, 0, 0, 0x5E, 0xD0, 0x32, 0xA0}));
  EXPECT_EQ(long_to_mbf_double(0), mbf8{});
  EXPECT_EQ(real_to_mbf_single(1000.0), (mbf4{0x00, 0x00, 0x7A, 0x8A}));
  EXPECT_EQ(real_to_mbf_single(-2.75), (mbf4{0x00, 0x00, 0xB0, 0x82}));

  // Whole numbers and values of at most 40 significant bits come back exactly.
  for (const double v : {1.0, -1.0, 0.5, 1000.0, 123456789.0, 549755813889.0, -3.75 * std::ldexp(1.0, -40),
                         std::ldexp(1.0, 100), std::ldexp(-1.0, -100)}) {
    // 549755813889 is 2^39 + 1 and needs all 40 bits, so losing even one more bit would show here.
    EXPECT_EQ(mbf_double_to_real(real_to_mbf_double(v)), v) << v;
  }
  for (const std::int64_t n : {1LL, -1LL, 255LL, 65536LL, -2147483648LL, 4'000'000'000LL}) {
    EXPECT_EQ(long_to_mbf_double(n), real_to_mbf_double(static_cast<double>(n))) << n;
  }
  // 0.1 has no finite binary form, so cutting it to 40 significant bits leaves a relative error
  // below 2^-39; the tolerance is twice that.
  EXPECT_NEAR(mbf_double_to_real(real_to_mbf_double(0.1)), 0.1, std::ldexp(0.1, -38));
}

TEST_F(UtilTest, MbfEncodingEdges) {
  // Singles round to nearest, ties to even; a carry moves into the exponent.
  EXPECT_EQ(real_to_mbf_single(1.0 + std::ldexp(1.0, -24)), (mbf4{0, 0, 0, 0x81}));
  // Three quarters of the last place, so it rounds up to 1; the case before it is exactly half and
  // goes to the even 0.
  EXPECT_EQ(real_to_mbf_single(1.0 + 3 * std::ldexp(1.0, -25)), (mbf4{1, 0, 0, 0x81}));
  // Rounding up overflows a mantissa of all ones: it becomes 0 and the exponent goes from 0x81 to
  // 0x82, which is 2.0.
  EXPECT_EQ(real_to_mbf_single(2.0 - std::ldexp(1.0, -25)), (mbf4{0, 0, 0, 0x82}));
  // Beyond the format: the largest magnitude, or zero.
  EXPECT_EQ(real_to_mbf_double(1e300), (mbf8{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F, 0xFF}));
  EXPECT_EQ(real_to_mbf_double(-1e300)[6], 0xFF);
  EXPECT_EQ(real_to_mbf_double(1e-300), mbf8{});
  EXPECT_EQ(real_to_mbf_single(1e300), (mbf4{0xFF, 0xFF, 0x7F, 0xFF}));
  EXPECT_EQ(real_to_mbf_single(1e-300), mbf4{});
}

// ---- texts and paths ----

TEST_F(UtilTest, UpperCaseTouchesOnlyAToZ) {
  // The characters '@', '`' and '{' sit right beside the letter ranges and would catch a bound
  // that is off by one.
  std::string s = "abc xyz{}`@ \x82\xA0 ABC";
  upper_case(s);
  EXPECT_EQ(s, "ABC XYZ{}`@ \x82\xA0 ABC");
}

TEST_F(UtilTest, TrimRemovesCodesUpTo32) {
  // Byte 0xFF is -1 where char is signed, so a signed comparison with 32 would trim it. The 0x1F
  // inside the text stays, since trimming stops at the first other character from each end.
  std::string s = "\x01\t  a b\x1f \xff\r\n ";
  trim_right(s);
  EXPECT_EQ(s, "\x01\t  a b\x1f \xff");  // 255 is not a blank
  trim_left(s);
  EXPECT_EQ(s, "a b\x1f \xff");
  std::string blank = " \t\r\n";
  trim_right(blank);
  EXPECT_EQ(blank, "");
}

TEST_F(UtilTest, PadTo) {
  const std::string thirty = "abcdefghijklmnopqrstuvwxyz0123";
  EXPECT_EQ(pad_to(thirty, 21), thirty.substr(0, 21));
  EXPECT_EQ(pad_to(thirty, 80), thirty + std::string(50, ' '));
  // Widths above 80 are held at 80, and zero or negative ones give an empty text.
  EXPECT_EQ(pad_to(thirty, 200).size(), 80U);
  EXPECT_EQ(pad_to("ab", 0), "");
  EXPECT_EQ(pad_to("ab", -5), "");
  EXPECT_EQ(pad_to("", 3), "   ");
}

TEST_F(UtilTest, VisibleTextReplacesEveryControlByteOneForOne) {
  std::string all;
  for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
  const std::string shown = visible_text(all);
  ASSERT_EQ(shown.size(), 256U);
  for (int b = 0; b < 256; ++b) {
    const bool control = b < 32 || b == 127;
    // Compared as unsigned char, because a signed char would turn byte 200 into -56 and never
    // equal b.
    EXPECT_EQ(static_cast<unsigned char>(shown[static_cast<std::size_t>(b)]),
              control ? static_cast<unsigned char>('?') : b)
        << "byte " << b;
  }
  EXPECT_EQ(visible_text("SMITH\r\n02-03-24 (  ) NODE 1"), "SMITH??02-03-24 (  ) NODE 1");
  EXPECT_EQ(visible_text(""), "");
}

TEST_F(UtilTest, CharPos) {
  // Positions count from 1 and the first match wins, which leaves 0 free to mean "not found".
  EXPECT_EQ(char_pos('a', "banana"), 2);
  EXPECT_EQ(char_pos('b', "banana"), 1);
  EXPECT_EQ(char_pos('z', "banana"), 0);
  EXPECT_EQ(char_pos('a', ""), 0);
}

TEST_F(UtilTest, ReplaceText) {
  struct replace_case {
    const char* text;
    const char* old_text;
    const char* new_text;
    std::string out;
  };
  // Replaced text is searched again: "X" to "XX" finds a new X each time, so ten rounds add ten
  // and leave eleven. The same limit leaves 2 of 12 when X is removed.
  const replace_case cases[] = {
      {"a$1$b$1$", "$1$", "z", "azbz"},
      {"aXb", "X", "XX", "a" + std::string(11, 'X') + "b"},  // stops after 10
      {"XXXXXXXXXXXX", "X", "", "XX"},
      {"abc", "", "z", "abc"},
      {"abc", "d", "z", "abc"},
  };
  for (const auto& c : cases) {
    std::string s = c.text;
    replace_text(s, c.old_text, c.new_text);
    EXPECT_EQ(s, c.out) << c.text << " " << c.old_text;
  }
  std::string long_text = std::string(250, '.') + "a";
  replace_text(long_text, "a", "aaaaaaaaaaaaaaaaaaaa");
  // The result would be 270 characters and is cut to 255.
  EXPECT_EQ(long_text.size(), 255U);
}

TEST_F(UtilTest, EnvOn) {
  const std::pair<const char*, bool> cases[] = {{"ON", true}, {"on", true}, {"On", true},
                                                {"ON ", false}, {"OFF", false}, {"", false}};
  for (const auto& [value, on] : cases) {
    // The final 1 overwrites the value of the round before; with 0 each later case would still
    // read the first "ON".
    setenv("VORLA_UTIL_TEST_FLAG", value, 1);
    EXPECT_EQ(env_on("VORLA_UTIL_TEST_FLAG"), on) << value;
  }
  unsetenv("VORLA_UTIL_TEST_FLAG");
  EXPECT_FALSE(env_on("VORLA_UTIL_TEST_FLAG"));
}

TEST_F(UtilTest, PathJoin) {
  const std::tuple<const char*, const char*, const char*> cases[] = {
      {"", "users", "\\USERS"},
      {"c:\\pcb", "users", "C:\\PCB\\USERS"},
      {"C:\\PCB\\", "main\\pcboard.dat", "C:\\PCB\\MAIN\\PCBOARD.DAT"},
      {"C:", "x", "C:\\X"},
      // Host directories are the host's: whole, in their case, joined with "/".
      {"/srv/bbs/", "users", "/srv/bbs/USERS"},
      {"/srv/Bbs", "pcboard.sys", "/srv/Bbs/PCBOARD.SYS"},
      {"nodes/node1", "users", "nodes/node1/USERS"},
  };
  for (const auto& [dir, name, out] : cases) EXPECT_EQ(path_join(dir, name), out) << dir;
  // 45 + 1 + 8 would be 54 characters; a DOS path is cut to 50, name included.
  EXPECT_EQ(path_join(std::string(45, 'd'), "NAME.EXT").size(), 50U);
  EXPECT_EQ(path_join("C:\\" + std::string(60, 'd'), "NAME.EXT").size(), 50U);
  const std::string deep = "/srv/" + std::string(200, 'n');
  EXPECT_EQ(path_join(deep, "PCBOARD.SYS"), deep + "/PCBOARD.SYS");
  // A separator goes between directory and name only, so the third part must bring its own dot.
  EXPECT_EQ(path_join3("c:\\pcb\\", "main", ".txt"), "C:\\PCB\\MAIN.TXT");
  EXPECT_EQ(path_join3(std::string(40, 'a'), std::string(20, 'b'), ".X").size(), 50U);
  EXPECT_EQ(path_join3(deep + "/", "main", ".txt"), deep + "/MAIN.TXT");
}

TEST_F(UtilTest, DosNamesKeepTheirLimitsAndHostPathsStayWhole) {
  const std::string deep = "/srv/" + std::string(200, 'n') + "/USERS";
  EXPECT_EQ(dos_limited(deep, 50), deep);
  // The slash without a drive marks a host path, so all 6 + 100 characters stay.
  EXPECT_EQ(dos_limited("nodes/" + std::string(100, 'n'), 50).size(), 106U);
  EXPECT_EQ(dos_limited("C:\\" + std::string(100, 'n'), 50).size(), 50U);
  EXPECT_EQ(dos_limited("C:/" + std::string(100, 'n'), 50).size(), 50U);  // a drive: DOS
  EXPECT_EQ(dos_limited(std::string(100, 'n'), 64).size(), 64U);
  EXPECT_EQ(directory_part(deep), "/srv/" + std::string(200, 'n'));
  EXPECT_EQ(file_name_part("nodes/" + std::string(100, 'n')), "nodes\\" + std::string(100, 'n'));
  EXPECT_EQ(directory_part("C:\\" + std::string(100, 'n') + "\\X").size(), 50U);
}

TEST_F(UtilTest, DirectoryPart) {
  // The separator before the name is dropped even at the root, so "\USERS" and "USERS" both give
  // an empty directory, and "C:\USERS" gives the same as "C:USERS".
  const std::pair<const char*, const char*> cases[] = {
      {"C:\\PCB\\USERS", "C:\\PCB"}, {"C:USERS", "C:"},  {"USERS", ""}, {"\\USERS", ""},
      {"C:\\USERS", "C:"},           {"a/b/c.zip", "a/b"}, {"", ""},
  };
  for (const auto& [path, dir] : cases) EXPECT_EQ(directory_part(path), dir) << path;
}

TEST_F(UtilTest, FileNamePart) {
  // Directories are removed only after a drive letter or a leading slash. A relative path keeps
  // them, with "/" turned into "\", and "1:\X" stays whole because a digit is no drive letter.
  const std::pair<const char*, const char*> cases[] = {
      {"D:\\A\\B.ZIP", "B.ZIP"}, {"A\\B.ZIP", "A\\B.ZIP"}, {"D:/A/B.ZIP", "B.ZIP"},
      {"/A/B.ZIP", "B.ZIP"},     {"A/B.ZIP", "A\\B.ZIP"},  {"C:X", "X"},
      {"", ""},                  {"AB", "AB"},             {"1:\\X", "1:\\X"},
      {"\\B.ZIP", "B.ZIP"},      {"D:", ""},
  };
  for (const auto& [path, name] : cases) EXPECT_EQ(file_name_part(path), name) << path;
}

}  // namespace
}  // namespace vorla
