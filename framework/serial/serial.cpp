#include "framework/serial/serial.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <optional>
#include <string>
#include <thread>

#include "framework/base/shared.h"
#include "framework/base/config.h"
#include "framework/base/pcbsys.h"
#include "framework/base/console.h"
#include "framework/base/util.h"
#include "host/line.h"
#include "host/clock.h"
#include "host/settings.h"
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
inline constexpr int quick_looks_min = 8;       // looks at a draining line before sleeping...
inline constexpr int quick_looks_max = 512;     // ...adapted between these by what they found
inline constexpr int progress_bytes = 64;       // a look that saw this many leave starts over
inline constexpr std::uint8_t seven_bit_mask = 0x7f;
inline constexpr int hear_every_bytes = 512;    // a send reads the caller's side once per this many
inline constexpr std::int64_t drain_sleep_min_us = 20;   // a hold's sleep while the line drains...
inline constexpr std::int64_t drain_sleep_max_us = 1000; // ...sized by the rate it drains at
inline constexpr std::int64_t hold_sleep_min_us = 50;    // the shortest first sleep of a hold
inline constexpr int line_bytes_per_byte = 4;   // the most one byte becomes on the line (telnet, UTF-8)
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
  serial.kernel_bound = std::min(serial.kernel_bound + bytes * line_bytes_per_byte,
                                 kernel_bound_max);
}

// The backlog counted now, which also tightens the bound on the kernel's part.
int measured_backlog() {
  const int queued = host_line_outq();
  serial.kernel_bound = queued;
  return serial.tx_ring.count + queued;
}

// True when more than `limit` bytes wait to go; asks the kernel only when the bound says it
// might be so.
bool backlog_above(int limit) {
  if (serial.com_port == 0 || !line_usable()) return false;
  if (serial.tx_ring.count + serial.kernel_bound <= limit) return false;
  return measured_backlog() > limit;
}

// The caller is gone: what is queued can never be sent, so it is thrown away.
void lose_line() {
  serial.line_gone = true;
  serial.kernel_bound = 0;
  ring_empty(serial.tx_ring);
  serial.tx_paused = false;
  host_line_watch_output(false);
}

