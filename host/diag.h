// Diagnostics for the sysop: how much of the process's stack is still free.
#pragma once

#include <cstddef>

namespace vorla {

// Bytes of stack left below the caller's frame: the distance from the current stack position
// to the end of the thread's stack (its size limit for the main thread); 0 when the host cannot
// tell.
std::size_t host_stack_free();

}  // namespace vorla
