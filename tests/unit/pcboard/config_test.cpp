// SPDX-License-Identifier: MIT
#include "framework/base/config.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "framework/base/dosfile.h"
#include "framework/base/memory.h"
#include "framework/base/reader.h"
#include "framework/base/console.h"
#include "framework/base/heapstr.h"
#include "host/clock.h"
#include "host/fs.h"
#include "tests/unit/fixture.h"

namespace vorla {
namespace {

// Follows the lines of PCBOARD.DAT into a pcbdat_state. The plain tests call the line table and
// the single rules directly, while the PcbdatFile tests write or open a whole file and send it
// through openfile, pcbdat_read_lines and pcbdat_finish. pcbdat_finish has to come last, because
// the caller log name depends on lines that stand far apart in the file. Texts kept as heap
// strings are read back with heap_text, and a null pointer there means that the line was never
// stored.
TEST(Pcbdat, LineTable) {
  const pcbdat_line* port = pcbdat_line_for(52);
  ASSERT_NE(port, nullptr);
  EXPECT_EQ(port->item, pcbdat_item::com_port);
  EXPECT_EQ(port->reading, pcbdat_reading::trimmed);
  // A line without a row gives null, so a caller has to check before using the result.
  EXPECT_EQ(pcbdat_line_for(3), nullptr);
  EXPECT_EQ(pcbdat_line_for(120), nullptr);
  int fkeys = 0;
  for (int line = 97; line <= 106; ++line) {
    const pcbdat_line* row = pcbdat_line_for(line);
    ASSERT_NE(row, nullptr) << line;
    EXPECT_EQ(row->key, line - 96);
    ++fkeys;
  }
  EXPECT_EQ(fkeys, 10);
  EXPECT_EQ(pcbdat_last_line(false), 150);
  EXPECT_EQ(pcbdat_last_line(true), 180);
}

TEST(Pcbdat, VersionLine) {
  struct version_case {
    const char* line;
    bool ok, is_145;
  };
  // The two answers are separate: 14.0 is accepted without counting as 14.5, while 14.9 counts as
  // 14.5 as well. A line that breaks off inside the number is refused.
  constexpr version_case cases[] = {
      {"*** PCBoard Version 14.0 data file ***", true, false},
      {"*** PCBoard Version 14.5 data file ***", true, true},
      {"*** PCBoard Version 14.9 data file ***", true, true},
      {"*** PCBoard Version 15.0 data file ***", false, false},
      {"*** PCBoard Version 1", false, false},
      {"", false, false},
  };
  for (const version_case& c : cases) {
    EXPECT_EQ(pcbdat_version_ok(c.line), c.ok) << c.line;
    EXPECT_EQ(pcbdat_is_145(c.line), c.is_145) << c.line;
  }
}

TEST(Pcbdat, ComPortRule) {
  EXPECT_EQ(com_port_of("COM1"), 1);
  EXPECT_EQ(com_port_of("COM2"), 2);
  // The port is the digit in the fourth character. Here that is an E, and in "COM" there is none,
  // so both give 0.
  EXPECT_EQ(com_port_of("NONE"), 0);
  EXPECT_EQ(com_port_of("COM8 # fax line"), 8);
  EXPECT_EQ(com_port_of("COM"), 0);
  EXPECT_EQ(com_port_of("\x1a"), 0);  // past the end of the file
}

TEST(Pcbdat, StoringLinesFillsTheSettings) {
  heapstr_reset();
  pcbdat_state cfg;
  // The row is dereferenced unchecked, so use this only with lines that the table holds.
  auto text = [&](int line, std::string_view value) {
    pcbdat_store_text(cfg, *pcbdat_line_for(line), value);
  };
  text(1, "*** PCBoard Version 14.5 data file ***");
  EXPECT_TRUE(cfg.pcb_145);
  text(52, "COM2");
  EXPECT_EQ(cfg.com_port, 2);
  text(96, "ZIPPED");
  EXPECT_EQ(cfg.archive_suffix, "ZIPP");  // four characters
  text(99, "Hello from the sysop");
  EXPECT_EQ(heap_text(cfg.fkey_macros[2]), "Hello from the sysop");
  EXPECT_EQ(cfg.fkey_macros[3], nullptr);
  text(110, "37;40");
  text(111, "1");
  EXPECT_EQ(cfg.default_colour, "0;1;37;40");
  text(30, "C:\\PCB\\CALLER");
  text(91, "3");
  pcbdat_store_flag(cfg, *pcbdat_line_for(90), true);
  pcbdat_store_number(cfg, *pcbdat_line_for(89), 30);
  pcbdat_store_flag(cfg, *pcbdat_line_for(71), true);
  // Set after the stores, so the 0 found later can only come from pcbdat_finish.
  cfg.max_conference = 7;
  pcbdat_finish(cfg);
  EXPECT_EQ(heap_text(cfg.caller_log), "C:\\PCB\\CALLER3");
  EXPECT_EQ(cfg.max_conference, 0);
  EXPECT_EQ(cfg.key_timeout, 30);
  EXPECT_TRUE(cfg.no_filter);
  EXPECT_TRUE(cfg.network);
}

TEST(Pcbdat, DefaultColourAndCallerLogRules) {
  EXPECT_EQ(default_colour_of("37;40", "1"), "0;1;37;40");
  EXPECT_EQ(default_colour_of("37;40", "0"), "0;37;40");
  // "0;1;37;44;5;7" would be 13 characters, so the last one is lost and a semicolon ends the text.
  EXPECT_EQ(default_colour_of("37;44;5;7", "1"), "0;1;37;44;5;");  // cut to 12
  EXPECT_EQ(default_colour_of("", ""), ";");
  EXPECT_EQ(colour_sequence("0;1;37;40"), "\x1b[0;1;37;40m");

  EXPECT_EQ(caller_log_for_node("C:\\PCB\\CALLER", "3", true), "C:\\PCB\\CALLER3");
  EXPECT_EQ(caller_log_for_node("C:\\PCB\\CALLER", "3", false), "C:\\PCB\\CALLER");
  // The joined name stops at 255 characters: 200 of the path leave room for 55 of the node number.
  EXPECT_EQ(caller_log_for_node(std::string(200, 'A'), std::string(200, '1'), true),
            std::string(200, 'A') + std::string(55, '1'));
}

TEST(Pcbdat, StartValues) {
  heapstr_reset();
  // Values other than the defaults go in first, or the reset would have nothing to prove.
  pcbdat.archive_suffix = "ARJ";
  savestr(pcbdat.users_file, "C:\\PCB\\USERS");
  pcbdat_reset();
  EXPECT_EQ(pcbdat.archive_suffix, ".ZIP");
  EXPECT_EQ(pcbdat.default_colour, "0");
  EXPECT_EQ(pcbdat.users_file, nullptr);
  EXPECT_EQ(pcbdat.sysop_name, nullptr);
  EXPECT_EQ(pcbdat.com_port, 0);
}

// Reading whole files through the configuration reader.
class PcbdatFile : public ::testing::Test {
 protected:
  void SetUp() override {
    host_clock_use_test({2024, 3, 5, 12, 0, 0, 0});
    dosfile_reset();
    memory_reset(default_memory_kib);
    heapstr_reset();
    console_reset();
    reader_reset();
    host_fs_reset();
  }
  // The test clock belongs to the whole program, so the real one is put back for the tests that
  // follow.
  void TearDown() override {
    reader_reset();
    host_fs_reset();
    host_clock_use_real();
  }

