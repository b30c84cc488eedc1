// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>
#include <termios.h>

#include "host/line_internal.h"

namespace vorla {
namespace {

// The modes a terminal of the line runs in: raw whatever it was, speed and format kept, and on a
// serial line (modem signals) CLOCAL and the CTS handshake as the line's rule says.
TEST(LineModes, RawKeepsTheFormatAndAppliesTheCtsRuleOnlyOnASerialLine) {
  termios cooked{};
  cooked.c_iflag = ICRNL | IXON;
  cooked.c_oflag = OPOST;
  cooked.c_lflag = ECHO | ICANON | ISIG;
  cooked.c_cflag = CS7 | PARENB;
  cfsetispeed(&cooked, B2400);
  cfsetospeed(&cooked, B2400);
  termios handshaking = cooked;
  handshaking.c_cflag |= CRTSCTS;

  struct mode_case {
    const char* name;
    const termios& found;
    bool modem;
    int cts_flow;
    bool crtscts;  // what the raw modes hold
  };
  const mode_case cases[] = {
      {"serial line, handshake on", cooked, true, 1, true},
      {"serial line, handshake off", handshaking, true, 0, false},
      {"serial line, no rule: as found (on)", handshaking, true, -1, true},
      {"serial line, no rule: as found (off)", cooked, true, -1, false},
      {"pty without modem signals: as found", cooked, false, 1, false},
      {"pty without modem signals: as found, on", handshaking, false, 0, true},
  };
  for (const mode_case& c : cases) {
    SCOPED_TRACE(c.name);
    const termios raw = line_raw_mode(c.found, c.modem, c.cts_flow);
    EXPECT_EQ((raw.c_cflag & CRTSCTS) != 0, c.crtscts);
    EXPECT_EQ((raw.c_cflag & CLOCAL) != 0, c.modem);
    EXPECT_EQ(raw.c_lflag & (ECHO | ICANON | ISIG), 0u);
    EXPECT_EQ(raw.c_iflag & (ICRNL | IXON), 0u);
    EXPECT_EQ(raw.c_oflag & OPOST, 0u);
    EXPECT_EQ(raw.c_cflag & (CSIZE | PARENB), static_cast<tcflag_t>(CS7 | PARENB));
    EXPECT_EQ(cfgetospeed(&raw), static_cast<speed_t>(B2400));
  }
}

}  // namespace
}  // namespace vorla
