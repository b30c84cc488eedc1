// SPDX-License-Identifier: MIT
// The file security table of any bytes asked about a file of any name, for callers of any
// level: the check always comes back; a first record that lets every file through at level 0
// without a password allows the file, and one that asks a level no caller has refuses it.
//
// Input: the table's bytes, then (from the input's end) the file's path, the caller's level and
// which first record, if any, is put in front of the table (see FuzzedDataProvider). The caller
// answers a password question with Enter alone.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "framework/conversation/filecheck.h"
#include "fuzz_session.h"

using namespace vorla;

namespace {

bool no_key() { return false; }
std::uint8_t enter_key() { return 13; }
void drop_text(std::string_view) {}
void no_wait(int) {}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  fuzz::start_session(output_devices{no_key, enter_key, drop_text, no_wait, drop_text}, false,
                      false);
  std::string file = in.ConsumeRandomLengthString(80);
  if (file.empty()) file = "C:\\FILES\\X.ZIP";
  user.user_security = in.ConsumeIntegral<std::uint8_t>();
  const int first = in.ConsumeIntegralInRange(0, 2);  // 0 none, 1 open to all, 2 closed to all
  std::string table = in.ConsumeRemainingBytesAsString();
  if (first == 1) table = ",*.*,0,\r\n" + table;
  if (first == 2) table = ",*.*,256,\r\n" + table;
  const std::string path = fuzz::scratch_file("FSEC", table);

  const bool allowed = check_file_security(file, path);
  if (first == 1) FUZZ_CHECK(allowed);
  if (first == 2) FUZZ_CHECK(!allowed);
  return 0;
}
