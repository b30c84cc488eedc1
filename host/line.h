// SPDX-License-Identifier: MIT
// The caller's line: the one connection to the caller, chosen by the `port` setting.
//
//   stdio               the caller on descriptors 0 and 1 (a terminal there is put in raw mode)
//   fd:N                a socket or terminal handed over as descriptor N
//   connect:HOST:PORT   a TCP connection to a host that listens for its door
//   connect:unix:PATH   the same over a Unix socket
//   listen:ADDRESS:PORT waits for one caller to connect (demos and tests)
//   anything else       a terminal device path: a serial port, a modem, a pty
//
// Terminals are put in raw mode without touching their speed or character format and are
// restored when the line closes, when the process exits and when it crashes. Settings `telnet`
// (on/off; on by default for listen:) and `charset` (cp437/utf8) choose what the codec of
// host/line_codec.h does to the bytes.
//
// Nothing here blocks for long and nothing runs on its own: the serial driver above calls in
// whenever it services the port, and sleeps in host_wait (host/wait.h), where the line's
// descriptor is watched while the line is open and usable.
//
// Hang-up: carrier is DCD on a line with modem signals, otherwise the end of the connection
// (end of file, EIO, POLLHUP, EPIPE, a reset) and, on every line, SIGHUP, SIGPIPE or SIGTERM
// (host/signals.h). Once the line is known to be gone it stays gone: reads and writes return
// host_line_hung_up and the descriptor is no longer watched.
//
// State: one record in line.cpp, with the saved terminal modes kept apart where a signal
// handler can reach them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace vorla {

// What host_line_read and host_line_write return when the caller is gone.
inline constexpr int host_line_hung_up = -1;

// Opens the line that `port` names, with the `telnet` and `charset` settings. A line already
// open is closed first. On failure host_line_error says why and no line is open.
[[nodiscard]] bool host_line_open(std::string_view port);

// The CTS handshake of a serial line (a terminal with modem signals): on, the kernel sends only
// while the modem raises CTS (CRTSCTS); off, it sends regardless. Applied to the open line at
// once and kept until it closes; other lines are left as they are.
void host_line_set_cts_flow(bool on);
// The CTS rule given for the open line: 1 on, 0 off, -1 none (its terminal as found).
int host_line_cts_flow();

// Why descriptor fd cannot be a caller's line ("descriptor 5 is not open", not a stream socket
// or a terminal, a listening socket), or empty when it can.
std::string host_line_descriptor_problem(int fd);

// Why the last host_line_open failed (empty after a success).
const std::string& host_line_error();

// True while a line is open (also after a hang-up, until host_line_close).
bool host_line_is_open();

// Takes up to `size` door bytes that have arrived (telnet removed, charset decoded): the count,
// 0 when none are waiting (or the line is suspended or not open), host_line_hung_up when the
// caller is gone.
[[nodiscard]] int host_line_read(std::uint8_t* buffer, int size);

// Hands the kernel as many of `size` door bytes as it takes now, without waiting: the count
// taken (a byte whose line form went out only in part counts as taken: its rest is kept and
// sent first next time), 0 when the kernel takes nothing now, host_line_hung_up when the
// caller is gone.
[[nodiscard]] int host_line_write(const std::uint8_t* data, int size);

// Makes host_wait also end when the line can take output again (on), or stop doing so (off).
// Turn it on only while bytes wait that the line refused.
void host_line_watch_output(bool on);

// The line bytes accepted but not yet sent towards the caller: the kernel's send queue
// (TIOCOUTQ on a terminal, SIOCOUTQ on a TCP socket, the unread bytes of a pipe; on a Unix
// socket the payload of the sends the peer has not read) plus bytes kept here. 0 where the
// kernel cannot tell, as on a pty.
int host_line_outq();

// Makes the line's readiness for output (what host_line_watch_output waits for) mean "at most
// `bytes` door bytes still queued for the caller", sent in writes of about `piece` bytes, where
// the kernel can be told so: on a Unix stream socket its send buffer is sized to it (the kernel
// reports room once a quarter of the buffer is in use). True when the line now does; false where
// it cannot (TCP, terminals, pipes): there room means only that a write would be taken. The size
// found is put back while a transfer program has the line and when the line closes.
bool host_line_set_room_mark(int bytes, int piece);

