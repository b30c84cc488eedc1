// SPDX-License-Identifier: MIT
// The command-line usage text shown when the door is started with too few parameters.
#pragma once

#include <string_view>

namespace vorla {

// The usage lines, each ending in CR LF as the console receives them.
inline constexpr std::string_view usage_text =
    "\r\n"
    "Usage:   PROGRAM CONFIG_FILE SYSTEM_DIR [LOCAL]\r\n"
    "Example: dunmar dunmar.cnf c:\\pcb2 LOCAL\r\n";

}  // namespace vorla
