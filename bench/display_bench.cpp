// SPDX-License-Identifier: MIT
// The cost per line of showing a display file, the caller's port and the console replaced by
// devices that drop what they get: macro expansion of a listing line (one colour name, as every
// line of a long introduction starts), of a line full of names, and a whole non-stop display of a
// 20,000-line file (reading, collecting, expanding and handing each line on).
//
//   bench_display [benchmark options]
#include <benchmark/benchmark.h>

#include <string>

#include "framework/conversation/dispfile.h"
#include "framework/conversation/macros.h"
#include "fuzz/fuzz_session.h"

namespace vorla {
namespace {

constexpr std::string_view listing_line =
    "$WHITE$Line 12345 of the long introduction, a listing that goes on and on.";
constexpr std::string_view busy_line =
    "$GREEN$@USER@ $CYAN$(@CITY@) $YELLOW$@TIMELEFT@ min left, $5W$ of $NODE$ @X1Fhi$GRAY$ $$@@";
constexpr int display_lines = 20000;

bool no_key() { return false; }
std::uint8_t enter_key() { return 13; }
std::size_t bytes_out = 0;  // bytes the devices were handed
void drop_text(std::string_view text) { bytes_out += text.size(); }
void no_wait(int) {}

void fresh_session(bool local = false) {
  fuzz::start_session(output_devices{no_key, enter_key, drop_text, no_wait, drop_text}, true,
                      local);
}

void expand_each(benchmark::State& state, std::string_view text) {
  fresh_session();
  std::string line;
  for (auto _ : state) {
    line.assign(text);
    expand_macros(line);
    benchmark::DoNotOptimize(line.data());
  }
  state.SetItemsProcessed(state.iterations());
}

void bm_expand_listing_line(benchmark::State& state) { expand_each(state, listing_line); }
BENCHMARK(bm_expand_listing_line);

void bm_expand_busy_line(benchmark::State& state) { expand_each(state, busy_line); }
BENCHMARK(bm_expand_busy_line);

void bm_expand_plain_line(benchmark::State& state) {
  expand_each(state, listing_line.substr(7));
}
BENCHMARK(bm_expand_plain_line);

// Items are lines: items_per_second gives lines per second, its inverse the time per line.
void bm_display_listing(benchmark::State& state) {
  std::string bytes;
  for (int i = 0; i < display_lines; ++i)
    bytes += "$WHITE$Line " + std::to_string(i) +
             " of the long introduction, a listing that goes on and on.\r\n";
  const std::string path = fuzz::scratch_file("VINTRO", bytes);
  for (auto _ : state) {
    state.PauseTiming();
    fresh_session(true);
    output.line_count = line_non_stop;
    bytes_out = 0;
    state.ResumeTiming();
    show_file(path);
  }
  // Every line was shown: each colour name gives a longer sequence.
  if (bytes_out < bytes.size()) state.SkipWithError("the display stopped early");
  state.SetItemsProcessed(state.iterations() * display_lines);
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(bytes.size()));
}
BENCHMARK(bm_display_listing)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace vorla

BENCHMARK_MAIN();
