// SPDX-License-Identifier: MIT
#include "door/door.h"

#include "framework/base/session.h"
#include "framework/lifecycle/shutdown.h"
#include "framework/lifecycle/startup.h"

namespace vorla {

namespace {
constexpr std::size_t door_name_limit = 20;
}

int door_entry() {
  // Drops a list picked by an earlier entry in the same process.
  door.list_def_name = std::string(no_list_picked);
  door_startup();
  // "Vorla 1.10" is 10 characters, so the cut at 20 matters only for a longer version.
  session.door_name = ("Vorla " + std::string(door_version)).substr(0, door_name_limit);
  welcome_screen();
  main_menu();
  door_exit();
}

}  // namespace vorla
