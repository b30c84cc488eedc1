// PCBOARD.DAT on disk: read once at start-up through the configuration reader, line by line to
// the last line used, into `pcbdat` (framework/base/config.h).
#pragma once

#include <string_view>

namespace vorla {

inline constexpr int pcbdat_open_code = 108;  // open_failed code of PCBOARD.DAT
inline constexpr std::string_view pcbdat_name = "PCBOARD.DAT";

// Reads the system directory's PCBOARD.DAT: the version warning on the local console, every
// setting of the table, the default colour (its sequence written to the local console), the
// node suffix of the caller log, and `seven_bit`. A file that does not open ends the program
// ("[108] Can't open: PATH").
void read_pcbdat();

}  // namespace vorla
