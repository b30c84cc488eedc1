// SPDX-License-Identifier: MIT
// Colour and text macros: the macro name table and `expand_macros`, which replaces colour names,
// caller and system facts, message parameters and action macros in one line; the colour table
// and the PC attribute codes @Xbf turned into ANSI sequences (or nothing without graphics);
// the message parameters that a caller of pdisp fills in before showing a message.
//
// State: one record (`macro_state`, in framework/base/shared.h), reset by macros_reset. Entry 0 of
// the colour table is the only colour that changes (start-up sets it from the system
// configuration); the parameters keep their values until the next message overwrites them.
#pragma once

#include "framework/base/shared.h"

#include <array>
#include <bitset>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace vorla {

inline constexpr std::size_t macro_line_limit = 255;
inline constexpr int macro_restart_limit = 20;  // restarts of the first pass per line


// Back to the values a process starts with: parameters empty and 0, colour 0 "0".
void macros_reset();

// The fixed colour table entries 1 to 8 ($RED$ .. $GRAY$); entry 0 lives in macro_state.
inline constexpr std::array<std::string_view, 9> color_table = {
    "0",       // 0 $DEFAULT$ at load
    "0;1;31",  // 1 $RED$
    "0;1;32",  // 2 $GREEN$
    "0;1;33",  // 3 $YELLOW$
    "0;1;34",  // 4 $BLUE$
    "0;1;35",  // 5 $MAGENTA$
    "0;1;36",  // 6 $CYAN$
    "0;1;37",  // 7 $WHITE$
    "0",       // 8 $GRAY$
};

// Attribute parts of the @X codes: the foreground by the code's fourth character, the
// background by its third (PC colour order; 8 to F bright foreground, blinking background).
inline constexpr std::array<std::string_view, 16> at_x_foreground = {
    ";30", ";34", ";32", ";36", ";31", ";35", ";33", "",
    ";1;30", ";1;34", ";1;32", ";1;36", ";1;31", ";1;35", ";1;33", ";1"};
inline constexpr std::array<std::string_view, 16> at_x_background = {
    "", ";44", ";42", ";46", ";41", ";45", ";43", ";47",
    ";5", ";5;44", ";5;42", ";5;46", ";5;41", ";5;45", ";5;43", ";5;47"};

// Every macro, in the order the first pass tries them ($2$ $3$ $4$ belong to the second pass).
enum class macro_id : std::uint8_t {
  param2, param3, param4, num5, num6, num7, num8, connect, port_speed, com_port, result,
  door_names, first, scratch, mail, sysop, name, conf, time, node, confnum,
  board_name, byte_limit, bytes_left, city, data_phone, day_bytes, dl_bytes, dl_files,
  exp_date, at_first, home_phone, in_conf, last_date_on, last_time_on, num_calls,
  num_times_on, security, sys_date, sys_time, time_left, time_limit, time_used, up_bytes,
  up_files, user, last_msg_no, msg_count, yes, no, event,
  red, green, yellow, blue, magenta, cyan, white, gray, default_color,
  cls, clreol, nonstop, more, ifmember, play, at_x,
};

struct macro_entry {
  std::string_view name;  // up to 12 characters, matched case-sensitively
  macro_id id;
};

