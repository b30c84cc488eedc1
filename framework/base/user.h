// SPDX-License-Identifier: MIT
// The user file's 400-byte record: its layout, the in-memory record that keeps every byte so the
// whole record is written back as it was read apart from the fields the door changes, the values
// derived from it at load (security with subscription expiry, conference), the date and size
// texts of its fields, and the live record of this process (`user`).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "framework/base/layout.h"
#include "host/clock.h"

namespace vorla {

struct user_tag;

inline constexpr std::size_t user_rec_size = 400;

namespace user_field {
using text = text_field<user_tag>;
using chr = char_field<user_tag>;
using byte = byte_field<user_tag>;
using int16 = int16_field<user_tag>;
using mbf = mbf_field<user_tag>;
using raw = raw_field<user_tag>;

inline constexpr raw name{0, 25};                  // PCBoard's copy of the name; not interpreted
inline constexpr text city{25, 24};
inline constexpr text password{49, 12};            // never shown
inline constexpr text data_phone{61, 13};
inline constexpr text home_phone{74, 13};
inline constexpr text last_date_on{87, 6};         // YYMMDD
inline constexpr text last_time_on{93, 5};         // HH:MM
inline constexpr chr expert{98};                   // 'Y' expert
inline constexpr raw unused_99{99, 2};
inline constexpr text scan_date{101, 6};           // YYMMDD
inline constexpr byte security{107};
inline constexpr int16 times_on{108};
inline constexpr byte page_length{110};            // lines per page
inline constexpr int16 uploads{111};
inline constexpr int16 downloads{113};
inline constexpr mbf day_bytes{115};               // bytes downloaded today
inline constexpr text comment1{123, 30};
inline constexpr text comment2{153, 30};
inline constexpr int16 minutes_today{183};
inline constexpr text expire_date{185, 6};         // YYMMDD; '0' first: no expiry
inline constexpr byte expired_security{191};
inline constexpr byte last_conference{192};        // 255: see last_conference_word
inline constexpr raw unused_193{193, 15};
inline constexpr mbf dl_bytes{208};                // total bytes downloaded
inline constexpr mbf ul_bytes{216};                // total bytes uploaded
inline constexpr raw unused_224{224, 169};
inline constexpr byte conf_value{393};             // $CONF$
inline constexpr byte file_number{394};            // in the scratch, mail and text file names
inline constexpr raw unused_395{395, 1};
inline constexpr int16 kbytes_extra{396};          // KiB added to the download allowance
inline constexpr int16 last_conference_word{398};
}  // namespace user_field

// The layout, every byte of the record accounted for; "-" rows are not interpreted.
inline constexpr layout_row user_layout[] = {
    row("-", user_field::name),
    row("city", user_field::city),
    row("password", user_field::password),
    row("data_phone", user_field::data_phone),
    row("home_phone", user_field::home_phone),
    row("last_date_on", user_field::last_date_on),
    row("last_time_on", user_field::last_time_on),
    row("expert", user_field::expert),
    row("-", user_field::unused_99),
    row("scan_date", user_field::scan_date),
    row("security", user_field::security),
    row("times_on", user_field::times_on),
    row("page_length", user_field::page_length),
    row("uploads", user_field::uploads),
    row("downloads", user_field::downloads),
    row("day_bytes", user_field::day_bytes),
    row("comment1", user_field::comment1),
    row("comment2", user_field::comment2),
    row("minutes_today", user_field::minutes_today),
    row("expire_date", user_field::expire_date),
    row("expired_security", user_field::expired_security),
    row("last_conference", user_field::last_conference),
    row("-", user_field::unused_193),
    row("dl_bytes", user_field::dl_bytes),
    row("ul_bytes", user_field::ul_bytes),
    row("-", user_field::unused_224),
    row("conf_value", user_field::conf_value),
    row("file_number", user_field::file_number),
    row("-", user_field::unused_395),
    row("kbytes_extra", user_field::kbytes_extra),
    row("last_conference_word", user_field::last_conference_word),
};
static_assert(layout_tiles(user_layout, user_rec_size));

// The user record; its bytes are the record exactly as it lies in the user file.
struct user_record : byte_record<user_tag, user_rec_size> {
  bool operator==(const user_record&) const = default;
};

// The live user record of this process and the values derived from it at load.
struct user_state {
  user_record user_rec;                // all zero bytes until loaded
  std::int16_t user_security = 0;      // @SECURITY@ and every security test
  std::int16_t conference_number = 0;  // $CONFNUM$
  // The caller's record number in the users file when the door found it by the caller's name
  // (the record at PCBOARD.SYS's number held someone else); 0: PCBOARD.SYS's number.
  std::uint16_t record_number = 0;
  bool operator==(const user_state&) const = default;
};

extern user_state user;

// Back to the values the process starts with.
void user_reset();

// The date as six digits YYMMDD: year modulo 100, month, day.
std::string yymmdd(const host_time& t);

// Today's date as YYMMDD from the host clock.
std::string today_yymmdd();

// The security level that applies: `security`, or `expired_security` when subscriptions are on,
// expire_date does not begin with '0' and compares lower than today (equal has not expired).
std::int16_t user_security_of(const user_record& rec, bool subscription_mode,
                              std::string_view today);

// The caller's conference: last_conference, or last_conference_word when that byte is 255; 0
// when the result lies below 0 or above max_conference.
std::int16_t conference_number_of(const user_record& rec, int max_conference);

// Sets user_security and conference_number from the record, as loading does.
void user_derive(user_state& state, bool subscription_mode, int max_conference,
                 std::string_view today);

// Six characters YYMMDD as MM-DD-YY; a shorter text leaves blanks where its characters are
// missing.
std::string format_date(std::string_view yymmdd_text);

// An MBF byte count as whole kilobytes followed by "k" (the fraction and the two lowest
// mantissa bytes dropped, then divided by 1024).
std::string format_kbytes(const mbf_double_bytes& bytes);

// True when the record marks an expert caller ('Y').
bool is_expert(const user_record& rec);

// True when the live record marks an expert caller.
bool is_expert();

}  // namespace vorla
