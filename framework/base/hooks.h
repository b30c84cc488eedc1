// SPDX-License-Identifier: MIT
// What a lower layer asks of a higher one, through functions the higher layer puts in place at
// start-up (install_layer_hooks in framework/lifecycle/startup): the second half of an extended
// local key and its sysop action, the status line's redraw, the look for a chat request from
// another node, closing the caller's line before an exit, a caller-log entry, and what a send
// hold does while the caller takes nothing. A hook left empty does the least: the extended key's
// second half is read and dropped, a log entry is written to the local console only, the others
// do nothing.
//
// State: one record (`layer_hooks`), reset by layer_hooks_reset (every hook empty).
#pragma once

#include <cstdint>
#include <string_view>

namespace vorla {

struct layer_hooks_state {
  void (*extended_key)() = nullptr;  // reads an extended key's second half and acts on it
  void (*status_tick)() = nullptr;   // redraws the status line in its current mode
  void (*chat_request)() = nullptr;  // answers a chat request another node left
  void (*close_line)() = nullptr;    // closes the caller's line (the serial driver's com_close)
  void (*log_entry)(std::string_view text, bool show) = nullptr;  // make_log_entry
  // While a send hold or drain waits on a caller who takes no output (for `stalled_ms` so far):
  // the sysop's keys, the time limit and the keyboard time-out, any of which may end the session.
  void (*send_held)(std::int64_t stalled_ms) = nullptr;
  bool operator==(const layer_hooks_state&) const = default;
};

extern layer_hooks_state layer_hooks;

// Every hook empty.
void layer_hooks_reset();

// A local key 0 was read: its second half goes to the sysop's key handler.
void extended_key_pressed();
// The status line is redrawn (its contents changed or a tick of the clock came).
void status_tick();
// A chat request from another node is answered, if one is waiting.
void chat_request_check();
// The caller's line is closed, before the program ends on a lower layer's fault.
void close_caller_line();
// An entry in the caller log, with `show` also shown to the caller and the sysop.
void log_entry(std::string_view text, bool show);
// A send hold has waited `stalled_ms` on a caller who takes nothing.
void send_held(std::int64_t stalled_ms);

}  // namespace vorla
