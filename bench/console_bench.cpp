// Throughput of the local console's output stream with the console headless: listing lines
// with colour sequences, and plain text, through console_write and console_filter.
#include <benchmark/benchmark.h>

#include <string>

#include "framework/base/console.h"

namespace {

const std::string listing_line =
    "\x1b[1;33mVorla BBS      \x1b[0;36m(555) 123-4567  \x1b[1;32m14400 \x1b[0mCP437 lists and "
    "files\r\n";

void bm_console_write_colour_lines(benchmark::State& state) {
  vorla::console_reset();
  for (auto _ : state) vorla::console_write(listing_line);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * listing_line.size()));
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}
BENCHMARK(bm_console_write_colour_lines);

void bm_console_filter_plain_pieces(benchmark::State& state) {
  const std::string piece(128, 'x');
  vorla::console_reset();
  for (auto _ : state) vorla::console_filter(piece);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * piece.size()));
}
BENCHMARK(bm_console_filter_plain_pieces);

void bm_console_write_one_char(benchmark::State& state) {
  vorla::console_reset();
  for (auto _ : state) vorla::console_write("a");
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}
BENCHMARK(bm_console_write_one_char);

}  // namespace
BENCHMARK_MAIN();
