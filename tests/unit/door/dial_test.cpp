// SPDX-License-Identifier: MIT
#include "door/dial.h"

#include <gtest/gtest.h>

namespace vorla {
namespace {

TEST(Dial, OnlyNetworkConnectionTypesAndAddressesGoOut) {
  const struct {
    // An empty type counts as Telnet and case is ignored (RLOGIN gives RLogin), but the whole text
    // must match: a trailing blank or an extra letter gives nullopt.
    std::string_view type;
    std::optional<std::string_view> carried;
  } types[] = {{"", "Telnet"}, {"telnet", "Telnet"}, {"RLOGIN", "RLogin"}, {"ssh", "SSH"}, {"Raw", "Raw"},
               {"Shell", std::nullopt}, {"Modem", std::nullopt}, {"Serial", std::nullopt},
               {"Telnet ", std::nullopt}, {"Telnetx", std::nullopt}};
  for (const auto& c : types) EXPECT_EQ(dial_type(c.type), c.carried) << c.type;

  const struct {
    // IPv6 takes eight groups but not nine, one "::" but not two, and no group of five digits;
    // brackets are for IPv6 only. The address with a NUL is built with its length, 3, since a
    // plain literal would end at the NUL and test just "a".
    std::string_view address;
    bool ok;
  } addresses[] = {
      {"bbs.example.org", true}, {"localhost", true}, {"x-1.a1", true}, {"192.0.2.7", true},
      {"2001:db8::1", true}, {"[2001:db8::1]", true}, {"::1", true}, {"::ffff:192.0.2.1", true},
      {"1:2:3:4:5:6:7:8", true},
      {"", false}, {"sh -c 'id'", false}, {"rm -rf ~;x", false}, {"$(id)", false}, {"bbs.example.org:23", false},
      {"-bbs.example.org", false}, {"bbs-.example.org", false}, {"bbs..example.org", false},
      {"bbs.example.org.", false}, {"http://bbs.example.org", false}, {"/dev/ttyS0", false},
      {"COM1:", false}, {std::string_view("a\0b", 3), false}, {"1:2:3:4:5:6:7:8:9", false},
      {"1::2::3", false}, {"[bbs.example.org]", false}, {"12345::1", false},
  };
  for (const auto& c : addresses) EXPECT_EQ(dial_address_ok(c.address), c.ok) << c.address;
  // 63 characters is the longest label DNS allows; one more "a" makes 64 and must be refused.
  std::string label(63, 'a');
  EXPECT_TRUE(dial_address_ok(label + ".org"));
  EXPECT_FALSE(dial_address_ok(label + "a.org"));
}

// A record of a dialable list goes out only with a carried type and a good address, its type in
// the usual spelling; why the others stay out is told.
TEST(Dial, RecordsLeftOutSayWhy) {
  list_definition def;
  // Columns count from 1 and include both ends: in the first record "good.example.org" starts in
  // column 12 and "ssh" in column 33. The field numbers below also count from 1, so 2 means
  // Address.
  def.fields = {{"Name", 1, 10, 'C'}, {"Address", 12, 31, 'C'}, {"Type", 33, 40, 'C'}};
  def.name_field = 1;
  def.address_field = 2;
  def.type_field = 3;
  const struct {
    std::string_view record;
    std::optional<std::string> type;
    // A record without an address gives no entry and yet reports none. With a Shell type the
    // reason is type, even though that address contains blanks.
    dial_drop why;
  } cases[] = {
      {"Good       good.example.org     ssh", "SSH", dial_drop::none},
      {"Plain      plain.example.org", "Telnet", dial_drop::none},
      {"Evil       xterm -e sh          Shell", std::nullopt, dial_drop::type},
      {"Evil       /bin/sh -c id        Raw", std::nullopt, dial_drop::address},
      {"No address", std::nullopt, dial_drop::none},
  };
  for (const auto& c : cases) {
    // Starts at a value other than none, so the rows expecting none pass only if record_board sets
    // it.
    dial_drop why = dial_drop::type;
    const std::optional<dial_entry> board = record_board(c.record, def, &why);
    EXPECT_EQ(board ? std::optional<std::string>(board->type) : std::nullopt, c.type) << c.record;
    EXPECT_EQ(why, c.why) << c.record;
  }
}

}  // namespace
}  // namespace vorla
