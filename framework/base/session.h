// SPDX-License-Identifier: MIT
// The session state fixed at start-up and read everywhere: who the door is, where PCBoard's
// system directory is, the mode switches of the command line, and the one flag through which
// any module ends the caller's session.
#pragma once

#include <string>
#include <vector>

#include "host/fs.h"

namespace vorla {

struct session_state {
  std::vector<std::string> params;    // the command-line parameters, program name excluded
  std::string door_name = "Halvane";  // up to 20; start-up names the framework, the door itself
  std::string framework_version;      // up to 37
  std::string config_file;            // up to 50; "NONE" means no file
  std::string system_dir;             // up to 50
  char mode_letter = '-';             // '-', 'N', 'R', 'K' (LOCAL), 'G' (Goodbye), or other
  bool no_paging = false;             // third parameter of two characters, 'G' second
  bool local_mode = false;            // last parameter "LOCAL": PCBOARD.SYS neither read nor written
  std::string home_dir;               // the current directory at start-up
  std::string door_dir;               // a copy of home_dir, read by macros and display files
  std::string door_batch_path;        // system_dir joined with "$DOOR.BAT"
  std::string pcbsys_path;            // system_dir joined with "PCBOARD.SYS"
  host_file_id drop_file_id;          // the drop file read at start-up; only it is written back
  std::string comspec_path;           // value of COMSPEC, up to 50
  bool logoff_recorded = false;       // once set, a carrier loss is no longer reported
  bool session_ending = false;        // the session is to end; every wait returns 227
  bool event_handed_off = false;      // the scheduled event went to PCBoard at logoff
  bool operator==(const session_state&) const = default;
};

extern session_state session;

// Back to the values a process starts with.
void session_reset();

}  // namespace vorla
