// SPDX-License-Identifier: MIT
// The caller's line as bytes: what stands between the door's CP437 bytes and the bytes on the
// connection. With telnet on, output has IAC doubled and input has the protocol's commands
// answered and removed, with CR NUL and CR LF folded into CR; with the utf8 charset, output
// bytes 0x80-0xFF become the UTF-8 form of their glyphs and UTF-8 input becomes CP437 again
// (ASCII, controls and so escape sequences pass untouched either way).
//
// State: one line_codec record per line (libtelnet's session, half-received characters, the
// protocol answers waiting to be sent). It must not move while telnet is on: libtelnet holds
// its address.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

struct telnet_t;

namespace vorla {

// The line bytes one door byte becomes.
struct line_form {
  std::array<char, 4> bytes{};
  int length = 1;
};

// Every byte as itself.
constexpr std::array<line_form, 256> line_identity_forms() {
  std::array<line_form, 256> forms{};
  for (std::size_t b = 0; b < forms.size(); ++b) forms[b].bytes[0] = static_cast<char>(b);
  return forms;
}

struct line_codec {
  bool telnet = false;
  bool utf8 = false;
  telnet_t* session = nullptr;  // libtelnet's state while telnet is on
  bool after_cr = false;        // the last data byte was CR: a NUL or LF right after it is dropped
  bool transparent = false;     // data bytes pass as they came (a transfer program's stream)
  char32_t utf8_code = 0;       // the character being received
  int utf8_left = 0;            // continuation bytes still expected
  int utf8_length = 0;          // bytes of the whole character
  std::string* decoded = nullptr;  // where libtelnet's data goes during a decode
  std::string replies;             // protocol bytes for the peer, in order
  // Input compression the peer starts unasked is refused (see line_codec_decode).
  bool after_iac = false;            // the last line byte was an IAC that begins a command
  bool compression_refused = false;  // libtelnet began inflating: this piece is dropped
  std::array<line_form, 256> forms = line_identity_forms();  // by door byte
};

// Starts the codec; with telnet on it queues the opening negotiation in `replies`: WILL and DO
// BINARY, WILL ECHO and WILL SGA, which put a telnet client into eight-bit character-at-a-time
// mode with the door echoing.
void line_codec_start(line_codec& codec, bool telnet, bool utf8);

// Ends libtelnet's session and clears the record.
void line_codec_stop(line_codec& codec);

// Appends the door bytes that `n` bytes from the line carry; protocol answers go to `replies`.
// Bytes may arrive split anywhere: a half-received character or command waits for the rest.
// A peer's IAC SB COMPRESS2 never starts inflation: the door did not offer compression, and a
// few kilobytes of compressed input would otherwise become gigabytes of keys.
void line_codec_decode(line_codec& codec, const std::uint8_t* raw, std::size_t n,
                       std::string& out);

// Makes data bytes pass decoding exactly as they came (on), with telnet commands still answered
// and removed, or folds line ends and decodes the charset again (off): a transfer program's
// stream is binary.
void line_codec_set_transparent(line_codec& codec, bool on);

// Forgets half-received characters (after input is discarded).
void line_codec_forget_input(line_codec& codec);

// True when the codec changes output bytes at all.
bool line_codec_encodes(const line_codec& codec);

// How many line bytes door byte `b` becomes.
inline int line_codec_encoded_length(const line_codec& codec, std::uint8_t b) {
  return codec.forms[b].length;
}

// Appends the line bytes of door byte `b`.
inline void line_codec_encode(const line_codec& codec, std::uint8_t b, std::string& out) {
  out.append(codec.forms[b].bytes.data(), static_cast<std::size_t>(codec.forms[b].length));
}

}  // namespace vorla
