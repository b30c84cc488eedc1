// SPDX-License-Identifier: MIT
// Diagnostics for the sysop: how much of the process's stack is still free, and code addresses
// as they are reported (counted from the start of the program, so they are the same in every
// run and a map of the program finds them).
#pragma once

#include <cstddef>
#include <cstdint>

namespace vorla {

// Bytes of stack left below the caller's frame: the distance from the current stack position
// to the end of the thread's stack (its size limit for the main thread); 0 when the host cannot
// tell.
std::size_t host_stack_free();

// A code address as reported: its distance from the start of the program's image when it lies
// in the program's own code, else the address itself (code of a shared library).
std::uintptr_t host_code_offset(std::uintptr_t address);

}  // namespace vorla
