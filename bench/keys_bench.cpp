// SPDX-License-Identifier: MIT
// What a door costs while it waits for a key that does not come: get_key on the real clock for a
// few seconds, with the processor time the process used (getrusage) against the wall time.
// Two sessions: a local one (only the keyboard is looked at) and a remote one whose caller sits
// on the far end of a socket pair and sends nothing (the line is polled on every pass).
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "framework/lifecycle/startup.h"
#include "framework/sysop/chat.h"
#include "framework/conversation/output.h"
#include "framework/conversation/keys.h"
#include "framework/conversation/timelimit.h"
#include "framework/base/config.h"
#include "framework/base/pcbsys.h"
#include "framework/serial/serial.h"
#include "framework/base/session.h"
#include "framework/base/console.h"
#include "framework/base/util.h"
#include "host/clock.h"
#include "host/line.h"
#include "host/settings.h"
#include "host/wait.h"

namespace vorla {
namespace {

constexpr std::int64_t wait_ms = 3000;  // how long each measured get_key waits

double cpu_seconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

std::int64_t wait_started = 0;

// After every idle slice: the port's own service, and the key once the wait has lasted long
// enough. The wait sleeps to its next deadline, which may be far off: a second thread wakes it
// when the time has come (through the wake-up pipe a signal handler would write).
void idle_hook() {
  if (serial.line_opened) com_poll();
  if (host_monotonic_ms() - wait_started >= wait_ms) console_feed_keys("k");
}

void reset_session() {
  host_clock_use_real();
  host_line_reset();
  host_settings_reset();
  host_wait_reset();
  session_reset();
  pcbsys_reset();
  pcbdat_reset();
  output_reset();
  keys_reset();
  timelimit_reset();
  chat_reset();
  console_reset();
  serial_reset();
  util_reset();
  install_layer_hooks();  // the status line redrawn at its marks, as in the door
  host_wait_prepare_wake();
  // Logged on now with an hour left, so the time limit is checked but never reached.
  door_info.pcbsys.set(pcbsys_field::login_minute, minutes_of_day());
  door_info.pcbsys.set(pcbsys_field::time_allowed, 60);
  door_info.pcbsys.set(pcbsys_field::time_offset, 0);
  door_info.pcbsys.set(pcbsys_field::conf_minutes, 0);
  door_info.pcbsys.set(pcbsys_field::credit_minutes, 0);
  pcbdat.key_timeout = 10;
}

void measure(benchmark::State& state) {
  double cpu = 0, wall = 0;
  for (auto _ : state) {
    wait_started = host_monotonic_ms();
    const double cpu_before = cpu_seconds();
    const auto wall_before = std::chrono::steady_clock::now();
    std::thread waker([] {
      std::this_thread::sleep_for(std::chrono::milliseconds(wait_ms));
      host_wait_wake();
    });
    benchmark::DoNotOptimize(get_key());
    waker.join();
    cpu += cpu_seconds() - cpu_before;
    wall += std::chrono::duration<double>(std::chrono::steady_clock::now() - wall_before).count();
  }
  state.counters["cpu_percent"] = 100.0 * cpu / wall;
  state.counters["wait_s"] = wall / static_cast<double>(state.iterations());
}

void BM_IdleKeyWaitLocal(benchmark::State& state) {
  reset_session();
  door_info.values.local_session = true;
  set_idle_service(idle_hook);
  measure(state);
  reset_session();
}
BENCHMARK(BM_IdleKeyWaitLocal)->Iterations(2)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_IdleKeyWaitRemote(benchmark::State& state) {
  reset_session();
  int fds[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) {
    state.SkipWithError("socketpair failed");
    return;
  }
  door_info.values.local_session = false;
  pcbdat.com_port = 1;
  host_settings_set("port", "fd:" + std::to_string(fds[0]));
  serial.use_bios = false;
  com_open();
  set_idle_service(idle_hook);
  if (!serial.line_opened) state.SkipWithError("the line did not open");
  measure(state);
  com_close();
  reset_session();
  close(fds[0]);
  close(fds[1]);
}
BENCHMARK(BM_IdleKeyWaitRemote)->Iterations(2)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace vorla

BENCHMARK_MAIN();
