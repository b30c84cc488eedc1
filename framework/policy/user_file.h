// SPDX-License-Identifier: MIT
// The user file on disk: the caller's 400-byte record read once at start-up and written back
// once at exit, at record number `user_number` - 1 of the configuration's users file. The
// record, its codec and the values derived from it are in framework/base/user.h.
//
// Hosts that write only PCBOARD.SYS: with the host setting `own_users = on` the door keeps the
// users file itself. A caller whose record is missing (past the end of the file, or a blank
// record made earlier to fill a gap) gets one made from PCBOARD.SYS before it is loaded: blank
// records up to it, the caller's name, the security level of `new_user_security`. Off by
// default, when a missing record ends the program as PCBoard's own file would.
#pragma once

#include <cstdint>
#include <string_view>

namespace vorla {

inline constexpr int default_new_user_security = 10;  // `new_user_security` when not set
inline constexpr int new_user_page_length = 23;       // lines per page of a record made here

// A user record nobody holds: text fields blank, numbers and byte counts zero, dates
// "000000" (no expiry).
void blank_user_record(void* buffer);

// The record made for a caller who has none: a blank record with the name of PCBOARD.SYS,
// the given security level, not an expert, 23 lines per page.
void new_user_record(void* buffer, int security);

// The `own_users` setting: on or off (off when not set; anything else is reported on the
// local console and taken as off).
bool own_users_on();

// The `new_user_security` setting: 0 to 255, 10 when not set (anything else is reported on
// the local console and taken as 10).
int new_user_security();

// Reads the caller's record into `user` and derives the security level, the conference and,
// in a remote session, the caller's name.
void load_user();

// load_user for a start from PCBOARD.SYS: a record that carries another caller's name is
// never used. With `own_users` the caller's record is found by name (any case) or made, at
// the first record holding nobody or at the end; without, the program ends as for an invalid
// user number. A record holding nobody is used as PCBoard's own file would be.
void load_callers_record();

// Writes the caller's record back in place.
void save_user();

// Reads record n (counted from 1) of the users file into a 400-byte buffer.
void read_user_rec(void* buffer, std::uint16_t n);

// Writes a 400-byte buffer as record n (counted from 1) of the users file.
void write_user_rec(const void* buffer, std::uint16_t n);

}  // namespace vorla
