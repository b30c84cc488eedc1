// SPDX-License-Identifier: MIT
// Probing boards over the network: for each target (a host name or address and a TCP port) the
// name is resolved, a non-blocking connection is made, and what the board sends first is read
// for a short while, every telnet option it asks for or offers refused (DONT/WONT) so a board
// that negotiates first goes on to its banner. Many targets are probed side by side in one poll
// loop, at most `jobs` at once, each bounded by its own deadline for the whole board.
//
// State: none between runs; a run keeps its connections in a table of its own. The test seam
// (host_probe_inject) is the only module-wide record, cleared by host_probe_reset.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace vorla {

inline constexpr std::size_t host_probe_banner_limit = 4096;  // bytes of a banner kept

// One board to probe.
struct host_probe_target {
  std::string host;  // a name or a numeric IPv4 or IPv6 address
  int port = 23;
};

// How a probe ended.
enum class host_probe_outcome {
  up,           // the board accepted the connection
  refused,      // ECONNREFUSED
  no_answer,    // the deadline passed before the connection was made
  not_found,    // the name does not resolve
  unreachable,       // ENETUNREACH
  host_unreachable,  // EHOSTUNREACH
  failed,       // any other error (`error` is its errno)
};

// What one probe found.
struct host_probe_result {
  host_probe_outcome outcome = host_probe_outcome::failed;
  std::int64_t elapsed_ms = 0;  // up: until the connection was made; down: until it failed
  int error = 0;                // the errno of a failed connection, 0 otherwise
  std::string banner;           // up: the data the board sent, telnet commands taken out
};

struct host_probe_options {
  int timeout_ms = 10000;  // for the whole board: resolving, connecting and reading
  int banner_ms = 2000;    // reading after the connection is made (cut by the deadline)
  int jobs = 64;           // boards probed at once
  // Ends a board's reading early once its banner says enough (optional).
  std::function<bool(std::size_t index, std::string_view banner)> enough;
  // Called for each board as it ends, in the order they end (optional).
  std::function<void(std::size_t index, const host_probe_result& result)> done;
};

// Probes every target and returns their results in the targets' order.
std::vector<host_probe_result> host_probe_run(const std::vector<host_probe_target>& targets,
                                              const host_probe_options& options);

// How many boards may be probed at once when `wanted` are asked for: the limit of open
// descriptors is raised towards the hard limit when it is too low, and what still does not fit
// is taken off. At least 1.
int host_probe_jobs_allowed(int wanted);

// The operating system's text for an errno.
std::string host_error_text(int error);

// Test seam: a target whose host is `host` fails as if resolving it found nothing
// (`error` 0) or as if connecting to it failed with the errno `error`.
void host_probe_inject(std::string_view host, int error);

// Clears the injected failures.
void host_probe_reset();

}  // namespace vorla
