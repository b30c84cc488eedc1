// SPDX-License-Identifier: MIT
// A clean process for start-up, shutdown and fatal-exit tests: every module reset, the test
// clock, a scratch directory as the current one, recording devices in place of the keyboard,
// the caller's port and the console's output stream, and helpers that write PCBoard's files.
// Fatal paths end the process, so they run in death tests (forked: the child writes its
// "$door.err" into the same scratch directory, where the parent reads it).
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "framework/sysop/sysop_keys.h"
#include "framework/conversation/macros.h"
#include "framework/conversation/output.h"
#include "framework/base/dosfile.h"
#include "framework/conversation/errors.h"
#include "framework/policy/fatal.h"
#include "framework/base/memory.h"
#include "framework/base/reader.h"
#include "framework/conversation/keys.h"
#include "framework/conversation/line.h"
#include "framework/conversation/timelimit.h"
#include "framework/base/config.h"
#include "framework/conversation/doorfiles.h"
#include "framework/base/pcbsys.h"
#include "framework/base/user.h"
#include "framework/serial/serial.h"
#include "framework/base/session.h"
#include "framework/lifecycle/startup.h"
#include "framework/base/console.h"
#include "framework/base/heapstr.h"
#include "host/clock.h"
#include "host/exit.h"
#include "host/fs.h"
#include "host/settings.h"
#include "host/signals.h"
#include "tests/unit/fixture.h"

namespace vorla::startup_test {

struct recorded {
  std::string sent;   // bytes handed to the caller's port
  std::string shown;  // bytes the output pipeline wrote to the local console
};
inline recorded rec;

inline bool no_key() { return false; }
inline std::uint8_t esc_key() { return 27; }
inline void record_send(std::string_view text) { rec.sent.append(text); }
inline void no_wait(int) {}
// The console's share of the output also goes to standard error, where a death test's pattern
// can find it.
inline void record_console(std::string_view text) {
  rec.shown.append(text);
  std::fwrite(text.data(), 1, text.size(), stderr);
}

using test::slurp;
using test::spit;

// A text of lines joined with CR LF, each line ending in one.
inline std::string dos_lines(const std::vector<std::string>& lines) {
  std::string out;
  for (const std::string& l : lines) {
    out.append(l);
    out.append("\r\n");
  }
  return out;
}

// A user file of `count` records, record i filled with the byte 'A' + i (mod 26).
inline std::string user_file_bytes(int count) {
  std::string out;
  for (int i = 0; i < count; ++i) out.append(400, static_cast<char>('A' + i % 26));
  return out;
}

class StartupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : {"CAPFILE", "DUNDEBUG", "RETRY_COUNT", "COMSPEC", "PCB", "OVCRT"})
      ::unsetenv(name);
    host_settings_reset();
    host_settings_set("console", "none");
    host_exit_hooks_reset();
    host_signals_reset();
    host_fs_reset();
    host_clock_use_test(host_time{2024, 3, 5, 14, 7, 0, 0});
    memory_reset(default_memory_kib);
    test::reset_framework_state();
    fatal_reset();
    rec = recorded{};
    use_devices();
    session.framework_version = "3.4\xE1 of 01-28-91";
  }
  void TearDown() override {
    // Later tests in the same program get the real devices and a clean console back.
    door_files_reset();
    reader_reset();
    output_reset();
    console_reset();
    sysop_keys_reset();
    serial_reset();
    host_signals_reset();
    host_exit_hooks_reset();
    host_settings_reset();
    host_clock_use_real();
  }

  // init_session_state of the parameters, with the recording devices put back in place.
  static void start_session(const std::vector<std::string>& params) {
    init_session_state(params);
    use_devices();
  }

  static void use_devices() {
    output_use_devices(output_devices{no_key, esc_key, record_send, no_wait, record_console});
    sysop_keys.read_key = esc_key;
  }

  // The two lines of the last "$door.err" entry (empty when there is none).
  std::vector<std::string> last_error_entry() const {
    const std::string log = slurp(dir / "$door.err");
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < log.size()) {
      const std::size_t end = log.find("\r\n", start);
      if (end == std::string::npos) break;
      lines.push_back(log.substr(start, end - start));
      start = end + 2;
    }
    if (lines.size() < 2) return {};
    return {lines[lines.size() - 2], lines.back()};
  }

  // The message line of the last "$door.err" entry, without its leading blank.
  std::string last_error() const {
    const auto entry = last_error_entry();
    return entry.empty() ? std::string() : entry[1].substr(1);
  }

  test::test_dir scratch{"startup"};  // the current directory while the test runs
  const std::filesystem::path dir = scratch.path;
};

// An exit hook for death tests: what the console was shown goes to "shown.txt", so the parent
// can look for what must not be there.
inline void dump_shown(int) { spit("shown.txt", rec.shown); }

}  // namespace vorla::startup_test

// The statement ends the process with exit code 99 and leaves `message` as the last entry of
// "$door.err".
#define EXPECT_FATAL(statement, message)                                         \
  do {                                                                            \
    EXPECT_EXIT(statement, ::testing::ExitedWithCode(99), "");                    \
    EXPECT_EQ(last_error(), std::string(message));                               \
  } while (0)
