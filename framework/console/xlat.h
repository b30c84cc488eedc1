// Command translation: `xlat` gives the first word of the caller's latest answer the meaning the
// sysop's translation file assigns it, right after the answer was read. The answer lives in the
// command-stacking state (cmdline); on return cmdline holds the (possibly translated) word, a
// blank and the rest of the answer, ready for get_command.
//
// State: none of its own.
#pragma once

#include <cstddef>
#include <string_view>

namespace vorla {

inline constexpr std::size_t xlat_name_limit = 50;

// Applies the translation file `name` to the first word of cmdline; with no such file the answer
// passes unchanged apart from its first delimiter becoming a blank.
void xlat(std::string_view name);

}  // namespace vorla
