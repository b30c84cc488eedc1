// SPDX-License-Identifier: MIT
// The sysop's console served on a Unix socket, for doors that run without a terminal: the door
// listens on the socket the `console = socket:PATH` setting names (mode 0600), and the
// `vorla-console SOCKET` client attaches from any terminal. Only a client of the door's own user
// is taken (its peer credentials are checked) and only one at a time; a refused client is told
// why. The door sends the screen model (the rows that changed, the cursor, the bells); the client
// draws it with the same renderers as a local terminal and sends back the keys it decoded, as PC
// key codes, and its terminal's size. Detaching leaves the door running, headless until the next
// attach. The sysop's shell runs on a pseudo-terminal whose bytes the door relays to the client.
//
// The wire: messages of a type byte, a four-byte little-endian payload length and the payload.
//   door to client: 'H' hello (protocol version byte, plain-renderer byte), 'X' refusal (a text;
//     the door closes), 'F' screen frame (below), 'P' / 'E' the shell's start and end, 'R' the
//     shell's output bytes;
//   client to door: 'S' size (rows, columns: two 16-bit numbers), 'K' PC key codes, 'I' terminal
//     bytes for the shell.
//   A frame: rows, columns, cursor row, cursor column (16-bit, 0-based), bells (8-bit), repaint
//     (8-bit), scroll count (16-bit) and that many scrolls (top, bottom, count: 16-bit), row count
//     (16-bit) and that many rows: the row number (16-bit) and `columns` cells (character,
//     attribute).
//
// State: one record inside console_socket.cpp (listening and attached descriptors, the socket's
// path and identity for removing it at the end, the client's size, keys received, output
// waiting). host_console_socket_close is safe to call any number of times.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

#include "host/terminal.h"

namespace vorla {

inline constexpr std::uint8_t console_protocol_version = 1;
inline constexpr std::size_t console_message_limit = 1 << 20;  // longest payload taken

// Message types of the wire.
namespace console_msg {
inline constexpr char hello = 'H', refused = 'X', frame = 'F', shell_start = 'P', shell_end = 'E',
                      shell_output = 'R';
inline constexpr char size = 'S', keys = 'K', shell_input = 'I';
}  // namespace console_msg

// Appends one message to `out`.
void host_console_message(std::string& out, char type, std::string_view payload);

// Takes whole messages from the front of `in`: true with one in `type` and `payload`, false when
// `in` holds no whole message yet. A message longer than the limit sets `bad`.
bool host_console_take_message(std::string& in, char& type, std::string& payload, bool& bad);

// The frame message's payload for a view (every row when `all_rows`, else the dirty ones).
std::string host_console_encode_frame(const host_screen_view& view, bool all_rows);

// A decoded frame: what the client applies to its copy of the screen.
struct host_console_frame {
  int rows = 0, columns = 0, cursor_row = 0, cursor_column = 0, bells = 0;
  bool repaint = false;
  std::vector<host_scroll> scrolls;
  std::vector<std::pair<int, std::vector<host_cell>>> changed_rows;
};

// Decodes a frame payload; false when it is malformed.
bool host_console_decode_frame(std::string_view payload, host_console_frame& frame);

// Starts listening on `path` (a stale socket left by an ended door is replaced; anything else
// there, or a door still serving it, is refused). `plain` is handed to clients as the renderer
// to use. False with `error` set when the console cannot be served.
bool host_console_socket_listen(const std::string& path, bool plain, std::string& error);

// Stops serving: the client is let go, the socket closed and its file removed.
void host_console_socket_close();

// Whether the door serves a socket console.
bool host_console_socket_active();

// Whether a client is attached.
bool host_console_socket_attached();

// Takes a waiting client and reads what the attached one sent, without blocking. Keys go to
// `keys`; returns true when the client's size changed or a client has just attached (the screen
// is to be drawn whole).
bool host_console_socket_poll(std::deque<std::uint8_t>& keys);

// Waits up to timeout_ms (-1: for ever) for a client or its input, or for `also_fd` (>= 0).
void host_console_socket_wait(int timeout_ms, int also_fd);

// The attached client's terminal size (25 by 80 before any client said).
int host_console_socket_rows();
int host_console_socket_columns();

// Sends the view to the attached client; nothing without one.
void host_console_socket_draw(const host_screen_view& view);

// Runs a program on a pseudo-terminal relayed to the attached client and waits for it. Returns
// its exit code (127 when the program cannot be run), 128 + N for signal N, or -1 when there is
// no client or no pseudo-terminal to run it on.
int host_console_socket_run(const std::vector<std::string>& argv);

}  // namespace vorla
