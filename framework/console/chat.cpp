/*
 * Holds the process's one chat record, which chat_reset replaces with defaults.
 */
#include "framework/console/chat.h"

namespace vorla {

chat_state chat;

void chat_reset() { chat = chat_state{}; }

bool in_chat() { return chat.in_chat; }

}  // namespace vorla
