// SPDX-License-Identifier: MIT
#include "door/dial.h"

#include <algorithm>

#include "framework/base/util.h"

namespace vorla {

namespace {

constexpr int highest_port = 65535;

// The text in upper case, for comparing without regard to case.
std::string upper(std::string_view text) {
  std::string out(text);
  upper_case(out);
  return out;
}

// A port typed as digits, or 0.
int port_number(std::string_view text) {
  // At most five digits get through, so n never passes 99999 and cannot overflow an int. A typed
  // "0" gives 0 as well, which record_board treats like a missing port.
  if (text.empty() || text.size() > 5) return 0;
  int n = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return 0;
    n = n * 10 + (c - '0');
  }
  return n <= highest_port ? n : 0;
}

bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Four numbers from 0 to 255 joined by ".", without leading zeros.
bool ipv4_ok(std::string_view a) {
  int parts = 0;
  for (;;) {
    const std::size_t dot = a.find('.');
    const std::string_view part = a.substr(0, dot);
    // An empty part means a doubled, leading or trailing dot, as in "1..2.3". The limit of three
    // characters and the digit check below also keep std::stoi from throwing.
    if (part.empty() || part.size() > 3 || (part.size() > 1 && part.front() == '0')) return false;
    if (!std::all_of(part.begin(), part.end(), [](char c) { return c >= '0' && c <= '9'; })) return false;
    if (std::stoi(std::string(part)) > 255) return false;
    ++parts;
    if (dot == std::string_view::npos) break;
    a.remove_prefix(dot + 1);
  }
  return parts == 4;
}

// Up to eight groups of one to four hex digits joined by ":", with one "::" standing for the
// groups left out and an IPv4 address as the last two groups.
bool ipv6_ok(std::string_view a) {
  if (a.size() < 2 || a.size() > 45) return false;
  const std::size_t gap = a.find("::");
  // The second search starts one character into the gap, so ":::" counts as two gaps and is
  // refused.
  if (gap != std::string_view::npos && a.find("::", gap + 1) != std::string_view::npos) return false;
  // Counts the groups on one side of the gap into `count`, which both sides share. An empty side
  // is valid because "::" may begin or end the address: "::1" has nothing on the left and one
  // group on the right.
  auto groups = [](std::string_view part, bool last_side, int& count) {
    if (part.empty()) return true;
    for (;;) {
      const std::size_t colon = part.find(':');
      const std::string_view g = part.substr(0, colon);
      // Dotted form is taken only as the final piece of the last side, where its 32 bits fill two
      // 16-bit groups.
      if (colon == std::string_view::npos && last_side && g.find('.') != std::string_view::npos) {
        if (!ipv4_ok(g)) return false;
        count += 2;
        return true;
      }
      if (g.empty() || g.size() > 4 || !std::all_of(g.begin(), g.end(), is_hex)) return false;
      ++count;
      if (colon == std::string_view::npos) return true;
      part.remove_prefix(colon + 1);
    }
  };
  int count = 0;
  if (gap == std::string_view::npos) return groups(a, true, count) && count == 8;
  // The gap must stand for at least one group, so fewer than eight may be written out: "1::8"
  // counts 2 and passes.
  return groups(a.substr(0, gap), false, count) && groups(a.substr(gap + 2), true, count) && count < 8;
}

bool host_name_ok(std::string_view a) {
  if (a.empty() || a.size() > 253) return false;
  for (;;) {
    const std::size_t dot = a.find('.');
    const std::string_view label = a.substr(0, dot);
    if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-') return false;
    for (char c : label)
      if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-')) return false;
    if (dot == std::string_view::npos) return true;
    a.remove_prefix(dot + 1);
  }
}

}  // namespace

// The view returned points into the static table, not into the argument, so it stays valid when
// the caller passes a temporary, as record_board does.
std::optional<std::string_view> dial_type(std::string_view type) {
  static constexpr std::string_view carried[] = {"Telnet", "RLogin", "SSH", "Raw"};
  if (type.empty()) return carried[0];
  const std::string t = upper(type);
  for (std::string_view c : carried)
    if (t == upper(c)) return c;
  return std::nullopt;
}

