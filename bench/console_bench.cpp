// SPDX-License-Identifier: MIT
// Throughput of the local console's output stream: listing lines with colour sequences, and
// plain text, through console_write and console_filter, with the console headless (nobody sees
// it, so output is interpreted only when the model is read) and as seen by a sysop (every piece
// interpreted at once), and what reading the model after a long unseen listing costs.
#include <benchmark/benchmark.h>

#include <string>

#include "framework/base/console.h"

namespace {

const std::string listing_line =
    "\x1b[1;33mVorla BBS      \x1b[0;36m(555) 123-4567  \x1b[1;32m14400 \x1b[0mCP437 lists and "
    "files\r\n";

// A non-stop file listing's line: the colour, 78 characters of text, CR LF.
const std::string file_line = "\x1b[0;1;37m" + std::string(78, 'f') + "\r\n";

vorla::console_watch watch_of(const benchmark::State& state) {
  return state.range(0) != 0 ? vorla::console_watch::watched : vorla::console_watch::unwatched;
}

void bm_console_write_colour_lines(benchmark::State& state) {
  vorla::console_reset();
  vorla::console_set_watch(watch_of(state));
  for (auto _ : state) vorla::console_write(listing_line);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * listing_line.size()));
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}
BENCHMARK(bm_console_write_colour_lines)->ArgName("watched")->Arg(0)->Arg(1);

void bm_console_write_file_lines(benchmark::State& state) {
  vorla::console_reset();
  vorla::console_set_watch(watch_of(state));
  for (auto _ : state) vorla::console_write(file_line);
  benchmark::DoNotOptimize(vorla::console().cursor_x);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * file_line.size()));
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}
BENCHMARK(bm_console_write_file_lines)->ArgName("watched")->Arg(0)->Arg(1);

// The same line as a listing shows it: the colour and text, then CR and LF, in three writes.
void bm_console_write_listed_lines(benchmark::State& state) {
  const std::string text = file_line.substr(0, file_line.size() - 2);
  vorla::console_reset();
  vorla::console_set_watch(watch_of(state));
  for (auto _ : state) {
    vorla::console_write(text);
    vorla::console_write("\r");
    vorla::console_write("\n");
  }
  benchmark::DoNotOptimize(vorla::console().cursor_x);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * file_line.size()));
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}
BENCHMARK(bm_console_write_listed_lines)->ArgName("watched")->Arg(0)->Arg(1);

// A status line drawn after every `range(0)` unseen listing lines: each draw reads the model.
void bm_console_read_after_lines(benchmark::State& state) {
  vorla::console_reset();
  vorla::console_set_watch(vorla::console_watch::unwatched);
  const auto lines = state.range(0);
  for (auto _ : state) {
    for (std::int64_t i = 0; i < lines; ++i) vorla::console_write(file_line);
    benchmark::DoNotOptimize(vorla::where_x());
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * lines));
}
BENCHMARK(bm_console_read_after_lines)->ArgName("lines")->Arg(1)->Arg(25)->Arg(1000);

void bm_console_filter_plain_pieces(benchmark::State& state) {
  const std::string piece(128, 'x');
  vorla::console_reset();
  vorla::console_set_watch(watch_of(state));
  for (auto _ : state) vorla::console_filter(piece);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * piece.size()));
}
BENCHMARK(bm_console_filter_plain_pieces)->ArgName("watched")->Arg(0)->Arg(1);

void bm_console_write_one_char(benchmark::State& state) {
  vorla::console_reset();
  for (auto _ : state) vorla::console_write("a");
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}
BENCHMARK(bm_console_write_one_char);

}  // namespace
BENCHMARK_MAIN();
