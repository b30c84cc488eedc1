// SPDX-License-Identifier: MIT
// What the fuzz targets share: a check that stops the run with a message (libFuzzer keeps the
// input that caused it), a scratch directory for targets that read through the file layer, and
// the reset of every module a reader touches, with the test clock so that the DOS layer's error
// pauses pass at once.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <string_view>
#include <system_error>

#include "framework/base/dosfile.h"
#include "framework/base/memory.h"
#include "framework/base/reader.h"
#include "framework/base/console.h"
#include "framework/base/heapstr.h"
#include "host/clock.h"
#include "host/fs.h"

namespace vorla::fuzz {

// Ends the run as a finding when the condition does not hold.
#define FUZZ_CHECK(cond)                                                              \
  do {                                                                                \
    if (!(cond)) {                                                                    \
      std::fprintf(stderr, "FUZZ_CHECK failed at %s:%d: %s\n", __FILE__, __LINE__, #cond); \
      std::abort();                                                                   \
    }                                                                                 \
  } while (0)

// A directory of this process's own, removed when the process ends.
inline const std::filesystem::path& scratch_dir() {
  static const std::filesystem::path dir = [] {
    // A short name: the readers cut file names at 50 and 64 characters.
    std::filesystem::path d = std::filesystem::temp_directory_path() /
                              ("fz" + std::to_string(std::random_device{}()));
    std::filesystem::create_directories(d);
    std::atexit([] {
      std::error_code ec;
      std::filesystem::remove_all(scratch_dir(), ec);
    });
    return d;
  }();
  return dir;
}

// Writes the bytes as the file `name` in the scratch directory; returns its path.
inline std::string scratch_file(const std::string& name, std::string_view bytes) {
  const std::filesystem::path p = scratch_dir() / name;
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return p.string();
}

// Every module a reader goes through, back to its start values. The memory arena and the string
// heap are sized once per process (sizing them costs more than most runs): a target checks
// instead that a run gives back all it took.
inline void reset_modules() {
  static const bool sized = [] {
    memory_reset(default_memory_kib);
    heapstr_reset();
    return true;
  }();
  (void)sized;
  host_clock_use_test({2024, 3, 5, 12, 0, 0, 0});
  dosfile_reset();
  set_trace_sink([](std::string_view) {});
  console_reset();
  reader_reset();
  host_fs_reset();
}

}  // namespace vorla::fuzz
