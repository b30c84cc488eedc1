// SPDX-License-Identifier: MIT
#include "door/download.h"

#include <optional>

#include "door/door.h"
#include "door/dial.h"
#include "framework/conversation/more.h"
#include "framework/conversation/output.h"
#include "framework/policy/fatal.h"
#include "framework/base/memory.h"
#include "framework/conversation/keys.h"
#include "framework/conversation/line.h"
#include "framework/conversation/macros.h"
#include "framework/conversation/timelimit.h"
#include "framework/serial/serial.h"
#include "framework/base/pcbsys.h"
#include "framework/base/session.h"
#include "framework/base/console.h"
#include "framework/base/util.h"
#include "host/child.h"
#include "host/fs.h"
#include "host/lock_wait.h"
#include "host/signals.h"
#include "host/settings.h"
#include "host/terminal.h"

namespace vorla {

namespace {

constexpr std::uint8_t give_up_key = 24;  // Ctrl-X

char upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// A logo row behind its leading blank, filled with blanks to the header's text column.
std::string row_to_text_column(std::string_view row) {
  std::string out = " " + std::string(row);
  if (out.size() < result_text_column - 1) out.resize(result_text_column - 1, ' ');
  return out;
}

// Writes one line to the result file; a file that takes it short ends the program.
void write_result_line(text_file& out, std::string_view line) {
  text_write_line(out, line);
  if (out.io_error != 0) runtime_error_exit(runtime_write_fault);
}

// While a helper waits for the result file's lock: true until it has ended or the caller has gone.
bool lock_helper_waiting() {
  return host_lock_wait_pending() && !host_signal_hangup() &&
         (door_info.values.local_session || com_carrier());
}

constexpr int minute_ms = 60'000;

// Milliseconds to the next minute of the clock, when the time limit may have run out.
int to_next_minute() { return minute_ms - msec_of_day() % minute_ms; }

// True when the caller, waiting for another node's lock, gives up: Ctrl-K (the line has flushed
// for it), or N, Q or Ctrl-X among the keys typed meanwhile (the others are dropped).
bool wait_given_up() {
  if (output.line_count >= line_aborted) return true;
  while (!session.session_ending && key_ready()) {
    check_carrier();  // a line gone is no key
    if (session.session_ending) break;
    const std::uint8_t key = get_key();
    if (key == 'N' || key == 'n' || key == 'Q' || key == 'q' || key == give_up_key ||
        key == key_aborted)
      return true;
  }
  return false;
}

// While a helper waits for the lock and nothing else calls: no key from the caller either, nor
// a Ctrl-K (the line flushes for it and keeps no key).
bool lock_helper_waiting_quietly() {
  return lock_helper_waiting() && !key_ready() && output.line_count < line_aborted;
}

// Waits until this node holds the result file's lock; false when the session ended first or
// the caller gave up ("Download cancelled.", `lock.cancelled` set).
// A file system without locks lets the download go on unlocked. A helper blocks in the lock
// call for this node, so the wait sleeps until the lock is free (or the minute changes); where
// no helper can run, the lock is looked at again every little while.
bool take_result_lock(result_lock& lock, bool& working_shown) {
  const host_fs_result fd = host_file_open_or_create(download_file_name);
  if (!fd.ok()) runtime_error_exit(fd.error);
  lock.fd = static_cast<int>(fd.value);
  bool helper_tried = false;
  bool taken = false;
  for (;;) {
    const host_fs_result r = host_file_lock(lock.fd, 0);
    taken = r.ok() || r.error != dos_access_denied;
    if (taken) break;
    if (!working_shown) {
      pdisp(working_text);
      working_shown = true;
    }
    check_carrier();
    check_time_exceeded();
    if (session.session_ending) break;
    if (wait_given_up()) {
      pdispln("");
      pdispln(download_cancelled_text);
      lock.cancelled = true;
      break;
    }
    if (!helper_tried) {
      helper_tried = true;
      (void)host_lock_wait_start(lock.fd);
    }
    if (host_lock_wait_pending()) {
      delay_while(to_next_minute(), lock_helper_waiting_quietly);
    } else {
      delay_ms(result_lock_retry_ms);
    }
  }
  host_lock_wait_stop();
  return taken;
}

// Runs the transfer batch file for the key as typed, when COMSPEC names an interpreter. The
// sysop's terminal is given to the child for the time it runs, so that what the transfer program
// reports reaches the local console.
void run_transfer(char key, const std::vector<std::string>& files) {
  const std::optional<std::string> comspec = host_getenv("COMSPEC");
  if (!comspec || comspec->empty()) return;
  const std::string name = std::string(1, key) + std::string(batch_file_suffix);
  com_drain();  // what the caller was told reaches the line before the transfer program's bytes
  host_terminal_suspend();
  (void)host_run_child(transfer_command(*comspec, name, files), "", true);
  host_terminal_resume();
}

// True when the answer is one of the listed keys, letter case aside.
bool listed_key(std::string_view answer, std::string_view keys) {
  if (answer.size() != 1 || session.session_ending) return false;
  for (char k : keys)
    if (upper(k) == upper(answer.front())) return true;
  return false;
}

// The host path of `candidate` when it names a readable file.
std::string existing_file(const std::string& candidate) {
  const host_path where = host_resolve_path(candidate);
  if (where.missing != 0) return {};
  const host_fs_result fd = host_file_open(where.path, 0);
  if (!fd.ok()) return {};
  (void)host_file_close(static_cast<int>(fd.value));
  return where.path;
}

}  // namespace

std::array<std::string, result_header_lines> result_header(std::string_view typed) {
  return {
      " " + std::string(logo_rows[0]),
      " " + std::string(logo_rows[1]),
      row_to_text_column(logo_rows[2]) + std::string(downloaded_text),
      " " + std::string(logo_rows[3]),
      row_to_text_column(logo_rows[4]) + std::string(searching_for_text) + std::string(typed),
      std::string(8, ' ') + std::string(logo_mark),
      std::string(),
  };
}

result_lock::~result_lock() { release(); }

void result_lock::release() {
  if (fd < 0) return;
  (void)host_file_unlock(fd);
  (void)host_file_close(fd);
  fd = -1;
}

bool build_result_file(const search_request& r, result_lock& lock) {
  list_file data;
  open_at_headings(data, r.def);
  bool working_shown = false;
  if (!take_result_lock(lock, working_shown)) return false;

  text_file out;
  text_assign(out, download_file_name);
  if (text_rewrite(out) != text_ok) runtime_error_exit(last_error() != 0 ? last_error() : dos_access_denied);
  std::uint8_t* buffer = nullptr;
  text_set_buffer(out, list_buffer(buffer, list_buffer_bytes), list_buffer_bytes);
  for (const std::string& line : result_header(r.typed)) write_result_line(out, line);
  // The headings' colours are the screen's: the caller's file gets their text alone.
  for (int i = first_heading(r.def); i <= r.def.header_last; ++i)
    write_result_line(out, strip_macros(list_read_line(data)));
  if (!working_shown) pdisp(working_text);

  // A dialable list's matching boards go to the dialing directory in the same pass.
  const bool dialable = list_dialable(r.def);
  text_file dial;
  std::uint8_t* dial_buffer = nullptr;
  syncterm_writer sections;
  if (dialable) {
    text_assign(dial, dial_file_name);
    if (text_rewrite(dial) != text_ok) runtime_error_exit(last_error() != 0 ? last_error() : dos_access_denied);
    text_set_buffer(dial, list_buffer(dial_buffer, small_buffer_bytes), small_buffer_bytes);
  }
  std::string_view record;
  while (next_match(data, r.search, record)) {
    write_result_line(out, record);
    if (!dialable) continue;
    if (const std::optional<dial_entry> board = record_board(record, r.def)) {
      text_write(dial, sections.section(*board));
      if (dial.io_error != 0) runtime_error_exit(runtime_write_fault);
    }
  }
  list_close(data);
  if (text_close(out) != 0) runtime_error_exit(runtime_write_fault);
  text_set_buffer(out, nullptr, 0);
  release_mem(buffer);
  if (dialable) {
    if (text_close(dial) != 0) runtime_error_exit(runtime_write_fault);
    text_set_buffer(dial, nullptr, 0);
    release_mem(dial_buffer);
  }
  return true;
}

std::string show_protocols() {
  list_file prot;
  list_open(prot, protocol_file_name, small_buffer_bytes);
  std::string keys;
  do {
    std::string rest(list_read_line(prot));
    const std::string key = next_word(rest);
    const std::string description = underscores_to_blanks(next_word(rest));
    // The key goes out as it stands: between the two colour names a key such as C, B, N or R
    // would join their dollar signs into a macro of its own ($C$ is the connect speed).
    pdisp("$WHITE$($GREEN$");
    disp(key);
    pdisp("$WHITE$) ");
    pdispln("$CYAN$ " + description);
    if (key.size() == 1) keys += key;
  } while (!list_eof(prot));
  return keys;
}

std::string find_batch_file(std::string_view name) {
  const std::string bare(name);
  if (std::string here = existing_file(bare); !here.empty()) return here;
  const std::string path = host_getenv("PATH").value_or("");
  std::size_t start = 0;
  for (;;) {
    const std::size_t colon = path.find(':', start);
    const std::string dir = path.substr(start, colon == std::string::npos ? std::string::npos : colon - start);
    if (!dir.empty()) {
      if (std::string found = existing_file(dir + "/" + bare); !found.empty()) return found;
    }
    if (colon == std::string::npos) return {};
    start = colon + 1;
  }
}

std::vector<std::string> transfer_command(std::string_view comspec, std::string_view name,
                                          const std::vector<std::string>& files) {
  const std::string found = find_batch_file(name);
  std::vector<std::string> argv = {std::string(comspec), found.empty() ? std::string(name) : found};
  argv.insert(argv.end(), files.begin(), files.end());
  return argv;
}

void search_download() {
  const std::optional<search_request> r = field_dialogue();
  if (!r) return;
  pdispln("\f");
  clear_screen();
  result_lock lock;
  if (build_result_file(*r, lock)) {
    pdispln("");
    pdispln("");
    std::vector<std::string> files;
    if (list_dialable(r->def)) {
      pdisp(dial_question_text);
      std::string answer;
      get_line(answer, 1);
      pdispln("");
      pdispln("");
      if (!session.session_ending && answer != "N" && answer != "n")
        files = {std::string(download_file_name), std::string(dial_file_name)};
    }
    const std::string keys_listed = show_protocols();
    pdispln("");
    // The lock is held while the caller thinks: the question waits two minutes at most.
    keys.answer_limit_seconds = protocol_answer_seconds;
    keys.answer_timed_out = false;
    do {
      pdisp(protocol_question_text);
      get_line(commands.cmdline, 1);
    } while (commands.cmdline == " " && !keys.answer_timed_out);
    keys.answer_limit_seconds = 0;
    pdispln("");
    const bool timed_out = keys.answer_timed_out;
    keys.answer_timed_out = false;
    if (timed_out) commands.cmdline.clear();
    const std::string answer = commands.cmdline;
    if (timed_out) {
      pdispln(no_protocol_text);
    } else if (listed_key(answer, keys_listed)) {
      pdispln("Prepare to download using (" + std::string(1, upper(answer.front())) +
              "). Press Ctrl-X several times to abort.");
      run_transfer(answer.front(), files);
    }
  }
  lock.release();
  press_enter();
}

}  // namespace vorla
