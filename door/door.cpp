// SPDX-License-Identifier: MIT
#include "door/door.h"

#include <cstdint>

#include "door/additions.h"
#include "door/catalogue.h"
#include "door/download.h"
#include "door/gateway.h"
#include "door/search.h"
#include "framework/sysop/chat.h"
#include "framework/conversation/dispfile.h"
#include "framework/conversation/more.h"
#include "framework/conversation/output.h"
#include "framework/conversation/line.h"
#include "framework/conversation/timelimit.h"
#include "framework/base/session.h"
#include "framework/base/console.h"
#include "framework/base/util.h"

namespace vorla {

door_state door;

namespace {

constexpr std::string_view form_feed = "\f";
constexpr std::string_view line_across = "\xC4";  // the box's horizontal line
constexpr int heading_text_column = 35;           // right-hand texts of the menu heading
constexpr int screen_columns = 80;
constexpr std::string_view not_available_text = "* = Not Avaliable";
constexpr std::string_view must_pick_text =
    "You $RED$MUST$WHITE$ first (P)ick a BBS listing before searching.";

std::string repeat(std::string_view piece, int count) {
  std::string out;
  for (int i = 0; i < count; ++i) out += piece;
  return out;
}

std::string blanks(int count) { return std::string(static_cast<std::size_t>(count), ' '); }

// A logo row followed by blanks up to the heading's text column.
std::string logo_to_text_column(std::string_view row) {
  std::string out(row);
  if (out.size() < heading_text_column - 1) out.resize(heading_text_column - 1, ' ');
  return out;
}

// What a command leaves the loop to do.
enum class after_command : std::uint8_t { next, quit };

after_command welcome_command() {
  welcome_screen();
  return after_command::next;
}

after_command version_command() {
  show_version();
  return after_command::next;
}

after_command goodbye_command() {
  session.session_ending = true;
  session.mode_letter = 'G';
  displn("");
  displn(thank_you_text);
  displn("");
  return after_command::next;
}

after_command quit_command() {
  displn("");
  displn(thank_you_text);
  displn("");
  pdispln(returning_text);
  return after_command::quit;
}

after_command expert_command() {
  if (!door.expert_mode) {
    door.expert_mode = true;
    pdispln("");
    pdispln(expert_on_text);
    pdispln("");
  } else {
    door.expert_mode = false;
    pdispln("");
    pdispln(expert_off_text);
    press_enter();
  }
  return after_command::next;
}

after_command page_command() {
  operator_page();
  press_enter();
  return after_command::next;
}

after_command information_command() {
  list_information();
  press_enter();
  return after_command::next;
}

after_command pick_command() {
  displn("");
  pick_list();
  return after_command::next;
}

after_command search_command() {
  search_list();
  return after_command::next;
}

after_command download_command() {
  search_download();
  return after_command::next;
}

after_command add_board_command() {
  add_command();
  return after_command::next;
}

// C, with the gateway on: connect to a board of the picked list. With it off the letter selects
// nothing; without a list, or on a list that names no address field, it answers as S does.
after_command connect_command() {
  if (!read_gateway_settings().on) return after_command::next;
  if (!list_named()) {
    pdispln("");
    pdispln(pick_first_text);
    press_enter();
    return after_command::next;
  }
  if (!list_dialable(read_list_definition(door.list_def_name))) {
    pdispln("");
    pdispln("This list takes no boards from callers.");
    press_enter();
    return after_command::next;
  }
  connect_to_board();
  return after_command::next;
}

// One command of the menu by the first character of its word.
struct menu_command {
  char key;
  after_command (*run)();  // nullptr: the word selects nothing
};

constexpr menu_command dispatch_table[] = {
    {'I', information_command},  // information on the picked list, then a pause
    {'P', pick_command},     // an empty line, then pick a list
    {'O', page_command},     // operator page, then a pause
    {'W', welcome_command},  // welcome screen
    {'S', search_command},   // search the picked list
    {'D', download_command},  // search and download the results
    {'V', version_command},  // version line
    {'G', goodbye_command},  // log off and hang up
    {'Q', quit_command},     // back to the BBS
    {'X', expert_command},   // expert mode on or off
    {'A', add_board_command},  // add, update or remove a caller's board (the additions setting)
    {'C', connect_command},  // connect to a listed board (the gateway setting)
};

char upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// Runs the command that the first character of the word selects; a word that selects nothing
// is ignored.
after_command run_menu_word(std::string_view word) {
  if (word.empty()) return after_command::next;
  const char key = upper(word.front());
  for (const menu_command& c : dispatch_table)
    if (c.key == key) return c.run != nullptr ? c.run() : after_command::next;
  return after_command::next;
}

// Prompts until the caller types something or the session ends; an empty answer prompts again
// without the menu.
void read_menu_answer() {
  do {
    show_time_used();
    pdisp(menu_prompt_text);
    get_line(commands.cmdline, menu_answer_limit);
    new_line();
  } while (!session.session_ending && commands.cmdline.empty());
}

}  // namespace

void door_reset() { door = door_state{}; }

bool list_picked() { return door.list_def_name != no_list_picked; }

void center_line(std::string_view text) {
  text = text.substr(0, list_def_name_limit);
  const int pad = (screen_columns - static_cast<int>(text.size())) / 2;
  for (int i = 0; i < pad; ++i) disp(" ");
  displn(text);
}

void welcome_screen() {
  displn(form_feed);
  clear_screen();
  pdisp("$WHITE$ ");
  for (std::string_view row : logo_rows) center_line(" " + std::string(row));
  pdispln(blanks(32) + std::string(logo_mark));
  pdispln("$BLUE$");
  center_line("Vorla BBS Listing Door");
  pdispln("");
  pdispln("$WHITE$");
  center_line("Version " + std::string(door_version) + " of " + std::string(door_build_date));
  pdispln("");
  pdispln("");
  pdispln("$CYAN$");
  press_enter();
  show_file("VINTRO");
  press_enter();
}

std::string menu_row_text(const menu_row& row, bool picked) {
  const char left = row.left_needs_list && !picked ? '*' : row.left_key;
  const char right = row.right_needs_list && !picked ? '*' : row.right_key;
  std::string out = "\xB3 ($RED$";
  out += left;
  out += "$WHITE$) $CYAN$";
  out += pad_to(row.left_label, static_cast<int>(menu_left_width));
  out += "$WHITE$($RED$";
  out += right;
  out += "$WHITE$) $CYAN$";
  out += pad_to(row.right_label, static_cast<int>(menu_right_width));
  out += "$WHITE$\xB3";
  return out;
}

void show_keys_row(char left, std::string_view left_label, char right, std::string_view right_label) {
  // The keys go out as they stand: between the colour names around it a key such as C would join
  // their dollar signs into a macro of its own ($C$ is the connect speed).
  pdisp("\xB3 ($RED$");
  disp(std::string_view(&left, 1));
  pdisp("$WHITE$) $CYAN$" + pad_to(left_label, static_cast<int>(menu_left_width)) + "$WHITE$($RED$");
  disp(std::string_view(&right, 1));
  pdispln("$WHITE$) $CYAN$" + pad_to(right_label, static_cast<int>(menu_right_width)) + "$WHITE$\xB3");
}

void draw_menu() {
  const bool picked = list_picked();
  displn(form_feed);
  clear_screen();
  const std::string white = "$WHITE$";
  pdispln(white + logo_to_text_column(logo_rows[0]) + repeat(line_across, 37));
  pdispln(white + logo_to_text_column(logo_rows[1]) + "$CYAN$Vorla $WHITE$Version $YELLOW$" +
          std::string(door_version) + " $WHITE$of $YELLOW$" + std::string(door_build_date));
  pdispln(white + std::string(logo_rows[2]));
  pdispln(white + std::string(logo_rows[3]));
  pdispln(white + logo_to_text_column(logo_rows[4]) + repeat(line_across, 37));
  pdispln(white + blanks(7) + std::string(logo_mark) + blanks(25));
  pdispln("");
  pdispln("");
  pdispln("$WHITE$\xDA$YELLOW$Vorla Main Menu$WHITE$" + repeat(line_across, 62) + "\xBF");
  for (const menu_row& row : menu_rows) pdispln(menu_row_text(row, picked));
  if (sixth_row_shown()) show_keys_row(add_key_shown(), add_label, connect_key_shown(), connect_label);
  pdispln("\xC0" + repeat(line_across, 77) + "\xD9");
  pdispln("");
  pdispln(blanks(27) + std::string(not_available_text) + blanks(17));
  if (!picked) pdispln(blanks(12) + std::string(must_pick_text));
  new_line();
}

void main_menu() {
  door.expert_mode = false;
  new_line();
  for (;;) {
    if (commands.cmdline.empty()) {
      if (!door.expert_mode) draw_menu();
      read_menu_answer();
    }
    if (session.session_ending) break;
    get_command();
    if (run_menu_word(commands.cmd_word) == after_command::quit) return;
    if (session.session_ending) break;
  }
}

void show_version() {
  pdispln("");
  pdispln("Version " + std::string(door_version) + " of " + std::string(door_build_date) + " at " +
          std::string(door_build_time));
  press_enter();
}

}  // namespace vorla
