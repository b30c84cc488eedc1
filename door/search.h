// SPDX-License-Identifier: MIT
// The S command and the rule both list searches share: the field dialogue (the picked list's
// fields, the choice of one field or E for the entire record, a search string sized to the
// field), `record_matches` (the string anywhere in the field's columns, or in the whole record,
// letters a to z matched without regard to case), and the listing of the matching records under
// the list's headings, 22 to a page with a question before the 23rd.
//
// State: none; every search reads the definition file anew and keeps nothing afterwards.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "door/catalogue.h"
#include "door/keeping.h"

namespace vorla {

inline constexpr int whole_record_width = 30;  // characters of a search string for E
inline constexpr int field_answer_limit = 2;   // characters typed at the field question
inline constexpr int page_matches = 22;        // records on a page of matches
inline constexpr int continue_backspaces = 46;  // take the cursor back over the question

inline constexpr std::string_view field_question_text =
    "$WHITE$What field do you want to search by or (E) for entire list? (\x1b[2C)\x1b[3D";
inline constexpr std::string_view invalid_field_text = "Sorry, that is an invalid search field.";
inline constexpr std::string_view continue_text =
    "$WHITE$Continue Listing: (Y)es, (N)o, (Enter)=Yes? ";

// What a record is searched for: the upper-cased search string, and where in the record.
struct record_search {
  bool whole_record = true;
  int first_column = 1;  // a field's columns, from 1; unused for the whole record
  int last_column = 0;
  std::string needle;  // letters a to z already upper-cased
  bool operator==(const record_search&) const = default;
};

// The search for `typed` in field `field` (1 to N) of the definition, or in the whole record
// when `field` is 0.
record_search make_record_search(const list_definition& def, int field, std::string_view typed);

// True when the search string occurs in the record's chosen columns (as far as the record
// reaches) or anywhere in it, letters a to z compared without regard to case.
bool record_matches(std::string_view record, const record_search& search);

// Reads on to the next record that matches and sets `record` to it (valid until the next read);
// false at the end of the file. Records that cannot match are passed over a buffer at a time.
bool next_match(list_file& data, const record_search& search, std::string_view& record);

// The upper-cased form used by record_matches: a to z become A to Z, every other byte stays.
std::string fold_case(std::string_view text);

// A search the caller asked for through the field dialogue.
struct search_request {
  list_definition def;
  int field = 0;          // 0: the entire record
  std::string typed;      // the search string as the caller typed it
  record_search search;
};

// Width of the answer field for field f (1 to N), or for the entire record when f is 0: the
// field's columns, first to last, at least 1 and at most 255, or 30.
int search_width(const list_definition& def, int field);

// The dialogue before a search: no list picked, an empty or invalid field choice, or an empty
// search string each end it without a request (with the messages and pauses they bring).
std::optional<search_request> field_dialogue();

// Opens the data file and reads past its lines before the first heading line.
void open_at_headings(list_file& data, const list_definition& def);

// The first heading line shown: header_first, but at least line 1.
int first_heading(const list_definition& def);

// Shows one record as a listing shows it, in white: a record of the sysop's own is shown with
// its macros and colour codes expanded; a `literal` one (text from outside: an imported list's
// record, a caller's own board) exactly as it stands, through pdispln_literal, so no "@USER@",
// "@X4F" or "$NONSTOP$" in it ever acts. Every place that shows a list's record shows it here.
void show_record(std::string_view record, bool literal);

inline constexpr std::uint8_t stop_listing_key = 24;  // Ctrl-X: stops a listing as Ctrl-K does

// True when the caller (or the sysop at the keyboard) has asked the listing to stop: a Ctrl-K,
// which the line has flushed for, or a Ctrl-X waiting among the keys typed during the listing
// (taken with the keys before it).
bool listing_stopped();

// Shows every record from here to the end of the data file that matches, 22 to a page with the
// question before each further match (literally when `literal`); false when the caller answered
// No there or stopped the listing with Ctrl-K or Ctrl-X.
// A record of a board a caller added (one of `callers`) is always shown literally.
struct callers_boards {
  const list_definition* def = nullptr;
  std::vector<board_id> keys;  // sorted
};
bool list_matches(list_file& data, const record_search& search, bool literal = false,
                  const callers_boards& callers = {});

// The boards callers added to the list (its .OWN file); none for a list without an address
// field or without the file.
callers_boards callers_boards_of(const list_definition& def);

// The S command.
void search_list();

}  // namespace vorla
