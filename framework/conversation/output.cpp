// SPDX-License-Identifier: MIT
#include "framework/conversation/output.h"

#include <algorithm>

#include "framework/base/hooks.h"
#include "framework/conversation/macros.h"
#include "framework/conversation/keys.h"
#include "framework/conversation/timelimit.h"
#include "framework/base/config.h"
#include "framework/base/session.h"
#include "framework/base/shared.h"
#include "framework/conversation/doorfiles.h"
#include "framework/base/pcbsys.h"
#include "framework/serial/serial.h"
#include "framework/base/console.h"
#include "framework/base/util.h"

namespace vorla {

namespace {

constexpr char bell_char = 7;
constexpr std::uint8_t extended_key = 0;  // first half of a function key
constexpr std::uint8_t ctrl_k_key = 11;
constexpr std::uint8_t ending_key = 227;  // the internal code of an ending session, never typed
constexpr std::string_view abort_mark = "^K";
constexpr int max_spaces = 255;

output_devices real_devices() {
  return output_devices{local_key_pressed, read_local_key, com_send, com_wait_backlog,
                        console_write};
}

// The functions below reach the keyboard, line and console through this one record, so replacing
// an entry redirects all of them at once.
output_devices devices = real_devices();

// Step 3 of put_text: at most one waiting local key is taken.
void take_local_key() {
  if (!devices.key_pressed()) return;
  const std::uint8_t key = devices.read_key();
  switch (key) {
    case extended_key:
      extended_key_pressed();
      break;
    case ctrl_k_key:
      flush_all();
      break;
    case ending_key:
      break;
    default:
      // A full buffer keeps the oldest keys; the sysop hears that this one was not taken.
      if (output.type_ahead.size() < type_ahead_limit) {
        output.type_ahead.push_back(static_cast<char>(key));
      } else {
        devices.console("\a");
      }
  }
}

bool switch_is_blank(pcbsys_field::flag f) { return door_info.pcbsys.bytes[f.off] == ' '; }

void echo_to_printer(std::string_view text) {
  // The switch is tested again before each piece, so if the echo goes off while printing, the rest
  // of the text is dropped.
  while (output.printer_echo && !text.empty()) {
    print_line(text.substr(0, print_line_limit));
    text.remove_prefix(std::min(text.size(), print_line_limit));
  }
}

}  // namespace

void output_reset() {
  output = output_state{};
  devices = real_devices();
}

void output_use_devices(const output_devices& d) {
  // An empty entry falls back to the real device, not to the one installed before, so each call
  // sets the whole record.
  const output_devices real = real_devices();
  devices.key_pressed = d.key_pressed ? d.key_pressed : real.key_pressed;
  devices.read_key = d.read_key ? d.read_key : real.read_key;
  devices.send = d.send ? d.send : real.send;
  devices.wait_backlog = d.wait_backlog ? d.wait_backlog : real.wait_backlog;
  devices.console = d.console ? d.console : real.console;
}

// The single path for all text shown here; the other display functions end in it. The caller,
// capture and printer get the text before the bell is removed for the sysop's screen.
void put_text(std::string_view text) {
  text = text.substr(0, display_limit);
  if (output.line_count > line_flush_threshold) {
    // The count must change before the mark is shown, because `pdispln` comes back into this
    // function and would take this branch again. The text passed in still follows the mark.
    output.line_count = line_aborted;
    pdispln(abort_mark);
  }
  // This comes before the test for empty text, so even an empty call polls the local keyboard.
  take_local_key();
  if (text.empty()) return;
  if (!door_info.values.local_session) devices.send(text);
  capture_write(text);
  echo_to_printer(text);
  // The caller has had the bell already; with the alarm off the sysop's screen goes without.
  if (text.front() == bell_char && switch_is_blank(pcbsys_field::alarm)) text.remove_prefix(1);
  if (text.empty()) return;
  // A leading carriage return empties the record of the line, and nothing that follows it in the
  // same text is recorded.
  if (text.front() == '\r') {
    output.current_line.clear();
  } else {
    // Only the room left is filled, so this append never takes the record past its limit.
    output.current_line.append(text.substr(0, current_line_limit - output.current_line.size()));
  }
  if (door_info.pcbsys.get(pcbsys_field::display)) devices.console(text);
}

void output_send_held(std::int64_t stalled_ms) {
  take_local_key();
  check_time_exceeded();
  // A caller who does not read is not active: the keyboard time-out counts the time the queue
  // stood still, as the key wait counts the time without a key (chat never times out).
  const std::int64_t timeout_ms = std::int64_t{60'000} * pcbdat.key_timeout;
  // A time-out of 0 turns this off; 5 gives 300,000 ms. The time check above runs first, so a
  // session it has ended is not timed out as well.
  if (timeout_ms > 0 && stalled_ms >= timeout_ms && !chat.in_chat && !session.session_ending) {
    key_time_expired();
  }
}

void put_char(char c) { put_text(std::string_view(&c, 1)); }

void new_line() {
  if (!door_info.values.local_session) devices.wait_backlog(transmit_hold_bytes);
  check_carrier();
  put_text("\r");
  put_text("\n");
  output.line_count = static_cast<std::int16_t>(output.line_count + 1);
}

void disp(std::string_view text) { put_text(text.substr(0, display_limit)); }

void displn(std::string_view text) {
  disp(text);
  new_line();
}

void pdisp(std::string_view text) {
  std::string line(text.substr(0, display_limit));
  // Expansion works on a copy and can lengthen the line, so `put_text` clips the result once more.
  expand_macros(line);
  put_text(line);
}

void pdispln(std::string_view text) {
  pdisp(text);
  new_line();
}

void pdisp_literal(std::string_view colour, std::string_view text) {
  colour = colour.substr(0, display_limit);
  std::string line(colour);
  expand_macros(line);
  // The text is added after expansion, so macro names in it are not replaced. Its room is counted
  // from the colour as written: "$WHITE$" takes 7 characters. The colour is already clipped, so
  // the subtraction cannot go below zero.
  line += visible_text(text.substr(0, display_limit - colour.size()));
  put_text(line);
}

void pdispln_literal(std::string_view colour, std::string_view text) {
  pdisp_literal(colour, text);
  new_line();
}

void bell() { put_char(bell_char); }

void put_spaces(int count) {
  // A negative count becomes 0, which sends nothing.
  count = std::clamp(count, 0, max_spaces);
  put_text(std::string(static_cast<std::size_t>(count), ' '));
}

void put_space() { put_spaces(1); }

void clear_line(int extra) {
  if (output.printer_echo) print_line("\n");
  // The width must be read first, since the carriage return sent below empties `current_line`.
  const int width = static_cast<int>(output.current_line.size());
  if (door_info.values.graphics) {
    disp("\r\x1b[K");
  } else {
    put_char('\r');
    // Without graphics the line is overwritten with blanks: 40 recorded characters and an `extra`
    // of 5 give 45 spaces, at most 255.
    put_spaces(extra + width);
    put_char('\r');
  }
  default_color();
}

void clear_eol() { put_text("\x1b[K"); }

void make_log_entry(std::string_view text, bool show) {
  // On screen, macros inside the text are expanded too; the log line is passed on with their names
  // unexpanded.
  if (show) pdispln("$WHITE$" + std::string(text));
  log_line("      " + std::string(text));
}

}  // namespace vorla
