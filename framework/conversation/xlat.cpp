// SPDX-License-Identifier: MIT
#include "framework/conversation/xlat.h"

#include <string>

#include "framework/conversation/dispfile.h"
#include "framework/conversation/more.h"
#include "framework/conversation/output.h"
#include "framework/base/dosfile.h"
#include "framework/base/exits.h"
#include "framework/base/reader.h"
#include "framework/conversation/line.h"
#include "framework/conversation/doorfiles.h"
#include "framework/base/pcbsys.h"
#include "framework/base/user.h"
#include "framework/base/util.h"

namespace vorla {

namespace {

constexpr std::uint8_t line_feed = 10;

// True when the last fast_readln stopped at its limit inside a line: the byte it took last is
// then neither the line feed nor the ^Z that ends a line, and the end of the data (which leaves
// the buffer empty) was not reached.
bool line_was_cut(const text_file& f) {
  if (f.pos == 0 || f.pos > f.end) return false;
  const std::uint8_t last = f.buf[f.pos - 1];
  return last != line_feed && last != static_cast<std::uint8_t>(ctrl_z);
}

// True when the last line read ended at a ^Z, which ends a text file.
bool ended_at_ctrl_z(const text_file& f) {
  return f.pos > 0 && f.pos <= f.end && f.buf[f.pos - 1] == static_cast<std::uint8_t>(ctrl_z);
}

// One line of the file, its first 128 characters; the rest of a longer line is read and
// dropped, so that it is never taken for a translation of its own.
void read_translation_line(text_file& f, std::string& line) {
  fast_readln(f, line, xlat_line_limit + 1);
  std::string rest;
  while (line_was_cut(f)) fast_readln(f, rest, xlat_line_limit + 1);
}

// The line without its comment and surrounding blanks.
void strip_comment(std::string& line) {
  if (const std::size_t semicolon = line.find(xlat_comment_char); semicolon != std::string::npos)
    line.resize(semicolon);
  trim_left(line);
  trim_right(line);
}

// The translation file to read: the name with the caller's language extension when that file
// exists, else the name itself; empty when neither exists.
std::string translation_file(std::string_view name) {
  std::string with_language = std::string(name) + door_info.values.user_language;
  if (dos_exists(with_language)) return with_language;
  return dos_exists(name) ? std::string(name) : std::string();
}

// Reads the file until a line applies to cmd_word and puts its translation in cmd_word. True
// when a line applied.
bool translate(std::string_view file_name) {
  text_file f;
  text_assign(f, file_name);
  if (const int result = text_reset(f); result != text_ok)
    runtime_error_exit(last_error() != 0 ? last_error() : result);
  set_comment_char(xlat_comment_char);
  std::string& word = commands.cmd_word;
  bool matched = false;
  std::string line;
  while (!matched && !readln_eof(f)) {
    read_translation_line(f, line);
    const bool last_line = ended_at_ctrl_z(f);
    strip_comment(line);
    if (!line.empty()) {
      const std::int32_t level = digits_value(next_word(line));
      const std::string from = next_word(line);
      trim_left(line);
      if (user.user_security >= level && from == word) {
        if (capture_open())
          capture_write(std::string(xlat_trace_from) + word + std::string(xlat_trace_to) + line +
                        " " + commands.cmdline + "]\r\n");
        word = line;
        matched = true;
      }
    }
    if (last_line) break;
  }
  text_close(f);
  return matched;
}

// A "DISP-" translation: the file named after it is shown, and the commands after the name stay
// in cmd_word. A display the caller stopped at a More prompt waits for Enter. The pauses on the
// way take the caller's next answer into cmdline and leave cmd_word empty, so the commands after
// the name are held here and come back in front of that answer.
void display_request() {
  std::string rest = commands.cmd_word.substr(disp_prefix.size());
  const std::string file = next_word(rest);
  disp_request(file);
  if (output.line_count >= line_stopped) press_enter();
  commands.cmd_word = std::move(rest);
}

}  // namespace

void xlat(std::string_view name) {
  get_command();
  name = dos_limited(name, xlat_name_limit);
  if (!commands.cmd_word.empty() && !name.empty()) {
    const std::string file = translation_file(name);
    if (!file.empty() && translate(file) &&
        commands.cmd_word.compare(0, disp_prefix.size(), disp_prefix) == 0)
      display_request();
  }
  unget_command();
}

}  // namespace vorla
