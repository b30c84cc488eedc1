// SPDX-License-Identifier: MIT
#include "framework/conversation/line.h"

#include <algorithm>
#include <string>

#include "framework/base/hooks.h"
#include "framework/conversation/macros.h"
#include "framework/conversation/output.h"
#include "framework/conversation/errors.h"
#include "framework/conversation/keys.h"
#include "framework/base/filter.h"
#include "framework/serial/serial.h"
#include "framework/base/console.h"
#include "framework/base/util.h"

namespace vorla {

namespace {

constexpr int tab_width = 4;

void cut(std::string& s, std::size_t n) {
  if (s.size() > n) s.resize(n);
}

bool is_delimiter(char c) { return static_cast<unsigned char>(c) <= 32 || c == ';' || c == ','; }

// Puts the prompt back on a fresh line after output was aborted or a long display ran.
void redraw_prompt(const std::string& prompt) {
  output.type_ahead.clear();
  put_char('\r');
  put_text(prompt);
  output.line_count = line_page_start;
}

// One character typed into the field: filtered, refused when the field is full, echoed.
void type_char(std::string& buffer, std::size_t max_len, bool echo, std::uint8_t key) {
  const std::uint8_t c = filter_char(key);
  if (c == 0) return;
  if (buffer.size() >= max_len) {
    put_text(field_full_seq);
    return;
  }
  if (where_x() >= console_columns) new_line();
  buffer.push_back(static_cast<char>(c));
  put_char(echo ? static_cast<char>(c) : '.');
}

void erase_last(std::string& buffer) {
  if (buffer.empty()) return;
  buffer.pop_back();
  put_text(erase_char_seq);
}

// Acts on one key other than Enter and the session-ending code.
void edit_key(std::string& buffer, std::size_t max_len, bool echo, std::uint8_t key) {
  switch (key) {
    case key_line_feed:
    case key_none:
      return;
    case key_escape:
      while (!buffer.empty()) erase_last(buffer);
      return;
    case key_tab:
      // Blanks up to the next multiple of four; at least one is tried, even into a full field.
      do {
        type_char(buffer, max_len, echo, ' ');
      } while (buffer.size() % tab_width != 0 && buffer.size() < max_len);
      return;
    case key_backspace:
    case key_delete:
      erase_last(buffer);
      return;
    case key_ctrl_k:
      // The flush empties cmdline too, and so the buffer when the buffer is cmdline. A Ctrl-K
      // the serial driver has flushed for already arrives as the abort code with line_count at
      // 2000 or more: flushing again would show a second "^K" and throw away the keys the
      // caller typed after it.
      if (output.line_count < line_aborted) flush_all();
      return;
    default:
      if (key >= 32) {
        type_char(buffer, max_len, echo, key);
      } else {
        put_text(bad_control_seq);
      }
  }
}

}  // namespace

void commands_reset() { commands = command_state{}; }

namespace {

// What the screen shows of the buffer: the text itself, or one '.' per character of a
// password, so a hidden answer never reaches the caller's screen, the capture file or
// current_line in clear.
std::string shown(const std::string& buffer, bool echo) {
  return echo ? buffer : std::string(buffer.size(), '.');
}

}  // namespace

void line_input(std::string& buffer, int max_len, bool echo) {
  const std::size_t max = static_cast<std::size_t>(std::clamp(max_len, 1, 255));
  cut(buffer, max);
  const std::string prompt = output.current_line;
  if (output.line_count > line_redisplay) redraw_prompt(prompt);
  output.line_count = line_page_start;
  default_color();
  put_text(shown(buffer, echo));
  for (;;) {
    chat_request_check();
    disconnect_warning();
    if (output.line_count >= line_aborted) {
      redraw_prompt(prompt);
      default_color();
      put_text(shown(buffer, echo));
    }
    const std::uint8_t key = get_key();
    default_color();
    if (key == key_enter) break;
    if (key == key_session_ending) {
      check_carrier();
      buffer.assign(1, static_cast<char>(key_session_ending));
      return;
    }
    edit_key(buffer, max, echo, key);
  }
  output.current_line = prompt + shown(buffer, echo);
  cut(output.current_line, current_line_limit);
}

void get_line(std::string& buffer, int max_len) {
  buffer.clear();
  line_input(buffer, max_len, true);
}

std::string next_word(std::string& line) {
  trim_left(line);
  trim_right(line);
  const auto end = std::find_if(line.begin(), line.end(), is_delimiter);
  std::string word(line.begin(), end);
  line.erase(line.begin(), end == line.end() ? end : end + 1);
  cut(word, cmd_word_limit);
  return word;
}

void get_command() {
  if (output.line_count >= line_stopped && output.line_count < line_aborted) {
    output.line_count = line_page_start;
  }
  commands.cmd_word = next_word(commands.cmdline);
  commands.cmd_value = int_value(commands.cmd_word);
}

void unget_command() {
  if (!commands.cmd_word.empty()) {
    commands.cmdline = commands.cmd_word + " " + commands.cmdline;
    cut(commands.cmdline, cmdline_limit);
  }
  trim_right(commands.cmdline);
}

void abort_output() {
  output.type_ahead.clear();
  output.line_count = line_aborted;
}

void get_prompted_input(int width) {
  std::string& answer = commands.cmdline;
  get_line(answer, static_cast<int>(cmdline_limit));
  upper_case(answer);
  if (width > 0) {
    clear_line(static_cast<int>(answer.size()));
  } else {
    new_line();
  }
  // Only the first suffix found counts, and only when it ends the answer.
  std::size_t at = answer.find(non_stop_suffixes[0]);
  if (at == std::string::npos) at = answer.find(non_stop_suffixes[1]);
  if (at != std::string::npos && at + non_stop_suffixes[0].size() == answer.size()) {
    answer.resize(at);
    output.line_count = line_non_stop;
  }
}

void show_prompt(std::string_view prompt, std::string_view hint) {
  std::string text = "$YELLOW$";
  text += prompt.substr(0, prompt_limit);
  text += " $GREEN$";
  text += hint.substr(0, prompt_limit);
  pdisp(text);
}

void prompt_input(std::string_view prompt, std::string_view hint) {
  show_prompt(prompt, hint);
  get_prompted_input(0);
}

void prompt_enter_none(std::string_view prompt) { prompt_input(prompt, "(Enter)=none? "); }

}  // namespace vorla
