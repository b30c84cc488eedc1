// SPDX-License-Identifier: MIT
// Node status and chat requests: the node status file that PCBoard keeps on a multi-node system
// (one 53-byte record per node: status code, node label, caller, city), shown as a table to the
// sysop and caller on request (`node_status`), and looked at before each line input, at most once
// per configured interval, for a caller on another node who asked to chat with this node's
// caller (`check_chat_request`). The door never writes the file.
//
// State: one record inside node_status.cpp, reset by node_status_reset. `chat_requests_on` goes
// false once, at the first request shown; `last_request_check` only moves forward: after
// midnight it keeps values above 86400.
#pragma once

#include <cstddef>
#include <string_view>

namespace vorla {

// The node status file's record and its fields (offset, width).
inline constexpr int node_record_size = 53;
inline constexpr int node_records_per_buffer = 20;
struct node_field {
  std::size_t off, len;
};
inline constexpr node_field node_state{0, 1};    // status code
inline constexpr node_field request_node{0, 2};  // its digits: the node asked to chat
inline constexpr node_field node_label{2, 2};    // a blank first: no node in this slot
inline constexpr node_field node_caller{4, 25};
inline constexpr node_field node_city{29, 24};
static_assert(node_city.off + node_city.len == node_record_size);

inline constexpr int node_status_width = 21;  // the status column of the table
inline constexpr std::string_view node_heading = "Node          Status                     Caller";
inline constexpr std::string_view node_rule =
    "----   ---------------------   -------------------------";
inline constexpr std::string_view chat_request_text =
    "$RED$($3$) on node ($5W$) wants to CHAT with you!";
inline constexpr std::string_view chat_request_file = "DUNREQ";

// One status code and the text shown for it.
struct node_state_text {
  char code;
  std::string_view text;
};
inline constexpr node_state_text node_state_texts[] = {
    {' ', "No Caller this Node"}, {'A', "Available for Chat"}, {'D', "Out of Code in Door"},
    {'L', "Auto Logoff Pending"}, {'R', "Chat Request Sent"},  {'U', "Unavailable for Chat"},
    {'T', "Transferring a File"}, {'E', "Entering a Message"}, {'G', "Chatting with Group"},
    {'X', "Drop to DOS Pending"},
};
inline constexpr std::string_view node_chatting_text = "Chatting with Node ";  // any other code

// The text shown for a status code.
std::string_view node_status_text(char code);

// Back to the values a process starts with: requests on, no check made.
void node_status_reset();

// Alt-M: the table of every node in the node status file, paged; nothing when the file is
// missing.
void node_status();

// On a multi-node system, when the interval since the last check has passed: shows the chat
// requests that the node status file holds for this node, once per run.
void check_chat_request();

}  // namespace vorla
