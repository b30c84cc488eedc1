// SPDX-License-Identifier: MIT
#include "door/gateway.h"

#include <algorithm>
#include <array>
#include <cstdint>

#include "door/door.h"
#include "door/search.h"
#include "framework/base/config.h"
#include "framework/base/console.h"
#include "framework/base/hooks.h"
#include "framework/base/pcbsys.h"
#include "framework/base/session.h"
#include "framework/base/shared.h"
#include "framework/base/user.h"
#include "framework/base/util.h"
#include "framework/conversation/doorfiles.h"
#include "framework/conversation/keys.h"
#include "framework/conversation/line.h"
#include "framework/conversation/more.h"
#include "framework/conversation/output.h"
#include "framework/conversation/timelimit.h"
#include "framework/serial/serial.h"
#include "host/board_link.h"
#include "host/clock.h"
#include "host/settings.h"

namespace vorla {

namespace {

constexpr int board_choice_limit = 1;   // a digit 1 to 9
constexpr int send_piece = 255;         // the most one send to the caller takes
constexpr int board_read_room = 2048;   // board bytes taken between looks at the caller
constexpr int idle_look_ms = 1000;      // the longest wait between looks at the limits
constexpr std::string_view white = "$WHITE$";

std::string decimal(int n) { return std::to_string(n); }

// A whole number of 0 to `most` written in digits alone; none otherwise.
std::optional<int> plain_number(std::string_view text, int most) {
  if (text.empty() || text.size() > 6) return std::nullopt;
  int n = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + (c - '0');
  }
  if (n > most) return std::nullopt;
  return n;
}

// The prompt for the board's name with an answer field `width` columns wide, drawn as the
// search prompts draw theirs.
std::string name_question(int width) {
  return "$WHITE$Enter the board's name, or part of it (\x1b[" + decimal(width) + "C)\x1b[" +
         decimal(width + 1) + "D";
}

// A one-character answer to a yes/no question (which names outside text, so it is shown as it
// stands) whose Enter means `enter_means`.
bool ask_yes_no(const std::string& question, bool enter_means) {
  pdisp_literal(white, question);
  std::string answer;
  get_line(answer, 1);
  new_line();
  if (answer.empty()) return enter_means;
  return answer == "Y" || answer == "y";
}

// ADDRESS:PORT, an IPv6 address in brackets so that its port stands apart.
std::string board_place(const dial_entry& b) {
  const bool v6 = b.address.find(':') != std::string::npos;
  return (v6 ? "[" + b.address + "]" : b.address) + ":" + decimal(b.port);
}

bool reachable_type(std::string_view type) {
  return type == "Telnet" || type == "Raw" || type.empty();
}

// The caller's side while the connection is made: the call goes on only while the caller is
// there and has time.
bool caller_still_here() {
  check_carrier();
  if (!session.session_ending) check_time_exceeded();
  return !session.session_ending;
}

// Shows the board's bytes to the caller (and on the sysop's screen), under the send hold.
void to_caller(std::string_view bytes) {
  const bool shown = door_info.pcbsys.get(pcbsys_field::display);
  while (!bytes.empty() && !session.session_ending) {
    const std::string_view piece = bytes.substr(0, send_piece);
    if (!door_info.values.local_session) com_send(piece);
    if (shown) console_write(piece);
    bytes.remove_prefix(piece.size());
  }
}

// How a relay ended.
enum class relay_end { caller_back, board_closed, session_ended, sysop_key };

// The sysop pressed a key on a remote call: a function key acts as anywhere in the door; any key
// ends the relay, so the sysop has the door (and the caller) back.
bool sysop_key_taken() {
  if (door_info.values.local_session || !local_key_pressed()) return false;
  const std::uint8_t key = read_local_key();
  if (key == 0) extended_key_pressed();
  return true;
}

// What the caller typed since the last look: the caller's line on a remote call; in LOCAL mode
// the sysop is the caller, and the keyboard's keys go to the board (a function key still acts
// as anywhere in the door).
int take_typed(std::uint8_t* buffer, int size) {
  if (!door_info.values.local_session) return com_take_input(buffer, size);
  int n = 0;
  while (n < size && local_key_pressed() && !session.session_ending) {
    const std::uint8_t key = read_local_key();
    if (key == 0) {
      extended_key_pressed();
      break;
    }
    buffer[n++] = key;
  }
  return n;
}

relay_end relay(int key_timeout_ms) {
  std::array<std::uint8_t, 256> typed{};
  std::string from_board;
  bool escape_held = false;  // one Ctrl-] came last: a second one ends the relay
  std::int64_t last_key_ms = host_monotonic_ms();
  for (;;) {
    check_carrier();
    if (!session.session_ending) check_time_exceeded();
    if (session.session_ending) return relay_end::session_ended;
    if (sysop_key_taken()) return session.session_ending ? relay_end::session_ended : relay_end::sysop_key;
    bool busy = false;
    const int n = take_typed(typed.data(), static_cast<int>(typed.size()));
    if (n > 0) {
      busy = true;
      last_key_ms = host_monotonic_ms();
      std::string out;
      for (int i = 0; i < n; ++i) {
        const std::uint8_t b = typed[static_cast<std::size_t>(i)];
        if (b == gateway_escape) {
          if (escape_held) {
            host_board_write(reinterpret_cast<const std::uint8_t*>(out.data()), static_cast<int>(out.size()));
            return relay_end::caller_back;
          }
          escape_held = true;
          continue;
        }
        if (escape_held) out += static_cast<char>(gateway_escape);
        escape_held = false;
        out += static_cast<char>(b);
      }
      if (!host_board_write(reinterpret_cast<const std::uint8_t*>(out.data()), static_cast<int>(out.size())))
        return relay_end::board_closed;
    }
    from_board.clear();
    const int got = host_board_read(from_board, board_read_room);
    if (got < 0) return relay_end::board_closed;
    if (got > 0) {
      busy = true;
      to_caller(from_board);
    }
    const std::int64_t idle_ms = host_monotonic_ms() - last_key_ms;
    if (key_timeout_ms > 0 && idle_ms >= key_timeout_ms) {
      key_time_expired();
      return relay_end::session_ended;
    }
    if (busy) continue;
    int wait_ms = idle_look_ms;
    if (key_timeout_ms > 0) wait_ms = static_cast<int>(std::min<std::int64_t>(wait_ms, key_timeout_ms - idle_ms));
    com_flush_output();
    give_up_for(std::max(wait_ms, 1));
  }
}

// Which of the boards the caller means; none when the caller names none.
std::optional<dial_entry> choose_board(const std::vector<dial_entry>& boards) {
  if (boards.empty()) {
    pdispln(gateway_no_board_text);
    return std::nullopt;
  }
  if (boards.size() > static_cast<std::size_t>(gateway_most_boards)) {
    pdispln(gateway_too_many_text);
    return std::nullopt;
  }
  if (boards.size() == 1) {
    if (!ask_yes_no("Connect to " + boards.front().name + "? (Y)es, (N)o, (Enter)=Yes?", true))
      return std::nullopt;
    return boards.front();
  }
  for (std::size_t i = 0; i < boards.size(); ++i) {
    pdisp("$GREEN$" + decimal(static_cast<int>(i) + 1) + ". ");
    pdispln_literal("$CYAN$", boards[i].name + " (" + board_place(boards[i]) + ")");
  }
  pdisp("$WHITE$Which board, (Enter)=none? ");
  std::string answer;
  get_line(answer, board_choice_limit);
  new_line();
  const std::optional<int> n = plain_number(answer, static_cast<int>(boards.size()));
  if (!n || *n < 1) return std::nullopt;
  return boards[static_cast<std::size_t>(*n) - 1];
}

// A caller-log entry naming the board: its name and place go in as message parameters, which
// are shown as they are, never read for macros.
void log_board(std::string_view before, const dial_entry& board, std::string_view after) {
  macros.param3 = board.name.substr(0, macro_param_limit);
  macros.param4 = board_place(board).substr(0, macro_param_limit);
  log_line(std::string(before) + "$3$" + std::string(after));
  macros.param3.clear();
  macros.param4.clear();
}

void connect_and_relay(const dial_entry& board, const gateway_settings& settings) {
  pdisp_literal(white, "Connecting to " + board.name + " at " + board_place(board) +
                           "; Ctrl-] twice brings you back here.");
  new_line();
  com_drain();
  // A caller with ANSI graphics has a terminal that boards know as ANSI; of others the door
  // knows nothing it could tell.
  const std::string_view terminal = door_info.values.graphics ? "ANSI" : "";
  if (!host_board_open(board.address, board.port, settings.timeout_s * 1000, board.type != "Raw",
                       caller_still_here, terminal)) {
    if (session.session_ending) return;
    pdisp_literal(white, "Could not connect to " + board.name + ": " + host_board_error() + ".");
    new_line();
    return;
  }
  log_board("Connected to ", board, " ($4$)");
  const std::int64_t started_ms = host_monotonic_ms();
  com_set_raw_input(true);
  const relay_end end = relay(60'000 * pcbdat.key_timeout);
  com_set_raw_input(false);
  host_board_close();
  const int minutes = static_cast<int>((host_monotonic_ms() - started_ms + 30'000) / 60'000);
  log_board("Back from ", board, " after " + decimal(minutes) + " minutes");
  if (end == relay_end::session_ended) return;
  new_line();
  if (end == relay_end::board_closed) {
    pdisp_literal(white, board.name + " closed the connection.");
    new_line();
  } else {
    pdispln(std::string(white) + std::string(gateway_back_text));
  }
}

}  // namespace

gateway_settings read_gateway_settings() {
  gateway_settings s;
  const std::string on = host_setting_or("gateway", "off");
  s.on = on == "on" || on == "ON" || on == "On";
  if (!s.on && on != "off" && on != "OFF" && on != "Off")
    console_write_line("gateway is on or off, not \"" + on + "\": taken as off");
  const std::string security = host_setting_or("gateway_security", "0");
  if (const std::optional<int> level = plain_number(security, 255)) {
    s.security = *level;
  } else {
    s.security = 255;
    console_write_line("gateway_security must be 0 to 255, not \"" + security + "\": taken as 255");
  }
  const std::string ports = host_setting_or("gateway_ports", "");
  if (!trim_blanks(ports).empty() && trim_blanks(ports) != "any") {
    s.any_port = false;
    std::string_view rest = ports;
    while (!rest.empty()) {
      const std::size_t comma = rest.find(',');
      const std::optional<int> port = plain_number(trim_blanks(rest.substr(0, comma)), 65535);
      if (!port || *port < 1) {
        console_write_line("gateway_ports takes ports 1 to 65535 with commas, not \"" + ports +
                           "\": no port is allowed");
        s.ports.clear();
        break;
      }
      s.ports.push_back(*port);
      rest = comma == std::string_view::npos ? std::string_view{} : rest.substr(comma + 1);
    }
  }
  const std::string timeout = host_setting_or("gateway_timeout", "");
  if (!timeout.empty()) {
    const std::optional<int> seconds = plain_number(timeout, 300);
    if (seconds && *seconds >= 1) {
      s.timeout_s = *seconds;
    } else {
      console_write_line("gateway_timeout must be 1 to 300 seconds, not \"" + timeout + "\": 15 taken");
    }
  }
  return s;
}

bool gateway_port_allowed(const gateway_settings& settings, int port) {
  if (port < 1 || port > 65535) return false;
  return settings.any_port || std::find(settings.ports.begin(), settings.ports.end(), port) != settings.ports.end();
}

std::vector<dial_entry> gateway_matches(const list_definition& def, std::string_view typed) {
  std::vector<dial_entry> boards;
  if (def.name_field == 0 || def.address_field == 0) return boards;
  const record_search search = make_record_search(def, def.name_field, typed);
  list_file data;
  open_at_headings(data, def);
  list_skip_lines(data, def.header_last - first_heading(def) + 1);
  std::string_view record;
  while (boards.size() <= static_cast<std::size_t>(gateway_most_boards) && next_match(data, search, record)) {
    std::optional<dial_entry> board = record_board(record, def);
    if (board && reachable_type(board->type)) boards.push_back(std::move(*board));
  }
  list_close(data);
  return boards;
}

void connect_to_board() {
  const gateway_settings settings = read_gateway_settings();
  pdispln("");
  if (user.user_security < settings.security) {
    pdispln(gateway_refused_security_text);
    press_enter();
    return;
  }
  const list_definition def = read_list_definition(door.list_def_name);
  const int width = search_width(def, def.name_field);
  pdisp(name_question(width));
  std::string typed;
  get_line(typed, width);
  pdispln("");
  if (session.session_ending) return;
  if (!trim_blanks(typed).empty()) {
    const std::optional<dial_entry> board = choose_board(gateway_matches(def, trim_blanks(typed)));
    if (session.session_ending) return;
    if (board) {
      if (!gateway_port_allowed(settings, board->port)) {
        pdisp_literal(white, "Could not connect to " + board->name + ": port " + decimal(board->port) +
                                 " is not one this door connects to.");
        new_line();
      } else {
        connect_and_relay(*board, settings);
      }
    }
  }
  if (session.session_ending) return;
  press_enter();
}

}  // namespace vorla
