// SPDX-License-Identifier: MIT
#include "framework/base/hooks.h"

#include "framework/base/console.h"

namespace vorla {

// Passes lower layers' requests to the functions set in layer_hooks, testing each pointer at the
// call, so hooks may be set or cleared at any time between calls.
layer_hooks_state layer_hooks;

void layer_hooks_reset() { layer_hooks = layer_hooks_state{}; }

void extended_key_pressed() {
  // Without a hook the second half is still read, or it would pass for the next key.
  if (layer_hooks.extended_key != nullptr) {
    layer_hooks.extended_key();
  } else {
    (void)read_local_key();
  }
}

void status_tick() {
  if (layer_hooks.status_tick != nullptr) layer_hooks.status_tick();
}

void chat_request_check() {
  if (layer_hooks.chat_request != nullptr) layer_hooks.chat_request();
}

void send_held(std::int64_t stalled_ms) {
  if (layer_hooks.send_held != nullptr) layer_hooks.send_held(stalled_ms);
}

void close_caller_line() {
  if (layer_hooks.close_line != nullptr) layer_hooks.close_line();
}

void log_entry(std::string_view text, bool show) {
  if (layer_hooks.log_entry != nullptr) {
    layer_hooks.log_entry(text, show);
  } else {
    // Here show is ignored: the text is written even when it is false.
    console_write_line(text);
  }
}

}  // namespace vorla
