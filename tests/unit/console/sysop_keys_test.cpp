// SPDX-License-Identifier: MIT
#include "framework/sysop/sysop_keys.h"

#include "tests/unit/display/display_fixture.h"

namespace vorla::display_test {
namespace {

using SysopKeys = DisplayTest;

// Each switch starts off and is pressed twice, so both directions are covered.
TEST_F(SysopKeys, FunctionKeysToggleTheSwitches) {
  struct switch_case {
    const char* name;
    std::uint8_t scan;
    pcbsys_field::flag sw;
  };
  const switch_case cases[] = {
      {"F3 printer", scan::f3, pcbsys_field::printer},
      {"F4 page bell", scan::f4, pcbsys_field::page_bell},
      {"F7 alarm", scan::f7, pcbsys_field::alarm},
      {"F9 display", scan::f9, pcbsys_field::display},
  };
  for (const switch_case& c : cases) {
    door_info.pcbsys.set(c.sw, false);
    process_function_key(c.scan);
    // Reads the same two bytes as text instead of as a flag, to check the stored form: "-1" for on
    // and " 0" for off.
    EXPECT_EQ(door_info.pcbsys.get(pcbsys_field::text{c.sw.off, 2}), "-1") << c.name;
    process_function_key(c.scan);
    EXPECT_EQ(door_info.pcbsys.get(pcbsys_field::text{c.sw.off, 2}), " 0") << c.name;
  }
}

// Both keys write the same one-character field, so N and X can't be set together. Pressing the key
// of the flag already set clears it to a blank.
TEST_F(SysopKeys, NextAndExitFlagsReplaceEachOther) {
  door_info.pcbsys.set(pcbsys_field::sysop_flag, 'X');
  process_function_key(scan::alt_n);
  EXPECT_EQ(door_info.pcbsys.get(pcbsys_field::sysop_flag), 'N');
  process_function_key(scan::alt_n);
  EXPECT_EQ(door_info.pcbsys.get(pcbsys_field::sysop_flag), ' ');
  process_function_key(scan::alt_x);
  EXPECT_EQ(door_info.pcbsys.get(pcbsys_field::sysop_flag), 'X');
}

// Shift-F1 to Shift-F10 pick macros 0 to 9, and the text replaces the type-ahead instead of
// joining it. A macro with no text still gives the carriage return.
TEST_F(SysopKeys, MacroKeysReplaceTypeAhead) {
  output.type_ahead = "old";
  process_function_key(scan::shift_f1 + 2);  // Shift-F3, never configured
  EXPECT_EQ(output.type_ahead, "\r");
  savestr(pcbdat.fkey_macros[0], "HELLO THERE");
  process_function_key(scan::shift_f1);
  EXPECT_EQ(output.type_ahead, "HELLO THERE\r");
  savestr(pcbdat.fkey_macros[9], std::string(200, 'm'));
  process_function_key(scan::shift_f10);
  // The result is cut to 128 characters after the carriage return is added, so a macro this long
  // loses its Enter.
  EXPECT_EQ(output.type_ahead, std::string(128, 'm'));
}

// Switching the echo on clears graphics in two places, the door's own value and the mode letter in
// the record, and the two have to agree.
TEST_F(SysopKeys, PrinterEchoTurnsGraphicsOff) {
  door_info.values.graphics = true;
  door_info.pcbsys.set(pcbsys_field::graphics_mode, 'Y');
  process_function_key(scan::alt_p);
  EXPECT_TRUE(output.printer_echo);
  EXPECT_FALSE(door_info.values.graphics);
  EXPECT_EQ(door_info.pcbsys.get(pcbsys_field::graphics_mode), 'N');
  process_function_key(scan::alt_p);
  EXPECT_FALSE(output.printer_echo);
}

// One key does both: it opens the capture when none is open and closes it otherwise. The file is
// read after the close and must hold just the text written in between.
TEST_F(SysopKeys, AltFOpensAndClosesTheCapture) {
  set_door_names();
  process_function_key(scan::alt_f);
  EXPECT_TRUE(capture_open());
  put_text("captured");
  process_function_key(scan::alt_f);
  EXPECT_FALSE(capture_open());
  EXPECT_EQ(slurp(dir / "DEBUG.OUT"), "captured");
}

// Up adds 5 minutes of credit. Down takes 5 when 5 are left, 4 - 5 = -1, but with 4 left it takes
// a single minute, 5 - 1 = 4. The cases build on each other's credit, so their order matters.
TEST_F(SysopKeys, ArrowsAddAndTakeMinutes) {
  door_info.pcbsys.set(pcbsys_field::credit_minutes, 0);
  process_function_key(scan::up);
  EXPECT_EQ(door_info.pcbsys.get(pcbsys_field::credit_minutes), 5);
  door_info.pcbsys.set(pcbsys_field::minutes_left, 4);
  process_function_key(scan::down);
  EXPECT_EQ(door_info.pcbsys.get(pcbsys_field::credit_minutes), 4);
  door_info.pcbsys.set(pcbsys_field::minutes_left, 5);
  process_function_key(scan::down);
  EXPECT_EQ(door_info.pcbsys.get(pcbsys_field::credit_minutes), -1);
}

// The cases run on without a reset. F3 comes right after Home, so its 0 shows that a key without a
// display of its own brings the normal rows back.
TEST_F(SysopKeys, StatusLineModeFollowsTheKey) {
  const std::pair<std::uint8_t, int> cases[] = {
      {scan::pg_up, 2}, {scan::pg_dn, 3}, {scan::home, 1}, {scan::f3, 0}, {99, 0}};
  for (const auto& [key, mode] : cases) {
    process_function_key(key);
    EXPECT_EQ(sysop_keys.status_mode, mode) << int(key);
  }
}

TEST_F(SysopKeys, ReadFunctionKeyTakesTheSecondHalf) {
  // The leading zero byte counts as already taken, so just the scan code waits here.
  // read_function_key fetches it and acts on it as process_function_key would.
  rec.keys = {scan::alt_x};
  read_function_key();
  EXPECT_EQ(door_info.pcbsys.get(pcbsys_field::sysop_flag), 'X');
}

}  // namespace
}  // namespace vorla::display_test
