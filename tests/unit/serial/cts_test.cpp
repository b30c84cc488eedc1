// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include "framework/base/config.h"
#include "framework/serial/serial.h"
#include "host/clock.h"
#include "host/line.h"
#include "host/settings.h"
#include "tests/unit/fixture.h"
#include "tests/unit/host/line_peer.h"

namespace vorla {
namespace {

// Opening the port hands PCBOARD.DAT's CTS rule to the line: the handshake unless ignore_cts.
TEST(SerialCts, OpeningThePortAppliesTheCtsRuleOfTheSystemConfiguration) {
  host_clock_use_test(host_time{2024, 3, 5, 10, 0, 0, 0});
  for (const bool ignore : {false, true}) {
    SCOPED_TRACE(ignore ? "ignore_cts" : "CTS handshake");
    test::reset_through_serial();
    host_settings_reset();
    test::socket_pair pair;
    pcbdat.ignore_cts = ignore;
    test::open_caller_line(pair.port(), false);
    ASSERT_TRUE(serial.line_opened);
    EXPECT_EQ(host_line_cts_flow(), ignore ? 0 : 1);
    com_close();
  }
  host_clock_use_real();
}

}  // namespace
}  // namespace vorla
