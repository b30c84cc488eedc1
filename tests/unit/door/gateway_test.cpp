// SPDX-License-Identifier: MIT
#include "door/gateway.h"

#include "host/settings.h"
#include "tests/unit/door/list_fixture.h"

namespace vorla::display_test {
namespace {

// Checks how the gateway's settings are read, which ports they allow and which boards a name
// finds. Every test runs on ListTest's scratch directory with the host settings reset around it.
// The settings test puts in one value at a time and looks at the whole result, so a value that
// disturbs another setting shows as well. The matching tests write a definition and its data file,
// read the definition back and hand it to gateway_matches.
class Gateway : public ListTest {
 protected:
  void SetUp() override {
    ListTest::SetUp();
    host_settings_reset();
  }
  void TearDown() override {
    // The settings outlive a single test, so they are cleared here too, or the last row's value
    // would reach whatever test runs next.
    host_settings_reset();
    ListTest::TearDown();
  }
};

TEST_F(Gateway, SettingsAreReadAndBadValuesAreTakenTheSafeWay) {
  // One setting and the full result expected from it. Columns the setting has no say in hold the
  // defaults: off, security 0, all three ports allowed, 15 seconds.
  struct row {
    const char* name;
    const char* value;
    bool on;
    int security;
    bool port_23, port_2323, port_80;
    int timeout_s;
  };
  const row rows[] = {
      {"gateway", "on", true, 0, true, true, true, 15},
      {"gateway", "yes", false, 0, true, true, true, 15},            // not understood: off
      {"gateway_security", "20", false, 20, true, true, true, 15},
      {"gateway_security", "-1", false, 255, true, true, true, 15},  // nobody rather than anybody
      {"gateway_ports", "23, 2323", false, 0, true, true, false, 15},
      {"gateway_ports", "23,http", false, 0, false, false, false, 15},  // a bad list allows none
      {"gateway_ports", "0", false, 0, false, false, false, 15},
      {"gateway_ports", "any", false, 0, true, true, true, 15},
      {"gateway_timeout", "5", false, 0, true, true, true, 5},
      {"gateway_timeout", "0", false, 0, true, true, true, 15},
      {"gateway_timeout", "1e3", false, 0, true, true, true, 15},
  };
  for (const row& r : rows) {
    // Each row starts from the defaults; otherwise the port list of one row would still hold in
    // the rows after it.
    host_settings_reset();
    host_settings_set(r.name, r.value);
    const gateway_settings s = read_gateway_settings();
    SCOPED_TRACE(std::string(r.name) + " = " + r.value);
    EXPECT_EQ(s.on, r.on);
    EXPECT_EQ(s.security, r.security);
    EXPECT_EQ(gateway_port_allowed(s, 23), r.port_23);
    EXPECT_EQ(gateway_port_allowed(s, 2323), r.port_2323);
    EXPECT_EQ(gateway_port_allowed(s, 80), r.port_80);
    // Ports 0 and 65536 lie just outside 1-65535 and are refused in every row, even where the list
    // is "any".
    EXPECT_FALSE(gateway_port_allowed(s, 0));
    EXPECT_FALSE(gateway_port_allowed(s, 65536));
    EXPECT_EQ(s.timeout_s, r.timeout_s);
  }
}

TEST_F(Gateway, MatchesAreTheBoardsTheGatewayCanReachByName) {
  write("DIAL.DEF",
        "DIAL.TXT\r\n1 1\r\n1 1\r\nName 1 20 C NAME\r\nAddress 22 40 C ADDRESS\r\n"
        "Port 42 46 N PORT\r\nType 48 54 C TYPE\r\n");
  write("DIAL.TXT", crlf({"Name                 Address             Port  Type",
                          "Alpha Board          alpha.example       2323  Telnet",
                          "Alpha Shell          shell.example       22    SSH",
                          "Beta Board           beta.example              ",
                          "Alpha Raw            raw.example         4000  Raw",
                          "Alpha Nowhere                            23    Telnet"}));
  const list_definition def = read_list_definition("DIAL.DEF");
  const std::vector<dial_entry> alpha = gateway_matches(def, "ALPHA");
  ASSERT_EQ(alpha.size(), 2u);  // the SSH board and the one without an address are left out
  EXPECT_EQ(alpha[0].name, "Alpha Board");
  EXPECT_EQ(alpha[0].address, "alpha.example");
  EXPECT_EQ(alpha[0].port, 2323);
  EXPECT_EQ(alpha[1].type, "Raw");
  const std::vector<dial_entry> beta = gateway_matches(def, "beta");
  ASSERT_EQ(beta.size(), 1u);
  EXPECT_EQ(beta[0].port, 23);  // an empty port is telnet's
  EXPECT_TRUE(gateway_matches(def, "Address").empty()) << "the heading line is no board";
}

TEST_F(Gateway, AtMostTenMatchesAreKeptSoTooManyCanBeTold) {
  write("DIAL.DEF", "DIAL.TXT\r\n1 1\r\n1 1\r\nName 1 20 C NAME\r\nAddress 22 40 C ADDRESS\r\n");
  std::vector<std::string> lines{"Name"};
  // "Twin 1" is 6 characters, so 14 blanks and one more put the address at column 22, where its
  // field starts. From "Twin 10" on it begins at column 23, still inside 22-40.
  for (int i = 1; i <= 30; ++i) lines.push_back("Twin " + std::to_string(i) + std::string(14, ' ') + " twin.example");
  write("DIAL.TXT", crlf(lines));
  EXPECT_EQ(gateway_matches(read_list_definition("DIAL.DEF"), "twin").size(), 10u);
}

}  // namespace
}  // namespace vorla::display_test
