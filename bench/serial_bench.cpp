// SPDX-License-Identifier: MIT
// The serial drivers: bytes per second from com_send to a reader on a Unix socket pair that
// reads as fast as it can, beside plain write() of the same pieces on the same kind of socket;
// and, for a caller that stops reading and sends Ctrl-K in the middle of a listing, how many
// bytes of the old listing still reach it (the listing holds at 2400 bytes of backlog after
// every line, as the output pipeline does); and the door's processor share while it holds for a
// slow reader (CPU time beside real time).
#include <benchmark/benchmark.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <string>
#include <thread>

#include "framework/conversation/output.h"
#include "framework/base/config.h"
#include "framework/base/pcbsys.h"
#include "framework/serial/serial.h"
#include "framework/base/util.h"
#include "host/line.h"
#include "host/settings.h"
#include "host/signals.h"
#include "host/wait.h"

namespace {

using namespace vorla;

constexpr int hold_bytes = 2400;  // the output pipeline's hold after every line

// One line of a listing: 238 characters and CR LF.
std::string listing_line(char fill) {
  std::string line(238, fill);
  return line + "\r\n";
}

struct socket_ends {
  int door = -1;
  int caller = -1;
  socket_ends() {
    int fds[2];
    socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds);
    door = fds[0];
    caller = fds[1];
  }
  ~socket_ends() {
    if (door >= 0) close(door);
    if (caller >= 0) close(caller);
  }
};

// A remote session whose line is the door's end of the pair.
void open_port(const socket_ends& ends, bool bios) {
  host_line_reset();
  host_settings_reset();
  host_wait_reset();
  host_signals_install();
  serial_reset();
  util_reset();
  output_reset();
  door_info.values.local_session = false;
  pcbdat.com_port = 1;
  host_settings_set("port", "fd:" + std::to_string(ends.door));
  serial.use_bios = bios;
  com_open();
}

// Reads everything until the door's end shuts down.
std::thread fast_reader(int fd, std::atomic<long>& total) {
  return std::thread([fd, &total] {
    char sink[65536];
    for (;;) {
      const ssize_t n = read(fd, sink, sizeof sink);
      if (n <= 0) return;
      total += n;
    }
  });
}

void BM_ComSend(benchmark::State& state, bool bios) {
  socket_ends ends;
  open_port(ends, bios);
  std::atomic<long> received = 0;
  std::thread reader = fast_reader(ends.caller, received);
  const std::string line = listing_line('x');
  long sent = 0;
  for (auto _ : state) {
    com_send(line);
    sent += static_cast<long>(line.size());
  }
  com_close();
  shutdown(ends.door, SHUT_RDWR);
  reader.join();
  state.SetBytesProcessed(sent);
  state.counters["received_ok"] = received == sent ? 1 : 0;
}
BENCHMARK_CAPTURE(BM_ComSend, interrupt_driver, false)->UseRealTime();
BENCHMARK_CAPTURE(BM_ComSend, bios_driver, true)->UseRealTime();

// com_send with the output pipeline's hold after every line.
void BM_ComSendWithLineHold(benchmark::State& state) {
  socket_ends ends;
  open_port(ends, false);
  std::atomic<long> received = 0;
  std::thread reader = fast_reader(ends.caller, received);
  const std::string line = listing_line('y');
  long sent = 0;
  for (auto _ : state) {
    com_wait_backlog(hold_bytes);
    com_send(line);
    sent += static_cast<long>(line.size());
  }
  com_close();
  shutdown(ends.door, SHUT_RDWR);
  reader.join();
  state.SetBytesProcessed(sent);
}
BENCHMARK(BM_ComSendWithLineHold)->UseRealTime();

void BM_RawWrite(benchmark::State& state) {
  socket_ends ends;
  std::atomic<long> received = 0;
  std::thread reader = fast_reader(ends.caller, received);
  const std::string line = listing_line('z');
  long sent = 0;
  for (auto _ : state) {
    std::size_t done = 0;
    while (done < line.size()) {
      const ssize_t n = write(ends.door, line.data() + done, line.size() - done);
      if (n <= 0) break;
      done += static_cast<std::size_t>(n);
    }
    sent += static_cast<long>(done);
  }
  shutdown(ends.door, SHUT_RDWR);
  reader.join();
  state.SetBytesProcessed(sent);
}
BENCHMARK(BM_RawWrite)->UseRealTime();

// A listing to a caller that takes 1200 bytes every 10 ms (120 kB/s, a fast modem's tenfold):
// the door's share of a processor while it holds at 2400 bytes for such a reader.
void BM_SlowCallerHold(benchmark::State& state) {
  socket_ends ends;
  open_port(ends, false);
  std::atomic<bool> done = false;
  std::thread reader([&] {
    char buffer[1200];
    while (!done) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      if (recv(ends.caller, buffer, sizeof buffer, MSG_DONTWAIT) < 0 && errno != EAGAIN) return;
    }
  });
  const std::string line = listing_line('s');
  for (auto _ : state) {
    com_wait_backlog(hold_bytes);
    com_send(line);
  }
  done = true;
  reader.join();
  flush_all();
  com_close();
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(line.size()));
}
BENCHMARK(BM_SlowCallerHold)->UseRealTime()->MinTime(2.0);

// Everything that arrives on fd until nothing came for quiet_ms.
std::string read_until_quiet(int fd, int quiet_ms) {
  std::string got;
  char buffer[65536];
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, quiet_ms) <= 0) return got;
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n <= 0) return got;
    got.append(buffer, static_cast<std::size_t>(n));
  }
}

// The caller reads part of a listing, stops reading, sends Ctrl-K and reads on: the bytes of the
// old listing it gets after the Ctrl-K are what the driver could not take back.
void BM_CtrlKResidue(benchmark::State& state) {
  long worst = 0;
  long total = 0;
  long runs = 0;
  for (auto _ : state) {
    socket_ends ends;
    open_port(ends, false);
    std::atomic<bool> stop = false;
    std::atomic<long> residue = 0;
    std::thread caller([&] {
      char buffer[4096];
      for (long seen = 0; seen < 50'000;) {
        const ssize_t n = read(ends.caller, buffer, sizeof buffer);
        if (n <= 0) return;
        seen += n;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(30));  // not reading: the door holds
      const char ctrl_k_byte = static_cast<char>(ctrl_k);
      if (write(ends.caller, &ctrl_k_byte, 1) != 1) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(30));
      const std::string after = read_until_quiet(ends.caller, 200);
      const std::size_t mark = after.find("^K");
      residue = static_cast<long>(mark == std::string::npos ? after.size() : mark);
      stop = true;
    });
    const std::string line = listing_line('o');
    while (!stop) {
      if (output.line_count == line_flush_pending) {
        com_send("^K");
        output.line_count = line_aborted;
      }
      if (output.line_count != line_aborted) com_send(line);
      com_wait_backlog(hold_bytes);
      if (output.line_count == line_aborted) give_up_time();
    }
    caller.join();
    com_close();
    worst = std::max(worst, residue.load());
    total += residue;
    ++runs;
  }
  state.counters["residue_worst_bytes"] = static_cast<double>(worst);
  state.counters["residue_mean_bytes"] = runs > 0 ? static_cast<double>(total) / runs : 0;
  state.counters["goal_bytes"] = hold_bytes + 240;
}
BENCHMARK(BM_CtrlKResidue)->Iterations(5)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
