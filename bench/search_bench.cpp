// SPDX-License-Identifier: MIT
// The list search at scale: VORLA.DWN built from a list of a million records (about 100 MB),
// the matching rule alone, and the paged listing through the output pipeline with the caller
// gone (the listing runs to the end of the file then, so its speed bounds how long a hang-up
// keeps the door).
//
//   bench_search --write-list DIR RECORDS   writes LIST.DEF and LIST.TXT into DIR and exits
//   bench_search --build DIR FIELD STRING   builds DIR/VORLA.DWN once (FIELD 0: the entire
//                                           record); bench/search.sh times it beside grep and
//                                           reads its peak memory
//   bench_search --count DIR                prints the records in DIR/VORLA.DWN
//   VORLA_BENCH_DIR=DIR bench_search [benchmark flags]
// Without VORLA_BENCH_DIR a million-record list is written into a temporary directory first.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <random>
#include <string>
#include <vector>

#include "door/catalogue.h"
#include "door/download.h"
#include "door/search.h"
#include "framework/conversation/output.h"
#include "framework/base/session.h"

namespace {

using namespace vorla;

constexpr std::string_view definition =
    "LIST.TXT\r\n"
    "1 3\r\n"
    "3 4\r\n"
    "BBS_Name 1 24 C\r\n"
    "Telnet_Address 26 49 C\r\n"
    "Port 51 55 N\r\n"
    "Software 57 66 C\r\n"
    "Location 68 81 C\r\n"
    "Sysop 83 96 C\r\n";

constexpr const char* first_words[] = {"Analog", "Ancient", "Burning", "Cosmic", "Dark", "Desert",
                                       "Eastern", "Electric", "Grumpy", "Haunted", "Lonely",
                                       "Lost", "Midnight", "Neon", "Pirate's", "Quantum",
                                       "Retro", "Rusty", "Secret", "Southern", "Vintage", "Wired"};
constexpr const char* second_words[] = {"Archive", "Attic", "Citadel", "Dreams", "Eye", "Frontier",
                                        "Junction", "Keep", "Matrix", "Palace", "Realm", "Signal",
                                        "Station", "Temple", "Tower", "Valley", "Workshop"};
constexpr const char* software[] = {"PCBoard", "Renegade", "Mystic", "Synchronet", "WWIV",
                                    "Telegard", "Wildcat!", "Maximus", "Citadel", "Talisman"};
constexpr const char* places[] = {"Leeds UK", "Tampa FL", "Reno NV", "Austin TX", "Sydney AU",
                                  "Ghent BE", "Porto PT", "Mesa AZ", "Omaha NE", "Dublin IE"};
constexpr const char* sysops[] = {"Hacksaw", "Tinker", "Nightowl", "Sarge", "Hex", "Digger",
                                  "Gandalf", "Wizard", "Bandit", "Zephyr", "Cipher", "Nomad"};
constexpr const char* ports[] = {"23", "23", "23", "2323", "1337", "8023", "6400", "10023"};

template <typename T, std::size_t N>
const char* pick(const T (&table)[N], std::mt19937& rng) {
  return table[rng() % N];
}

std::string column(std::string text, std::size_t width) {
  text.resize(width, ' ');
  return text;
}

// A list in the sample's layout: two introduction lines, two heading lines, then `records`
// boards of 96 columns and CR LF (98 bytes a record).
void write_list(const std::filesystem::path& dir, long records) {
  std::filesystem::create_directories(dir);
  std::ofstream(dir / "LIST.DEF", std::ios::binary) << definition;
  std::ofstream out(dir / "LIST.TXT", std::ios::binary);
  out << "A generated list of bulletin boards.\r\n\r\n"
      << "BBS Name                 Telnet Address           Port  Software   Location       Sysop\r\n"
      << std::string(96, '=') << "\r\n";
  std::mt19937 rng(19910613);
  std::string chunk;
  for (long i = 0; i < records; ++i) {
    const std::string a = pick(first_words, rng);
    const std::string b = pick(second_words, rng);
    std::string host = a + b;
    for (char& c : host) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    host.erase(std::remove(host.begin(), host.end(), '\''), host.end());
    chunk += column(a + " " + b + " " + std::to_string(i % 1000), 25);
    chunk += column("bbs." + host + ".net", 25);
    chunk += column(pick(ports, rng), 6);
    chunk += column(pick(software, rng), 11);
    chunk += column(pick(places, rng), 15);
    chunk += column(pick(sysops, rng), 14);
    chunk += "\r\n";
    if (chunk.size() > (1u << 20)) {
      out << chunk;
      chunk.clear();
    }
  }
  out << chunk;
}

// A search request over DIR/LIST.DEF, as the dialogue would make it.
search_request request(int field, const std::string& typed) {
  search_request r;
  r.def = read_list_definition("LIST.DEF");
  r.field = field;
  r.typed = typed;
  r.search = make_record_search(r.def, field, typed);
  return r;
}

// Output to nowhere: the caller's port, the console and the keyboard all stand aside.
bool no_key() { return false; }
std::uint8_t esc_key() { return 27; }
void drop(std::string_view) {}
void no_wait(int) {}

void quiet_output() {
  output_reset();
  output_use_devices(output_devices{no_key, esc_key, drop, no_wait, drop});
}

struct bench_dir {
  std::filesystem::path dir;
  bool owned = false;
  bench_dir() {
    if (const char* p = std::getenv("VORLA_BENCH_DIR"); p != nullptr && *p != '\0') {
      dir = p;
    } else {
      dir = std::filesystem::temp_directory_path() / ("vorla_search_" + std::to_string(std::random_device{}()));
      write_list(dir, 1'000'000);
      owned = true;
    }
    std::filesystem::current_path(dir);
  }
  ~bench_dir() {
    if (owned) std::filesystem::remove_all(dir);
  }
};

void enter_bench_dir() { static bench_dir d; }

std::int64_t list_bytes() { return static_cast<std::int64_t>(std::filesystem::file_size("LIST.TXT")); }

// The whole D command's file work: lock, rewrite, header, headings, every match.
void BM_build_result_file(benchmark::State& state, int field, std::string typed) {
  enter_bench_dir();
  quiet_output();
  const search_request r = request(field, typed);
  for (auto _ : state) {
    result_lock lock;
    if (!build_result_file(r, lock)) state.SkipWithError("no lock");
  }
  state.SetBytesProcessed(list_bytes() * state.iterations());
  state.counters["result_bytes"] = static_cast<double>(std::filesystem::file_size("VORLA.DWN"));
}
BENCHMARK_CAPTURE(BM_build_result_file, entire_record_renegade, 0, std::string("renegade"))
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_build_result_file, entire_record_rare, 0, std::string("zzqx"))
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_build_result_file, location_leeds, 5, std::string("leeds"))
    ->Unit(benchmark::kMillisecond);

