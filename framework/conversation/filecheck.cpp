// SPDX-License-Identifier: MIT
#include "framework/conversation/filecheck.h"

#include <algorithm>
#include <array>
#include <string>

#include "framework/conversation/macros.h"
#include "framework/conversation/more.h"
#include "framework/conversation/output.h"
#include "framework/base/dosfile.h"
#include "framework/base/exits.h"
#include "framework/base/reader.h"
#include "framework/conversation/line.h"
#include "framework/base/user.h"
#include "framework/base/session.h"
#include "framework/base/util.h"

namespace vorla {
namespace {

constexpr int table_line_max = 256;      // getline's size: lines of up to 255 characters
constexpr std::size_t table_text_max = 65;  // directory, pattern and password fields
constexpr std::size_t table_level_max = 10;
constexpr char end_mark = ' ';

// ---- the matcher ----

// Matches pattern from pi against the prepared name from ni. The name's last character is its
// end mark; positions past it read as the end mark too, so a blank in the pattern may stand on
// it. Plain steps loop; only "*" recurses, once per "*", so the depth is bounded by the pattern.
bool match_from(std::string_view pattern, std::size_t pi, std::string_view name, std::size_t ni) {
  const auto at_end = [&name](std::size_t i) { return i + 1 >= name.size(); };
  for (;;) {
    if (pi >= pattern.size()) return at_end(ni);
    const char pc = pattern[pi];
    const char nc = ni < name.size() ? name[ni] : end_mark;
    if (pc == nc) {
      ++pi;
      ++ni;
      continue;
    }
    if (at_end(ni)) return false;
    if (pc == '?') {
      ++pi;
      ++ni;
      continue;
    }
    if (pc != '*') return false;
    if (pi + 1 == pattern.size()) return true;
    for (std::size_t k = ni; !at_end(k); ++k) {
      if (match_from(pattern, pi + 1, name, k)) return true;
    }
    return false;
  }
}

// ---- the password ----

// Compares without stopping at the first difference, so the time taken tells nothing of where
// a typed password went wrong.
bool same_secret(std::string_view typed, std::string_view stored) {
  std::size_t diff = typed.size() ^ stored.size();
  const std::size_t n = std::max(typed.size(), stored.size());
  for (std::size_t i = 0; i < n; ++i) {
    const auto a = static_cast<unsigned char>(i < typed.size() ? typed[i] : 0);
    const auto b = static_cast<unsigned char>(i < stored.size() ? stored[i] : 0);
    diff |= static_cast<std::size_t>(a ^ b);
  }
  return diff == 0;
}

// Overwrites the typed text before its memory is given back.
void wipe(std::string& text) {
  volatile char* p = text.data();
  for (std::size_t i = 0; i < text.size(); ++i) p[i] = 0;
  text.clear();
}

// Denies with the item in parentheses after the text, shown and logged, then pauses.
void deny(std::string_view item, std::string_view text) {
  macros.param3 = std::string(item);
  make_log_entry(text, true);
  pause_if_paged();
}

// ---- the table ----

struct security_record {
  std::string directory, pattern, password;
  std::int32_t level = 0;
};

// A text field as the table keeps it: upper-cased, one trailing backslash removed.
std::string table_text(std::string field) {
  if (field.size() > table_text_max) field.resize(table_text_max);
  upper_case(field);
  if (!field.empty() && field.back() == '\\') field.pop_back();
  return field;
}

// A directory in one spelling for comparing: upper case, "\" as the separator, no final one.
std::string comparable_dir(std::string dir) {
  upper_case(dir);
  std::replace(dir.begin(), dir.end(), '/', '\\');
  if (!dir.empty() && dir.back() == '\\') dir.pop_back();
  return dir;
}

// Splits one line into its four fields: blanks before a field are skipped, a field ends at a
// comma or the line's end, a field starting with the comment character ends the record. Fields
// the line does not hold are empty, so a short record never takes fields from the next line.
std::array<std::string, 4> split_fields(std::string_view line) {
  std::array<std::string, 4> fields;
  std::size_t i = 0;
  for (std::string& field : fields) {
    while (i < line.size() && line[i] == ' ') ++i;
    if (i >= line.size() || line[i] == comment_char()) break;
    const std::size_t end = std::min(line.find(',', i), line.size());
    field.assign(line.substr(i, end - i));
    i = end + 1;
  }
  return fields;
}

// The next record of the open table; false at its end. Blank and comment lines are skipped.
bool next_record(security_record& rec) {
  for (;;) {
    if (endfile()) return false;
    const std::string line = getline(table_line_max);
    if (line == std::string(1, ctrl_z)) return false;
    const std::size_t first = line.find_first_not_of(' ');
    if (first == std::string::npos || line[first] == comment_char()) continue;
    const std::array<std::string, 4> f = split_fields(line);
    rec.directory = table_text(f[0]);
    rec.pattern = table_text(f[1]);
    rec.level = digits_value(std::string_view(f[2]).substr(0, table_level_max));
    rec.password = table_text(f[3]);
    return true;
  }
}

bool is_free_password(std::string_view password) {
  return std::find(std::begin(free_passwords), std::end(free_passwords), password) !=
         std::end(free_passwords);
}

}  // namespace

bool check_password(std::string_view item, std::int32_t level, std::string_view password,
                    std::string_view denial) {
  if (user.user_security < level) {
    deny(item, std::string(denial) + std::string(denial_suffix));
    return false;
  }
  if (password.empty()) return true;
  macros.param3 = std::string(item);
  pdisp(password_prompt_text);
  const std::string prompt = output.current_line;
  std::string answer;
  line_input(answer, password_input_max, false);
  // The line as the screen shows it: the prompt and a dot for each character typed.
  output.current_line = prompt + std::string(answer.size(), '.');
  if (output.current_line.size() > current_line_limit) output.current_line.resize(current_line_limit);
  new_line();
  const bool answered = !answer.empty() && !session.session_ending &&
                        answer != std::string(1, static_cast<char>(227));
  bool allowed = false;
  if (answered) {
    upper_case(answer);
    allowed = same_secret(answer, password);
  }
  wipe(answer);
  if (!answered) return false;
  if (!allowed) deny(item, wrong_password_text);
  return allowed;
}

bool check_file_security(std::string_view path, std::string_view table) {
  const std::string dir = comparable_dir(directory_part(path));
  const std::string name = file_name_part(path);
  set_current_file(table);
  openfile(table);
  if (!openfile_ok()) open_failed(security_table_open_code);
  security_record rec;
  std::string item;  // what the caller is told the record guards
  bool applies = false;
  while (!applies && next_record(rec)) {
    if (is_free_password(rec.password)) rec.password.clear();
    if (!rec.directory.empty() && comparable_dir(rec.directory) != dir) continue;
    // An empty pattern stands for every file, as "*.*" does.
    const bool every_file = rec.pattern.empty() || rec.pattern == "*.*";
    applies = every_file || wildcard_match(rec.pattern, name);
    item = every_file ? name : rec.pattern;
  }
  // Closed before the caller is asked anything: the prompts may read files of their own
  // through the same reader.
  closefile();
  if (!applies) return true;
  return check_password(item, rec.level, rec.password, download_denial_text);
}

bool wildcard_match(std::string_view pattern, std::string_view name) {
  if (pattern == "*.*") return true;
  if (pattern == "*.") {
    const std::size_t dot = name.find('.');
    return dot == std::string_view::npos || dot >= 9;  // the first "." beyond position 9
  }
  pattern = pattern.substr(0, wildcard_pattern_max);
  std::string prepared(name.substr(0, wildcard_name_max));
  upper_case(prepared);
  if (prepared.empty() || prepared.back() != end_mark) prepared.push_back(end_mark);
  return match_from(pattern, 0, prepared, 0);
}

}  // namespace vorla
