// SPDX-License-Identifier: MIT
// Streams a 100 MB list file through the line reader, the configuration reader and the record
// reader, counting the reads each needs (the file layer's call counter), and measures what an
// idle time-slice loop costs in processor time.
//
//   bench_reader --write-list PATH   writes the 100 MB file and exits (bench/readers.sh uses it)
//   VORLA_BENCH_FILE=PATH bench_reader [benchmark flags]
// Without VORLA_BENCH_FILE the file is written into a temporary directory first.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <random>
#include <string>
#include <vector>

#include "framework/base/dosfile.h"
#include "framework/base/reader.h"
#include "framework/base/util.h"
#include "host/fs.h"

namespace {

using namespace vorla;

constexpr std::uint64_t list_bytes = 100ull * 1024 * 1024;

// Lines of a BBS list: fixed columns of varying width, CR LF ends, 30 to about 140 bytes.
void write_list(const std::string& path) {
  std::mt19937 rng(20240305);
  std::ofstream out(path, std::ios::binary);
  std::string chunk;
  std::uint64_t written = 0;
  std::uint64_t n = 0;
  while (written < list_bytes) {
    chunk.clear();
    while (chunk.size() < (1u << 20)) {
      std::string line = "Node " + std::to_string(n++ % 100000) + "  ";
      line.append(8 + rng() % 40, static_cast<char>('A' + rng() % 26));
      line += "  (555) " + std::to_string(100 + rng() % 900) + "-" + std::to_string(1000 + rng() % 9000);
      line.append(rng() % 70, ' ');
      line += std::to_string(2400u << (rng() % 5)) + "\r\n";
      chunk += line;
    }
    const std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(chunk.size(), list_bytes - written));
    out.write(chunk.data(), static_cast<std::streamsize>(take));
    written += take;
  }
}

struct bench_file {
  std::filesystem::path dir;
  std::string path;
  bench_file() {
    if (const char* p = std::getenv("VORLA_BENCH_FILE"); p != nullptr && *p != '\0') {
      path = p;
      return;
    }
    dir = std::filesystem::temp_directory_path() / ("vorla_bench_" + std::to_string(std::random_device{}()));
    std::filesystem::create_directories(dir);
    path = (dir / "LIST100.TXT").string();
    write_list(path);
  }
  ~bench_file() {
    if (!dir.empty()) std::filesystem::remove_all(dir);
  }
};

const std::string& list_path() {
  static bench_file file;
  return file.path;
}

std::uint64_t file_size() { return std::filesystem::file_size(list_path()); }

void report(benchmark::State& state, std::uint64_t lines, const char* unit) {
  const double reads = host_fs_calls(host_fs_call::read);
  state.SetBytesProcessed(static_cast<std::int64_t>(file_size() * state.iterations()));
  state.counters[unit] = static_cast<double>(lines);
  state.counters["reads"] = reads / static_cast<double>(state.iterations());
  state.counters[std::string(unit) + "_per_read"] = static_cast<double>(lines) * static_cast<double>(state.iterations()) / reads;
}

// fast_readln straight on a text file with a buffer of range(0) bytes.
void BM_fast_readln(benchmark::State& state) {
  std::vector<std::uint8_t> buf(static_cast<std::size_t>(state.range(0)));
  std::string s;
  std::uint64_t lines = 0;
  host_fs_reset();
  for (auto _ : state) {
    text_file f;
    text_assign(f, list_path());
    if (text_reset(f) != text_ok) state.SkipWithError("cannot open the list file");
    text_set_buffer(f, buf.data(), buf.size());
    lines = 0;
    while (!readln_eof(f)) {
      fast_readln(f, s, 256);
      benchmark::DoNotOptimize(s.data());
      ++lines;
    }
    text_close(f);
  }
  report(state, lines, "lines");
}
BENCHMARK(BM_fast_readln)->Arg(8704)->Arg(65024)->Unit(benchmark::kMillisecond);

// The configuration reader: openfile, getline(256) to the end, closefile.
void BM_getline(benchmark::State& state) {
  std::uint64_t lines = 0;
  host_fs_reset();
  for (auto _ : state) {
    openfile(list_path());
    if (!openfile_ok()) state.SkipWithError("cannot open the list file");
    lines = 0;
    while (!endfile()) {
      benchmark::DoNotOptimize(getline(256));
      ++lines;
    }
    closefile();
  }
  report(state, lines, "lines");
}
BENCHMARK(BM_getline)->Unit(benchmark::kMillisecond);

// bfile of 53-byte records (the node status layout) with range(0) records per buffer.
void BM_bfile(benchmark::State& state) {
  std::uint64_t records = 0;
  std::uint8_t rec[53];
  host_fs_reset();
  for (auto _ : state) {
    bfile f;
    bfile_open(f, list_path(), static_cast<int>(state.range(0)), 53);
    if (bfile_end()) state.SkipWithError("cannot open the list file");
    records = 0;
    for (;;) {
      bfile_read(f, rec);
      if (bfile_end()) break;
      benchmark::DoNotOptimize(rec);
      ++records;
    }
    bfile_close(f);
  }
  report(state, records, "records");
}
BENCHMARK(BM_bfile)->Arg(20)->Arg(1226)->Unit(benchmark::kMillisecond);

// Processor time of an idle loop over `idle` for three seconds, as a share of one core.
template <typename Idle>
void idle_share(benchmark::State& state, Idle idle) {
  for (auto _ : state) {
    const auto wall_start = std::chrono::steady_clock::now();
    const std::clock_t cpu_start = std::clock();
    std::int64_t calls = 0;
    while (std::chrono::steady_clock::now() - wall_start < std::chrono::seconds(3)) {
      idle();
      ++calls;
    }
    const double cpu = static_cast<double>(std::clock() - cpu_start) / CLOCKS_PER_SEC;
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall_start).count();
    state.counters["core_percent"] = 100.0 * cpu / wall;
    state.counters["calls"] = static_cast<double>(calls);
  }
}

void BM_give_up_time_idle(benchmark::State& state) { idle_share(state, [] { give_up_time(); }); }
BENCHMARK(BM_give_up_time_idle)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_delay_ms_idle(benchmark::State& state) { idle_share(state, [] { delay_ms(500); }); }
BENCHMARK(BM_delay_ms_idle)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "--write-list") == 0) {
    write_list(argv[2]);
    return 0;
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