  // The settings read from a file whose line n (from 1) is lines[n - 1].
  pcbdat_state read(const std::vector<std::string>& lines) {
    std::string bytes;
    for (const std::string& l : lines) bytes += l + "\r\n";
    const std::filesystem::path p = dir_ / "PCBOARD.DAT";
    test::spit(p, bytes);
    return read_path(p.string());
  }
  static pcbdat_state read_path(const std::string& path) {
    pcbdat_state cfg;
    openfile(path);
    // A function that returns a value cannot use ASSERT_TRUE, so after a failed open the reading
    // still goes on.
    EXPECT_TRUE(openfile_ok()) << path;
    pcbdat_read_lines(cfg);
    closefile();
    pcbdat_finish(cfg);
    return cfg;
  }

  test::test_dir scratch_{"pcbdat", false};
  // Must stay below scratch_: members are initialised in the order of their declaration, and this
  // one copies its path.
  const std::filesystem::path dir_ = scratch_.path;
};

TEST_F(PcbdatFile, SampleSystem) {
  const pcbdat_state cfg = read_path(std::string(VORLA_SOURCE_DIR) + "/sample/pcb/PCBOARD.DAT");
  EXPECT_TRUE(pcbdat_version_ok(cfg.version_line));
  EXPECT_FALSE(cfg.pcb_145);
  EXPECT_EQ(heap_text(cfg.sysop_name), "SYSOP");
  EXPECT_TRUE(cfg.local_graphics);
  EXPECT_EQ(heap_text(cfg.users_file), "C:\\PCB\\USERS");
  // The node number is "1", but the network flag is off, so the name stays as written.
  EXPECT_EQ(heap_text(cfg.caller_log), "C:\\PCB\\CALLER");
  EXPECT_EQ(heap_text(cfg.logoff_file), "C:\\PCB\\GEN\\LOGOFF");
  EXPECT_EQ(cfg.com_port, 1);
  EXPECT_TRUE(cfg.subscription_mode);
  EXPECT_EQ(cfg.key_timeout, 5);
  EXPECT_FALSE(cfg.network);
  EXPECT_EQ(heap_text(cfg.node_number), "1");
  EXPECT_EQ(heap_text(cfg.board_name), "The Vorla Sample BBS");
  EXPECT_EQ(cfg.archive_suffix, ".ZIP");
  EXPECT_EQ(heap_text(cfg.fkey_macros[1]), "Thanks for calling!");
  EXPECT_EQ(heap_text(cfg.fkey_macros[9]), "");
  EXPECT_NE(cfg.fkey_macros[9], nullptr);  // an empty line is a text, not "never set"
  EXPECT_EQ(cfg.default_colour, "0;37;40");
  EXPECT_EQ(cfg.event_time, "02:00");
  EXPECT_EQ(cfg.event_margin, 5);
  EXPECT_EQ(cfg.printer_port, 1);
}

TEST_F(PcbdatFile, LinesAsTheyAreRead) {
  std::vector<std::string> lines(150);
  lines[0] = "  *** PCBoard Version 15.0 data file ***  # comment";
  lines[29] = "C:\\PCB\\CALLER";
  lines[51] = " COM1";           // leading blanks go before character 4 is taken
  lines[88] = "30 ";             // a trailing blank: not a number
  lines[89] = "Y";
  lines[90] = "3";
  lines[92] = "  -12";
  lines[95] = "ZIP";
  lines[109] = "37;40";
  lines[110] = "1";
  lines[112] = "23:30 # late";  // seven characters, then the comment and its blank go
  const pcbdat_state cfg = read(lines);
  EXPECT_EQ(cfg.version_line, "*** PCBoard Version 15.0 data file ***");
  // A refused version does not stop the reading; the settings below are still taken from the file.
  EXPECT_FALSE(pcbdat_version_ok(cfg.version_line));
  EXPECT_EQ(cfg.com_port, 1);
  EXPECT_EQ(cfg.key_timeout, 0);
  EXPECT_TRUE(cfg.network);
  EXPECT_EQ(heap_text(cfg.caller_log), "C:\\PCB\\CALLER3");
  // Blanks in front of a number and a minus sign are accepted, unlike the trailing blank that
  // turned the key timeout into 0.
  EXPECT_EQ(cfg.chat_poll_seconds, -12);
  EXPECT_EQ(cfg.archive_suffix, "ZIP");
  EXPECT_EQ(cfg.default_colour, "0;1;37;40");
  EXPECT_EQ(cfg.event_time, "23:30");
}

TEST_F(PcbdatFile, ShortFileReadsTheEndMarker) {
  std::vector<std::string> lines(30);
  lines[28] = "C:\\PCB\\USERS";
  const pcbdat_state cfg = read(lines);
  const std::string z(1, ctrl_z);
  EXPECT_EQ(heap_text(cfg.users_file), "C:\\PCB\\USERS");
  EXPECT_EQ(heap_text(cfg.logoff_file), z);
  EXPECT_EQ(cfg.archive_suffix, z);
  EXPECT_EQ(cfg.com_port, 0);
  EXPECT_FALSE(cfg.network);
  EXPECT_EQ(cfg.printer_port, 0);
  EXPECT_EQ(cfg.default_colour, z + ";" + z);
}

}  // namespace
}  // namespace vorla
