// SPDX-License-Identifier: MIT
// get_key's sources and reserved codes, the keyboard time-out and its bells, the carrier check
// and its grace period, the activity table, and the modem operations, all on the test clock.
#include "framework/conversation/keys.h"

#include <string>
#include <vector>

#include "tests/unit/input/input_fixture.h"

namespace vorla {
namespace {

using namespace std::string_literals;
using test::InputTest;
using test::on_idle;
using test::sent_pieces;
using test::read_peer;
using test::write_peer;

using Keys = InputTest;

TEST_F(Keys, TimeoutRingsInTheLastNinetySecondsAndEndsTheSession) {
  pcbdat.key_timeout = 3;
  EXPECT_EQ(get_key(), key_session_ending);
  EXPECT_TRUE(session.session_ending);
  EXPECT_EQ(seconds_of("\a"), (std::vector<std::int64_t>{115, 118, 122, 150, 175, 178}));
  EXPECT_EQ(elapsed_ms() / 1000, 180);
  EXPECT_EQ(count_sent("Keyboard Time Expired!"), 1);
}

// Without keys the wait sleeps from one thing to do to the next (the status marks with their
// bells, the minutes of the time limit, the time-out), each on its second, remote and local.
TEST_F(Keys, AnIdleWaitSleepsFromOneDeadlineToTheNext) {
  for (const bool local : {false, true}) {
    SCOPED_TRACE(local ? "local" : "remote");
    reset_all();
    SetUp();
    host_wait_test_step(0);  // a wait moves the test clock on by its whole time-out
    door_info.values.local_session = local;
    pcbdat.key_timeout = 3;
    int waits = 0;
    on_idle = [&waits] { ++waits; };
    EXPECT_EQ(get_key(), key_session_ending);
    const std::vector<std::int64_t> bells{115, 118, 122, 150, 175, 178};
    EXPECT_EQ(seconds_of("\a"), local ? std::vector<std::int64_t>{} : bells);  // the caller's
    EXPECT_EQ(elapsed_ms(), 180'000);
    // Marks at 2, 30, 55 and 58 s of each waiting minute, the clock's minutes, the end.
    EXPECT_LE(waits, 15);
  }
}

// While a send hold waits on a caller who takes no output: the sysop's keys are taken, and the
// queue's standing still counts as the keyboard time-out's time without a key (never in chat).
TEST_F(Keys, ASendHoldKeepsTheKeyboardTimeOutAndTheSysopsKeys) {
  pcbdat.key_timeout = 3;
  console_feed_keys("x");
  output_send_held(179'000);
  EXPECT_EQ(output.type_ahead, "x") << "a local key waits for the next input, as during output";
  EXPECT_FALSE(session.session_ending);
  chat.in_chat = true;
  output_send_held(180'000);
  EXPECT_FALSE(session.session_ending) << "chat never times out";
  chat.in_chat = false;
  output_send_held(180'000);
  EXPECT_TRUE(session.session_ending);
  EXPECT_EQ(count_sent("Keyboard Time Expired!"), 1);
  output_send_held(240'000);
  EXPECT_EQ(count_sent("Keyboard Time Expired!"), 1) << "once";
}

TEST_F(Keys, NoTimeoutWithZeroMinutesOrDuringChat) {
  struct timeout_case {
    const char* name;
    int minutes;
    bool chatting;
  };
  const timeout_case cases[] = {{"time-out 0", 0, false}, {"chat", 3, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    reset_all();
    SetUp();
    pcbdat.key_timeout = c.minutes;
    chat.in_chat = c.chatting;
    door_info.pcbsys.set(pcbsys_field::time_allowed, 1000);
    type_at(20 * 60 * 1000, "x");
    EXPECT_EQ(get_key(), 'x');
    EXPECT_FALSE(session.session_ending);
    EXPECT_TRUE(seconds_of("\a").empty());
    EXPECT_GE(elapsed_ms(), 20 * 60 * 1000);
  }
}

TEST_F(Keys, TypeAheadComesFirstThenTheAbortCode) {
  output.type_ahead = "AB";
  output.line_count = line_aborted;
  EXPECT_EQ(get_key(), 'A');
  EXPECT_EQ(get_key(), 'B');
  EXPECT_EQ(get_key(), key_aborted);
  EXPECT_EQ(elapsed_ms(), 0);
}

TEST_F(Keys, AbortCodeLeavesTheCallersKeyWaiting) {
  open_line();
  write_peer(pair.peer, "Z");
  output.line_count = line_aborted;
  EXPECT_EQ(get_key(), key_aborted);
  output.line_count = 1;
  EXPECT_EQ(get_key(), 'Z');
}

TEST_F(Keys, CallerKeysAnd227Dropped) {
  open_line();
  write_peer(pair.peer, "\xE3q");
  EXPECT_EQ(get_key(), 'q');
  EXPECT_TRUE(keys.remote_key);
  EXPECT_EQ(serial.xoff_char, xoff_none);
}

TEST_F(Keys, LocalKeys) {
  console_feed_keys("\xE3");
  EXPECT_EQ(get_key(), key_none);  // a local 227 is no key
  console_feed_keys("k");
  keys.remote_key = true;
  EXPECT_EQ(get_key(), 'k');
  EXPECT_FALSE(keys.remote_key);
  // Alt-X, a sysop key: handled, and the wait gives 255.
  console_feed_keys("\0\x2D"s);
  EXPECT_EQ(get_key(), key_none);
  EXPECT_EQ(door_info.pcbsys.get(pcbsys_field::sysop_flag), 'X');
}

TEST_F(Keys, InputFileComesBeforeTheKeyboardUntilItsEnd) {
  static std::string file_text;
  file_text = "F\r";
  keys.file_in_active = true;
  keys.file_in_read = [] {
    if (file_text.empty()) return -1;
    const int c = static_cast<unsigned char>(file_text.front());
    file_text.erase(0, 1);
    return c;
  };
  console_feed_keys("k");
  EXPECT_EQ(get_key(), 'F');
  EXPECT_EQ(get_key(), '\r');
  EXPECT_EQ(get_key(), 'k');
  EXPECT_FALSE(keys.file_in_active);
}

// The carrier drops at the start of the wait and, in the first case, comes back after half a
// second; the session ends either way, and only a lasting loss is reported (modes - and N).
TEST_F(Keys, CarrierLossGraceAndMessage) {
  struct carrier_case {
    const char* name;
    char mode;
    bool comes_back;
    int messages;
  };
  const carrier_case cases[] = {
      {"half a second", '-', true, 0},
      {"for good, mode -", '-', false, 1},
      {"for good, mode N", 'N', false, 1},
      {"for good, mode R", 'R', false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    reset_all();
    SetUp();
    session.mode_letter = c.mode;
    serial.line_failed = true;
    if (c.comes_back) {
      on_idle = [this] {
        if (elapsed_ms() >= 500) serial.line_failed = false;
      };
    }
    EXPECT_EQ(get_key(), key_session_ending);
    EXPECT_TRUE(session.session_ending);
    EXPECT_EQ(count_sent("Carrier Lost ..."), c.messages);
    EXPECT_GE(elapsed_ms(), 1000);  // the grace period was waited out, and no more
    EXPECT_LT(elapsed_ms(), 1100);
  }
}

TEST_F(Keys, CarrierLossAfterLogoffIsNotReported) {
  session.logoff_recorded = true;
  serial.line_failed = true;
  check_carrier();
  EXPECT_TRUE(session.session_ending);
  EXPECT_EQ(elapsed_ms(), 0);
  EXPECT_EQ(count_sent("Carrier Lost"), 0);
}

TEST_F(Keys, LocalSessionNeverLooksAtTheLine) {
  open_line();
  write_peer(pair.peer, "m");
  door_info.values.local_session = true;
  ::shutdown(pair.peer, SHUT_RDWR);  // the line is gone, which a local session must not notice
  type_at(5000, "L");
  EXPECT_FALSE(key_ready());
  EXPECT_EQ(get_key(), 'L');
  EXPECT_FALSE(session.session_ending);
  EXPECT_EQ(serial.rx_ring.count, 1);  // the caller's key was never fetched
  check_carrier();
  EXPECT_FALSE(session.session_ending);
}

TEST_F(Keys, KeyReady) {
  EXPECT_FALSE(key_ready());
  output.type_ahead = "a";
  EXPECT_TRUE(key_ready());
  output.type_ahead.clear();
  console_feed_keys("b");
  EXPECT_TRUE(key_ready());
  EXPECT_EQ(get_key(), 'b');
  serial.line_failed = true;  // no carrier: a wait would return at once
  EXPECT_TRUE(key_ready());
  door_info.values.local_session = true;
  EXPECT_FALSE(key_ready());
}

TEST_F(Keys, GetKeyWithin) {
  EXPECT_EQ(get_key_within(2000), key_none);
  EXPECT_GE(elapsed_ms(), 2000);
  EXPECT_LT(elapsed_ms(), 2100);
  type_at(elapsed_ms() + 300, "w");
  EXPECT_EQ(get_key_within(2000), 'w');
  session.session_ending = true;
  const auto before = elapsed_ms();
  EXPECT_EQ(get_key_within(2000), key_session_ending);
  EXPECT_EQ(elapsed_ms(), before);
}

TEST_F(Keys, GetKeyWithinEndsAtMidnight) {
  host_clock_use_test({2024, 3, 5, 23, 59, 59, 50});
  const std::int64_t before = host_monotonic_ms();
  EXPECT_EQ(get_key_within(5000), key_none);
  EXPECT_LT(host_monotonic_ms() - before, 1000);
}

TEST_F(Keys, ActivityTableAndSecurity) {
  EXPECT_EQ(keys.activity, '0');
  keys.activity_table['O' - first_activity].min_security = 20;
  keys.activity_table['O' - first_activity].factor_1 = 2.5;
  user.user_security = 20;
  EXPECT_TRUE(check_security('O'));
  EXPECT_EQ(keys.activity, 'O');
  EXPECT_EQ(keys.current_activity.factor_1, 2.5);

  user.user_security = 10;
  commands.cmd_word = "P";
  commands.cmdline = "S;D";
  EXPECT_FALSE(activity_allowed('O'));
  EXPECT_FALSE(check_security('O'));
  EXPECT_EQ(count_sent("Sorry, (P) is not available at your security level."), 1);
  EXPECT_TRUE(commands.cmd_word.empty());
  EXPECT_TRUE(commands.cmdline.empty());
  EXPECT_EQ(keys.activity, 'O');
}

TEST_F(Keys, ActivityChangedDuringTheWaitIsUndone) {
  on_idle = [] {
    if (keys.activity == '0') {
      set_activity('7');
      console_feed_keys("c");
    }
  };
  EXPECT_EQ(get_key(), 'c');
  EXPECT_EQ(keys.activity, '0');
}

TEST_F(Keys, HangUpPauses) {
  struct hang_up_case {
    const char* name;
    bool local;
    const char* connect;
    std::int64_t ms;
  };
  const hang_up_case cases[] = {
      {"same speed", false, "19200", 1000},
      // The five seconds are for a modem's buffer: a line without modem signals has none.
      {"slower caller, no modem", false, "2400 ", 1000},
      {"local", true, "Local", 1000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    reset_all();
    SetUp();
    door_info.values.local_session = c.local;
    door_info.pcbsys.set(pcbsys_field::port_speed, "19200");
    door_info.pcbsys.set(pcbsys_field::connect_speed, c.connect);
    const auto before = elapsed_ms();
    hang_up();
    EXPECT_GE(elapsed_ms() - before, c.ms);
    EXPECT_LT(elapsed_ms() - before, c.ms + 100);
  }
}

TEST_F(Keys, HangUpDropsTheLineWithoutWaitingForAGoneCaller) {
  open_line();
  door_info.pcbsys.set(pcbsys_field::port_speed, "19200");
  door_info.pcbsys.set(pcbsys_field::connect_speed, "19200");
  hang_up();
  // The pause before DTR drops; none after it, since that ended the socket and its caller.
  EXPECT_GE(elapsed_ms(), 500);
  EXPECT_LT(elapsed_ms(), 600);
  EXPECT_EQ(read_peer(pair.peer, 1, 200), "");  // the socket was shut down: end of file
  EXPECT_FALSE(com_carrier());
  const auto before = elapsed_ms();
  hang_up();
  EXPECT_EQ(elapsed_ms(), before);
}

TEST_F(Keys, ACallerWhoLeavesDuringTheHangUpPauseEndsIt) {
  open_line();
  door_info.pcbsys.set(pcbsys_field::port_speed, "38400");
  door_info.pcbsys.set(pcbsys_field::connect_speed, "2400 ");
  on_idle = [this]() {
    if (elapsed_ms() >= 200 && pair.peer >= 0) {
      close(pair.peer);
      pair.peer = -1;
    }
  };
  hang_up();
  EXPECT_GE(elapsed_ms(), 200);
  EXPECT_LT(elapsed_ms(), 400) << "not the rest of the half second, nor the pause after DTR";
}

TEST_F(Keys, ModemReplyLines) {
  open_line();
  write_peer(pair.peer, "\r\nOK\r\n\x01");
  read_modem_reply();
  EXPECT_EQ(commands.cmdline, "OK");  // the empty line before it is not a reply
  EXPECT_TRUE(commands.cmd_word.empty());
  const auto before = elapsed_ms();
  read_modem_reply();
  EXPECT_EQ(commands.cmdline, "");
  EXPECT_LE(elapsed_ms() - before, 1000);
}

TEST_F(Keys, OffHookNeedsAModemLine) {
  open_line();
  pcbdat.com_port = 1;
  go_off_hook();  // a socket has no modem to answer: nothing is sent, nothing waited for
  EXPECT_EQ(read_peer(pair.peer, 1, 100), "");
  EXPECT_EQ(elapsed_ms(), 0);
}

}  // namespace
}  // namespace vorla
