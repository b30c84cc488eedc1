// SPDX-License-Identifier: MIT
// The two serial drivers over a socket pair: port selection, the receive rules, pause and
// resume, Ctrl-K, the send hold and the transmit backlog, carrier loss, and what the BIOS
// driver does differently.
#include "framework/serial/serial.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <csignal>
#include <functional>
#include <string>
#include <thread>

#include "framework/conversation/output.h"
#include "framework/conversation/line.h"
#include "framework/base/config.h"
#include "framework/base/pcbsys.h"
#include "framework/base/hooks.h"
#include "framework/base/session.h"
#include "framework/base/util.h"
#include "host/clock.h"
#include "tests/unit/fixture.h"
#include "tests/unit/host/line_peer.h"

namespace vorla {
namespace {

using namespace std::string_literals;
using test::read_peer;
using test::socket_pair;
using test::write_peer;

enum class driver { interrupt, bios };

class Serial : public ::testing::Test {
 protected:
  void SetUp() override { reset_all(); }
  void TearDown() override {
    com_close();
    reset_all();
  }

  static void reset_all() {
    test::reset_host_line();
    serial_reset();
    pcbsys_reset();
    pcbdat_reset();
    output_reset();
    commands_reset();
    util_reset();
    layer_hooks_reset();
    session_reset();
    host_clock_use_real();
    unsetenv("COMBASE");
    unsetenv("COMIRQ");
  }

  // A remote session on COM1 whose line is the door's end of the pair.
  void open(driver which) {
    test::open_caller_line(pair.port(), which == driver::bios);
    ASSERT_TRUE(serial.line_opened);
  }

  // Lets the driver take what the caller sent.
  static void service() {
    for (int i = 0; i < 5; ++i) com_ready();
  }

  // Every byte the driver hands out now.
  static std::string fetch_all() {
    std::string got;
    while (com_ready()) got += static_cast<char>(com_getc());
    return got;
  }

