// SPDX-License-Identifier: MIT
// The caller's line: output throughput through host_line_write (plain, UTF-8, telnet) beside
// plain write() on the same kind of socket, and what one idle service pass costs (read with
// nothing there, carrier, send queue), which the serial driver pays on every poll.
#include <benchmark/benchmark.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>

#include "host/line.h"
#include "host/settings.h"
#include "host/signals.h"

namespace {

// A Unix socket pair whose far end a thread reads as fast as it can.
struct drained_pair {
  int fds[2] = {-1, -1};
  std::thread reader;
  drained_pair() {
    socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds);
    reader = std::thread([fd = fds[1]] {
      char sink[65536];
      while (read(fd, sink, sizeof sink) > 0) {
      }
    });
  }
  ~drained_pair() {
    vorla::host_line_reset();
    shutdown(fds[0], SHUT_RDWR);
    reader.join();
    close(fds[0]);
    close(fds[1]);
  }
};

// A listing's worth of text: CP437 box drawing and plain letters, in 240-byte lines.
std::string listing_line() {
  std::string line = "\xb3 ";
  while (line.size() < 238) line += "Vorla BBS list entry \xc4\xc4 ";
  line.resize(238);
  return line + "\r\n";
}

void write_all(const std::string& text) {
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  int done = 0;
  while (done < static_cast<int>(text.size())) {
    const int n = vorla::host_line_write(bytes + done, static_cast<int>(text.size()) - done);
    if (n < 0) return;
    done += n;
  }
}

void BM_LineWrite(benchmark::State& state, const char* telnet, const char* charset) {
  vorla::host_signals_install();
  vorla::host_settings_reset();
  vorla::host_settings_set("telnet", telnet);
  vorla::host_settings_set("charset", charset);
  drained_pair pair;
  if (!vorla::host_line_open("fd:" + std::to_string(pair.fds[0]))) {
    state.SkipWithError(vorla::host_line_error().c_str());
    return;
  }
  const std::string line = listing_line();
  for (auto _ : state) write_all(line);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * line.size()));
  vorla::host_settings_reset();
}
BENCHMARK_CAPTURE(BM_LineWrite, cp437, "off", "cp437");
BENCHMARK_CAPTURE(BM_LineWrite, utf8, "off", "utf8");
BENCHMARK_CAPTURE(BM_LineWrite, telnet, "on", "cp437");

void BM_PlainWrite(benchmark::State& state) {
  drained_pair pair;
  const std::string line = listing_line();
  for (auto _ : state) {
    std::size_t done = 0;
    while (done < line.size()) {
      const ssize_t n = write(pair.fds[0], line.data() + done, line.size() - done);
      if (n <= 0) break;
      done += static_cast<std::size_t>(n);
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * line.size()));
}
BENCHMARK(BM_PlainWrite);

void BM_IdleServicePass(benchmark::State& state) {
  vorla::host_signals_install();
  vorla::host_settings_reset();
  drained_pair pair;
  if (!vorla::host_line_open("fd:" + std::to_string(pair.fds[0]))) {
    state.SkipWithError(vorla::host_line_error().c_str());
    return;
  }
  std::uint8_t buffer[256];
  for (auto _ : state) {
    benchmark::DoNotOptimize(vorla::host_line_read(buffer, sizeof buffer));
    benchmark::DoNotOptimize(vorla::host_line_carrier());
    benchmark::DoNotOptimize(vorla::host_line_outq());
  }
}
BENCHMARK(BM_IdleServicePass);

}  // namespace

BENCHMARK_MAIN();
