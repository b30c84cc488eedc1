// SPDX-License-Identifier: MIT
#include "door/lists/review.h"

#include <algorithm>

#include "door/dial.h"
#include "door/list_lock.h"
#include "door/lists/sources.h"
#include "framework/conversation/line.h"
#include "framework/base/util.h"

namespace vorla {

std::vector<std::string> catalogue_definitions(std::string_view catalogue_bytes) {
  std::vector<std::string> out;
  const data_lines lines = split_data(catalogue_bytes);
  for (const std::string& l : lines.lines) {
    std::string rest = l;
    (void)next_word(rest);
    const std::string def = next_word(rest);
    if (!def.empty()) out.push_back(def);
  }
  return out;
}

std::string list_name_of(std::string_view def_file) {
  const std::size_t sep = def_file.find_last_of("/\\:");
  std::string_view base = sep == std::string_view::npos ? def_file : def_file.substr(sep + 1);
  if (const std::size_t dot = base.rfind('.'); dot != std::string_view::npos && dot > 0) base = base.substr(0, dot);
  std::string out(base);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

std::string review_line(int number, const review_item& item, const list_definition& def) {
  const std::optional<dial_entry> board = record_board(item.entry.record, def);
  const std::string name = board_name(item.entry.record, def);
  const std::string where = board ? board->address + ":" + std::to_string(board->port == 0 ? default_telnet_port : board->port)
                                  : std::string("?");
  return std::to_string(number) + ". " + item.list + ": " + name + " " + where + " from " + item.entry.owner +
         " on " + item.entry.date + (item.entry.update ? " (update)" : " (new)");
}

std::optional<std::vector<int>> review_numbers(std::string_view text, int count) {
  std::vector<int> out;
  if (text == "all") {
    for (int i = 1; i <= count; ++i) out.push_back(i);
    return out;
  }
  for (std::size_t at = 0; at <= text.size();) {
    std::size_t end = text.find(',', at);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view word = trim_blanks(text.substr(at, end - at));
    if (word.empty() || word.size() > 6 ||
        !std::all_of(word.begin(), word.end(), [](char c) { return c >= '0' && c <= '9'; }))
      return std::nullopt;
    const int n = std::stoi(std::string(word));
    if (n < 1 || n > count) return std::nullopt;
    if (std::find(out.begin(), out.end(), n) == out.end()) out.push_back(n);
    at = end + 1;
  }
  return out;
}

namespace {

// Lists one approved board; the reason when it cannot be.
std::string approve_one(kept_list& list, const pending_entry& p) {
  const list_definition& def = list.def;
  const std::optional<board_id> key = record_key(p.record, def);
  const std::optional<dial_entry> board = record_board(p.record, def);
  if (!key || !board) return "the record has no address";
  std::optional<board_id> old_key;
  std::optional<std::size_t> old_line;
  if (p.update) {
    old_key = make_key(p.old_address, p.old_port);
    old_line = find_record(list.data, def, *old_key);
  }
  if (board_known(list, *key, old_line ? old_key : std::nullopt)) return "that board is already on the list";
  if (old_line) {
    list.data.lines[*old_line] = p.record;
    bool owned = false;
    for (owner_entry& o : list.owners)
      if (o.key() == *old_key) {
        o.address = board->address;
        o.port = key->port;
        owned = true;
      }
    if (!owned) list.owners.push_back({board->address, key->port, p.owner, p.date});
  } else {
    list.data.lines.push_back(p.record);
    list.owners.push_back({board->address, key->port, p.owner, p.date});
  }
  return {};
}

}  // namespace

std::vector<review_outcome> review_list(const list_definition& def, const std::vector<pending_entry>& items,
                                        bool approve, int& error) {
  std::vector<review_outcome> out(items.size());
  error = 0;
  kept_list list = kept_list_of(def);
  list_lock lock;
  if (const host_fs_result r = list_lock_take(lock, def.data_path, review_lock_wait_ms); !r.ok()) {
    error = r.error;
    return out;
  }
  if (!read_kept_list(list, error)) return out;
  bool data_changed = false;
  for (std::size_t i = 0; i < items.size(); ++i) {
    const auto at = std::find(list.pending.begin(), list.pending.end(), items[i]);
    if (at == list.pending.end()) {
      out[i].why = "it no longer waits for review";
      continue;
    }
    const pending_entry p = *at;
    list.pending.erase(at);
    if (approve) {
      out[i].why = approve_one(list, p);
      if (!out[i].why.empty()) {
        list.pending.push_back(p);  // stays waiting, for the sysop to reject
        continue;
      }
      data_changed = true;
    }
    out[i].done = true;
  }
  if (!write_kept_list(list, data_changed, data_changed, true, error))
    for (review_outcome& o : out) o = review_outcome{false, "the list could not be written"};
  return out;
}

int keep_callers_boards(const list_definition& def, const data_lines& old_data, data_lines& new_data,
                        std::vector<owner_entry>& owners) {
  std::vector<board_id> listed;
  for (std::size_t i = first_record_line(def); i < new_data.lines.size(); ++i)
    if (const std::optional<board_id> k = record_key(new_data.lines[i], def)) listed.push_back(*k);
  std::sort(listed.begin(), listed.end());
  int kept = 0;
  std::vector<owner_entry> still;
  for (const owner_entry& o : owners) {
    const board_id key = o.key();
    if (std::binary_search(listed.begin(), listed.end(), key)) {
      still.push_back(o);
      continue;
    }
    const std::optional<std::size_t> line = find_record(old_data, def, key);
    if (!line) continue;  // removed before this import
    new_data.lines.push_back(old_data.lines[*line]);
    listed.insert(std::upper_bound(listed.begin(), listed.end(), key), key);
    still.push_back(o);
    ++kept;
  }
  owners = std::move(still);
  return kept;
}

}  // namespace vorla
