// SPDX-License-Identifier: MIT
#include "framework/sysop/node_status.h"

#include <array>
#include <cstdint>
#include <string>

#include "framework/conversation/dispfile.h"
#include "framework/conversation/macros.h"
#include "framework/conversation/more.h"
#include "framework/conversation/output.h"
#include "framework/base/reader.h"
#include "framework/conversation/line.h"
#include "framework/base/config.h"
#include "framework/base/heapstr.h"
#include "framework/base/util.h"
#include "host/fs.h"

namespace vorla {
namespace {

struct node_status_state {
  bool chat_requests_on = true;         // cleared once a request has been shown
  std::int32_t last_request_check = 0;  // seconds of the day of the last check
};
node_status_state node;

constexpr std::int32_t seconds_per_day = 86400;

using node_record = std::array<std::uint8_t, node_record_size>;

std::string field_text(const node_record& r, node_field f) {
  return std::string(reinterpret_cast<const char*>(r.data()) + f.off, f.len);
}

std::string trailing_trimmed(const node_record& r, node_field f) {
  std::string text = field_text(r, f);
  trim_right(text);
  return text;
}

bool empty_slot(const node_record& r) { return r[node_label.off] == ' '; }

// Whether the interval has passed since the last check; when it has, the check is noted.
bool check_due() {
  std::int32_t now = seconds_of_day();
  if (now < node.last_request_check) now += seconds_per_day;
  if (now < node.last_request_check + pcbdat.chat_poll_seconds) return false;
  node.last_request_check = now;
  return true;
}

// Opens the node status file; false (and nothing to close) when it cannot be opened.
bool open_nodes(bfile& f) {
  bfile_open(f, heap_text(pcbdat.node_status_file), node_records_per_buffer, node_record_size);
  if (f.handle == -1) return false;
  host_file_refresh(f.handle, 0, 0);  // other machines' nodes write their records here
  return true;
}

// The next record, false at the end of the file.
bool next_record(bfile& f, node_record& r) {
  bfile_read(f, r.data());
  return !bfile_end();
}

void show_node_row(const node_record& r) {
  macros.param2 = field_text(r, node_label);
  pdisp("$RED$ $2$    ");
  pdisp("$GREEN$" +
        pad_to(node_status_text(static_cast<char>(r[node_state.off])), node_status_width));
  macros.param3 = trailing_trimmed(r, node_caller);
  pdisp("   $CYAN$$3$");
  const std::string city = trailing_trimmed(r, node_city);
  if (!city.empty() && city.front() != ' ') disp(" - " + city);
  clear_eol();
  new_line();
}

void show_request(std::uint32_t requesting_node, const node_record& r) {
  clear_line(0);
  macros.param3 = trailing_trimmed(r, node_caller);
  macros.num5 = static_cast<std::uint16_t>(requesting_node);
  pdisp(chat_request_text);
  bell();
  new_line();
  show_file(chat_request_file);
  node.chat_requests_on = false;
  abort_output();
}

}  // namespace

std::string_view node_status_text(char code) {
  for (const node_state_text& t : node_state_texts)
    if (t.code == code) return t.text;
  return node_chatting_text;
}

void node_status_reset() { node = node_status_state{}; }

void node_status() {
  bfile f;
  if (!open_nodes(f)) return;
  new_line();
  pdispln(node_heading);
  displn(node_rule);
  node_record r{};
  while (next_record(f, r)) {
    if (empty_slot(r)) continue;
    if (check_more()) continue;  // output stopped: the rest of the file is read, not shown
    show_node_row(r);
  }
  bfile_close(f);
}

void check_chat_request() {
  if (!pcbdat.network || !node.chat_requests_on) return;
  if (!check_due()) return;
  bfile f;
  if (!open_nodes(f)) return;
  const std::int32_t this_node = digits_value(heap_text(pcbdat.node_number));
  node_record r{};
  for (std::uint32_t number = 1; next_record(f, r); ++number) {
    if (empty_slot(r)) continue;
    if (digits_value(field_text(r, request_node)) != this_node) continue;
    show_request(number, r);
  }
  bfile_close(f);
}

}  // namespace vorla
