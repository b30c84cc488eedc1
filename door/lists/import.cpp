// SPDX-License-Identifier: MIT
#include "door/lists/import.h"

#include <algorithm>
#include <array>
#include <unordered_set>

#include "door/dial.h"
#include "framework/conversation/line.h"
#include "framework/base/util.h"

namespace vorla {

namespace {

constexpr int record_limit = static_cast<int>(list_line_limit);  // columns the door reads
constexpr char rule_char = '\xC4';                                // CP437 box-drawing rule
constexpr std::string_view heading_colour = "$YELLOW$";
constexpr std::string_view rule_colour = "$BLUE$";
constexpr std::size_t heading_limit = 64;  // characters of a field's name: its definition line fits

// A kind of value that common lists give a column for: the role it plays, and the header names
// it goes by, lower case without blanks or punctuation.
struct value_kind {
  field_role role;
  std::array<std::string_view, 10> names;
};
// The order here is the order of the fields when no columns are chosen by hand. Rows with fewer
// than ten names end in empty entries, which kind_of() skips; otherwise a header without a letter
// or digit, whose key is empty, would match them. A kind with field_role::none is imported too,
// but its field gets no role word.
inline constexpr value_kind value_kinds[] = {
    {field_role::name, {"bbsname", "name", "bbs", "board", "boardname", "system", "systemname", "title"}},
    {field_role::address, {"address", "telnetaddress", "host", "hostname", "telnet", "telnethost",
                           "server", "domain", "url", "ipaddress"}},
    {field_role::port, {"port", "telnetport"}},
    {field_role::type, {"connectiontype"}},
    {field_role::none, {"software", "bbssoftware", "bbstype"}},
    {field_role::none, {"location", "city", "country", "place"}},
    {field_role::none, {"sysop", "sysopname", "operator"}},
    {field_role::none, {"phone", "phonenumber", "number", "dialup"}},
};

// syncterm.lst keys that hold a caller's secrets: never copied into a list anyone can read.
constexpr std::array<std::string_view, 3> secret_keys = {"password", "syspass", "username"};

// The header name as the kind table holds names.
std::string header_key(std::string_view header) {
  // "BBS Name", "bbs_name" and "BBS-Name" all become "bbsname".
  std::string out;
  for (char c : lower_ascii(header))
    if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) out += c;
  return out;
}

// Which kind a header names (an index into value_kinds), or -1.
int kind_of(std::string_view header) {
  const std::string key = header_key(header);
  for (std::size_t k = 0; k < std::size(value_kinds); ++k)
    for (std::string_view n : value_kinds[k].names)
      if (!n.empty() && n == key) return static_cast<int>(k);
  return -1;
}

field_role role_of_header(std::string_view header) {
  const int k = kind_of(header);
  return k < 0 ? field_role::none : value_kinds[static_cast<std::size_t>(k)].role;
}

// A chosen column with its heading.
struct chosen {
  int column;
  std::string heading;  // UTF-8 as the source gives it
  // 0 leaves the width to build_import(), which takes it from the heading and the values.
  int width;
  field_role role;
};

std::string column_list(const source_table& t) {
  std::string out;
  for (const std::string& c : t.columns) out += (out.empty() ? "" : ", ") + c;
  return out;
}

// The columns taken from the table, or an error.
std::vector<chosen> choose_columns(const source_table& t, const import_options& o,
                                   std::optional<source_error>& error) {
  // There are three ways to choose, tried in this order: the columns asked for by hand, kept in
  // the order asked; the fixed set for a syncterm.lst; and otherwise the columns whose header
  // kind_of() knows. A failure sets error and gives an empty list.
  std::vector<chosen> out;
  auto taken = [&](int col) {
    return std::any_of(out.begin(), out.end(), [&](const chosen& c) { return c.column == col; });
  };
  if (!o.columns.empty()) {
    for (const column_choice& c : o.columns) {
      const int col = find_column(t, c.source);
      // The test for secrets comes before the one for a missing column, so a secret key is refused
      // as such whether or not the table has it.
      if (o.syncterm &&
          std::find(secret_keys.begin(), secret_keys.end(), lower_ascii(c.source)) != secret_keys.end()) {
        error = source_error{0, "the key " + c.source + " holds a caller's secret and is never imported"};
        return {};
      }
      if (col < 0) {
        error = source_error{0, "no column named \"" + c.source + "\" (the columns are: " + column_list(t) + ")"};
        return {};
      }
      if (taken(col)) {
        error = source_error{0, "the column \"" + c.source + "\" is asked for twice"};
        return {};
      }
      out.push_back({col, c.heading.empty() ? t.columns[static_cast<std::size_t>(col)] : c.heading,
                     c.width, role_of_header(c.source)});
    }
    return out;
  }
  if (o.syncterm) {
    // Judges a column by its values, so the rows must have been read; an absent column (-1) counts
    // as one without values. Through it the type is shown only if some row has one other than
    // telnet, and the comment only if some row has one.
    auto any_value = [&](int col, auto&& pred) {
      return col >= 0 && std::any_of(t.rows.begin(), t.rows.end(), [&](const source_row& r) {
               return pred(std::string(trim_blanks(r.values[static_cast<std::size_t>(col)])));
             });
    };
    // Column 0 is taken without a search: a syncterm table must hold the board's name there.
    out.push_back({0, "BBS Name", 0, field_role::name});
    if (const int a = find_column(t, "Address"); a >= 0) out.push_back({a, "Address", 0, field_role::address});
    if (const int p = find_column(t, "Port"); p >= 0) out.push_back({p, "Port", 0, field_role::port});
    const int type = find_column(t, "ConnectionType");
    if (any_value(type, [](const std::string& v) { return !v.empty() && lower_ascii(v) != "telnet"; }))
      out.push_back({type, "Type", 0, field_role::type});
    const int comment = find_column(t, "Comment");
    if (any_value(comment, [](const std::string& v) { return !v.empty(); }))
      out.push_back({comment, "Comment", 0, field_role::none});
    return out;
  }
  // The kinds form the outer loop, so the fields follow value_kinds and not the source. Within a
  // kind the leftmost header wins: with "Host" before "Address", Host becomes the address field
  // and Address is left out.
  for (std::size_t k = 0; k < std::size(value_kinds); ++k) {
    for (std::size_t col = 0; col < t.columns.size(); ++col) {
      if (kind_of(t.columns[col]) == static_cast<int>(k) && !taken(static_cast<int>(col))) {
        out.push_back({static_cast<int>(col), t.columns[col], 0, value_kinds[k].role});
        break;
      }
    }
  }
  if (out.empty())
    error = source_error{0, "no column has a name this tool knows; choose them with --column (the columns are: " +
                                column_list(t) + ")"};
  return out;
}

// A heading as a definition file's word: blanks (and what would end a word) as "_".
std::string heading_word(std::string_view heading) {
  // "BBS Name" becomes "BBS_Name"; left as it was, "Name" would be read as the field's first
  // column.
  std::string out(heading);
  for (char& c : out)
    if (static_cast<unsigned char>(c) <= 32 || c == ',' || c == ';') c = '_';
  return out;
}

// The key a value is sorted by: letter case aside, without a leading "The ".
std::string sort_key(std::string_view value) {
  // "The Cave" sorts as "cave".
  std::string key = lower_ascii(value);
  if (key.starts_with("the ")) key.erase(0, 4);
  return key;
}

bool all_digits(std::string_view v) {
  return !v.empty() && std::all_of(v.begin(), v.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// a before b by one value: numbers by their value, other text by its sort key.
int compare_values(std::string_view a, std::string_view b) {
  // With the leading zeros gone, the number with more digits is the greater, and equal lengths
  // compare digit by digit, so no length can overflow. "007" against "10" becomes "7" against
  // "10", one digit against two, and comes first. A value of zeros alone shrinks to an empty text,
  // so "0" equals "000".
  if (all_digits(a) && all_digits(b)) {
    a.remove_prefix(std::min(a.find_first_not_of('0'), a.size()));
    b.remove_prefix(std::min(b.find_first_not_of('0'), b.size()));
    if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
    return a.compare(b);
  }
  return sort_key(a).compare(sort_key(b));
}

std::string crlf_lines(const std::vector<std::string>& lines) {
  std::string out;
  for (const std::string& l : lines) out += l + "\r\n";
  return out;
}

void rtrim(std::string& s) {
  while (!s.empty() && s.back() == ' ') s.pop_back();
}

// An updated board's SEEN and SOFTWARE fields that the source leaves empty, from what the probe
// last saw of it: the date it was last up and its software.
void fill_from_seen(const std::vector<import_field>& fields, std::vector<std::string>& values,
                    const std::map<std::string, seen_entry>& seen) {
  // Returns a pointer into values, so a write through it changes the row itself; null when no
  // field has the role.
  auto value_of = [&](field_role role) -> std::string* {
    for (std::size_t i = 0; i < fields.size(); ++i)
      if (fields[i].role == role) return &values[i];
    return nullptr;
  };
  const std::string* address = value_of(field_role::address);
  if (address == nullptr || address->empty()) return;
  const std::string* port = value_of(field_role::port);
  const std::string* type = value_of(field_role::type);
  // The limit of five digits keeps std::stoi within the range of an int. A port that is absent,
  // not a number or out of range (0 or 70000) gives way to the usual port of the board's type. The
  // number only serves to find the entry; the row's own port stays as it is.
  int number = port != nullptr && all_digits(*port) && port->size() <= 5 ? std::stoi(*port) : 0;
  if (number < 1 || number > 65535) number = usual_port(type == nullptr ? std::string_view() : std::string_view(*type));
  const auto entry = seen.find(board_key(*address, number));
  if (entry == seen.end()) return;
  // Only an empty value is filled, so what the source gives goes before what the probe saw.
  if (std::string* v = value_of(field_role::seen); v != nullptr && v->empty()) *v = short_date(entry->second.last_up);
  if (std::string* v = value_of(field_role::software); v != nullptr && v->empty()) *v = entry->second.software;
}

}  // namespace

std::optional<column_choice> parse_column_choice(std::string_view text) {
  column_choice c;
  // The width comes off the end first, after the last ":", and then the heading after the first
  // "=". "Telnet Host=Address:30" gives the source "Telnet Host", the heading "Address" and the
  // width 30. A column whose name holds a ":" therefore needs a width: "a:b" is refused because
  // "b" is no number, while "a:b:20" names the column "a:b". Three digits at most keep std::stoi
  // from overflowing before the range is tested.
  if (const std::size_t colon = text.rfind(':'); colon != std::string_view::npos) {
    const std::string_view w = text.substr(colon + 1);
    if (!all_digits(w) || w.size() > 3) return std::nullopt;
    c.width = std::stoi(std::string(w));
    if (c.width < 1 || c.width > record_limit) return std::nullopt;
    text = text.substr(0, colon);
  }
  if (const std::size_t eq = text.find('='); eq != std::string_view::npos) {
    // A heading left empty here makes choose_columns() use the column's own name.
    c.heading = std::string(trim_blanks(text.substr(eq + 1)));
    text = text.substr(0, eq);
  }
  c.source = std::string(trim_blanks(text));
  if (c.source.empty()) return std::nullopt;
  return c;
}

std::optional<std::string> list_file_stem(std::string_view name) {
  if (name.empty() || name.size() > list_name_limit) return std::nullopt;
  std::string out;
  // No "." and no separator passes, so the stem cannot bring a directory or a second extension
  // into the file names built from it.
  for (char c : name) {
    const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                    c == '_' || c == '-';
    if (!ok) return std::nullopt;
    out += c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
  }
  return out;
}

// Tells which columns' values build_import() will want, as ascending indexes without repeats, or
// none when error is set. For a syncterm.lst ConnectionType is among them even when it is not a
// chosen column, because build_import() reads it from each row to find the usual port and to judge
// the type.
std::vector<int> import_source_columns(const source_table& t, const import_options& o,
                                       std::optional<source_error>& error) {
  error.reset();
  std::vector<int> out;
  for (const chosen& c : choose_columns(t, o, error)) out.push_back(c.column);
  if (error) return {};
  // Which of these a syncterm.lst import shows depends on their values, read with the rest.
  if (o.syncterm)
    for (std::string_view name : {"ConnectionType", "Comment"})
      if (const int col = find_column(t, name); col >= 0) out.push_back(col);
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

// Works in passes whose order matters: the fields; the rows, converted, filtered and freed of
// repeats; the sort; the layout, whose widths come from the rows that are left; the records; and
// last the top lines, which may state the number of boards. A new list takes its fields from the
// chosen columns and gets a definition text. An update keeps the columns of the definition it is
// given and the top lines in kept_top, and sets no definition text. On a failure error is set and
// the result may be partly filled.
import_result build_import(const source_table& t, const import_options& o) {
  import_result r;
  auto fail = [&](int line, std::string text) {
    r.error = source_error{line, std::move(text)};
    return r;
  };
  const std::optional<std::string> stem = list_file_stem(o.name);
  if (!stem) return fail(0, "the list name \"" + o.name + "\" must be 1 to 8 letters, digits, \"_\" or \"-\"");
  const std::string title_utf8 = o.title.empty() ? *stem : o.title;
  int title_replaced = 0;
  const std::string title = to_cp437(title_utf8, title_replaced);
  // The title has to be one word of the catalogue line. Blanks are allowed here because they
  // become "_" at the end, but "," and ";" are not replaced. The limit is 255 / 2 = 127 in whole
  // numbers.
  if (title_replaced > 0 || title.find_first_of(",;") != std::string::npos ||
      title.size() > list_line_limit / 2)
    return fail(0, "the title must be at most 127 characters without \",\", \";\" or control characters");

  std::vector<chosen> cols = choose_columns(t, o, r.error);
  if (r.error) return r;

  // The fields: new ones from the columns, or an update's from its definition.
  const bool update = o.existing.has_value();
  if (update) {
    const list_definition& def = *o.existing;
    for (const list_field& f : def.fields) {
      import_field field;
      field.heading = f.field_name;
      field.first_column = f.first_column;
      field.last_column = f.last_column;
      field.type = f.field_type;
      r.fields.push_back(field);
    }
    // The definition gives its roles as field numbers counted from 1, and a number that fits no
    // field is skipped. In an update these roles hold, not the ones choose_columns() read from the
    // headers.
    const int roles[] = {def.name_field, def.address_field, def.port_field,
                         def.type_field, def.seen_field,    def.software_field};
    const field_role kinds[] = {field_role::name, field_role::address, field_role::port,
                                field_role::type, field_role::seen,    field_role::software};
    for (std::size_t i = 0; i < std::size(roles); ++i)
      if (roles[i] >= 1 && static_cast<std::size_t>(roles[i]) <= r.fields.size())
        r.fields[static_cast<std::size_t>(roles[i]) - 1].role = kinds[i];
    // A column finds its field by the heading, letter case aside, and only among fields that have
    // no column yet, so two fields with the same heading take two columns in turn. A field that no
    // column finds gets empty values below. A column without a field ends the import, since the
    // kept layout has no place for it.
    for (const chosen& c : cols) {
      int dummy = 0;
      const std::string heading = lower_ascii(to_cp437(c.heading, dummy));
      auto it = std::find_if(r.fields.begin(), r.fields.end(), [&](const import_field& f) {
        return f.column < 0 && lower_ascii(f.heading) == heading;
      });
      if (it == r.fields.end())
        return fail(0, "the column \"" + c.heading + "\" has no field in the list's definition; import the list anew to change its fields");
      it->column = c.column;
    }
  } else {
    if (cols.size() > max_list_fields)
      return fail(0, std::to_string(cols.size()) + " columns, but a list holds at most 15 fields");
    for (const chosen& c : cols) {
      import_field field;
      field.heading = to_cp437(c.heading, r.replaced).substr(0, heading_limit);
      field.column = c.column;
      field.last_column = c.width;  // the width asked for, 0 for one from the data; laid out below
      field.role = c.role;
      r.fields.push_back(field);
    }
  }

  auto role_index = [&](field_role role) {
    for (std::size_t i = 0; i < r.fields.size(); ++i)
      if (r.fields[i].role == role) return static_cast<int>(i);
    return -1;
  };
  const int address = role_index(field_role::address);
  const int port = role_index(field_role::port);
  const int type_col = o.syncterm ? find_column(t, "ConnectionType") : -1;
  const int type_field = role_index(field_role::type);

  // Every row's values, converted; rows without any value and repeated boards dropped.
  std::vector<std::vector<std::string>> rows;
  std::unordered_set<std::string> seen;
  for (const source_row& row : t.rows) {
    std::vector<std::string> values;
    bool any = false;
    for (const import_field& f : r.fields) {
      std::string v = f.column < 0 ? std::string() : std::string(trim_blanks(row.values[static_cast<std::size_t>(f.column)]));
      if (f.role == field_role::address && lower_ascii(v).starts_with("telnet://")) v.erase(0, 9);
      if (f.role == field_role::address && !v.empty() && v.back() == '/') v.pop_back();
      if (f.role == field_role::port && v.empty() && o.syncterm) {
        // A syncterm.lst entry without a port gets the usual one of its connection type; 0 means
        // there is none, and the port stays empty.
        const int usual = usual_port(type_col < 0 ? std::string_view() : std::string_view(row.values[static_cast<std::size_t>(type_col)]));
        if (usual != 0) v = std::to_string(usual);
      }
      any = any || !v.empty();
      values.push_back(to_cp437(v, r.replaced));
    }
    if (!any) {
      ++r.empty;
      continue;
    }
    // Only boards a terminal connects to over the network: a list from outside must not hand
    // callers a shell command or a device to open.
    const std::string type_text = type_field >= 0 ? values[static_cast<std::size_t>(type_field)]
                                  : type_col >= 0 ? std::string(trim_blanks(row.values[static_cast<std::size_t>(type_col)]))
                                                  : std::string();
    // The type comes from the list's type field, else from the ConnectionType column, else it is
    // empty. Dropped rows are counted by type without regard to letter case, under the spelling
    // met first.
    if (!dial_type(type_text)) {
      if (r.dropped_type++ == 0) r.first_dropped_type_line = row.line;
      auto it = std::find_if(r.dropped_types.begin(), r.dropped_types.end(),
                             [&](const auto& d) { return lower_ascii(d.first) == lower_ascii(type_text); });
      if (it != r.dropped_types.end()) ++it->second;
      else r.dropped_types.emplace_back(type_text, 1);
      continue;
    }
    if (address >= 0 && !values[static_cast<std::size_t>(address)].empty() &&
        !dial_address_ok(values[static_cast<std::size_t>(address)])) {
      if (r.dropped_address++ == 0) r.first_dropped_address_line = row.line;
      continue;
    }
    // The entry is looked up by address and port, so this waits until both are converted and the
    // address has passed its test.
    if (update && !o.seen.empty()) fill_from_seen(r.fields, values, o.seen);
    // The first row for an address and port stays and later ones are dropped. Letter case is
    // ignored and an empty port stands for the default telnet port, so "Host" without a port and
    // "host" with that port are one board. Rows without an address are never taken for repeats.
    if (address >= 0 && !values[static_cast<std::size_t>(address)].empty()) {
      std::string p = port >= 0 ? values[static_cast<std::size_t>(port)] : std::string();
      if (p.empty()) p = std::to_string(default_telnet_port);
      const std::string key = lower_ascii(values[static_cast<std::size_t>(address)]) + ":" + p;
      if (!seen.insert(key).second) {
        ++r.duplicates;
        continue;
      }
    }
    rows.push_back(std::move(values));
  }

  // Sorting, most significant key first; boards equal by every key keep the source's order.
  std::vector<int> keys;
  for (const std::string& s : o.sort) {
    int found = -1;
    for (std::size_t i = 0; i < r.fields.size(); ++i) {
      // A key may give the field's heading or the name of its source column, so a column that got
      // a new heading is found by either.
      const std::string& source = r.fields[i].column >= 0 ? t.columns[static_cast<std::size_t>(r.fields[i].column)] : r.fields[i].heading;
      if (lower_ascii(r.fields[i].heading) == lower_ascii(s) || lower_ascii(source) == lower_ascii(s)) found = static_cast<int>(i);
    }
    if (found < 0) return fail(0, "cannot sort by \"" + s + "\": no field of that name");
    keys.push_back(found);
  }
  std::stable_sort(rows.begin(), rows.end(), [&](const auto& a, const auto& b) {
    for (int k : keys) {
      const int c = compare_values(a[static_cast<std::size_t>(k)], b[static_cast<std::size_t>(k)]);
      if (c != 0) return c < 0;
    }
    return false;
  });

  // The layout of a new list: each field as wide as asked, or as its widest value or heading up
  // to the limit, with a blank between fields.
  if (!update) {
    int first = 1;
    for (std::size_t i = 0; i < r.fields.size(); ++i) {
      import_field& f = r.fields[i];
      // Until this point last_column holds the width asked for, so it is read before the layout
      // overwrites it. Widths of 20 and 5 give columns 1-20 and 22-26: the next field starts at 20
      // + 2, which leaves one blank between them.
      int width = f.last_column;
      std::size_t widest = f.heading.size();
      bool numeric = true, any = false;
      for (const auto& row : rows) {
        widest = std::max(widest, row[i].size());
        if (!row[i].empty()) {
          any = true;
          numeric = numeric && all_digits(row[i]);
        }
      }
      // std::clamp needs an upper bound no lower than its lower one, so the limit is raised to at
      // least 1. The limit does not touch a width that was asked for.
      if (width == 0)
        width = static_cast<int>(std::clamp<std::size_t>(widest, 1, static_cast<std::size_t>(std::max(o.width_limit, 1))));
      // The type becomes N only when there is a value and every value that is not empty consists
      // of digits.
      if (any && numeric) f.type = 'N';
      f.first_column = first;
      f.last_column = first + width - 1;
      first = f.last_column + 2;
    }
    // In a new list the fields run from left to right, so the last one's end is the width of the
    // whole record.
    if (!r.fields.empty() && r.fields.back().last_column > record_limit)
      return fail(0, "the records would be " + std::to_string(r.fields.back().last_column) +
                         " columns wide, but the door reads 255; give narrower widths with --column");
  }

  // The records, each with its line end, straight into one text.
  r.boards = static_cast<int>(rows.size());
  int widest_end = 0;
  // An update's columns come from a definition and may reach past 255, which is why the uses of
  // this width below are clamped.
  for (const import_field& f : r.fields) widest_end = std::max(widest_end, f.last_column);
  std::string records;
  records.reserve(rows.size() * (static_cast<std::size_t>(std::clamp(widest_end, 0, record_limit)) + 2));
  // The conditions are those check.cpp sets for a valid field, so a record of at least this length
  // passes its test for short records. With the last field starting at column 22, a record that
  // holds only a name of ten characters is trimmed to 10 and then padded to 22.
  std::size_t last_start = 0;
  for (const import_field& f : r.fields)
    if (f.first_column >= 1 && f.first_column <= f.last_column && f.last_column <= record_limit)
      last_start = std::max(last_start, static_cast<std::size_t>(f.first_column));
  std::string line;
  for (const auto& row : rows) {
    line.assign(static_cast<std::size_t>(std::clamp(widest_end, 0, record_limit)), ' ');
    for (std::size_t i = 0; i < r.fields.size(); ++i) {
      const import_field& f = r.fields[i];
      // A field that starts outside 1 to 255 or ends before it starts is not written. One that
      // starts within 255 and ends past it is written up to column 255.
      if (f.first_column < 1 || f.last_column < f.first_column || f.first_column > record_limit) continue;
      const std::size_t width = static_cast<std::size_t>(std::min(f.last_column, record_limit) - f.first_column + 1);
      if (row[i].size() > width) ++r.cut;
      // As many blanks are replaced as characters are written, so the fields after this one keep
      // their columns. A longer value loses its end and is counted in cut.
      line.replace(static_cast<std::size_t>(f.first_column) - 1, std::min(width, row[i].size()), row[i], 0, width);
    }
    rtrim(line);
    // A board whose last fields are empty still reaches its last field, so the record is not
    // taken for one cut short.
    if (line.size() < last_start) line.resize(last_start, ' ');
    r.width = std::max(r.width, static_cast<int>(line.size()));
    records += line;
    records += "\r\n";
  }
  // Nothing below needs the rows: their text is in records and their number in r.boards.
  rows = {};

  std::vector<std::string> top;
  if (update) {
    top = o.kept_top;
  } else {
    top = o.intro.value_or(std::vector<std::string>{
        std::string(heading_colour) + title,
        "$WHITE$" + std::to_string(r.boards) + (r.boards == 1 ? " board." : " boards."),
        ""});
    std::string names, rules;
    // resize() pads both lines to just before the field, to 21 characters for a field that starts
    // at column 22. Cutting the heading to the field's width keeps it from running into the next
    // one.
    for (const import_field& f : r.fields) {
      const std::size_t width = static_cast<std::size_t>(f.last_column - f.first_column + 1);
      names.resize(static_cast<std::size_t>(f.first_column) - 1, ' ');
      names += f.heading.substr(0, width);
      rules.resize(static_cast<std::size_t>(f.first_column) - 1, ' ');
      rules += std::string(width, rule_char);
    }
    rtrim(names);
    // The colour names take no room on the screen, but they count in the door's 255.
    top.push_back((std::string(heading_colour) + names).substr(0, list_line_limit));
    top.push_back((std::string(rule_colour) + rules).substr(0, list_line_limit));
    const int info_end = static_cast<int>(top.size()) - 1;
    // The records come from outside: the definition marks the list so the door shows them
    // exactly as they stand.
    std::vector<std::string> def = {*stem + ".TXT", "1 " + std::to_string(info_end) + " " + std::string(imported_word),
                                    std::to_string(info_end) + " " + std::to_string(info_end + 1)};
    for (const import_field& f : r.fields) {
      // With its role word such a line reads, for example, "Port 22 26 N PORT". Without an address
      // field no role word is written, even when dial_words asks for them.
      std::string l = heading_word(f.heading) + " " + std::to_string(f.first_column) + " " +
                      std::to_string(f.last_column) + " " + std::string(1, f.type);
      if (f.role != field_role::none && o.dial_words && address >= 0)
        l += " " + std::string(role_word(f.role));
      def.push_back(std::move(l));
    }
    r.definition = crlf_lines(def);
  }
  // This can only concern lines that were handed in, from kept_top or a given introduction; the
  // heading lines made above are already cut to 255.
  for (const std::string& l : top)
    if (l.size() > list_line_limit) return fail(0, "an introduction line is longer than 255 characters");
  // The introduction and headings go before the records in the same text, never a copy of them.
  records.insert(0, crlf_lines(top));
  r.data = std::move(records);
  // The definition file is read as the second word of the line, so a blank left in the title would
  // put part of the title in its place.
  std::string title_word = title;
  std::replace(title_word.begin(), title_word.end(), ' ', '_');
  r.catalogue_line = title_word + " " + *stem + ".DEF";
  return r;
}

std::optional<std::string> definition_marked_imported(std::string_view bytes) {
  // No value means there is nothing to change: the definition has no second line, or that line has
  // a third word already. Otherwise the second line loses its trailing blanks and gets the word
  // before its own line end, so "1 4" with CR LF becomes "1 4", a blank and the word, still with
  // CR LF. The bytes around it stay as they are.
  const std::size_t first_end = bytes.find('\n');
  if (first_end == std::string_view::npos) return std::nullopt;
  const std::size_t start = first_end + 1;
  std::size_t end = bytes.find('\n', start);
  if (end == std::string_view::npos) end = bytes.size();
  std::size_t text_end = end;
  if (text_end > start && bytes[text_end - 1] == '\r') --text_end;
  std::string words(bytes.substr(start, text_end - start));
  (void)next_word(words);
  (void)next_word(words);
  if (!next_word(words).empty()) return std::nullopt;  // marked, or a word of the sysop's
  std::string line(bytes.substr(start, text_end - start));
  while (!line.empty() && (line.back() == ' ' || line.back() == '\t')) line.pop_back();
  return std::string(bytes.substr(0, start)) + line + " " + std::string(imported_word) +
         std::string(bytes.substr(text_end));
}

std::optional<std::string> catalogue_with(std::string_view old, std::string_view line,
                                          std::string_view def_file, bool update, bool retitle,
                                          source_error& error) {
  // No value is returned both for a failure and for a catalogue that needs no change, so error is
  // cleared first and tells the two apart. A ^Z at the end is taken off because the door would
  // stop reading there and miss a line added after it.
  error = source_error{};
  while (!old.empty() && old.back() == '\x1A') old.remove_suffix(1);
  const std::string want = lower_ascii(def_file);
  std::size_t at = 0;
  int number = 0;
  while (at < old.size()) {
    std::size_t end = old.find('\n', at);
    const std::size_t next = end == std::string_view::npos ? old.size() : end + 1;
    std::string_view text = old.substr(at, next - at);
    ++number;
    std::string words(text);
    (void)next_word(words);
    // A list is known by its definition file, letter case aside, and not by its title, so a list
    // whose title has changed is still found.
    if (lower_ascii(next_word(words)) == want) {
      if (!update) {
        error = source_error{number, "the catalogue names " + std::string(def_file) +
                                         " already; use --update to replace the list's data"};
        return std::nullopt;
      }
      if (!retitle) return std::nullopt;
      // The replaced line keeps its own line end; a last line that had none gets CR LF.
      const std::string_view ending = text.ends_with("\r\n") ? "\r\n" : text.ends_with("\n") ? "\n" : "\r\n";
      return std::string(old.substr(0, at)) + std::string(line) + std::string(ending) +
             std::string(old.substr(next));
    }
    at = next;
  }
  // No line names the definition, so the new one goes at the end, for an update as well. A last
  // line without an LF is ended first, or the two would run together.
  std::string out(old);
  if (!out.empty() && out.back() != '\n') out += "\r\n";
  out += std::string(line) + "\r\n";
  return out;
}

}  // namespace vorla
