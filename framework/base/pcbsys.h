// SPDX-License-Identifier: MIT
// PCBOARD.SYS, the door information record: its 143-byte layout, the in-memory record that keeps
// every byte read (up to 1000 further bytes of the file included) so that whatever the door does
// not change is written back unchanged, the session values derived from it, and the live record
// of this process (`door_info`) with its start values.
//
// Invariants: `pcbsys_len` <= 143 and `pcbsys_extra_len` <= 1000; a file image is always
// `pcbsys_len` record bytes followed by `pcbsys_extra_len` extra bytes, so a 128-byte file is
// written back as 128 bytes and a longer one keeps its length up to 1143 bytes.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "framework/base/layout.h"

namespace vorla {

struct pcbsys_tag;

inline constexpr std::size_t pcbsys_size = 143;        // the record as this door reads it
inline constexpr std::size_t pcbsys_short_size = 128;  // the short form of older PCBoard versions
inline constexpr std::size_t pcbsys_extra_size = 1000; // bytes after the record carried through

namespace pcbsys_field {
using text = text_field<pcbsys_tag>;
using flag = switch_field<pcbsys_tag>;
using chr = char_field<pcbsys_tag>;
using byte = byte_field<pcbsys_tag>;
using int16 = int16_field<pcbsys_tag>;
using raw = raw_field<pcbsys_tag>;

inline constexpr flag display{0};            // local display of everything sent to the caller
inline constexpr flag printer{2};            // caller-log lines to the printer
inline constexpr flag page_bell{4};          // off: pages are answered "Sysop is not available."
inline constexpr flag alarm{6};              // ' ' first: a leading bell is not sounded locally
inline constexpr chr sysop_flag{8};          // ' ' nothing pending, 'X' stop after this caller
inline constexpr flag error_corrected{9};    // "E" after the connect speed on the status line
inline constexpr chr graphics_mode{11};      // 'Y' ANSI, '7' seven-bit line, else no graphics
inline constexpr raw unused_12{12, 1};
inline constexpr text port_speed{13, 5};     // computer to modem; $B$
inline constexpr text connect_speed{18, 5};  // caller's speed or "Local"; $C$
inline constexpr int16 user_number{23};      // record number in the user file, from 1
inline constexpr text first_name{25, 15};
inline constexpr raw unused_40{40, 12};
inline constexpr int16 login_minute{52};     // minute of the day of the log-on
inline constexpr int16 time_offset{54};      // signed minutes added to the allowance
inline constexpr text login_time{56, 5};     // HH:MM
inline constexpr int16 time_allowed{61};     // minutes allowed for this call
inline constexpr int16 kbytes_allowed{63};   // download allowance in KiB, 32767 unlimited
inline constexpr byte conference{65};
inline constexpr raw unused_66{66, 10};
inline constexpr int16 conf_minutes{76};     // minutes added; the event reduction goes here
inline constexpr int16 credit_minutes{78};   // minutes credited during the call
inline constexpr text language{80, 4};       // extension of display and translation files
inline constexpr text full_name{84, 25};
inline constexpr int16 minutes_left{109};    // updated whenever the time left is computed
inline constexpr raw unused_111{111, 30};
inline constexpr int16 current_conference{141};  // written from the user's last conference
}  // namespace pcbsys_field

// The layout, every byte of the record accounted for; "-" rows are not interpreted.
inline constexpr layout_row pcbsys_layout[] = {
    row("display", pcbsys_field::display),
    row("printer", pcbsys_field::printer),
    row("page_bell", pcbsys_field::page_bell),
    row("alarm", pcbsys_field::alarm),
    row("sysop_flag", pcbsys_field::sysop_flag),
    row("error_corrected", pcbsys_field::error_corrected),
    row("graphics_mode", pcbsys_field::graphics_mode),
    row("-", pcbsys_field::unused_12),
    row("port_speed", pcbsys_field::port_speed),
    row("connect_speed", pcbsys_field::connect_speed),
    row("user_number", pcbsys_field::user_number),
    row("first_name", pcbsys_field::first_name),
    row("-", pcbsys_field::unused_40),
    row("login_minute", pcbsys_field::login_minute),
    row("time_offset", pcbsys_field::time_offset),
    row("login_time", pcbsys_field::login_time),
    row("time_allowed", pcbsys_field::time_allowed),
    row("kbytes_allowed", pcbsys_field::kbytes_allowed),
    row("conference", pcbsys_field::conference),
    row("-", pcbsys_field::unused_66),
    row("conf_minutes", pcbsys_field::conf_minutes),
    row("credit_minutes", pcbsys_field::credit_minutes),
    row("language", pcbsys_field::language),
    row("full_name", pcbsys_field::full_name),
    row("minutes_left", pcbsys_field::minutes_left),
    row("-", pcbsys_field::unused_111),
    row("current_conference", pcbsys_field::current_conference),
};
static_assert(layout_tiles(pcbsys_layout, pcbsys_size));
static_assert(pcbsys_field::current_conference.off + pcbsys_field::current_conference.len ==
              pcbsys_size);

// The record with the bytes of the file that follow it.
struct pcbsys_record : byte_record<pcbsys_tag, pcbsys_size> {
  std::array<std::uint8_t, pcbsys_extra_size> pcbsys_extra{};  // whatever followed the record
  std::size_t pcbsys_len = pcbsys_size;                        // record bytes read
  std::size_t pcbsys_extra_len = 0;                            // extra bytes read
  bool operator==(const pcbsys_record&) const = default;
};

// Session values derived from the record (and, for `user_name`, set when the user is loaded).
struct pcbsys_session {
  bool local_session = true;  // the caller sits at the local console; no serial port is used
  std::string speed_text;     // up to 8: connect_speed trimmed
  bool graphics = false;      // graphics_mode 'Y'
  bool seven_bit = false;     // graphics_mode '7'; set once the configuration has been read
  std::string user_first;     // up to 20: first_name trimmed; $FIRST$, @FIRST@
  std::string user_name;      // up to 30: full_name trimmed; $NAME$, @USER@
  std::string user_language;  // up to 4: language trimmed
  bool operator==(const pcbsys_session&) const = default;
};

// The record as the process starts: 143 spaces with display "-1", port_speed "19200" and
// connect_speed "Local".
pcbsys_record pcbsys_initial();

// The live door information record of this process and its session values.
struct pcbsys_state {
  pcbsys_record pcbsys = pcbsys_initial();
  pcbsys_session values;
  bool operator==(const pcbsys_state&) const = default;
};

extern pcbsys_state door_info;

// Back to the values the process starts with.
void pcbsys_reset();

// The record as read from the start of a file: zero bytes where the file is shorter than 143
// bytes, at most 1000 further bytes kept as extra, anything beyond those dropped.
pcbsys_record pcbsys_from_file(std::span<const std::uint8_t> data);

// The bytes to write back: `pcbsys_len` record bytes, then `pcbsys_extra_len` extra bytes.
std::vector<std::uint8_t> pcbsys_file_image(const pcbsys_record& rec);

// Stores the user's last-conference byte, zero-extended, as `current_conference`, but only in a
// record read from a file of exactly 143 bytes: longer files written by later PCBoard versions
// hold other fields from byte 141 on, and those keep their bytes as read.
void pcbsys_store_conference(pcbsys_record& rec, std::uint8_t last_conference);

// The offline form that tells PCBoard the caller is gone: bytes 9 to 127 become spaces; the
// switches and sysop flag before them and every byte from 128 on stay.
void pcbsys_make_offline(pcbsys_record& rec);

// True when the record shows no logged-in caller: full_name beginning with a byte of code 32 or
// less, or user_number holding two spaces (8224) or "-1" (12589).
bool pcbsys_not_logged_in(const pcbsys_record& rec);

// Derived values, each from the record alone.
bool pcbsys_local_session(const pcbsys_record& rec);  // connect_speed begins with 'L'
std::string pcbsys_speed_text(const pcbsys_record& rec);
bool pcbsys_graphics(const pcbsys_record& rec);       // graphics_mode 'Y' (upper case only)
bool pcbsys_seven_bit(const pcbsys_record& rec);      // graphics_mode '7'
std::string pcbsys_user_first(const pcbsys_record& rec);
std::string pcbsys_user_name(const pcbsys_record& rec);
std::string pcbsys_user_language(const pcbsys_record& rec);

// Sets local_session, speed_text, graphics, user_first and user_language from the record, as a
// successful read does; seven_bit and user_name are set later in start-up.
void pcbsys_derive_session(pcbsys_state& state);

}  // namespace vorla
