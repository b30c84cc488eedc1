// SPDX-License-Identifier: MIT
// The record reader over a file of any bytes, with a random record size and buffer, driven by a
// random sequence of seeks, reads and position queries, compared with the file itself: a read
// delivers record r exactly when the file holds r + 1 whole records, and then delivers its
// bytes. With faults on, some reads of the file fail or come back short; a record delivered
// must still be the file's record at that position, and the buffer is given back at the close.
//
// Input: the file's bytes, then (from the input's end) the sizes, the fault switch and the steps.
#include <fuzzer/FuzzedDataProvider.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "framework/base/reader.h"
#include "fuzz_support.h"

using namespace vorla;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::reset_modules();
  FuzzedDataProvider in(data, size);
  const int recs = in.ConsumeIntegralInRange<int>(-1, 300);
  const int rec_size = in.ConsumeBool() ? in.ConsumeIntegralInRange<int>(-1, 64)
                                        : in.ConsumeIntegralInRange<int>(-1, 70000);
  const bool faults = in.ConsumeBool();
  struct step {
    std::uint8_t kind;
    std::uint32_t record;
    std::uint16_t fault;
  };
  std::vector<step> steps(in.ConsumeIntegralInRange<std::size_t>(0, 48));
  for (step& s : steps) {
    s.kind = in.ConsumeIntegralInRange<std::uint8_t>(0, 3);
    s.record = in.ConsumeBool() ? in.ConsumeIntegralInRange<std::uint32_t>(0, 80)
                                : in.ConsumeIntegral<std::uint32_t>();
    s.fault = in.ConsumeIntegral<std::uint16_t>();
  }
  const std::string bytes = in.ConsumeRemainingBytesAsString();
  const std::string path = fuzz::scratch_file("RECORDS.DAT", bytes);
  const std::uint32_t free_before = largest_block();

  bfile f;
  bfile_open(f, path, recs, rec_size);
  FUZZ_CHECK(f.handle >= 0 && !bfile_end());
  FUZZ_CHECK(f.buf_bytes == f.max_recs * f.rec_size && f.buf_bytes <= bfile_max_bytes);
  const std::size_t whole_records =
      f.rec_size == 0 || f.max_recs == 0 ? 0 : bytes.size() / f.rec_size;
  std::vector<std::uint8_t> record(f.rec_size + 1u);

  bool faulted = false;
  for (const step& s : steps) {
    if (faults && (s.fault & 3) == 0) {
      // The next read of the file fails, or brings fewer bytes than asked.
      if (s.fault & 4) {
        host_fs_inject(host_fs_call::read, EIO);
      } else {
        host_fs_inject_short(host_fs_call::read, s.fault >> 3);
      }
      faulted = true;
    }
    if (s.kind == 0) {
      bfile_seek(f, s.record);
      FUZZ_CHECK(bfile_pos(f) == s.record);
      continue;
    }
    const std::uint32_t at = bfile_pos(f);
    if (s.kind == 1) continue;  // the position alone
    bfile_read(f, record.data());
    const bool delivered = !bfile_end();
    if (!faulted) FUZZ_CHECK(delivered == (at < whole_records));
    if (delivered) {
      FUZZ_CHECK(at < whole_records);
      FUZZ_CHECK(bfile_pos(f) == at + 1);
      FUZZ_CHECK(std::memcmp(record.data(), bytes.data() + std::size_t{at} * f.rec_size,
                             f.rec_size) == 0);
    } else if (!faulted) {
      FUZZ_CHECK(bfile_pos(f) == at);
    }
  }
  host_fs_reset();
  bfile_close(f);
  FUZZ_CHECK(f.buffer == nullptr && f.handle == -1);
  FUZZ_CHECK(largest_block() == free_before);
  return 0;
}
