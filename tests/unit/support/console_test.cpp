// SPDX-License-Identifier: MIT
// The local console's screen model, ANSI interpreter, output stream and key decoder. Every
// stream is fed whole and again split at every byte, as pieces of the output stream arrive.
#include "framework/base/console.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "host/settings.h"
#include "host/terminal.h"

namespace vorla {
namespace {

// Puts text straight into the status rows, as the status line does.
void fill_status_rows() {
  // goto_xy ignores a position outside the window, so the window has to be widened first or rows
  // 24 and 25 could not be reached.
  full_window();
  goto_xy(1, 24);
  status_colors();
  console_filter("status one");
  goto_xy(1, 25);
  console_filter("status two");
  caller_window(23);
  set_text_attr(7);
}

struct filter_case {
  const char* name;
  void (*setup)();
  std::string stream;
  int x, y;           // cursor afterwards, window-relative
  int attr;           // text attribute afterwards
  std::string cells;  // expected text at (cell_x, cell_y), "" for no check
  int cell_x = 1, cell_y = 1;
  int cell_attr = -1;  // expected attribute of the first of those cells, -1 for no check
};

void no_setup() {}
void at_row_3() { goto_xy(1, 3); }
void green() { console_filter("\x1b[32m"); }
void status_rows() { fill_status_rows(); }
void mono() { console_set_monochrome(true); }

// The expected attribute is foreground 0 to 7, plus 8 for bright, plus 16 times the background,
// plus 128 for blink. ANSI numbers have red and blue the other way round: 31 gives 4 and 34 gives
// 1. So ESC[5;34;47m comes to 128 + 7 * 16 + 1 = 241, and bright yellow on blue to 6 + 8 + 16 =
// 30.
const std::vector<filter_case>& filter_cases() {
  // Some streams are written as adjacent literals because a hex escape takes in all the hex digits
  // that follow it, so ESC and "5AB" in one literal would become a single character. Keep the
  // break when a new case continues with 0-9, a-f or A-F.
  static const std::vector<filter_case> cases = {
      {"split sequence gives bright red", no_setup, "\x1b[1;31mWord", 5, 1, 12, "Word", 1, 1, 12},
      {"cursor home", no_setup, "ab\x1b[H", 1, 1, 7, ""},
      {"row only", no_setup, "\x1b[5H", 1, 5, 7, ""},
      {"column only", no_setup, "\x1b[;5H", 5, 1, 7, ""},
      {"f moves like H", no_setup, "\x1b[7;9f", 9, 7, 7, ""},
      {"reset, bright, yellow", no_setup, "\x1b[0;1;33m", 1, 1, 14, ""},
      {"blue background keeps bright yellow", no_setup, "\x1b[0;1;33m\x1b[44m", 1, 1, 30, ""},
      {"blink", no_setup, "\x1b[5;34;47mX", 2, 1, 241, "X", 1, 1, 241},
      {"reset clears bright and blink", no_setup, "\x1b[1;5;31m\x1b[0m", 1, 1, 7, ""},
      {"monochrome clears the foreground", mono, "\x1b[33;44m", 1, 1, 16, ""},
      {"monochrome keeps bright", mono, "\x1b[1;31;47m", 1, 1, 120, ""},
      {"monochrome without background", mono, "\x1b[33m", 1, 1, 6, ""},
      {"ESC [ m keeps the colours", green, "\x1b[m", 1, 1, 2, ""},
      {"ESC [ ; m turns bright on", green, "\x1b[;m", 1, 1, 10, ""},
      {"up ten from row 3 stops at row 1", at_row_3, "\x1b[10A", 1, 1, 7, ""},
      {"up without parameter", at_row_3, "\x1b[A", 1, 2, 7, ""},
      {"down past the bottom is ignored", no_setup, "\x1b[5;5H\x1b[99B", 5, 5, 7, ""},
      {"down", no_setup, "\x1b[5;5H\x1b[3B", 5, 8, 7, ""},
      {"left past column 1 stops at 1", no_setup, "\x1b[5;5H\x1b[99D", 1, 5, 7, ""},
      {"right past the edge is ignored", no_setup, "\x1b[5;78H\x1b[5C", 78, 5, 7, ""},
      {"right", no_setup, "\x1b[5;70H\x1b[10C", 80, 5, 7, ""},
      {"position outside the window is ignored", no_setup, "\x1b[3;4H\x1b[99;99H", 4, 3, 7, ""},
      {"zero is taken as 1", no_setup, "\x1b[3;4H\x1b[0;0H", 1, 1, 7, ""},
      {"256 wraps to 0", no_setup, "\x1b[258;3H", 3, 2, 7, ""},
      {"287 is 31, red", no_setup, "\x1b[287m", 1, 1, 4, ""},
      {"save and restore the cursor", no_setup, "\x1b[5;10Hab\x1b[sXYZ\r\n\n\x1b[u", 12, 5, 7, ""},
      {"eleventh parameter dropped", no_setup, "\x1b[31;1;1;1;1;1;1;1;1;1;34m", 1, 1, 12, ""},
      {"semicolons past ten ignored", no_setup, "\x1b[1;1;1;1;1;1;1;1;1;1;;;44m", 1, 1, 15, ""},
      {"clear whole screen keeps status rows", status_rows, "abc\r\n\x1b[2J", 1, 1, 7, "status one",
       1, 24, 112},
      {"clear to end of line", no_setup, "abcdef\x1b[1;3H\x1b[K", 3, 1, 7, "ab    ", 1, 1, 7},
      {"unknown letter ends the sequence", no_setup, "\x1b[5zAB", 3, 1, 7, "AB"},
      {"other characters are ignored", no_setup, "\x1b[?25hX", 2, 1, 7, "X"},
      {"character after ESC is passed over", no_setup,
       "\x1b"
       "5AB",
       2, 1, 7, "B"},
      {"control glyphs are characters", no_setup, "\x01\x1f\x7f", 4, 1, 7, "\x01\x1f\x7f"},
      {"backspace stops at the left edge", no_setup, "\b\bab\bc", 3, 1, 7, "ac"},
      {"bell leaves the screen alone", no_setup,
       "a\x07"
       "b",
       3, 1, 7, "ab"},
      {"carriage return and line feed", no_setup, "abc\rd\ne", 3, 2, 7, "dbc"},
      {"line feed keeps the column", no_setup, "abc\nd", 5, 2, 7, "   d", 1, 2},
  };
  return cases;
}

// Feeds the stream in the given pieces to a fresh console and returns its state.
console_state run(const filter_case& c, const std::vector<std::string>& pieces) {
  // The console is one shared state, so the reset comes before the setup; a leftover cursor,
  // attribute or half-read sequence would otherwise enter the next comparison.
  console_reset();
  c.setup();
  for (const std::string& piece : pieces) console_filter(piece);
  return console();
}

TEST(console_filter, cases_whole_and_split_at_every_byte) {
  for (const filter_case& c : filter_cases()) {
    SCOPED_TRACE(c.name);
    const console_state whole = run(c, {c.stream});
    // These calls read the live console and must come before the split runs below reset it. The
    // cells are read from the copy that run() returned.
    EXPECT_EQ(where_x(), c.x);
    EXPECT_EQ(where_y(), c.y);
    EXPECT_EQ(text_attr(), c.attr);
    for (std::size_t i = 0; i < c.cells.size(); ++i) {
      EXPECT_EQ(whole.cell(c.cell_x + static_cast<int>(i), c.cell_y).ch,
                static_cast<std::uint8_t>(c.cells[i]))
          << "column " << c.cell_x + static_cast<int>(i);
    }
    if (c.cell_attr >= 0) {
      EXPECT_EQ(whole.cell(c.cell_x, c.cell_y).attr, c.cell_attr);
    }
    // Both ends are included, so an empty piece before or after the stream must change nothing.
    // ESC[5H has 4 bytes and gives the 5 splits k = 0 to 4.
    for (std::size_t k = 0; k <= c.stream.size(); ++k) {
      EXPECT_EQ(run(c, {c.stream.substr(0, k), c.stream.substr(k)}), whole) << "split at " << k;
    }
    std::vector<std::string> bytes;
    for (char ch : c.stream) bytes.emplace_back(1, ch);
    EXPECT_EQ(run(c, bytes), whole) << "one byte at a time";
  }
}

TEST(console_filter, sequence_across_two_buffers_shows_bright_red_word) {
  console_reset();
  // The cut falls inside the number 31: the 3 has to be kept and the 1 joined to it by the next
  // call. The parameters are then 1 and 31, bright 8 plus red 4, which is the 12 expected in
  // columns 2 to 5.
  console_filter("x\x1b[1;3");
  EXPECT_TRUE(console().in_escape);
  console_filter("1mWord");
  EXPECT_FALSE(console().in_escape);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(console().cell(2 + i, 1).attr, 12);
  EXPECT_EQ(console().cell(2, 1).ch, 'W');
  EXPECT_EQ(console().cell(1, 1).attr, 7);
}

TEST(console_filter, erase_screen_clears_only_the_callers_window) {
  console_reset();
  fill_status_rows();
  // Background blue, 1 * 16, with foreground 7 gives 0x17, so the erased cells are expected in the
  // current attribute and not in 7.
  console_filter("\x1b[44mhello\r\n\x1b[2J");
  for (int y = 1; y <= 23; ++y) {
    for (int x = 1; x <= 80; ++x) {
      ASSERT_EQ(console().cell(x, y), (screen_cell{' ', 0x17})) << x << "," << y;
    }
  }
  EXPECT_EQ(console().cell(1, 25).ch, 's');
  EXPECT_EQ(console().cell(1, 25).attr, 112);
}

TEST(console_text, wraps_at_the_window_edge_and_scrolls_the_window) {
  console_reset();
  fill_status_rows();
  // Writing starts on the window's last row, so the wrap after y has no row to go to and must
  // scroll rows 1 to 23 up by one.
  goto_xy(1, 23);
  console_filter("first");
  goto_xy(79, 23);
  console_filter("xyz");  // y fills the last column, z goes onto a new bottom row
  EXPECT_EQ(where_x(), 2);
  EXPECT_EQ(where_y(), 23);
  EXPECT_EQ(console().cell(1, 22).ch, 'f');
  EXPECT_EQ(console().cell(79, 22).ch, 'x');
  EXPECT_EQ(console().cell(80, 22).ch, 'y');
  EXPECT_EQ(console().cell(1, 23).ch, 'z');
  EXPECT_EQ(console().cell(2, 23).ch, ' ');
  EXPECT_EQ(console().cell(1, 24).ch, 's');  // status rows stay put
  EXPECT_EQ(console().cell(1, 25).ch, 's');
}

TEST(console_text, scrolled_in_row_takes_the_text_attribute) {
  console_reset();
  goto_xy(1, 25);
  // The window is the full 25 rows here, so the line feed on row 25 scrolls. Background red is 4 *
  // 16 = 64, and foreground 7 makes it 71, or 0x47.
  console_filter("\x1b[41mbottom\n");
  EXPECT_EQ(console().cell(1, 24).ch, 'b');
  EXPECT_EQ(console().cell(1, 25), (screen_cell{' ', 0x47}));
}

TEST(console_text, writing_the_last_cell_of_a_full_screen_scrolls) {
  console_reset();
  goto_xy(80, 25);
  // The wrap comes right after the last column is written and does not wait for another character,
  // so one character is enough to scroll.
  console_filter("!");
  EXPECT_EQ(console().cell(80, 24).ch, '!');
  EXPECT_EQ(where_x(), 1);
  EXPECT_EQ(where_y(), 25);
}

TEST(console_window, goto_and_where_are_window_relative) {
  console_reset();
  // The window is 20 columns by 6 rows. Its last cell (20, 6) is column 11 + 20 - 1 = 30 and row 5
  // + 6 - 1 = 10 of the screen.
  set_window(11, 5, 30, 10);
  EXPECT_EQ(where_x(), 1);
  EXPECT_EQ(where_y(), 1);
  goto_xy(20, 6);
  EXPECT_EQ(console().cursor_x, 30);
  EXPECT_EQ(console().cursor_y, 10);
  goto_xy(21, 1);  // outside: ignored
  EXPECT_EQ(where_x(), 20);
  console_filter("\x1b[2J");
  EXPECT_EQ(console().cursor_x, 11);
  // Of the 22 digits, 20 fill columns 11 to 30 and two go to the next row. Column 30 thus holds
  // the second 9, and column 31, outside the window, stays blank.
  console_filter("0123456789012345678901");  // wraps at column 30
  EXPECT_EQ(console().cell(30, 5).ch, '9');
  EXPECT_EQ(console().cell(11, 6).ch, '0');
  EXPECT_EQ(console().cell(31, 5).ch, ' ');
}

TEST(console_window, bad_windows_are_ignored) {
  console_reset();
  // The starting window ends on row 23 because none of the bad windows does, so one that was
  // wrongly accepted would show in win_bottom.
  caller_window(23);
  for (auto w : {std::array{0, 1, 80, 10}, std::array{1, 1, 81, 10}, std::array{5, 1, 4, 10},
                 std::array{1, 9, 80, 8}, std::array{1, 1, 80, 26}}) {
    set_window(w[0], w[1], w[2], w[3]);
    EXPECT_EQ(console().win_bottom, 23);
    EXPECT_EQ(console().win_left, 1);
  }
  full_window();
  EXPECT_EQ(console().win_bottom, 25);
}

TEST(console_window, attribute_operations) {
  console_reset();
  normal_colors();
  EXPECT_EQ(text_attr(), 15);
  // Two changes follow the save, and the restore must go back to 15, not to the 112 set in
  // between.
  save_attr();
  status_colors();
  EXPECT_EQ(text_attr(), 112);
  flag_colors();
  EXPECT_EQ(text_attr(), 240);
  restore_attr();
  EXPECT_EQ(text_attr(), 15);
}

TEST(console_stream, write_is_filtered_in_pieces_of_128) {
  // After 125 letters the first piece of 128 has room for ESC, [ and 1, so ;31m comes with the
  // second piece.
  std::string text(125, 'a');
  text += "\x1b[1;31mred";  // the sequence straddles the first piece's end
  text += std::string(200, 'b');
  console_reset();
  console_write(text);
  const console_state written = console();
  // The text is 125 + 7 + 3 + 200 = 335 bytes: two full pieces and a rest of 79, which must be
  // passed on too.
  EXPECT_TRUE(written.out_buffer.empty());
  console_reset();
  console_filter(text);
  EXPECT_EQ(console(), written);
  EXPECT_EQ(written.cell(46, 2).attr, 12);  // "r" of "red" after 125 a's and 80 columns
  EXPECT_EQ(written.cell(46, 2).ch, 'r');
}

TEST(console_stream, write_line_ends_with_cr_lf) {
  console_reset();
  goto_xy(5, 3);
  console_write_line("hi");
  EXPECT_EQ(where_x(), 1);
  EXPECT_EQ(where_y(), 4);
  console_write_line();
  EXPECT_EQ(where_y(), 5);
}

TEST(console_dump, text_and_attributes_row_by_row) {
  console_reset();
  console_filter("\x1b[1;33;44mHi\x1b[0m!");
  const std::string text = console_dump_text();
  // Each row is 80 characters and a line feed, so the first line feed is at index 80. The
  // attribute dump has two hex digits per cell, 161 characters per row; 1E is 16 + 8 + 6, bright
  // yellow on blue.
  ASSERT_EQ(text.size(), 25u * 81u);
  EXPECT_EQ(text.substr(0, 4), "Hi! ");
  EXPECT_EQ(text[80], '\n');
  const std::string attrs = console_dump_attrs();
  ASSERT_EQ(attrs.size(), 25u * 161u);
  EXPECT_EQ(attrs.substr(0, 8), "1E1E0707");
}

TEST(console_resize, status_rows_follow_the_bottom) {
  console_reset();
  fill_status_rows();
  goto_xy(1, 1);
  console_filter("top");
  goto_xy(4, 10);
  // The argument counts the caller's rows only. With the two status rows below them, 30 makes a
  // screen of 32, and row 24 now belongs to the caller and must not keep the old status text.
  console_resize(30);
  EXPECT_EQ(caller_rows(), 30);
  EXPECT_EQ(console().rows(), 32);
  EXPECT_EQ(console().cell(1, 31).ch, 's');
  EXPECT_EQ(console().cell(1, 24).ch, ' ');
  EXPECT_EQ(console().win_bottom, 30);  // the caller's window grows with it
  EXPECT_EQ(console().cell(1, 1).ch, 't');
  EXPECT_EQ(where_y(), 10);

  goto_xy(1, 30);
  console_filter("last");
  // The text goes up by 30 - 20 = 10 rows, which brings "last" from row 30 to row 20; cutting rows
  // off the bottom would lose it.
  console_resize(20);  // the cursor's row stays in view
  EXPECT_EQ(console().rows(), 22);
  EXPECT_EQ(where_y(), 20);
  EXPECT_EQ(console().cell(1, 20).ch, 'l');
  EXPECT_EQ(console().cell(1, 21).ch, 's');
  EXPECT_EQ(console().win_bottom, 20);
}

// The cases expect direct_video() to be false when PCB contains /BIO, also after another switch or
// with a letter following, or when OVCRT has a value. Lower-case /bio and an empty OVCRT change
// nothing.
TEST(console_start, bios_output_keeps_23_rows) {
  struct env_case {
    const char* pcb;
    const char* ovcrt;
    bool direct;
  };
  constexpr env_case cases[] = {
      {"/BIO", nullptr, false}, {"/XX /BIOS", nullptr, false}, {"/bio", nullptr, true},
      {nullptr, "1", false},    {nullptr, "", true},           {nullptr, nullptr, true},
  };
  host_settings_reset();
  host_settings_set("console", "none");
  for (const env_case& c : cases) {
    SCOPED_TRACE(std::string(c.pcb ? c.pcb : "-") + " / " + (c.ovcrt ? c.ovcrt : "-"));
    // setenv cannot take a null value, so a null entry means unset. This also removes what the
    // previous case or the surrounding environment had set.
    c.pcb ? setenv("PCB", c.pcb, 1) : unsetenv("PCB");
    c.ovcrt ? setenv("OVCRT", c.ovcrt, 1) : unsetenv("OVCRT");
    console_reset();
    init_console();
    EXPECT_EQ(direct_video(), c.direct);
    EXPECT_EQ(caller_rows(), 23);
    EXPECT_EQ(console().win_bottom, 25);
    EXPECT_EQ(host_terminal_renderer(), host_renderer::none);
    EXPECT_FALSE(local_key_pressed());
    EXPECT_EQ(read_local_key(), 27);  // no keyboard: nothing to wait for
  }
  unsetenv("PCB");
  unsetenv("OVCRT");
  host_settings_reset();
}

// ---- key decoding ----

struct key_case {
  const char* name;
  std::string bytes;
  std::vector<int> codes;
};

// Keys without a character of their own come out as two codes, 0 and a PC scan code. F1 to F10 are
// 59 to 68, with shift 84 to 93, with ctrl 94 to 103; shift-F3 is 84 + 2 = 86 in each of its
// terminal spellings.
const std::vector<key_case>& key_cases() {
  // The ctrl-@ case builds its string with a count, because a literal holding just a zero byte
  // would convert to an empty string.
  static const std::vector<key_case> cases = {
      {"enter", "\r", {13}},
      {"backspace", "\b", {8}},
      {"delete byte is backspace", "\x7f", {8}},
      {"ctrl-a and ctrl-z", "\x01\x1a", {1, 26}},
      {"lone esc", "\x1b", {27}},
      {"esc esc", "\x1b\x1b", {27, 27}},
      {"esc then a digit-less key", "\x1b\t", {27, 9}},
      {"F1 ss3", "\x1bOP", {0, 59}},
      {"F1 linux", "\x1b[[A", {0, 59}},
      {"F5 linux", "\x1b[[E", {0, 63}},
      {"F4 ss3", "\x1bOS", {0, 62}},
      {"F5", "\x1b[15~", {0, 63}},
      {"F10", "\x1b[21~", {0, 68}},
      {"F11 F12", "\x1b[23~\x1b[24~", {0, 133, 0, 134}},
      {"shift-F1 xterm", "\x1b[1;2P", {0, 84}},
      {"shift-F3 xterm", "\x1b[1;2R", {0, 86}},
      {"shift-F3 old xterm", "\x1bO2R", {0, 86}},
      {"shift-F3 vt220", "\x1b[25~", {0, 86}},
      {"shift-F10 xterm", "\x1b[21;2~", {0, 93}},
      {"shift-F10 vt220", "\x1b[34~", {0, 93}},
      {"shift-F5 rxvt", "\x1b[15$", {0, 88}},
      {"ctrl-F1", "\x1b[1;5P", {0, 94}},
      {"alt-F1", "\x1b[1;3P", {0, 104}},
      {"ctrl-F10 rxvt", "\x1b[21^", {0, 103}},
      {"alt-n", "\x1bn", {0, 49}},
      {"alt-N", "\x1bN", {0, 49}},
      {"alt letters",
       "\x1b"
       "b\x1b"
       "f\x1bi\x1bm\x1bp\x1bx\x1bq\x1bz\x1b"
       "a",
       {0, 48, 0, 33, 0, 23, 0, 50, 0, 25, 0, 45, 0, 16, 0, 44, 0, 30}},
      {"alt-o alone", "\x1bO", {0, 24}},
      {"alt-o then a letter", "\x1bOx", {0, 24, 'x'}},
      {"alt-1 and alt-0",
       "\x1b"
       "1\x1b"
       "0",
       {0, 120, 0, 129}},
      {"arrows csi", "\x1b[A\x1b[B\x1b[C\x1b[D", {0, 72, 0, 80, 0, 77, 0, 75}},
      {"arrows ss3", "\x1bOA\x1bOB\x1bOC\x1bOD", {0, 72, 0, 80, 0, 77, 0, 75}},
      {"modified arrow", "\x1b[1;5A", {0, 72}},
      {"home end", "\x1b[H\x1b[F\x1bOH\x1bOF", {0, 71, 0, 79, 0, 71, 0, 79}},
      {"vt220 editing keys",
       "\x1b[1~\x1b[2~\x1b[3~\x1b[4~\x1b[5~\x1b[6~",
       {0, 71, 0, 82, 0, 83, 0, 79, 0, 73, 0, 81}},
      {"rxvt home end", "\x1b[7~\x1b[8~", {0, 71, 0, 79}},
      {"shift-tab", "\x1b[Z", {0, 15}},
      {"keypad enter", "\x1bOM", {13}},
      {"unknown sequences are swallowed", "\x1b[200~x\x1b[I\x1b[99~", {'x'}},
      {"keys around a sequence", "a\x1b[Ab", {'a', 0, 72, 'b'}},
      {"ctrl-@", std::string(1, '\0'), {0, 3}},
      {"utf-8 letter", "\xc3\xa9", {0x82}},
      {"utf-8 block", "\xe2\x96\x91", {0xB0}},
      {"utf-8 without cp437 form", "\xe2\x82\xac", {'?'}},
      {"raw high byte",
       "\x82"
       "a",
       {0x82, 'a'}},
      {"esc bracket alone", "\x1b[", {27, '['}},
  };
  return cases;
}

// Feeds the bytes as a terminal delivers them in two reads, then lets the grace time pass.
std::vector<int> decode_split(const std::string& bytes, std::size_t k) {
  std::vector<std::uint8_t> out;
  std::string pending = bytes.substr(0, k);
  // host_decode_keys returns how many bytes it used, and the erase keeps the rest for the next
  // call. With ESC [ A cut after ESC, the first call uses 0 bytes and the second sees all three
  // and gives 0, 72.
  pending.erase(0, host_decode_keys(pending, false, out));
  pending += bytes.substr(k);
  pending.erase(0, host_decode_keys(pending, false, out));
  // Passing true says that nothing more will come, so a lone ESC becomes 27 in this call and not
  // before.
  pending.erase(0, host_decode_keys(pending, true, out));
  EXPECT_TRUE(pending.empty());
  return {out.begin(), out.end()};
}

TEST(console_keys, decoded_to_pc_codes_whole_and_split) {
  for (const key_case& c : key_cases()) {
    SCOPED_TRACE(c.name);
    std::vector<std::uint8_t> out;
    // The count must cover sequences that give no code as well, or their bytes would be left over
    // and read again.
    EXPECT_EQ(host_decode_keys(c.bytes, true, out), c.bytes.size());
    EXPECT_EQ(std::vector<int>(out.begin(), out.end()), c.codes);
    for (std::size_t k = 0; k <= c.bytes.size(); ++k) {
      EXPECT_EQ(decode_split(c.bytes, k), c.codes) << "split at " << k;
    }
  }
}

TEST(console_keys, unfinished_sequences_wait_for_more) {
  // Each string is the start of a longer sequence, the last one two bytes of a three-byte UTF-8
  // character. With false the decoder may neither use a byte nor give out a code.
  for (const std::string bytes : {"\x1b", "\x1b[", "\x1b[1;2", "\x1bO", "\x1b[[", "\xe2\x96"}) {
    std::vector<std::uint8_t> out;
    EXPECT_EQ(host_decode_keys(bytes, false, out), 0u) << bytes.substr(1);
    EXPECT_TRUE(out.empty());
  }
}

TEST(console_charset, cp437_drawn_as_unicode) {
  struct glyph {
    std::uint8_t code;
    const char* utf8;
  };
  constexpr glyph glyphs[] = {{0x01, "\u263A"}, {0x18, "\u2191"}, {0x41, "A"},
                              {0xB3, "\u2502"}, {0xC9, "\u2554"}, {0xDB, "\u2588"},
                              {0xE1, "\u00DF"}, {0x00, " "}};
  for (const glyph& g : glyphs) {
    std::string out;
    host_append_utf8(out, g.code);
    EXPECT_EQ(out, g.utf8) << int(g.code);
  }
  // Every code but 0x00 and 0x20 has its own character.
  for (int a = 1; a < 256; ++a) {
    // Starting b at a + 1 compares each pair once: 254 codes without 0x20, so 254 * 253 / 2 =
    // 32131 pairs. Two codes with one glyph would look the same on the screen.
    for (int b = a + 1; b < 256; ++b) {
      if (a != 0x20 && b != 0x20) {
        ASSERT_NE(host_screen_glyph(a), host_screen_glyph(b)) << a << " " << b;
      }
    }
  }
}

}  // namespace
}  // namespace vorla
