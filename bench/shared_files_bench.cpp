// SPDX-License-Identifier: MIT
// What a node pays on one machine for the files it shares with other nodes: one whole caller-log
// entry appended under the lock (open, lock, the trailing ^Z looked for, 64 bytes, close) and
// one user record read and written back, on a local disk in a temporary directory. These figures
// stand for the single-machine cost of the care taken for shared files on network file systems,
// which on a local disk must stay that of a plain locked append and a plain record update.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "framework/base/dosfile.h"
#include "framework/base/records.h"

namespace {

using namespace vorla;
namespace fsys = std::filesystem;

constexpr std::uint16_t user_record = 400;

// A scratch directory on the machine's own temporary disk, removed at the end.
struct scratch {
  fsys::path dir;
  scratch() {
    dir = fsys::temp_directory_path() / ("vorla-bench-shared-" + std::to_string(std::random_device{}()));
    fsys::create_directories(dir);
  }
  ~scratch() { fsys::remove_all(dir); }
  std::string path(const char* name) const { return (dir / name).string(); }
};

void BM_CallerLogEntry(benchmark::State& state) {
  dosfile_reset();
  scratch s;
  const std::string log = s.path("CALLER");
  std::ofstream(log, std::ios::binary) << std::string(64 * 100, 'x');
  const std::string entry(62, 'e');
  for (auto _ : state) {
    text_file f;
    text_assign(f, log);
    if (text_append_entry(f) != text_ok) state.SkipWithError("append failed");
    text_write_line(f, entry);
    benchmark::DoNotOptimize(text_close(f));
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_CallerLogEntry);

void BM_UserRecordReadAndWrite(benchmark::State& state) {
  dosfile_reset();
  scratch s;
  const std::string users = s.path("USERS");
  std::ofstream(users, std::ios::binary) << std::string(user_record * 500, 'u');
  char record[user_record];
  std::uint16_t index = 0;
  for (auto _ : state) {
    read_rec(users, index, record, user_record);
    write_rec(users, index, record, user_record);
    index = static_cast<std::uint16_t>((index + 37) % 500);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_UserRecordReadAndWrite);

}  // namespace

BENCHMARK_MAIN();
