// SPDX-License-Identifier: MIT
// Key input: `get_key`, the one wait for a key, taking keys typed ahead, the sysop's input file,
// the local keyboard and the caller's modem in that order; while it waits it enforces the
// keyboard time-out with its warning bells, the time limit and the carrier, and keeps the
// status line fresh. Also here: the carrier check, the modem operations that end a call
// (hang-up, off-hook), and the activity code shown on the status line with its security test.
//
// State: one record (`keys_state`), reset by keys_reset. What must stay true: `activity` is
// one of the codes '0' to '[' and `current_activity` is a copy of its table entry.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace vorla {

// Key codes the framework reserves for conditions rather than keys.
inline constexpr std::uint8_t key_session_ending = 227;  // the session is ending
inline constexpr std::uint8_t key_none = 255;            // a sysop key was handled, or time ran out
inline constexpr std::uint8_t key_aborted = 11;          // output was aborted with Ctrl-K

// Plain keys as the PC keyboard (and the caller's terminal) sends them.
inline constexpr std::uint8_t key_backspace = 8;
inline constexpr std::uint8_t key_tab = 9;
inline constexpr std::uint8_t key_line_feed = 10;
inline constexpr std::uint8_t key_ctrl_k = 11;
inline constexpr std::uint8_t key_enter = 13;
inline constexpr std::uint8_t key_ctrl_z = 26;
inline constexpr std::uint8_t key_escape = 27;
inline constexpr std::uint8_t key_blank = 32;
inline constexpr std::uint8_t key_delete = 127;

inline constexpr char first_activity = '0';  // code 48
inline constexpr char last_activity = '[';   // code 91
inline constexpr std::size_t activity_count = last_activity - first_activity + 1;

// The second marks of every waiting minute at which the status line is redrawn (and, near
// the keyboard time-out, the bell rung).
inline constexpr int status_marks[] = {2, 30, 55, 58};
inline constexpr int timeout_warning_seconds = 90;  // bells ring in the last 90 seconds

inline constexpr std::string_view sorry_text =
    "Sorry, ($3$) is not available at your security level.";

// One row of the activity table.
struct activity_entry {
  std::int16_t min_security = 0;  // lowest security level that may use the activity
  double factor_1 = 1.0;          // two real values carried with the entry
  double factor_2 = 1.0;
  bool operator==(const activity_entry&) const = default;
};

struct keys_state {
  bool remote_key = false;         // the key waited for comes from the modem side
  char activity = first_activity;  // current activity code, shown on the status line
  activity_entry current_activity;  // copy of the table entry of `activity`
  std::array<activity_entry, activity_count> activity_table{};
  bool checking_carrier = false;    // check_carrier is running (its own output checks again)

  // The sysop's input file, read ahead of the keyboard and the modem while active. The owner
  // of the input file sets the flag and the reader; the reader gives the file's next character,
  // or -1 at its end after closing the file.
  bool file_in_active = false;
  int (*file_in_read)() = nullptr;
  // While set, get_key takes no keys from the modem (they stay queued): an answer only the sysop
  // may give. The carrier is still watched.
  bool local_keys_only = false;
  // While above 0, a wait that goes this many seconds without a key ends as Enter would, and
  // answer_timed_out is set: a question with a limit of its own, below the keyboard time-out.
  std::int32_t answer_limit_seconds = 0;
  bool answer_timed_out = false;
  bool operator==(const keys_state&) const = default;
};

extern keys_state keys;

// Back to the values a process starts with: activity '0', every level 0 and both values 1.0.
void keys_reset();

// Waits for one key and returns its code, or one of the reserved codes above.
std::uint8_t get_key();

// True when a key is waiting in type_ahead or at the local keyboard; outside a local session
// also when the caller has sent a character or the carrier is gone.
bool key_ready();

// get_key when a key is ready within `ms` milliseconds, otherwise 255. An ending session gives
// 227 at once.
std::uint8_t get_key_within(int ms);

// Ends the session for want of keys: "Keyboard Time Expired!" shown and logged.
void key_time_expired();

// Ends the session when the carrier is gone, after a one-second grace period; in modes '-' and
// 'N' a lasting loss is shown and logged as "Carrier Lost ...". Does nothing in a local session.
void check_carrier();

// Sends what is queued, pauses, drops DTR and pauses again.
void hang_up();

// Takes the modem off-hook with its configured command, up to six attempts until it says "OK".
void go_off_hook();

// Collects one reply line from the modem into cmdline, waiting about a second at most.
void read_modem_reply();

// Makes `code` the current activity and redraws the status line when it changes.
void set_activity(char code);

// True when the caller's security level reaches the activity's level.
bool activity_allowed(char code);

// set_activity and true when allowed; otherwise the "Sorry" message, the stacked commands
// emptied, and false.
bool check_security(char code);

}  // namespace vorla
