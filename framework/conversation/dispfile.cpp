// SPDX-License-Identifier: MIT
#include "framework/conversation/dispfile.h"

#include <algorithm>

#include "framework/base/hooks.h"
#include "framework/conversation/bytescan.h"
#include "framework/conversation/macros.h"
#include "framework/conversation/more.h"
#include "framework/conversation/output.h"
#include "framework/base/dosfile.h"
#include "framework/base/memory.h"
#include "framework/conversation/line.h"
#include "framework/base/config.h"
#include "framework/base/pcbsys.h"
#include "framework/base/user.h"
#include "framework/base/session.h"
#include "framework/conversation/filecheck.h"
#include "framework/base/heapstr.h"
#include "framework/base/util.h"

namespace vorla {

namespace {

constexpr std::uint8_t carriage_return = 13;
constexpr std::uint8_t line_feed = 10;
constexpr std::uint8_t end_of_file_mark = 26;  // Ctrl-Z
constexpr std::size_t at_x_code_length = 4;    // "@X" and two hex digits

// The caller's security level as at least three digits: 005, 120.
std::string padded_level() {
  std::string level = std::to_string(user.user_security);
  if (level.size() < security_digits) level.insert(0, security_digits - level.size(), '0');
  return level;
}

// The candidate with the first three characters of its name (the part between the directory
// and the extension) replaced by the level, or an empty text when the name is shorter than
// `shortest` or its third character is a digit: such a name has no level form.
std::string security_form(std::string_view candidate, std::string_view level,
                          std::size_t shortest) {
  const std::size_t dir_end = candidate.find_last_of("\\/:") + 1;  // 0 without a directory
  const std::size_t dot = candidate.find('.', dir_end);
  const std::size_t name_end = dot == std::string_view::npos ? candidate.size() : dot;
  const std::string_view file_name = candidate.substr(dir_end, name_end - dir_end);
  if (file_name.size() < shortest || (file_name[2] >= '0' && file_name[2] <= '9')) return {};
  std::string form(candidate);
  form.replace(dir_end, security_digits, level);
  return form;
}

// One display in progress.
struct display_run {
  int mode = display_plain;
  int handle = -1;
  std::uint8_t* buffer = nullptr;
  int size = 0;         // bytes the buffer holds at most
  int count = 0;        // bytes read into it
  int pos = 0;          // next byte to take
  std::string line;     // the line being collected, up to 255
  std::string shown;    // the line or piece being shown; the two swap, so neither is copied
  bool macros_on = true;
  std::string topic;    // help mode: the topic asked for, up to 40
  bool printing = true; // help mode: false while a topic is searched for
  bool ended = false;   // the display stops here
  bool restart = false; // the file starts again from its first byte
};

bool starts_with(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

// True when the display must stop. The closing screen is shown while the session is ending,
// which check_more always answers with stop; there only a Ctrl-K or a No stops it.
bool display_stops(int mode) {
  if (mode == display_closing && session.session_ending) return output.line_count >= line_stopped;
  return check_more();
}

void rewind(display_run& r) {
  file_seek(r.handle, 0, 0);
  r.count = 0;
  r.pos = 0;
  r.line.clear();
}

// The next byte of the file, refilling the buffer when it is used up; false at the end.
bool next_byte(display_run& r, std::uint8_t& byte) {
  if (r.pos >= r.count) {
    r.count = std::max(file_read(r.handle, r.buffer, r.size), 0);
    r.pos = 0;
    if (r.count == 0) return false;
  }
  byte = r.buffer[r.pos++];
  return true;
}

// Help mode at a "~" line: asks for a topic (or a subtopic of the present one); an empty answer
// ends the display, any other starts the search for it from the top of the file.
void ask_topic(display_run& r) {
  if (r.topic.empty())
    prompt_enter_none(topic_prompt_text);
  else
    prompt_enter_none("[" + r.topic + std::string(subtopic_prompt_text));
  if (commands.cmdline.empty()) {
    r.ended = true;
    return;
  }
  if (!r.topic.empty()) r.topic += ' ';
  r.topic += commands.cmdline;
  if (r.topic.size() > help_topic_limit) r.topic.resize(help_topic_limit);
  commands.cmdline.clear();
  r.printing = false;
  r.restart = true;
}

// Help mode: ":" lines name topics, "~" lines end sections; only the chosen topic is shown.
void help_line(display_run& r, const std::string& text) {
  if (!r.printing) {
    if (starts_with(text, ":") && starts_with(std::string_view(text).substr(1), r.topic)) {
      r.printing = true;
      r.topic = text.substr(1, help_topic_limit);
    }
    return;
  }
  if (starts_with(text, "~~")) {
    press_enter();
    r.topic.clear();
    r.restart = true;
  } else if (starts_with(text, "~")) {
    ask_topic(r);
  } else if (!starts_with(text, ":")) {
    put_text(text);
  }
}

// Shows a line or a piece of one, without a line end (macros expand in the text itself).
void show_line(display_run& r, std::string& text) {
  if (r.macros_on) expand_macros(text);
  if (text == nomacs_text) {
    r.macros_on = !r.macros_on;
    return;
  }
  if (r.mode == display_help)
    help_line(r, text);
  else
    put_text(text);
}

// A line of the closing screen, without its line end: a ";" in the first column shown as a
// blank, macros always expanded.
void show_closing_line(std::string& text) {
  if (starts_with(text, ";")) text[0] = ' ';
  pdisp(text);
}

// The collected line becomes the one shown and collecting starts again, both keeping their
// storage.
std::string& take_line(display_run& r) {
  std::swap(r.line, r.shown);
  r.line.clear();
  return r.shown;
}

// At a line feed: the collected line is shown with its line end, unless output must stop.
void finish_line(display_run& r) {
  std::string& text = take_line(r);
  if (display_stops(r.mode)) {
    r.ended = true;
    return;
  }
  if (r.mode == display_closing) {
    show_closing_line(text);
    new_line();
    return;
  }
  show_line(r, text);
  if (r.printing) new_line();
}

// Any byte but the line and file ends: collected, an @X code turned into its colour at once,
// and a line grown long shown in pieces without a visible break.
void take_byte(display_run& r, std::uint8_t byte) {
  if (r.line.size() < display_line_limit) r.line += static_cast<char>(byte);
  bool blank = byte == ' ';
  if (r.line.size() >= at_x_code_length &&
      r.line.compare(r.line.size() - at_x_code_length, 2, "@X") == 0) {
    const std::string code = r.line.substr(r.line.size() - at_x_code_length);
    r.line.resize(r.line.size() - at_x_code_length);
    r.line += at_x_color(code);
    if (r.line.size() > display_line_limit) r.line.resize(display_line_limit);
    blank = true;
  }
  if ((r.line.size() > display_break_column && blank) || r.line.size() > display_piece_limit) {
    if (display_stops(r.mode)) {
      r.ended = true;
      r.line.clear();
      return;
    }
    show_line(r, take_line(r));
  }
}

// True when the display goes on from the top: a help topic that was not in the file.
bool topic_missing(display_run& r) {
  if (r.mode != display_help || r.printing) return false;
  displn(no_topic_text);
  r.topic.clear();
  r.printing = true;
  rewind(r);
  return true;
}

// The length of a run of ordinary bytes at the buffer's position, which go into the line at once
// exactly as take_byte would put them one by one: none of them ends a line or the file or can
// start an @X code, and the line stays short enough that no blank can break it. 0 while an "@"
// among the line's last three bytes could still become a code.
std::size_t plain_run(const display_run& r) {
  if (r.line.size() >= display_break_column) return 0;
  const std::size_t tail = std::min<std::size_t>(r.line.size(), at_x_code_length - 1);
  for (std::size_t k = r.line.size() - tail; k < r.line.size(); ++k)
    if (r.line[k] == '@') return 0;
  const std::size_t most =
      std::min(static_cast<std::size_t>(r.count - r.pos), display_break_column - r.line.size());
  return find_first_byte<carriage_return, line_feed, end_of_file_mark, '@'>(
      reinterpret_cast<const char*>(r.buffer + r.pos), most, 0);
}

void run_display(display_run& r) {
  for (;;) {
    macros.current_color.clear();  // a More prompt inside the file goes back to the default
    if (const std::size_t n = plain_run(r); n > 0) {
      r.line.append(reinterpret_cast<const char*>(r.buffer + r.pos), n);
      r.pos += static_cast<int>(n);
      // Carriage returns are passed over wherever they are; a line feed after them is taken
      // below at once, anything else starts another run.
      const int after = r.pos;
      while (r.pos < r.count && r.buffer[r.pos] == carriage_return) ++r.pos;
      if (r.pos == after || r.pos == r.count || r.buffer[r.pos] != line_feed) continue;
    }
    std::uint8_t byte = 0;
    if (!next_byte(r, byte) || byte == end_of_file_mark) {
      if (topic_missing(r)) continue;
      break;
    }
    if (byte == carriage_return) continue;
    if (byte == line_feed)
      finish_line(r);
    else
      take_byte(r, byte);
    if (r.ended) return;
    if (r.restart) {
      r.restart = false;
      rewind(r);
    }
  }
  // The last line, when no line feed ended it; in closing mode it is a closing line as well.
  if (r.line.empty()) return;
  std::string& text = take_line(r);
  if (r.mode == display_closing)
    show_closing_line(text);
  else
    show_line(r, text);
}

}  // namespace

std::vector<std::string> display_candidates(std::string_view name) {
  name = dos_limited(name, display_name_limit);
  const std::string level = padded_level();
  const std::string_view language = door_info.values.user_language;
  std::vector<std::string> names;
  const auto add = [&](std::string candidate, std::size_t shortest) {
    if (std::string level_form = security_form(candidate, level, shortest); !level_form.empty())
      names.push_back(std::move(level_form));
    names.push_back(std::move(candidate));
  };
  const std::string base(name);
  if (door_info.values.graphics) {
    const std::string graphics = base + std::string(graphics_suffix);
    add(graphics + std::string(language), 5);
    add(graphics, 5);
  }
  add(base + std::string(language), 4);
  // Without a language the name just tried is the base itself, which is then not tried again;
  // the two "G" names are both tried even when they are the same.
  if (!language.empty()) add(base, 4);
  return names;
}

std::string choose_display_file(std::string_view name) {
  for (std::string& candidate : display_candidates(name))
    if (dos_exists(candidate)) return std::move(candidate);
  return {};
}

void display_file(std::string_view name, int mode) {
  name = dos_limited(name, display_name_limit);
  if (display_stops(mode) || name.empty()) return;
  const std::string chosen = choose_display_file(name);
  if (chosen.empty()) return;
  display_run r;
  r.mode = mode;
  r.handle = file_open(chosen, 0);
  if (r.handle == -1) return;
  default_color();
  const std::uint32_t size = std::min(display_buffer_limit, largest_block() / 4);
  if (size < 1) {
    file_close(r.handle);
    make_log_entry(no_buffer_text, true);
    return;
  }
  dos_getmem(r.buffer, size);
  r.size = static_cast<int>(size);
  if (mode == display_help && !commands.cmdline.empty()) {
    r.topic = commands.cmdline.substr(0, help_topic_limit);
    r.printing = false;
  }
  run_display(r);
  file_close(r.handle);
  release_mem(r.buffer);
  status_tick();
  if (output.line_count >= line_aborted) output.line_count = line_page_start;
}

void show_file(std::string_view name) { display_file(name, display_plain); }

void show_help(std::string_view name) { display_file(name, display_help); }

void disp_request(std::string_view name) {
  name = dos_limited(name, display_name_limit);
  if (!name.empty() && dos_exists(name) &&
      check_file_security(name, heap_text(pcbdat.download_security_file))) {
    show_file(name);
    return;
  }
  make_log_entry(std::string(rejected_disp_text) + std::string(name), true);
}

}  // namespace vorla