// The matching rule alone over records held in memory.
void BM_record_matches(benchmark::State& state, int field, std::string typed) {
  list_definition def;
  def.fields.push_back({"Location", 68, 81, 'C'});
  const record_search s = make_record_search(def, field, typed);
  std::vector<std::string> records;
  std::mt19937 rng(5);
  for (int i = 0; i < 4096; ++i) {
    std::string rec = column(std::string(pick(first_words, rng)) + " " + pick(second_words, rng), 56) +
                      column(pick(software, rng), 11) + column(pick(places, rng), 15) +
                      column(pick(sysops, rng), 14);
    records.push_back(rec);
  }
  std::int64_t hits = 0;
  for (auto _ : state) {
    for (const std::string& rec : records) hits += record_matches(rec, s) ? 1 : 0;
  }
  benchmark::DoNotOptimize(hits);
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(records.size()));
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(records.size()) * 96);
}
BENCHMARK_CAPTURE(BM_record_matches, entire_record, 0, std::string("renegade"));
BENCHMARK_CAPTURE(BM_record_matches, field, 1, std::string("leeds"));

// The S command's listing of every record once the session has ended: each question answers
// itself and every line still passes the output pipeline.
void BM_listing_after_hang_up(benchmark::State& state) {
  enter_bench_dir();
  quiet_output();
  const search_request r = request(0, " ");
  session.session_ending = true;
  for (auto _ : state) {
    list_file data;
    open_at_headings(data, r.def);
    list_skip_lines(data, r.def.header_last - r.def.header_first + 1);
    benchmark::DoNotOptimize(list_matches(data, r.search));
  }
  session.session_ending = false;
  state.SetItemsProcessed(state.iterations() * 1'000'000);
}
BENCHMARK(BM_listing_after_hang_up)->Unit(benchmark::kMillisecond)->Iterations(1);

int run_build(const char* dir, const char* field, const char* typed) {
  std::filesystem::current_path(dir);
  quiet_output();
  const search_request r = request(std::atoi(field), typed);
  result_lock lock;
  return build_result_file(r, lock) ? 0 : 1;
}

// The records in DIR/VORLA.DWN: its lines less the header and the two heading lines.
int count_matches(const char* dir) {
  std::ifstream in(std::filesystem::path(dir) / "VORLA.DWN", std::ios::binary);
  long lines = 0;
  for (std::string l; std::getline(in, l);) ++lines;
  std::cout << lines - static_cast<long>(result_header_lines) - 2 << "\n";
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::strcmp(argv[1], "--write-list") == 0) {
    write_list(argv[2], std::atol(argv[3]));
    return 0;
  }
  if (argc == 5 && std::strcmp(argv[1], "--build") == 0) return run_build(argv[2], argv[3], argv[4]);
  if (argc == 3 && std::strcmp(argv[1], "--count") == 0) return count_matches(argv[2]);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
