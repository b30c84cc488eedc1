// SPDX-License-Identifier: MIT
// Deciding whether the caller may have a file: the sysop's file security table (records of
// directory, file pattern, minimum security level and password, the first applicable record
// deciding), the level and password test it leads to, and the DOS-style wildcard matcher the
// table's patterns use. The password the caller types is shown as dots and is never logged,
// traced or kept once it has been compared.
//
// State: none; the table is opened, read and closed within one call.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace vorla {

inline constexpr std::string_view download_denial_text = "Insufficient Download Security for";
inline constexpr std::string_view denial_suffix = " ($3$)";
inline constexpr std::string_view password_prompt_text = "$YELLOW$Enter password for ($3$) access: ";
inline constexpr std::string_view wrong_password_text = "Incorrect password for ($3$)";
inline constexpr int password_input_max = 20;     // characters the caller may type
inline constexpr int security_table_open_code = 701;  // fatal code when the table is missing
inline constexpr std::size_t security_path_max = 50;   // characters kept of the path parts
inline constexpr std::size_t wildcard_pattern_max = 13;
inline constexpr std::size_t wildcard_name_max = 12;

// Passwords in the table that mean "no password".
inline constexpr std::string_view free_passwords[] = {"FREEFILE", "NOTIME"};

// True when the caller's security level reaches `level` and, when `password` is not empty, the
// caller types it (in any case). A denial names `item` after `denial` and is shown and logged;
// a wrong password is shown and logged without the text typed; no answer is refused silently.
bool check_password(std::string_view item, std::int32_t level, std::string_view password,
                    std::string_view denial);

// True when the file security table `table` lets the caller have the file at `path`: the first
// record whose directory and pattern apply decides through check_password; no record, allowed.
// A table that cannot be opened ends the program (code 701).
bool check_file_security(std::string_view path, std::string_view table);

// True when the file name matches the DOS wildcard pattern: "?" one character, "*" any run;
// "*.*" every name, "*." a name without an extension. Only the name is upper-cased and only
// its first 12 characters count.
bool wildcard_match(std::string_view pattern, std::string_view name);

}  // namespace vorla
