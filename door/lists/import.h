// SPDX-License-Identifier: MIT
// A BBS list made from a source table (sources.h) in the door's own form: the data file (an
// introduction, two heading lines, one fixed-column record per board), its definition file
// (the data file, the introduction's end, the headings, one line per field with the fifth word
// naming the name, address, port and type fields) and the catalogue line for VORLA.LST.
//
// The columns taken are the ones asked for, or those whose header names a known kind of value
// (board name, address, port, software, location, sysop, phone number). Each field is as wide as
// its widest value or heading, up to a limit; longer values are cut. Text becomes CP437 (what
// CP437 cannot show is replaced), boards with the same address and port after the first are
// dropped, so are boards of a connection type a dialing directory does not carry and boards whose
// address is not a host name or IP address (dial.h), and the boards are sorted as asked. Every change is counted for the sysop.
//
// An update keeps an existing list's definition, introduction and headings and replaces only its
// records, laid out in the definition's columns. Its SEEN and SOFTWARE fields, where the source
// does not fill them, come from what `vorla-list probe` last saw of each board (its .SEEN file).
//
// State: none; an import is a function of the table and the options.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "door/catalogue.h"
#include "door/lists/probe.h"
#include "door/lists/sources.h"

namespace vorla {

inline constexpr int default_width_limit = 30;  // columns of a field sized from its data
inline constexpr std::size_t list_name_limit = 8;  // characters of a list's file name

// A column asked for: its name in the source, the heading shown for it (the source name when
// empty) and its width (0: from the data).
struct column_choice {
  std::string source;
  std::string heading;
  int width = 0;
  bool operator==(const column_choice&) const = default;
};

// Reads a choice written SOURCE[=HEADING][:WIDTH]; none when WIDTH is not a number from 1 to 255.
std::optional<column_choice> parse_column_choice(std::string_view text);

struct import_options {
  std::string name;                    // the list's file names: NAME.TXT and NAME.DEF
  std::string title;                   // shown in the catalogue; NAME when empty
  bool syncterm = false;               // the table came from syncterm.lst
  std::vector<column_choice> columns;  // empty: guessed from the headers
  std::vector<std::string> sort;       // headings or source names, most significant first
  int width_limit = default_width_limit;
  bool dial_words = true;              // name the dialing fields in the definition
  std::optional<std::vector<std::string>> intro;  // the introduction's lines, CP437
  // An update: the list's definition, and its data file's lines up to the last heading line,
  // kept as they stand.
  std::optional<list_definition> existing;
  std::vector<std::string> kept_top;
  std::map<std::string, seen_entry> seen;  // an update: the list's .SEEN file, by board key
};

// One field of the list made.
struct import_field {
  std::string heading;
  int column = -1;  // the source column, -1 for a field the source does not fill
  int first_column = 0;
  int last_column = 0;
  char type = 'C';
  field_role role = field_role::none;
};

// What an import made and changed, or why it could make nothing.
struct import_result {
  std::vector<import_field> fields;
  std::string data;              // the data file's bytes (CP437, CR LF)
  std::string definition;        // the definition file's bytes; empty for an update
  std::string catalogue_line;    // "Title DEF" without its line end
  int boards = 0;                // records written
  int duplicates = 0;            // boards dropped for an address and port already listed
  int replaced = 0;              // characters CP437 cannot show
  int cut = 0;                   // values longer than their field
  int empty = 0;                 // rows without a value in any field taken
  int dropped_type = 0;          // boards of a connection type other than Telnet, RLogin, SSH, Raw
  int first_dropped_type_line = 0;
  std::vector<std::pair<std::string, int>> dropped_types;  // each such type as first written, and its boards
  int dropped_address = 0;       // boards whose address is not a host name or IP address
  int first_dropped_address_line = 0;
  int width = 0;                 // the widest record
  std::optional<source_error> error;  // line 0: not about one line of the source
};

// Checks a list name: 1 to 8 letters, digits, "_" or "-"; the upper-case form, or none.
std::optional<std::string> list_file_stem(std::string_view name);

// The columns of a source an import reads, found from their names alone (a table read with
// `columns_only`), ascending: those it takes for fields and the connection type; for a source
// read keeping only these, build_import makes the same list as from the whole table. An error
// as build_import would give it.
std::vector<int> import_source_columns(const source_table& columns, const import_options& options,
                                       std::optional<source_error>& error);

// Makes the list.
import_result build_import(const source_table& table, const import_options& options);

// A definition file's bytes with line 2 marked as an imported list's (" IMPORTED" after its two
// numbers), for an update of a list imported before the mark; none when it is marked already or
// line 2 holds a third word of its own.
std::optional<std::string> definition_marked_imported(std::string_view bytes);

}  // namespace vorla

namespace vorla {

// The catalogue VORLA.LST with a list's line: `old` as it stands with `line` added at its end
// (after a line end where the file lacks its last one), or, for an update of a list it names
// already, that line replaced when `retitle` is set and left alone otherwise. `def_file` is the
// definition file the line names; a catalogue that names it already is an error without
// `update`. The new bytes, or none when nothing changes; `error` says why there are none when
// it is set.
std::optional<std::string> catalogue_with(std::string_view old, std::string_view line,
                                          std::string_view def_file, bool update, bool retitle,
                                          source_error& error);

}  // namespace vorla
