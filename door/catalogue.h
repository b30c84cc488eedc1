// SPDX-License-Identifier: MIT
// The sysop's list files and the two commands that read them first: the catalogue VORLA.LST
// (one list per line: the title, "_" for a blank, then the path of the list's definition file),
// the definition file of each list (its data file, the end of the introduction, the heading
// lines and up to 15 searchable fields in fixed columns), the list question of the P command
// and the introduction of the I command.
//
// Also here: `list_file`, the reader every list command reads its files through. It streams a
// file through one buffer from DOS memory and hands out each line in place, so a list of any
// length is read in constant memory. A file that cannot be opened or read ends the program
// through the run-time error exit, with the DOS error as the error number (2 for a missing file).
//
// State: none of its own. The picked list is the door's `list_def_name`; no word of a list
// file is ever left where the menu would run it as a command.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "framework/base/dosfile.h"

namespace vorla {

inline constexpr std::string_view catalogue_name = "VORLA.LST";
inline constexpr std::string_view imported_word = "IMPORTED";  // line 2's mark of an imported list
inline constexpr std::size_t list_line_limit = 255;       // characters kept of a file line
inline constexpr std::size_t max_list_fields = 15;        // field lines read from a definition
inline constexpr int intro_page_lines = 19;               // introduction lines between pauses
inline constexpr int list_answer_limit = 2;               // digits typed at the list question
inline constexpr std::uint32_t list_buffer_bytes = 65024;   // a data file's buffer: one read
inline constexpr std::uint32_t buffer_alignment = 64;       // the kernel copies twice as fast
inline constexpr std::uint32_t small_buffer_bytes = 2048;  // the catalogue, definitions, PROT.DAT
inline constexpr int runtime_write_fault = 101;            // a result file that writes short

inline constexpr std::string_view pick_first_text = "You must pick a list to search first.";
inline constexpr std::string_view list_question_text =
    "$WHITE$Which list do you want to search, (Enter)=1 (\x1b[2C)\x1b[3D";
inline constexpr std::string_view invalid_list_text =
    "$RED$You have specified an invalid list number.";

// One searchable field of a list: its name as shown, and the columns (from 1) it occupies.
struct list_field {
  std::string field_name;  // "_" already turned into blanks
  int first_column = 0;
  int last_column = 0;
  char field_type = '\0';  // read and kept; it changes nothing
  bool operator==(const list_field&) const = default;
};

// What a field holds for a dialing directory, named by an optional fifth word of its line
// (NAME, ADDRESS, PORT or TYPE, in any letter case); definitions without one lack them all.
// SEEN and SOFTWARE name the fields `vorla-list probe --update` fills: the date a board was
// last seen up and the software its banner named.
enum class field_role { none, name, address, port, type, seen, software };

// The role a field line's fifth word names; none for an empty or unknown word.
field_role role_of_word(std::string_view word);

// The fifth word that names a role, upper case; empty for none.
std::string_view role_word(field_role role);

// A list's definition file as read.
struct list_definition {
  std::string data_path;          // line 1, the whole line
  int info_end = 0;               // the introduction is data lines 1 to info_end - 1
  int header_first = 0;           // heading lines of the data file
  int header_last = 0;
  std::vector<list_field> fields;  // numbered from 1 in file order, at most 15
  // The fields (from 1; 0 for none) that hold each board's name, address, port and connection
  // type. A list with an address field can be offered as a dialing directory.
  int name_field = 0;
  int address_field = 0;
  int port_field = 0;
  int type_field = 0;
  // The records came from outside the sysop's own files (a third word "IMPORTED" on line 2, as
  // `vorla-list import` writes it): they are shown exactly as they stand, never as macros.
  bool imported = false;
  int seen_field = 0;      // the last date the probe found the board up, MM-DD-YY
  int software_field = 0;  // the board's software, filled by the probe where empty
  bool operator==(const list_definition&) const = default;
};

// True when the definition names the field holding each board's address.
inline bool list_dialable(const list_definition& def) { return def.address_field != 0; }

// A text file of the door read a line at a time through one buffer. A line ends at LF; a CR
// just before the LF belongs to the line end, a ^Z ends the file, and a line is cut to 255
// characters (the rest of it is dropped).
struct list_file {
  text_file file;
  std::uint8_t* buffer = nullptr;  // from DOS memory while the file is open
  std::string carry;               // a line that runs across a refill of the buffer
  bool drained = false;            // no further read will bring data (end of file or ^Z)
  std::size_t lines_end = 0;       // just past the buffer's last LF; 0 when it holds none

  list_file() = default;
  list_file(const list_file&) = delete;
  list_file& operator=(const list_file&) = delete;
  ~list_file();
};

// A buffer of `bytes` from DOS memory starting on a 64-byte boundary; `block` receives the block
// to release.
std::uint8_t* list_buffer(std::uint8_t*& block, std::uint32_t bytes);

// Opens a file for reading with a buffer of `buffer_bytes`; a file that cannot be opened ends
// the program through the run-time error exit.
void list_open(list_file& f, std::string_view name, std::uint32_t buffer_bytes);

// The next line, valid until the next read; empty once the file is at its end.
std::string_view list_read_line(list_file& f);

// True when no line is left: nothing more in the file, or the next byte is ^Z.
bool list_eof(list_file& f);

// Reads and drops `count` lines (none for 0 or fewer).
void list_skip_lines(list_file& f, int count);

// Closes the file and gives its buffer back; nothing when it is closed.
void list_close(list_file& f);

// A word as a decimal whole number with an optional sign; anything else, or a value beyond
// -32768 to 32767, counts as 0.
int list_number(std::string_view word);

// The text with every "_" turned into a blank.
std::string underscores_to_blanks(std::string_view text);

// Reads a whole definition file: line 1 the data file, line 2 the end of the introduction (its
// second word; a third word "IMPORTED", in any case, marks a list made from outside data), line 3 the heading lines, then one field per line (name, first column, last
// column, type, and optionally the role the field plays in a dialing directory), at least one
// (a file without field lines gives one empty field). Field lines after the fifteenth are read
// and dropped; of several fields naming one role the first counts. Empties the stacked commands.
list_definition read_list_definition(std::string_view name);

// True when a list's definition file is named: neither "*" nor an empty catalogue word.
bool list_named();

// The P command: shows the catalogue, asks for a list number and picks that list, or shows
// that the number is invalid and picks none.
void pick_list();

// The I command: shows lines 1 to info_end - 1 of the picked list's data file, pausing after
// every 19 lines.
void list_information();

}  // namespace vorla
