// SPDX-License-Identifier: MIT
// The line's byte codec: telnet and UTF-8 in both directions, fed whole and split anywhere.
#include "host/line_codec.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "host/cp437.h"

namespace vorla {
namespace {

using namespace std::string_literals;

// Runs raw through a freshly started codec and returns the door's bytes. A split of 0 feeds one
// byte per call; any other value feeds two calls cut at that offset. All calls append to the same
// string, so the result must not depend on where the cut falls.
std::string decode(bool telnet, bool utf8, const std::string& raw, std::size_t split,
                   std::string* replies = nullptr) {
  line_codec codec;
  line_codec_start(codec, telnet, utf8);
  codec.replies.clear();  // the opening negotiation is checked on its own
  std::string out;
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(raw.data());
  if (split == 0) {  // one byte at a time
    for (std::size_t i = 0; i < raw.size(); ++i) line_codec_decode(codec, bytes + i, 1, out);
  } else {
    // A split equal to the size makes the second call zero bytes long, which must add nothing.
    split = std::min(split, raw.size());
    line_codec_decode(codec, bytes, split, out);
    line_codec_decode(codec, bytes + split, raw.size() - split, out);
  }
  if (replies != nullptr) *replies = codec.replies;
  line_codec_stop(codec);
  return out;
}

// Encodes byte by byte and checks on the way that line_codec_encoded_length foretells the growth
// of each one: 2 for a 255 under telnet, 3 for 0xC4 under UTF-8.
std::string encode(bool telnet, bool utf8, const std::string& door) {
  line_codec codec;
  line_codec_start(codec, telnet, utf8);
  std::string out;
  for (const char c : door) {
    const auto b = static_cast<std::uint8_t>(c);
    const std::size_t before = out.size();
    line_codec_encode(codec, b, out);
    EXPECT_EQ(out.size() - before, static_cast<std::size_t>(line_codec_encoded_length(codec, b)));
  }
  line_codec_stop(codec);
  return out;
}

struct decode_case {
  const char* name;
  bool telnet;
  bool utf8;
  std::string raw;
  std::string door;
  std::string replies;
};

// The s suffix keeps embedded NULs, and a literal is broken after \x1f or \xc3 so that the letter
// behind it is not read as another hex digit. The last row fixes the order of the layers: telnet
// first turns the doubled 255 into one, and that single byte is then no valid UTF-8 and becomes
// '?'.
const decode_case decode_cases[] = {
    {"plain bytes pass", false, false, "A\r\0\xff\xc4"s, "A\r\0\xff\xc4"s, ""},
    {"CR NUL is CR", true, false, "ab\r\0cd"s, "ab\rcd", ""},
    {"CR LF is CR", true, false, "ab\r\ncd"s, "ab\rcd", ""},
    {"CR CR LF keeps both CRs", true, false, "\r\r\n"s, "\r\r", ""},
    {"LF alone stays", true, false, "a\nb"s, "a\nb", ""},
    {"IAC IAC is one 255", true, false, "x\xff\xffy"s, "x\xffy"s, ""},
    {"agreed options are stripped quietly", true, false,
     "\xff\xfd\x01\xff\xfd\x03\xff\xfd\x00\xff\xfb\x00go"s, "go", ""},
    {"an unknown option is refused", true, false, "\xff\xfb\x1f" "a"s, "a", "\xff\xfe\x1f"s},
    {"a subnegotiation is stripped", true, false, "\xff\xfa\x18\x00xterm\xff\xf0z"s, "z", ""},
    {"UTF-8 letter", false, true, "caf\xc3\xa9"s, "caf\x82"s, ""},
    {"UTF-8 box drawing", false, true, "\xe2\x94\x80\xe2\x95\xac"s, "\xc4\xce"s, ""},
    {"UTF-8 no-break space", false, true, "\xc2\xa0"s, "\xff"s, ""},
    {"escape sequence untouched", false, true, "\x1b[A\x1b[2J"s, "\x1b[A\x1b[2J"s, ""},
    {"character cut short", false, true, "\xc3" "A"s, "?A", ""},
    {"stray continuation byte", false, true, "a\x80z"s, "a?z", ""},
    {"overlong form", false, true, "\xc0\x81"s, "?", ""},
    {"no CP437 form", false, true, "\xe2\x82\xac"s, "?", ""},
    {"four-byte character", false, true, "\xf0\x9f\x98\x80!"s, "?!", ""},
    {"telnet and UTF-8 together", true, true, "\xc3\xa9\r\0\xff\xff"s, "\x82\r?"s, ""},
};

TEST(LineCodec, DecodesWholeAndSplitAnywhere) {
  for (const decode_case& c : decode_cases) {
    // Split 0 is the byte-by-byte run and the last one delivers everything in the first call; a
    // row of 4 raw bytes is thus decoded 5 times.
    for (std::size_t split = 0; split <= c.raw.size(); ++split) {
      std::string replies;
      EXPECT_EQ(decode(c.telnet, c.utf8, c.raw, split, &replies), c.door)
          << c.name << " split at " << split;
      EXPECT_EQ(replies, c.replies) << c.name << " split at " << split;
    }
  }
}

TEST(LineCodec, TelnetOpensWithBinaryEchoAndSuppressGoAhead) {
  line_codec codec;
  line_codec_start(codec, true, false);
  // Four commands of three bytes: WILL BINARY, DO BINARY, WILL ECHO, WILL SUPPRESS-GO-AHEAD.
  EXPECT_EQ(codec.replies, "\xff\xfb\x00\xff\xfd\x00\xff\xfb\x01\xff\xfb\x03"s);
  line_codec_stop(codec);
  // The same codec is started again, so the twelve reply bytes of the first start must not survive
  // into this one.
  line_codec_start(codec, false, true);
  EXPECT_TRUE(codec.replies.empty());
  line_codec_stop(codec);
}

TEST(LineCodec, EncodesOutput) {
  EXPECT_EQ(encode(false, false, "a\xff\xc4\r\n"s), "a\xff\xc4\r\n"s);
  EXPECT_EQ(encode(true, false, "a\xff\xff"s), "a\xff\xff\xff\xff"s);
  // Only the upper half changes: 0xC4 becomes the three bytes of U+2500 and 0x82 the two of
  // U+00E9, while the escape sequence stays as it is.
  EXPECT_EQ(encode(false, true, "\x1b[1;33m\xc4\x82\r\n"s), "\x1b[1;33m\xe2\x94\x80\xc3\xa9\r\n"s);
  // UTF-8 never carries a 255 byte, so nothing needs doubling.
  EXPECT_EQ(encode(true, true, "\xff"s), "\xc2\xa0"s);
}

TEST(LineCodec, UpperHalfRoundTripsThroughUtf8) {
  std::string door;
  // Covers all 128 upper values, so two of them sharing one Unicode character would break the
  // comparison below.
  for (int b = 0x80; b <= 0xFF; ++b) door += static_cast<char>(b);
  const std::string line_bytes = encode(false, true, door);
  EXPECT_EQ(decode(false, true, line_bytes, 0), door);
  EXPECT_EQ(decode(false, true, line_bytes, line_bytes.size()), door);
  for (int b = 0; b < 0x80; ++b) EXPECT_EQ(host_cp437_from_unicode(static_cast<char32_t>(b)), b);
  EXPECT_EQ(host_cp437_from_unicode(U'\u263A'), -1);  // a control's glyph is not typed input
}

TEST(LineCodec, ForgettingInputDropsAHalfCharacter) {
  line_codec codec;
  line_codec_start(codec, true, true);
  std::string out;
  const std::uint8_t half[] = {0xE2, 0x94, '\r'};
  line_codec_decode(codec, half, 3, out);
  // The CR that breaks the sequence off is kept, and the two bytes before it give one '?', not
  // two.
  EXPECT_EQ(out, "?\r");
  out.clear();
  // The comparison at the end covers this call's output too, so the held half character must add
  // nothing to it.
  line_codec_decode(codec, half, 2, out);
  line_codec_forget_input(codec);
  const std::uint8_t rest[] = {0x00, 'k'};  // a NUL no longer follows a CR; no sequence to finish
  line_codec_decode(codec, rest, 2, out);
  EXPECT_EQ(out, "\0k"s);
  line_codec_stop(codec);
}

}  // namespace
}  // namespace vorla
