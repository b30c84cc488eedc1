// SPDX-License-Identifier: MIT
// Who the process works as. A tool that root runs on a directory another user owns (from cron,
// say) does its work as that user: it then reads and writes nothing that user could not, so
// files the user put there (links, names of other files) gain nothing by being read as root.
// And what is at a name, looked at without following a link there, for writers that replace
// only the running user's own regular files.
//
// State: none; the switch is the process's own, for good.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "host/fs.h"

namespace vorla {

// What host_become_owner_of did.
struct host_owner_switch {
  enum class outcome {
    unchanged,  // not root, or the directory is root's own: nothing to change
    switched,   // now working as the directory's owner, with no way back to root
    failed,     // root, but the switch could not be made (`error`): the caller must stop
    no_directory,
  };
  outcome result = outcome::unchanged;
  std::string user;  // the owner: the name of its passwd entry, else its number
  bool named = false;  // the owner has a passwd entry
  unsigned uid = 0, gid = 0;  // the owner's user and the group taken
  int error = 0;     // the errno of what failed
};

// When the process runs as root and `dir` (a host path, links followed) is owned by another user:
// takes that user's groups (its passwd entry's group and supplementary groups; for a number with
// no entry, the directory's group alone), group and user, real, effective and saved, and checks
// that root cannot be taken back. Changes nothing otherwise. The current directory stays.
host_owner_switch host_become_owner_of(std::string_view dir);

// The owner of a directory (links followed), or none when it is not one.
std::optional<unsigned> host_directory_owner(std::string_view dir);

// True when the process works as root.
bool host_is_root();

// The name of the user the process works as (its number when it has no passwd entry).
std::string host_user_name();

// What is at a name (resolved as any name is), without following a link at its last component.
struct host_name_status {
  bool exists = false;
  bool link = false;
  bool regular = false;
  bool own = false;  // owned by the user the process works as
  host_file_id id;
};
host_name_status host_name_status_of(std::string_view name);

}  // namespace vorla
