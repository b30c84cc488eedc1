// SPDX-License-Identifier: MIT
// The caller's line against a hostile telnet peer: compression it starts unasked and
// negotiation floods it never reads the answers to.
#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "host/line.h"
#include "host/line_codec.h"
#include "tests/unit/host/line_peer.h"

namespace vorla {
namespace {

using namespace std::string_literals;

const std::string compress_start = "\xff\xfa\x56\xff\xf0"s;  // IAC SB COMPRESS2 IAC SE
// zlib's stream of "INFLATED TEXT " 64 times: 31 bytes that inflate to 896.
const std::string deflated =
    "\x78\xda\xf3\xf4\x73\xf3\x71\x0c\x71\x75\x51\x08\x71\x8d\x08\x51\xf0\x1c\xe5\x8d\xf2\x46"
    "\x79\x74\xe4\x01\x00\x09\xf6\xf3\x01"s;

// Telnet input decoded in pieces of `split` bytes (0: all at once); the answers in *replies.
std::string decode(const std::string& raw, std::size_t split, std::string* replies) {
  line_codec codec;
  line_codec_start(codec, true, false);
  codec.replies.clear();
  std::string out;
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(raw.data());
  const std::size_t step = split == 0 ? raw.size() : split;
  for (std::size_t at = 0; at < raw.size(); at += step) {
    line_codec_decode(codec, bytes + at, std::min(step, raw.size() - at), out);
  }
  *replies = codec.replies;
  line_codec_stop(codec);
  return out;
}

TEST(LineHostile, CompressionThePeerStartsIsNeverInflated) {
  // After the marker the stream's bytes are what they are on the line, and the protocol goes
  // on: a request that follows is still answered.
  const std::string raw = "ab" + compress_start + deflated + "\xff\xfd\x18" "cd"s;
  for (const std::size_t split : {0, 1, 2, 3, 4, 5, 6, 7, 9, 16}) {
    std::string replies;
    const std::string out = decode(raw, split, &replies);
    EXPECT_EQ(out, "ab" + deflated + "cd") << "pieces of " << split;
    EXPECT_EQ(out.find("INFLATED"), std::string::npos);
    EXPECT_EQ(replies, "\xff\xfc\x18"s) << "DO TTYPE refused, pieces of " << split;
  }
}

TEST(LineHostile, ACompressionSubnegotiationCutShortStartsNothingEither) {
  // libtelnet also ends a subnegotiation at an IAC followed by anything but SE or IAC.
  const std::string raw = "\xff\xfa\x56:\xff\xfd" + deflated + "\xff\xfd\x18" "cd"s;
  std::string whole_replies;
  const std::string whole = decode(raw, 0, &whole_replies);
  EXPECT_EQ(whole.find("INFLATED"), std::string::npos);
  EXPECT_NE(whole.find("cd"), std::string::npos);
  for (const std::size_t split : {1, 2, 3, 5, 8}) {
    std::string replies;
    EXPECT_EQ(decode(raw, split, &replies), whole) << "pieces of " << split;
    EXPECT_EQ(replies, whole_replies) << "pieces of " << split;
  }
}

TEST(LineHostile, AnEscapedIacBeforeSeIsNoEndOfSubnegotiation) {
  // IAC IAC SE is a data byte 255 and then 240: the codec's pieces do not change what the
  // peer's bytes mean.
  std::string replies;
  EXPECT_EQ(decode("x\xff\xff\xf0y"s, 0, &replies), "x\xff\xf0y"s);
  EXPECT_EQ(decode("x\xff\xff\xf0y"s, 1, &replies), "x\xff\xf0y"s);
  EXPECT_EQ(decode("\xff\xfa\x18\xff\xff\xf0\xff\xf0z"s, 0, &replies), "z");
}

TEST(LineHostile, AnswersToAPeerThatNeverReadsStayBounded) {
  test::reset_host_line();
  test::socket_pair pair;
  host_settings_set("telnet", "on");
  ASSERT_TRUE(host_line_open(pair.port())) << host_line_error();
  // Each DO ECHO, DONT ECHO asks for two answers: eight megabytes of requests, none read.
  std::string flood;
  for (int i = 0; i < 1 << 16; ++i) flood += "\xff\xfd\x01\xff\xfe\x01"s;
  std::thread peer([&] {
    for (int i = 0; i < 21; ++i) test::write_peer(pair.peer, flood);
    shutdown(pair.peer, SHUT_WR);
  });
  std::uint8_t buffer[4096];
  while (host_line_read(buffer, sizeof buffer) != host_line_hung_up) {
    host_wait(100);
  }
  peer.join();
  EXPECT_LT(host_line_outq(), 1 << 20) << "kept for the peer";
  test::reset_host_line();
}

}  // namespace
}  // namespace vorla
