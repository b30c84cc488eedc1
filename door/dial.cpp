/*
 * Cuts boards out of fixed-column list records and writes them as dialing directory sections, and
 * strings as CSV rows. record_board takes the definition's fields from a record through field_text
 * and fills gaps with defaults; the dial_entry it returns is what syncterm_writer::section prints.
 * The writer's set of used names is the only state kept between calls, so one writer must serve a
 * whole directory.
 */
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
  // At most five digits keep n within 99999, so it cannot overflow; 70000 passes the loop and
  // still gives 0.
  if (text.empty() || text.size() > 5) return 0;
  int n = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return 0;
    n = n * 10 + (c - '0');
  }
  return n <= highest_port ? n : 0;
}

}  // namespace

std::string field_text(std::string_view record, const list_field& field) {
  const int first = std::max(field.first_column, 1);
  // The size check keeps substr from throwing on a short record; columns 5 to 10 of a 7-character
  // record give characters 5 to 7.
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

std::optional<dial_entry> record_board(std::string_view record, const list_definition& def) {
  auto text = [&](int number) {
    return number >= 1 && static_cast<std::size_t>(number) <= def.fields.size()
               ? field_text(record, def.fields[static_cast<std::size_t>(number) - 1])
               : std::string();
  };
  dial_entry board;
  board.address = text(def.address_field);
  if (board.address.empty()) return std::nullopt;
  board.name = text(def.name_field);
  if (board.name.empty()) board.name = board.address;
  if (const std::string type = text(def.type_field); !type.empty()) board.type = type;
  board.port = port_number(text(def.port_field));
  if (board.port == 0) board.port = usual_port(board.type);
  return board;
}

std::string syncterm_writer::section(const dial_entry& board) {
  std::string name = board.name;
  std::replace(name.begin(), name.end(), ']', ')');
  std::string unique = name;
  // The insert both tests and claims a name: after "Foo", "foo" is refused and "foo (2)" is tried
  // next.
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
    // A blank or tab at either end also forces quotes; testing empty() first keeps back() off an
    // empty value, which stays unquoted.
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
