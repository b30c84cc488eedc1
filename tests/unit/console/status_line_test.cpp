// SPDX-License-Identifier: MIT
#include <string>

#include "framework/base/user.h"
#include "framework/base/util.h"
#include "tests/unit/console/console_fixture.h"

namespace vorla::test {
namespace {

std::string blanks(std::size_t n) { return std::string(n, ' '); }

// Row text cut to `n` characters.
std::string first(const std::string& row, std::size_t n) { return row.substr(0, n); }

// A remote caller with fixed particulars, so that the tests can compare whole status rows. Each
// test starts with the normal rows drawn on 24 and 25 and the caller's window ending at row 23.
class StatusLine : public ConsoleTest {
 protected:
  void SetUp() override {
    ConsoleTest::SetUp();
    session.door_name = "Vorla 1.10";
    pcbsys_record& r = door_info.pcbsys;
    door_info.values.speed_text = "14400";
    door_info.values.user_name = "MARY JOHNSON";
    r.set(pcbsys_field::error_corrected, true);
    r.set(pcbsys_field::login_time, "14:05");
    r.set(pcbsys_field::sysop_flag, 'N');
    r.set(pcbsys_field::printer, false);
    r.set(pcbsys_field::page_bell, true);
    r.set(pcbsys_field::alarm, true);
    user_record& u = user.user_rec;
    u.set(user_field::city, "SPRINGFIELD, IL");
    // Stored as year, month and day; the row shows it as 03-04-24.
    u.set(user_field::last_date_on, "240304");
    u.set(user_field::times_on, 42);
    u.set(user_field::uploads, 3);
    // 204800 / 1024 = 200, shown as 200k.
    u.set(user_field::ul_bytes, long_to_mbf_double(204800));
    u.set(user_field::downloads, 7);
    // The odd 1000 bytes show that kilobytes are rounded down: 1049576 / 1024 is just under 1025
    // and appears as 1024k.
    u.set(user_field::dl_bytes, long_to_mbf_double(1048576 + 1000));
    u.set(user_field::data_phone, "217-555-0134");
    u.set(user_field::home_phone, "217-555-0199");
    u.set(user_field::expire_date, "251231");
    u.set(user_field::comment1, "Runs the Springfield BBS");
    u.set(user_field::comment2, "Pays in January");
    u.set(user_field::password, "SECRET");
    user.user_security = 20;
    // Has to come last, since it draws the rows from the values set above.
    init_status_line();
  }
};

// Row 1 has the caller on the left and, ending at column 79, the door name, login time, sysop flag
// and current time. In row 2 the letters in parentheses are the switches that are on: bell and
// alarm here, with the printer off.
TEST_F(StatusLine, NormalModeRowsAndColours) {
  const std::string row1 = " (14400E) MARY JOHNSON - SPRINGFIELD, IL" + blanks(16) +
                           "Vorla 1.10 14:05N10:00 ";
  const std::string row2 = " (03-04-24)  #On=42  Sec0=20  Up=3/200k  Dn=7/1024k  (BA)" + blanks(8) +
                           "0 (Home)=Help ";
  ASSERT_EQ(row1.size(), 79u);
  ASSERT_EQ(row2.size(), 79u);
  EXPECT_EQ(first(screen_row(24), 79), row1);
  EXPECT_EQ(first(screen_row(25), 79), row2);
  // Status colours, the flag blinking; column 80 is never written.
  std::string attrs1;
  // 70 is dark text on a light ground and F0 is the same with the blink bit 80 added. Column 73
  // holds the N: 56 columns of caller and blanks, 11 of door name and blank, 5 of login time, then
  // the flag.
  for (int x = 1; x <= 79; ++x) attrs1 += x == 73 ? "F0" : "70";
  EXPECT_EQ(attr_row(24), attrs1 + "07");
  std::string attrs2;
  for (int x = 1; x <= 79; ++x) attrs2 += "70";
  EXPECT_EQ(attr_row(25), attrs2 + "07");
  // The caller's window ends above the status rows and the cursor is back where it was.
  EXPECT_EQ(console().win_bottom, 23);
  EXPECT_EQ(console().cursor_y, 23);
  EXPECT_EQ(console().cursor_x, 1);
  EXPECT_EQ(sysop_keys.status_mode, 0);
}

// The P inside the parentheses is the printer switch and the P after them the printer echo, so the
// two can be told apart.
TEST_F(StatusLine, SwitchesEchoCaptureAndActivityOnRowTwo) {
  user.user_security = 0;  // no particulars: row 2 begins with the switches
  door_info.pcbsys.set(pcbsys_field::printer, true);
  output.printer_echo = true;
  // Redraws the row as well as storing the character, so the changes above must be made first. The
  // character stands in column 66, before the help hint.
  set_activity('7');
  EXPECT_EQ(first(screen_row(25), 79), "  (PBA)P" + blanks(57) + "7 (Home)=Help ");
}

// The right-hand part is placed from the end of the row and wins over the caller. With a name of
// 20 characters it takes 20 + 1 + 5 + 1 + 5 + 1 = 33 columns and starts at 47, which leaves three
// letters of the city.
TEST_F(StatusLine, LongDoorNameOverwritesTheCity) {
  session.door_name = "ABCDEFGHIJKLMNOPQRST";
  door_info.values.user_name = std::string(30, 'X');
  draw_status_line(0);
  EXPECT_EQ(first(screen_row(24), 79),
            " (14400E) " + std::string(30, 'X') + " - SPR" + "ABCDEFGHIJKLMNOPQRST 14:05N10:00 ");
}

// On a network the node number takes column 1, and columns 1 and 2 both have attribute 0F. The
// status colour 70 begins at the parenthesis in column 3.
TEST_F(StatusLine, MultiNodePrefixInNormalColours) {
  pcbdat.network = true;
  savestr(pcbdat.node_number, "1");
  draw_status_line(0);
  EXPECT_EQ(first(screen_row(24), 12), "1 (14400E) M");
  EXPECT_EQ(attr_row(24).substr(0, 6), "0F0F70");
  EXPECT_EQ(first(screen_row(25), 3), " (0");  // row 2 has no prefix
}

TEST_F(StatusLine, HomeDrawsTheKeyLegend) {
  process_function_key(scan::home);
  EXPECT_EQ(first(screen_row(24), 78),
            "  Alt-  N=Next  X=Exit  F=File-Out  I=File-In  P=Prt-On   \x18\x19=+/-5min  v3.4\xE1" +
                blanks(3));
  EXPECT_EQ(first(screen_row(25), 79),
            "  F2=Lkout F3=Print F4=Page F5=DOS           F7=Alarm F8=Dump F9=Disp F10=Chat ");
  EXPECT_EQ(sysop_keys.status_mode, 1);
}

// The password is shown as a run of asterisks longer than the six letters stored, so its length
// doesn't show either. Both comments are padded to 30 characters, which keeps the second one in
// place.
TEST_F(StatusLine, PgDnDrawsTheCallerDetailsWithoutThePassword) {
  process_function_key(scan::pg_dn);
  const std::string row1 = "  217-555-0134  /  217-555-0199   E/D: 251231  P/W: ************";
  EXPECT_EQ(first(screen_row(24), 79), row1 + blanks(79 - row1.size()));
  const std::string row2 = "  C1: " + pad_to("Runs the Springfield BBS", 30) + "   C2: " +
                           pad_to("Pays in January", 30);
  EXPECT_EQ(first(screen_row(25), 79), row2 + blanks(79 - row2.size()));
  EXPECT_EQ(screen_row(24).find("SECRET"), std::string::npos);
}

// A page covers 70 numbers, the main board M and 1 to 69 on the first. The last digit of a label
// stands over the conference that is ten times the label: on the third page 14 ends at offset 6
// for 140, and 15 at offset 16 for 150. After the last page PgUp starts again at the first.
TEST_F(StatusLine, PgUpPagesThroughTheConferences) {
  struct areas_case {
    const char* name;
    int max_conference;
    std::vector<std::string> rulers;  // characters 1 to 76 after each PgUp
  };
  const std::string first_page =
      "      M.........1.........2.........3.........4.........5.........6.........";
  const areas_case cases[] = {
      {"one conference", 0, {"      M" + blanks(69), "      M" + blanks(69)}},
      {"seventy", 70, {first_page, first_page}},
      {"a hundred and fifty",
       150,
       {first_page,
        "      7.........8.........9........10........11........12........13.........",
        "     14........15" + blanks(59), first_page}},
  };
  for (const areas_case& c : cases) {
    pcbdat.max_conference = c.max_conference;
    // Leaving the conference display puts the paging back to the start; otherwise a case would go
    // on from the page the one before ended on.
    draw_status_line(0);
    for (std::size_t i = 0; i < c.rulers.size(); ++i) {
      process_function_key(scan::pg_up);
      EXPECT_EQ(screen_row(24).substr(1, 76), c.rulers[i]) << c.name << " " << i;
    }
  }
  // The digits stand one column right of the ruler on a single-node system; only the main
  // board is a membership this door knows.
  pcbdat.max_conference = 150;
  draw_status_line(0);
  process_function_key(scan::pg_up);
  EXPECT_EQ(first(screen_row(25), 79), " Areas: 0" + blanks(70));
  EXPECT_EQ(screen_row(24).substr(7, 1), "M");
  EXPECT_EQ(screen_row(25).substr(8, 1), "0");
  process_function_key(scan::pg_up);
  // The second page begins at conference 70, past the main board, so no digit is left to show.
  EXPECT_EQ(first(screen_row(25), 79), " Areas: " + blanks(71));
}

// The node number moves the ruler in row 1 one column right but leaves row 2 alone, so here the M
// and its 0 share a column.
TEST_F(StatusLine, AreasAlignWithTheRulerOnNodeOne) {
  pcbdat.network = true;
  savestr(pcbdat.node_number, "1");
  process_function_key(scan::pg_up);
  EXPECT_EQ(screen_row(24).substr(8, 1), "M");
  EXPECT_EQ(screen_row(25).substr(8, 1), "0");
}

// The first F9 blanks all 25 rows, status rows and column 80 included, and homes the cursor.
TEST_F(StatusLine, DisplayOffClearsTheScreen) {
  console_write("caller's text");
  process_function_key(scan::f9);
  for (int row = 1; row <= 25; ++row) EXPECT_EQ(screen_row(row), blanks(80)) << row;
  for (int x = 0; x < 80; ++x) EXPECT_EQ(attr_row(24).substr(2 * x, 2), "0F");
  EXPECT_EQ(console().cursor_x, 1);
  EXPECT_EQ(console().cursor_y, 1);
  // Back on: the status line returns, the caller's window stays blank until new output.
  process_function_key(scan::f9);
  EXPECT_EQ(first(screen_row(24), 10), " (14400E) ");
  EXPECT_EQ(screen_row(1), blanks(80));
}

// The status line is drawn on the same console as the caller's text, so the drawing must keep both
// the cursor and an escape sequence that is half read. In the attribute red is 4, and bright adds
// 8, which gives 0C.
TEST_F(StatusLine, DrawnBetweenTheHalvesOfACallersEscapeSequence) {
  goto_xy(1, 5);
  console_write("\x1b[0;1;");
  draw_status_line(0);
  console_write("31mX");
  EXPECT_EQ(first(screen_row(24), 10), " (14400E) ");
  EXPECT_EQ(screen_row(5).substr(0, 1), "X");
  EXPECT_EQ(attr_row(5).substr(0, 2), "0C");  // bright red, the sequence finished after all
}

// Forty lines overflow the 23-row window and scroll inside it. The last line end leaves the cursor
// on an empty row 23, so the last text is on row 22.
TEST_F(StatusLine, CallerOutputNeverReachesTheStatusRows) {
  for (int i = 0; i < 40; ++i) console_write("line of caller output\r\n");
  EXPECT_EQ(first(screen_row(24), 10), " (14400E) ");
  EXPECT_EQ(screen_row(22).substr(0, 21), "line of caller output");
}

// console_resize takes the caller's rows without the status rows: 30 puts the status line on 31
// and 32, and 23 brings it back to 24 and 25.
TEST_F(StatusLine, ResizeRedrawsTheRowsAtTheNewBottom) {
  process_function_key(scan::pg_up);
  const std::string ruler = screen_row(24);
  console_resize(30);
  EXPECT_EQ(screen_row(31), ruler);
  EXPECT_EQ(console().win_bottom, 30);
  EXPECT_EQ(sysop_keys.first_area, 0);  // a redraw does not page on
  console_resize(23);
  EXPECT_EQ(screen_row(24), ruler);
}

// With the window at the full 25 rows, the text and the cursor are where the status line will go.
// Starting it scrolls everything up two rows, so the text moves from 24 to 22 and the cursor from
// 25 to 23.
TEST_F(StatusLine, StartUpMovesTheScreenOutOfTheStatusRows) {
  console_reset();
  full_window();
  goto_xy(1, 24);
  console_write("bottom text");
  goto_xy(1, 25);
  init_status_line();
  EXPECT_EQ(first(screen_row(22), 11), "bottom text");
  EXPECT_EQ(first(screen_row(24), 10), " (14400E) ");
  EXPECT_EQ(console().cursor_y, 23);
}

TEST_F(StatusLine, RemoveErasesTheRows) {
  remove_status_line();
  EXPECT_EQ(screen_row(24), blanks(80));
  EXPECT_EQ(screen_row(25), blanks(80));
  EXPECT_EQ(console().cursor_y, 23);
  EXPECT_EQ(console().cursor_x, 1);
}

// The report is "stack/heap" in bytes, written at the cursor, which then moves to the next row.
// The slash has to be found before the row is cut there.
TEST_F(StatusLine, AltBReportsStackAndHeapAtTheCursor) {
  goto_xy(1, 5);
  process_function_key(scan::alt_b);
  const std::string row = screen_row(5);
  const std::size_t slash = row.find('/');
  ASSERT_NE(slash, std::string::npos) << row;
  EXPECT_GT(std::stol(row.substr(0, slash)), 16 * 1024);  // some stack is always left
  EXPECT_EQ(std::stol(row.substr(slash + 1)), static_cast<long>(heap_largest_free()));
  EXPECT_EQ(console().cursor_y, 6);
}

}  // namespace
}  // namespace vorla::test
