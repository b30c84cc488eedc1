// SPDX-License-Identifier: MIT
// What the deadline of blocking file calls costs each call: a guard armed and cleared alone, and
// the cheapest real file call (a seek on a local file, one system call) and a 4 KiB read of a
// cached local file, each with no deadline and with one. The deadline's share must stay a small
// part of the call it guards.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "host/deadline.h"
#include "host/fs.h"

namespace {

using namespace vorla;
namespace fsys = std::filesystem;

// A file of 64 KiB in the machine's temporary directory, open for reading; removed at the end.
struct scratch_file {
  fsys::path path;
  int fd = -1;
  scratch_file() {
    path = fsys::temp_directory_path() / ("vorla-bench-deadline-" + std::to_string(std::random_device{}()));
    std::ofstream(path, std::ios::binary) << std::string(65536, 'x');
    fd = static_cast<int>(host_file_open(path.string(), 0).value);
  }
  ~scratch_file() {
    (void)host_file_close(fd);
    fsys::remove(path);
  }
};

// range(0): the deadline in milliseconds (0: none).
void set_deadline(const benchmark::State& state) {
  if (!host_deadline_set_ms(static_cast<int>(state.range(0)))) std::fprintf(stderr, "no watcher\n");
}

void BM_GuardAlone(benchmark::State& state) {
  set_deadline(state);
  for (auto _ : state) {
    const host_deadline_guard guard("bench");
    benchmark::ClobberMemory();
  }
  (void)host_deadline_set_ms(0);
}
BENCHMARK(BM_GuardAlone)->Arg(0)->Arg(15000);

void BM_Seek(benchmark::State& state) {
  scratch_file f;
  set_deadline(state);
  for (auto _ : state) benchmark::DoNotOptimize(host_file_seek(f.fd, 0, 0));
  (void)host_deadline_set_ms(0);
}
BENCHMARK(BM_Seek)->Arg(0)->Arg(15000);

void BM_Read4K(benchmark::State& state) {
  scratch_file f;
  char buffer[4096];
  set_deadline(state);
  for (auto _ : state) {
    (void)host_file_seek(f.fd, 0, 0);
    benchmark::DoNotOptimize(host_file_read(f.fd, buffer, sizeof buffer));
  }
  (void)host_deadline_set_ms(0);
}
BENCHMARK(BM_Read4K)->Arg(0)->Arg(15000);

}  // namespace

BENCHMARK_MAIN();
