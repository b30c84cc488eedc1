// SPDX-License-Identifier: MIT
#include "framework/base/filter.h"

#include "framework/base/config.h"

namespace vorla {

// Reads the switch from pcbdat on each call, so a changed setting applies at once.
std::uint8_t filter_char(std::uint8_t c) { return filter_char(c, pcbdat.no_filter); }

}  // namespace vorla
