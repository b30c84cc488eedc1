// SPDX-License-Identifier: MIT
#include "framework/policy/user_file.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <string>

#include "framework/base/dosfile.h"
#include "framework/base/records.h"
#include "framework/base/config.h"
#include "framework/base/pcbsys.h"
#include "framework/base/user.h"
#include "framework/base/session.h"
#include "framework/base/console.h"
#include "framework/base/heapstr.h"
#include "framework/base/util.h"
#include "framework/conversation/macros.h"
#include "framework/policy/fatal.h"
#include "framework/policy/pcbsys_file.h"
#include "host/fs.h"
#include "host/settings.h"

namespace vorla {
namespace {

constexpr int users_lock_wait_ms = 5000;  // for another node that is making its caller's record
constexpr int security_max = 255;

// The record index of the caller: user_number - 1, as the 16-bit word it is on disk (user 0
// gives 65535, which no user file reaches).
std::uint16_t caller_index() {
  if (user.record_number != 0) return static_cast<std::uint16_t>(user.record_number - 1);
  return static_cast<std::uint16_t>(door_info.pcbsys.get(pcbsys_field::user_number) - 1);
}

std::string lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// True when the record holds no caller: its name is all blanks (or zero bytes).
bool holds_nobody(const user_record& rec) {
  return std::all_of(rec.bytes.begin() + static_cast<std::ptrdiff_t>(user_field::name.off),
                     rec.bytes.begin() +
                         static_cast<std::ptrdiff_t>(user_field::name.off + user_field::name.len),
                     [](std::uint8_t b) { return b <= ' '; });
}

// A name for comparing: blanks at either end and NULs left off, any case.
std::string name_key(std::string_view text) {
  text = text.substr(0, text.find('\0'));
  std::string out(trimmed_text(text, text.size()));
  while (!out.empty() && static_cast<unsigned char>(out.front()) <= ' ') out.erase(out.begin());
  for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

std::string record_name_key(const user_record& rec) {
  const auto* first = reinterpret_cast<const char*>(rec.bytes.data() + user_field::name.off);
  return name_key(std::string_view(first, user_field::name.len));
}

// The caller's name as PCBOARD.SYS gives it, in the record's 25 characters.
std::string callers_name_key() {
  return name_key(door_info.pcbsys.get(pcbsys_field::full_name)).substr(0, user_field::name.len);
}

// Finds the caller's record by name in the door's own users file, making one at the first
// record that holds nobody (or at the end) when none carries the name; under the file's lock.
// Returns the record number from 1, or 0 when the file does not open (the load reports it).
std::uint16_t find_or_make_by_name() {
  const std::string file{heap_text(pcbdat.users_file)};
  const int handle = file_open(file, 2);
  if (handle == -1) return 0;
  (void)host_file_lock(handle, users_lock_wait_ms);  // without it the record is made anyway
  host_file_refresh(handle, 0, 0);
  const std::int64_t size = file_seek(handle, 0, 2);
  const std::uint32_t count =
      std::min<std::uint32_t>(size < 0 ? 0 : static_cast<std::uint32_t>(size / user_rec_size), 65534);
  constexpr auto rec_size = static_cast<std::uint16_t>(user_rec_size);
  const std::string wanted = callers_name_key();
  std::uint32_t free_slot = count;
  user_record rec;
  file_seek(handle, 0, 0);
  for (std::uint32_t i = 0; i < count; ++i) {
    read_or_fail(handle, rec.bytes.data(), rec_size);
    if (holds_nobody(rec)) {
      free_slot = std::min(free_slot, i);
    } else if (record_name_key(rec) == wanted) {
      file_close(handle);
      return static_cast<std::uint16_t>(i + 1);
    }
  }
  new_user_record(rec.bytes.data(), new_user_security());
  write_rec_at(handle, static_cast<std::uint16_t>(free_slot), rec.bytes.data(), rec_size);
  write_through_or_fail(handle, rec_size);
  file_close(handle);
  return static_cast<std::uint16_t>(free_slot + 1);
}

// Makes the caller's record when it is missing: blank records up to it, then the caller's.
// Runs under the file's advisory lock, so two nodes never make records over each other. A file
// that does not open is left to the load to report.
void make_missing_record() {
  // A user number of 0 or less is no caller's: the load reports it.
  if (door_info.pcbsys.get(pcbsys_field::user_number) <= 0) return;
  const std::string name{heap_text(pcbdat.users_file)};
  if (!dos_exists(name)) {
    // Made empty without cutting one that another node made meanwhile.
    const host_fs_result made = host_file_open_or_create(name);
    if (made.ok()) (void)host_file_close(static_cast<int>(made.value));
  }
  const int handle = file_open(name, 2);
  if (handle == -1) return;
  (void)host_file_lock(handle, users_lock_wait_ms);  // without it the records are made anyway
  host_file_refresh(handle, 0, 0);  // records another machine made or changed meanwhile
  const std::int64_t size = file_seek(handle, 0, 2);
  const std::uint32_t count = size < 0 ? 0 : static_cast<std::uint32_t>(size / user_rec_size);
  const std::uint16_t index = caller_index();
  constexpr auto rec_size = static_cast<std::uint16_t>(user_rec_size);
  user_record rec;
  if (index < count) {
    file_seek_record(handle, index, rec_size, 0);
    read_or_fail(handle, rec.bytes.data(), rec_size);
    if (!holds_nobody(rec)) {
      file_close(handle);
      return;
    }
  } else {
    blank_user_record(rec.bytes.data());
    for (std::uint32_t i = count; i < index; ++i)
      write_rec_at(handle, static_cast<std::uint16_t>(i), rec.bytes.data(), rec_size);
  }
  new_user_record(rec.bytes.data(), new_user_security());
  write_rec_at(handle, index, rec.bytes.data(), rec_size);
  write_through_or_fail(handle, rec_size);  // on the server before the lock goes
  file_close(handle);
}

}  // namespace

void blank_user_record(void* buffer) {
  namespace u = user_field;
  user_record rec;  // every byte zero: numbers, byte counts and the bytes not interpreted
  std::fill_n(rec.bytes.begin(), u::name.len, ' ');
  for (const auto text : {u::city, u::password, u::data_phone, u::home_phone, u::last_time_on,
                          u::comment1, u::comment2})
    rec.set(text, "");
  for (const auto date : {u::last_date_on, u::scan_date, u::expire_date}) rec.set(date, "000000");
  rec.set(u::expert, 'N');
  std::copy(rec.bytes.begin(), rec.bytes.end(), static_cast<std::uint8_t*>(buffer));
}

void new_user_record(void* buffer, int security) {
  namespace u = user_field;
  user_record rec;
  blank_user_record(rec.bytes.data());
  // The name comes from the host's drop file: its padding is left off and any control byte in
  // it shown as a visible character, so the record never carries a line end or an escape.
  const std::string name =
      visible_text(trimmed_text(door_info.pcbsys.get(pcbsys_field::full_name), u::name.len));
  std::copy_n(name.begin(), std::min(name.size(), u::name.len), rec.bytes.begin());
  rec.set(u::security, static_cast<std::uint8_t>(std::clamp(security, 0, security_max)));
  rec.set(u::page_length, static_cast<std::uint8_t>(new_user_page_length));
  std::copy(rec.bytes.begin(), rec.bytes.end(), static_cast<std::uint8_t*>(buffer));
}

bool own_users_on() {
  const std::string value = lower(host_setting_or("own_users", "off"));
  if (value == "on") return true;
  if (value != "off") console_write_line("own_users must be on or off, not \"" + value + "\": off");
  return false;
}

int new_user_security() {
  const std::string value = host_setting_or("new_user_security", "");
  if (value.empty()) return default_new_user_security;
  const bool digits = value.size() <= 3 &&
                      std::all_of(value.begin(), value.end(), [](char c) { return c >= '0' && c <= '9'; });
  if (digits && std::stoi(value) <= security_max) return std::stoi(value);
  console_write_line("new_user_security must be 0 to 255, not \"" + value + "\": " +
                     std::to_string(default_new_user_security));
  return default_new_user_security;
}

void load_user() {
  if (!session.local_mode && own_users_on()) make_missing_record();
  read_rec(heap_text(pcbdat.users_file), caller_index(), user.user_rec.bytes.data(),
           static_cast<std::uint16_t>(user_rec_size));
  user_derive(user, pcbdat.subscription_mode, pcbdat.max_conference, today_yymmdd());
  // A LOCAL session keeps the sysop's name: its door information record holds no caller.
  if (!session.local_mode) door_info.values.user_name = pcbsys_user_name(door_info.pcbsys);
}

void load_callers_record() {
  load_user();
  if (session.local_mode || holds_nobody(user.user_rec) ||
      record_name_key(user.user_rec) == callers_name_key())
    return;
  // The record at PCBOARD.SYS's number is someone else's (a host numbering its users its own
  // way): it is never given to this caller, nor is this call written into it.
  if (!own_users_on()) {
    const char mode = session.mode_letter;
    if (mode == '-' || mode == 'N' || mode == 'R') file_delete(session.door_batch_path);
    macros.num6 = door_info.pcbsys.word(pcbsys_field::user_number);
    fatal_error(not_logged_in_text);
  }
  const std::uint16_t number = find_or_make_by_name();
  if (number == 0) return;  // the file stopped opening: the load below reports it
  user.record_number = number;
  load_user();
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
