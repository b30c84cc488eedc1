#include "framework/console/chat.h"

namespace vorla {
namespace {

struct chat_state {
  bool in_chat = false;  // sysop chat is running
};
chat_state chat;

}  // namespace

void chat_reset() { chat = chat_state{}; }

bool in_chat() { return chat.in_chat; }

}  // namespace vorla
