// SPDX-License-Identifier: MIT
// The records several layers read and set, kept here at the bottom so that every layer can
// reach them without reaching up: the output pipeline's page counter, screen line, type-ahead and
// printer echo (`output`), the caller's command line (`commands`), the message parameters and
// current colour of the macros (`macros`), and whether sysop chat runs (`chat`).
//
// Each record is owned by the module named beside it, which resets it (output_reset,
// commands_reset, macros_reset, chat_reset); the others only read it or set single fields.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace vorla {

// The output pipeline's (framework/conversation/output).
// States of line_count besides ordinary counts.
inline constexpr std::int16_t line_page_start = 1;         // a prompt or line input began a page
inline constexpr std::int16_t line_stopped = 1000;         // the caller answered No at More
inline constexpr std::int16_t line_aborted = 2000;         // "^K" shown: output aborted
inline constexpr std::int16_t line_redisplay = 3000;       // above: line input redraws its prompt
inline constexpr std::int16_t line_flush_pending = 9000;   // Ctrl-K flushed: next put_text shows ^K
inline constexpr std::int16_t line_flush_threshold = 8000; // put_text shows ^K above this
inline constexpr std::int16_t line_closing = -10000;       // the closing display: no More prompt
inline constexpr std::int16_t line_non_stop = -30000;      // non-stop: the page is never full

inline constexpr std::size_t current_line_limit = 255;
inline constexpr std::size_t type_ahead_limit = 128;

struct output_state {
  std::int16_t line_count = 0;  // lines since the last prompt, or one of the states above
  std::string current_line;     // text sent since the last carriage return, up to 255
  std::string type_ahead;       // local keys typed during output, oldest first, up to 128
  bool printer_echo = false;    // all output is also printed (sysop's printer switch)
  bool operator==(const output_state&) const = default;
};

extern output_state output;

// Line input's (framework/conversation/line).
inline constexpr std::size_t cmdline_limit = 255;
inline constexpr std::size_t cmd_word_limit = 128;

struct command_state {
  std::string cmdline;       // the rest of the caller's last input line, up to 255
  std::string cmd_word;      // the current command word, up to 128 (c_str() ends it with NUL)
  std::int16_t cmd_value = 0;  // the number formed by the digits of cmd_word, 0 without any
  bool operator==(const command_state&) const = default;
};

extern command_state commands;

// The macros' (framework/conversation/macros).
inline constexpr std::size_t macro_param_limit = 128;  // param2 .. param4
inline constexpr std::size_t current_color_limit = 30;
inline constexpr std::size_t color_entry_limit = 12;

struct macro_state {
  std::string param2, param3, param4;      // shown by $2$ $3$ $4$, never expanded further
  std::uint16_t num5 = 0, num6 = 0;        // $5W$ $6W$
  std::int32_t num7 = 0;                   // $7L$
  std::array<std::uint8_t, 4> num8{};      // $8S$: a single-precision MBF real
  std::string current_color;               // the last sequence ansi_color produced, up to 30
  std::string default_entry = "0";         // colour table entry 0 ($DEFAULT$), up to 12
  bool no_waits = false;                   // @MORE@ waits for nothing (the fatal exit is under way)
  bool operator==(const macro_state&) const = default;
};

extern macro_state macros;

// Sysop chat's (framework/sysop/chat).
struct chat_state {
  bool in_chat = false;  // sysop chat is running
  bool operator==(const chat_state&) const = default;
};

extern chat_state chat;

// True while sysop chat runs.
inline bool in_chat() { return chat.in_chat; }

}  // namespace vorla
