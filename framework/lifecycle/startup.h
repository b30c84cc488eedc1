// SPDX-License-Identifier: MIT
// Start-up: the framework's unit initialisation, which runs before the door's own program and
// fixes the defaults and the command line's meaning, and `door_startup`, which the door calls
// once to load PCBoard's files (or the LOCAL defaults), open the port and draw the status line.
//
// The command line is CONFIG_FILE SYSTEM_DIR [mode] [LOCAL]: the first letter of CONFIG_FILE
// chooses the serial driver and its further lines are host settings; a SYSTEM_DIR of three
// characters (a root such as D:\) loses its last one; the mode's first character becomes
// `mode_letter`, two characters with 'G' second set `no_paging`; a last parameter of exactly
// "LOCAL" starts a LOCAL session. All of it lands in `session` (framework/base/session.h).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace vorla {

inline constexpr std::string_view framework_version_text = "3.4\xE1 of 01-28-91";
inline constexpr std::string_view framework_door_name = "Dunmar";
inline constexpr std::string_view invalid_parameters_text = " Invalid command parameters";
inline constexpr std::string_view local_mode_word = "LOCAL";  // matched in this case only
inline constexpr std::string_view no_config_file = "NONE";
// Caller-log entry for a shared directory whose mount caches attributes, followed by the file
// system, the option and the mount point.
inline constexpr std::string_view cached_mount_text = "Warning: ";
inline constexpr std::string_view readable_data_text =
    " holds callers' data and can be read by other users";
inline constexpr int config_open_code = 10000;  // open_failed code of the configuration file
inline constexpr int local_time_allowed = 120;  // minutes a LOCAL session has
inline constexpr std::size_t session_text_max = 50;  // config_file, system_dir, comspec_path

// Puts the higher layers' answers in the lower layers' hooks (framework/base/hooks.h): the
// sysop's extended keys, the status line, chat requests from other nodes, closing the line,
// caller-log entries.
void install_layer_hooks();

// The unit initialisation, in order: the layer hooks, DOS-layer tracing and retry count, the string
// heap, the session state from the parameters (program name excluded), the host settings of the
// configuration file, the memory arena, the local console, the sysop console state, the serial
// rings and the capture flag.
void init_units(const std::vector<std::string>& params);

// Session defaults, the parameters and the paths derived from them, COMSPEC.
void init_session_state(const std::vector<std::string>& params);

// Takes the `name = value` lines after the first line of the configuration file as host
// settings; nothing for "NONE" or a file that does not open (start-up reports that later).
void load_host_settings();

// Sets the file-mode mask from the `umask` setting (default 007). A value that is not an octal
// mask up to 777 gets the default, and the complaint to show is returned (else an empty text).
std::string apply_umask_setting();

// Sets the deadline of every blocking file call from the `file_deadline` setting (seconds, 0
// for none, default 15): a call the file system leaves unanswered that long ends the door as a
// lost carrier would, with exit code 99. A value that is no number of seconds up to 3600 gets
// the default, and the complaint to show is returned (else an empty text).
std::string apply_file_deadline_setting();

// The `system_dir` setting: PCBoard's system directory (PCBOARD.DAT, EVENT.SYS, ENDPCB) apart
// from the second parameter's directory, where the drop file and $DOOR.BAT stay.
void apply_system_dir_setting();

// The start-up sequence: names the framework, installs the error handling, checks the
// parameters (usage and exit 99 for fewer than two), loads PCBoard's files or the LOCAL
// defaults, opens the port, draws the status line, fixes the door file names, opens the capture
// file under DUNDEBUG, logs shared directories on caching mounts and cuts the time limit for a coming event.
void door_startup();

// Writes a caller-log entry for each mount holding the system directory, the users file, the
// caller log or the node status file that caches file attributes (a networked or FUSE file
// system mounted with its attribute cache on), where another machine's writes show late.
void log_cached_mounts();

// Logs once for the users file and once for the caller log when users outside the file's owner
// and group may read it (the door adds callers' records to both).
void log_readable_callers_data();

// The LOCAL defaults: mode 'K', the sysop as user 1 with 120 minutes, the system configuration
// and user record 1.
void local_setup();

// The home directory and the serial driver: the configuration file's first line beginning with
// 'I' or 'H' (any case) selects the interrupt-driven driver for a remote caller. A file that
// does not open ends the program ("[10000] Can't open: NAME").
void read_config_file();

}  // namespace vorla
