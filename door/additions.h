// SPDX-License-Identifier: MIT
// Callers keep the list: the A command, with which a caller adds a board to the picked list,
// updates or removes one of the boards that caller added, and the menu's sixth row (A, and C for
// connecting to a listed board, the gateway's command: door/gateway.h).
//
// Both are opt-in. The `additions` setting is off (the default: no sixth row, A and C select
// nothing), on (a caller's board is listed at once) or review (it waits in the list's .NEW file
// until the sysop approves it with `vorla-list review`); `additions_security` is the lowest
// security level allowed to use A. The row is also shown while the `gateway` setting is on. A
// key shows as "*" while its feature is off, no list is picked or the picked list names no
// address field.
//
// Every change is made under the list's lock (door/list_lock.h) after the caller has said
// yes, and never while waiting for a key, so a hang-up or a time-out during the dialogue leaves
// the list as it was. What a caller typed is shown exactly as typed, wherever it is shown.
//
// State: none beyond one command.
#pragma once

#include <cstdint>
#include <string_view>

namespace vorla {

enum class additions_mode : std::uint8_t { off, on, review };

inline constexpr std::string_view add_label = "Add or Update Your BBS";
inline constexpr std::string_view connect_label = "Connect to a Listed BBS";
inline constexpr std::string_view no_boards_text = "This list takes no boards from callers.";
inline constexpr std::string_view security_text = "Sorry, your security level does not allow that.";
inline constexpr std::string_view add_question_text =
    "$WHITE$(A)dd a board, (U)pdate or (R)emove one of yours, (Enter)=none? ";
inline constexpr std::string_view nothing_changed_text = "Nothing was changed.";
inline constexpr std::string_view port_range_text = "The port must be a number from 1 to 65535.";
inline constexpr std::string_view digits_only_text = "This field takes digits only.";
inline constexpr std::string_view bad_address_text =
    "The address must be a host name or an IP address.";
inline constexpr std::string_view already_listed_text = "That board is already on the list.";
inline constexpr std::string_view add_confirm_text = "$WHITE$Add this board? (Y)es, (N)o, (Enter)=Yes? ";
inline constexpr std::string_view save_confirm_text =
    "$WHITE$Save these changes? (Y)es, (N)o, (Enter)=Yes? ";
inline constexpr std::string_view listed_text = "Your board is on the list.";
inline constexpr std::string_view review_text =
    "Thank you: your board will be listed once the sysop has checked it.";
inline constexpr std::string_view removed_text = "Your board is no longer on the list.";
inline constexpr std::string_view no_own_boards_text = "You have no boards on this list.";
inline constexpr std::string_view which_board_text = "$WHITE$Which board, (Enter)=none? ";
inline constexpr std::string_view list_busy_text = "The list is busy; please try again later.";
inline constexpr std::string_view list_unwritable_text = "The list cannot be changed now.";
inline constexpr int list_lock_wait_ms = 10'000;  // a caller waits this long for another writer

// The `additions` setting (anything but on or review is off).
additions_mode additions_setting();

// The `additions_security` setting (0 unless a whole number).
int additions_security();

// True while the `gateway` setting is on.
bool gateway_setting();

// True when the menu shows its sixth row.
bool sixth_row_shown();

// The keys the sixth row shows: 'A' or '*', 'C' or '*'.
char add_key_shown();
char connect_key_shown();

// The A command (nothing while `additions` is off).
void add_command();

}  // namespace vorla
