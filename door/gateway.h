// SPDX-License-Identifier: MIT
// The C command, opt-in with the `gateway` setting: a caller connects from the door to a board of
// the picked list and comes back. The caller names the board (part of its NAME field, matched by
// the search rule); the door connects only to the address and port that board's record holds,
// never to anything typed, and only to ports `gateway_ports` allows. Then it relays: the caller's
// bytes to the board as they came, the board's to the caller under the door's own send hold,
// with telnet spoken to the board (a Raw board gets the bytes as they are). Ctrl-] twice ends the
// relay; so do the board closing, the time limit, the keyboard time-out, the sysop's keys and a
// lost carrier, the last ones as they end a call anywhere in the door.
//
// Settings: gateway (off | on, default off), gateway_security (default 0), gateway_ports (a
// comma-separated list of ports, default any), gateway_timeout (seconds to connect, default 15).
//
// State: none kept between commands; the link itself is host/board_link's.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "door/catalogue.h"
#include "door/dial.h"

namespace vorla {

inline constexpr int gateway_default_timeout_s = 15;
inline constexpr int gateway_most_boards = 9;     // boards a name may match and still be offered
inline constexpr std::uint8_t gateway_escape = 29;  // Ctrl-]: twice in a row brings the caller back

inline constexpr std::string_view gateway_no_board_text = "No board on this list has that name.";
inline constexpr std::string_view gateway_too_many_text =
    "More than 9 boards match; give more of the name.";
inline constexpr std::string_view gateway_back_text = "Back in the Vorla door.";
inline constexpr std::string_view gateway_refused_security_text =
    "Sorry, your security level does not allow that.";

// The gateway settings as read.
struct gateway_settings {
  bool on = false;
  int security = 0;
  bool any_port = true;
  std::vector<int> ports;  // the ports allowed when not any_port (none: a bad list allows none)
  int timeout_s = gateway_default_timeout_s;
  bool operator==(const gateway_settings&) const = default;
};

// The settings from the configuration file and the environment; a value that is not understood
// is reported on the console and taken the safe way (gateway off, no port allowed, 15 s).
gateway_settings read_gateway_settings();

// True when `port` is one the settings allow.
bool gateway_port_allowed(const gateway_settings& settings, int port);

// The boards of the list whose name field holds `typed` (search rule), in list order, at most
// gateway_most_boards + 1 of them; only boards the gateway can reach (telnet or raw, an address).
std::vector<dial_entry> gateway_matches(const list_definition& def, std::string_view typed);

// The C command. Assumes the menu has checked that the setting is on and a dialable list is
// picked; asks for the board, connects, relays, and returns to the menu after "Press (Enter)".
void connect_to_board();

}  // namespace vorla
