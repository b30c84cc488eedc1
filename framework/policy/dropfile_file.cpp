// SPDX-License-Identifier: MIT
#include "framework/policy/dropfile_file.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <initializer_list>
#include <map>
#include <string>
#include <vector>

#include "framework/base/config.h"
#include "framework/base/dosfile.h"
#include "framework/base/heapstr.h"
#include "framework/base/pcbsys.h"
#include "framework/base/records.h"
#include "framework/base/session.h"
#include "framework/base/user.h"
#include "framework/base/util.h"
#include "framework/conversation/doorfiles.h"
#include "framework/conversation/output.h"
#include "framework/conversation/timelimit.h"
#include "framework/policy/fatal.h"
#include "framework/policy/pcbsys_file.h"
#include "framework/policy/user_file.h"
#include "host/fs.h"
#include "host/line.h"
#include "host/settings.h"

namespace vorla {

// `located` tells whether the search has run, and `text` keeps the file as read, for the
// write-back at exit.
drop_file_state drop_file;

namespace {

constexpr int read_chunk = 4096;
// Tested before each read, so reading stops after the chunk that reaches it.
constexpr int drop_file_bytes_max = 65536;  // more than any drop file holds
constexpr int users_lock_wait_ms = 5000;    // another node making its caller's record
constexpr int default_key_timeout = 10;     // minutes, without PCBOARD.DAT

// The formats looked for, in this order, when no setting names the file.
constexpr std::array search_order = {drop_format::pcboard_sys, drop_format::door32_sys,
                                     drop_format::door_sys, drop_format::dorinfo_def,
                                     drop_format::chain_txt};

std::string upper(std::string_view text) {
  std::string out(text);
  // The cast matters: toupper is undefined for negative values, which a plain char above 127 can
  // be.
  for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

// The directory of the second parameter, where hosts write their drop files.
std::string drop_dir() { return session.params.size() > 1 ? session.params[1] : std::string(); }

// A number outside the 16-bit range counts as node 1: both 0 and 70000 give 1.
int node_setting() {
  const std::string value = host_setting_or("node", "1");
  const int n = int_value(value);
  return n >= 1 && n <= 65535 ? n : 1;
}

// Cuts after the last backslash, slash or colon, so `C:\PCB\DOOR.SYS` and `D:DOOR.SYS` both give
// `DOOR.SYS`.
std::string base_name(std::string_view path) {
  const std::size_t cut = path.find_last_of("\\/:");
  return std::string(cut == std::string_view::npos ? path : path.substr(cut + 1));
}

// The whole file through the DOS layer (up to `max` bytes); `ok` false when it does not open.
// `id`, when given, gets the identity of the file read.
std::string read_whole(const std::string& path, bool& ok, host_file_id* id = nullptr,
                       std::size_t max = drop_file_bytes_max) {
  const int handle = file_open(path, 0);
  ok = handle != -1;
  std::string text;
  if (!ok) return text;
  if (id) *id = host_file_identity(handle);
  char chunk[read_chunk];
  while (text.size() < max) {
    const int n = file_read(handle, chunk, read_chunk);
    if (n <= 0) break;
    text.append(chunk, static_cast<std::size_t>(n));
  }
  file_close(handle);
  return text;
}

void save_setting_or(heap_string& into, std::string_view setting, std::string_view fallback) {
  savestr(into, host_setting_or(setting, fallback));
}

// Only the word "on", in any case, switches a setting on; "yes" or "1" counts as off.
bool setting_on(std::string_view name) {
  return upper(host_setting_or(name, "off")) == "ON";
}

// The record's name field as a name: up to the first control byte, trailing blanks removed.
std::string record_name(const user_record& rec) {
  const auto* first = rec.bytes.data() + user_field::name.off;
  return drop_record_text(std::string_view(reinterpret_cast<const char*>(first), user_field::name.len));
}

// Writes a text field of the user record from host text, padded with blanks.
void set_user_text(user_record& rec, user_field::text field, std::string_view text) {
  // Text longer than the field loses its end.
  const std::string clean = drop_record_text(text);
  rec.set(field, std::string_view(clean).substr(0, field.len));
}

// The file beside the users file that keeps the whole names of callers whose names fill the
// record's 25 characters: USERS.NAM beside USERS (the extension replaced where there is one).
// One line per record made, "<record number> <whole name>", the last line of a number the one
// that holds; USERS itself stays as PCBoard reads it.
std::string whole_names_file(const std::string& users) {
  const std::size_t cut = users.find_last_of("\\/:");
  const std::size_t dot = users.find('.', cut == std::string::npos ? 0 : cut + 1);
  return (dot == std::string::npos ? users : users.substr(0, dot)) + ".NAM";
}

// The whole names by record number (from 0), read from the file beside the users file.
std::map<std::uint32_t, std::string> read_whole_names(const std::string& path) {
  std::map<std::uint32_t, std::string> names;
  if (!dos_exists(path)) return names;
  bool ok = false;
  // A line for every record the users file can have, each of a drop file's longest name.
  constexpr std::size_t names_bytes_max = 65535 * (drop_line_max + 8);
  const std::string text = read_whole(path, ok, nullptr, names_bytes_max);
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    std::string_view line(text.data() + at, end - at);
    at = end + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    const std::size_t blank = line.find(' ');
    if (blank == std::string_view::npos || blank == 0 || blank > 5) continue;
    std::uint32_t number = 0;
    bool digits = true;
    for (const char c : line.substr(0, blank)) {
      digits = digits && c >= '0' && c <= '9';
      number = number * 10 + static_cast<std::uint32_t>(c - '0');
    }
    if (digits && number >= 1) names[number - 1] = std::string(line.substr(blank + 1));
  }
  return names;
}

// Adds a record's whole name to the file beside the users file (under the users file's lock).
void add_whole_name(const std::string& path, std::uint32_t record, std::string_view name) {
  const host_fs_result fd = host_file_open_append(host_resolve_path(path).path, true);
  if (!fd.ok()) return;  // the record is made anyway; the caller is matched on 25 characters
  const std::string line = std::to_string(record + 1) + " " + std::string(name) + "\r\n";
  (void)host_file_write(static_cast<int>(fd.value), line.data(), line.size());
  (void)host_file_close(static_cast<int>(fd.value));
}

}  // namespace

void drop_file_reset() { drop_file = drop_file_state{}; }

void locate_drop_file() {
  drop_file_reset();
  drop_file.located = true;
  const std::string named = host_setting_or("drop_file", "");
  if (!named.empty()) {
    const bool is_path = named.find_first_of("\\/") != std::string::npos;
    drop_file.path = is_path ? named : path_join(drop_dir(), upper(named));
    drop_file.label = upper(base_name(named));
    // A name that is no known format is read as the one it most likely is: PCBOARD.SYS.
    drop_file.format = drop_format_of(named).value_or(drop_format::pcboard_sys);
    return;
  }
  const int node = node_setting();
  for (const drop_format format : search_order) {
    std::string name = drop_file_name(format, node);
    if (format == drop_format::dorinfo_def && !dos_exists(path_join(drop_dir(), name))) {
      // The host's node may not be ours to know: its one DORINFO file is the caller's.
      const std::vector<std::string> found = host_file_names(path_join(drop_dir(), "DORINFO?.DEF"));
      if (found.size() != 1) continue;
      name = upper(found.front());
    }
    const std::string path = path_join(drop_dir(), name);
    if (dos_exists(path)) {
      drop_file.format = format;
      drop_file.path = path;
      drop_file.label = name;
      return;
    }
  }
  drop_file.format = drop_format::pcboard_sys;
  drop_file.path = session.pcbsys_path;
  drop_file.label = "PCBOARD.SYS";
}

// Also false before the search and in a LOCAL session, where `located` stays false.
bool text_drop_file() { return drop_file.located && drop_file.format != drop_format::pcboard_sys; }

void choose_drop_file_transport() {
  drop_file.transport_chosen = true;
  drop_file.port_given = !host_setting_or("port", "").empty();
  if (!text_drop_file() || drop_file.port_given) return;
  std::string port = "stdio";
  if (drop_file.format == drop_format::door32_sys) {
    bool ok = false;
    const std::string text = read_whole(drop_file.path, ok);
    const drop_parse parsed = parse_drop_file(drop_file.format, text, drop_file.label);
    // A file that cannot be read is reported by the start-up; the line is left as it is.
    if (!ok || !parsed.info) return;
    const drop_info& d = *parsed.info;
    if (d.comm_type == 0) return;  // the caller is at the host's console: no line
    if ((d.comm_type == 1 || d.comm_type == 2) && d.comm_handle >= 0) {
      // Only a connection is the caller's line: a pipe, a file or a listening socket at that
      // number would read nothing and end the call as a lost carrier.
      const std::string problem = host_line_descriptor_problem(d.comm_handle);
      if (!problem.empty()) {
        drop_file.transport_error = drop_file.label + " line 2: " + problem;
        return;
      }
      port = "fd:" + std::to_string(d.comm_handle);
    }
  }
  host_settings_set("port", port);
}

void read_drop_file() {
  bool ok = false;
  drop_file.text = read_whole(drop_file.path, ok, &session.drop_file_id);
  if (!ok) {
    set_current_file(drop_file.path);
    open_failed(pcbsys_read_code);
  }
  const drop_parse parsed = parse_drop_file(drop_file.format, drop_file.text, drop_file.label);
  if (!parsed.info) {
    // The error quotes the file's bytes: through a parameter, so no macro among them acts.
    macros.param2 = parsed.error.substr(0, macro_param_limit);
    fatal_error("$2$");
  }
  if (!drop_file.transport_error.empty()) {
    macros.param2 = drop_file.transport_error.substr(0, macro_param_limit);
    fatal_error("$2$");
  }
  drop_file.info = *parsed.info;
  // A line the sysop names is the caller's, whatever the file says about the call.
  const bool port_given =
      drop_file.transport_chosen ? drop_file.port_given : !host_setting_or("port", "").empty();
  if (port_given) drop_file.info.local = false;
  door_info.pcbsys = drop_to_pcbsys(drop_file.info, minutes_of_day(), system_time());
  pcbsys_derive_session(door_info);
  // The speed as the file gives it, beyond the record's five characters.
  if (!drop_file.info.local && !drop_file.info.speed.empty())
    door_info.values.speed_text = drop_file.info.speed.substr(0, 8);
  door_info.values.seven_bit = drop_file.info.seven_bit;
}

void pcbdat_defaults() {
  const drop_info& d = drop_file.info;
  const std::string home = session.home_dir.empty() ? host_current_directory() : session.home_dir;
  save_setting_or(pcbdat.sysop_name, "sysop_name", d.sysop_name.empty() ? "SYSOP" : d.sysop_name);
  save_setting_or(pcbdat.users_file, "users_file", path_join(home, "USERS"));
  save_setting_or(pcbdat.caller_log, "caller_log", path_join(home, "CALLER"));
  save_setting_or(pcbdat.download_security_file, "download_security_file", "");
  save_setting_or(pcbdat.node_status_file, "node_status_file", "");
  save_setting_or(pcbdat.logoff_file, "logoff_file", "");
  savestr(pcbdat.offhook_command, "");
  // The board's name where a line gives it, else the host's own (DOOR32.SYS's line 4).
  save_setting_or(pcbdat.board_name, "board_name", d.bbs_name.empty() ? d.host_id : d.bbs_name);
  const int node = d.node > 0 ? d.node : node_setting();
  savestr(pcbdat.node_number, std::to_string(node));
  for (heap_string& macro : pcbdat.fkey_macros) savestr(macro, "");
  pcbdat.network = setting_on("network");
  const std::string timeout = host_setting_or("key_timeout", std::to_string(default_key_timeout));
  pcbdat.key_timeout = std::max<std::int32_t>(0, int_value(timeout));
  pcbdat.local_graphics = true;
  pcbdat.com_port = 0;
  pcbdat.version_line.clear();
  pcbdat_finish(pcbdat);
}

void find_caller_record() {
  const std::string name{heap_text(pcbdat.users_file)};
  if (!dos_exists(name)) {
    const host_fs_result made = host_file_open_or_create(name);
    if (made.ok()) (void)host_file_close(static_cast<int>(made.value));
  }
  const int handle = file_open(name, 2);
  if (handle == -1) {
    load_user();  // which reports the users file that does not open
    return;
  }
  (void)host_file_lock(handle, users_lock_wait_ms);  // without it the record is made anyway
  const std::int64_t size = file_seek(handle, 0, 2);
  const std::uint32_t count = size < 0 ? 0 : static_cast<std::uint32_t>(size / user_rec_size);
  constexpr auto rec_size = static_cast<std::uint16_t>(user_rec_size);
  // The whole name is matched: a record's name is its 25 characters, or the whole name kept
  // beside the users file for it when those are its first 25.
  const std::string wanted = upper(drop_file.info.full_name);
  const std::string names_path = whole_names_file(name);
  const std::map<std::uint32_t, std::string> whole_names = read_whole_names(names_path);
  std::uint32_t free_slot = count;
  std::uint32_t found = count;
  user_record rec;
  file_seek(handle, 0, 0);
  for (std::uint32_t i = 0; i < count && i < 65535; ++i) {
    read_or_fail(handle, rec.bytes.data(), rec_size);
    std::string held = upper(record_name(rec));
    if (held.empty()) {
      free_slot = std::min(free_slot, i);
      continue;
    }
    const auto whole = whole_names.find(i);
    if (whole != whole_names.end()) {
      std::string kept = upper(whole->second);
      std::string first = kept.substr(0, user_field::name.len);
      while (!first.empty() && first.back() == ' ') first.pop_back();
      if (first == held) held = std::move(kept);
    }
    if (held == wanted) {
      found = i;
      break;
    }
  }
  bool made = false;
  if (found == count) {
    found = std::min<std::uint32_t>(free_slot, 65534);
    const int security = drop_file.info.security.value_or(new_user_security());
    new_user_record(rec.bytes.data(), security);
    write_rec_at(handle, static_cast<std::uint16_t>(found), rec.bytes.data(), rec_size);
    // A name that fills the record's field is kept whole beside it (a line for a name of just
    // 25 characters too, so an older line of a reused record no longer holds).
    if (drop_file.info.full_name.size() >= user_field::name.len)
      add_whole_name(names_path, found, drop_file.info.full_name);
    made = true;
  }
  file_close(handle);
  door_info.pcbsys.set(pcbsys_field::user_number, static_cast<int>(found + 1));
  load_user();
  apply_drop_file_to_user(made);
}

// Changes the record in memory only; save_user writes it at exit. What the drop file leaves out
// keeps the record's value.
void apply_drop_file_to_user(bool made_now) {
  const drop_info& d = drop_file.info;
  user_record& rec = user.user_rec;
  if (d.security) rec.set(user_field::security, static_cast<std::uint8_t>(*d.security));
  if (!d.city.empty()) set_user_text(rec, user_field::city, d.city);
  if (!d.home_phone.empty()) set_user_text(rec, user_field::home_phone, d.home_phone);
  if (!d.data_phone.empty()) set_user_text(rec, user_field::data_phone, d.data_phone);
  if (d.page_length > 0) rec.set(user_field::page_length, static_cast<std::uint8_t>(d.page_length));
  // Only for a new record, so a returning caller keeps the mode already stored.
  if (made_now && d.expert) rec.set(user_field::expert, *d.expert ? 'Y' : 'N');
  // load_user derived these values before the drop file's security level was put in, so they are
  // derived again.
  user_derive(user, pcbdat.subscription_mode, pcbdat.max_conference, today_yymmdd());
}

namespace {

constexpr std::string_view drop_notice_heading = "@SYSDATE@ (@SYSTIME@)  $NAME$";

// A notice about the drop file in the caller log. Under a host other than PCBoard nothing has
// logged the call yet, so the first notice of a start comes under an entry with the date, the
// time and the caller, as the closing entry has them.
void log_drop_notice(std::string_view text, bool& headed) {
  if (!headed) log_line(drop_notice_heading);
  headed = true;
  make_log_entry(text, false);
}

}  // namespace

void clamp_impossible_times() {
  pcbsys_record& rec = door_info.pcbsys;
  bool headed = false;
  const int now = minutes_of_day();
  const int login = rec.get(pcbsys_field::login_minute);
  const int allowed = rec.get(pcbsys_field::time_allowed);
  // A log-on minute after now reads as yesterday's; that is only right for a call that can
  // have lasted that long.
  const bool impossible_login =
      login < 0 || login >= minutes_per_day ||
      (login > now && now + minutes_per_day - login > std::max(allowed, 0));
  if (impossible_login) {
    log_drop_notice(drop_file.label + ": log-on after now, taken as now", headed);
    rec.set(pcbsys_field::login_minute, now);
    rec.set(pcbsys_field::login_time, system_time());
  }
  const int left = time_left();
  if (left > drop_minutes_max) {
    log_drop_notice(drop_file.label + ": " + std::to_string(left) + " minutes left, cut to " +
                        std::to_string(drop_minutes_max),
                    headed);
    rec.set(pcbsys_field::time_allowed, allowed - (left - drop_minutes_max));
    (void)time_left();
  }
}

void write_drop_file_back() {
  if (drop_file.format != drop_format::door_sys) return;
  const std::string text = door_sys_write_back(
      drop_file.text, user.user_rec.get(user_field::security), time_left());
  // A file that cannot be written back costs the host only the changed time and security. The
  // host's bytes go back only into the file they were read from.
  const host_file_id& read_from = session.drop_file_id;
  const host_fs_result put =
      host_write_file_atomic(drop_file.path, text, read_from.known() ? &read_from : nullptr);
  if (put.error == host_error_other_file) log_not_written_back(drop_file.label);
}

}  // namespace vorla
