// SPDX-License-Identifier: MIT
#include "host/diag.h"

#include <pthread.h>

#include <cstdint>

// Where the linker put the program's image and the end of its code.
extern "C" const char __executable_start;
extern "C" const char etext;

namespace vorla {

std::size_t host_stack_free() {
  pthread_attr_t attr;
  if (pthread_getattr_np(pthread_self(), &attr) != 0) return 0;
  void* low = nullptr;
  std::size_t size = 0;
  const int got = pthread_attr_getstack(&attr, &low, &size);
  pthread_attr_destroy(&attr);
  if (got != 0 || low == nullptr) return 0;
  // The stack grows down towards `low`; a local variable marks where it stands now.
  volatile char here = 0;
  const auto position = reinterpret_cast<std::uintptr_t>(&here);
  const auto bottom = reinterpret_cast<std::uintptr_t>(low);
  return position > bottom ? position - bottom : 0;
}

std::uintptr_t host_code_offset(std::uintptr_t address) {
  const auto start = reinterpret_cast<std::uintptr_t>(&__executable_start);
  const auto end = reinterpret_cast<std::uintptr_t>(&etext);
  return address >= start && address < end ? address - start : address;
}

}  // namespace vorla
