// SPDX-License-Identifier: MIT
#include "door/lists/check.h"

#include <algorithm>
#include <map>

#include "door/catalogue.h"
#include "door/lists/sources.h"
#include "framework/conversation/line.h"

namespace vorla {

namespace {

constexpr int choosable_lists = 99;  // two digits at the list question
constexpr char ctrl_z = '\x1A';
constexpr char escape = '\x1B';      // ANSI sequences in introductions are the sysop's
constexpr int seen_width = 8;        // MM-DD-YY

// A file split as the door reads it.
struct text_line {
  std::string text;  // up to the LF, without the CR before it, uncut
  int number = 0;
  bool lf_only = false;
};
struct split_file {
  std::vector<text_line> lines;
  std::size_t after_ctrl_z = 0;  // bytes past a ^Z that ends the file early
  int ctrl_z_line = 0;
};

// Lines end at LF alone. A last line without an LF is kept, does not count as lf_only and keeps a
// CR at its end, which check_text() then reports. A final LF starts no further empty line.
split_file split(std::string_view bytes) {
  split_file f;
  if (const std::size_t z = bytes.find(ctrl_z); z != std::string_view::npos) {
    f.after_ctrl_z = bytes.size() - z - 1;
    f.ctrl_z_line = static_cast<int>(std::count(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(z), '\n')) + 1;
    bytes = bytes.substr(0, z);
  }
  std::size_t at = 0;
  int number = 0;
  while (at < bytes.size()) {
    const std::size_t lf = bytes.find('\n', at);
    const std::size_t end = lf == std::string_view::npos ? bytes.size() : lf;
    text_line l;
    l.number = ++number;
    l.text = std::string(bytes.substr(at, end - at));
    if (lf != std::string_view::npos) {
      if (!l.text.empty() && l.text.back() == '\r')
        l.text.pop_back();
      else
        l.lf_only = true;
    }
    f.lines.push_back(std::move(l));
    at = lf == std::string_view::npos ? bytes.size() : lf + 1;
  }
  return f;
}

// True when the text holds a UTF-8 sequence of two or more bytes and nothing that is not UTF-8.
bool looks_utf8(std::string_view s) {
  bool multi = false;
  for (std::size_t i = 0; i < s.size();) {
    const auto b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) {
      ++i;
      continue;
    }
    // C0, C1 and F5 upwards begin no UTF-8 sequence, nor does a stray continuation byte (80 to
    // BF); all of these give -1.
    const int more = b >= 0xC2 && b <= 0xDF ? 1 : b >= 0xE0 && b <= 0xEF ? 2 : b >= 0xF0 && b <= 0xF4 ? 3 : -1;
    if (more < 0) return false;
    // This is what tells CP437 text apart: a rule of C4 C4 fails, as the second byte is no
    // continuation byte (C4 & C0 is C0, not 80), while C3 A9 passes. A sequence cut off by the end
    // of the text fails too.
    for (int k = 1; k <= more; ++k)
      if (i + static_cast<std::size_t>(k) >= s.size() ||
          (static_cast<unsigned char>(s[i + static_cast<std::size_t>(k)]) & 0xC0) != 0x80)
        return false;
    multi = true;
    i += static_cast<std::size_t>(more) + 1;
  }
  // Plain ASCII gets here with multi still false, since it is no sign of either encoding.
  return multi;
}

std::string hex_byte(unsigned char b) {
  constexpr char digits[] = "0123456789ABCDEF";
  return std::string("0x") + digits[b >> 4] + digits[b & 15];
}

// Carries one run of the check: run() walks the catalogue, check_list() follows a definition to
// its data file, and both read through open(), which puts what it opened through check_text(). The
// findings gather in problems in the order they are met. A file that cannot be opened ends only
// the branch that needed it, so the other lists are still checked. The loader is held by reference
// and must outlive the checker.
struct checker {
  const file_loader& load;
  std::vector<check_problem> problems;
  // The counts last for the whole run and go by the name as written, so a data file that two lists
  // name alike has one allowance.
  std::map<std::pair<std::string, std::string>, int> reported;  // (file, kind) -> lines found

