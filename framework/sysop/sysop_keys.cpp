// SPDX-License-Identifier: MIT
#include "framework/sysop/sysop_keys.h"

#include <algorithm>

#include "framework/sysop/chat.h"
#include "framework/sysop/node_status.h"
#include "framework/sysop/sysop_actions.h"
#include "framework/conversation/macros.h"
#include "framework/conversation/output.h"
#include "framework/conversation/errors.h"
#include "framework/conversation/keys.h"
#include "framework/conversation/line.h"
#include "framework/conversation/timelimit.h"
#include "framework/base/config.h"
#include "framework/conversation/doorfiles.h"
#include "framework/base/user.h"
#include "framework/base/session.h"
#include "framework/base/console.h"
#include "framework/base/heapstr.h"
#include "framework/base/util.h"
#include "host/diag.h"

namespace vorla {

// Turns one scan code into a sysop action, then redraws the two status rows below the caller's
// window. Control runs from read_function_key through process_function_key to draw_status_line;
// that call may page the conference list on, while a redraw after a resize keeps the page shown.
// The drawing code picks a layout by mode and sends its text through status_write and status_tab,
// which keep within column 79. The record here carries the last mode and conference page from one
// drawing to the next. Call init_status_line before the caller's output begins, since it clears
// the status rows of text and sets the window.
sysop_keys_state sysop_keys;

namespace {

constexpr std::int32_t credit_step_seconds = 300;  // Up and Down arrows: five minutes
constexpr std::int32_t small_step_seconds = 60;    // Down arrow with under five minutes left
constexpr std::int16_t small_step_below = 5;
constexpr int legend_tab = 79;
constexpr int details_tab = 79;
constexpr int normal_name_end = 67;  // the door name ends where the log-on time begins
// The activity character and the 13 characters of status_help_text fill columns 66 to 79 exactly,
// so a longer help text would be cut.
constexpr int normal_activity_tab = 66;

// Switching the echo on also turns graphics off in both places that record it; switching it off
// again leaves graphics off.
void toggle_printer_echo() {
  output.printer_echo = !output.printer_echo;
  if (!output.printer_echo) return;
  // Colour sequences would reach the paper: none are sent from now on.
  door_info.values.graphics = false;
  door_info.pcbsys.set(pcbsys_field::graphics_mode, 'N');
}

void toggle_capture() {
  if (capture_open()) {
    close_capture();
  } else {
    open_capture();
  }
}

// The step depends on the minutes still left: with 7 left the key takes 5 and leaves 2, and from
// then on each press takes a single minute.
void take_minutes_away() {
  const std::int16_t left = door_info.pcbsys.get(pcbsys_field::minutes_left);
  add_credit_seconds(left >= small_step_below ? -credit_step_seconds : -small_step_seconds);
}

// Takes numbers 1 to 10, the index being one less. The text replaces whatever type-ahead was
// waiting, and the added return counts toward the limit, so 127 characters of macro text fit with
// it.
void macro_key(int number) {
  std::string keys(heap_text(pcbdat.fkey_macros[static_cast<std::size_t>(number - 1)]));
  keys.push_back('\r');
  if (keys.size() > sysop_macro_limit) keys.resize(sysop_macro_limit);
  output.type_ahead = keys;
}

// Alt-B: the free stack and the largest free block of the string heap, for the sysop.
void memory_report() {
  // The size is capped before the cast because a larger value would not fit the signed 32-bit
  // number that long_str is given here.
  const auto stack =
      static_cast<std::int32_t>(std::min<std::size_t>(host_stack_free(), 0x7FFFFFFF));
  console_write_direct(long_str(stack) + "/" +
                       long_str(static_cast<std::int32_t>(heap_largest_free())) + "\r\n");
}

int status_mode_for(std::uint8_t scan_code) {
  switch (scan_code) {
    case scan::pg_up: return 2;
    case scan::pg_dn: return 3;
    case scan::home: return 1;
    default: return 0;
  }
}

void line_end() { console_write_direct("\r\n"); }

// One character in the given attribute, the status colours after it.
void status_char_in(char c, void (*colors)()) {
  colors();
  status_write(std::string_view(&c, 1));
  status_colors();
}

// The node number and a blank in the normal colours on a multi-node system, else one blank.
void node_prefix() {
  if (pcbdat.network) {
    normal_colors();
    status_write(std::string(heap_text(pcbdat.node_number)) + " ");
    status_colors();
  } else {
    status_write(" ");
  }
}

// Drawn without the node prefix, because the second row is already 79 characters long and a prefix
// would push its end off. For the same reason that row needs no tab after it.
void draw_legend() {
  status_write(legend_row_1);
  status_write(status_version_text);
  status_tab(legend_tab);
  line_end();
  status_write(legend_row_2);
}

void draw_details() {
  const user_record& u = user.user_rec;
  status_write(" " + u.get(user_field::data_phone) + " /  " + u.get(user_field::home_phone) +
               "  E/D: " + u.get(user_field::expire_date) +
               "  P/W: " + std::string(password_stars, '*'));
  status_tab(details_tab);
  line_end();
  status_write("  C1: " + u.get(user_field::comment1) + "   C2: " + u.get(user_field::comment2));
  status_tab(details_tab);
}

// The ruler character for conference a (column i of the areas row); a hundreds digit goes
// into the column before it.
void ruler_column(int i) {
  const int a = sysop_keys.first_area + i;
  std::string& ruler = sysop_keys.area_ruler;
  const std::size_t at = static_cast<std::size_t>(6 + i);  // character 7 + i, counted from 1
  char c = '.';
  std::string s = std::to_string(a);
  // Padding to three characters keeps the index of the hundreds digit valid for small numbers; the
  // blank then fails the test for 1 to 9.
  if (s.size() < 3) s.insert(0, 3 - s.size(), ' ');
  if (a == 0) {
    c = 'M';
  } else if (a > pcbdat.max_conference) {
    c = ' ';
  } else if (s[s.size() - 1] == '0') {
    c = s[s.size() - 2];
    const char hundreds = s[s.size() - 3];
    if (hundreds >= '1' && hundreds <= '9') ruler[at - 1] = hundreds;
  }
  ruler[at] = c;
}

void draw_areas(bool advance) {
  if (advance) {
    // Pages on only if the areas were already showing, else starts at conference 0. With a highest
    // conference of 150, repeated PgUp gives 0, 70, 140 and then 0 again.
    if (sysop_keys.status_mode == 2 &&
        sysop_keys.first_area + area_columns < pcbdat.max_conference) {
      sysop_keys.first_area += area_columns;
    } else {
      sysop_keys.first_area = 0;
    }
  }
  sysop_keys.area_ruler.resize(area_ruler_start.size(), ' ');
  // The loop fills positions 6 to 75 only, but a page that starts at 140 puts its hundreds digit
  // here, and it would otherwise stay on after paging back to 0.
  sysop_keys.area_ruler[5] = ' ';
  for (int i = 0; i < area_columns; ++i) ruler_column(i);
  status_write(sysop_keys.area_ruler);
  status_tab(details_tab);
  line_end();
  // Memberships come from the table the $IFMEMBER- macro asks, which holds the main board only.
  std::string digits = " Areas: ";
  for (int i = 0; i < area_columns; ++i) {
    const int a = sysop_keys.first_area + i;
    const bool shown = a <= pcbdat.max_conference && conference_member(a);
    // Pages start at multiples of 70, so the column's last digit is also the conference's:
    // conference 83 is column 13 of the second page and shows as '3'.
    digits += shown ? static_cast<char>('0' + i % 10) : ' ';
  }
  status_write(digits);
  status_tab(details_tab);
}

std::string kbytes_of(const mbf_double_bytes& bytes) { return format_kbytes(bytes); }

void draw_normal() {
  const pcbsys_record& r = door_info.pcbsys;
  const user_record& u = user.user_rec;
  std::string row = "(" + door_info.values.speed_text;
  if (r.get(pcbsys_field::error_corrected)) row += "E";
  row += ") " + door_info.values.user_name + " - " + u.get(user_field::city);
  status_write(row);
  // Sets the door name flush right: a name of 10 characters starts at column 57 and ends at 66,
  // with the blank at 67. A long user name or city is overwritten from there on.
  status_tab(normal_name_end - static_cast<int>(session.door_name.size()));
  status_write(session.door_name + " " + r.get(pcbsys_field::login_time));
  status_char_in(r.get(pcbsys_field::sysop_flag), flag_colors);
  status_write(system_time() + " ");
  line_end();

  row.clear();
  // At level 0, which lock_out also sets, the caller's figures are left out and only the switch
  // letters and activity remain.
  if (user.user_security > 0) {
    row = " (" + format_date(u.get(user_field::last_date_on)) + ")";
    row += "  #On=" + int_str(u.get(user_field::times_on));
    row += "  Sec" + int_str(user.conference_number) + "=" + int_str(user.user_security);
    row += "  Up=" + int_str(u.get(user_field::uploads)) + "/" +
           kbytes_of(u.get(user_field::ul_bytes));
    row += "  Dn=" + int_str(u.get(user_field::downloads)) + "/" +
           kbytes_of(u.get(user_field::dl_bytes));
  }
  row += "  (";
  if (r.get(pcbsys_field::printer)) row += "P";
  if (r.get(pcbsys_field::page_bell)) row += "B";
  if (r.get(pcbsys_field::alarm)) row += "A";
  row += ")";
  if (output.printer_echo) row += "P";
  if (capture_open()) row += "F";
  status_write(row);
  status_tab(normal_activity_tab);
  status_write(std::string(1, keys.activity) + std::string(status_help_text));
}

// The drawing itself; `advance` lets mode 2 page on (a redraw after a resize does not).
void draw(int mode, bool advance) {
  const std::uint8_t attr = text_attr();
  check_carrier();
  const int rows = caller_rows();
  int x = where_x();
  // A cursor standing in the status rows is brought back to the caller's last row, so that output
  // resumes inside the window.
  int y = std::min(where_y(), rows);
  full_window();
  goto_xy(1, rows + 1);
  status_colors();
  // While the display is off, each drawing clears the whole screen again, whatever the mode; the
  // mode is still recorded below.
  if (!door_info.pcbsys.get(pcbsys_field::display)) {
    normal_colors();
    clear_screen();
    x = 1;
    y = 1;
  } else if (mode == 1) {
    draw_legend();
  } else {
    node_prefix();
    switch (mode) {
      case 3: draw_details(); break;
      case 2: draw_areas(advance); break;
      default: draw_normal(); break;
    }
  }
  caller_window(rows);
  goto_xy(x, y);
  // Stored only after the drawing, because draw_areas compares the previous mode to decide whether
  // to page on.
  sysop_keys.status_mode = mode;
  set_text_attr(attr);
  console_update();  // a cleared screen (display off) and the cursor put back show at once
}

void redraw_after_resize() { draw(sysop_keys.status_mode, false); }

}  // namespace

void sysop_keys_reset() {
  sysop_keys = sysop_keys_state{};
  // A resize moves the status rows to the new bottom of the screen, drawn again there.
  console_on_resize(redraw_after_resize);
}

void read_function_key() {
  // A reader set in the record takes the place of the local keyboard; sysop_keys_reset removes it.
  const std::uint8_t code = sysop_keys.read_key ? sysop_keys.read_key() : read_local_key();
  process_function_key(code);
}

void process_function_key(std::uint8_t scan_code) {
  count_input_error(0);
  switch (scan_code) {
    case scan::f2: lock_out(); break;
    case scan::f3: toggle_switch(pcbsys_field::printer); break;
    case scan::f4: toggle_switch(pcbsys_field::page_bell); break;
    case scan::f5: sysop_shell(); break;
    case scan::f7: toggle_switch(pcbsys_field::alarm); break;
    case scan::f8: dump_caller(); break;
    case scan::f9: toggle_switch(pcbsys_field::display); break;
    case scan::f10:
      sysop_chat();
      abort_output();
      break;
    case scan::up: add_credit_seconds(credit_step_seconds); break;
    case scan::down: take_minutes_away(); break;
    case scan::alt_b: memory_report(); break;
    case scan::alt_f: toggle_capture(); break;
    case scan::alt_i: file_in(); break;
    case scan::alt_m:
      node_status();
      abort_output();
      break;
    case scan::alt_n: toggle_flag(pcbsys_field::sysop_flag, 'N'); break;
    case scan::alt_p: toggle_printer_echo(); break;
    case scan::alt_x: toggle_flag(pcbsys_field::sysop_flag, 'X'); break;
    default:
      // The range test keeps the macro number within 1 to 10: code 84 gives 1 and code 93 gives
      // 10. Other unknown codes do nothing but bring back the normal line.
      if (scan_code >= scan::shift_f1 && scan_code <= scan::shift_f10)
        macro_key(scan_code - scan::shift_f1 + 1);
      break;
  }
  // Runs after every key, even one that ended the session. It also sets the caller's window again
  // after sysop_shell has opened the full screen.
  draw_status_line(status_mode_for(scan_code));
}

void draw_status_line(int mode) { draw(mode, true); }

void init_status_line() {
  const int rows = caller_rows();
  // Must come before the window is set: the line feeds have to scroll the whole screen, status
  // rows included.
  if (console().cursor_y > rows) console_write_direct("\r\n\r\n");
  caller_window(rows);
  goto_xy(1, rows);
  draw_status_line(0);
  console_on_resize(redraw_after_resize);
}

void remove_status_line() {
  const int rows = caller_rows();
  // The caller's window excludes the status rows, so it has to be opened first; it stays open
  // afterwards.
  full_window();
  goto_xy(1, rows + 2);
  clear_to_eol();
  goto_xy(1, rows + 1);
  clear_to_eol();
  goto_xy(1, rows);
}

void status_tab(int column) {
  column = std::clamp(column, 1, status_last_column);
  if (where_x() > column) {
    goto_xy(column, where_y());
    return;
  }
  // Going forward writes blanks to wipe older text: from column 10 to 79 that is 69 blanks, in
  // columns 10 to 78.
  if (where_x() < column)
    console_write_direct(std::string(static_cast<std::size_t>(column - where_x()), ' '));
}

void status_write(std::string_view text) {
  // At column 70 there is room for 10 characters; at column 80 there is none and the text is
  // dropped.
  const int room = status_last_column + 1 - where_x();
  if (room <= 0) return;
  console_write_direct(text.substr(0, static_cast<std::size_t>(room)));
}

void toggle_switch(pcbsys_field::flag f) { door_info.pcbsys.set(f, !door_info.pcbsys.get(f)); }

void toggle_flag(pcbsys_field::chr f, char letter) {
  // Both letters share one field, so pressing Alt-X while 'N' is set replaces it with 'X', and a
  // second Alt-X blanks it.
  door_info.pcbsys.set(f, door_info.pcbsys.get(f) == letter ? ' ' : letter);
}

}  // namespace vorla
