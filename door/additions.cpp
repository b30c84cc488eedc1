// SPDX-License-Identifier: MIT
#include "door/additions.h"

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "door/catalogue.h"
#include "door/dial.h"
#include "door/door.h"
#include "door/search.h"
#include "door/keeping.h"
#include "door/list_lock.h"
#include "framework/base/pcbsys.h"
#include "framework/base/session.h"
#include "framework/base/shared.h"
#include "framework/base/user.h"
#include "framework/base/util.h"
#include "framework/conversation/keys.h"
#include "framework/conversation/line.h"
#include "framework/conversation/more.h"
#include "framework/conversation/output.h"
#include "framework/conversation/timelimit.h"
#include "host/fs.h"
#include "host/settings.h"

namespace vorla {

namespace {


constexpr int lock_retry_ms = 20;
constexpr int board_number_limit = 3;  // digits typed at the board question

char upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

bool yes_no(std::string_view question, bool enter_means_yes) {
  pdisp(question);
  std::string answer;
  get_line(answer, 1);
  pdispln("");
  if (session.session_ending) return false;
  if (answer.empty()) return enter_means_yes;
  return upper(answer.front()) == 'Y';
}

// Ends a part of the dialogue with a message and a pause.
void answer(std::string_view text) {
  pdispln(text);
  press_enter();
}

// A yes/no question before a change; No says that nothing was changed (unless the call is
// ending).
bool confirmed(std::string_view question, bool enter_means_yes) {
  if (yes_no(question, enter_means_yes)) return true;
  if (!session.session_ending) answer(nothing_changed_text);
  return false;
}

std::string caller_name() { return door_info.values.user_name; }

// A caller-log entry naming a board and a file: `text` holds $2$ for the board's name and $3$
// for the file, which reach the entry as message parameters, never expanded further (a board's
// name is the caller's text).
void log_board(std::string_view text, std::string_view name, std::string_view file) {
  macros.param2 = std::string(name.substr(0, macro_param_limit));
  macros.param3 = std::string(file.substr(0, macro_param_limit));
  make_log_entry(text, false);
}

bool all_digits(std::string_view v) {
  return std::all_of(v.begin(), v.end(), [](char c) { return c >= '0' && c <= '9'; });
}

int port_of(std::string_view v) {
  if (v.empty() || v.size() > 5 || !all_digits(v)) return 0;
  const int n = std::stoi(std::string(v));
  return n >= 1 && n <= 65535 ? n : 0;
}

// The answer field of a field's question: its name, then the field's columns between parentheses
// with the cursor put into them.
std::string field_question(const list_field& f, int width) {
  return "$WHITE$" + f.field_name + "? (\x1b[" + std::to_string(width) + "C)\x1b[" +
         std::to_string(width + 1) + "D";
}

// Asks every field of the list in order, each starting from values[i] (Enter keeps it). False
// when the dialogue ends: a required field left empty ("Nothing was changed.") or the session
// ending.
bool ask_fields(const list_definition& def, std::vector<std::string>& values) {
  values.resize(def.fields.size());
  for (std::size_t i = 0; i < def.fields.size(); ++i) {
    const list_field& f = def.fields[i];
    const int width = field_width(f);
    if (width == 0) continue;  // the record has no room for it
    const int number = static_cast<int>(i) + 1;
    for (;;) {
      std::string typed = values[i].substr(0, static_cast<std::size_t>(width));
      pdisp(field_question(f, width));
      line_input(typed, width, true);
      pdispln("");
      if (session.session_ending) return false;
      typed = std::string(trim_blanks(typed));
      if ((number == def.name_field || number == def.address_field) && typed.empty()) {
        answer(nothing_changed_text);
        return false;
      }
      if (number == def.address_field && !dial_address_ok(typed)) {
        pdispln(bad_address_text);
        continue;
      }
      if (number == def.port_field) {
        if (typed.empty()) typed = std::to_string(default_telnet_port);
        if (port_of(typed) == 0) {
          pdispln(port_range_text);
          continue;
        }
      } else if (f.field_type == 'N' && !all_digits(typed)) {
        pdispln(digits_only_text);
        continue;
      }
      values[i] = typed;
      break;
    }
  }
  return true;
}

// Takes the list's lock, waiting a while for another node or the sysop's tool; false with the
// caller told why when it could not be had or the session ended meanwhile.
bool lock_list(list_lock& lock, const list_definition& def) {
  for (int waited = 0;; waited += lock_retry_ms) {
    const host_fs_result r = list_lock_take(lock, def.data_path, 0);
    if (r.ok()) return true;
    if (r.error != 5) {
      log_board("Cannot lock $3$: DOS error " + std::to_string(r.error), "", def.data_path);
      answer(list_unwritable_text);
      return false;
    }
    check_carrier();
    check_time_exceeded();
    if (session.session_ending) return false;
    if (waited >= list_lock_wait_ms) {
      answer(list_busy_text);
      return false;
    }
    delay_ms(lock_retry_ms);
  }
}

// Reads the list's files under the lock; false with the caller told when they cannot be read.
bool read_locked(kept_list& list) {
  int error = 0;
  if (read_kept_list(list, error)) return true;
  log_board("Cannot read $3$: DOS error " + std::to_string(error), "", list.data_path);
  answer(list_unwritable_text);
  return false;
}

// The list's lock taken and the list read under it; none with the caller told when either fails.
std::optional<kept_list> locked_list(list_lock& lock, const list_definition& def) {
  if (!lock_list(lock, def)) return std::nullopt;
  kept_list list = kept_list_of(def);
  if (!read_locked(list)) return std::nullopt;
  return list;
}

// Writes what changed; false with the caller told when a file could not be written.
bool write_locked(const kept_list& list, bool owners, bool data, bool pending) {
  int error = 0;
  if (write_kept_list(list, owners, data, pending, error)) return true;
  log_board("Cannot write beside $3$: DOS error " + std::to_string(error), "", list.data_path);
  answer(list_unwritable_text);
  return false;
}

// The list's files as they stand, read without the lock (what the caller is shown and picks
// from; every change reads them again under the lock).
std::optional<kept_list> current_list(const list_definition& def) {
  kept_list list = kept_list_of(def);
  int error = 0;
  if (!read_kept_list(list, error)) {
    answer(list_unwritable_text);
    return std::nullopt;
  }
  return list;
}


// Shows the record as it will be listed.
void show_board(const std::string& record) {
  pdispln("");
  show_record(record, true);
  pdispln("");
}

void add_board(const list_definition& def) {
  std::vector<std::string> values;
  pdispln("");
  if (!ask_fields(def, values)) return;
  const std::string record = build_record(def, values);
  const std::optional<board_id> key = record_key(record, def);
  std::optional<kept_list> seen = current_list(def);
  if (!seen) return;
  if (!key || board_known(*seen, *key)) return answer(already_listed_text);
  show_board(record);
  if (!confirmed(add_confirm_text, true)) return;
  list_lock lock;
  if (!lock_list(lock, def)) return;
  const bool review = additions_setting() == additions_mode::review;
  int error = 0;
  const add_outcome added = add_board_locked(def, record, caller_name(), system_date(), review, error);
  lock.release();
  const std::string name = board_name(record, def);
  switch (added) {
    case add_outcome::listed:
      log_board("Added board $2$ to $3$", name, def.data_path);
      return answer(listed_text);
    case add_outcome::waiting:
      log_board("Sent board $2$ for review", name, def.data_path);
      return answer(review_text);
    case add_outcome::known:
      return answer(already_listed_text);
    case add_outcome::unreadable:
    case add_outcome::unwritable:
      log_board("Cannot change $3$: DOS error " + std::to_string(error), "", def.data_path);
      return answer(list_unwritable_text);
  }
}

// Lists the caller's boards and asks which one; the chosen board's key, or none.
std::optional<board_id> pick_own_board(const list_definition& def) {
  std::optional<kept_list> list = current_list(def);
  if (!list) return std::nullopt;
  const std::vector<owned_board> mine = boards_of(*list, caller_name());
  pdispln("");
  if (mine.empty()) {
    answer(no_own_boards_text);
    return std::nullopt;
  }
  for (std::size_t j = 0; j < mine.size(); ++j) {
    const std::string& record = list->data.lines[mine[j].line];
    const std::optional<dial_entry> board = record_board(record, def);
    pdispln_literal("$GREEN$" + std::to_string(j + 1) + ". $CYAN$", board_name(record, def) + " (" + (board ? board->address : std::string()) + ":" +
           std::to_string(mine[j].key.port) + ")");
  }
  pdispln("");
  pdisp(which_board_text);
  std::string typed;
  get_line(typed, board_number_limit);
  pdispln("");
  if (session.session_ending || typed.empty()) return std::nullopt;
  const int n = all_digits(typed) ? std::stoi(typed) : 0;
  if (n < 1 || static_cast<std::size_t>(n) > mine.size()) {
    answer(nothing_changed_text);
    return std::nullopt;
  }
  return mine[static_cast<std::size_t>(n) - 1].key;
}

// Under the lock: the caller's board of that key, still listed and still the caller's.
std::optional<std::size_t> own_record(const kept_list& list, const board_id& key) {
  for (const owned_board& b : boards_of(list, caller_name()))
    if (b.key == key) return b.line;
  return std::nullopt;
}

void update_board(const list_definition& def) {
  const std::optional<board_id> old_key = pick_own_board(def);
  if (!old_key) return;
  std::optional<kept_list> seen = current_list(def);
  if (!seen) return;
  const std::optional<std::size_t> at = own_record(*seen, *old_key);
  if (!at) return answer(nothing_changed_text);
  std::vector<std::string> values = record_values(seen->data.lines[*at], def);
  pdispln("");
  if (!ask_fields(def, values)) return;
  const std::string record = build_record(def, values);
  const std::optional<board_id> key = record_key(record, def);
  if (!key || board_known(*seen, *key, old_key)) return answer(already_listed_text);
  show_board(record);
  if (!confirmed(save_confirm_text, true)) return;
  list_lock lock;
  std::optional<kept_list> locked = locked_list(lock, def);
  if (!locked) return;
  kept_list& list = *locked;
  const std::optional<std::size_t> line = own_record(list, *old_key);
  if (!line) return answer(nothing_changed_text);
  if (board_known(list, *key, old_key)) return answer(already_listed_text);
  const std::string name = board_name(record, def);
  const std::string address = values[static_cast<std::size_t>(def.address_field) - 1];
  if (additions_setting() == additions_mode::review) {
    const std::optional<dial_entry> old = record_board(list.data.lines[*line], def);
    list.pending.push_back({true, caller_name(), system_date(), old ? old->address : old_key->address,
                            old_key->port, record});
    if (!write_locked(list, false, false, true)) return;
    log_board("Sent board $2$ for review", name, def.data_path);
    lock.release();
    return answer(review_text);
  }
  list.data.lines[*line] = record;
  for (owner_entry& o : list.owners)
    if (o.key() == *old_key) {
      o.address = address;
      o.port = key->port;
    }
  if (!write_locked(list, true, true, false)) return;
  log_board("Updated board $2$ on $3$", name, def.data_path);
  lock.release();
  answer(listed_text);
}

void remove_board(const list_definition& def) {
  const std::optional<board_id> key = pick_own_board(def);
  if (!key) return;
  std::optional<kept_list> seen = current_list(def);
  if (!seen) return;
  const std::optional<std::size_t> at = own_record(*seen, *key);
  if (!at) return answer(nothing_changed_text);
  const std::string name = board_name(seen->data.lines[*at], def);
  pdisp_literal("$WHITE$Remove ", name);
  if (!confirmed(" from the list? (Y)es, (N)o, (Enter)=No? ", false)) return;
  list_lock lock;
  std::optional<kept_list> locked = locked_list(lock, def);
  if (!locked) return;
  kept_list& list = *locked;
  const std::optional<std::size_t> line = own_record(list, *key);
  if (!line) return answer(nothing_changed_text);
  list.data.lines.erase(list.data.lines.begin() + static_cast<std::ptrdiff_t>(*line));
  // The board first, then who owned it and any change of it still waiting.
  if (!write_locked(list, false, true, false)) return;
  std::erase_if(list.owners, [&](const owner_entry& o) { return o.key() == *key; });
  std::erase_if(list.pending, [&](const pending_entry& p) {
    return p.update && make_key(p.old_address, p.old_port) == *key;
  });
  if (!write_locked(list, true, false, true)) return;
  log_board("Removed board $2$ from $3$", name, def.data_path);
  lock.release();
  answer(removed_text);
}

// Why a key of the sixth row shows "*": no list picked, or a list without an address field.
enum class key_block : std::uint8_t { none, no_list, no_address };

key_block list_block() {
  if (!list_named()) return key_block::no_list;
  if (!host_file_exists(door.list_def_name)) return key_block::no_address;  // nothing to read
  return list_dialable(read_list_definition(door.list_def_name)) ? key_block::none
                                                                 : key_block::no_address;
}

// Answers a key shown as "*" for want of a list or an address field; true when it did.
bool answered_blocked(key_block why) {
  if (why == key_block::none) return false;
  pdispln("");
  answer(why == key_block::no_list ? pick_first_text : no_boards_text);
  return true;
}

}  // namespace

additions_mode additions_setting() {
  const std::string v = lower_ascii(trim_blanks(host_setting_or("additions", "off")));
  if (v == "on") return additions_mode::on;
  if (v == "review") return additions_mode::review;
  return additions_mode::off;
}

int additions_security() {
  const std::string v(trim_blanks(host_setting_or("additions_security", "0")));
  return !v.empty() && v.size() <= 5 && all_digits(v) ? std::stoi(v) : 0;
}

bool gateway_setting() {
  const std::string on = host_setting_or("gateway", "off");  // as the gateway reads it
  return on == "on" || on == "ON" || on == "On";
}

bool sixth_row_shown() { return additions_setting() != additions_mode::off || gateway_setting(); }

char add_key_shown() {
  return additions_setting() != additions_mode::off && list_block() == key_block::none ? 'A' : '*';
}

char connect_key_shown() {
  return gateway_setting() && list_block() == key_block::none ? 'C' : '*';
}

void add_command() {
  if (additions_setting() == additions_mode::off) return;
  if (answered_blocked(list_block())) return;
  const list_definition def = read_list_definition(door.list_def_name);
  pdispln("");
  if (user.user_security < additions_security()) return answer(security_text);
  pdisp(add_question_text);
  std::string choice;
  get_line(choice, 1);
  pdispln("");
  if (session.session_ending || choice.empty()) return;
  switch (upper(choice.front())) {
    case 'A': return add_board(def);
    case 'U': return update_board(def);
    case 'R': return remove_board(def);
    default: return;
  }
}

}  // namespace vorla
