#include "framework/pcboard/user_file.h"

#include "framework/files/records.h"
#include "framework/pcboard/config.h"
#include "framework/pcboard/pcbsys.h"
#include "framework/pcboard/user.h"
#include "framework/session/session.h"
#include "framework/support/heapstr.h"

namespace vorla {
namespace {

// The record index of the caller: user_number - 1, as the 16-bit word it is on disk (user 0
// gives 65535, which no user file reaches).
std::uint16_t caller_index() {
  return static_cast<std::uint16_t>(door_info.pcbsys.get(pcbsys_field::user_number) - 1);
}

}  // namespace

void load_user() {
  read_rec(heap_text(pcbdat.users_file), caller_index(), user.user_rec.bytes.data(),
           static_cast<std::uint16_t>(user_rec_size));
  user_derive(user, pcbdat.subscription_mode, pcbdat.max_conference, today_yymmdd());
  // A LOCAL session keeps the sysop's name: its door information record holds no caller.
  if (!session.local_mode) door_info.values.user_name = pcbsys_user_name(door_info.pcbsys);
}

void save_user() {
  write_rec(heap_text(pcbdat.users_file), caller_index(), user.user_rec.bytes.data(),
            static_cast<std::uint16_t>(user_rec_size));
}

void read_user_rec(void* buffer, std::uint16_t n) {
  read_rec(heap_text(pcbdat.users_file), static_cast<std::uint16_t>(n - 1), buffer,
           static_cast<std::uint16_t>(user_rec_size));
}

void write_user_rec(const void* buffer, std::uint16_t n) {
  write_rec(heap_text(pcbdat.users_file), static_cast<std::uint16_t>(n - 1), buffer,
            static_cast<std::uint16_t>(user_rec_size));
}

}  // namespace vorla
