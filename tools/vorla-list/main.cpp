// SPDX-License-Identifier: MIT
// vorla-list: the sysop's tool for the door's BBS lists.
//   vorla-list import SOURCE --door DIR --name NAME [--title TEXT] [--format syncterm|csv] ...
//   vorla-list check [--door DIR]
//   vorla-list export DEF_FILE --format syncterm|csv [--field N --text TEXT]
//   vorla-list probe [--door DIR | DEF_FILE...] [--timeout S] [--jobs N] [--update] ...
// Import makes a list from a CSV table or a syncterm.lst dialing directory and adds it to the
// catalogue (or, with --update, replaces its records in place); check reports every problem of
// the catalogue and its lists as FILE:LINE: problem; export writes a list, or what a search of it
// finds, to standard output; probe tries every listed board over the network (door/lists/probe.h). Nothing is written when an import fails, and every file is replaced
// through a temporary file renamed over it, so a door reading a list meanwhile sees the old list
// or the new one, never a part.
#include <algorithm>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "door/catalogue.h"
#include "door/lists/check.h"
#include "door/dial.h"
#include "door/lists/import.h"
#include "door/keeping.h"
#include "door/list_lock.h"
#include "door/lists/probe.h"
#include "door/lists/review.h"
#include "door/lists/sources.h"
#include "door/search.h"
#include "framework/base/util.h"
#include "host/fs.h"
#include "host/privilege.h"
#include "vorla_version.h"

