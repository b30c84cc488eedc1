// SPDX-License-Identifier: MIT
#include "framework/conversation/keys.h"

#include <algorithm>
#include <string>

#include "framework/base/hooks.h"
#include "framework/conversation/macros.h"
#include "framework/conversation/output.h"
#include "framework/conversation/line.h"
#include "framework/conversation/timelimit.h"
#include "framework/base/config.h"
#include "framework/base/pcbsys.h"
#include "framework/base/user.h"
#include "framework/serial/serial.h"
#include "framework/base/session.h"
#include "framework/base/console.h"
#include "framework/base/heapstr.h"
#include "framework/base/util.h"
#include "host/line.h"
#include "host/signals.h"

namespace vorla {

keys_state keys;

namespace {

constexpr std::int32_t elapsed_restart_above = 9999;  // seconds: a clock jump restarts the wait
constexpr int carrier_grace_ms = 1000;
constexpr int hang_up_pause_ms = 500;
constexpr int hang_up_slow_pause_ms = 5000;  // connect speed below the port speed: let it drain
constexpr int off_hook_attempts = 6;
constexpr int redial_low_ms = 500;
constexpr int redial_high_ms = 200;
constexpr std::size_t modem_reply_limit = 255;
constexpr int modem_line_look_ms = 1000;  // a key wait looks at a modem's DCD at least this often
constexpr std::int32_t ms_per_minute = 60'000;
constexpr std::int32_t ms_per_day = 86'400'000;

bool local_session() { return door_info.values.local_session; }

std::size_t activity_index(char code) {
  const int c = std::clamp<int>(code, first_activity, last_activity);
  return static_cast<std::size_t>(c - first_activity);
}

bool is_status_mark(std::int32_t elapsed) {
  const std::int32_t second = elapsed % 60;
  return std::find(std::begin(status_marks), std::end(status_marks), second) !=
         std::end(status_marks);
}

// Milliseconds until the key wait has something to do again: the next second at which the
// waiting time reaches a status mark or the keyboard time-out, or the next minute of the clock,
// when the time limit may have run out. Keys, the line's end and signals wake the wait sooner.
int key_wait_ms(std::int32_t start, std::int32_t elapsed, std::int32_t limit) {
  const std::int32_t minute = elapsed - elapsed % 60;
  std::int32_t next = minute + 60 + status_marks[0];
  for (const int mark : status_marks) {
    if (minute + mark > elapsed) next = std::min(next, minute + mark);
  }
  if (limit > elapsed) next = std::min(next, limit);
  const std::int32_t now = msec_of_day();
  std::int32_t wait = (start + next) * 1000 - now;
  wait = std::min(wait, ms_per_minute - now % ms_per_minute);
  // DCD dropping on a modem line wakes no wait: it is looked at every second.
  if (!local_session() && host_line_has_modem_signals()) wait = std::min(wait, modem_line_look_ms);
  return std::max(wait, 1);
}

// A key from the local keyboard: an extended key goes to the sysop key handler.
std::uint8_t local_key() {
  keys.remote_key = false;
  const std::uint8_t key = read_local_key();
  if (key == 0) {
    extended_key_pressed();
    return key_none;
  }
  return key == key_session_ending ? key_none : key;
}

// One look at the caller's side: true with a key (or 227 for a lost carrier).
bool remote_key(std::uint8_t& key) {
  keys.remote_key = true;
  if (!com_carrier()) {
    check_carrier();
    if (!com_carrier()) {
      key = key_session_ending;
      return true;
    }
  }
  if (keys.local_keys_only || !com_ready()) return false;
  const std::uint8_t c = com_getc();
  if (c == key_session_ending) return false;
  key = c;
  return true;
}

// The wait of get_key for a key from the keyboard or the modem, with the time limit, the
// keyboard time-out and its bells, and the status-line refresh.
std::uint8_t wait_for_key() {
  if (!local_session()) com_drain();
  serial.xoff_char = xoff_none;  // a Ctrl-S from the caller is a key while waiting
  std::int32_t start = seconds_of_day();
  std::int32_t last_elapsed = 0;
  const std::int32_t limit = 60 * pcbdat.key_timeout;
  const std::int32_t answer_limit = keys.answer_limit_seconds;
  // The wait wakes for whichever limit comes first.
  const std::int32_t wake_limit =
      answer_limit > 0 && (limit <= 0 || answer_limit < limit) ? answer_limit : limit;
  for (;;) {
    check_time_exceeded();
    if (local_session()) check_carrier();
    if (session.session_ending) return key_session_ending;
    if (local_key_pressed()) return local_key();
    if (output.line_count >= line_aborted) return key_aborted;
    std::uint8_t key = 0;
    if (!local_session() && remote_key(key)) return key;

    const std::int32_t now = seconds_of_day();
    std::int32_t elapsed = now - start;
    if (elapsed < 0 || elapsed > elapsed_restart_above) {
      elapsed = 0;
      start = now;
    }
    if (elapsed == last_elapsed) {
      give_up_for(key_wait_ms(start, elapsed, wake_limit));
    } else {
      if (answer_limit > 0 && elapsed >= answer_limit) {
        keys.answer_timed_out = true;
        return key_enter;
      }
      if (limit > 0 && elapsed >= limit) {
        key_time_expired();
        return key_session_ending;
      }
      if (is_status_mark(elapsed)) {
        status_tick();
        if (elapsed >= 55 && in_chat()) start = now;  // chat never times out
        if (limit > 0 && limit - elapsed < timeout_warning_seconds) bell();
      }
    }
    last_elapsed = elapsed;
  }
}

// Takes the next character of the sysop's input file; false at its end or without one.
bool file_in_key(std::uint8_t& key) {
  if (!keys.file_in_active) return false;
  const int c = keys.file_in_read != nullptr ? keys.file_in_read() : -1;
  if (c < 0) {
    keys.file_in_active = false;
    keys.file_in_read = nullptr;
    return false;
  }
  keys.remote_key = false;
  key = static_cast<std::uint8_t>(c);
  return true;
}

// Whether the caller's line is gone, so that nothing waits on it any more.
bool caller_gone() { return !local_session() && !com_carrier(); }

bool caller_there() { return !caller_gone(); }

// Pauses for `ms`, ending early once the caller is gone (the line's end wakes the wait).
void pause_while_connected(int ms) { delay_while(ms, caller_there); }

}  // namespace

void keys_reset() { keys = keys_state{}; }

std::uint8_t get_key() {
  const char remembered = keys.activity;
  std::uint8_t key = 0;
  if (!output.type_ahead.empty()) {
    key = static_cast<std::uint8_t>(output.type_ahead.front());
    output.type_ahead.erase(0, 1);
  } else if (!file_in_key(key)) {
    key = wait_for_key();
  }
  set_activity(remembered);
  return key;
}

bool key_ready() {
  if (!output.type_ahead.empty() || local_key_pressed()) return true;
  if (local_session()) return false;
  return com_ready() || !com_carrier();
}

std::uint8_t get_key_within(int ms) {
  const std::int32_t start = msec_of_day();
  for (;;) {
    if (session.session_ending || key_ready()) return get_key();
    const std::int32_t now = msec_of_day();
    if (now < start || now - start >= ms) return key_none;
    // Midnight ends the wait: the clock then reads below the start.
    give_up_for(std::min(ms - (now - start), ms_per_day - now));
  }
}

void key_time_expired() {
  new_line();
  make_log_entry("Keyboard Time Expired!", true);
  session.session_ending = true;
}

void check_carrier() {
  // Without a caller's line the hang-up signals (the sysop's terminal closed, the host or the
  // system ending the door) end the session as a lost carrier ends a remote one.
  if (local_session()) {
    if (host_signal_hangup()) session.session_ending = true;
    return;
  }
  if (keys.checking_carrier || com_carrier()) return;
  keys.checking_carrier = true;
  if (!session.session_ending && !session.logoff_recorded) {
    delay_ms(carrier_grace_ms);
    if (!com_carrier() && (session.mode_letter == '-' || session.mode_letter == 'N')) {
      new_line();
      make_log_entry("Carrier Lost ...", true);
    }
  }
  // Also when the carrier came back during the grace period: a drop ends the call.
  session.session_ending = true;
  keys.checking_carrier = false;
}

void hang_up() {
  com_drain();
  // Once the caller is gone there is nothing to let drain and nobody to wait for; a caller who
  // leaves during the pause ends it (the host kills a door a few seconds after a hang-up).
  // The long pause lets a modem whose connect speed is below its port speed send what it still
  // buffers; a socket, pty or pipe has no port speed and nothing buffered past the kernel.
  const pcbsys_record& r = door_info.pcbsys;
  const bool slower = r.get(pcbsys_field::connect_speed) != r.get(pcbsys_field::port_speed);
  const bool modem = !local_session() && host_line_has_modem_signals();
  pause_while_connected(slower && modem ? hang_up_slow_pause_ms : hang_up_pause_ms);
  const bool gone = caller_gone();
  com_dtr_low();
  // A modem is given its pause to hang up; a connection that DTR ended has nobody left.
  if (!gone && (local_session() || host_line_has_modem_signals() || !caller_gone()))
    delay_ms(hang_up_pause_ms);
}

void read_modem_reply() {
  com_drain();
  const std::int32_t start = seconds_of_day();
  commands.cmd_word.clear();
  commands.cmdline.clear();
  std::string& collecting = commands.cmd_word;
  while (commands.cmdline.empty()) {
    const std::int32_t now = seconds_of_day();
    if (now != start) return;  // a second has passed (or the clock ran backwards)
    if (!com_ready()) {
      give_up_for(1000 - msec_of_day() % 1000);  // to the next second at most
      continue;
    }
    const std::uint8_t c = com_getc();
    if (c >= 32 && c <= 126) {
      if (collecting.size() < modem_reply_limit) collecting.push_back(static_cast<char>(c));
    } else if (c == '\n' && collecting.size() >= 2) {
      commands.cmdline = collecting;
      collecting.clear();
    }
  }
}

void go_off_hook() {
  // The modem dialog needs a modem: a line without modem signals has nobody to answer "OK".
  if (local_session() || pcbdat.com_port == 0 || !host_line_has_modem_signals()) return;
  console_write("Going Off-Hook ...");
  com_dtr_high();
  const std::string offhook{heap_text(pcbdat.offhook_command)};
  for (int attempt = 0; attempt < off_hook_attempts; ++attempt) {
    if (com_ready()) read_modem_reply();
    if (com_carrier()) {
      com_dtr_low();
      delay_ms(redial_low_ms);
      com_dtr_high();
      delay_ms(redial_high_ms);
    }
    com_send("\r");
    do {
      read_modem_reply();
    } while (!commands.cmdline.empty());
    com_send(offhook + "\r");
    do {
      read_modem_reply();
    } while (!commands.cmdline.empty() && commands.cmdline.front() == 'A');
    console_write(commands.cmdline + " ");
    if (commands.cmdline == "OK") break;
  }
  console_write_line();
}

void set_activity(char code) {
  if (code == keys.activity) return;
  keys.activity = static_cast<char>(first_activity + activity_index(code));
  keys.current_activity = keys.activity_table[activity_index(code)];
  status_tick();
}

bool activity_allowed(char code) {
  return user.user_security >= keys.activity_table[activity_index(code)].min_security;
}

bool check_security(char code) {
  if (activity_allowed(code)) {
    set_activity(code);
    return true;
  }
  new_line();
  macros.param3 = commands.cmd_word;
  make_log_entry(sorry_text, true);
  commands.cmd_word.clear();
  commands.cmdline.clear();
  return false;
}

}  // namespace vorla
