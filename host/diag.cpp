#include "host/diag.h"

#include <pthread.h>

#include <cstdint>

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

}  // namespace vorla
