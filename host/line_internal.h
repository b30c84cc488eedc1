// SPDX-License-Identifier: MIT
// The caller's line, inside: the record shared by line.cpp (opening, modes, carrier, DTR,
// lending the line out) and line_io.cpp (reading, writing, the send queue).
#pragma once

#include <termios.h>

#include <array>
#include <cstdint>
#include <deque>
#include <string>

#include "host/line_codec.h"

namespace vorla {

enum class line_fd_kind { socket, tty, fifo, other };

inline constexpr int line_max_piece = 4096;  // bytes handed to the kernel in one call

// One send on a Unix stream socket: its payload and what the kernel counts for it (the kernel
// counts buffer memory, not bytes, in its send queue).
struct line_sent_piece {
  int bytes = 0;
  int kernel_size = 0;
  bool operator==(const line_sent_piece&) const = default;
};

struct line_state {
  bool open = false;
  int in_fd = -1;
  int out_fd = -1;
  line_fd_kind in_kind = line_fd_kind::other;
  line_fd_kind out_kind = line_fd_kind::other;
  bool owns_fds = false;     // opened by the line: non-blocking throughout, closed at close
  bool unix_stream = false;  // out_fd is a Unix stream socket
  bool modem = false;        // the terminal has modem control signals
  int cts_flow = -1;         // CTS handshake on such a terminal: 1 on, 0 off, -1 as found
  bool hung = false;         // the caller is gone for good
  bool suspended = false;    // lent to a transfer program
  bool relaying = false;     // ... whose bytes the door carries through the telnet codec
  bool output_watched = false;
  line_codec codec;
  std::string pending_out;  // line bytes taken from the door that the kernel has not taken yet
  std::string pending_in;   // decoded bytes a read had no room for
  std::string scratch;      // reused buffer for encoding and decoding
  std::deque<line_sent_piece> unix_sent;      // sends the peer may not have read, oldest first
  std::array<int, line_max_piece + 1> unix_sizes{};  // kernel size of a send by its payload
  int probe_fds[2] = {-1, -1};  // a private socket pair that measures those sizes
  int sndbuf_found = -1;        // the send buffer as the line found it (-1: left as found)
  int sndbuf_set = -1;          // the send buffer asked for by the room mark (-1: none)
  std::string error;
};

extern line_state line;

// The modes a terminal of the line runs in: raw, with its speed, character size, parity and
// stop bits as they were found; on a terminal with modem signals CLOCAL set (the door watches
// DCD itself) and the kernel's CTS handshake (CRTSCTS) as `cts_flow` says.
termios line_raw_mode(const termios& found, bool modem, int cts_flow);

// Marks the caller as gone: nothing is watched or read any more.
void line_mark_hung_up();

// True when the caller is gone (also after a hang-up signal, which it records).
bool line_gone();

// Tries once to hand the kernel the kept line bytes: false when the caller is gone.
bool line_flush_pending();

// Drops what the line knows about unread Unix socket sends.
void line_forget_sends();

// Puts the send buffer back as found (a transfer program, the host after the door), or applies
// the room mark's size again (found: false).
void line_send_buffer(bool found);

}  // namespace vorla
