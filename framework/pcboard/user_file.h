// The user file on disk: the caller's 400-byte record read once at start-up and written back
// once at exit, at record number `user_number` - 1 of the configuration's users file. The
// record, its codec and the values derived from it are in framework/pcboard/user.h.
#pragma once

#include <cstdint>

namespace vorla {

// Reads the caller's record into `user` and derives the security level, the conference and,
// in a remote session, the caller's name.
void load_user();

// Writes the caller's record back in place.
void save_user();

// Reads record n (counted from 1) of the users file into a 400-byte buffer.
void read_user_rec(void* buffer, std::uint16_t n);

// Writes a 400-byte buffer as record n (counted from 1) of the users file.
void write_user_rec(const void* buffer, std::uint16_t n);

}  // namespace vorla