// Rules for one byte from the caller, the first that applies deciding.
void receive_byte(std::uint8_t byte) {
  if (serial.tx_paused) {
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

// Hands the line as much of the transmit ring as it takes now (the ring's two runs in turn);
// while output is paused nothing goes.
void transmit_step() {
  serial_ring& tx = serial.tx_ring;
  while (tx.count > 0 && !serial.tx_paused && line_usable()) {
    const int run = std::min(tx.count, serial_ring_size - tx.tail + 1);
    const int put = host_line_write(&tx.bytes[static_cast<std::size_t>(tx.tail - 1)], run);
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
  // Waits end when the line can take more, but only while it holds bytes back.
  host_line_watch_output(tx.count > 0 && !serial.tx_paused && line_usable());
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
    if (byte != com_carrier_lost && serial.rx_ring.count < serial_ring_size) {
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
  serial.line_gone = false;
  serial.line_failed = false;
  serial.kernel_bound = 0;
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
  com_dtr_high();
  if (serial.com_port == 0) return;
  serial.handler_installed = true;
  set_idle_service(idle_service);
  ring_empty(serial.rx_ring);
}

void com_close() {
  if (serial.handler_installed) {
    com_drain();
    set_idle_service(nullptr);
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
  if (backlog_above(send_hold_above)) com_wait_backlog(send_hold_until);
  if (!line_usable()) return;  // nobody to send to: the text is dropped, nothing waits
  ring_put_all(serial.tx_ring, text);
  // A send that follows another closely leaves the caller's side for a later one: what the
  // caller types is taken once per few hundred bytes, and at every wait, key look and idle slice.
  serial.sent_unheard += static_cast<int>(text.size());
  if (serial.sent_unheard < hear_every_bytes) {
    if (!serial.tx_busy) {
      serial.tx_busy = true;
      transmit_step();
      serial.tx_busy = false;
    }
    return;
  }
  com_poll();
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
  return line_usable() && host_line_carrier();
}

void com_drain() {
  if (serial.com_port == 0 || serial.use_bios) return;
  // Inside a service of the port that was cut short (a crash signal arrived in it) nothing can
  // be sent any more: waiting for the ring to empty would never end.
  if (serial.tx_busy) return;
  for (;;) {
    com_poll();
    if (serial.tx_ring.count == 0 || !line_usable()) return;
    give_up_time();
  }
}

void com_dtr_low() {
  if (serial.com_port != 0 && serial.line_opened) host_line_dtr_low();
}

void com_dtr_high() {
  if (serial.com_port != 0 && serial.line_opened) host_line_dtr_high();
}

void flush_all() {
  ring_empty(serial.rx_ring);
  ring_empty(serial.tx_ring);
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
  serial.sent_unheard = 0;
  receive_step();
  transmit_step();
  serial.tx_busy = false;
}

int com_tx_backlog() {
  if (serial.com_port == 0 || !line_usable()) return 0;
  return measured_backlog();
}

void com_wait_backlog(int limit) {
  if (!backlog_above(limit)) return;
  using clock = std::chrono::steady_clock;
  // Under the test clock every sleep is a clock step of whole milliseconds.
  const bool real_time = !host_clock_is_test();
  int pause_ms = 1;
  int pause_us = serial.hold_sleep_us;
  int sleeps = 0;
  clock::time_point mark_time = clock::now();
  int mark_backlog = -1;
  for (bool first = true;; first = false) {
    idle_service();
    const int before = com_tx_backlog();
    if (before <= limit) break;
    if (mark_backlog < 0) {
      mark_time = clock::now();
      mark_backlog = before;
    }
    int backlog = before;
    // A reader that keeps up takes the bytes within microseconds of their going out: look again
    // at once while they keep leaving. The looks double while they pay off and halve while they
    // do not, so a slow line costs next to nothing. Paused output waits for the caller's byte.
    if (first && !serial.tx_paused) {
      bool done = false;
      for (int looks = 0; looks < serial.quick_looks; ++looks) {
        if (serial.tx_ring.count > 0 && !serial.use_bios) transmit_step();
        const int now = com_tx_backlog();
        if (now <= limit) {
          serial.quick_looks = std::min(serial.quick_looks * 2, quick_looks_max);
          done = true;
          break;
        }
        if (backlog - now >= progress_bytes) {
          looks = 0;
          backlog = now;
        }
      }
      if (done) break;
      serial.quick_looks = std::max(serial.quick_looks / 2, quick_looks_min);
    }
    const clock::time_point now = clock::now();
    const int drained = mark_backlog - backlog;
    const auto spent_us =
        std::chrono::duration_cast<std::chrono::microseconds>(now - mark_time).count();
    mark_time = now;
    mark_backlog = backlog;
    ++sleeps;
    if (real_time && !serial.tx_paused) {
      // While bytes leave, sleep about as long as the bytes above the limit take to leave at
      // the rate they left at; while none leave, sleep longer each time, in microseconds up to
      // a millisecond and in whole milliseconds from there.
      std::int64_t sleep_us = 0;
      if (drained > 0) {
        sleep_us = std::clamp<std::int64_t>(
            static_cast<std::int64_t>(backlog - limit) * std::max<std::int64_t>(spent_us, 1) /
                drained,
            drain_sleep_min_us, drain_sleep_max_us);
        pause_ms = 1;
      } else if (pause_us < drain_sleep_max_us) {
        sleep_us = pause_us;
        pause_us *= 2;
      }
      if (sleep_us > 0 && sleep_us < drain_sleep_max_us) {
        std::this_thread::sleep_for(std::chrono::microseconds(sleep_us));
        continue;
      }
    }
    // Then sleep, longer each time nothing left, up to a whole idle slice.
    pause_ms = backlog < before ? 1 : std::min(pause_ms * 2, give_up_slice_ms);
    if (pause_ms >= give_up_slice_ms) {
      give_up_time();
    } else {
      host_wait(pause_ms);
    }
  }
  // A hold that one short sleep ended starts shorter next time; one that needed more, longer.
  if (sleeps <= 1) {
    serial.hold_sleep_us = std::max(serial.hold_sleep_us / 2, static_cast<int>(hold_sleep_min_us));
  } else {
    serial.hold_sleep_us = std::min(serial.hold_sleep_us * 2, static_cast<int>(drain_sleep_max_us));
  }
}

}  // namespace vorla
