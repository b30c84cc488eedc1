// SPDX-License-Identifier: MIT
// The caller's line codec (telnet and the UTF-8 charset, each on or off) fed any bytes from the
// line, whole and in pieces of random size: the pieces give the same door bytes and the same
// protocol answers as the whole, decoding never makes more bytes than came in, and the answers
// stay in proportion to the input. Then the same bytes as door output: encoded for the line
// and decoded again they come back as they were (less what telnet folds after a CR); with 255
// doubled and the codec transparent, as for a transfer program, exactly as they were.
//
// Input: the line's bytes, then (from the input's end) the two switches and the piece sizes.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "host/line_codec.h"

using namespace vorla;

namespace {

struct decoded {
  std::string door;
  std::string replies;
  bool operator==(const decoded&) const = default;
};

decoded decode(bool telnet, bool utf8, const std::string& bytes,
               const std::vector<std::size_t>& pieces, bool transparent = false) {
  line_codec codec;
  line_codec_start(codec, telnet, utf8);
  if (transparent) line_codec_set_transparent(codec, true);
  decoded d;
  std::size_t at = 0;
  std::size_t next = 0;
  while (at < bytes.size()) {
    const std::size_t n = pieces.empty() ? bytes.size() - at
                                         : std::min(bytes.size() - at, pieces[next++ % pieces.size()]);
    line_codec_decode(codec, reinterpret_cast<const std::uint8_t*>(bytes.data()) + at, n, d.door);
    at += n;
  }
  d.replies = codec.replies;
  line_codec_stop(codec);
  return d;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  const bool telnet = in.ConsumeBool();
  const bool utf8 = in.ConsumeBool();
  std::vector<std::size_t> pieces(in.ConsumeIntegralInRange<std::size_t>(0, 16));
  for (std::size_t& p : pieces) p = in.ConsumeIntegralInRange<std::size_t>(1, 64);
  const std::string bytes = in.ConsumeRemainingBytesAsString();

  const decoded whole = decode(telnet, utf8, bytes, {});
  const decoded split = decode(telnet, utf8, bytes, pieces);
  FUZZ_CHECK(split == whole);
  FUZZ_CHECK(whole.door.size() <= bytes.size());
  FUZZ_CHECK(whole.replies.size() <= 64 + 2 * bytes.size());
  if (!telnet) FUZZ_CHECK(whole.replies.empty());
  if (!telnet && !utf8) FUZZ_CHECK(whole.door == bytes);

  // The bytes as door output, through the encoder and back.
  line_codec out;
  line_codec_start(out, telnet, utf8);
  std::string line;
  for (char c : bytes) line_codec_encode(out, static_cast<std::uint8_t>(c), line);
  line_codec_stop(out);
  std::string expected;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const bool folded = telnet && i > 0 && bytes[i - 1] == '\r' && (bytes[i] == '\0' || bytes[i] == '\n');
    if (!folded) expected += bytes[i];
  }
  FUZZ_CHECK(decode(telnet, utf8, line, pieces).door == expected);

  // A transfer program's stream on a telnet line: 255 doubled, and every byte back exactly.
  if (telnet) {
    std::string doubled;
    for (char c : bytes) {
      doubled += c;
      if (c == '\xff') doubled += c;
    }
    FUZZ_CHECK(decode(true, utf8, doubled, pieces, true).door == bytes);
  }
  return 0;
}
