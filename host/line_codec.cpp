// SPDX-License-Identifier: MIT
#include "host/line_codec.h"

#include <stdio.h>  // libtelnet.h needs size_t and FILE declared first

#include <libtelnet.h>

#include "host/cp437.h"

namespace vorla {
namespace {

constexpr std::uint8_t iac = 255;
constexpr char unknown_char = '?';  // stands for input that has no CP437 form

// What the door offers (us) and asks of the client (him); anything else is refused.
constexpr telnet_telopt_t telnet_options[] = {
    {TELNET_TELOPT_BINARY, TELNET_WILL, TELNET_DO},  // eight-bit data both ways
    {TELNET_TELOPT_ECHO, TELNET_WILL, TELNET_DONT},  // the door echoes what the caller types
    {TELNET_TELOPT_SGA, TELNET_WILL, TELNET_DO},     // no go-aheads: character at a time
    {-1, 0, 0},
};

void finish_utf8(line_codec& codec, std::string& out) {
  constexpr char32_t shortest[] = {0, 0, 0x80, 0x800, 0x10000};  // by length: no overlong forms
  const char32_t c = codec.utf8_code;
  const int code = c < shortest[codec.utf8_length] ? -1 : host_cp437_from_unicode(c);
  out += code < 0 ? unknown_char : static_cast<char>(code);
}

void utf8_in(line_codec& codec, std::uint8_t b, std::string& out) {
  if (codec.utf8_left > 0) {
    if ((b & 0xC0) == 0x80) {
      codec.utf8_code = (codec.utf8_code << 6) | (b & 0x3F);
      if (--codec.utf8_left == 0) finish_utf8(codec, out);
      return;
    }
    out += unknown_char;  // a character cut short; b starts afresh
    codec.utf8_left = 0;
  }
  if (b < 0x80) {
    out += static_cast<char>(b);
    return;
  }
  int length = 0;
  if ((b & 0xE0) == 0xC0) {
    length = 2;
  } else if ((b & 0xF0) == 0xE0) {
    length = 3;
  } else if ((b & 0xF8) == 0xF0) {
    length = 4;
  } else {
    out += unknown_char;  // a continuation byte without a start, or no UTF-8 at all
    return;
  }
  codec.utf8_code = b & (0x7F >> length);
  codec.utf8_length = length;
  codec.utf8_left = length - 1;
}

void data_in(line_codec& codec, const std::uint8_t* p, std::size_t n, std::string& out) {
  if (codec.transparent) {
    out.append(reinterpret_cast<const char*>(p), n);
    return;
  }
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint8_t b = p[i];
    if (codec.telnet) {
      // Telnet ends a line with CR NUL or CR LF; the door wants the CR alone.
      const bool fold = codec.after_cr && (b == 0 || b == '\n');
      codec.after_cr = b == '\r';
      if (fold) continue;
    }
    if (codec.utf8) {
      utf8_in(codec, b, out);
    } else {
      out += static_cast<char>(b);
    }
  }
}

void on_telnet_event(telnet_t*, telnet_event_t* event, void* user) {
  auto& codec = *static_cast<line_codec*>(user);
  if (codec.compression_refused) return;  // whatever libtelnet inflates is dropped
  switch (event->type) {
    case TELNET_EV_COMPRESS:
      codec.compression_refused = event->compress.state != 0;
      break;
    case TELNET_EV_DATA:
      if (codec.decoded != nullptr) {
        data_in(codec, reinterpret_cast<const std::uint8_t*>(event->data.buffer),
                event->data.size, *codec.decoded);
      }
      break;
    case TELNET_EV_SEND:
      codec.replies.append(event->data.buffer, event->data.size);
      break;
    default:  // negotiation results, warnings: nothing the door acts on
      break;
  }
}

// Output: with UTF-8 the upper half becomes its glyph's UTF-8 form (which never holds a 255
// byte); with telnet a 255 is doubled.
void set_forms(line_codec& codec) {
  for (int b = 0; b < 256; ++b) {
    line_form& form = codec.forms[static_cast<std::size_t>(b)];
    std::string bytes(1, static_cast<char>(b));
    if (codec.utf8 && b >= 0x80) {
      bytes.clear();
      host_utf8_encode(host_cp437_to_unicode[static_cast<std::size_t>(b)], bytes);
    } else if (codec.telnet && b == iac) {
      bytes += static_cast<char>(iac);
    }
    form.length = static_cast<int>(bytes.size());
    bytes.copy(form.bytes.data(), bytes.size());
  }
}

telnet_t* new_session(line_codec& codec) {
  return telnet_init(telnet_options, on_telnet_event, 0, &codec);
}

// Hands libtelnet the line bytes in pieces that end after every command byte that follows an
// IAC. libtelnet ends a COMPRESS2 subnegotiation at the IAC SE, or at an IAC with any other byte
// after it, begins to inflate there and inflates the rest of the piece it was given; ending the
// piece there leaves it nothing to inflate, and the session that took the marker is replaced by
// a fresh one before the next piece, so no input is ever inflated.
void telnet_decode(line_codec& codec, const std::uint8_t* raw, std::size_t n) {
  std::size_t start = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const bool command = codec.after_iac;
    codec.after_iac = raw[i] == iac && !codec.after_iac;  // IAC IAC is a data byte
    if (!command && i + 1 < n) continue;
    telnet_recv(codec.session, reinterpret_cast<const char*>(raw + start), i + 1 - start);
    start = i + 1;
    if (codec.compression_refused) {
      telnet_free(codec.session);
      codec.session = new_session(codec);
      codec.compression_refused = false;
    }
  }
}

}  // namespace

void line_codec_start(line_codec& codec, bool telnet, bool utf8) {
  line_codec_stop(codec);
  codec.telnet = telnet;
  codec.utf8 = utf8;
  set_forms(codec);
  if (!telnet) return;
  codec.session = new_session(codec);
  telnet_negotiate(codec.session, TELNET_WILL, TELNET_TELOPT_BINARY);
  telnet_negotiate(codec.session, TELNET_DO, TELNET_TELOPT_BINARY);
  telnet_negotiate(codec.session, TELNET_WILL, TELNET_TELOPT_ECHO);
  telnet_negotiate(codec.session, TELNET_WILL, TELNET_TELOPT_SGA);
}

void line_codec_stop(line_codec& codec) {
  if (codec.session != nullptr) telnet_free(codec.session);
  codec = line_codec{};
}

void line_codec_decode(line_codec& codec, const std::uint8_t* raw, std::size_t n,
                       std::string& out) {
  if (codec.session == nullptr) {
    data_in(codec, raw, n, out);
    return;
  }
  codec.decoded = &out;
  telnet_decode(codec, raw, n);
  codec.decoded = nullptr;
}

void line_codec_set_transparent(line_codec& codec, bool on) {
  codec.transparent = on;
  line_codec_forget_input(codec);
}

void line_codec_forget_input(line_codec& codec) {
  codec.after_cr = false;
  codec.utf8_left = 0;
}

bool line_codec_encodes(const line_codec& codec) { return codec.telnet || codec.utf8; }

}  // namespace vorla
