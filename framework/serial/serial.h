// SPDX-License-Identifier: MIT
// The caller's serial line: port selection, the two drivers over the host line (host/line.h),
// and the operations the input and output layers use.
//
// The "interrupt" driver keeps a receive ring and a transmit ring of 3000 bytes each. Its
// receive step (pause on `xoff_char`, resume on any byte, Ctrl-K flush, 227 dropped, a full ring
// dropping) and its transmit step (ring to the host line) run whenever the port is serviced: at
// every send, poll, key wait and idle time slice. The "BIOS" driver sends each byte straight to
// the line, reads a byte only when asked, and knows no pause, no Ctrl-K and no seven-bit mode.
//
// The transmit backlog is what the rings still hold plus what the kernel still holds for the
// caller where the host can tell, so the 2400-byte hold and a Ctrl-K flush mean the same over a
// socket as over a UART. Once the line is gone nothing waits on it: queued output is discarded
// and a fetch returns 227.
//
// State: one record (`serial`), reset by serial_reset. While `com_port` is 0 every operation is
// a silent no-op and com_ready is false.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace vorla {

inline constexpr int serial_ring_size = 3000;
inline constexpr std::uint8_t com_carrier_lost = 227;  // a fetch's answer once the carrier drops
inline constexpr std::uint8_t xoff_pause = 19;         // Ctrl-S: the pause character while sending
inline constexpr std::uint8_t xoff_none = 255;         // no pause character (key waits)
inline constexpr std::uint8_t ctrl_k = 11;             // the caller's output abort
inline constexpr int send_hold_above = 2700;  // com_send waits while more bytes are queued...
inline constexpr int send_hold_until = 2400;  // ...until no more than this many are
// A line that drains slower keeps only what it drains in a quarter of a second queued, and never
// less than this: the bound of every hold follows the line's measured rate (send_hold_until at
// most).
inline constexpr int send_hold_least = 240;
inline constexpr int send_hold_time_ms = 250;
inline constexpr int port_never_opened = 65535;  // port_base before a port was opened

// A ring of bytes: they go in at `head` and come out at `tail`; both run 1 to 3000 and an index
// of 3000 wraps to 1.
struct serial_ring {
  std::array<std::uint8_t, serial_ring_size> bytes{};
  int head = 1;
  int tail = 1;
  int count = 0;
  bool operator==(const serial_ring&) const = default;
};

struct serial_state {
  int com_port = 0;                     // 1..8, 0 for none
  int port_base = port_never_opened;    // the UART's I/O base (kept for the record: the host line
                                        // stands in for the UART)
  int port_irq = 0;                     // 0..7
  int irq_vector = 0;                   // 8 + port_irq
  int irq_mask = 0;                     // 1 shifted left by port_irq
  bool use_bios = true;                 // the BIOS driver; com_close selects it again
  serial_ring rx_ring;
  serial_ring tx_ring;
  std::uint8_t xoff_char = xoff_pause;  // the key input layer sets xoff_none while it waits
  bool tx_paused = false;               // xoff_char arrived: nothing is transmitted
  bool tx_refused = false;              // the line refused bytes of the ring's last write
  bool tx_busy = false;                 // a service of the port is running (no re-entry)
  bool handler_installed = false;       // the port is serviced after every idle slice
  bool line_opened = false;             // com_open opened the host line
  bool line_failed = false;             // the configured line could not be opened: no carrier
  bool line_gone = false;               // the caller hung up: nothing waits on the line any more
  int kernel_bound = 0;                 // the most the kernel can hold for the caller: its count
                                        // when last asked plus what the line took since
  int line_bytes_per_byte = 4;          // the most line bytes a door byte becomes
  // Gathering: com_send queues, and the ring goes to the line in few writes.
  int gathered = 0;                     // bytes queued since the ring was last handed to the line
  std::int64_t gather_started_ms = 0;   // when the first of them was queued (cheap clock)
  std::int64_t heard_ms = 0;            // when the caller's side was last read (cheap clock)
  std::int64_t carrier_looked_ms = -1;  // when the line was last asked for its carrier (cheap clock)
  // Holds and drains, and a caller who takes nothing.
  bool holding = false;                 // a hold or drain waits: output made meanwhile (the
                                        // sysop's keys, a time-out's message) does not hold again
  bool stalling = false;                // the last hold gave way with the queue unmoved: its
                                        // stall time goes on counting in the next one
  std::int64_t moved_ms = 0;            // when the queue was last seen to move
  std::int64_t queued_total = 0;        // bytes ever queued, less what a flush threw away...
  std::int64_t drained_seen = 0;        // ...and of those, the most seen gone to the caller
  int hold_first_us = 200;              // a hold's first timed sleep: halved while one sleep is
                                        // enough, doubled while it is not
  // The bound in time: holds keep at most hold_until queued (com_send's own hold starts above
  // hold_above), from the rate the line drained at while holds waited on it.
  int hold_until = send_hold_until;
  int hold_above = send_hold_above;
  bool room_told = false;               // the line says when the backlog is down to hold_until
  std::int64_t busy_us = 0;             // time holds waited on a draining line since the bound
  std::int64_t busy_bytes = 0;          // was last set, and the bytes it drained meanwhile
  std::int64_t drain_rate = 0;          // bytes a second the line drained at (0: not measured)
  bool line_fast = false;               // the line drains the specified bound in its time at least
  int stall_ms = 60'000;                // a queue unmoved this long is a lost carrier (0: never)
  bool stalled = false;                 // it was: the caller is taken to be gone
  bool raw_input = false;               // every received byte is kept as it came (a relay)
  bool operator==(const serial_state&) const = default;
};

