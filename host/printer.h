// SPDX-License-Identifier: MIT
// The printer: PCBoard's printer port N is a device or file on the host, named by the `printer`
// setting, else /dev/lpN-1. The device is opened on the first write and kept open; a write that
// fails, or that the device does not take within printer_timeout_ms, is a printer time-out.
//
// State: one record in printer.cpp (the open descriptor and the port it belongs to).
#pragma once

#include <string_view>

namespace vorla {

inline constexpr int printer_timeout_ms = 1000;  // a blocked printer counts as timed out

// Writes the bytes to printer port `port` (1 and up). False on a time-out or when the device
// cannot be opened or written; true when every byte was taken.
[[nodiscard]] bool host_printer_write(int port, std::string_view bytes);

// Closes the device (tests, and a change of the `printer` setting).
void host_printer_reset();

}  // namespace vorla