bool dial_address_ok(std::string_view a) {
  if (a.size() > 2 && a.front() == '[' && a.back() == ']') return ipv6_ok(a.substr(1, a.size() - 2));
  return host_name_ok(a) || ipv4_ok(a) || ipv6_ok(a);
}

// Columns count from 1 and a first column below 1 is read as 1. With columns 5 to 10 and a record
// of 7 characters, substr starts at offset 4, asks for 6 and gets the 3 that exist. The check of
// `first` against the size keeps substr from throwing.
std::string field_text(std::string_view record, const list_field& field) {
  const int first = std::max(field.first_column, 1);
  if (field.last_column < first || static_cast<std::size_t>(first) > record.size()) return {};
  std::string text(record.substr(static_cast<std::size_t>(first) - 1,
                                 static_cast<std::size_t>(field.last_column - first) + 1));
  trim_left(text);
  trim_right(text);
  return text;
}

int usual_port(std::string_view type) {
  const std::string t = upper(type);
  if (t.empty() || t == "TELNET") return default_telnet_port;
  if (t == "SSH") return 22;
  if (t == "RLOGIN") return 513;
  return 0;
}

std::optional<dial_entry> record_board(std::string_view record, const list_definition& def,
                                       dial_drop* dropped) {
  if (dropped != nullptr) *dropped = dial_drop::none;
  // A role the definition doesn't name has number 0 and reads as empty text, so a missing type,
  // name or port field takes the same defaults as a blank one.
  auto text = [&](int number) {
    return number >= 1 && static_cast<std::size_t>(number) <= def.fields.size()
               ? field_text(record, def.fields[static_cast<std::size_t>(number) - 1])
               : std::string();
  };
  dial_entry board;
  board.address = text(def.address_field);
  // `dropped` stays none here, which lets the caller tell a record without an address from a board
  // that was refused.
  if (board.address.empty()) return std::nullopt;
  board.name = text(def.name_field);
  if (board.name.empty()) board.name = board.address;
  const std::optional<std::string_view> type = dial_type(text(def.type_field));
  // The type is tested first, so a board failing on both counts is reported as dropped for its
  // type.
  const dial_drop why = !type ? dial_drop::type : !dial_address_ok(board.address) ? dial_drop::address : dial_drop::none;
  if (why != dial_drop::none) {
    if (dropped != nullptr) *dropped = why;
    return std::nullopt;
  }
  board.type = std::string(*type);
  board.port = port_number(text(def.port_field));
  // Raw has no usual port, so such a board can keep port 0, and section then leaves out the Port
  // line.
  if (board.port == 0) board.port = usual_port(board.type);
  return board;
}

std::string syncterm_writer::section(const dial_entry& board) {
  std::string name = board.name;
  // A "]" inside the name would end the section heading early.
  std::replace(name.begin(), name.end(), ']', ')');
  std::string unique = name;
  // Each try inserts the upper-case name, and a failed insert means it is taken. After "Foo", a
  // board called "FOO" becomes "FOO (2)". The suffix is always added to the plain name, so
  // suffixes don't pile up. Names are unique only among sections made by the same writer.
  for (int n = 2; !used.insert(upper(unique)).second; ++n)
    unique = name + " (" + std::to_string(n) + ")";
  std::string out = "[" + unique + "]" + eol;
  out += "\tConnectionType=" + board.type + eol;
  out += "\tAddress=" + board.address + eol;
  if (board.port != 0) out += "\tPort=" + std::to_string(board.port) + eol;
  out += eol;
  return out;
}

std::string csv_row(const std::vector<std::string>& values) {
  std::string out;
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (i > 0) out += ',';
    const std::string& v = values[i];
    // Values that begin or end with a blank or tab are quoted too, so that readers which trim bare
    // values keep them. An empty value is written as nothing between its commas.
    if (v.find_first_of(",\"\r\n") == std::string::npos && v.find_first_of(" \t") != 0 && (v.empty() || (v.back() != ' ' && v.back() != '\t'))) {
      out += v;
      continue;
    }
    out += '"';
    for (char c : v) {
      if (c == '"') out += '"';
      out += c;
    }
    out += '"';
  }
  out += "\r\n";
  return out;
}

}  // namespace vorla
