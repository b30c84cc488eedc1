// SPDX-License-Identifier: MIT
// The system configuration taken from PCBOARD.DAT: every setting the framework reads, by line
// number, as one record (`pcbdat`) with its start values; the table of the lines read and what
// each fills; and the rules applied to what was read (version check, COM port, default colour,
// node suffix of the caller log, the last line read).
//
// Settings stored as saved texts are heap strings: nullptr until the file has been read, so a
// macro can tell "never set" from an empty line. After a read every saved setting holds a text
// (the one-character ^Z for a line past the end of the file).
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "framework/base/heapstr.h"

namespace vorla {

// The settings of PCBOARD.DAT, one copy per process.
struct pcbdat_state {
  std::string version_line;                  // line 1, trimmed
  bool pcb_145 = false;                      // version 14.5 or later: lines up to 180 are read
  heap_string sysop_name = nullptr;     // $SYSOP$
  bool local_graphics = false;               // graphics on in a LOCAL start
  heap_string users_file = nullptr;
  heap_string caller_log = nullptr;     // with node_number appended on a network
  heap_string download_security_file = nullptr;
  heap_string node_status_file = nullptr;
  heap_string logoff_file = nullptr;
  int com_port = 0;                          // 0 for none
  heap_string offhook_command = nullptr;
  bool ignore_cts = false;
  bool offhook_at_exit = false;
  bool no_filter = false;                    // the input character filter is off
  bool exit_after_caller = false;
  bool subscription_mode = false;            // expiry dates apply to security levels
  std::int32_t key_timeout = 0;              // minutes without a key; 0 no limit
  bool network = false;
  heap_string node_number = nullptr;    // $NODE$
  std::int32_t chat_poll_seconds = 0;
  heap_string board_name = nullptr;     // @BOARDNAME@
  std::string archive_suffix = ".ZIP";       // up to 4
  std::array<heap_string, 10> fkey_macros{};  // Shift-F1 to Shift-F10
  std::string colour_codes;                  // line 110, up to 10
  std::string colour_intensity;              // line 111, up to 4
  std::string default_colour = "0";          // up to 12: colour 0 of the colour table
  bool event_active = false;
  std::string event_time;                    // up to 7; HH:MM
  std::int32_t event_margin = 0;             // minutes before the event the caller must be off
  bool event_keep_limit = false;
  std::int32_t printer_port = 0;             // 0 for none
  int max_conference = 0;                    // highest conference number; 0 after the read
  bool operator==(const pcbdat_state&) const = default;
};

extern pcbdat_state pcbdat;

// Back to the values the process starts with. The saved texts are let go without being freed:
// the string heap is cleared on its own at start-up.
void pcbdat_reset();

// How a line is read.
enum class pcbdat_reading : std::uint8_t {
  text,     // the first `width` characters unchanged
  trimmed,  // the first `width` characters, leading blanks and a '#' comment removed
  flag,     // on when the first character is '-' or 'Y'
  number,   // the first 9 characters as a signed decimal number, else 0
  saved,    // the first 254 characters kept as a saved text
};

// The setting a line fills.
enum class pcbdat_item : std::uint8_t {
  version_line, sysop_name, local_graphics, users_file, caller_log, download_security_file,
  node_status_file, logoff_file, com_port, offhook_command, ignore_cts, offhook_at_exit,
  no_filter, exit_after_caller, subscription_mode, key_timeout, network, node_number,
  chat_poll_seconds, board_name, archive_suffix, fkey_macro, colour_codes, colour_intensity,
  event_active, event_time, event_margin, event_keep_limit, printer_port,
};

// One line that is read: its number, how it is read, the characters kept, what it fills (for
// fkey_macro, `key` is the Shift-F key 1 to 10).
struct pcbdat_line {
  int line;
  pcbdat_reading reading;
  int width;
  pcbdat_item item;
  int key = 0;
};

// Every line the framework reads, in file order; all others are skipped.
inline constexpr pcbdat_line pcbdat_lines[] = {
    {1, pcbdat_reading::trimmed, 255, pcbdat_item::version_line},
    {2, pcbdat_reading::saved, 254, pcbdat_item::sysop_name},
    {5, pcbdat_reading::flag, 0, pcbdat_item::local_graphics},
    {29, pcbdat_reading::saved, 254, pcbdat_item::users_file},
    {30, pcbdat_reading::saved, 254, pcbdat_item::caller_log},
    {33, pcbdat_reading::saved, 254, pcbdat_item::download_security_file},
    {41, pcbdat_reading::saved, 254, pcbdat_item::node_status_file},
    {47, pcbdat_reading::saved, 254, pcbdat_item::logoff_file},
    {52, pcbdat_reading::trimmed, 254, pcbdat_item::com_port},
    {56, pcbdat_reading::saved, 254, pcbdat_item::offhook_command},
    {57, pcbdat_reading::flag, 0, pcbdat_item::ignore_cts},
    {61, pcbdat_reading::flag, 0, pcbdat_item::offhook_at_exit},
    {71, pcbdat_reading::flag, 0, pcbdat_item::no_filter},
    {78, pcbdat_reading::flag, 0, pcbdat_item::exit_after_caller},
    {81, pcbdat_reading::flag, 0, pcbdat_item::subscription_mode},
    {89, pcbdat_reading::number, 9, pcbdat_item::key_timeout},
    {90, pcbdat_reading::flag, 0, pcbdat_item::network},
    {91, pcbdat_reading::saved, 254, pcbdat_item::node_number},
    {93, pcbdat_reading::number, 9, pcbdat_item::chat_poll_seconds},
    {94, pcbdat_reading::saved, 254, pcbdat_item::board_name},
    {96, pcbdat_reading::text, 4, pcbdat_item::archive_suffix},
    {97, pcbdat_reading::saved, 254, pcbdat_item::fkey_macro, 1},
    {98, pcbdat_reading::saved, 254, pcbdat_item::fkey_macro, 2},
    {99, pcbdat_reading::saved, 254, pcbdat_item::fkey_macro, 3},
    {100, pcbdat_reading::saved, 254, pcbdat_item::fkey_macro, 4},
    {101, pcbdat_reading::saved, 254, pcbdat_item::fkey_macro, 5},
    {102, pcbdat_reading::saved, 254, pcbdat_item::fkey_macro, 6},
    {103, pcbdat_reading::saved, 254, pcbdat_item::fkey_macro, 7},
    {104, pcbdat_reading::saved, 254, pcbdat_item::fkey_macro, 8},
    {105, pcbdat_reading::saved, 254, pcbdat_item::fkey_macro, 9},
    {106, pcbdat_reading::saved, 254, pcbdat_item::fkey_macro, 10},
    {110, pcbdat_reading::text, 10, pcbdat_item::colour_codes},
    {111, pcbdat_reading::text, 4, pcbdat_item::colour_intensity},
    {112, pcbdat_reading::flag, 0, pcbdat_item::event_active},
    {113, pcbdat_reading::trimmed, 7, pcbdat_item::event_time},
    {114, pcbdat_reading::number, 9, pcbdat_item::event_margin},
    {116, pcbdat_reading::flag, 0, pcbdat_item::event_keep_limit},
    {119, pcbdat_reading::number, 9, pcbdat_item::printer_port},
};

// True when the lines are in strictly rising order and each fkey_macro row names its key.
constexpr bool pcbdat_lines_ordered(std::span<const pcbdat_line> lines) {
  int last = 0;
  for (const pcbdat_line& l : lines) {
    if (l.line <= last) return false;
    if ((l.item == pcbdat_item::fkey_macro) != (l.key >= 1 && l.key <= 10)) return false;
    last = l.line;
  }
  return true;
}
static_assert(pcbdat_lines_ordered(pcbdat_lines));

inline constexpr int pcbdat_colour_line = 111;  // the default colour is built after this line

// The line reading stops at (skipping from the last line used): 150, or 180 for 14.5 and later.
constexpr int pcbdat_last_line(bool pcb_145) { return pcb_145 ? 180 : 150; }

// The table row for a line number, or nullptr for a line that is skipped.
const pcbdat_line* pcbdat_line_for(int line);

// Stores what was read for a row into the record: texts for text, trimmed and saved rows, a
// switch for flag rows, a number for number rows. Line 1 also sets pcb_145, line 52 sets
// com_port by its rule, and line 111 builds default_colour from itself and line 110.
void pcbdat_store_text(pcbdat_state& cfg, const pcbdat_line& row, std::string_view text);
void pcbdat_store_flag(pcbdat_state& cfg, const pcbdat_line& row, bool on);
void pcbdat_store_number(pcbdat_state& cfg, const pcbdat_line& row, std::int32_t value);

inline constexpr std::string_view pcbdat_version_warning =
    "Warning: not tested with this version of PCBoard!";

// True when characters 21 and 22 of the version line are "1" and "4".
bool pcbdat_version_ok(std::string_view version_line);

// True when character 24 of the version line is "5" or above.
bool pcbdat_is_145(std::string_view version_line);

// The COM port of line 52 (trimmed): character 4 'E' (as in NONE) gives 0, any other its code
// minus 48; a line too short to have a character 4 gives 0.
int com_port_of(std::string_view line);

// The default colour: the intensity ("1" written as "0;1"), ";", the colour codes; cut to 12.
std::string default_colour_of(std::string_view colour_codes, std::string_view colour_intensity);

// The escape sequence that sets a colour: ESC "[" colour "m".
std::string colour_sequence(std::string_view colour);

// The caller log's name on a network: the name followed by the node number (at most 128
// characters of it), cut to 255; unchanged without a network.
std::string caller_log_for_node(std::string_view caller_log, std::string_view node_number,
                                bool network);

// Reads the settings from the configuration file now open in the configuration reader: every
// line of the table at its number, skipping the others, then on to the last line read. The
// file is left open.
void pcbdat_read_lines(pcbdat_state& cfg);

// Applies what the read fixes once all lines are in: max_conference 0 and, on a network, the
// node suffix of the caller log.
void pcbdat_finish(pcbdat_state& cfg);

}  // namespace vorla
