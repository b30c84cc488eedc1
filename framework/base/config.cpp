// SPDX-License-Identifier: MIT
#include "framework/base/config.h"

#include <algorithm>

#include "framework/base/reader.h"

namespace vorla {

namespace {

// Fills a pcbdat_state from a line-based configuration file, with the table pcbdat_lines saying
// which line holds which item and how it is read. pcbdat_read_lines walks that table, takes each
// line through the matching reader call and hands the value to the store function for text, flags
// or numbers, which picks the member by row.item. pcbdat_finish belongs after the reading, because
// it joins the node number to the caller log name. The remaining functions derive single values
// from text and touch no shared state.
constexpr std::size_t default_colour_max = 12;

std::string cut(std::string_view text, std::size_t n) { return std::string(text.substr(0, n)); }

// Null means the row has no heap string here, or its function key is outside 1 to 10; the text is
// then dropped. Keys count from 1, so key 1 is fkey_macros[0].
heap_string* saved_target(pcbdat_state& cfg, const pcbdat_line& row) {
  switch (row.item) {
    case pcbdat_item::sysop_name: return &cfg.sysop_name;
    case pcbdat_item::users_file: return &cfg.users_file;
    case pcbdat_item::caller_log: return &cfg.caller_log;
    case pcbdat_item::download_security_file: return &cfg.download_security_file;
    case pcbdat_item::node_status_file: return &cfg.node_status_file;
    case pcbdat_item::logoff_file: return &cfg.logoff_file;
    case pcbdat_item::offhook_command: return &cfg.offhook_command;
    case pcbdat_item::node_number: return &cfg.node_number;
    case pcbdat_item::board_name: return &cfg.board_name;
    case pcbdat_item::fkey_macro:
      return row.key >= 1 && row.key <= 10 ? &cfg.fkey_macros[static_cast<std::size_t>(row.key - 1)]
                                           : nullptr;
    default: return nullptr;
  }
}

}  // namespace

pcbdat_state pcbdat;

void pcbdat_reset() { pcbdat = pcbdat_state{}; }

const pcbdat_line* pcbdat_line_for(int line) {
  const auto* it = std::find_if(std::begin(pcbdat_lines), std::end(pcbdat_lines),
                                [line](const pcbdat_line& l) { return l.line == line; });
  return it == std::end(pcbdat_lines) ? nullptr : it;
}

void pcbdat_store_text(pcbdat_state& cfg, const pcbdat_line& row, std::string_view text) {
  if (row.reading == pcbdat_reading::saved) {
    // Saved text goes on at the length it came in; row.width is applied only to the other
    // readings, below.
    if (heap_string* target = saved_target(cfg, row)) savestr(*target, text);
    return;
  }
  const std::string value = cut(text, static_cast<std::size_t>(row.width));
  switch (row.item) {
    case pcbdat_item::version_line:
      cfg.version_line = value;
      // pcbdat_read_lines needs this flag at its end to know how many lines the file has.
      cfg.pcb_145 = pcbdat_is_145(value);
      break;
    case pcbdat_item::com_port: cfg.com_port = com_port_of(value); break;
    case pcbdat_item::archive_suffix: cfg.archive_suffix = value; break;
    case pcbdat_item::colour_codes: cfg.colour_codes = value; break;
    case pcbdat_item::colour_intensity:
      cfg.colour_intensity = value;
      // Built from the codes stored so far, so the colour_codes row has to be stored before this
      // one.
      cfg.default_colour = default_colour_of(cfg.colour_codes, cfg.colour_intensity);
      break;
    case pcbdat_item::event_time: cfg.event_time = value; break;
    default: break;
  }
}

// An item that is no flag changes nothing, and pcbdat_store_number treats its items the same way.
void pcbdat_store_flag(pcbdat_state& cfg, const pcbdat_line& row, bool on) {
  switch (row.item) {
    case pcbdat_item::local_graphics: cfg.local_graphics = on; break;
    case pcbdat_item::ignore_cts: cfg.ignore_cts = on; break;
    case pcbdat_item::offhook_at_exit: cfg.offhook_at_exit = on; break;
    case pcbdat_item::no_filter: cfg.no_filter = on; break;
    case pcbdat_item::exit_after_caller: cfg.exit_after_caller = on; break;
    case pcbdat_item::subscription_mode: cfg.subscription_mode = on; break;
    case pcbdat_item::network: cfg.network = on; break;
    case pcbdat_item::event_active: cfg.event_active = on; break;
    case pcbdat_item::event_keep_limit: cfg.event_keep_limit = on; break;
    default: break;
  }
}

void pcbdat_store_number(pcbdat_state& cfg, const pcbdat_line& row, std::int32_t value) {
  switch (row.item) {
    case pcbdat_item::key_timeout: cfg.key_timeout = value; break;
    case pcbdat_item::chat_poll_seconds: cfg.chat_poll_seconds = value; break;
    case pcbdat_item::event_margin: cfg.event_margin = value; break;
    case pcbdat_item::printer_port: cfg.printer_port = value; break;
    default: break;
  }
}

bool pcbdat_version_ok(std::string_view version_line) {
  return version_line.size() >= 22 && version_line[20] == '1' && version_line[21] == '4';
}

bool pcbdat_is_145(std::string_view version_line) {
  // Compared as an unsigned byte, so anything from '5' upwards counts, not digits alone; a line
  // under 24 characters does not.
  return version_line.size() >= 24 && static_cast<unsigned char>(version_line[23]) >= '5';
}

int com_port_of(std::string_view line) {
  if (line.size() < 4) return 0;
  const char c = line[3];
  // The fourth character decides: "COM2" gives 2, "NONE" gives 0 through its E.
  return c == 'E' ? 0 : static_cast<unsigned char>(c) - '0';
}

std::string default_colour_of(std::string_view colour_codes, std::string_view colour_intensity) {
  // Intensity "1" with codes "37;40" gives "0;1;37;40"; the leading 0 resets earlier attributes
  // first.
  const std::string intensity = colour_intensity == "1" ? "0;1" : std::string(colour_intensity);
  return cut(intensity + ";" + std::string(colour_codes), default_colour_max);
}

std::string colour_sequence(std::string_view colour) {
  return "\x1b[" + std::string(colour) + "m";
}

std::string caller_log_for_node(std::string_view caller_log, std::string_view node_number,
                                bool network) {
  if (!network) return std::string(caller_log);
  // With a network, "CALLER" and node "2" give "CALLER2"; the node number is cut before joining,
  // the whole afterwards.
  return cut(std::string(caller_log) + cut(node_number, heap_append_max), heap_string_max);
}

void pcbdat_read_lines(pcbdat_state& cfg) {
  int next = 1;  // the number of the line the reader delivers next
  for (const pcbdat_line& row : pcbdat_lines) {
    skiplines(row.line - next);
    // The reader's n counts the characters kept plus one.
    switch (row.reading) {
      case pcbdat_reading::text: pcbdat_store_text(cfg, row, getline(row.width + 1)); break;
      case pcbdat_reading::trimmed: pcbdat_store_text(cfg, row, getstr(row.width + 1)); break;
      case pcbdat_reading::saved: pcbdat_store_text(cfg, row, getline(row.width + 1)); break;
      case pcbdat_reading::flag: pcbdat_store_flag(cfg, row, getflag()); break;
      case pcbdat_reading::number: pcbdat_store_number(cfg, row, getint()); break;
    }
    next = row.line + 1;
  }
  // Passes over the lines after the last row, leaving the reader just behind this version's last
  // line.
  skiplines(pcbdat_last_line(cfg.pcb_145) + 1 - next);
}

void pcbdat_finish(pcbdat_state& cfg) {
  cfg.max_conference = 0;
  // Appends in place, so a second call on the same state would add the node number twice. A null
  // log name stays null.
  if (cfg.network && cfg.caller_log != nullptr)
    append_string(cfg.caller_log, heap_text(cfg.node_number));
}

}  // namespace vorla
