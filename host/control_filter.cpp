// SPDX-License-Identifier: MIT
#include "host/control_filter.h"

namespace vorla {
namespace {

constexpr char esc = 0x1B;
constexpr unsigned char bel = 0x07, can = 0x18, sub = 0x1A;
constexpr unsigned char c1_st = 0x9C;  // string terminator

using mode = host_control_filter::mode;

// ESC and this byte, or the C1 control of the same number less 0x40, start a control string.
bool starts_string_7bit(unsigned char c) {
  return c == 'P' || c == 'X' || c == ']' || c == '^' || c == '_';
}
bool starts_string_c1(unsigned char c) {
  return c == 0x90 || c == 0x98 || c == 0x9D || c == 0x9E || c == 0x9F;
}

// A C1 control, however it came: a string introducer starts a dropped string, a terminator
// ends one, anything else is dropped.
void take_c1(host_control_filter& f, unsigned char c) {
  if (f.at == mode::string || f.at == mode::string_escape) {
    if (c == c1_st) f.at = mode::text;
    return;
  }
  f.at = starts_string_c1(c) ? mode::string : mode::text;  // a held ESC is dropped with it
}

// One byte that is not a C1 control.
void take_byte(host_control_filter& f, unsigned char c, std::string& out) {
  switch (f.at) {
    case mode::text:
      if (c == esc) {
        f.at = mode::escape;
      } else {
        out += static_cast<char>(c);
      }
      return;
    case mode::escape:
      if (starts_string_7bit(c)) {
        f.at = mode::string;
      } else if (c == '\\') {
        f.at = mode::text;  // a terminator without a string
      } else if (c == esc) {
        // The second ESC starts the sequence over, as a terminal takes it; the first is left
        // out, so the pair can never become ESC and a string introducer that follows later.
      } else {
        out += esc;
        out += static_cast<char>(c);
        f.at = mode::text;
      }
      return;
    case mode::string:
      if (c == esc) {
        f.at = mode::string_escape;
      } else if (c == bel || c == can || c == sub) {
        f.at = mode::text;
      }
      return;
    case mode::string_escape:
      // ESC \ ends the string; an ESC before anything else ends it too and starts a sequence.
      f.at = mode::escape;
      if (c == '\\') {
        f.at = mode::text;
      } else {
        take_byte(f, c, out);
      }
      return;
  }
}

int continuation_after(unsigned char lead) {
  if (lead >= 0xC2 && lead <= 0xDF) return 1;
  if (lead >= 0xE0 && lead <= 0xEF) return 2;
  if (lead >= 0xF0 && lead <= 0xF4) return 3;
  return 0;
}

}  // namespace

std::string host_filter_controls(host_control_filter& f, std::string_view in) {
  std::string out;
  out.reserve(in.size());
  for (const char ch : in) {
    const auto c = static_cast<unsigned char>(ch);
    if (f.after_c2) {
      f.after_c2 = false;
      f.continuation = 0;
      if (c >= 0x80 && c <= 0x9F) {  // U+0080 ... U+009F: a C1 control in UTF-8
        take_c1(f, c);
        continue;
      }
      take_byte(f, 0xC2, out);
      if (c >= 0xA0 && c <= 0xBF) {
        take_byte(f, c, out);
        continue;
      }
    }
    if (f.continuation > 0 && c >= 0x80 && c <= 0xBF) {
      --f.continuation;
      take_byte(f, c, out);
      continue;
    }
    f.continuation = 0;
    if (c == 0xC2) {
      f.after_c2 = true;
    } else if (c >= 0x80 && c <= 0x9F) {
      take_c1(f, c);  // an eight-bit C1 control outside any UTF-8 character
    } else {
      f.continuation = continuation_after(c);
      take_byte(f, c, out);
    }
  }
  return out;
}

std::string host_printable_text(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    const auto b = static_cast<unsigned char>(c);
    if (b < 32 || b >= 127) c = '?';
  }
  return out;
}

}  // namespace vorla