  // Reports a problem of a kind at most check_reports_per_kind times per file, then counts.
  void report(const std::string& file, int line, std::string text, const std::string& kind = {}) {
    // The count rises even for a line that is then held back; check_list() needs the full number
    // of short records afterwards. With a limit of 10, the 11th line of a kind is the first left
    // out. A problem without a kind is neither counted nor held back.
    if (!kind.empty() && ++reported[{file, kind}] > check_reports_per_kind) return;
    problems.push_back({file, line, std::move(text)});
  }

  // What every one of the door's text files is checked for.
  void check_text(const std::string& name, const split_file& f) {
    int lf_only = 0, first_lf_only = 0;
    for (const text_line& l : f.lines) {
      if (l.lf_only && lf_only++ == 0) first_lf_only = l.number;
      if (l.text.size() > list_line_limit)
        report(name, l.number, "longer than 255 characters; the door cuts the rest", "long");
      if (l.text.find('\t') != std::string::npos)
        report(name, l.number, "a tab, which the door shows as one character, so the columns shift", "tab");
      for (char c : l.text) {
        const auto b = static_cast<unsigned char>(c);
        // A tab has its own report above. A CR still in the text has no LF right after it, as
        // split() took the others off.
        if ((b < 32 && c != '\t' && c != escape) || b == 127) {
          report(name, l.number,
                  c == '\r' ? std::string("a CR inside the line (the door ends lines at LF)")
                            : "control byte " + hex_byte(b) + ", which is not CP437 text",
                  "control");
          // One report for a line is enough; a line full of control bytes would otherwise use up
          // the file's ten reports.
          break;
        }
      }
      if (looks_utf8(l.text))
        report(name, l.number, "UTF-8 text; the door's files hold CP437", "utf8");
    }
    if (lf_only > 0)
      report(name, first_lf_only,
             std::to_string(lf_only) + (lf_only == 1 ? " line ends" : " lines end") +
                 " with LF alone; the door's files end their lines with CR LF");
    if (f.after_ctrl_z > 0)
      report(name, f.ctrl_z_line,
             "^Z ends the file here; the " + std::to_string(f.after_ctrl_z) + " bytes after it are never read");
  }

  std::optional<split_file> open(const std::string& from, int line, const std::string& name,
                                 std::string_view what) {
    // The name is tested before the loader is asked for it. Problems with the name go to the line
    // that gives it (`from`), while what check_text() finds goes to the opened file.
    if (!name_inside_door(name)) {
      report(from, line, std::string(what) + " " + name +
                             " lies outside the door's directory (an absolute name or \"..\"); it is not read");
      return std::nullopt;
    }
    const std::optional<std::string> bytes = load(name);
    if (!bytes) {
      report(from, line, std::string(what) + " " + name + " is missing or cannot be read");
      return std::nullopt;
    }
    split_file f = split(*bytes);
    check_text(name, f);
    return f;
  }

