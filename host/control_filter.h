// SPDX-License-Identifier: MIT
// Bytes from another program on their way to the sysop's terminal, with the terminal's control
// strings taken out: operating-system commands (ESC ], which set titles, write the clipboard or
// name files), device control strings (ESC P), application program commands (ESC _), privacy
// messages (ESC ^) and start-of-string (ESC X) are dropped whole, up to their string terminator
// (ESC \, BEL, or CAN and SUB, which abort them). Eight-bit C1 controls, raw or encoded in UTF-8
// (C2 80 ... C2 9F), are dropped too, the string introducers among them starting a dropped
// string. Everything else passes unchanged: text, C0 controls, CSI sequences and the other
// escape sequences a shell's programs use to draw.
//
// State: the filter record carries what a piece ends in the middle of (an ESC, a UTF-8 lead
// byte, a string being dropped), so the output is the same however the bytes are split.
#pragma once

#include <string>
#include <string_view>

namespace vorla {

struct host_control_filter {
  enum class mode : unsigned char { text, escape, string, string_escape };
  mode at = mode::text;
  int continuation = 0;  // UTF-8 continuation bytes still expected by the last lead byte
  bool after_c2 = false;  // the last byte was a C2 lead held back (it may start an encoded C1)
  bool operator==(const host_control_filter&) const = default;
};

// The bytes of `in` that may reach the terminal, given what came before (`f` carries it on).
std::string host_filter_controls(host_control_filter& f, std::string_view in);

// A text from elsewhere made safe to print as one line on a terminal: every byte below 32,
// 127 and every byte above 127 becomes '?'.
std::string host_printable_text(std::string_view text);

}  // namespace vorla
