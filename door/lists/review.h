// SPDX-License-Identifier: MIT
// The sysop's side of callers' boards, for `vorla-list`: the boards waiting for review on the
// catalogue's lists, approving (listing them; an update replaces the board's old record) or
// rejecting them, and keeping callers' boards through an import that replaces a list's records.
//
// Every change is made under the list's lock (list_lock.h), reading the list's files after the
// lock is taken.
//
// State: none.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "door/catalogue.h"
#include "door/keeping.h"

namespace vorla {

inline constexpr int review_lock_wait_ms = 30'000;  // the tool waits this long for a node

// One board waiting for review: the list it waits on (the definition file's base name in upper
// case), the definition file, and the entry.
struct review_item {
  std::string list;
  std::string def_file;
  pending_entry entry;
};

// The definition files the catalogue names, in its order (a line without one is passed over).
std::vector<std::string> catalogue_definitions(std::string_view catalogue_bytes);

// The list name of a definition file: its base name without extension, upper case.
std::string list_name_of(std::string_view def_file);

// The review line of a board: "N. LIST: NAME ADDRESS:PORT from CALLER on MM-DD-YY (new|update)",
// CP437 as it stands.
std::string review_line(int number, const review_item& item, const list_definition& def);

// Which waiting boards an answer names: "all", or numbers from 1 to count separated by ",";
// none for anything else (a number out of range included).
std::optional<std::vector<int>> review_numbers(std::string_view text, int count);

// What became of one board.
struct review_outcome {
  bool done = false;
  std::string why;  // when not done
};

// Approves (or rejects) the waiting boards of one list, as they stand in `items` (matched by
// their entries, so boards sent meanwhile keep waiting): under the lock, an approved new board is
// listed and owned by its caller, an approved update replaces the record of its old board (a
// board since removed is listed anew), a rejected board is dropped. A board that would list an
// address and port already listed stays waiting. One outcome per item; `error` is set (a DOS
// code) when the lock could not be had or a file not be read or written, and nothing is changed
// then.
std::vector<review_outcome> review_list(const list_definition& def, const std::vector<pending_entry>& items,
                                        bool approve, int& error);

// An import's new records for a list keep its callers' boards: every board a caller owns that
// the new records lack (by address and port) is kept as it stood in the old data file and
// follows them; a board in both keeps its owner. `owners` becomes the owner entries whose boards
// are still listed. Returns how many boards were kept.
int keep_callers_boards(const list_definition& def, const data_lines& old_data, data_lines& new_data,
                        std::vector<owner_entry>& owners);

}  // namespace vorla