namespace vorla {
namespace {

constexpr int exit_problem = 1;  // a check found problems, or a command failed
constexpr int exit_usage = 2;    // the command line itself is wrong
constexpr std::size_t read_chunk = 65536;
constexpr int screen_width = 79;  // a caller's screen line
constexpr int intro_line_limit = 10000;  // lines taken of an introduction file

constexpr std::string_view usage_text =
    "usage: vorla-list import SOURCE --door DIR --name NAME [--title TEXT] [--format syncterm|csv]\n"
    "                         [--update] [--no-dial] [--column SOURCE[=HEADING][:WIDTH]]...\n"
    "                         [--sort FIELD]..."
    " [--intro FILE] [--width N] [--delimiter C]\n"
    "       vorla-list check [--door DIR]\n"
    "       vorla-list review --door DIR [--list NAME] [--approve N[,N...]|all] [--reject N[,N...]|all]\n"
    "       vorla-list export DEF_FILE --format syncterm|csv [--field N|E --text TEXT]\n"
    "                         [--door DIR] [--charset utf8|cp437]\n"
    "       vorla-list probe [--door DIR | DEF_FILE...] [--timeout SECONDS] [--jobs N] [--update]\n"
    "                        [--retire-after DAYS] [--format text|csv|json]\n"
    "       vorla-list --help | --version\n";

void say(std::string_view text) { std::fprintf(stderr, "vorla-list: %.*s\n", static_cast<int>(text.size()), text.data()); }

int usage(std::string_view problem) {
  say(problem);
  std::fputs(usage_text.data(), stderr);
  return exit_usage;
}

// A whole file, or none when it cannot be opened or read.
std::optional<std::string> read_file(std::string_view name) {
  const host_fs_result fd = host_file_open(name, 0);
  if (!fd.ok()) return std::nullopt;
  std::string out;
  // Room for the whole file at once, so a large source is never held twice while it grows.
  if (const host_fs_result size = host_file_size(static_cast<int>(fd.value)); size.ok() && size.value > 0)
    out.reserve(static_cast<std::size_t>(size.value) + 1);
  std::string chunk(read_chunk, '\0');
  for (;;) {
    const host_fs_result n = host_file_read(static_cast<int>(fd.value), chunk.data(), chunk.size());
    if (!n.ok()) {
      (void)host_file_close(static_cast<int>(fd.value));
      return std::nullopt;
    }
    if (n.value == 0) break;
    out.append(chunk.data(), static_cast<std::size_t>(n.value));
  }
  (void)host_file_close(static_cast<int>(fd.value));
  return out;
}

// A host file's directory ("." for a bare name).
std::string directory_of(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

// Command-line options after the subcommand: a value for each "--name VALUE", a flag for
// "--update", positional words in order.
struct arguments {
  std::vector<std::string> positional;
  std::vector<std::pair<std::string, std::string>> options;
  bool update = false;
  bool no_dial = false;
  std::string error;

  std::optional<std::string> one(std::string_view name) const {
    std::optional<std::string> v;
    for (const auto& [k, value] : options)
      if (k == name) v = value;
    return v;
  }
  std::vector<std::string> all(std::string_view name) const {
    std::vector<std::string> v;
    for (const auto& [k, value] : options)
      if (k == name) v.push_back(value);
    return v;
  }
};

arguments parse(int argc, char** argv, int from, const std::vector<std::string_view>& known) {
  arguments a;
  for (int i = from; i < argc; ++i) {
    const std::string_view w = argv[i];
    if (w == "--update") {
      a.update = true;
    } else if (w == "--no-dial") {
      a.no_dial = true;
    } else if (w.starts_with("--")) {
      if (std::find(known.begin(), known.end(), w) == known.end()) {
        a.error = "unknown option " + std::string(w);
        return a;
      }
      if (i + 1 >= argc) {
        a.error = std::string(w) + " needs a value";
        return a;
      }
      a.options.emplace_back(std::string(w), argv[++i]);
    } else {
      a.positional.emplace_back(w);
    }
  }
  return a;
}

// The source's format: as asked, else by its name's ending, else by its first line.
std::string source_format(const std::optional<std::string>& asked, const std::string& path,
                          std::string_view bytes) {
  if (asked) return *asked;
  const std::string lower = lower_ascii(path);
  if (lower.ends_with(".lst") || lower.ends_with(".ini")) return "syncterm";
  if (lower.ends_with(".csv")) return "csv";
  for (std::size_t at = 0; at < bytes.size();) {
    std::size_t end = bytes.find('\n', at);
    if (end == std::string_view::npos) end = bytes.size();
    const std::string_view line = trim_blanks(bytes.substr(at, end - at));
    at = end + 1;
    if (line.empty() || line.front() == ';' || line.front() == '#' || line == "\r") continue;
    return line.front() == '[' ? "syncterm" : "csv";
  }
  return "csv";
}

// The file's lines (LF or CR LF ends), CP437 kept as it is.
std::vector<std::string> lines_of(std::string_view bytes, int limit) {
  std::vector<std::string> out;
  for (std::size_t at = 0; at < bytes.size() && static_cast<int>(out.size()) < limit;) {
    std::size_t end = bytes.find('\n', at);
    if (end == std::string_view::npos) end = bytes.size();
    std::string line(bytes.substr(at, end - at));
    if (!line.empty() && line.back() == '\r') line.pop_back();
    out.push_back(std::move(line));
    at = end + 1;
  }
  return out;
}

// Run by root on a door directory another user owns, the tool does its work as that user from
// here on, so nothing in the directory (a link, a definition naming another file) reaches what
// that user could not read or write. False, said, when root cannot become that user. `as`
// gets " (as USER, the owner of DIR)" once switched, for messages about files it cannot read.
bool work_as_owner(const std::string& dir, std::string& as) {
  const host_owner_switch s = host_become_owner_of(dir);
  if (s.result == host_owner_switch::outcome::switched) as = " (as " + s.user + ", the owner of " + dir + ")";
  if (s.result != host_owner_switch::outcome::failed) return true;
  const std::string how = s.named ? "runuser -u " + s.user + " -- vorla-list ..."
                                  : "setpriv --reuid=" + std::to_string(s.uid) + " --regid=" + std::to_string(s.gid) +
                                        " --clear-groups vorla-list ...";
  say(dir + " belongs to " + s.user + ", and vorla-list, run by root, could not become that user (error " +
      std::to_string(s.error) + "); run it as that user, for example: " + how);
  return false;
}

// Writes a file whole. One that exists is replaced through a temporary file renamed over it
// (keeping its mode), so the door reads the old or the new. A new one is created as any file is
// (0666 less the umask, so a door run as another user can read it); nothing names it yet.
// Only the user's own regular files are replaced, and only the file looked at: never what a
// link leads to, never another user's file.
bool write_or_say(const std::string& name, std::string_view bytes) {
  host_fs_result r;
  const host_name_status at = host_name_status_of(name);
  if (at.exists && (at.link || !at.regular || !at.own)) {
    say(name + ": not written: " +
        (at.link ? std::string("it is a link, and vorla-list replaces only the list's own files, never what a link leads to")
         : !at.regular ? std::string("it is not a regular file")
                       : "it belongs to another user than " + host_user_name() + ", whom vorla-list works as"));
    return false;
  }
  if (at.exists) {
    r = host_write_file_atomic(name, bytes, &at.id);
    if (r.error == host_error_other_file) {
      say(name + ": not written: another file was put at the name meanwhile");
      return false;
    }
  } else {
    r = host_file_create(name);
    if (r.ok()) {
      const int fd = static_cast<int>(r.value);
      const host_fs_result w = host_file_write(fd, bytes.data(), bytes.size());
      const host_fs_result c = host_file_close(fd);
      r = !w.ok() ? w : !c.ok() ? c : host_fs_result{0, 0};
      if (r.ok() && w.value != static_cast<std::int64_t>(bytes.size())) r = host_fs_result{-1, 28};
      if (!r.ok()) (void)host_file_delete(name);
    }
  }
  if (!r.ok()) say(name + ": cannot be written (" + (r.error == 28 ? std::string("the disk is full") : "DOS error " + std::to_string(r.error)) + ")");
  return r.ok();
}

int run_import(const arguments& a) {
  if (a.positional.size() != 1) return usage("import takes one SOURCE file");
  const std::optional<std::string> door_dir = a.one("--door"), name = a.one("--name");
  if (!door_dir || !name) return usage("import needs --door DIR and --name NAME");
  const std::string source_path = a.positional[0];
  std::string as;
  if (!work_as_owner(*door_dir, as)) return exit_problem;
  std::optional<std::string> source = read_file(source_path);
  if (!source) {
    say(source_path + ": cannot be read" + as);
    return exit_problem;
  }

  import_options o;
  int intro_replaced = 0;
  o.name = *name;
  o.title = a.one("--title").value_or("");
  const std::string format = source_format(a.one("--format"), source_path, *source);
  if (format != "csv" && format != "syncterm") return usage("--format is syncterm or csv");
  o.syncterm = format == "syncterm";
  for (const std::string& c : a.all("--column")) {
    const std::optional<column_choice> choice = parse_column_choice(c);
    if (!choice) return usage("--column takes SOURCE[=HEADING][:WIDTH] with a width of 1 to 255: " + c);
    o.columns.push_back(*choice);
  }
  o.sort = a.all("--sort");
  o.dial_words = !a.no_dial;
  if (const std::optional<std::string> w = a.one("--width")) {
    o.width_limit = list_number(*w);
    if (o.width_limit < 1 || o.width_limit > static_cast<int>(list_line_limit)) return usage("--width takes 1 to 255");
  }
  char delimiter = ',';
  if (const std::optional<std::string> d = a.one("--delimiter")) {
    if (*d == "tab" || *d == "\\t") delimiter = '\t';
    else if (d->size() == 1 && *d != "\"") delimiter = d->front();
    else return usage("--delimiter takes one character, or tab");
  }
  const std::optional<std::string> stem = list_file_stem(o.name);
  if (!stem) return usage("the list name must be 1 to 8 letters, digits, \"_\" or \"-\": " + o.name);

  // The column names first, then the boards with only the columns the list takes.
  auto read_source = [&](const source_pick& pick) {
    return o.syncterm ? read_syncterm(*source, pick) : read_csv(*source, delimiter, pick);
  };
  source_pick names_only;
  names_only.columns_only = true;
  const source_result names = read_source(names_only);
  if (names.error) {
    say(source_path + ":" + std::to_string(names.error->line) + ": " + names.error->text);
    return exit_problem;
  }
  std::optional<source_error> pick_error;
  source_pick taken;
  taken.keep = import_source_columns(names.table, o, pick_error);
  if (pick_error) {
    say(pick_error->text);
    return exit_problem;
  }
  const source_result table = read_source(taken);
  if (table.error) {
    say(source_path + ":" + std::to_string(table.error->line) + ": " + table.error->text);
    return exit_problem;
  }
  source.reset();  // the boards are in the table: the bytes are not needed again
  if (const std::optional<std::string> intro = a.one("--intro")) {
    if (a.update) return usage("--intro cannot go with --update, which keeps the list's introduction");
    const std::optional<std::string> bytes = read_file(*intro);
    if (!bytes) {
      say(*intro + ": cannot be read" + as);
      return exit_problem;
    }
    std::vector<std::string> lines;
    for (const std::string& l : lines_of(*bytes, intro_line_limit)) lines.push_back(to_cp437(l, intro_replaced));
    o.intro = lines;
  }

  const host_fs_result cd = host_change_directory(*door_dir);
  if (!cd.ok()) {
    say(*door_dir + ": not a directory the door can use");
    return exit_problem;
  }
  const std::string def_file = *stem + ".DEF";
  const std::string data_file = *stem + ".TXT";
  std::string data_target = data_file;
  const bool updating = a.update && host_file_exists(def_file);
  std::optional<std::string> marked_definition;
  if (updating) {
    const list_definition def = read_list_definition(def_file);
    if (!name_inside_door(def.data_path)) {
      say(def_file + ":1: the data file " + def.data_path +
          " lies outside the door's directory (an absolute name or \"..\"); vorla-list writes only inside it");
      return exit_problem;
    }
    data_target = def.data_path;
    const std::optional<std::string> old = read_file(def.data_path);
    if (!old) {
      say(def_file + ":1: the data file " + def.data_path + " cannot be read, so its introduction cannot be kept");
      return exit_problem;
    }
    // The lines before the records, as many as the definition says (empty ones where the old
    // file is shorter), so the records start where the door looks for them.
    o.kept_top = lines_of(*old, std::max(def.header_last, 0));
    o.kept_top.resize(static_cast<std::size_t>(std::max(def.header_last, 0)));
    o.existing = def;
    // A list imported before imports marked their definitions gets the mark with its records.
    if (const std::optional<std::string> bytes = read_file(def_file)) marked_definition = definition_marked_imported(*bytes);
    // What the probe last saw of each board, for the SEEN and SOFTWARE fields the source lacks.
    o.seen = read_seen(read_file(list_side_file(def.data_path, ".SEEN")).value_or(""));
  } else if (host_file_exists(def_file) || host_file_exists(data_file)) {
    say(std::string(host_file_exists(def_file) ? def_file : data_file) +
        ": exists already; use --update to replace the list's data");
    return exit_problem;
  }

  const import_result r = build_import(table.table, o);
  if (r.error) {
    say(r.error->line > 0 ? source_path + ":" + std::to_string(r.error->line) + ": " + r.error->text : r.error->text);
    return exit_problem;
  }
  const std::string catalogue(catalogue_name);
  const std::string old_catalogue = read_file(catalogue).value_or("");
  source_error cat_error;
  const std::optional<std::string> new_catalogue =
      catalogue_with(old_catalogue, r.catalogue_line, def_file, a.update, a.one("--title").has_value(), cat_error);
  if (!new_catalogue && !cat_error.text.empty()) {
    say(catalogue + ":" + std::to_string(cat_error.line) + ": " + cat_error.text);
    return exit_problem;
  }

  // An update is made under the list's lock and keeps the boards callers added (read again
  // under the lock, with the records as they stand now).
  list_lock lock;
  std::string data_bytes = r.data;
  int callers_kept = 0;
  std::optional<std::vector<owner_entry>> owners;
  if (updating) {
    // A data file that is not the user's own regular file is refused below; no lock file is
    // made for it either.
    const host_name_status at = host_name_status_of(data_target);
    if (at.exists && (at.link || !at.regular || !at.own)) return write_or_say(data_target, data_bytes) ? 0 : exit_problem;
    if (const host_fs_result locked = list_lock_take(lock, data_target, review_lock_wait_ms); !locked.ok()) {
      say(data_target + ": the list's lock cannot be had (" +
          (locked.error == 5 ? std::string("another program holds it") : "DOS error " + std::to_string(locked.error)) + ")");
      return exit_problem;
    }
    const std::string owners_file = list_side_file(data_target, owners_extension);
    const list_file_bytes own = list_read_file(owners_file);
    const list_file_bytes now = list_read_file(data_target);
    if (own.error != 0 || now.error != 0) {
      say((own.error != 0 ? owners_file : data_target) + ": cannot be read");
      return exit_problem;
    }
    if (!own.missing) {
      owners = parse_owners(own.bytes);
      data_lines records = split_data(r.data);
      callers_kept = keep_callers_boards(*o.existing, split_data(now.bytes), records, *owners);
      data_bytes = join_data(records);
    }
  }

  // The data first, then its definition, then the catalogue line that leads to them.
  if (!write_or_say(data_target, data_bytes)) return exit_problem;
  if (owners) {
    const std::string owners_file = list_side_file(data_target, owners_extension);
    if (const host_fs_result w = list_replace_file(owners_file, owners_bytes(*owners)); !w.ok()) {
      say(owners_file + ": cannot be written (DOS error " + std::to_string(w.error) + ")");
      return exit_problem;
    }
  }
  if (r.definition.empty() && marked_definition && !write_or_say(def_file, *marked_definition))
    return exit_problem;
  if (!r.definition.empty() && !write_or_say(def_file, r.definition)) {
    if (!updating) (void)host_file_delete(data_target);
    return exit_problem;
  }
  if (new_catalogue && !write_or_say(catalogue, *new_catalogue)) {
    if (!updating) {
      (void)host_file_delete(def_file);
      (void)host_file_delete(data_target);
    }
    return exit_problem;
  }

  std::printf("%s: %d boards; %d duplicates dropped, %d characters replaced, %d values cut, %d empty rows skipped%s\n",
              data_target.c_str(), r.boards + callers_kept, r.duplicates, r.replaced + intro_replaced, r.cut, r.empty,
              updating ? ("; " + std::to_string(callers_kept) + " callers' boards kept").c_str() : "");
  if (table.table.short_rows > 0)
    std::printf("%s: %d rows had fewer values than the header; the rest were left empty\n",
                source_path.c_str(), table.table.short_rows);
  if (r.dropped_type > 0) {
    std::string types;
    for (const auto& [type, count] : r.dropped_types)
      types += (types.empty() ? "" : ", ") + type + " " + std::to_string(count);
    std::printf("%s:%d: %d boards dropped for their connection type (%s); only Telnet, RLogin, SSH and Raw are listed\n",
                source_path.c_str(), r.first_dropped_type_line, r.dropped_type, types.c_str());
  }
  if (r.dropped_address > 0)
    std::printf("%s:%d: %d boards dropped for an address that is not a host name or IP address\n",
                source_path.c_str(), r.first_dropped_address_line, r.dropped_address);
  if (new_catalogue) std::printf("%s: %s\n", catalogue.c_str(), r.catalogue_line.c_str());
  if (r.width > screen_width)
    say("warning: records are " + std::to_string(r.width) + " columns wide; callers' screens show 79");
  return 0;
}

// The boards waiting for review on every list of the catalogue (or the one named), numbered;
// with --approve or --reject, what became of the boards named.
int run_review(const arguments& a) {
  if (!a.positional.empty()) return usage("review takes no file; name the door's directory with --door");
  const std::optional<std::string> door_dir = a.one("--door");
  if (!door_dir) return usage("review needs --door DIR");
  const std::optional<std::string> approve = a.one("--approve"), reject = a.one("--reject");
  std::string as;
  if (!work_as_owner(*door_dir, as)) return exit_problem;
  if (!host_change_directory(*door_dir).ok()) {
    say(*door_dir + ": not a directory the door can use");
    return exit_problem;
  }
  const std::optional<std::string> only = a.one("--list");
  const std::optional<std::string> catalogue = read_file(catalogue_name);
  if (!catalogue) {
    say(std::string(catalogue_name) + ": cannot be read");
    return exit_problem;
  }
  // Every waiting board, numbered in the catalogue's order and each list's.
  struct waiting_list {
    list_definition def;
    std::string def_file;
    std::vector<review_item> items;
  };
  std::vector<waiting_list> lists;
  std::vector<std::pair<std::size_t, std::size_t>> numbered;  // (list, item) of each number
  int status = 0;
  for (const std::string& def_file : catalogue_definitions(*catalogue)) {
    const std::string name = list_name_of(def_file);
    if (only && lower_ascii(*only) != lower_ascii(name)) continue;
    if (std::any_of(lists.begin(), lists.end(), [&](const waiting_list& l) { return l.def_file == def_file; })) continue;
    if (!name_inside_door(def_file) || !read_file(def_file)) {
      say(def_file + (name_inside_door(def_file) ? ": cannot be read" + as
                                                 : ": lies outside the door's directory; vorla-list reads only inside it"));
      status = exit_problem;
      continue;
    }
    waiting_list l{read_list_definition(def_file), def_file, {}};
    if (!name_inside_door(l.def.data_path)) {
      say(def_file + ":1: the data file " + l.def.data_path +
          " lies outside the door's directory (an absolute name or \"..\"); vorla-list writes only inside it");
      status = exit_problem;
      continue;
    }
    const list_file_bytes pending = list_read_file(list_side_file(l.def.data_path, pending_extension));
    if (pending.error != 0) {
      say(list_side_file(l.def.data_path, pending_extension) + ": cannot be read");
      status = exit_problem;
      continue;
    }
    for (const pending_entry& p : parse_pending(pending.bytes)) l.items.push_back({name, def_file, p});
    for (std::size_t i = 0; i < l.items.size(); ++i) numbered.emplace_back(lists.size(), i);
    lists.push_back(std::move(l));
  }
  const int count = static_cast<int>(numbered.size());
  auto line_of = [&](int n) {
    const auto [li, ii] = numbered[static_cast<std::size_t>(n) - 1];
    return cp437_to_utf8(review_line(n, lists[li].items[ii], lists[li].def));
  };
  if (!approve && !reject) {
    for (int n = 1; n <= count; ++n) std::printf("%s\n", line_of(n).c_str());
    return status;
  }
  std::optional<std::vector<int>> approved, rejected;
  if (approve && !(approved = review_numbers(*approve, count)))
    return usage("--approve takes all or numbers from 1 to " + std::to_string(count) + " separated by \",\"");
  if (reject && !(rejected = review_numbers(*reject, count)))
    return usage("--reject takes all or numbers from 1 to " + std::to_string(count) + " separated by \",\"");
  if (approved && rejected)
    for (int n : *approved)
      if (std::find(rejected->begin(), rejected->end(), n) != rejected->end())
        return usage("board " + std::to_string(n) + " cannot be approved and rejected at once");
  for (const auto& [numbers, approving] : {std::pair{approved, true}, std::pair{rejected, false}}) {
    if (!numbers) continue;
    for (std::size_t li = 0; li < lists.size(); ++li) {
      std::vector<int> mine;
      std::vector<pending_entry> entries;
      for (int n : *numbers)
        if (numbered[static_cast<std::size_t>(n) - 1].first == li) {
          mine.push_back(n);
          entries.push_back(lists[li].items[numbered[static_cast<std::size_t>(n) - 1].second].entry);
        }
      if (mine.empty()) continue;
      int error = 0;
      const std::vector<review_outcome> done = review_list(lists[li].def, entries, approving, error);
      if (error != 0) {
        say(lists[li].def.data_path + ": cannot be changed (" +
            (error == 5 ? std::string("another program holds the list's lock, or access is denied") : "DOS error " + std::to_string(error)) + ")");
        status = exit_problem;
        continue;
      }
      for (std::size_t i = 0; i < mine.size(); ++i) {
        if (done[i].done) {
          std::printf("%s %s\n", approving ? "Approved" : "Rejected", line_of(mine[i]).c_str());
        } else {
          std::printf("Not %s %s: %s\n", approving ? "approved" : "rejected", line_of(mine[i]).c_str(), done[i].why.c_str());
          status = exit_problem;
        }
      }
    }
  }
  return status;
}

int run_check(const arguments& a) {
  if (!a.positional.empty()) return usage("check takes no file; name the door's directory with --door");
  std::string as;
  if (!work_as_owner(a.one("--door").value_or("."), as)) return exit_problem;
  if (const std::optional<std::string> dir = a.one("--door")) {
    if (!host_change_directory(*dir).ok()) {
      say(*dir + ": not a directory");
      return exit_problem;
    }
  }
  const std::vector<check_problem> problems = check_lists(read_file);
  for (const check_problem& p : problems) std::printf("%s\n", problem_line(p).c_str());
  return problems.empty() ? 0 : exit_problem;
}

int run_export(const arguments& a) {
  if (a.positional.size() != 1) return usage("export takes one DEF_FILE");
  const std::optional<std::string> format = a.one("--format");
  if (!format || (*format != "syncterm" && *format != "csv")) return usage("export needs --format syncterm or csv");
  const std::optional<std::string> field_word = a.one("--field"), text = a.one("--text");
  if (field_word.has_value() != text.has_value()) return usage("--field and --text go together");
  const std::string charset = a.one("--charset").value_or("utf8");
  if (charset != "utf8" && charset != "cp437") return usage("--charset is utf8 or cp437");

  // The door takes a definition's relative paths from its own directory: the one given, else
  // the definition file's.
  const std::string def_path = a.positional[0];
  std::string as;
  if (!work_as_owner(a.one("--door").value_or(directory_of(def_path)), as)) return exit_problem;
  host_path where = host_resolve_path(def_path);
  if (!where.path.starts_with("/")) where.path = host_current_directory() + "/" + where.path;
  if (where.missing != 0 || !read_file(where.path)) {
    say(def_path + ": cannot be read" + as);
    return exit_problem;
  }
  if (!host_change_directory(a.one("--door").value_or(directory_of(where.path))).ok()) {
    say(a.one("--door").value_or(directory_of(where.path)) + ": not a directory");
    return exit_problem;
  }
  const list_definition def = read_list_definition(where.path);
  if (!name_inside_door(def.data_path)) {
    say(def_path + ":1: the data file " + def.data_path +
        " lies outside the door's directory (an absolute name or \"..\"); it is not read");
    return exit_problem;
  }
  if (!read_file(def.data_path)) {
    say(def_path + ":1: the data file " + def.data_path + " cannot be read");
    return exit_problem;
  }
  int field = 0;
  std::string typed;
  if (field_word) {
    if (field_word->empty()) return usage("--field takes a field number or E");
    if (field_word->front() != 'E' && field_word->front() != 'e') {
      field = list_number(*field_word);
      if (field < 1 || static_cast<std::size_t>(field) > def.fields.size()) {
        say(def_path + ": no field " + *field_word + " (the list has " + std::to_string(def.fields.size()) + ")");
        return exit_problem;
      }
    }
    // The search string as the door's prompt would take it: as wide as its answer field.
    typed = text->substr(0, static_cast<std::size_t>(search_width(def, field)));
    if (typed.empty()) return usage("--text must not be empty");
  }
  if (*format == "syncterm" && !list_dialable(def)) {
    say(def_path + ": no field is marked ADDRESS (the fifth word of its line), so there is nothing to dial");
    return exit_problem;
  }

  auto out = [&](const std::string& bytes) {
    const std::string shown = charset == "utf8" ? cp437_to_utf8(bytes) : bytes;
    std::fwrite(shown.data(), 1, shown.size(), stdout);
  };
  syncterm_writer syncterm;
  syncterm.eol = "\n";
  if (*format == "csv") {
    std::vector<std::string> names;
    for (const list_field& f : def.fields) names.push_back(f.field_name);
    out(csv_row(names));
  }
  const record_search search = make_record_search(def, field, typed);
  list_file data;
  open_at_headings(data, def);
  list_skip_lines(data, def.header_last - first_heading(def) + 1);
  const bool dialable = list_dialable(def);
  int dropped_type = 0, dropped_address = 0;
  std::string_view record;
  while (next_match(data, search, record)) {
    if (record.empty()) continue;
    // A dialable list's boards go out only with a connection type and an address a terminal
    // just connects to, in either format.
    std::optional<dial_entry> board;
    if (dialable) {
      dial_drop why = dial_drop::none;
      board = record_board(record, def, &why);
      if (why == dial_drop::type) ++dropped_type;
      if (why == dial_drop::address) ++dropped_address;
      if (why != dial_drop::none) continue;
    }
    if (*format == "csv") {
      std::vector<std::string> values;
      for (const list_field& f : def.fields) values.push_back(field_text(record, f));
      out(csv_row(values));
    } else if (board) {
      out(syncterm.section(*board));
    }
  }
  list_close(data);
  if (dropped_type > 0)
    say(def_path + ": " + std::to_string(dropped_type) +
        " boards left out: their connection type is not Telnet, RLogin, SSH or Raw");
  if (dropped_address > 0)
    say(def_path + ": " + std::to_string(dropped_address) +
        " boards left out: their address is not a host name or IP address");
  return std::fflush(stdout) == 0 ? 0 : exit_problem;
}

int run(int argc, char** argv) {
  if (argc < 2) return usage("no command given");
  const std::string_view command = argv[1];
  if (command == "--help" || command == "-h" || command == "help") {
    std::fputs(usage_text.data(), stdout);
    return 0;
  }
  if (command == "--version") {
    std::fputs(VORLA_VERSION_TEXT("vorla-list"), stdout);
    return 0;
  }
  if (command == "probe") {
    // The probe writes the lists it updates: run by root, it works as their directories' owner,
    // one owner for every directory named.
    std::vector<std::string> dirs;
    for (int i = 2; i < argc; ++i) {
      const std::string_view w = argv[i];
      if (w == "--door" && i + 1 < argc) dirs.emplace_back(argv[i + 1]);
      if (w == "--door" || w == "--timeout" || w == "--jobs" || w == "--retire-after" || w == "--format") ++i;
      else if (!w.starts_with("--")) dirs.push_back(directory_of(std::string(w)));
    }
    if (dirs.empty()) dirs.emplace_back(".");
    for (const std::string& d : dirs)
      if (host_is_root() && host_directory_owner(d) && host_directory_owner(d) != host_directory_owner(dirs[0])) {
        say(dirs[0] + " and " + d + " belong to different users; run vorla-list probe once for each");
        return exit_problem;
      }
    std::string as;
    if (!work_as_owner(dirs[0], as)) return exit_problem;
    return probe_command(std::vector<std::string>(argv + 2, argv + argc));
  }
  std::vector<std::string_view> known;
  if (command == "import")
    known = {"--door", "--name", "--title", "--format", "--column", "--sort", "--intro", "--width", "--delimiter"};
  else if (command == "check")
    known = {"--door"};
  else if (command == "review")
    known = {"--door", "--list", "--approve", "--reject"};
  else if (command == "export")
    known = {"--format", "--field", "--text", "--door", "--charset"};
  else
    return usage("unknown command " + std::string(command));
  const arguments a = parse(argc, argv, 2, known);
  if (!a.error.empty()) return usage(a.error);
  if ((a.update || a.no_dial) && command != "import") return usage("--update and --no-dial belong to import");
  if (command == "import") return run_import(a);
  if (command == "check") return run_check(a);
  if (command == "review") return run_review(a);
  return run_export(a);
}

}  // namespace
}  // namespace vorla

int main(int argc, char** argv) { return vorla::run(argc, argv); }
