// SPDX-License-Identifier: MIT
// The listing door itself: the entry sequence that starts the framework and hands over to the
// menu, the welcome screen, and the main menu loop, which draws the menu, prompts, and runs one
// command per word of the caller's line through the dispatch table. Also the door's fixed texts:
// its version and build stamp, the block-letter logo, the menu's rows.
//
// State: one record (`door_state`), reset by door_reset. `list_def_name` is "*" while no list
// is picked; `expert_mode` lives only while the menu loop runs and starts false on every entry.
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

namespace vorla {

inline constexpr std::string_view door_version = "1.10";
inline constexpr std::string_view door_build_date = "06-13-91";
inline constexpr std::string_view door_build_time = "22:35";
inline constexpr std::string_view no_list_picked = "*";
inline constexpr std::size_t list_def_name_limit = 255;
inline constexpr int menu_answer_limit = 5;  // characters typed at "Command? "

// The logo: VORLA in full blocks (code 219). Row 1 carries two trailing blanks so that, centred
// behind the welcome screen's leading blank, it lines up with rows 2 to 5.
inline constexpr std::array<std::string_view, 5> logo_rows = {
    "\xDB   \xDB \xDB\xDB\xDB\xDB\xDB \xDB\xDB\xDB\xDB  \xDB      \xDB\xDB\xDB   ",
    "\xDB   \xDB \xDB   \xDB \xDB   \xDB \xDB     \xDB   \xDB",
    "\xDB   \xDB \xDB   \xDB \xDB\xDB\xDB\xDB  \xDB     \xDB\xDB\xDB\xDB\xDB",
    " \xDB \xDB  \xDB   \xDB \xDB  \xDB  \xDB     \xDB   \xDB",
    "  \xDB   \xDB\xDB\xDB\xDB\xDB \xDB   \xDB \xDB\xDB\xDB\xDB\xDB \xDB   \xDB",
};
inline constexpr std::string_view logo_mark = "\xDB\xDB";

constexpr bool logo_fits() {
  if (logo_rows[0].size() > 32) return false;
  for (std::size_t i = 1; i < logo_rows.size(); ++i)
    if (logo_rows[i].size() > 30 || logo_rows[i].size() + 2 != logo_rows[0].size()) return false;
  for (std::string_view row : logo_rows)
    for (char c : row)
      if (c != ' ' && c != '\xDB') return false;
  return true;
}
static_assert(logo_fits());

inline constexpr std::string_view thank_you_text = "Thank You for Using the Vorla Door...";
inline constexpr std::string_view returning_text = "Returning to PCBoard, $FIRST$...";
inline constexpr std::string_view expert_on_text =
    "$WHITE$Expert mode is now $RED$on$WHITE$,$CYAN$ @FIRST@ $WHITE$...";
inline constexpr std::string_view expert_off_text =
    "$WHITE$Expert mode is now $RED$off$WHITE$,$CYAN$ @FIRST@ $WHITE$...";
inline constexpr std::string_view menu_prompt_text =
    "$WHITE$Node $RED$$NODE$$CYAN$ Vorla $WHITE$Command? ";

// One row of the menu's box: two entries, each a key and a label. An entry marked `needs_list`
// shows "*" in place of its key until a list is picked; the right entry of row 3 has no command
// and always shows "*".
struct menu_row {
  char left_key;
  std::string_view left_label;
  bool left_needs_list;
  char right_key;
  std::string_view right_label;
  bool right_needs_list;
};

inline constexpr std::size_t menu_left_width = 31;   // label columns of the left entries
inline constexpr std::size_t menu_right_width = 37;  // label columns of the right entries

inline constexpr menu_row menu_rows[] = {
    {'W', "Welcome Message", false, 'P', "Pick a BBS List to Search", false},
    {'S', "Search BBS Listing", true, 'D', "Search & Download Results", true},
    {'I', "Information on Listing", true, '*', "Explanation of Symbols", false},
    {'O', "Operator Page", false, 'X', "Expert Mode", false},
    {'Q', "Quit and Return to the BBS", false, 'G', "Goodbye", false},
};

constexpr bool menu_rows_fit() {
  for (const menu_row& r : menu_rows)
    if (r.left_label.size() > menu_left_width || r.right_label.size() > menu_right_width)
      return false;
  return true;
}
static_assert(menu_rows_fit());

struct door_state {
  std::string list_def_name{no_list_picked};  // definition file of the picked list, up to 255
  bool expert_mode = false;                   // the menu is not drawn, only the prompt
  bool operator==(const door_state&) const = default;
};

extern door_state door;

// Back to the values a process starts with: no list picked, expert mode off.
void door_reset();

// True when the caller has picked a list.
bool list_picked();

// The door program: starts the framework, names the door, shows the welcome screen, runs the
// menu and ends through the closing sequence. Returns the exit code should that return (0).
int door_entry();

// Shows the welcome screen with the logo, the VINTRO display file and two pauses.
void welcome_screen();

// The menu loop; returns when the caller quits or the session is ending.
void main_menu();

// Draws the menu: heading with logo, the box of commands, and the note on what is not available.
void draw_menu();

// The text of one box row as it goes to pdispln (79 columns on screen once expanded).
std::string menu_row_text(const menu_row& row, bool picked);

// Shows a box row of two keys (or "*") and their labels by the same rule, each key sent as it
// stands (no macro is ever made of it).
void show_keys_row(char left, std::string_view left_label, char right, std::string_view right_label);

// Shows the door's version and build stamp, then pauses.
void show_version();

// Shows the text (up to 255 characters, no macros) centred in 80 columns, then ends the line.
void center_line(std::string_view text);

}  // namespace vorla
