// SPDX-License-Identifier: MIT
#include "framework/serial/serial.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>

#include "framework/base/shared.h"
#include "framework/base/config.h"
#include "framework/base/pcbsys.h"
#include "framework/base/console.h"
#include "framework/base/hooks.h"
#include "framework/base/session.h"
#include "framework/base/util.h"
#include "host/line.h"
#include "host/clock.h"
#include "host/settings.h"
#include "host/signals.h"
#include "host/wait.h"

namespace vorla {

serial_state serial;

namespace {

// Where a COM port's UART sits when the environment says nothing.
struct port_default {
  int base;
  int irq;
};
inline constexpr port_default port_defaults[] = {
    {1016, 4},  // COM1 3F8h
    {760, 3},   // COM2 2F8h
    {1000, 4},  // COM3 3E8h
    {744, 3},   // COM4 2E8h
    {0, 0},     // COM5: only from COMBASE and COMIRQ
    {0, 0},     // COM6: the same
    {744, 5},   // COM7 2E8h
    {1000, 5},  // COM8 3E8h
};
inline constexpr int com_port_max = 8;
static_assert(std::size(port_defaults) == com_port_max);

inline constexpr int irq_max = 7;               // lines of the first interrupt controller
inline constexpr std::size_t send_max = 255;     // bytes of one com_send
inline constexpr int read_piece = 4096;         // bytes taken from the line in one read
inline constexpr int reads_per_service = 4;     // pieces one service takes at most
inline constexpr std::uint8_t seven_bit_mask = 0x7f;
// Gathering output: the ring goes to the line once this much has gathered, or once its oldest
// byte has waited this long, whichever comes first (and at every hold and before every wait).
// These three run on the cheap clock (host_coarse_ms), so they hold to within its tick.
inline constexpr int gather_bytes = 1200;
inline constexpr std::int64_t gather_ms = 5;
inline constexpr int clock_look_bytes = 256;  // gathered bytes between looks at the clock
inline constexpr std::int64_t hear_every_ms = 5;    // a run of sends reads the caller this often
inline constexpr std::int64_t carrier_look_ms = 5;  // the line asked for its carrier at most this
                                                    // often between signs of its end
// A hold's sleeps: while the backlog drains, the time its excess takes at the rate it drained
// at, between these; while it does not, twice as long each time up to the longest.
inline constexpr std::int64_t hold_sleep_min_us = 10;
inline constexpr std::int64_t hold_sleep_max_us = 1000 * give_up_slice_ms;
// The bound in time is set again once holds have waited this long on the line in all: long
// enough that a line whose reader takes bytes in bursts still shows its rate.
inline constexpr std::int64_t rate_window_us = 100'000;
inline constexpr std::int64_t fast_proof_bytes = 4 * send_hold_until;
inline constexpr int hold_first_min_us = 10;
inline constexpr int hold_first_max_us = 1000;
inline constexpr int default_stall_seconds = 60;
inline constexpr int stall_seconds_max = 24 * 3600;
inline constexpr int kernel_bound_max = 1 << 30;
static_assert(send_hold_above + static_cast<int>(send_max) <= serial_ring_size);

int next_index(int index) { return index == serial_ring_size ? 1 : index + 1; }

void ring_empty(serial_ring& ring) {
  ring.head = 1;
  ring.tail = 1;
  ring.count = 0;
}

void ring_put(serial_ring& ring, std::uint8_t byte) {
  ring.bytes[static_cast<std::size_t>(ring.head - 1)] = byte;
  ring.head = next_index(ring.head);
  ++ring.count;
}

// Puts the bytes in at `head`, in the ring's two runs; the caller has made room for them.
void ring_put_all(serial_ring& ring, std::string_view text) {
  while (!text.empty()) {
    const std::size_t run =
        std::min(text.size(), static_cast<std::size_t>(serial_ring_size - ring.head + 1));
    std::memcpy(&ring.bytes[static_cast<std::size_t>(ring.head - 1)], text.data(), run);
    ring.head += static_cast<int>(run);
    if (ring.head > serial_ring_size) ring.head -= serial_ring_size;
    ring.count += static_cast<int>(run);
    text.remove_prefix(run);
  }
}

std::uint8_t ring_take(serial_ring& ring) {
  const std::uint8_t byte = ring.bytes[static_cast<std::size_t>(ring.tail - 1)];
  ring.tail = next_index(ring.tail);
  --ring.count;
  return byte;
}

// The port's number from PCBoard's configuration when it names one.
int configured_port() {
  const int port = pcbdat.com_port;
  return port >= 1 && port <= com_port_max ? port : 0;
}

// An environment variable's digits as a number; 0 when unset or without digits.
int env_digits(std::string_view name) {
  const std::optional<std::string> value = host_getenv(name);
  return value ? int_value(*value) : 0;
}

bool line_usable() { return serial.line_opened && !serial.line_gone; }

// The line took `bytes` more: the kernel may now hold that much more for the caller.
void note_taken(int bytes) {
  serial.kernel_bound = std::min(serial.kernel_bound + bytes * serial.line_bytes_per_byte,
                                 kernel_bound_max);
}

// Notes a backlog just counted: when more of what was queued has gone than ever seen before
// (or nothing is left), the queue moved.
void note_backlog(int backlog) {
  const std::int64_t drained = serial.queued_total - backlog;
  if (backlog == 0 || drained > serial.drained_seen) {
    serial.drained_seen = std::max(serial.drained_seen, drained);
    serial.moved_ms = host_monotonic_ms();
  }
}

// The backlog counted now, which also tightens the bound on the kernel's part.
int measured_backlog() {
  const int queued = host_line_outq();
  serial.kernel_bound = queued;
  const int backlog = serial.tx_ring.count + queued;
  note_backlog(backlog);
  return backlog;
}

// True when more than `limit` bytes wait to go; asks the kernel only when the bound says it
// might be so.
bool backlog_above(int limit) {
  if (serial.com_port == 0 || !line_usable()) return false;
  if (serial.tx_ring.count + serial.kernel_bound <= limit) return false;
  return measured_backlog() > limit;
}

// Waits end when the line has room for more only while it refused bytes of the ring (or, with
// `room`, for a hold that waits for the line's word of room).
void watch_refused(bool room = false) {
  host_line_watch_output(room || (serial.tx_refused && serial.tx_ring.count > 0 &&
                                  !serial.tx_paused && line_usable()));
}

// The caller is gone: what is queued can never be sent, so it is thrown away.
void lose_line() {
  serial.line_gone = true;
  serial.kernel_bound = 0;
  serial.gathered = 0;
  ring_empty(serial.tx_ring);
  serial.tx_refused = false;
  serial.tx_paused = false;
  host_line_watch_output(false);
}

// Rules for one byte from the caller, the first that applies deciding.
void receive_byte(std::uint8_t byte) {
  if (serial.raw_input) {
    if (serial.rx_ring.count < serial_ring_size) ring_put(serial.rx_ring, byte);
  } else if (serial.tx_paused) {
    serial.tx_paused = false;  // any byte resumes output and is not kept
  } else if (byte == serial.xoff_char && byte != xoff_none) {
    serial.tx_paused = true;
  } else if (byte == ctrl_k) {
    flush_all();
  } else if (byte == com_carrier_lost || serial.rx_ring.count >= serial_ring_size) {
    // A 227 would read as a lost carrier; a full ring has no room.
  } else {
    ring_put(serial.rx_ring, byte);
  }
}

// Takes what the caller sent, piece by piece, each byte through the receive rules.
void receive_step() {
  serial.heard_ms = host_coarse_ms();
  std::array<std::uint8_t, read_piece> piece;
  for (int i = 0; i < reads_per_service && line_usable(); ++i) {
    const int got = host_line_read(piece.data(), read_piece);
    if (got == host_line_hung_up) {
      lose_line();
      return;
    }
    for (int k = 0; k < got; ++k) receive_byte(piece[static_cast<std::size_t>(k)]);
    if (got < read_piece) return;
  }
}

// The next `count` bytes of the ring from its tail in one piece: the ring itself where they lie
// in one run, else copied together into `joined`, so that a write never splits at the ring's end.
const std::uint8_t* ring_front(const serial_ring& ring, int count,
                               std::array<std::uint8_t, serial_ring_size>& joined) {
  const int first = serial_ring_size - ring.tail + 1;
  const std::uint8_t* tail = &ring.bytes[static_cast<std::size_t>(ring.tail - 1)];
  if (count <= first) return tail;
  std::memcpy(joined.data(), tail, static_cast<std::size_t>(first));
  std::memcpy(joined.data() + first, ring.bytes.data(), static_cast<std::size_t>(count - first));
  return joined.data();
}

// Hands the line as much of the transmit ring as it takes now, in one write where it can; while
// output is paused nothing goes.
void transmit_step(int most = serial_ring_size) {
  serial_ring& tx = serial.tx_ring;
  const int keep = std::max(tx.count - most, 0);  // bytes left gathered for the next write
  serial.gathered = keep;
  serial.gather_started_ms = keep > 0 ? host_coarse_ms() : 0;
  std::array<std::uint8_t, serial_ring_size> joined;
  while (tx.count > keep && !serial.tx_paused && line_usable()) {
    const int run = tx.count - keep;
    const int put = host_line_write(ring_front(tx, run, joined), run);
    if (put == host_line_hung_up) {
      lose_line();
      return;
    }
    tx.tail += put;
    if (tx.tail > serial_ring_size) tx.tail -= serial_ring_size;
    tx.count -= put;
    note_taken(put);
    if (put < run) break;
  }
  // Waits end when the line can take more, but only while it refuses bytes handed to it (not
  // for the part gathering kept back on purpose).
  serial.tx_refused = tx.count > keep;
  watch_refused();
}

// The BIOS driver's poll: takes what has arrived into the receive ring as it is; a full ring
// drops bytes, and 227 is dropped so that it never reads as a lost carrier.
void bios_poll() {
  if (serial.com_port == 0 || !line_usable()) return;
  std::array<std::uint8_t, read_piece> piece;
  const int got = host_line_read(piece.data(), read_piece);
  if (got == host_line_hung_up) {
    lose_line();
    return;
  }
  for (int k = 0; k < got; ++k) {
    const std::uint8_t byte = piece[static_cast<std::size_t>(k)];
    if ((byte != com_carrier_lost || serial.raw_input) && serial.rx_ring.count < serial_ring_size) {
      ring_put(serial.rx_ring, byte);
    }
  }
}

// What runs after every idle slice once the port is open.
void idle_service() {
  if (serial.use_bios) {
    bios_poll();
  } else {
    com_poll();
  }
}

// The BIOS driver's send: every byte goes straight to the line, waiting while it takes none;
// a line without carrier that takes nothing gets nothing more.
void bios_send(std::string_view text) {
  const auto* data = reinterpret_cast<const std::uint8_t*>(text.data());
  int left = static_cast<int>(text.size());
  while (left > 0 && line_usable()) {
    const int put = host_line_write(data, left);
    if (put == host_line_hung_up) {
      lose_line();
      break;
    }
    data += put;
    left -= put;
    note_taken(put);
    if (left == 0) break;
    if (put == 0 && !host_line_carrier()) break;
    host_line_watch_output(true);
    give_up_time();
  }
  host_line_watch_output(false);
}

std::uint8_t bios_getc() {
  for (;;) {
    bios_poll();
    if (serial.rx_ring.count > 0) return ring_take(serial.rx_ring);
    if (!com_carrier()) return com_carrier_lost;
    give_up_time();
  }
}

// Hands the line the gathered ring (at most `most` bytes of it) unless a service of the port
// is running.
void transmit_now(int most = serial_ring_size) {
  if (serial.tx_busy || serial.tx_ring.count == 0) return;
  serial.tx_busy = true;
  transmit_step(most);
  serial.tx_busy = false;
}

// Hands the line the whole gatherings of `bytes` of the ring, keeping a part one for the next:
// writes of one size, which the line's accounting of a Unix socket learns once.
// The bytes handed on (0 when no whole gathering waited).
int transmit_whole_gatherings(int bytes) {
  if (bytes < gather_bytes) return 0;
  const int before = serial.tx_ring.count;
  transmit_now(bytes - bytes % gather_bytes);
  return before - serial.tx_ring.count;
}

// The stall setting: seconds a queue may stand still before the caller counts as gone.
int stall_setting_ms() {
  const std::string text = host_setting_or("send_stall", std::to_string(default_stall_seconds));
  const int seconds = std::clamp<int>(digits_value(text), 0, stall_seconds_max);
  return seconds * 1000;
}

// Starts the clock of a hold or drain: from now, unless the last one gave way unmoved.
void hold_begin() {
  serial.holding = true;
  if (!serial.stalling) serial.moved_ms = host_monotonic_ms();
  serial.stalling = true;
}

// Ends a hold; one that ended with the caller taking output stops the stall clock.
void hold_end(bool caller_kept_up) {
  serial.holding = false;
  if (caller_kept_up) serial.stalling = false;
}

// True when a hold or drain must give way. A queue unmoved for the stall time means the caller
// is gone: the line counts as lost and what is queued is thrown away. Otherwise the layer above
// looks at the sysop's keys, the time limit and the keyboard time-out; a session that ends while
// the hold waits ends the hold.
bool hold_gives_way(bool was_ending) {
  const std::int64_t stalled = host_monotonic_ms() - serial.moved_ms;
  if (serial.stall_ms > 0 && stalled >= serial.stall_ms) {
    serial.stalled = true;
    lose_line();
    return true;
  }
  send_held(stalled);
  return session.session_ending && !was_ending;
}

// The hold's sleep before its next look: while the backlog went down since the last look, the
// time the bytes above the limit take to leave at that rate; while it did not, twice the last,
// but never longer than they take at the rate the line is known to drain at (a line read a few
// bytes at a time can show no progress for a while: a Unix socket counts a send until it is
// read whole).
std::int64_t hold_sleep_us(int drained, std::int64_t spent_us, int excess, std::int64_t& idle_us) {
  std::int64_t sleep = 0;
  if (drained > 0) {
    idle_us = serial.hold_first_us;
    sleep = excess * std::max<std::int64_t>(spent_us, 1) / drained;
  } else {
    sleep = idle_us;
    idle_us = std::min(idle_us * 2, hold_sleep_max_us);
  }
  if (serial.drain_rate > 0) {
    sleep = std::min<std::int64_t>(sleep, std::int64_t{excess} * 1'000'000 / serial.drain_rate);
  }
  return std::clamp<std::int64_t>(sleep, hold_sleep_min_us, hold_sleep_max_us);
}

// One look of a hold after its pause: the port serviced (the caller's side only when the wait
// says it sent something, or every few milliseconds), whole gatherings of the ring handed on,
// the backlog counted. A part gathering stays for the next: handing it on now would cost the
// line a write (and a fast reader a wake-up) for a few bytes while the line still has plenty.
int hold_look(bool woken, bool keeping_part, bool just_counted = false) {
  const bool heard = woken && (!keeping_part || host_wait_input_came());
  if (heard || host_coarse_ms() - serial.heard_ms >= hear_every_ms) {
    idle_service();
  } else if (transmit_whole_gatherings(serial.tx_ring.count) == 0 && just_counted) {
    // Nothing went since the backlog was counted: it is still that count.
    return serial.tx_ring.count + serial.kernel_bound;
  }
  return com_tx_backlog();
}

// Whether holds under the bound `until` keep a part gathering back: under the interrupt driver,
// once the line is known to be fast (its measured rate keeps the specified bound; see
// com_wait_backlog). Until its rate is known a line holds as a slow one may need; a fast line
// shows it within its first few gatherings (fast_proof_bytes drained at least that fast), long
// before a rate window of holds has passed.
//
// The room the line tells of: where holds keep a part back, once no more than the bound less one
// gathering is queued; elsewhere once no more than the bound is.
bool keeps_part(int until) {
  return !serial.use_bios && serial.line_fast && until >= 2 * gather_bytes;
}

bool tell_room(int until) {
  const bool keeps = keeps_part(until);
  return host_line_set_room_mark(keeps ? until - gather_bytes : until,
                                 std::min(until, gather_bytes));
}

// A hold that one sleep ended starts shorter next time; one that needed more, longer.
void adapt_first_sleep(int sleeps) {
  serial.hold_first_us = sleeps <= 1 ? std::max(serial.hold_first_us / 2, hold_first_min_us)
                                     : std::min(serial.hold_first_us * 2, hold_first_max_us);
}

// Notes how long a hold waited on a line that drained all the while and how much it drained;
// once holds have waited long enough in all, the bound becomes what the line drains in a quarter
// of a second at their rate (between the least and the specified bound), and the line is told
// the new bound. Holds on a paused line, or that gave way, are not counted: the line did not
// drain for them.
void note_drain(std::int64_t waited_us, std::int64_t drained) {
  serial.busy_us += waited_us;
  serial.busy_bytes += std::max<std::int64_t>(drained, 0);
  const bool keeping = keeps_part(serial.hold_until);
  const auto drains_the_bound = [](std::int64_t bytes, std::int64_t us) {
    return bytes * 1'000'000 / std::max<std::int64_t>(us, 1) * send_hold_time_ms / 1000 >=
           send_hold_until;
  };
  if (serial.busy_us < rate_window_us) {
    // Early word of a fast line: it has drained enough already, at a pace that keeps the bound.
    if (!serial.line_fast && serial.drain_rate == 0 && serial.busy_bytes >= fast_proof_bytes &&
        drains_the_bound(serial.busy_bytes, serial.busy_us)) {
      serial.line_fast = true;
      serial.room_told = tell_room(serial.hold_until);
    }
    return;
  }
  serial.line_fast = drains_the_bound(serial.busy_bytes, serial.busy_us);
  serial.drain_rate = serial.busy_bytes * 1'000'000 / serial.busy_us;
  serial.busy_us = 0;
  serial.busy_bytes = 0;
  const int until = static_cast<int>(std::clamp<std::int64_t>(
      serial.drain_rate * send_hold_time_ms / 1000, send_hold_least, send_hold_until));
  if (until == serial.hold_until && keeps_part(until) == keeping) return;
  serial.hold_until = until;
  serial.hold_above = until + until * (send_hold_above - send_hold_until) / send_hold_until;
  serial.room_told = tell_room(until);
}

// The line that com_open opens: an explicit `port` setting, else the COM port's device.
std::string line_to_open() {
  const std::string explicit_port = host_setting_or("port", "");
  if (!explicit_port.empty()) {
    // The setting wins over PCBoard's COM port line, even one that names no port.
    if (serial.com_port == 0) serial.com_port = configured_port() != 0 ? configured_port() : 1;
    return explicit_port;
  }
  return serial.com_port != 0 ? host_com_device(serial.com_port) : std::string{};
}

}  // namespace

void serial_reset() { serial = serial_state{}; }

void com_select_port() {
  serial.com_port = door_info.values.local_session ? 0 : configured_port();
  serial.tx_paused = false;
  if (serial.com_port == 0) return;
  const port_default& fallback = port_defaults[static_cast<std::size_t>(serial.com_port - 1)];
  serial.port_base = env_digits("COMBASE");
  if (serial.port_base == 0) serial.port_base = fallback.base;
  serial.port_irq = env_digits("COMIRQ");
  // Lines above 7 belong to the second controller, which the driver does not serve: refused.
  if (serial.port_irq <= 0 || serial.port_irq > irq_max) serial.port_irq = fallback.irq;
  if (serial.port_base == 0 || serial.port_irq == 0) serial.com_port = 0;
  serial.irq_vector = 8 + serial.port_irq;
  serial.irq_mask = 1 << serial.port_irq;
}

void com_open() {
  com_select_port();
  ring_empty(serial.rx_ring);
  ring_empty(serial.tx_ring);
  serial.tx_refused = false;
  serial.line_gone = false;
  serial.line_failed = false;
  serial.kernel_bound = 0;
  serial.stall_ms = stall_setting_ms();
  const std::string port = door_info.values.local_session ? std::string{} : line_to_open();
  if (!port.empty()) {
    serial.line_opened = host_line_open(port);
    if (serial.line_opened) host_line_set_cts_flow(!pcbdat.ignore_cts);  // a serial port's CTS rule
    if (!serial.line_opened) {
      console_write_line("Can't open the caller's line: " + host_line_error());
      serial.com_port = 0;
      serial.line_failed = true;
    }
  }
  if (serial.line_opened) {
    serial.line_bytes_per_byte = host_line_bytes_per_byte();
    serial.room_told = tell_room(serial.hold_until);
  }
  com_dtr_high();
  if (serial.com_port == 0) return;
  serial.handler_installed = true;
  set_idle_service(idle_service);
  host_wait_before_block(com_flush_output);
  ring_empty(serial.rx_ring);
}

void com_close() {
  if (serial.handler_installed) {
    com_drain();
    set_idle_service(nullptr);
    host_wait_before_block(nullptr);
    serial.handler_installed = false;
  }
  if (serial.line_opened) {
    host_line_watch_output(false);
    host_line_close();
    serial.line_opened = false;
  }
  serial.use_bios = true;
}

void com_send(std::string_view text) {
  serial.xoff_char = xoff_pause;
  if (serial.com_port == 0) return;
  text = text.substr(0, send_max);
  if (serial.use_bios) {
    bios_send(text);
    return;
  }
  // Under a bound in time (a slow line) the text's own bytes count too: a slow line's backlog is
  // seconds of output, not milliseconds.
  const int own = serial.hold_until < send_hold_until ? static_cast<int>(text.size()) : 0;
  if (backlog_above(serial.hold_above - own)) com_wait_backlog(std::max(serial.hold_until - own, 0));
  if (!line_usable()) return;  // nobody to send to: the text is dropped, nothing waits
  // Only output made inside a hold can find the ring full; what does not fit is lost.
  text = text.substr(0, static_cast<std::size_t>(serial_ring_size - serial.tx_ring.count));
  ring_put_all(serial.tx_ring, text);
  serial.queued_total += static_cast<std::int64_t>(text.size());
  // The clock is read when a gathering starts, at every line end and once per few hundred
  // bytes, not at every piece.
  const int before = serial.gathered;
  serial.gathered += static_cast<int>(text.size());
  const bool look = before == 0 || (!text.empty() && text.front() == '\r') ||
                    before / clock_look_bytes != serial.gathered / clock_look_bytes;
  const std::int64_t now_ms = look ? host_coarse_ms() : 0;
  if (before == 0) serial.gather_started_ms = now_ms;
  const bool aged = look && now_ms - serial.gather_started_ms >= gather_ms;
  if (serial.gathered < gather_bytes && !aged) return;
  // What the caller typed is read every few milliseconds of a run of sends, and at every wait.
  if (host_coarse_ms() - serial.heard_ms >= hear_every_ms) {
    com_poll();
  } else if (aged) {
    transmit_now();
  } else {
    transmit_whole_gatherings(serial.gathered);
  }
}

bool com_ready() {
  if (serial.com_port == 0) return false;
  if (serial.use_bios) {
    bios_poll();
  } else {
    com_poll();
  }
  return serial.rx_ring.count > 0;
}

bool com_take_through(std::uint8_t byte) {
  if (!com_ready()) return false;
  serial_ring& ring = serial.rx_ring;
  int at = ring.tail;
  for (int k = 1; k <= ring.count; ++k, at = next_index(at)) {
    if (ring.bytes[static_cast<std::size_t>(at - 1)] != byte) continue;
    ring.tail = next_index(at);
    ring.count -= k;
    return true;
  }
  return false;
}

std::uint8_t com_getc() {
  if (serial.com_port == 0) return com_carrier_lost;
  if (serial.use_bios) return bios_getc();
  while (!com_ready()) {
    give_up_time();
    if (!com_carrier()) {
      serial.tx_paused = false;
      com_poll();
      return com_carrier_lost;
    }
  }
  const std::uint8_t byte = ring_take(serial.rx_ring);
  return door_info.values.seven_bit ? byte & seven_bit_mask : byte;
}

bool com_carrier() {
  // Without a port the interrupt driver runs the door without serial I/O; the BIOS driver
  // reports no carrier, and so does a line that could not be opened.
  if (serial.com_port == 0) return !serial.use_bios && !serial.line_failed;
  if (serial.use_bios) bios_poll();
  if (!line_usable()) return false;
  // A line tells of its end itself (a read or write that fails, a hang-up signal, the end that
  // wakes a wait and its service reads): between those it is asked every few milliseconds.
  const std::int64_t now = host_coarse_ms();
  if (!host_signal_hangup() && serial.carrier_looked_ms >= 0 && now >= serial.carrier_looked_ms &&
      now - serial.carrier_looked_ms < carrier_look_ms) {
    return true;
  }
  serial.carrier_looked_ms = now;
  return host_line_carrier();
}

void com_drain() {
  if (serial.com_port == 0 || serial.use_bios) return;
  // Inside a service of the port that was cut short (a crash signal arrived in it) waiting for
  // the ring to empty would never end, and inside a hold the drain would wait on the caller the
  // hold gave way to: what is queued (the fatal exit's message) gets one try that waits for
  // nothing. A write the crash cut short may then go out a second time, in part.
  if (serial.tx_busy || serial.holding) {
    serial.tx_busy = false;
    if (!serial.tx_paused) transmit_now();
    return;
  }
  com_poll();
  if (serial.tx_ring.count == 0 || !line_usable()) return;
  const bool was_ending = session.session_ending;
  hold_begin();
  int left = serial.tx_ring.count;
  bool kept_up = false;
  for (;;) {
    if (hold_gives_way(was_ending)) break;
    give_up_time();  // the line's room for more output wakes it
    com_poll();
    if (serial.tx_ring.count < left) serial.moved_ms = host_monotonic_ms();
    left = serial.tx_ring.count;
    if (left == 0 || !line_usable()) {
      kept_up = left == 0;
      break;
    }
  }
  hold_end(kept_up);
}

void com_dtr_low() {
  if (serial.com_port != 0 && serial.line_opened) host_line_dtr_low();
}

void com_dtr_high() {
  if (serial.com_port != 0 && serial.line_opened) host_line_dtr_high();
}

void flush_all() {
  serial.queued_total -= serial.tx_ring.count;  // thrown away, not sent
  serial.gathered = 0;
  ring_empty(serial.rx_ring);
  ring_empty(serial.tx_ring);
  serial.tx_refused = false;
  if (serial.line_opened) {
    host_line_discard_output();  // a terminal's queue goes too; a socket's cannot be recalled
    host_line_watch_output(false);
  }
  output.type_ahead.clear();
  commands.cmdline.clear();
  output.line_count = line_flush_pending;
}

void com_poll() {
  if (serial.com_port == 0 || serial.use_bios || serial.tx_busy) return;
  serial.tx_busy = true;
  receive_step();
  transmit_step();
  serial.tx_busy = false;
}

void com_set_raw_input(bool on) {
  serial.raw_input = on;
  serial.tx_paused = false;
  host_line_set_transparent_input(on);
}

int com_take_input(std::uint8_t* buffer, int size) {
  if (serial.com_port == 0) return 0;
  if (serial.use_bios) {
    bios_poll();
  } else {
    com_poll();
  }
  int taken = 0;
  while (taken < size && serial.rx_ring.count > 0) buffer[taken++] = ring_take(serial.rx_ring);
  return taken;
}

int com_tx_backlog() {
  if (serial.com_port == 0 || !line_usable()) return 0;
  return measured_backlog();
}

void com_wait_backlog(int limit) {
  limit = std::min(limit, serial.hold_until);
  if (serial.holding || !backlog_above(limit)) return;
  const bool was_ending = session.session_ending;
  hold_begin();
  int backlog = hold_look(false, false, true);  // backlog_above has just counted it
  const std::int64_t begun_us = host_monotonic_us();
  const std::int64_t begun_gone = serial.queued_total - backlog;
  std::int64_t at_us = begun_us;
  std::int64_t next_sleep_us = serial.hold_first_us;
  std::int64_t idle_us = 2 * static_cast<std::int64_t>(serial.hold_first_us);
  int timed_sleeps = 0;
  bool paused = false;
  bool room_came = false;  // the last sleep ended early with the backlog still above the limit
  bool kept_up = backlog <= limit;
  bool gave_way = false;
  while (!kept_up && line_usable()) {
    if (hold_gives_way(was_ending)) {
      gave_way = true;
      break;
    }
    // Paused output waits for the caller's next byte, which wakes the wait. Otherwise the hold
    // sleeps until the line has room for more (where it says so and its last word was not
    // room that left the backlog above the limit), else for the time the excess takes to drain.
    // The wait hands the gathered ring to the line first.
    paused = paused || serial.tx_paused;
    const bool on_room = serial.room_told && !serial.tx_paused && !room_came;
    // On a fast line told of room at the bound less a gathering, a part gathering stays in the
    // ring: the backlog is above the limit only while the line holds more than the limit less
    // that part, which is at least a gathering the caller still has to read, and the word of
    // room comes once no more than the limit less a whole gathering is queued. Handing the part
    // on would cost a write (and a fast reader a wake-up) for a few lines.
    const bool keep_part = on_room && limit == serial.hold_until &&
                           keeps_part(serial.hold_until) && serial.tx_ring.count < gather_bytes;
    if (!keep_part) com_flush_output();
    watch_refused(on_room);
    bool woken = false;
    if (keep_part) {
      woken = host_wait_us_unprepared(hold_sleep_max_us);
    } else if (serial.tx_paused || on_room) {
      woken = host_wait_us(hold_sleep_max_us);
    } else {
      woken = host_wait_us(next_sleep_us);
      ++timed_sleeps;
    }
    const std::int64_t now_us = host_monotonic_us();
    const int now_backlog = hold_look(woken, keep_part);
    kept_up = now_backlog <= limit;
    room_came = woken && !kept_up;
    next_sleep_us = hold_sleep_us(backlog - now_backlog, now_us - at_us, now_backlog - limit,
                                  idle_us);
    at_us = now_us;
    backlog = now_backlog;
  }
  // Waits end on the line's room again only while it holds back bytes it refused.
  watch_refused();
  if (kept_up && !paused && !gave_way && at_us > begun_us) {
    note_drain(at_us - begun_us, serial.queued_total - backlog - begun_gone);
  }
  if (timed_sleeps > 0) adapt_first_sleep(timed_sleeps);
  hold_end(kept_up);
}

void com_flush_output() {
  if (serial.com_port == 0 || serial.use_bios || !line_usable() || serial.tx_paused) return;
  transmit_now();
}

}  // namespace vorla
