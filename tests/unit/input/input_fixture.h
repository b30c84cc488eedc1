// SPDX-License-Identifier: MIT
// A session for the input tests: every module reset, the test clock at 10:00 on a Tuesday, a
// caller who logged on at 10:00 with an hour allowed, and everything the output pipeline sends
// to the caller recorded with the test-clock second it was sent at. The caller's side starts
// as a port-less line whose carrier is present and which sends nothing; `open_line` puts a
// socket pair in its place when a test needs the caller's keys or the line's end.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "framework/sysop/chat.h"
#include "framework/sysop/node_status.h"
#include "framework/sysop/sysop_keys.h"
#include "framework/conversation/macros.h"
#include "framework/conversation/output.h"
#include "framework/conversation/errors.h"
#include "framework/conversation/keys.h"
#include "framework/conversation/line.h"
#include "framework/conversation/timelimit.h"
#include "framework/base/config.h"
#include "framework/conversation/doorfiles.h"
#include "framework/base/pcbsys.h"
#include "framework/base/user.h"
#include "framework/serial/serial.h"
#include "framework/base/session.h"
#include "framework/base/console.h"
#include "framework/base/util.h"
#include "host/clock.h"
#include "host/wait.h"
#include "tests/unit/host/line_peer.h"
#include "tests/unit/fixture.h"

namespace vorla::test {

// One piece of text sent to the caller and the test-clock time it left at.
struct sent_piece {
  std::int64_t ms;  // host_monotonic_ms at the send
  std::string text;
};

// What the fixture's sender records; a plain global because the pipeline takes a function.
inline std::vector<sent_piece> sent_pieces;
// Runs after every idle slice (set by a test to act at a moment of a wait).
inline std::function<void()> on_idle;

inline void record_send(std::string_view text) {
  sent_pieces.push_back({host_monotonic_ms(), std::string(text)});
}

// The port's own service after every slice (the BIOS driver polls the line through its
// carrier test), then the test's action.
inline void idle_hook() {
  if (serial.line_opened) {
    if (serial.use_bios) {
      com_carrier();
    } else {
      com_poll();
    }
  }
  if (on_idle) on_idle();
}

inline constexpr host_time test_start{2024, 3, 5, 10, 0, 0, 0};
inline constexpr int typing_step_ms = 10;

class InputTest : public ::testing::Test {
 protected:
  void SetUp() override {
    reset_all();
    host_clock_use_test(test_start);
    // Keys a test types from the idle service end a wait within 10 ms of the test clock, as a
    // real key ends a wait at once.
    host_wait_test_step(typing_step_ms);
    start_ms = host_monotonic_ms();
    output_use_devices(output_devices{nullptr, nullptr, record_send, nullptr});
    set_idle_service(idle_hook);
    door_info.values.local_session = false;
    serial.use_bios = false;  // a port-less interrupt driver: carrier present, nothing received
    pcbsys_record& r = door_info.pcbsys;
    r.set(pcbsys_field::login_minute, 600);
    r.set(pcbsys_field::time_allowed, 60);
    r.set(pcbsys_field::time_offset, 0);
    r.set(pcbsys_field::conf_minutes, 0);
    r.set(pcbsys_field::credit_minutes, 0);
  }
  void TearDown() override {
    com_close();
    reset_all();
    host_clock_use_real();
  }

  static void reset_all() {
    reset_host_line();
    reset_framework_state();
    sent_pieces.clear();
    on_idle = nullptr;
  }

  // The caller's line becomes the door's end of a socket pair (by default the BIOS driver:
  // bytes go straight through); the recording sender stays in place for the output pipeline.
  void open_line(bool bios = true) {
    open_caller_line(pair.port(), bios);
    set_idle_service(idle_hook);
    ASSERT_TRUE(serial.line_opened);
  }

  // Everything sent so far, in one text.
  static std::string sent() {
    std::string all;
    for (const auto& p : sent_pieces) all += p.text;
    return all;
  }

  // Seconds of the test clock since the test began.
  std::int64_t elapsed_ms() const { return host_monotonic_ms() - start_ms; }

  // Seconds into the test at which each piece equal to `text` was sent.
  std::vector<std::int64_t> seconds_of(std::string_view text) const {
    std::vector<std::int64_t> at;
    for (const auto& p : sent_pieces) {
      if (p.text == text) at.push_back((p.ms - start_ms) / 1000);
    }
    return at;
  }

  // How often `needle` occurs in what was sent.
  static int count_sent(std::string_view needle) {
    const std::string all = sent();
    int n = 0;
    for (std::size_t at = all.find(needle); at != std::string::npos;
         at = all.find(needle, at + 1)) {
      ++n;
    }
    return n;
  }

  // Keys typed at the local keyboard after `ms` milliseconds of the test clock.
  void type_at(std::int64_t ms, std::string keys) {
    on_idle = [this, ms, keys, done = false]() mutable {
      if (!done && elapsed_ms() >= ms) {
        console_feed_keys(keys);
        done = true;
      }
    };
  }

  // Keys typed at the local keyboard one at a time, each while the door waits for it.
  static void type_slowly(std::string keys) {
    on_idle = [keys]() mutable {
      if (!keys.empty() && !local_key_pressed()) {
        console_feed_keys(keys.substr(0, 1));
        keys.erase(0, 1);
      }
    };
  }

  // Bytes the caller sends one at a time, each while the door waits for a key.
  void caller_types_slowly(std::string keys) {
    on_idle = [this, keys]() mutable {
      if (!keys.empty() && serial.rx_ring.count == 0) {
        write_peer(pair.peer, keys.substr(0, 1));
        keys.erase(0, 1);
      }
    };
  }

  std::int64_t start_ms = 0;
  socket_pair pair;
};

}  // namespace vorla::test
