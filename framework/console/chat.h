// Sysop chat: whether the sysop is chatting with the caller. While chat runs the keyboard
// time-out and the time limit are not enforced.
//
// State: one record inside chat.cpp, reset by chat_reset.
#pragma once

namespace vorla {

// Back to the values a process starts with: no chat.
void chat_reset();

// True while sysop chat runs.
bool in_chat();

}  // namespace vorla