// The most line bytes one door byte becomes: 1 on a raw line, more with telnet (a doubled 255)
// or UTF-8.
int host_line_bytes_per_byte();

// Throws away output not yet sent, where the kernel allows (terminals).
void host_line_discard_output();

// Throws away input that has arrived and not been read.
void host_line_discard_input();

// True while the caller is there: DCD on a line with modem signals, else the connection is
// up; false after any hang-up signal, and false when no line is open.
bool host_line_carrier();

// True when the line has modem control signals (DCD, DTR: a real serial port).
bool host_line_has_modem_signals();

// Drops DTR, which makes a modem hang up. A line without modem signals is hung up for good:
// a socket is shut down, other descriptors are closed.
void host_line_dtr_low();

// Raises DTR and RTS again (a line without modem signals stays as it is).
void host_line_dtr_high();

// The descriptor input arrives on (-1 when no line is open).
int host_line_fd();

// Lends the line to a transfer program: sends what is kept here (for at most a second), stops
// watching the line, makes its descriptors blocking and stops all telnet and charset work.
// Until host_line_resume, reads and writes return 0 and the door reads nothing.
void host_line_suspend();

// Takes the line back after host_line_suspend: descriptors non-blocking again where the line
// owns them, terminal modes re-applied, half-received characters forgotten.
void host_line_resume();

// True between host_line_suspend and host_line_resume.
bool host_line_is_suspended();

// Input bytes pass the codec exactly as they came (on: no telnet line-end folding, no charset
// decoding; telnet commands are still answered and removed), or as usual again (off). For a
// relay of the caller's bytes to another system.
void host_line_set_transparent_input(bool on);

// True when a transfer program on this line must have its bytes carried through the telnet
// codec: telnet is on and the caller is still there (see host_line_suspend_for_relay).
bool host_line_wants_relay();

// Lends the line to a transfer program that the door relays for: as host_line_suspend, except
// that the descriptors stay non-blocking and the telnet session goes on through
// host_line_relay_read and host_line_relay_write, which alone move bytes until
// host_line_resume.
void host_line_suspend_for_relay();

// Reads what the caller sent for the program: telnet commands are answered and removed, every
// other byte is appended to `out` exactly as it came (no line-end folding, no charset). Returns
// the line bytes read (at most `room`), 0 when none are waiting, host_line_hung_up when the
// caller is gone.
[[nodiscard]] int host_line_relay_read(std::string& out, int room);

// Takes the program's bytes for the caller with every 255 doubled: `size` when no earlier bytes
// were waiting (what the kernel does not take now is kept and sent first), 0 while they still
// wait, host_line_hung_up when the caller is gone. A size of 0 only sends what is kept.
[[nodiscard]] int host_line_relay_write(const std::uint8_t* data, int size);

// True while relayed bytes wait that the kernel has not taken yet.
bool host_line_relay_waiting();

// The raw descriptors of the line for a child's standard input and output.
struct host_line_descriptors {
  int input = -1;
  int output = -1;
};
host_line_descriptors host_line_raw_descriptors();

// Restores terminal modes and closes what the line opened (descriptors handed over stay open).
void host_line_close();

// Puts the saved terminal modes back at once; async-signal-safe (the crash handler calls it).
void host_line_restore_modes_now();

// Hangs the caller up at once, for a process that ends without its closing sequence: the
// terminal modes put back, DTR dropped on a line with modem signals, a socket shut down, and
// the door's descriptors on a terminal or pipe (the standard ones on it included) pointed at
// /dev/null. Async-signal-safe, and safe from another thread while the main thread is held in
// the kernel: it reads only a copy of the line's descriptors kept for it. Nothing happens when
// no line is open.
void host_line_hang_up_now();

// The `port` value for COM port 1..8 when no `port` setting is given: the setting `com1` ...
// `com8`, by default /dev/ttyS0 ... /dev/ttyS7. Empty for any other number.
std::string host_com_device(int com_port);

// Closes any open line and forgets all state (tests start clean).
void host_line_reset();

}  // namespace vorla
