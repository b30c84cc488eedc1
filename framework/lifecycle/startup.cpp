// SPDX-License-Identifier: MIT
#include "framework/lifecycle/startup.h"

#include <algorithm>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "framework/sysop/sysop_keys.h"
#include "framework/sysop/node_status.h"
#include "framework/base/hooks.h"
#include "framework/conversation/macros.h"
#include "framework/conversation/output.h"
#include "framework/base/dosfile.h"
#include "framework/conversation/errors.h"
#include "framework/policy/fatal.h"
#include "framework/base/memory.h"
#include "framework/base/reader.h"
#include "framework/conversation/keys.h"
#include "framework/conversation/line.h"
#include "framework/conversation/timelimit.h"
#include "framework/base/config.h"
#include "framework/conversation/doorfiles.h"
#include "framework/policy/pcbdat_file.h"
#include "framework/base/pcbsys.h"
#include "framework/policy/pcbsys_file.h"
#include "framework/policy/dropfile_file.h"
#include "framework/base/user.h"
#include "framework/policy/user_file.h"
#include "framework/serial/serial.h"
#include "framework/base/session.h"
#include "framework/lifecycle/usage.h"
#include "framework/base/console.h"
#include "framework/base/heapstr.h"
#include "framework/base/util.h"
#include "host/deadline.h"
#include "host/fs.h"
#include "host/mounts.h"
#include "host/settings.h"
#include "host/terminal.h"