  // Keeps the kernel's share of the door's output small, so the transmit ring holds the rest.
  void shrink_send_buffer() const {
    const int size = 1;
    setsockopt(pair.door, SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
  }

  socket_pair pair;
};

// ---- port selection ----

struct selection_case {
  const char* name;
  int configured;        // the COM port line of PCBoard's configuration
  const char* combase;   // nullptr: unset
  const char* comirq;
  bool local;
  int com_port;
  int base;
  int irq;
};

constexpr selection_case selection_cases[] = {
    {"COM1 from the table", 1, nullptr, nullptr, false, 1, 1016, 4},
    {"COM2 from the table", 2, nullptr, nullptr, false, 2, 760, 3},
    {"COM4 from the table", 4, nullptr, nullptr, false, 4, 744, 3},
    {"COM7 from the table", 7, nullptr, nullptr, false, 7, 744, 5},
    {"COM8 from the table", 8, nullptr, nullptr, false, 8, 1000, 5},
    {"COMBASE in hex keeps only its digits", 1, "3F8", nullptr, false, 1, 38, 4},
    {"COMBASE in decimal", 3, "1016", "7", false, 3, 1016, 7},
    {"COMBASE without digits falls back", 2, "none", nullptr, false, 2, 760, 3},
    {"COMIRQ above 7 is refused", 1, nullptr, "9", false, 1, 1016, 4},
    {"COMIRQ 0 falls back", 2, nullptr, "IRQ0", false, 2, 760, 3},
    {"COM5 alone has no port", 5, nullptr, nullptr, false, 0, 0, 0},
    {"COM5 without an IRQ has no port", 5, "1016", nullptr, false, 0, 1016, 0},
    {"COM5 with both", 5, "744", "5", false, 5, 744, 5},
    {"no port configured", 0, nullptr, nullptr, false, 0, port_never_opened, 0},
    {"a number beyond 8", 9, nullptr, nullptr, false, 0, port_never_opened, 0},
    {"a local session", 1, nullptr, nullptr, true, 0, port_never_opened, 0},
};

TEST_F(Serial, PortSelectionFollowsTableAndEnvironment) {
  for (const selection_case& c : selection_cases) {
    SCOPED_TRACE(c.name);
    reset_all();
    pcbdat.com_port = c.configured;
    door_info.values.local_session = c.local;
    if (c.combase != nullptr) setenv("COMBASE", c.combase, 1);
    if (c.comirq != nullptr) setenv("COMIRQ", c.comirq, 1);
    serial.tx_paused = true;
    com_select_port();
    EXPECT_EQ(serial.com_port, c.com_port);
    EXPECT_EQ(serial.port_base, c.base);
    EXPECT_EQ(serial.port_irq, c.irq);
    EXPECT_FALSE(serial.tx_paused);
    if (c.com_port != 0) {
      EXPECT_EQ(serial.irq_vector, 8 + c.irq);
      EXPECT_EQ(serial.irq_mask, 1 << c.irq);
    }
  }
}

TEST_F(Serial, ExplicitPortWinsOverNoneAndLocalSessionOpensNothing) {
  door_info.values.local_session = false;
  pcbdat.com_port = 0;  // PCBOARD.DAT says NONE
  host_settings_set("port", pair.port());
  serial.use_bios = false;
  com_open();
  ASSERT_TRUE(serial.line_opened);
  EXPECT_NE(serial.com_port, 0);
  com_send("hi");
  com_flush_output();
  EXPECT_EQ(read_peer(pair.peer, 2), "hi");
  com_close();

  serial_reset();
  door_info.values.local_session = true;
  com_open();
  EXPECT_FALSE(serial.line_opened);
  EXPECT_FALSE(host_line_is_open());
  EXPECT_EQ(serial.com_port, 0);
}

TEST_F(Serial, NoPortMakesEveryOperationSilent) {
  door_info.values.local_session = false;
  pcbdat.com_port = 5;  // COM5 without COMBASE and COMIRQ
  for (const driver which : {driver::interrupt, driver::bios}) {
    serial.use_bios = which == driver::bios;
    com_open();
    EXPECT_EQ(serial.com_port, 0);
    EXPECT_FALSE(host_line_is_open());
    com_send("lost");
    EXPECT_EQ(serial.tx_ring.count, 0);
    EXPECT_EQ(com_tx_backlog(), 0);
    EXPECT_FALSE(com_ready());
    EXPECT_EQ(com_getc(), com_carrier_lost);
    com_drain();
    com_dtr_low();
    // The interrupt driver runs the door without serial I/O; the BIOS driver sees no carrier.
    EXPECT_EQ(com_carrier(), which == driver::interrupt);
  }
}

TEST_F(Serial, LineThatCannotOpenIsNoPortWithoutCarrier) {
  door_info.values.local_session = false;
  pcbdat.com_port = 1;
  host_settings_set("port", "/nonexistent/ttyS9");
  serial.use_bios = false;
  com_open();
  EXPECT_FALSE(serial.line_opened);
  EXPECT_TRUE(serial.line_failed);
  EXPECT_EQ(serial.com_port, 0);
  EXPECT_FALSE(com_carrier());
}

// ---- receiving ----

struct receive_case {
  const char* name;
  std::string sent;
  std::string interrupt;  // what the interrupt driver hands out
  std::string bios;       // what the BIOS driver hands out
  bool paused;            // output paused afterwards (interrupt driver)
};

const receive_case receive_cases[] = {
    {"plain bytes", "AB\r", "AB\r", "AB\r", false},
    {"Ctrl-S pauses and is not kept", "A\x13", "A", "A\x13", true},
    {"any byte resumes and is not kept", "\x13X" "Y", "Y", "\x13XY", false},
    {"a Ctrl-S resumes too", "\x13\x13Z", "Z", "\x13\x13Z", false},
    {"227 is dropped", "A\xe3" "B", "AB", "AB", false},
    {"Ctrl-K flushes what came before", "AB\x0b" "C", "C", "AB\x0b" "C", false},
    {"a Ctrl-K while paused only resumes", "\x13\x0b" "D", "D", "\x13\x0b" "D", false},
};

TEST_F(Serial, ReceiveRulesOfBothDriversWholeAndSplitAtEveryByte) {
  for (const driver which : {driver::interrupt, driver::bios}) {
    for (const receive_case& c : receive_cases) {
      for (std::size_t split = 0; split < c.sent.size(); ++split) {
        SCOPED_TRACE(std::string(c.name) + (which == driver::bios ? " (BIOS)" : "") +
                     " split at " + std::to_string(split));
        reset_all();
        socket_pair fresh;
        test::open_caller_line(fresh.port(), which == driver::bios, 2);
        if (split > 0) {
          write_peer(fresh.peer, c.sent.substr(0, split));
          service();
        }
        write_peer(fresh.peer, c.sent.substr(split));
        service();
        EXPECT_EQ(fetch_all(), which == driver::bios ? c.bios : c.interrupt);
        EXPECT_EQ(serial.tx_paused, which == driver::interrupt && c.paused);
        com_close();
      }
    }
  }
}

TEST_F(Serial, SevenBitStripsOnlyOnTheInterruptDriver) {
  door_info.values.seven_bit = true;
  open(driver::interrupt);
  write_peer(pair.peer, "\xc1"s);
  service();
  EXPECT_EQ(com_getc(), 65);
  com_close();

  socket_pair other;
  host_settings_set("port", other.port());
  serial.use_bios = true;
  com_open();
  write_peer(other.peer, "\xc1"s);
  service();
  EXPECT_EQ(com_getc(), 193);
}

TEST_F(Serial, NoPauseCharacterWhileWaitingForAKey) {
  open(driver::interrupt);
  serial.xoff_char = xoff_none;
  write_peer(pair.peer, "\x13\xff"s);
  service();
  EXPECT_FALSE(serial.tx_paused) << "Ctrl-S is a key while a key is awaited";
  EXPECT_EQ(fetch_all(), "\x13\xff"s) << "and 255 means no pause character at all";
  com_send("x");
  EXPECT_EQ(serial.xoff_char, xoff_pause) << "every send arms the pause again";
}

TEST_F(Serial, FullReceiveRingDropsFurtherBytes) {
  for (const driver which : {driver::interrupt, driver::bios}) {
    SCOPED_TRACE(which == driver::bios ? "BIOS" : "interrupt");
    reset_all();
    socket_pair fresh;
    test::open_caller_line(fresh.port(), which == driver::bios);
    std::string typed(serial_ring_size + 100, 'a');
    typed.replace(serial_ring_size - 1, 2, "yz");  // the last byte kept, then the first dropped
    write_peer(fresh.peer, typed);
    service();
    EXPECT_EQ(serial.rx_ring.count, serial_ring_size);
    const std::string got = fetch_all();
    ASSERT_EQ(got.size(), static_cast<std::size_t>(serial_ring_size));
    EXPECT_EQ(got.back(), 'y');
    write_peer(fresh.peer, "after");
    service();
    EXPECT_EQ(fetch_all(), "after") << "the ring wraps from 3000 to 1";
    EXPECT_EQ(serial.rx_ring.head, 6);
    com_close();
  }
}

TEST_F(Serial, IdleSlicesServiceTheInterruptDriver) {
  open(driver::interrupt);
  write_peer(pair.peer, "\x13"s);
  for (int i = 0; i < 50 && !serial.tx_paused; ++i) give_up_time();
  EXPECT_TRUE(serial.tx_paused);
  com_close();
  EXPECT_TRUE(serial.use_bios);
  write_peer(pair.peer, "k");
  give_up_time();
  EXPECT_EQ(serial.rx_ring.count, 0) << "nothing is serviced after the port is closed";
}

// ---- sending ----

TEST_F(Serial, PauseHoldsOutputUntilTheCallersNextByte) {
  open(driver::interrupt);
  write_peer(pair.peer, "\x13"s);
  service();
  com_send("held text");
  EXPECT_EQ(serial.tx_ring.count, 9);
  EXPECT_EQ(read_peer(pair.peer, 1, 50), "");
  write_peer(pair.peer, "q");
  service();
  EXPECT_EQ(read_peer(pair.peer, 9), "held text");
  EXPECT_FALSE(com_ready()) << "the resuming byte is not input";
}

// Sends gather in the ring and go to the line in few writes: once enough has gathered, or once
// the oldest byte has waited a few milliseconds. What the caller types meanwhile is read every
// few milliseconds of a run of sends, and at every wait.
TEST_F(Serial, SendsGatherAndTheCallersKeysAreReadWithinMilliseconds) {
  open(driver::interrupt);
  host_clock_use_test({2024, 3, 5, 10, 0, 0, 0});
  com_send("first");
  EXPECT_EQ(read_peer(pair.peer, 100, 20), "") << "a lone piece waits for company";
  host_clock_advance_ms(5);
  com_send(" second");
  EXPECT_EQ(read_peer(pair.peer, 100, 20), "") << "the clock is looked at by the line";
  com_send("\r");
  EXPECT_EQ(read_peer(pair.peer, 100), "first second\r") << "the oldest byte waited 5 ms";

  std::string big;
  for (int i = 0; i < 25; ++i) big += std::string(78, 'x') + "\r\n";
  for (std::size_t at = 0; at < big.size(); at += 80) com_send(std::string_view(big).substr(at, 80));
  EXPECT_EQ(read_peer(pair.peer, big.size(), 20).size(), 1200u) << "one write of what gathered";
  com_flush_output();
  EXPECT_EQ(read_peer(pair.peer, big.size(), 20).size(), big.size() - 1200);

  write_peer(pair.peer, "\x13"s);
  int sent = 0;
  while (!serial.tx_paused && sent < 2000) {
    com_send("0123456789");
    sent += 10;
    host_clock_advance_ms(1);
  }
  EXPECT_TRUE(serial.tx_paused);
  // Pieces without line ends: the clock, and with it the caller's side, is looked at once per
  // 256 bytes of them.
  EXPECT_LE(sent, 270) << "a run of sends still looks at what the caller typed";
  EXPECT_EQ(read_peer(pair.peer, 2000, 50).size() + static_cast<std::size_t>(serial.tx_ring.count),
            static_cast<std::size_t>(sent))
      << "sends before the pause went out, the rest waits in the ring";

  const int held = serial.tx_ring.count;
  write_peer(pair.peer, "k");
  host_clock_use_real();
  com_drain();
  EXPECT_FALSE(serial.tx_paused) << "a wait always takes what the caller sent";
  EXPECT_EQ(read_peer(pair.peer, static_cast<std::size_t>(held)).size(),
            static_cast<std::size_t>(held));
}

TEST_F(Serial, LineHoldKeepsTheBacklogForReadersFastAndSlow) {
  for (const int reader_pause_us : {0, 2000}) {
    SCOPED_TRACE(reader_pause_us);
    reset_all();
    auto fresh = std::make_unique<socket_pair>();
    test::open_caller_line(fresh->port(), false);
    std::string expected;
    for (int i = 0; i < 300; ++i) expected += std::string(78, static_cast<char>('a' + i % 26)) + "\r\n";
    std::string got;
    std::thread reader([&] {
      const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
      while (got.size() < expected.size() && std::chrono::steady_clock::now() < end) {
        got += read_peer(fresh->peer, 1000, 20);
        if (reader_pause_us > 0) std::this_thread::sleep_for(std::chrono::microseconds(reader_pause_us));
      }
    });
    int peak = 0;
    for (std::size_t at = 0; at < expected.size(); at += 80) {
      com_wait_backlog(send_hold_until);
      peak = std::max(peak, com_tx_backlog());
      com_send(std::string_view(expected).substr(at, 80));
    }
    com_drain();
    reader.join();
    EXPECT_EQ(got, expected);
    EXPECT_LE(peak, send_hold_until) << "a hold returns only once the backlog is down to it";
    com_close();
  }
}

// ---- the hold on the host clock ----

// What the caller's side does at every pass of a hold, and what it saw: the test's hook runs
// where the sysop's keys and the time limit are looked at.
struct hold_script {
  int read_per_pass = 0;     // bytes the caller reads at each pass (-1: all there is)
  bool end_session = false;  // the time limit runs out at the first pass
  int passes = 0;
  std::int64_t stalled_ms = -1;  // as the hook was told at the last pass
};
hold_script script;
int script_peer = -1;

void scripted_caller(std::int64_t stalled_ms) {
  ++script.passes;
  script.stalled_ms = stalled_ms;
  if (script.end_session) session.session_ending = true;
  if (script.read_per_pass != 0) {
    read_peer(script_peer, script.read_per_pass < 0 ? 1 << 20 : static_cast<std::size_t>(
                                                                  script.read_per_pass), 0);
  }
}

class SerialHold : public Serial {
 protected:
  // The line open on the test clock, `bytes` queued unread, the caller scripted.
  void queue_unread(int bytes, hold_script s) {
    open(driver::interrupt);
    host_clock_use_test({2024, 3, 5, 10, 0, 0, 0});
    serial.stall_ms = 60'000;
    for (int sent = 0; sent < bytes; sent += 100) com_send(std::string(100, 'h'));
    com_flush_output();
    script = s;
    script_peer = pair.peer;
    layer_hooks.send_held = scripted_caller;
    start_us = host_monotonic_us();
  }
  std::int64_t waited_us() const { return host_monotonic_us() - start_us; }
  std::int64_t start_us = 0;
};

// On a Unix socket the line says when there is room: a hold whose caller reads at its first pass
// ends on that word, with no timed sleep (the clock does not move), and afterwards waits no
// longer end on the line's room.
TEST_F(SerialHold, RoomArrivingEndsTheHoldWithoutATimedSleep) {
  queue_unread(2500, {-1});
  ASSERT_TRUE(serial.room_told);
  const int first = serial.hold_first_us;
  com_wait_backlog(send_hold_until);
  EXPECT_EQ(waited_us(), 0) << "woken by the room, not by a time-out";
  EXPECT_EQ(script.passes, 1);
  EXPECT_EQ(com_tx_backlog(), 0);
  EXPECT_EQ(serial.hold_first_us, first) << "no timed sleep to learn from";
  EXPECT_FALSE(serial.stalling);
  EXPECT_FALSE(host_wait(10)) << "an idle wait is not ended by room on the line";
  EXPECT_EQ(waited_us(), 10'000);
}

// On a line known to be fast a hold keeps a part gathering in the ring: the line gets whole
// gatherings only, the word of room comes once the caller has read one of them, and the caller's
// keys still end the hold at once (a Ctrl-K throws the part away with the rest). Before the
// line's rate is known a hold hands the part on as it sleeps.
TEST_F(SerialHold, AFastLinesHoldKeepsAPartGatheringBack) {
  queue_unread(2400, {1200});
  for (int sent = 0; sent < 300; sent += 100) com_send(std::string(100, 'p'));
  com_wait_backlog(send_hold_until);
  EXPECT_EQ(serial.tx_ring.count, 0) << "the rate is not known yet: the part went before the sleep";
  // A reader of a megabyte a second, read as the holds look, until the line is known to be fast.
  static std::function<void()> reads;
  static std::int64_t taken;
  taken = 0;
  const std::int64_t begun = host_monotonic_us();
  reads = [this, begun] {
    const std::int64_t due = (host_monotonic_us() - begun) * 1'000'000 / 1'000'000;
    if (due > taken) {
      taken += static_cast<std::int64_t>(
          read_peer(pair.peer, static_cast<std::size_t>(due - taken), 0).size());
    }
  };
  layer_hooks.send_held = [](std::int64_t) { reads(); };
  host_wait_test_step(1);
  int lines = 0;
  for (; lines < 20000 && !serial.line_fast; ++lines) {
    com_wait_backlog(send_hold_until);
    com_send(std::string(78, 'x') + "\r\n");
  }
  ASSERT_TRUE(serial.line_fast);
  EXPECT_EQ(serial.drain_rate, 0) << "known within a few gatherings, before a whole rate window";
  EXPECT_LT(lines, 400);
  ASSERT_EQ(serial.hold_until, send_hold_until);
  ASSERT_TRUE(serial.room_told);
  com_flush_output();
  while (!read_peer(pair.peer, 1 << 20, 20).empty()) {
  }
  host_wait_test_step(0);
  script = {1200};
  layer_hooks.send_held = scripted_caller;
  for (int sent = 0; sent < 2400; sent += 100) com_send(std::string(100, 'h'));
  ASSERT_EQ(serial.tx_ring.count, 0);
  start_us = host_monotonic_us();
  for (int sent = 0; sent < 300; sent += 100) com_send(std::string(100, 'p'));
  ASSERT_EQ(serial.tx_ring.count, 300);
  com_wait_backlog(send_hold_until);
  EXPECT_EQ(waited_us(), 0) << "woken by the room, not by a time-out";
  EXPECT_EQ(script.passes, 1);
  EXPECT_EQ(serial.tx_ring.count, 300) << "the part gathering stayed in the ring";
  EXPECT_EQ(com_tx_backlog(), 1200 + 300);
  EXPECT_EQ(read_peer(pair.peer, 1 << 20, 20), std::string(1200, 'h'))
      << "the line was handed whole gatherings only";
  for (int sent = 0; sent < 900; sent += 100) com_send(std::string(100, 'q'));
  EXPECT_EQ(read_peer(pair.peer, 1 << 20, 20), std::string(300, 'p') + std::string(900, 'q'))
      << "the part went with the next whole gathering, in order";

  for (int sent = 0; sent < 2400; sent += 100) com_send(std::string(100, 'h'));
  for (int sent = 0; sent < 300; sent += 100) com_send(std::string(100, 'p'));
  ASSERT_EQ(serial.tx_ring.count, 300);
  static int peer;
  peer = pair.peer;
  layer_hooks.send_held = [](std::int64_t) { write_peer(peer, "\x0b"s); };
  com_wait_backlog(send_hold_until);
  EXPECT_EQ(waited_us(), 0) << "the key ended the hold's sleep";
  EXPECT_EQ(serial.tx_ring.count, 0) << "Ctrl-K threw the part away";
  EXPECT_EQ(output.line_count, line_flush_pending);
  EXPECT_EQ(read_peer(pair.peer, 1 << 20, 20).size(), 2400u) << "only what the line held came";
  layer_hooks.send_held = nullptr;
}

// Where the line cannot say so (here a mark the kernel's least buffer cannot tell), or room came
// with the backlog still above the limit, the hold sleeps as long as the excess takes to drain.
TEST_F(SerialHold, WithoutWordOfRoomTheHoldSleepsForTheDrainTime) {
  queue_unread(2500, {-1});
  serial.room_told = false;
  const int first = serial.hold_first_us;
  com_wait_backlog(send_hold_until);
  EXPECT_EQ(waited_us(), first) << "one sleep of the first length";
  EXPECT_EQ(serial.hold_first_us, first / 2) << "the next hold starts shorter";
}

// A caller taking its bytes at a steady rate: once holds have waited on it long enough, the
// bound becomes what it drains in a quarter of a second (240 bytes at the least, the specified
// 2,400 at the most), the backlog stays under it from then on, and on a slow line com_send's own
// hold counts the text it adds.
TEST_F(SerialHold, TheBoundIsWhatTheLineDrainsInAQuarterOfASecond) {
  struct rate_case {
    std::int64_t bytes_a_second;
    int least, most;  // the bound expected
    int lines;        // 80-byte lines listed: enough for a few tenths of a second
  };
  const rate_case cases[] = {
      {960, send_hold_least, send_hold_least * 3 / 2, 60},   // 9600 baud: the least
      {4800, 1000, 1450, 60},                                // 48000 baud: 1,200
      {1'000'000, send_hold_until, send_hold_until, 4000},   // fast: the specified bound
  };
  for (const rate_case& c : cases) {
    SCOPED_TRACE(c.bytes_a_second);
    reset_all();
    while (!read_peer(pair.peer, 1 << 20, 0).empty()) {
    }
    queue_unread(0, {});
    static std::function<void()> reads;
    std::int64_t taken = 0;
    const std::int64_t begun = host_monotonic_us();
    reads = [&] {
      const std::int64_t due = (host_monotonic_us() - begun) * c.bytes_a_second / 1'000'000;
      if (due > taken) {
        taken += static_cast<std::int64_t>(
            read_peer(pair.peer, static_cast<std::size_t>(due - taken), 0).size());
      }
    };
    layer_hooks.send_held = [](std::int64_t) { reads(); };
    // The caller reads only when the hold looks: waits pass at most a millisecond at a time, as
    // a real reader's bytes would end them.
    host_wait_test_step(1);
    int worst_over = -1 << 30;  // the most a backlog stood above the bound its hold began with
    for (int line = 0; line < c.lines; ++line) {
      const int bound = serial.hold_until;
      com_wait_backlog(send_hold_until);
      if (serial.drain_rate > 0) worst_over = std::max(worst_over, com_tx_backlog() - bound);
      com_send(std::string(78, 'x') + "\r\n");
    }
    EXPECT_GE(serial.hold_until, c.least);
    EXPECT_LE(serial.hold_until, c.most);
    EXPECT_GT(worst_over, -1 << 30) << "holds ran under a measured bound";
    EXPECT_LE(worst_over, 0) << "no more than the bound queued once it is known";
    if (serial.hold_until < send_hold_until) {
      com_flush_output();
      com_send(std::string(255, 'y'));
      EXPECT_LE(com_tx_backlog(), std::max(serial.hold_until, 255))
          << "a long piece waits until it fits under the bound";
    } else {
      EXPECT_EQ(serial.hold_above, send_hold_above);
    }
    layer_hooks.send_held = nullptr;
    com_close();
  }
}

// The caller's keys and a termination signal end a hold's sleep at once.
TEST_F(SerialHold, TheCallersKeyAndSigtermWakeTheHold) {
  // Paused by Ctrl-S: the hold sleeps in long waits until the caller's next byte comes.
  queue_unread(2500, {});
  write_peer(pair.peer, "\x13"s);
  service();
  ASSERT_TRUE(serial.tx_paused);
  static int passes;
  passes = 0;
  static int peer;
  peer = pair.peer;
  layer_hooks.send_held = [](std::int64_t) {
    if (++passes == 3) {
      write_peer(peer, "k");
      read_peer(peer, 1 << 20, 0);
    }
  };
  com_wait_backlog(send_hold_until);
  EXPECT_FALSE(serial.tx_paused);
  EXPECT_EQ(com_tx_backlog(), 0);
  EXPECT_EQ(waited_us(), 2 * 500'000) << "two whole sleeps paused, then the key ended the third";

  // SIGTERM in the hold: its wait ends at once and the line counts as gone.
  for (int sent = 0; sent < 2500; sent += 100) com_send(std::string(100, 'h'));
  com_flush_output();
  ASSERT_GT(com_tx_backlog(), send_hold_until);
  passes = 0;
  layer_hooks.send_held = [](std::int64_t) {
    if (++passes == 1) raise(SIGTERM);
  };
  const std::int64_t before = host_monotonic_us();
  com_wait_backlog(send_hold_until);
  EXPECT_EQ(host_monotonic_us() - before, 0) << "the signal ended the sleep";
  EXPECT_TRUE(serial.line_gone || !com_carrier());
  layer_hooks.send_held = nullptr;
}

TEST_F(SerialHold, AQueueThatDoesNotMoveForTheStallTimeIsALostCarrier) {
  queue_unread(2500, {});
  com_wait_backlog(send_hold_until);
  EXPECT_TRUE(serial.stalled);
  EXPECT_TRUE(serial.line_gone);
  EXPECT_EQ(com_tx_backlog(), 0) << "what was queued is thrown away";
  EXPECT_FALSE(com_carrier());
  EXPECT_GE(waited_us(), 60'000'000);
  EXPECT_LT(waited_us(), 61'000'000) << "looked at least every half second";
  EXPECT_GE(script.stalled_ms, 59'000) << "the hook was told how long the queue stood";
  com_send("nothing waits any more");
  EXPECT_EQ(com_tx_backlog(), 0);
}

TEST_F(SerialHold, ASessionEndingInTheHoldEndsItAndTheStallTimeGoesOn) {
  queue_unread(2500, {0, true});
  com_wait_backlog(send_hold_until);
  EXPECT_EQ(script.passes, 1);
  EXPECT_FALSE(serial.line_gone) << "the line is still there: the closing sequence runs";
  EXPECT_TRUE(serial.stalling);
  // The closing sequence's own holds wait on the same silent caller only as long as the stall
  // time has left.
  host_clock_advance_ms(59'000);
  script.end_session = false;
  com_wait_backlog(send_hold_until);
  EXPECT_TRUE(serial.stalled);
  EXPECT_LT(waited_us(), 61'000'000);
}

TEST_F(SerialHold, ADrainOfOutputPausedByAQuietCallerGivesWayToTheStall) {
  queue_unread(0, {});
  write_peer(pair.peer, "\x13"s);  // Ctrl-S, and nothing after it
  service();
  ASSERT_TRUE(serial.tx_paused);
  com_send("held for a caller who never resumes");
  com_drain();
  EXPECT_TRUE(serial.stalled);
  EXPECT_EQ(serial.tx_ring.count, 0);
  EXPECT_GE(waited_us(), 60'000'000);
  EXPECT_LT(waited_us(), 61'000'000);
}

TEST_F(Serial, BiosDriverNeitherPausesNorFlushes) {
  open(driver::bios);
  output.line_count = 5;
  write_peer(pair.peer, "\x13\x0b"s);
  service();
  com_send("sent anyway");
  EXPECT_EQ(read_peer(pair.peer, 11), "sent anyway");
  EXPECT_EQ(output.line_count, 5);
  EXPECT_EQ(fetch_all(), "\x13\x0b"s);
}

TEST_F(Serial, CallersCtrlKEmptiesTheOutputRingAtOnce) {
  open(driver::interrupt);
  shrink_send_buffer();
  output.type_ahead = "xy";
  commands.cmdline = "S;D";
  output.line_count = 7;
  const std::string piece(255, 'o');
  int sent = 0;
  while (com_tx_backlog() <= send_hold_above) {
    com_send(piece);
    sent += 255;
  }
  ASSERT_GT(serial.tx_ring.count, 0) << "the kernel refused part of the output";
  const int in_kernel = com_tx_backlog() - serial.tx_ring.count;
  EXPECT_EQ(in_kernel + serial.tx_ring.count, sent) << "the backlog counts every byte unread";

  write_peer(pair.peer, "\x0b"s);
  service();
  EXPECT_EQ(serial.tx_ring.count, 0);
  EXPECT_EQ(com_tx_backlog(), in_kernel);
  EXPECT_EQ(output.line_count, line_flush_pending);
  EXPECT_EQ(output.type_ahead, "");
  EXPECT_EQ(commands.cmdline, "");
  EXPECT_EQ(read_peer(pair.peer, 1 << 20, 100).size(), static_cast<std::size_t>(in_kernel))
      << "only what the kernel held still reaches the caller";
}

TEST_F(Serial, SendHoldWaitsForTheReaderAndKeepsEveryByteInOrder) {
  open(driver::interrupt);
  shrink_send_buffer();
  std::string expected;
  for (int i = 0; i < 200; ++i) expected += std::string(199, static_cast<char>('A' + i % 26)) + "\n";
  std::string got;
  std::thread reader([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    got = read_peer(pair.peer, expected.size(), 2000);
  });
  int peak = 0;
  for (std::size_t at = 0; at < expected.size(); at += 200) {
    com_send(std::string_view(expected).substr(at, 200));
    peak = std::max(peak, com_tx_backlog());
  }
  com_drain();
  reader.join();
  EXPECT_EQ(got, expected);
  EXPECT_LE(peak, send_hold_above + 200) << "a sender never runs ahead of the hold";
  EXPECT_GT(peak, send_hold_until);
}

TEST_F(Serial, BacklogOverASocketCountsWhatThePeerHasNotRead) {
  for (const driver which : {driver::interrupt, driver::bios}) {
    SCOPED_TRACE(which == driver::bios ? "BIOS" : "interrupt");
    reset_all();
    socket_pair fresh;
    test::open_caller_line(fresh.port(), which == driver::bios);
    for (int i = 0; i < 10; ++i) com_send(std::string(250, 'b'));
    EXPECT_EQ(com_tx_backlog(), 2500);
    // What the peer has read of it is no longer counted (reads that end where a send ended,
    // since the kernel counts a Unix socket's sends whole until they are read whole).
    std::thread reader([&] { read_peer(fresh.peer, 1250); });
    com_wait_backlog(1300);
    reader.join();
    EXPECT_EQ(com_tx_backlog(), 1250);
    com_close();
  }
}

TEST_F(Serial, LongTextIsCutAt255Bytes) {
  open(driver::interrupt);
  com_send(std::string(300, 'L'));
  com_flush_output();
  EXPECT_EQ(read_peer(pair.peer, 300, 100).size(), 255u);
}

// ---- carrier, drain, DTR, close ----

TEST_F(Serial, CarrierLossGives227AfterWhatArrivedBefore) {
  for (const driver which : {driver::interrupt, driver::bios}) {
    SCOPED_TRACE(which == driver::bios ? "BIOS" : "interrupt");
    reset_all();
    host_clock_use_test(host_time{});
    auto fresh = std::make_unique<socket_pair>();
    test::open_caller_line(fresh->port(), which == driver::bios);
    EXPECT_TRUE(com_carrier());
    write_peer(fresh->peer, "Z");
    close(fresh->peer);
    fresh->peer = -1;
    EXPECT_EQ(com_getc(), 'Z');
    EXPECT_EQ(com_getc(), com_carrier_lost);
    EXPECT_FALSE(com_carrier());
    com_send("nobody hears this");
    EXPECT_EQ(com_tx_backlog(), 0) << "nothing waits on a dead line";
    com_drain();
    com_close();
  }
}

TEST_F(Serial, PausedOutputIsDiscardedWhenTheCallerLeaves) {
  open(driver::interrupt);
  write_peer(pair.peer, "\x13"s);
  service();
  com_send("never sent");
  close(pair.peer);
  pair.peer = -1;
  EXPECT_EQ(com_getc(), com_carrier_lost);
  EXPECT_FALSE(serial.tx_paused);
  EXPECT_EQ(serial.tx_ring.count, 0);
  com_close();  // drains without waiting
  EXPECT_TRUE(serial.use_bios);
}

TEST_F(Serial, CloseDrainsThenClosesTheLine) {
  open(driver::interrupt);
  shrink_send_buffer();
  std::string expected;
  for (int i = 0; i < 40; ++i) expected += std::string(250, static_cast<char>('a' + i % 26));
  std::string got;
  std::thread reader([&] { got = read_peer(pair.peer, expected.size(), 2000); });
  for (std::size_t at = 0; at < expected.size(); at += 250) {
    com_send(std::string_view(expected).substr(at, 250));
  }
  com_close();
  reader.join();
  EXPECT_EQ(got, expected);
  EXPECT_TRUE(serial.use_bios);
  EXPECT_FALSE(serial.handler_installed);
  EXPECT_FALSE(host_line_is_open());
}

TEST_F(Serial, DtrLowHangsASocketUp) {
  open(driver::interrupt);
  com_send("bye");
  com_drain();
  com_dtr_low();
  EXPECT_EQ(read_peer(pair.peer), "bye") << "the peer reads to its end of file";
  EXPECT_FALSE(com_carrier());
}

TEST_F(Serial, ADrainInsideAServiceCutShortReturnsAtOnce) {
  open(driver::interrupt);
  shrink_send_buffer();
  // A crash signal that stopped the door inside a service of the port runs the fatal exit from
  // there: its drain must not wait for a service that never finishes, but what is queued (the
  // fatal message) gets one try that waits for nothing.
  serial.tx_busy = true;
  com_send(std::string(250, 'x'));
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        alarm(5);  // a drain that waits for ever ends here, by SIGALRM
        com_drain();
        std::_Exit(serial.tx_ring.count == 0 && read_peer(pair.peer, 300, 100).size() == 250 ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
  serial.tx_busy = false;
}

}  // namespace
}  // namespace vorla
