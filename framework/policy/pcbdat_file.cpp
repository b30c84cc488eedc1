// SPDX-License-Identifier: MIT
#include "framework/policy/pcbdat_file.h"

#include <cctype>
#include <string>
#include <utility>

#include "framework/conversation/macros.h"
#include "framework/base/dosfile.h"
#include "framework/policy/fatal.h"
#include "framework/base/reader.h"
#include "framework/base/config.h"
#include "framework/base/pcbsys.h"
#include "framework/base/session.h"
#include "framework/base/console.h"
#include "framework/base/util.h"
#include "host/fs.h"
#include "host/settings.h"

namespace vorla {
namespace {

std::string upper(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

// The real paths a name is compared with to tell whether it leads to one of the door's own
// programs: the door's configuration file and its directory (found once for all the names).
struct door_program_paths {
  std::string config;
  std::string dir;
};

door_program_paths find_door_program_paths() {
  return {session.config_file.empty() ? std::string() : host_real_path(session.config_file),
          host_real_path(host_current_directory())};
}

// True when a real path leads to one of the door's own programs: a batch file or PROT.DAT in the
// door's directory, or the door's configuration file. The users file, caller log and node
// status file are written and the logoff screen is shown; none of them may be those.
bool names_door_program(const std::string& real, const door_program_paths& door) {
  if (!door.config.empty() && real == door.config) return true;
  const std::size_t cut = real.find_last_of('/');
  if (cut == std::string::npos) return false;
  const std::string dir = cut == 0 ? std::string("/") : real.substr(0, cut);
  const std::string base = upper(real.substr(cut + 1));
  if (dir != door.dir) return false;
  return base.ends_with(".BAT") || base == "PROT.DAT";
}

void refuse_door_programs() {
  const std::pair<std::string_view, std::string_view> files[] = {
      {heap_text(pcbdat.users_file), "users file"},
      {heap_text(pcbdat.caller_log), "caller log"},
      {heap_text(pcbdat.download_security_file), "download security file"},
      {heap_text(pcbdat.node_status_file), "node status file"},
      {heap_text(pcbdat.logoff_file), "logoff screen"},
  };
  const door_program_paths door = find_door_program_paths();
  for (const auto& [name, what] : files) {
    if (name.empty()) continue;
    const std::string real = host_real_path(name);
    if (!names_door_program(real, door)) continue;
    // The file's name goes through a parameter: no macro in it acts.
    macros.param2 = "PCBOARD.DAT names the door's own " + upper(real.substr(real.find_last_of('/') + 1)) +
                    " as its " + std::string(what);
    macros.param2.resize(std::min(macros.param2.size(), macro_param_limit));
    fatal_error("$2$");
  }
}

}  // namespace

std::string pcbdat_path() {
  return host_setting_or("pcboard_dat", path_join(session.system_dir, pcbdat_name));
}

bool pcbdat_available() {
  // Without either setting the system directory is the node directory, which is the host's:
  // a PCBOARD.DAT found there is not the sysop's.
  if (!host_setting_or("pcboard_dat", "").empty()) return true;
  return !host_setting_or("system_dir", "").empty() && dos_exists(pcbdat_path());
}

void read_pcbdat() {
  const std::string path = pcbdat_path();
  openfile(path);
  if (!openfile_ok()) {
    set_current_file(path);
    open_failed(pcbdat_open_code);
  }
  pcbdat_read_lines(pcbdat);
  if (!pcbdat_version_ok(pcbdat.version_line)) console_write_line(pcbdat_version_warning);
  load_default_color();
  closefile();
  pcbdat_finish(pcbdat);
  refuse_door_programs();
  // A host's callers kept apart from PCBoard's own: the setting names the users file.
  const std::string users = host_setting_or("users_file", "");
  if (!users.empty()) savestr(pcbdat.users_file, users);
  door_info.values.seven_bit = pcbsys_seven_bit(door_info.pcbsys);
}

}  // namespace vorla
