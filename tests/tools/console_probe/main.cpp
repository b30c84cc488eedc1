// SPDX-License-Identifier: MIT
// console_probe: runs the local console on its terminal for the end-to-end tests. It shows the
// text of TEXT_FILE (CP437 with escape sequences) through the console output stream, then
// reports every key byte it reads, one decimal number a line, in KEYS_FILE ("ready-curses" or
// "ready-plain" first). Printable keys, Backspace and Enter are echoed as line input echoes
// them. A plain "q" ends it; SIGUSR1 writes the screen model to the `screen_dump` setting's path.
//
//   console_probe KEYS_FILE [TEXT_FILE]
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include "framework/base/console.h"
#include "host/terminal.h"
#include "host/wait.h"

namespace {

void report(std::FILE* out, const char* line) {
  std::fputs(line, out);
  std::fputc('\n', out);
  std::fflush(out);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fputs("usage: console_probe KEYS_FILE [TEXT_FILE]\n", stderr);
    return 2;
  }
  std::FILE* keys = std::fopen(argv[1], "w");
  if (keys == nullptr) {
    std::perror(argv[1]);
    return 2;
  }
  vorla::host_terminal_install_signals();
  vorla::init_console(true);
  if (vorla::host_terminal_renderer() == vorla::host_renderer::none) {
    report(keys, "headless");
    return 3;
  }
  if (argc > 2) {
    std::ifstream in(argv[2], std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    vorla::console_write(text);
  }
  report(keys, vorla::host_terminal_renderer() == vorla::host_renderer::curses ? "ready-curses"
                                                                               : "ready-plain");
  bool extended = false;
  for (;;) {
    if (!vorla::local_key_pressed()) {
      if (vorla::host_terminal_renderer() == vorla::host_renderer::none) break;
      vorla::host_wait(1000);
      continue;
    }
    const int key = vorla::read_local_key();
    report(keys, std::to_string(key).c_str());
    if (!extended) {
      if (key == 'q') break;
      // Echo as line input does: printable keys, Backspace erasing, Enter ending the line.
      if (key >= 32 && key < 127) vorla::console_write(std::string(1, static_cast<char>(key)));
      if (key == 8) vorla::console_write("\b \b");
      if (key == 13) vorla::console_write("\r\n");
    }
    extended = key == 0 && !extended;
  }
  std::fclose(keys);
  return 0;
}
