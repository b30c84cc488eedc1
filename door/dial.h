// SPDX-License-Identifier: MIT
// A list's boards as other programs take them: a dialing directory in syncterm.lst form (one
// [section] per board with its connection type, address and port), which BBS terminals import,
// and CSV rows (RFC 4180: a value holding the delimiter, a quote or a line end is quoted, quotes
// doubled). The D command writes the first beside its result file for a list whose definition
// names an address field; `vorla-list export` writes either.
//
// State: a writer's section names, so that every board's section is named once.
#pragma once

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "door/catalogue.h"

namespace vorla {

inline constexpr int default_telnet_port = 23;

// One board of a dialing directory.
struct dial_entry {
  std::string name;
  std::string address;
  int port = default_telnet_port;
  std::string type = "Telnet";
  bool operator==(const dial_entry&) const = default;
};

// A field's text in a record: its columns as far as the record reaches, blanks at either end
// dropped.
std::string field_text(std::string_view record, const list_field& field);

// The connection types a dialing directory carries: Telnet, RLogin, SSH and Raw (an empty type is
// Telnet). Others, such as Shell (a command the terminal runs) or Modem and Serial (a device), are
// never imported or exported: a list from outside must not make a caller's terminal run or open
// anything. The type in its usual spelling, or none for one not carried.
std::optional<std::string_view> dial_type(std::string_view type);

// True for an address a terminal can only connect to: a host name (labels of 1 to 63 letters,
// digits and "-", not starting or ending with "-", joined by "."; at most 253 characters), or an
// IPv4 or IPv6 address (the latter bare or in brackets).
bool dial_address_ok(std::string_view address);

// Why a board with an address is left out of a dialing directory.
enum class dial_drop { none, type, address };

// The usual port of a connection type (Telnet 23, SSH 22, RLogin 513), or 0 when it has none.
int usual_port(std::string_view type);

// The board a record of a dialable list holds; none when its address field is empty, or when
// its connection type is not one dial_type carries or its address not one dial_address_ok takes
// (then `dropped`, when given, says which). The name is the name field's text, else the address;
// the type is in its usual spelling; a port that is not a number from 1 to 65535 is the
// connection type's usual one.
std::optional<dial_entry> record_board(std::string_view record, const list_definition& def,
                                       dial_drop* dropped = nullptr);

// Writes syncterm.lst sections with one line end throughout.
struct syncterm_writer {
  std::string eol = "\r\n";
  std::set<std::string> used;  // section names given so far, upper case

  // The board's section: "[name]" (made unique with " (2)", " (3)" ...; "]" shown as ")"), its
  // ConnectionType, Address and Port, and an empty line.
  std::string section(const dial_entry& board);
};

// One CSV row of the values, ended with CR LF.
std::string csv_row(const std::vector<std::string>& values);

}  // namespace vorla
