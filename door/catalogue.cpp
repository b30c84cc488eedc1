// SPDX-License-Identifier: MIT
#include "door/catalogue.h"

#include <algorithm>
#include <cstring>

#include "door/door.h"
#include "framework/conversation/more.h"
#include "framework/conversation/output.h"
#include "framework/policy/fatal.h"
#include "framework/base/memory.h"
#include "framework/base/reader.h"
#include "framework/conversation/line.h"

namespace vorla {

namespace {

constexpr std::size_t line_keep = list_line_limit + 1;  // a CR in column 256 may end the line
constexpr int max_read = 65535;                           // bytes one DOS read can take
constexpr int read_fault = 100;                           // a failed read that names no error

// The run-time error number of a failed open or read: the DOS error, or `fallback`.
int failure_code(int fallback) { return last_error() != 0 ? last_error() : fallback; }

// Loads the next buffer of the file. A ^Z ends the data where it stands; a read that fails ends
// the program.
bool refill(list_file& lf) {
  text_file& f = lf.file;
  f.pos = 0;
  f.end = 0;
  lf.lines_end = 0;
  if (lf.drained || f.mode != text_mode::input) {
    lf.drained = true;
    return false;
  }
  const int n = file_read(f.handle, f.buf, static_cast<int>(std::min<std::size_t>(f.buf_size, max_read)));
  if (n < 0) runtime_error_exit(failure_code(read_fault));
  if (n == 0) {
    lf.drained = true;
    return false;
  }
  f.end = static_cast<std::size_t>(n);
  if (const void* eof_mark = std::memchr(f.buf, ctrl_z, f.end); eof_mark != nullptr) {
    f.end = static_cast<std::size_t>(static_cast<const std::uint8_t*>(eof_mark) - f.buf);
    lf.drained = true;
  }
  for (std::size_t i = f.end; i > 0; --i) {
    if (f.buf[i - 1] == '\n') {
      lf.lines_end = i;
      break;
    }
  }
  return f.end > 0;
}

// A line's bytes without the CR of its line end, cut to the line limit.
std::string_view finish_line(std::string_view line) {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return line.substr(0, std::min(line.size(), list_line_limit));
}

// The words of one file line, taken as the caller's words are.
struct line_words {
  std::string rest;
  explicit line_words(std::string_view line) : rest(line) {}
  std::string next() { return next_word(rest); }
};

// Shows one catalogue entry.
void show_catalogue_entry(int number, std::string_view line) {
  line_words words(line);
  pdispln("$GREEN$" + std::to_string(number) + ". $CYAN$" + underscores_to_blanks(words.next()));
}

// Shows every catalogue line numbered from 1 and returns how many were shown (at least one:
// the first line is read before the end of the file is looked at).
int show_catalogue() {
  list_file cat;
  list_open(cat, catalogue_name, small_buffer_bytes);
  int count = 0;
  do {
    show_catalogue_entry(++count, list_read_line(cat));
  } while (!list_eof(cat));
  return count;
}

// The definition file named on catalogue line `number`: its second word.
std::string catalogue_definition(int number) {
  list_file cat;
  list_open(cat, catalogue_name, small_buffer_bytes);
  list_skip_lines(cat, number - 1);
  line_words words(list_read_line(cat));
  words.next();
  return words.next();
}

// The list number typed at the list question, or 0 when it is not one of 1 to count.
int chosen_list(std::string answer, int count) {
  if (answer.empty()) answer = "1";
  if (!std::all_of(answer.begin(), answer.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return 0;
  const int n = std::stoi(answer);
  return n >= 1 && n <= count ? n : 0;
}

}  // namespace

list_file::~list_file() { list_close(*this); }

std::uint8_t* list_buffer(std::uint8_t*& block, std::uint32_t bytes) {
  dos_getmem(block, bytes + buffer_alignment);
  const std::uintptr_t offset = reinterpret_cast<std::uintptr_t>(block) % buffer_alignment;
  return block + (offset == 0 ? 0 : buffer_alignment - offset);
}

void list_open(list_file& f, std::string_view name, std::uint32_t buffer_bytes) {
  list_close(f);
  text_assign(f.file, name);
  const int result = text_reset(f.file);
  if (result != text_ok)
    runtime_error_exit(result == text_not_found ? dos_file_not_found : failure_code(dos_file_not_found));
  text_set_buffer(f.file, list_buffer(f.buffer, buffer_bytes), buffer_bytes);
  f.carry.clear();
  f.carry.reserve(line_keep);
  f.drained = false;
  f.lines_end = 0;
}

std::string_view list_read_line(list_file& f) {
  text_file& t = f.file;
  f.carry.clear();
  bool carrying = false;
  for (;;) {
    if (t.pos >= t.end && !refill(f)) break;
    const char* start = reinterpret_cast<const char*>(t.buf) + t.pos;
    const std::size_t avail = t.end - t.pos;
    const char* lf = static_cast<const char*>(std::memchr(start, '\n', avail));
    const std::size_t n = lf != nullptr ? static_cast<std::size_t>(lf - start) : avail;
    t.pos += lf != nullptr ? n + 1 : n;
    if (lf != nullptr && !carrying) return finish_line(std::string_view(start, n));
    f.carry.append(start, std::min(n, line_keep - std::min(line_keep, f.carry.size())));
    carrying = true;
    if (lf != nullptr) break;
  }
  return finish_line(f.carry);
}

bool list_eof(list_file& f) { return f.file.pos >= f.file.end && !refill(f); }

void list_skip_lines(list_file& f, int count) {
  for (int i = 0; i < count; ++i) (void)list_read_line(f);
}

void list_close(list_file& f) {
  if (f.file.mode != text_mode::closed) text_close(f.file);
  text_set_buffer(f.file, nullptr, 0);
  release_mem(f.buffer);
  f.drained = true;
}

int list_number(std::string_view word) {
  std::size_t i = 0;
  bool negative = false;
  if (!word.empty() && (word[0] == '-' || word[0] == '+')) negative = word[i++] == '-';
  if (i == word.size()) return 0;
  int value = 0;
  for (; i < word.size(); ++i) {
    if (word[i] < '0' || word[i] > '9') return 0;
    value = value * 10 + (word[i] - '0');
    if (value > 32768) return 0;
  }
  if (negative) value = -value;
  return value >= -32768 && value <= 32767 ? value : 0;
}

std::string underscores_to_blanks(std::string_view text) {
  std::string out(text);
  std::replace(out.begin(), out.end(), '_', ' ');
  return out;
}

namespace {

// The role words, by field_role.
constexpr std::string_view role_words[] = {"", "NAME", "ADDRESS", "PORT", "TYPE", "SEEN", "SOFTWARE"};

// A word of a definition's line with its letters a to z in upper case.
std::string fold_word(std::string_view word) {
  std::string upper(word);
  for (char& c : upper)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return upper;
}

}  // namespace

field_role role_of_word(std::string_view word) {
  const std::string upper = fold_word(word);
  for (std::size_t i = 1; i < std::size(role_words); ++i)
    if (upper == role_words[i]) return static_cast<field_role>(i);
  return field_role::none;
}

std::string_view role_word(field_role role) { return role_words[static_cast<std::size_t>(role)]; }

list_definition read_list_definition(std::string_view name) {
  list_definition def;
  list_file f;
  list_open(f, name, small_buffer_bytes);
  def.data_path = std::string(list_read_line(f));
  line_words intro(list_read_line(f));
  intro.next();
  def.info_end = list_number(intro.next());
  def.imported = fold_word(intro.next()) == imported_word;
  line_words headings(list_read_line(f));
  def.header_first = list_number(headings.next());
  def.header_last = list_number(headings.next());
  do {
    line_words words(list_read_line(f));
    if (def.fields.size() == max_list_fields) continue;  // no room: the line is dropped
    list_field field;
    field.field_name = underscores_to_blanks(words.next());
    field.first_column = list_number(words.next());
    field.last_column = list_number(words.next());
    const std::string type = words.next();
    field.field_type = type.empty() ? '\0' : type.front();
    def.fields.push_back(std::move(field));
    const int number = static_cast<int>(def.fields.size());
    int* role = nullptr;
    switch (role_of_word(words.next())) {
      case field_role::name: role = &def.name_field; break;
      case field_role::address: role = &def.address_field; break;
      case field_role::port: role = &def.port_field; break;
      case field_role::type: role = &def.type_field; break;
      case field_role::seen: role = &def.seen_field; break;
      case field_role::software: role = &def.software_field; break;
      case field_role::none: break;
    }
    if (role != nullptr && *role == 0) *role = number;
  } while (!list_eof(f));
  commands.cmdline.clear();
  return def;
}

bool list_named() { return list_picked() && !door.list_def_name.empty(); }

void pick_list() {
  const int count = show_catalogue();
  commands.cmdline.clear();
  pdispln("");
  pdisp(list_question_text);
  std::string answer;
  get_line(answer, list_answer_limit);
  pdispln("");
  pdispln("");
  const int n = chosen_list(answer, count);
  if (n == 0) {
    pdispln("");
    pdispln("");
    pdispln(invalid_list_text);
    door.list_def_name = std::string(no_list_picked);
    press_enter();
    return;
  }
  door.list_def_name = catalogue_definition(n).substr(0, list_def_name_limit);
  commands.cmdline.clear();
}

void list_information() {
  pdispln("");
  if (!list_named()) {
    pdispln(pick_first_text);
    return;
  }
  const list_definition def = read_list_definition(door.list_def_name);
  list_file data;
  list_open(data, def.data_path, list_buffer_bytes);
  for (int line = 1; line < def.info_end; ++line) {
    if (line > 1 && (line - 1) % intro_page_lines == 0) press_enter();
    pdispln(list_read_line(data));  // past the end of the file: an empty line
  }
}

}  // namespace vorla
