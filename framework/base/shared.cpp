// SPDX-License-Identifier: MIT
#include "framework/base/shared.h"

namespace vorla {

output_state output;
command_state commands;
macro_state macros;
chat_state chat;

}  // namespace vorla
