// SPDX-License-Identifier: MIT
// A message put together in a fixed buffer with async-signal-safe work only (no allocation, no
// locale, no lock), for what a signal handler, or a thread that must not wait on a stuck one,
// writes on standard error. Text past the buffer's end is left out.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vorla {

class safe_text {
 public:
  safe_text(char* buf, std::size_t size) : buf_(buf), size_(size) {}

  safe_text& put(const char* text, std::size_t n) {
    for (std::size_t i = 0; i < n && pos_ < size_; ++i) buf_[pos_++] = text[i];
    return *this;
  }

  safe_text& put(const char* text) {
    while (*text != '\0' && pos_ < size_) buf_[pos_++] = *text++;
    return *this;
  }

  // `value` in base 10 or 16 (lower-case digits).
  safe_text& put_number(std::uintmax_t value, unsigned base = 10) {
    char digits[2 * sizeof(value)];
    std::size_t n = 0;
    do {
      digits[n++] = "0123456789abcdef"[value % base];
      value /= base;
    } while (value != 0);
    while (n > 0 && pos_ < size_) buf_[pos_++] = digits[--n];
    return *this;
  }

  std::size_t size() const { return pos_; }

 private:
  char* buf_;
  std::size_t size_;
  std::size_t pos_ = 0;
};

}  // namespace vorla
