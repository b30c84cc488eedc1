// SPDX-License-Identifier: MIT
#include "host/exit.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace vorla {
namespace {

// Keeps the exit hooks in order of registration and runs them backwards once before the process
// exits.
struct exit_state {
  std::vector<host_exit_fn> hooks;
  bool exiting = false;
};
exit_state ending;

}  // namespace

void host_exit_hook(host_exit_fn hook) {
  if (hook == nullptr) return;
  if (std::find(ending.hooks.begin(), ending.hooks.end(), hook) == ending.hooks.end()) {
    ending.hooks.push_back(hook);
  }
}

void host_exit_hooks_reset() { ending = exit_state{}; }

void host_exit(int code) {
  if (!ending.exiting) {
    // Set before the loop, so a hook that calls host_exit skips the hooks and goes straight to the
    // flush and exit.
    ending.exiting = true;
    for (auto it = ending.hooks.rbegin(); it != ending.hooks.rend(); ++it) (*it)(code);
  }
  std::fflush(nullptr);
  std::exit(code);
}

}  // namespace vorla
