// SPDX-License-Identifier: MIT
// Door files: the names handed to external programs ($SCRATCH$, $MAIL$, $R$), PCBoard's caller
// log (one 62-character entry plus CR LF per call, the log opened and closed for each entry
// under the text driver's locked append), caller-log lines and echoed output on the printer,
// and the debug capture file that receives everything sent to the caller while it is open.
//
// State: one record (`door_files_state`), reset by door_files_reset, which closes an open
// capture file. `capture_open` is true exactly while `capture_file` is open.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "framework/base/dosfile.h"

namespace vorla {

inline constexpr std::size_t log_entry_width = 62;  // characters of a caller-log entry
inline constexpr std::size_t print_line_limit = 128;
inline constexpr std::size_t capture_name_limit = 50;
inline constexpr std::string_view result_file_name = "$DOOR.RES";

struct door_files_state {
  std::string scratch_name;  // file number + archive suffix, upper case; $SCRATCH$
  std::string mail_name;     // the same text; $MAIL$
  std::string result_path;   // "\$DOOR.RES"; $R$
  std::string capture_name;  // CAPFILE, else DEBUG[node].OUT; up to 50
  text_file capture_file;
  bool capture_open = false;
};

extern door_files_state door_files;

// Closes an open capture file and forgets the names.
void door_files_reset();

// Fixes the scratch, mail, result and capture names from the user record and the configuration.
void set_door_names();

// Writes one caller-log entry: macros expanded, printed when the printer switch is on, then
// padded or cut to 62 characters plus CR LF; an empty log name or a log that does not open
// loses the entry silently.
void log_line(std::string_view text);
// log_line of a text whose macros are expanded already, or that came from outside: written as it
// stands (control bytes as '?'), no macro in it expanded.
void log_line_as_is(std::string_view text);

// Prints up to 128 characters on the printer port; a time-out turns the printer switch and
// printer_echo off for the rest of the session.
void print_line(std::string_view text);

// Opens the capture file for appending (creating it); while open, DOS-layer traces go into it.
void open_capture();

// Closes the capture file; traces go back to the local console.
void close_capture();

// Whether the capture file is open.
bool capture_open();

// Appends text to the open capture file; a write error ends the program with a run-time error.
void capture_write(std::string_view text);

}  // namespace vorla
