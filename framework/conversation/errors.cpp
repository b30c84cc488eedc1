// SPDX-License-Identifier: MIT
#include "framework/conversation/errors.h"

#include <cstdint>
#include <string>

#include "framework/conversation/macros.h"
#include "framework/conversation/output.h"
#include "framework/conversation/line.h"
#include "framework/conversation/timelimit.h"
#include "framework/base/session.h"

namespace vorla {
namespace {

// Keeps the memory behind two session checks: a run of invalid answers, which ends the session at
// the caller's limit, and the last minute value seen by the disconnect warning, which stops
// repeats.
struct input_errors_state {
  std::int16_t input_errors = 0;  // invalid answers in a row
  std::int16_t last_warned = 99;  // minutes left at the last disconnect warning
};
input_errors_state errors;

}  // namespace

void input_errors_reset() { errors = input_errors_state{}; }

void count_input_error(int limit) {
  if (limit < 1) {
    errors.input_errors = 0;
    return;
  }
  ++errors.input_errors;
  // With a limit of 3, two errors pass and the third ends the session.
  if (errors.input_errors < limit) return;
  new_line();
  make_log_entry(excessive_errors_text, true);
  session.session_ending = true;
}

void disconnect_warning() {
  const int left = time_left();
  if (left == errors.last_warned || session.mode_letter != '-') return;
  // Stored even above the threshold; in other modes nothing is stored, so a warning can still
  // follow later.
  errors.last_warned = static_cast<std::int16_t>(left);
  if (left > disconnect_warning_minutes) return;
  clear_line(0);
  // The macro value is unsigned, so -2 minutes left is shown as 0.
  macros.num5 = static_cast<std::uint16_t>(left < 0 ? 0 : left);
  std::string text{disconnect_warning_text};
  text += left == 1 ? "! " : "s! ";
  pdispln(text);
  bell();
  abort_output();
}

}  // namespace vorla
