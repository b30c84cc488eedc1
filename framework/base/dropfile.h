// SPDX-License-Identifier: MIT
// Drop files other hosts write instead of PCBOARD.SYS: DOOR32.SYS, DOOR.SYS (the 52-line form),
// DORINFOn.DEF and CHAIN.TXT. Each is a text file of one value a line (CR LF or LF); this module
// reads one into a `drop_info`, builds the door information record the rest of the door runs
// on from it, and rewrites the lines of DOOR.SYS that its hosts read back.
//
// Pure: no files, no clock. A line longer than `drop_line_max`, a number that is not one, and
// a file that ends before the caller's name are errors naming the file's line; lines after the
// name that are missing take the defaults documented beside each field.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "framework/base/pcbsys.h"

namespace vorla {

enum class drop_format : std::uint8_t { pcboard_sys, door32_sys, door_sys, dorinfo_def, chain_txt };

inline constexpr std::size_t drop_line_max = 255;      // characters of one line
inline constexpr int drop_minutes_max = 1440;          // minutes left a caller can have
inline constexpr int drop_default_minutes = 60;        // a file that gives none
inline constexpr int drop_default_page_length = 23;

// What a drop file tells about the caller and the line.
struct drop_info {
  drop_format format = drop_format::pcboard_sys;
  int comm_type = -1;          // DOOR32.SYS: 0 local, 1 serial, 2 telnet; -1 not given
  int comm_handle = -1;        // DOOR32.SYS: the inherited descriptor
  bool local = false;          // the caller sits at the host's own console
  std::string speed;           // connect speed as digits ("" unknown)
  std::string full_name;       // the caller's real name
  std::string alias;           // the caller's handle ("" when none)
  std::string city;
  std::string home_phone, data_phone;
  std::optional<int> security;  // not every file has one
  int minutes_left = drop_default_minutes;
  bool minutes_given = false;
  bool ansi = false;
  bool seven_bit = false;       // DOOR.SYS "7E"
  int node = 0;                 // 0: not given
  int page_length = 0;          // 0: not given
  int user_number = 0;          // the host's record number (0: not given)
  std::optional<bool> expert;   // DOOR.SYS line 22
  bool error_corrected = false;
  std::string sysop_name, bbs_name;  // bbs_name: the board's, where a line gives it
  std::string host_id;               // DOOR32.SYS line 4: the host's software and version
  bool operator==(const drop_info&) const = default;
};

// The result of reading: the values, or an error such as "DOOR.SYS line 10: ...".
struct drop_parse {
  std::optional<drop_info> info;
  std::string error;
};

// The format of a drop file's name (its last path component, any case): DOOR32.SYS,
// DOOR.SYS, DORINFO*.DEF, CHAIN.TXT, PCBOARD.SYS; nothing for another name.
std::optional<drop_format> drop_format_of(std::string_view name);

// The name a format's file has, upper case ("DORINFO1.DEF" for node 1).
std::string drop_file_name(drop_format format, int node);

// Reads a drop file's text; `label` names the file in errors.
drop_parse parse_drop_file(drop_format format, std::string_view text, std::string_view label);

// Text from a host made fit for a fixed-width record field: cut at the first NUL, blanks at
// either end removed, every other control byte (below 32, and 127) shown as visible_text does.
std::string drop_record_text(std::string_view text);

// The door information record for the caller a drop file names, logged on at `now_minute`
// (minutes since midnight, `now_hhmm` as HH:MM) with the minutes the file gives left. The user
// number is left 0: the caller's record in the door's own users file is found later.
pcbsys_record drop_to_pcbsys(const drop_info& info, int now_minute, std::string_view now_hhmm);

// DOOR.SYS with the lines its hosts read back replaced: line 15 the security level, 18 the
// seconds and 19 the minutes left. Every other byte, line ends included, is kept; a file too
// short to have those lines keeps its length.
std::string door_sys_write_back(std::string_view text, int security, int minutes_left);

}  // namespace vorla
