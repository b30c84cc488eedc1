// SPDX-License-Identifier: MIT
#include "framework/base/session.h"

namespace vorla {

session_state session;

void session_reset() { session = session_state{}; }

}  // namespace vorla
