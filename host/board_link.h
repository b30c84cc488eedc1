// SPDX-License-Identifier: MIT
// A connection from the door to a listed board, for a caller who wants to try the board at once:
// the name resolved (IPv4 or IPv6), each address tried in turn within one time limit, then the
// board's bytes taken and the caller's given, with telnet spoken to the board. The door refuses
// every option the board asks for except binary, suppress-go-ahead, echo (the board echoes) and,
// when the door knows it, the caller's terminal type;
// on a raw link the bytes pass as they are.
//
// Nothing here blocks: the connection's descriptor is watched by host_wait (host/wait.h), so a
// wait of the door ends when the board sends, and host_board_write keeps what the kernel does not
// take yet and watches for room.
//
// State: one link record in board_link.cpp, reset by host_board_reset.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace vorla {

// How a wait for the connection goes on: asked between waits, false gives the attempt up.
using host_board_keep_waiting = bool (*)();

// Connects to `address` (a host name or an IP address) at `port` within `timeout_ms`, with
// telnet when `telnet` is set. While it waits it calls keep_waiting (when given) after every wake
// and gives up when that says no. On failure host_board_error says why, in words a caller reads
// ("connection refused", "no answer in 15 s", "host not found", "network unreachable").
// `terminal_type`, when not empty, is what the door answers a board that asks for the caller's
// terminal type; without one that question is refused too.
[[nodiscard]] bool host_board_open(std::string_view address, int port, int timeout_ms, bool telnet,
                                   host_board_keep_waiting keep_waiting,
                                   std::string_view terminal_type = {});

// Why the last host_board_open failed.
const std::string& host_board_error();

// True while a link is open (also after the board closed it, until host_board_close).
bool host_board_is_open();

// Appends what the board sent (telnet commands answered and removed) to `out`, at most about
// `room` bytes from the connection: the bytes appended, 0 when none wait, -1 once the board has
// closed the connection.
[[nodiscard]] int host_board_read(std::string& out, int room);

// Takes the caller's bytes for the board (IAC doubled under telnet; a CR the board has not
// agreed to take as binary goes as CR NUL). What the kernel does not take now is kept and sent
// first. False once the board has closed the connection.
bool host_board_write(const std::uint8_t* data, int size);

// Bytes kept for the board that the kernel has not taken yet.
int host_board_waiting();

// Closes the link and forgets it.
void host_board_close();

// Closes any link and forgets all state (tests start clean).
void host_board_reset();

}  // namespace vorla