  void check_list(const std::string& cat, int cat_line, const std::string& def_name) {
    const std::optional<split_file> def = open(cat, cat_line, def_name, "the definition file");
    if (!def) return;
    // Lines count from 1, so n must be at least 1. A line the definition does not have reads as
    // empty, which lets a short definition run through the same steps.
    auto line_of = [&](int n) -> std::string {
      return static_cast<std::size_t>(n) <= def->lines.size()
                 ? def->lines[static_cast<std::size_t>(n) - 1].text.substr(0, list_line_limit)
                 : std::string();
    };
    if (def->lines.size() < 4)
      report(def_name, 0, "needs at least four lines: the data file, the introduction's end, the headings and a field");
    const std::string data_name = line_of(1);

    // Line 2: the introduction ends before data line info_end.
    std::string words = line_of(2);
    (void)next_word(words);
    const std::string info_word = next_word(words);
    // A 0 is taken for "not a number" unless the word itself is "0"; the heading numbers below are
    // judged the same way.
    const int info_end = list_number(info_word);
    if (def->lines.size() >= 2 && info_end == 0 && info_word != "0")
      report(def_name, 2, "the second number, where the introduction ends, is missing or not a number");

    // Line 3: the heading lines.
    words = line_of(3);
    const std::string first_word = next_word(words), last_word = next_word(words);
    const int header_first = list_number(first_word), header_last = list_number(last_word);
    // A definition that ends earlier already has the report about four lines, so its missing line
    // is not reported again as bad numbers.
    if (def->lines.size() >= 3) {
      if ((header_first == 0 && first_word != "0") || (header_last == 0 && last_word != "0"))
        report(def_name, 3, "the heading lines need two numbers");
      else if (header_last < header_first)
        report(def_name, 3, "the last heading line comes before the first");
    }

    // The field lines.
    struct field_at {
      int line, first, last;
      bool valid;  // columns the door can use: from 1, in order, within 255
    };
    std::vector<field_at> fields;
    int roles[7] = {};  // by field_role
    for (std::size_t i = 3; i < def->lines.size(); ++i) {
      const int n = static_cast<int>(i) + 1;
      // Only the reading of fields stops here; the data file is still checked against the first
      // 15.
      if (fields.size() == max_list_fields) {
        report(def_name, n, "more than 15 fields; the door reads the first 15 and drops this one");
        break;
      }
      std::string rest = def->lines[i].text.substr(0, list_line_limit);
      const std::string name = next_word(rest), first_w = next_word(rest), last_w = next_word(rest),
                        type_w = next_word(rest), role_w = next_word(rest);
      const int first = list_number(first_w), last = list_number(last_w);
      if (name.empty() && first_w.empty()) {
        report(def_name, n, "an empty field line, which the door shows as a field without a name");
        // The placeholder counts towards the 15 fields, but being invalid it takes no part in the
        // overlap and record checks.
        fields.push_back({n, 0, 0, false});
        continue;
      }
      if (type_w.empty())
        report(def_name, n, "a field line needs four words: name, first column, last column, type");
      bool valid = false;
      if (first < 1 || last < 1) {
        report(def_name, n, "the field's columns must be numbers from 1");
      } else if (last < first) {
        report(def_name, n, "the field's last column comes before its first");
      } else if (last > static_cast<int>(list_line_limit)) {
        report(def_name, n, "the field reaches column " + std::to_string(last) + "; the door reads 255");
      } else {
        // Two ranges share a column when each starts no later than the other ends. 10-20 after
        // 1-10 gives 10 <= 10 and 1 <= 20, so both hold column 10; for 11-20 the test 11 <= 10
        // fails.
        valid = true;
        for (const field_at& o : fields)
          if (o.valid && first <= o.last && o.first <= last)
            report(def_name, n, "columns " + std::to_string(first) + "-" + std::to_string(last) +
                                    " overlap the field of line " + std::to_string(o.line) + " (" +
                                    std::to_string(o.first) + "-" + std::to_string(o.last) + ")");
      }
      if (!role_w.empty()) {
        const field_role role = role_of_word(role_w);
        if (role == field_role::none)
          report(def_name, n, "unknown fifth word \"" + role_w + "\" (NAME, ADDRESS, PORT, TYPE, SEEN or SOFTWARE)");
        else if (roles[static_cast<int>(role)]++ > 0)
          report(def_name, n, "a second " + std::string(role_word(role)) + " field; the door takes the first");
        else if (role == field_role::seen && valid && last - first + 1 < seen_width)
          report(def_name, n, "a SEEN field holds a date as MM-DD-YY: it needs 8 columns, not " +
                                  std::to_string(last - first + 1));
      }
      fields.push_back({n, first, last, valid});
    }

    // The definition's own problems are all reported by now, so they show even when the data file
    // cannot be read.
    if (data_name.empty()) {
      report(def_name, 1, "names no data file");
      return;
    }
    const std::optional<split_file> data = open(def_name, 1, data_name, "the data file");
    if (!data) return;
    const int lines = static_cast<int>(data->lines.size());
    if (info_end - 1 > lines)
      report(def_name, 2, "the introduction runs to line " + std::to_string(info_end - 1) + ", but " +
                              data_name + " has " + std::to_string(lines) + " lines");
    if (header_last > lines)
      report(def_name, 3, "the headings end at line " + std::to_string(header_last) + ", but " + data_name +
                              " has " + std::to_string(lines) + " lines");

    // The records: from the line after the headings to the end.
    int widest = 0, last_start = 0;
    // With fields at 1-20 and 22-40 this gives 22: a record of 21 characters is reported as short,
    // one of 22 passes.
    for (const field_at& f : fields)
      if (f.valid) last_start = std::max(last_start, f.first);
    for (int i = std::max(header_last, 0); i < lines; ++i) {
      const text_line& rec = data->lines[static_cast<std::size_t>(i)];
      const int length = static_cast<int>(std::min(rec.text.size(), list_line_limit));
      widest = std::max(widest, length);
      if (length == 0)
        report(data_name, rec.number, "an empty record", "empty");
      else if (length < last_start)
        report(data_name, rec.number, "the record ends at column " + std::to_string(length) +
                                          ", before its last field (from column " +
                                          std::to_string(last_start) + ")", "short");
    }
    // Each kind has at most ten reports of its own, but report() counts on past them, so this sum
    // covers the records held back as well.
    const int short_count = reported[{data_name, "short"}] + reported[{data_name, "empty"}];
    if (short_count > check_reports_per_kind)
      report(data_name, 0, std::to_string(short_count) + " records are empty or end before their last field");
    // Without a record that holds text, widest is 0 and each valid field would seem to start
    // beyond it.
    if (widest > 0)
      for (const field_at& f : fields)
        if (f.valid && f.first > widest)
          report(def_name, f.line, "the field starts at column " + std::to_string(f.first) +
                                       ", beyond every record (the widest ends at column " +
                                       std::to_string(widest) + ")");
  }

