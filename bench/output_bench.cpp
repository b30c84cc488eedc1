// SPDX-License-Identifier: MIT
// The output pipeline with the console headless: pieces per second through put_text (a local
// session, and a remote one with no port open), lines per second through pdispln with colour
// macros, and the keyboard polls one put_text makes.
//
//   bench_output [benchmark options]
//   bench_output --pieces N    sends N pieces through put_text and exits (for strace, see
//                              bench/output.sh: the system calls must not grow with N)
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "framework/conversation/macros.h"
#include "framework/conversation/output.h"
#include "framework/base/pcbsys.h"
#include "framework/serial/serial.h"
#include "framework/base/console.h"

namespace vorla {
namespace {

constexpr std::string_view piece = "A line of a BBS list, about forty chars.";

void fresh_session(bool local) {
  console_reset();
  pcbsys_reset();
  serial_reset();
  output_reset();
  macros_reset();
  door_info.values.local_session = local;
  door_info.values.graphics = true;
}

void BM_put_text_local(benchmark::State& state) {
  fresh_session(true);
  for (auto _ : state) put_text(piece);
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(piece.size()));
}
BENCHMARK(BM_put_text_local);

void BM_put_text_remote_no_port(benchmark::State& state) {
  fresh_session(false);
  for (auto _ : state) put_text(piece);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_put_text_remote_no_port);

void BM_pdispln_colours(benchmark::State& state) {
  fresh_session(true);
  const std::string line = "$GREEN$12. $CYAN$" + std::string(piece) + " $WHITE$@X1F(512)";
  for (auto _ : state) {
    pdispln(line);
    output.line_count = 1;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_pdispln_colours);

int polls = 0;
bool counting_key_pressed() {
  ++polls;
  return false;
}

// Keyboard polls per put_text call, counted through the keyboard seam.
void BM_keyboard_polls(benchmark::State& state) {
  fresh_session(true);
  output_devices d;
  d.key_pressed = counting_key_pressed;
  output_use_devices(d);
  polls = 0;
  for (auto _ : state) put_text(piece);
  state.counters["polls_per_call"] =
      benchmark::Counter(static_cast<double>(polls) / static_cast<double>(state.iterations()));
  output_reset();
}
BENCHMARK(BM_keyboard_polls);

}  // namespace
}  // namespace vorla

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "--pieces") == 0) {
    const long n = std::strtol(argv[2], nullptr, 10);
    vorla::fresh_session(false);
    for (long i = 0; i < n; ++i) vorla::put_text(vorla::piece);
    return 0;
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
