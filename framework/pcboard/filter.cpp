/*
 * Filters one character according to the loaded configuration's no_filter setting.
 */
#include "framework/pcboard/filter.h"

#include "framework/pcboard/config.h"

namespace vorla {

std::uint8_t filter_char(std::uint8_t c) { return filter_char(c, pcbdat.no_filter); }

}  // namespace vorla