  void run() {
    const std::string cat(catalogue_name);
    const std::optional<split_file> f = open(cat, 0, cat, "the catalogue");
    if (!f) return;
    if (f->lines.empty()) {
      report(cat, 0, "the catalogue names no list");
      return;
    }
    for (const text_line& l : f->lines) {
      if (l.number > choosable_lists) {
        report(cat, l.number, "lists after the 99th cannot be chosen (the answer takes two digits)");
        break;
      }
      std::string rest = l.text.substr(0, list_line_limit);
      const std::string title = next_word(rest);
      const std::string def = next_word(rest);
      if (def.empty()) {
        report(cat, l.number, title.empty() ? "an empty catalogue line, which names no list"
                                            : "names no definition file after its title");
        continue;
      }
      check_list(cat, l.number, def);
    }
  }
};

}  // namespace

bool name_inside_door(std::string_view name) {
  if (name.empty() || name.front() == '/' || name.front() == '\\') return false;
  if (name.size() >= 2 && name[1] == ':') return false;  // a drive letter
  // The loop takes one component at a time, and once more with an empty one after a trailing
  // separator. Only a component that is exactly ".." is refused: "a/../b" fails, "a..b" passes.
  for (std::size_t at = 0; at <= name.size();) {
    std::size_t end = name.find_first_of("/\\", at);
    if (end == std::string_view::npos) end = name.size();
    if (name.substr(at, end - at) == "..") return false;
    at = end + 1;
  }
  return true;
}

std::vector<check_problem> check_lists(const file_loader& load) {
  checker c{load, {}, {}};
  c.run();
  return c.problems;
}

std::string problem_line(const check_problem& p) {
  return p.file + (p.line > 0 ? ":" + std::to_string(p.line) : std::string()) + ": " + p.text;
}

}  // namespace vorla
