// SPDX-License-Identifier: MIT
// line_probe: opens the caller's line that PORT names (with the telnet and charset settings
// from the environment) for the end-to-end tests. It sends "ready" and CR LF, then reports
// every piece of input on standard error as "got" and the bytes in hex, and echoes each byte
// to the line as <hex>. A "q" drops DTR; a hang-up in any form is reported as "hangup" with
// the signal number (0 for none). The line is closed before it exits.
//
//   line_probe PORT
#include <cstdio>
#include <string>

#include "host/line.h"
#include "host/signals.h"
#include "host/wait.h"

namespace {

void send(const std::string& text) {
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  int done = 0;
  while (done < static_cast<int>(text.size())) {
    const int n = vorla::host_line_write(bytes + done, static_cast<int>(text.size()) - done);
    if (n == vorla::host_line_hung_up) return;
    done += n;
    if (n == 0) {
      vorla::host_line_watch_output(true);
      vorla::host_wait(100);
      vorla::host_line_watch_output(false);
    }
  }
}

// Returns false when the probe is to end.
bool take(const std::uint8_t* bytes, int n) {
  std::string report = "got";
  std::string echo;
  bool quit = false;
  for (int i = 0; i < n; ++i) {
    char hex[8];
    std::snprintf(hex, sizeof hex, " %02x", bytes[i]);
    report += hex;
    std::snprintf(hex, sizeof hex, "<%02x>", bytes[i]);
    echo += hex;
    quit = quit || bytes[i] == 'q';
  }
  std::fprintf(stderr, "%s\n", report.c_str());
  send(echo);
  if (quit) {
    vorla::host_line_dtr_low();
    std::fprintf(stderr, "bye\n");
  }
  return !quit;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("usage: line_probe PORT\n", stderr);
    return 2;
  }
  vorla::host_signals_install();
  if (!vorla::host_line_open(argv[1])) {
    std::fprintf(stderr, "error %s\n", vorla::host_line_error().c_str());
    return 2;
  }
  std::fprintf(stderr, "open modem=%d\n", vorla::host_line_has_modem_signals() ? 1 : 0);
  send("ready\r\n");
  for (;;) {
    std::uint8_t buffer[256];
    const int n = vorla::host_line_carrier() ? vorla::host_line_read(buffer, sizeof buffer)
                                             : vorla::host_line_hung_up;
    if (n == vorla::host_line_hung_up) {
      std::fprintf(stderr, "hangup signal=%d\n", vorla::host_signal_hangup_signal());
      break;
    }
    if (n > 0 && !take(buffer, n)) break;
    if (n == 0) vorla::host_wait(1000);
  }
  vorla::host_line_close();
  std::fprintf(stderr, "closed\n");
  return 0;
}
