// SPDX-License-Identifier: MIT
// A clean session for display tests: every module the pipeline touches reset, the test clock,
// a scratch directory as the current one, and recording devices in place of the keyboard, the
// caller's port and the console.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <deque>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "framework/sysop/sysop_keys.h"
#include "framework/conversation/macros.h"
#include "framework/conversation/output.h"
#include "framework/base/dosfile.h"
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
#include "framework/base/heapstr.h"
#include "host/clock.h"
#include "host/printer.h"
#include "host/settings.h"
#include "tests/unit/fixture.h"

namespace vorla::display_test {

// What the recording devices saw.
struct recorded {
  std::string sent;     // bytes handed to the caller's port
  std::string shown;    // bytes written to the local console
  std::deque<std::uint8_t> keys;  // local keys waiting to be read
  int polls = 0;        // keyboard polls
  int holds = 0;        // backlog waits
};

inline recorded rec;

inline bool fake_key_pressed() {
  ++rec.polls;
  return !rec.keys.empty();
}
inline std::uint8_t fake_read_key() {
  if (rec.keys.empty()) return 27;
  const std::uint8_t k = rec.keys.front();
  rec.keys.pop_front();
  return k;
}
inline void fake_send(std::string_view text) { rec.sent.append(text); }
inline void fake_wait(int) { ++rec.holds; }
inline void fake_console(std::string_view text) { rec.shown.append(text); }

using test::slurp;
using test::spit;

class DisplayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ::unsetenv("CAPFILE");
    host_settings_reset();
    host_clock_use_test(host_time{2024, 3, 5, 14, 7, 0, 0});
    test::reset_framework_state();
    rec = recorded{};
    output_use_devices(
        output_devices{fake_key_pressed, fake_read_key, fake_send, fake_wait, fake_console});
    sysop_keys.read_key = fake_read_key;
  }
  void TearDown() override {
    door_files_reset();
    host_printer_reset();
    host_clock_use_real();
  }

  // A caller on the line, with or without ANSI graphics. No real line stands behind the
  // recording port, so the carrier check at every line end finds none: it stays quiet.
  static void remote_caller(bool graphics) {
    door_info.values.local_session = false;
    door_info.values.graphics = graphics;
    session.logoff_recorded = true;
  }

  test::test_dir scratch{"display"};  // the current directory while the test runs
  const std::filesystem::path dir = scratch.path;
};

}  // namespace vorla::display_test
