// SPDX-License-Identifier: MIT
// Callers' boards on a list, and what keeps track of them beside the list's data file:
//
//   NAME.OWN  which caller added which board, and when: one line a board, CR LF ended,
//             ADDRESS TAB PORT TAB CALLER TAB MM-DD-YY (the address as it stands in the record).
//   NAME.NEW  boards waiting for the sysop: one line a board,
//             KIND TAB CALLER TAB MM-DD-YY TAB OLD-ADDRESS TAB OLD-PORT TAB RECORD, KIND being
//             "new" (no old address or port) or "update" (the board the record is to replace).
//
// A board is known by its address, letter case aside, and port (23 where the list has no port
// field or the record none); a list holds each board once, and no board waits for review twice.
// Neither file can hold a tab or line end inside a value: a caller cannot type control bytes,
// and imported text has them replaced.
//
// The data file is handled as its lines: the lines up to the last heading line stay as they
// are, records after them; a ^Z and what follows it (which the door never reads) are dropped
// when the file is written again.
//
// State: none; the functions work on the bytes given. Changing a list on disk means holding its
// lock (list_lock.h) from reading the files to writing them back.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "door/catalogue.h"

namespace vorla {

inline constexpr std::string_view owners_extension = ".OWN";
inline constexpr std::string_view pending_extension = ".NEW";

// A board as a list knows it: its address in lower case and its port.
struct board_id {
  std::string address;
  int port = 23;
  bool operator==(const board_id&) const = default;
  auto operator<=>(const board_id&) const = default;
};

// The key of an address as typed (any case) and a port.
board_id make_key(std::string_view address, int port);

// The key of a record of a list with an address field; none when the record's address is empty.
std::optional<board_id> record_key(std::string_view record, const list_definition& def);

// "address:port".
std::string key_text(const board_id& key);

// Who added a board, and on which day (MM-DD-YY).
struct owner_entry {
  std::string address;  // as it stands in the record
  int port = 23;
  std::string owner;
  std::string date;
  board_id key() const { return make_key(address, port); }
  bool operator==(const owner_entry&) const = default;
};

// A board waiting for review.
struct pending_entry {
  bool update = false;
  std::string owner;
  std::string date;
  std::string old_address;  // the board an update replaces
  int old_port = 0;
  std::string record;
  bool operator==(const pending_entry&) const = default;
};

// The .OWN file's entries; lines that are not entries are passed over.
std::vector<owner_entry> parse_owners(std::string_view bytes);
std::string owners_bytes(const std::vector<owner_entry>& owners);

// The .NEW file's entries; lines that are not entries are passed over.
std::vector<pending_entry> parse_pending(std::string_view bytes);
std::string pending_bytes(const std::vector<pending_entry>& pending);

// A data file as lines, with the line end it uses (CR LF unless its first line ends in LF alone).
struct data_lines {
  std::vector<std::string> lines;
  std::string eol = "\r\n";
};
data_lines split_data(std::string_view bytes);
std::string join_data(const data_lines& data);

// The index of the first record line (after the heading lines).
std::size_t first_record_line(const list_definition& def);

// The index in data.lines of the record of that board, or none.
std::optional<std::size_t> find_record(const data_lines& data, const list_definition& def,
                                       const board_id& key);

// A record made from one value per field, each cut to its field's columns (a field reaching
// past column 255 is cut there too), blanks at the end dropped but the last field's first column
// still reached, so the record is never taken for one cut short.
std::string build_record(const list_definition& def, const std::vector<std::string>& values);

// The values of a record, one per field (field_text).
std::vector<std::string> record_values(std::string_view record, const list_definition& def);

// The columns a field can hold in a record: last - first + 1 within column 255, 0 for none.
int field_width(const list_field& field);

// The name a board goes by: its name field's text, else its address.
std::string board_name(std::string_view record, const list_definition& def);

// The files of one list, read under its lock.
struct kept_list {
  list_definition def;
  std::string data_path, owners_path, pending_path;
  data_lines data;
  std::vector<owner_entry> owners;
  std::vector<pending_entry> pending;
};

// The list's three files' names beside its data file.
kept_list kept_list_of(const list_definition& def);

// Reads the three files; false (and the DOS code) when one exists and cannot be read. A missing
// .OWN or .NEW is empty; a missing data file is an error.
bool read_kept_list(kept_list& list, int& error);

// Writes back what changed: .OWN first, then the data file, then .NEW, each through a temporary
// file renamed over it (so a crash between them leaves at worst an owner entry without a board,
// which counts for nothing, or a pending entry that is found to be listed already). False and
// the DOS code when a write failed; the files written before it stay written.
bool write_kept_list(const kept_list& list, bool owners, bool data, bool pending, int& error);

// True when the board is listed, or waits for review as a new board or as an update's record,
// leaving out the listed board `except` (an update's own old key).
bool board_known(const kept_list& list, const board_id& key,
                 const std::optional<board_id>& except = std::nullopt);

// A board a caller added that is still listed: its record's line index and its key.
struct owned_board {
  std::size_t line = 0;
  board_id key;
};

// The caller's boards on the list (the owner's name compared without regard to letter case),
// in the order of the data file.
std::vector<owned_board> boards_of(const kept_list& list, std::string_view caller);

// What adding a board came to.
enum class add_outcome : std::uint8_t { listed, waiting, known, unreadable, unwritable };

// With the list's lock held: reads the list's files and adds the board, listed and owned by
// `owner` (or, with `review`, waiting for the sysop); known, with nothing written, when its
// address and port are listed or waiting already (or the record has no address). `error` is the
// DOS code of a file that could not be read or written.
add_outcome add_board_locked(const list_definition& def, const std::string& record, std::string_view owner,
                             std::string_view date, bool review, int& error);

// Every key the .OWN entries name, sorted (for looking up whether a listed record is a caller's).
std::vector<board_id> owned_keys(const std::vector<owner_entry>& owners);

}  // namespace vorla