inline constexpr macro_entry macro_table[] = {
    {"$2$", macro_id::param2},               // text parameters, second pass
    {"$3$", macro_id::param3},
    {"$4$", macro_id::param4},
    {"$5W$", macro_id::num5},                // numeric parameters, commas
    {"$6W$", macro_id::num6},
    {"$7L$", macro_id::num7},
    {"$8S$", macro_id::num8},
    {"$C$", macro_id::connect},              // connect speed, trimmed
    {"$B$", macro_id::port_speed},           // port speed, trimmed
    {"$N$", macro_id::com_port},             // COM port number
    {"$R$", macro_id::result},               // the door result file
    {"$@$", macro_id::door_names},           // "@" + system directory + "\$DOOR.NAM"
    {"$FIRST$", macro_id::first},
    {"$SCRATCH$", macro_id::scratch},
    {"$MAIL$", macro_id::mail},
    {"$SYSOP$", macro_id::sysop},            // stays while the configuration is unread
    {"$NAME$", macro_id::name},
    {"$CONF$", macro_id::conf},
    {"$TIME$", macro_id::time},              // minutes left, signed
    {"$NODE$", macro_id::node},              // stays while no node number is set
    {"$CONFNUM$", macro_id::confnum},
    {"@BOARDNAME@", macro_id::board_name},   // stays while no board name is set
    {"@BYTELIMIT@", macro_id::byte_limit},
    {"@BYTESLEFT@", macro_id::bytes_left},
    {"@CITY@", macro_id::city},
    {"@DATAPHONE@", macro_id::data_phone},
    {"@DAYBYTES@", macro_id::day_bytes},
    {"@DLBYTES@", macro_id::dl_bytes},
    {"@DLFILES@", macro_id::dl_files},
    {"@EXPDATE@", macro_id::exp_date},
    {"@FIRST@", macro_id::at_first},
    {"@HOMEPHONE@", macro_id::home_phone},
    {"@INCONF@", macro_id::in_conf},         // no conference names: empty
    {"@LASTDATEON@", macro_id::last_date_on},
    {"@LASTTIMEON@", macro_id::last_time_on},
    {"@NUMCALLS@", macro_id::num_calls},     // no message base: "-1"
    {"@NUMTIMESON@", macro_id::num_times_on},
    {"@SECURITY@", macro_id::security},
    {"@SYSDATE@", macro_id::sys_date},
    {"@SYSTIME@", macro_id::sys_time},
    {"@TIMELEFT@", macro_id::time_left},
    {"@TIMELIMIT@", macro_id::time_limit},
    {"@TIMEUSED@", macro_id::time_used},
    {"@UPBYTES@", macro_id::up_bytes},
    {"@UPFILES@", macro_id::up_files},
    {"@USER@", macro_id::user},
    {"$LASTMSGNO$", macro_id::last_msg_no},  // no message base: "0"
    {"$MSGCOUNT$", macro_id::msg_count},
    {"$YES$", macro_id::yes},
    {"$NO$", macro_id::no},
    {"@EVENT@", macro_id::event},
    {"$RED$", macro_id::red},                // colours 1 to 8, empty without graphics
    {"$GREEN$", macro_id::green},
    {"$YELLOW$", macro_id::yellow},
    {"$BLUE$", macro_id::blue},
    {"$MAGENTA$", macro_id::magenta},
    {"$CYAN$", macro_id::cyan},
    {"$WHITE$", macro_id::white},
    {"$GRAY$", macro_id::gray},
    {"$DEFAULT$", macro_id::default_color},  // colour 0
    {"@CLS@", macro_id::cls},                // action macros: their names never remain
    {"$CLREOL$", macro_id::clreol},
    {"$NONSTOP$", macro_id::nonstop},
    {"@MORE@", macro_id::more},
    {"$IFMEMBER-", macro_id::ifmember},      // followed by digits and one closing character
    {"$PLAY$", macro_id::play},              // the door's start directory
    {"@X", macro_id::at_x},                  // PC attribute codes @Xbf
};

inline constexpr std::size_t macro_count = std::size(macro_table);
inline constexpr std::size_t first_pass_start = 3;  // $5W$

constexpr bool macro_table_valid() {
  for (std::size_t i = 0; i < macro_count; ++i) {
    if (static_cast<std::size_t>(macro_table[i].id) != i) return false;
    if (macro_table[i].name.empty() || macro_table[i].name.size() > 12) return false;
  }
  return macro_table[first_pass_start].id == macro_id::num5;
}
static_assert(macro_count == 67);
static_assert(macro_table_valid());

// With graphics, ESC "[" + the attribute string (up to 30 characters) + "m"; without, an empty
// text. Either way the result becomes current_color.
std::string ansi_color(std::string_view attributes);
// ansi_color of colour table entry 0..8 (another index gives entry 0).
std::string color_seq(int index);
std::string color_red();
std::string color_green();
std::string color_yellow();
std::string color_blue();
std::string color_magenta();
std::string color_cyan();
std::string color_white();
std::string color_gray();
// Sends colour 0 through the output pipeline.
void default_color();
// Start-up: colour 0 from the system configuration's default colour, sent once to the local
// console.
void load_default_color();

// The colour sequence of a code @Xbf (b background, f foreground, capital hex digits). @X00
// remembers the local console's text attribute and gives nothing; @XFF gives the remembered
// attribute's colours; an invalid or short code gives nothing.
std::string at_x_color(std::string_view code);

// The download allowance left today in KiB, 0 to 65535.
std::uint16_t kbytes_left();

// Whether the caller is a member of conference n. This door loads no membership table: the
// main board (conference 0) is every caller's, no other conference is.
bool conference_member(int conference);

// Which of the table's names occur in the line: entry i of macro_table at bit i.
std::bitset<macro_count> macro_names_in(std::string_view line);

// What replace_text(line, name of entry, value) leaves in the line, found without searching the
// line again after each replacement; returns the names of the line it leaves.
std::bitset<macro_count> macro_replace(std::string& line, std::size_t entry,
                                       std::string_view value);

// The text with its macros taken out, for a file that is read as plain text: every name of the
// table goes, an @X code with its two digits and a $IFMEMBER- test with its digits and closing
// character; nothing is put in their place, and nothing acts.
std::string strip_macros(std::string_view text);

// Replaces the macros in the line in place (cut at 255 characters): the first pass from $5W$
// to @X with restarts, then $2$ $3$ $4$ once each.
void expand_macros(std::string& line);

}  // namespace vorla
