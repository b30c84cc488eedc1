// SPDX-License-Identifier: MIT
#include "framework/sysop/chat.h"

#include <cstdint>

#include "framework/sysop/sysop_keys.h"
#include "framework/conversation/dispfile.h"
#include "framework/conversation/output.h"
#include "framework/conversation/keys.h"
#include "framework/base/pcbsys.h"
#include "framework/base/session.h"
#include "framework/base/console.h"
#include "framework/base/util.h"

namespace vorla {

namespace {

// One page step: a bell at the console in the odd steps and a dot for the caller, then a
// second's wait; nothing once the sysop has pressed a key or the caller's output was stopped,
// nor once the session is ending: a caller who hung up during the page is not waited out, so
// the logoff is written before the host ends the door.
void page_step(int step) {
  check_carrier();
  if (session.session_ending) return;
  if (local_key_pressed() || output.line_count >= line_stopped) return;
  if (step % 2 == 1) console_write("\a");
  disp(".");
  delay_ms(page_step_ms);
}

// The sysop's key at the end of the page: Space chats, an extended key is a sysop key (F10
// chats too), anything else is dropped.
void answer_page() {
  const std::uint8_t key = read_local_key();
  if (key == key_blank) {
    sysop_chat();
  } else if (key == 0) {
    read_function_key();
  }
}

// Shows one chat key at the local console's cursor column, wrapping as a typist would.
void chat_key(std::uint8_t key, std::uint8_t previous) {
  const int column = where_x();
  switch (key) {
    case key_line_feed:
    case key_ctrl_z:
    case key_escape:
    case key_none: return;
    case key_blank:
      if (column > chat_hard_wrap_after) {
        new_line();
      } else {
        put_space();
      }
      return;
    case key_backspace:
    case key_delete:
      if (column > 1) disp("\b \b");
      return;
    case key_enter: new_line(); return;
    default:
      if ((previous == key_blank && column > chat_word_wrap_after) || column > chat_hard_wrap_after)
        new_line();
      put_char(static_cast<char>(key));
  }
}

}  // namespace

void chat_reset() { chat = chat_state{}; }

void operator_page() {
  if (!check_security(page_activity)) return;
  make_log_entry(page_logged_text, false);
  if (!door_info.pcbsys.get(pcbsys_field::page_bell)) {
    pdispln(page_unavailable_text);
    return;
  }
  new_line();
  console_write(page_answer_text);
  new_line();
  pdisp(page_ends_text);
  for (int step = 1; step <= page_steps; ++step) page_step(step);
  if (local_key_pressed()) {
    answer_page();
  } else {
    new_line();
    new_line();
  }
}

void sysop_chat() {
  if (chat.in_chat) return;
  chat.in_chat = true;
  door_info.pcbsys.set(pcbsys_field::display, true);
  new_line();
  new_line();
  console_write(chat_exit_text);
  make_log_entry(chat_active_text, true);
  show_file(chat_file);
  std::uint8_t key = '?';
  for (;;) {
    output.line_count = line_page_start;
    set_activity(chat_activity);
    const std::uint8_t previous = key;
    key = get_key();
    pdisp(keys.remote_key ? "$WHITE$" : "$GREEN$");
    chat_key(key, previous);
    if ((key == key_escape && !keys.remote_key) || key == key_session_ending) break;
  }
  new_line();
  make_log_entry(chat_ended_text, true);
  new_line();
  chat.in_chat = false;
}

}  // namespace vorla
