// SPDX-License-Identifier: MIT
// A door at the local console over a scratch directory for the list commands: the display
// session of the display tests, the door's state reset, keys from the local keyboard, and
// helpers that write the sysop's files and read back what the screen got.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "door/catalogue.h"
#include "door/door.h"
#include "framework/base/memory.h"
#include "tests/unit/display/display_fixture.h"

namespace vorla::display_test {

// What every list of these tests is drawn from: a definition whose data file has a three-line
// introduction, two heading lines and records of three fields.
inline constexpr std::string_view sample_definition =
    "BOARDS.TXT\r\n"
    "1 4\r\n"
    "4 5\r\n"
    "BBS_Name 1 19 C\r\n"
    "Phone 21 32 C\r\n"
    "City 34 45 C\r\n";

class ListTest : public DisplayTest {
 protected:
  void SetUp() override {
    DisplayTest::SetUp();
    door_reset();
    memory_reset(default_memory_kib);
    pcbsys_record& r = door_info.pcbsys;
    r.set(pcbsys_field::login_minute, 14 * 60);
    r.set(pcbsys_field::time_allowed, 60);
    pcbdat.key_timeout = 1;  // a test short of keys ends on the keyboard time-out
  }

  // Writes a file of the sysop's in the door's directory.
  static void write(const std::string& name, std::string_view bytes) {
    std::ofstream(name, std::ios::binary) << bytes;
  }

  // Lines joined with CR LF, the last one ended too.
  static std::string crlf(const std::vector<std::string>& lines) {
    std::string out;
    for (const std::string& l : lines) out += l + "\r\n";
    return out;
  }

  // How often `needle` was shown on the console.
  static int count(std::string_view needle) {
    int n = 0;
    for (std::size_t at = rec.shown.find(needle); at != std::string::npos;
         at = rec.shown.find(needle, at + 1))
      ++n;
    return n;
  }

  static bool shown(std::string_view needle) { return rec.shown.find(needle) != std::string::npos; }

  // The console's text split at its line ends.
  static std::vector<std::string> lines() {
    std::vector<std::string> out{""};
    for (char c : rec.shown) {
      if (c == '\n') {
        if (!out.back().empty() && out.back().back() == '\r') out.back().pop_back();
        out.emplace_back();
      } else {
        out.back() += c;
      }
    }
    return out;
  }
};

}  // namespace vorla::display_test