namespace vorla {
namespace {

constexpr int settings_read_max = 65536;  // bytes of the configuration file taken as settings
// Seconds a file call may go unanswered: longer than a replicated volume's stall while one of
// its servers hangs (about twice its ping time-out, 10 s with the README's 5; 7 s was the longest
// call measured), far beyond what a working mount needs (under 0.05 s measured under load).
constexpr int default_file_deadline_s = 15;
constexpr int file_deadline_max_s = 3600;
constexpr int settings_chunk = 4096;

std::string cut(std::string_view text, std::size_t n) { return std::string(text.substr(0, n)); }

// Parameter i (from 0), or an empty text when it is absent.
std::string param(const std::vector<std::string>& params, std::size_t i) {
  return i < params.size() ? params[i] : std::string();
}

// Looks at the parameters themselves because init_units needs the answer before door_startup sets
// session.local_mode.
bool last_param_is_local(const std::vector<std::string>& params) {
  return !params.empty() && params.back() == local_mode_word;
}

// The usage lines. Without a sysop's terminal nobody would see them on the console, so they
// also go to standard output, where the person who typed the command is.
void show_usage() {
  console_write(usage_text);
  if (host_terminal_renderer() == host_renderer::none) {
    std::fwrite(usage_text.data(), 1, usage_text.size(), stdout);
    std::fflush(stdout);
  }
}

// A sysop's terminal that the settings name but that could not be used (a socket refused in a
// directory others can write, a device that does not open) goes into the caller log as well, in
// entries of the log's width, since a door without its console may have nobody watching stderr.
// A text longer than an entry, logged as indented entries of a piece each.
void log_pieces(std::string_view text) {
  constexpr std::size_t indent = 6;
  constexpr std::size_t piece = log_entry_width - indent;
  for (std::size_t at = 0; at < text.size(); at += piece)
    log_line(std::string(indent, ' ') + std::string(text.substr(at, piece)));
}

void log_console_error() { log_pieces(console().open_error); }

}  // namespace

void install_layer_hooks() {
  layer_hooks.extended_key = read_function_key;
  // The hook passes no argument, so the lambda supplies the 0.
  layer_hooks.status_tick = [] { draw_status_line(0); };
  layer_hooks.chat_request = check_chat_request;
  layer_hooks.close_line = com_close;
  layer_hooks.log_entry = make_log_entry;
  layer_hooks.send_held = output_send_held;
}

void init_units(const std::vector<std::string>& params) {
  const host_name_memory names;  // the drop file is looked for in the same directories again
  install_layer_hooks();
  dosfile_init();
  heapstr_reset();
  init_session_state(params);
  // The configuration file may lie on a mount that no longer answers: read under the deadline
  // the environment or the default gives, then set again from the file.
  (void)apply_file_deadline_setting();
  load_host_settings();
  const std::string umask_error = apply_umask_setting();  // before the door makes any file
  const std::string deadline_error = apply_file_deadline_setting();
  apply_system_dir_setting();
  drop_file_reset();
  if (!last_param_is_local(params)) {
    // Before the console opens: DOOR32.SYS may name the caller's line, which must never
    // become the console.
    locate_drop_file();
    choose_drop_file_transport();
  }
  memory_init();
  init_console(last_param_is_local(params));
  if (!umask_error.empty()) console_write_line(umask_error);
  if (!deadline_error.empty()) console_write_line(deadline_error);
  host_terminal_install_signals();  // the sysop's resizes and screen-dump requests
  sysop_keys_reset();
  serial_reset();
  door_files_reset();
}

// Works with any number of parameters, since param() gives an empty text for an absent one;
// door_startup checks the count later. The resets come first so that they cannot wipe what the
// parameters set.
void init_session_state(const std::vector<std::string>& params) {
  session_reset();
  session.params = params;
  session.framework_version = framework_version_text;
  pcbsys_reset();
  user_reset();
  pcbdat_reset();
  keys_reset();
  output_reset();
  commands_reset();
  macros_reset();
  input_errors_reset();
  timelimit_reset();

  // DOS names keep DOS's limits; host paths (with `/`) are the host's and stay whole.
  session.config_file = std::string(dos_limited(param(params, 0), session_text_max));
  session.system_dir = std::string(dos_limited(param(params, 1), session_text_max));
  // `D:\` becomes `D:`, while a host path of three characters stays whole.
  if (session.system_dir.size() == 3 && !host_path_is_native(session.system_dir)) {
    session.system_dir.resize(2);
  }
  // With `dunmar.cnf c:\pcb2 LOCAL` the third parameter is LOCAL itself, so mode_letter is 'L'
  // until local_setup makes it 'K'.
  commands.cmd_word = cut(param(params, 2), cmd_word_limit);
  if (!commands.cmd_word.empty()) session.mode_letter = commands.cmd_word[0];
  session.no_paging = commands.cmd_word.size() == 2 && commands.cmd_word[1] == 'G';
  // Stores into the string heap, so init_units has to reset that heap before it calls here.
  savestr(pcbdat.caller_log, "");
  // This path and the next are built now, before apply_system_dir_setting can replace system_dir,
  // and so stay with the second parameter's directory.
  session.door_batch_path = path_join(session.system_dir, "$DOOR.BAT");
  session.pcbsys_path = path_join(session.system_dir, "PCBOARD.SYS");
  session.comspec_path =
      std::string(dos_limited(host_getenv("COMSPEC").value_or(""), session_text_max));
}

void load_host_settings() {
  if (session.config_file.empty() || session.config_file == no_config_file) return;
  // A missing file is read_config_file's to report, in a remote start only.
  if (!host_file_exists(session.config_file)) return;
  const int handle = file_open(session.config_file, 0);
  if (handle == -1) return;
  std::string text;
  char chunk[settings_chunk];
  while (text.size() < static_cast<std::size_t>(settings_read_max)) {
    const int n = file_read(handle, chunk, settings_chunk);
    // A failed read ends the loop as the end of the file does; what was read so far still counts.
    if (n <= 0) break;
    text.append(chunk, static_cast<std::size_t>(n));
  }
  file_close(handle);
  text = text.substr(0, text.find(ctrl_z));  // a DOS text file ends at ^Z
  const std::size_t first_end = text.find('\n');
  // The first line belongs to read_config_file. From "I", line end, "node = 2" only "node = 2" is
  // parsed; a file without a line end has no settings.
  if (first_end != std::string::npos) host_settings_parse(std::string_view(text).substr(first_end + 1));
}

std::string apply_umask_setting() {
  const std::string text = host_setting_or("umask", "");
  // An absent setting yields the default as a valid mask. Only a text that does not parse, such as
  // "888", leaves `mask` empty and so leads to the complaint.
  const std::optional<unsigned> mask = text.empty() ? host_default_umask : host_parse_umask(text);
  host_set_umask(mask.value_or(host_default_umask));
  if (mask) return {};
  return "umask must be an octal mask of 0 to 777, not \"" + text + "\": 007";
}

std::string apply_file_deadline_setting() {
  const std::string text = host_setting_or("file_deadline", "");
  const bool number = !text.empty() && text.size() <= 4 &&
                      std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
  const int seconds = number ? digits_value(text) : default_file_deadline_s;
  const bool valid = text.empty() || (number && seconds <= file_deadline_max_s);
  const int bound_s = valid ? seconds : default_file_deadline_s;
  if (!host_deadline_set_ms(bound_s * 1000)) return "file_deadline: no watcher thread, no deadline";
  if (valid) return {};
  return "file_deadline must be 0 to 3600 seconds, not \"" + text + "\": " +
         std::to_string(default_file_deadline_s);
}

void log_cached_mounts() {
  std::vector<std::string> seen;
  const std::string_view shared_files[] = {heap_text(pcbdat.users_file), heap_text(pcbdat.caller_log),
                                           heap_text(pcbdat.node_status_file)};
  std::vector<std::string> paths{host_resolve_path(session.system_dir).path};
  for (const std::string_view name : shared_files) {
    if (!name.empty()) paths.push_back(host_resolve_path(name).path);
  }
  for (const std::optional<host_cached_mount>& m : host_cached_mounts_of(paths)) {
    if (!m || std::find(seen.begin(), seen.end(), m->mount_point) != seen.end()) continue;
    seen.push_back(m->mount_point);
    log_line(std::string(cached_mount_text) + m->fs_type + " " + m->setting + " on " + m->mount_point);
  }
}

void log_readable_callers_data() {
  const std::string_view files[] = {heap_text(pcbdat.users_file), heap_text(pcbdat.caller_log)};
  for (const std::string_view name : files) {
    if (name.empty() || !host_file_others_can_read(name)) continue;
    log_pieces(std::string(cached_mount_text) + host_resolve_path(name).path +
               std::string(readable_data_text));
  }
}

// The value is taken as it stands; the length limit and the three-character rule for the second
// parameter do not apply to it.
void apply_system_dir_setting() {
  const std::string dir = host_setting_or("system_dir", "");
  if (!dir.empty()) session.system_dir = dir;
}

void door_startup() {
  // The start resolves the same directories (the system directory above all) many times.
  const host_name_memory names;
  session.door_name = framework_door_name;
  install_error_handling();
  // The current directory is the door's own: files other users made there are not its own.
  host_fs_own_directory(host_current_directory());
  if (session.params.size() < 2) {
    show_usage();
    fatal_error(invalid_parameters_text);
  }
  session.local_mode = last_param_is_local(session.params);
  if (session.local_mode) {
    local_setup();
  } else if (text_drop_file()) {
    read_drop_file();
    read_config_file();
    if (pcbdat_available()) {
      read_pcbdat();
    } else {
      pcbdat_defaults();
      load_default_color();
    }
    find_caller_record();
    clamp_impossible_times();
  } else {
    read_pcbsys();
    read_pcbdat();
    read_config_file();
    load_callers_record();
    clamp_impossible_times();
  }
  log_console_error();
  normal_colors();
  com_open();
  check_carrier();
  init_status_line();
  session.door_dir = session.home_dir;
  set_door_names();
  log_cached_mounts();
  log_readable_callers_data();
  if (trace_on()) open_capture();
  commands.cmdline.clear();
  commands.cmd_word.clear();
  if (capture_open()) {
    capture_write(system_date() + " " + system_time() + " (" + door_info.values.speed_text +
                  ") " + door_info.values.user_name + "\r\n");
  }
  (void)check_event_time(true);
}

// Fills the record by hand in place of a drop file. It must be complete before read_pcbdat, which
// derives seven_bit from it, and before load_user, which turns user number 1 into record index 0.
void local_setup() {
  session.mode_letter = 'K';
  session.home_dir = host_current_directory();
  pcbsys_session& values = door_info.values;
  values.speed_text = "Local";
  values.user_name = "SYSOP";
  values.user_first = "SYSOP";
  pcbsys_record& rec = door_info.pcbsys;
  rec.set(pcbsys_field::login_time, system_time());
  rec.set(pcbsys_field::alarm, true);
  rec.set(pcbsys_field::user_number, 1);
  // The call starts now: at 10:30 this is minute 630.
  rec.set(pcbsys_field::login_minute, minutes_of_day());
  rec.set(pcbsys_field::time_allowed, local_time_allowed);
  rec.set(pcbsys_field::conf_minutes, 0);
  rec.set(pcbsys_field::credit_minutes, 0);
  rec.set(pcbsys_field::time_offset, 0);
  rec.set(pcbsys_field::conference, 0);
  rec.set(pcbsys_field::graphics_mode, 'N');
  values.graphics = false;
  read_pcbdat();
  load_user();
  // Known only after read_pcbdat, so graphics start as off above and are switched on here, in the
  // value and in the record alike.
  if (pcbdat.local_graphics) {
    values.graphics = true;
    rec.set(pcbsys_field::graphics_mode, 'Y');
  }
}

void read_config_file() {
  session.home_dir = host_current_directory();
  // The default that stands for NONE, for a local caller and for a first line starting with
  // another letter.
  serial.use_bios = true;
  if (session.config_file == no_config_file) return;
  text_file file;
  text_assign(file, session.config_file);
  if (text_reset(file) != text_ok) open_failed(config_open_code);
  std::string first;
  fast_readln(file, first, 256);
  // Lets a first line of "irq" select the driver just as "IRQ" does.
  upper_case(first);
  if (!door_info.values.local_session && !first.empty() && (first[0] == 'I' || first[0] == 'H'))
    serial.use_bios = false;
  (void)text_close(file);
}

}  // namespace vorla