extern serial_state serial;

// Back to the values the process starts with (closes nothing; tests reset the host line too).
void serial_reset();

// Chooses com_port, port_base, port_irq, irq_vector and irq_mask from the system configuration,
// the session and the environment (COMBASE, COMIRQ), and clears tx_paused.
void com_select_port();

// Selects the port, opens the host line (the `port` setting, else the COM port's device), empties
// the rings and raises DTR; the interrupt driver then services the port on every idle slice.
void com_open();

// Closes the port: the interrupt driver drains first; the host line is closed and `use_bios` is
// true afterwards.
void com_close();

// Queues (interrupt driver) or sends (BIOS driver) up to 255 bytes; sets xoff_char to Ctrl-S.
// Output made inside a hold that finds the ring full loses what does not fit.
void com_send(std::string_view text);

// True when a received byte waits (after servicing the port); false while com_port is 0.
bool com_ready();

// The next received byte, waiting for one; 227 when the carrier is lost (or there is no port).
std::uint8_t com_getc();

// True while the caller's carrier is present.
bool com_carrier();

// Waits until the transmit ring is empty (nothing waits once the line is gone); gives way to a
// caller who takes nothing as com_wait_backlog does.
void com_drain();

// Drops DTR, which hangs the caller up.
void com_dtr_low();

// Raises DTR and RTS.
void com_dtr_high();

// Discards both rings, the local keys typed ahead and the caller's stacked commands, and sets
// line_count to 9000 so that the output pipeline shows "^K" and abandons the current display.
void flush_all();

// When the bytes the caller sent and the door has not read yet hold `byte`, drops them up to
// and including its first place and returns true; the port is serviced first.
bool com_take_through(std::uint8_t byte);

// Services the port once: the receive step, then the transmit step (interrupt driver).
void com_poll();

// Raw input (on): every byte the caller sends is kept as it came, for a relay to another
// system: no pause character, no Ctrl-K flush, 227 kept; the line's telnet line-end folding
// is off too. Off puts the receive rules back.
void com_set_raw_input(bool on);

// Services the port and takes up to `size` received bytes: the count, 0 when none wait.
int com_take_input(std::uint8_t* buffer, int size);

// Bytes still to go to the caller: the transmit ring plus what the kernel holds for the caller.
int com_tx_backlog();

// Services the port and waits until the backlog is at most `limit` bytes (and at most the line's
// bound in time, hold_until) or the line is gone. It looks once, then sleeps until the line says
// there is room (where it can: a Unix socket whose send buffer is sized to the bound) or, where
// it cannot or room came without the backlog down to the limit, about as long as the excess
// takes to drain at the rate it drains; the caller's keys and signals end every sleep. It gives way to a
// caller who takes nothing: the sysop's keys act, the time limit and the keyboard time-out end
// the session (through the layer hook), and a queue that has not moved for `stall_ms` is a lost
// carrier, after which what is queued is thrown away. A hold inside a hold returns at once.
void com_wait_backlog(int limit);

// Hands the line what com_send gathered in the ring (the interrupt driver queues and sends in
// few writes: when enough has gathered, after a few milliseconds, at every hold and before every
// wait). Nothing happens while output is paused or the line is gone.
void com_flush_output();

}  // namespace vorla
