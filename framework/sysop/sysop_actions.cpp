// SPDX-License-Identifier: MIT
#include "framework/sysop/sysop_actions.h"

#include <string>
#include <vector>

#include "framework/conversation/dispfile.h"
#include "framework/conversation/more.h"
#include "framework/conversation/output.h"
#include "framework/base/dosfile.h"
#include "framework/base/exits.h"
#include "framework/conversation/keys.h"
#include "framework/conversation/line.h"
#include "framework/base/pcbsys.h"
#include "framework/base/user.h"
#include "framework/serial/serial.h"
#include "framework/base/session.h"
#include "framework/base/console.h"
#include "host/fs.h"
#include "host/terminal.h"

namespace vorla {
namespace {

constexpr char ctrl_z = 26;  // a DOS text file ends at its first ^Z

struct sysop_actions_state {
  text_file input;  // the sysop's key input file while file_in_active
};
sysop_actions_state actions;

// The input file's next character for get_key; at its end the file is closed and -1 returned.
int next_file_key() {
  text_file& f = actions.input;
  if (f.mode != text_mode::input) return -1;
  if (f.pos >= f.end && !text_fill(f)) {
    (void)text_close(f);
    return -1;
  }
  const char c = static_cast<char>(f.buf[f.pos++]);
  if (c == ctrl_z) {
    (void)text_close(f);
    return -1;
  }
  return static_cast<unsigned char>(c);
}

void stop_file_in() {
  keys.file_in_active = false;
  keys.file_in_read = nullptr;
  (void)text_close(actions.input);
}

// Opens the named file for the key input; nothing happens when it is missing or will not open.
void start_file_in(const std::string& name) {
  if (!dos_exists(name)) return;
  text_assign(actions.input, name);
  if (text_reset(actions.input) != text_ok) return;
  keys.file_in_active = true;
  keys.file_in_read = next_file_key;
}

// The answer to the file question, from the sysop's keyboard alone.
void ask_local(std::string_view prompt, std::string_view hint) {
  const bool was_local_only = keys.local_keys_only;
  keys.local_keys_only = true;
  ask_and_translate(prompt, hint);
  keys.local_keys_only = was_local_only;
}

}  // namespace

void sysop_actions_reset() { actions = sysop_actions_state{}; }

void sysop_shell() {
  full_window();
  clear_screen();
  new_line();
  new_line();
  make_log_entry(shell_exit_text, true);
  com_drain();
  console_write("\r\n" + std::string(shell_hint_text) + session.door_name + "\r\n");
  com_flush_output();  // the caller sees what was sent before the shell runs
  if (!session.comspec_path.empty()) (void)host_terminal_run({session.comspec_path});
  if (!session.home_dir.empty()) {
    const host_fs_result back = host_change_directory(session.home_dir);
    if (!back.ok()) runtime_error_exit(back.error);
  }
  clear_screen();
  output.line_count = line_page_start;
  new_line();
  new_line();
  make_log_entry(shell_back_text, true);
  new_line();
  abort_output();
}

void lock_out() {
  if (door_info.values.local_session) return;
  user.user_rec.set(user_field::security, 0);
  user.user_security = 0;
  make_log_entry(lock_out_text, true);
  session.session_ending = true;
}

void dump_caller() {
  make_log_entry(dump_text, false);
  show_file(dump_file);
  session.session_ending = true;
}

void file_in() {
  if (keys.file_in_active) {
    stop_file_in();
    return;
  }
  new_line();
  ask_local(file_in_prompt, file_in_hint);
  if (!commands.cmdline.empty()) start_file_in(commands.cmdline);
  commands.cmdline.clear();
}

}  // namespace vorla
