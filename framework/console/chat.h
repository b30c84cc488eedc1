// Sysop chat: whether the sysop is chatting with the caller. While chat runs the keyboard
// time-out and the time limit are not enforced.
//
// State: one record (`chat_state`), reset by chat_reset.
#pragma once

namespace vorla {

struct chat_state {
  bool in_chat = false;  // sysop chat is running
  bool operator==(const chat_state&) const = default;
};

extern chat_state chat;

// Back to the values a process starts with: no chat.
void chat_reset();

// True while sysop chat runs.
bool in_chat();

}  // namespace vorla
