// SPDX-License-Identifier: MIT
// The drop file on disk: which one a remote start reads (PCBOARD.SYS, DOOR32.SYS, DOOR.SYS,
// DORINFOn.DEF or CHAIN.TXT), the transport DOOR32.SYS names, the door information record and
// the caller's own user record made from it, PCBOARD.DAT's settings without a PCBOARD.DAT, and
// what goes back into the file at exit.
//
// Where: the `drop_file` setting (a name, looked for in the drop-file directory, or a path);
// else the first of PCBOARD.SYS, DOOR32.SYS, DOOR.SYS, DORINFOn.DEF and CHAIN.TXT found in the
// directory of the second parameter, names matched in any case; else PCBOARD.SYS, whose
// absence start-up reports. DORINFOn.DEF is the `node` setting's (1 by default) when the
// directory holds it, else the one DORINFO?.DEF it holds (hosts name it after their node:
// DORINFO2.DEF, DORINFOA.DEF); several others and none of the node's: none is taken. With any drop file but
// PCBOARD.SYS the door keeps its own users file, keyed by the caller's name.
//
// State: one record (the file's path, format, text and what it told) with a reset.
#pragma once

#include <string>
#include <string_view>

#include "framework/base/dropfile.h"

namespace vorla {

struct drop_file_state {
  bool located = false;
  drop_format format = drop_format::pcboard_sys;
  std::string path;   // as the DOS layer takes it
  std::string label;  // the file's name, upper case, for messages
  std::string text;   // the file as read
  drop_info info;
  bool transport_chosen = false;  // choose_drop_file_transport ran
  bool port_given = false;        // the `port` setting was there before it ran
  std::string transport_error;    // DOOR32.SYS named a descriptor that is no caller's line
  bool operator==(const drop_file_state&) const = default;
};

extern drop_file_state drop_file;

// Back to a process's start.
void drop_file_reset();

// Finds the drop file of a remote start (see above) and remembers it. Changes nothing else.
void locate_drop_file();

// True when the drop file is one of the text formats (not PCBOARD.SYS).
bool text_drop_file();

// Before the console and the line open: with a text drop file and no `port` setting, the
// caller's line is DOOR32.SYS's handle (comm types 1 and 2: fd:N), none for comm type 0, and
// standard input and output otherwise (DOOR32.SYS's handle -1 included). A handle that is not
// a connection (not open, a pipe, a file, a listening socket) is kept as an error that
// read_drop_file reports, naming DOOR32.SYS's line 2.
void choose_drop_file_transport();

// Reads a text drop file into the door information record (logged on now, with the minutes it
// gives left). A file that does not open ends the program as PCBOARD.SYS does ("[9990] Can't
// open: PATH"); one that cannot be read as its format ends it with the line at fault. With an
// explicit `port` the caller is on that line, whatever the file says (DOOR32.SYS comm type
// 0, COM0).
void read_drop_file();

// PCBoard's settings when a text drop file comes without PCBOARD.DAT: the users file, caller
// log and other files from settings (USERS and CALLER in the door's directory by default), the
// names of the sysop, the board and the node from settings or the drop file.
void pcbdat_defaults();

// Finds the caller's record in the door's own users file by the whole name (any case), making
// one at the first record that holds nobody or at the end when there is none, and sets the user
// number. A record holds 25 characters of the name; names that fill them are kept whole in the
// file beside it (USERS.NAM beside USERS), so callers who share 25 characters never share one.
void find_caller_record();

// Takes what the drop file says into the loaded user record: security level, city, phones,
// page length (and expert mode for a record made now).
void apply_drop_file_to_user(bool made_now);

// Logs once and clamps what cannot be right in the door information record: a log-on time
// after now (taken as now) and more than 1440 minutes left (cut to 1440).
void clamp_impossible_times();

// At exit: DOOR.SYS gets the security level and the time left back (the lines its hosts read);
// the other text formats are not written.
void write_drop_file_back();

}  // namespace vorla
