// SPDX-License-Identifier: MIT
// Vorla: the BBS-list door. Entry point: the framework's unit initialisation, then the door.
// `vorla --help` and `vorla --version` alone on the command line answer on standard output and
// end with 0; any other single word is a bad command line, answered with the door's own usage.
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "door/door.h"
#include "framework/lifecycle/startup.h"
#include "vorla_version.h"

namespace {

constexpr std::string_view help_text =
    "Usage: vorla CONFIG_FILE SYSTEM_DIR [MODE] [LOCAL]\n"
    "       vorla --help | --version\n"
    "The BBS-list door: a caller picks one of the sysop's lists of boards, searches it, pages\n"
    "through the matches or has them sent by a file-transfer program.\n"
    "\n"
    "  CONFIG_FILE  the door's configuration file (first line: the serial driver; then\n"
    "               name = value settings, see vorla.conf(5)), or NONE\n"
    "  SYSTEM_DIR   the directory of the drop file (PCBOARD.SYS, DOOR32.SYS, DOOR.SYS,\n"
    "               DORINFOn.DEF or CHAIN.TXT), a host path or a DOS path such as C:\\PCB\n"
    "  MODE         mode switches: its first letter the mode (N no time-left warnings, G the\n"
    "               caller log records an automatic end, ...)\n"
    "  LOCAL        the sysop at the console, no caller\n"
    "\n"
    "The door runs in its own directory (VORLA.LST and the lists). Settings may also come from\n"
    "the environment as DUN_<NAME>. Exit status: 0 after a call, 99 when the door cannot run.\n"
    "See vorla(1) and vorla.conf(5).\n";

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2) {
    const std::string_view only = argv[1];
    if (only == "--help") {
      std::fputs(help_text.data(), stdout);
      return 0;
    }
    if (only == "--version") {
      std::fputs(VORLA_VERSION_TEXT("vorla"), stdout);
      return 0;
    }
  }
  std::vector<std::string> params;
  for (int i = 1; i < argc; ++i) params.emplace_back(argv[i]);
  vorla::init_units(params);
  return vorla::door_entry();
}
