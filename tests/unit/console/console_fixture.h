// SPDX-License-Identifier: MIT
// The sysop console tests' session: the input tests' session (test clock at 10:00, a remote
// caller, everything sent recorded, a headless local console of 25 rows) with the console's own
// modules reset, a scratch directory as the current one and a caller log in it, and a script of
// keys typed by the sysop and the caller one at a time while the door waits.
#pragma once

#include <unistd.h>

#include <deque>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>

#include "framework/sysop/chat.h"
#include "framework/sysop/node_status.h"
#include "framework/sysop/sysop_actions.h"
#include "framework/sysop/sysop_keys.h"
#include "framework/base/dosfile.h"
#include "framework/base/heapstr.h"
#include "tests/unit/input/input_fixture.h"

namespace vorla::test {

inline constexpr std::string_view ansi_red = "\x1b[0;1;31m";
inline constexpr std::string_view ansi_green = "\x1b[0;1;32m";
inline constexpr std::string_view ansi_cyan = "\x1b[0;1;36m";
inline constexpr std::string_view ansi_white = "\x1b[0;1;37m";

// Who types a key of a script.
enum class typist { sysop, caller };

class ConsoleTest : public InputTest {
 protected:
  void SetUp() override {
    InputTest::SetUp();
    heapstr_reset();
    dosfile_reset();
    sysop_actions_reset();
    savestr(pcbdat.caller_log, "CALLER");  // in the current directory: DOS names are short
    session.logoff_recorded = true;  // no real carrier behind the port-less line
  }
  void TearDown() override {
    sysop_actions_reset();
    InputTest::TearDown();
  }

  // The caller log's entries, each without its trailing blanks and CR LF.
  std::vector<std::string> log_entries() const {
    const std::string all = test::slurp(dir / "CALLER");
    std::vector<std::string> out;
    for (std::size_t at = 0; at + 64 <= all.size(); at += 64) {
      std::string e = all.substr(at, 62);
      while (!e.empty() && e.back() == ' ') e.pop_back();
      out.push_back(e);
    }
    return out;
  }

  void write_file(const std::string& name, const std::string& bytes) const {
    test::spit(dir / name, bytes);
  }

  // Row `row` (from 1) of the screen model, 80 characters.
  static std::string screen_row(int row) {
    return console_dump_text().substr(static_cast<std::size_t>((row - 1) * 81), 80);
  }
  // The attributes of row `row` as 80 two-digit hexadecimal numbers.
  static std::string attr_row(int row) {
    return console_dump_attrs().substr(static_cast<std::size_t>((row - 1) * 161), 160);
  }

  // Keys delivered one at a time, each once the door has taken the one before: the sysop's
  // through the local keyboard, the caller's through the line (open_line first).
  void script(std::vector<std::pair<typist, std::string>> keys) {
    auto pending = std::make_shared<std::deque<std::pair<typist, std::string>>>(keys.begin(),
                                                                                  keys.end());
    on_idle = [this, pending]() {
      if (pending->empty() || local_key_pressed() || serial.rx_ring.count != 0 ||
          com_ready() || !output.type_ahead.empty())
        return;
      auto [who, k] = pending->front();
      pending->pop_front();
      if (who == typist::sysop) {
        console_feed_keys(k);
      } else {
        write_peer(pair.peer, k);
      }
    };
  }

  test::test_dir scratch{"console"};  // the current directory while the test runs
  const std::filesystem::path dir = scratch.path;
};

}  // namespace vorla::test
