// SPDX-License-Identifier: MIT
// PCBOARD.DAT on disk: read once at start-up through the configuration reader, line by line to
// the last line used, into `pcbdat` (framework/base/config.h).
#pragma once

#include <string>
#include <string_view>

namespace vorla {

inline constexpr int pcbdat_open_code = 108;  // open_failed code of PCBOARD.DAT
inline constexpr std::string_view pcbdat_name = "PCBOARD.DAT";

// PCBOARD.DAT's path: the `pcboard_dat` setting, else the system directory's PCBOARD.DAT.
std::string pcbdat_path();

// True when a PCBOARD.DAT is to be read with a drop file other than PCBOARD.SYS: the
// `pcboard_dat` setting names one (whose absence is then reported), or the `system_dir`
// setting names a directory that has one. The node directory is the host's: a PCBOARD.DAT
// there is never read.
bool pcbdat_available();

// Reads PCBOARD.DAT (pcbdat_path): the version warning on the local console, every
// setting of the table, the default colour (its sequence written to the local console), the
// node suffix of the caller log, and `seven_bit`. A file that does not open ends the program
// ("[108] Can't open: PATH"); one whose users file, caller log, download security file, node
// status file or logoff screen is one of the door's own programs (a batch file or PROT.DAT in
// its directory, its configuration file) ends it naming that file. The `users_file` setting,
// when set, names the users file in place of PCBOARD.DAT's line.
void read_pcbdat();

}  // namespace vorla
