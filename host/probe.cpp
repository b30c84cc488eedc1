// SPDX-License-Identifier: MIT
#include "host/probe.h"

#include <errno.h>
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <stdio.h>  // libtelnet.h needs size_t and FILE declared first
#include <string.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <libtelnet.h>

#include <algorithm>
#include <deque>
#include <map>
#include <memory>

#include "host/clock.h"

namespace vorla {
namespace {

// Probes many hosts from one thread with a poll loop. A target waits in a queue of indexes,
// becomes a board that moves from resolving to connecting to reading, and ends in finish, which
// stores its result under its own index and calls `done`. When descriptors run out while other
// boards are active, a board is released and its index goes back to the front of the queue, to
// begin again later. Finished boards are only marked, and are erased at the end of each round.
constexpr int lookup_look_ms = 10;     // how often a pending name lookup is looked at
constexpr int spare_descriptors = 32;  // kept free for the program's own files and the resolver
constexpr std::size_t read_block = 4096;

// Nothing is offered and nothing accepted: libtelnet answers every WILL with DONT and every DO
// with WONT for an option outside this table.
constexpr telnet_telopt_t no_options[] = {{-1, 0, 0}};

// Keyed by host, so a fault applies to every target with that host, whatever its port. A connect
// errno leaves name resolution real and replaces only the socket calls.
struct probe_seam {
  std::map<std::string, int, std::less<>> faults;  // host -> 0 (not found) or a connect errno
};
probe_seam seam;

// A name lookup running in the C library's resolver threads.
struct name_lookup {
  // The request points into these strings and at `hints`, so the object must stay at one address
  // while a resolver thread may use it; hence it is held by pointer.
  std::string host, service;
  addrinfo hints{};
  gaicb request{};
  gaicb* list[1] = {&request};
};

enum class phase { resolving, connecting, reading };

// Lives on the heap because telnet_init is given its address: moving the unique_ptr into boards_
// leaves that address valid.
struct board {
  std::size_t index = 0;
  // All three are monotonic milliseconds. `read_until` has a meaning only in the reading phase and
  // is never later than `deadline`.
  std::int64_t start = 0, deadline = 0, read_until = 0;
  phase at = phase::resolving;
  std::unique_ptr<name_lookup> lookup;
  // Owns the whole list, while `next_address` only walks through it and is null once the last
  // address has been taken.
  addrinfo* addresses = nullptr;  // the resolved addresses, freed with freeaddrinfo
  const addrinfo* next_address = nullptr;
  int fd = -1;
  int last_error = 0;
  telnet_t* telnet = nullptr;
  host_probe_result result;
  bool index_done = false;  // its result is recorded; the loop drops it
};

// Every telnet event of a board: data is its banner, replies go straight back.
void on_telnet(telnet_t*, telnet_event_t* event, void* user) {
  auto* b = static_cast<board*>(user);
  if (event->type == TELNET_EV_DATA) {
    // The banner never exceeds the limit, so this subtraction cannot wrap. With 4000 bytes held
    // and 200 arriving, room is 96 and the remaining 104 are dropped.
    const std::size_t room = host_probe_banner_limit - b->result.banner.size();
    b->result.banner.append(event->data.buffer, std::min(room, event->data.size));
  } else if (event->type == TELNET_EV_SEND && b->fd >= 0) {
    // A few bytes of refusals: a board that does not take them now never reads them.
    (void)send(b->fd, event->data.buffer, event->data.size, MSG_NOSIGNAL | MSG_DONTWAIT);
  }
}

// Also receives errors from socket(), such as EMFILE, which end up as `failed`. A time-out
// reported by the kernel counts the same as a passed deadline.
host_probe_outcome outcome_of(int err) {
  switch (err) {
    case ECONNREFUSED: return host_probe_outcome::refused;
    case ENETUNREACH: return host_probe_outcome::unreachable;
    case EHOSTUNREACH: return host_probe_outcome::host_unreachable;
    case ETIMEDOUT: return host_probe_outcome::no_answer;
    default: return host_probe_outcome::failed;
  }
}

class prober {
 public:
  // Targets and options are kept by reference and must outlive the prober. Results are sized in
  // advance so that each board can write to its own slot in whatever order they end.
  prober(const std::vector<host_probe_target>& targets, const host_probe_options& o)
      : targets_(targets), o_(o), results_(targets.size()) {
    for (std::size_t i = 0; i < targets.size(); ++i) queue_.push_back(i);
    // At least one board must be allowed, or run() would loop with a queue that never empties.
    limit_ = std::max(1, o.jobs);
  }
  ~prober() {
    for (auto& b : boards_) release(*b);
  }

  std::vector<host_probe_result> run() {
    while (!queue_.empty() || !boards_.empty()) {
      // Fills up to the limit before waiting. A failed start ends the filling, since the next
      // target would meet the same lack of descriptors.
      while (!queue_.empty() && static_cast<int>(boards_.size()) < limit_) {
        const std::size_t index = queue_.front();
        queue_.pop_front();
        if (!start(index)) break;
      }
      wait_and_serve();
    }
    // Moves the results out, so a prober serves for one run.
    return std::move(results_);
  }

 private:
  // Starts a board; false when no descriptor was free (it goes back to the queue).
  bool start(std::size_t index) {
    auto b = std::make_unique<board>();
    b->index = index;
    // A board that was put back in the queue gets a fresh start time and a full deadline here.
    b->start = host_monotonic_ms();
    b->deadline = b->start + std::max(0, o_.timeout_ms);
    const host_probe_target& t = targets_[index];
    const auto fault = seam.faults.find(t.host);
    // An injected 0 ends the board before any lookup; it is finished without ever entering
    // boards_.
    if (fault != seam.faults.end() && fault->second == 0) {
      finish(*b, host_probe_outcome::not_found, 0);
      return true;
    }
    const std::string service = std::to_string(t.port);
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    // AI_NUMERICHOST keeps this call from asking a name server, so it cannot stall the loop. It
    // succeeds for a numeric address and fails for a name, which then takes the asynchronous path.
    hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV;
    addrinfo* found = nullptr;
    const int rc = getaddrinfo(t.host.c_str(), service.c_str(), &hints, &found);
    if (rc == 0) {
      b->addresses = found;
      b->next_address = found;
      b->at = phase::connecting;
      if (!connect_next(*b)) {
        release(*b);
        queue_.push_front(index);
        // This board is not in boards_ yet, so the size is the number that did fit: with 64 jobs
        // and 40 boards held, the limit drops to 40. Nothing raises it again during the run.
        limit_ = std::max(1, static_cast<int>(boards_.size()));
        return false;
      }
    } else {
      // A name: looked up by the resolver's own threads while the others go on.
      b->lookup = std::make_unique<name_lookup>();
      name_lookup& l = *b->lookup;
      l.host = t.host;
      l.service = service;
      l.hints.ai_family = AF_UNSPEC;
      l.hints.ai_socktype = SOCK_STREAM;
      l.hints.ai_flags = AI_NUMERICSERV;
      l.request.ar_name = l.host.c_str();
      l.request.ar_service = l.service.c_str();
      l.request.ar_request = &l.hints;
      // GAI_NOWAIT returns at once and no notification is asked for; look_up polls the request
      // instead.
      if (getaddrinfo_a(GAI_NOWAIT, l.list, 1, nullptr) != 0) {
        b->lookup.reset();
        finish(*b, host_probe_outcome::not_found, 0);
        return true;
      }
    }
    // connect_next may already have finished the board, for instance when every address was
    // refused at once. Such a board is dropped here.
    if (!b->index_done) boards_.push_back(std::move(b));
    return true;
  }

  // Tries the board's next address. False only when no descriptor is free; a board whose
  // addresses have all failed is finished.
  bool connect_next(board& b) {
    const auto fault = seam.faults.find(targets_[b.index].host);
    while (b.next_address != nullptr) {
      const addrinfo* a = b.next_address;
      // Advanced before the attempt, so a later call goes on with the following address and never
      // repeats this one.
      b.next_address = a->ai_next;
      if (fault != seam.faults.end()) {
        b.last_error = fault->second;
        continue;
      }
      const int fd = socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol);
      if (fd < 0) {
        if (errno == EMFILE || errno == ENFILE) {
          // The board itself is left out because look_up and serve call this with it already in
          // boards_.
          const bool others = std::any_of(boards_.begin(), boards_.end(), [&](const auto& o) {
            return o.get() != &b && !o->index_done;
          });
          // With no other active board there is no descriptor to wait for, so the shortage becomes
          // this board's error; putting it back would repeat forever.
          if (!others) {
            b.last_error = errno;
            break;
          }
          return false;
        }
        b.last_error = errno;
        continue;
      }
      // EINPROGRESS is the usual answer of a non-blocking connect; poll then reports the socket
      // writable once the attempt has ended, well or badly.
      if (connect(fd, a->ai_addr, a->ai_addrlen) == 0 || errno == EINPROGRESS) {
        b.fd = fd;
        b.at = phase::connecting;
        if (errno != EINPROGRESS) connected(b);
        return true;
      }
      b.last_error = errno;
      (void)close(fd);
    }
    // Only the error of the last address tried is reported.
    finish(b, outcome_of(b.last_error), b.last_error);
    return true;
  }

  void connected(board& b) {
    const std::int64_t now = host_monotonic_ms();
    b.result.outcome = host_probe_outcome::up;
    b.result.elapsed_ms = now - b.start;
    b.at = phase::reading;
    // With a 10000 ms timeout and 2000 ms for the banner, a connection made after 300 ms is read
    // until 2300, one made after 9000 ms only until 10000.
    b.read_until = std::min(b.deadline, now + std::max(0, o_.banner_ms));
    b.telnet = telnet_init(no_options, on_telnet, 0, &b);
  }

  // Records the board's end and frees what it holds; a finished board leaves boards_ when the
  // loop next sweeps it (fd -1 and no lookup).
  void finish(board& b, host_probe_outcome outcome, int err) {
    // For `up`, connected() has already set the outcome and the elapsed time, and the banner is
    // kept.
    if (outcome != host_probe_outcome::up) {
      b.result.outcome = outcome;
      b.result.error = outcome == host_probe_outcome::no_answer ? 0 : err;
      b.result.elapsed_ms = outcome == host_probe_outcome::no_answer ? std::max(0, o_.timeout_ms)
                                                                      : host_monotonic_ms() - b.start;
      b.result.banner.clear();
    }
    // Release comes before the callback, so the board's descriptor is already closed when `done`
    // runs.
    release(b);
    results_[b.index] = b.result;
    b.index_done = true;
    if (o_.done) o_.done(b.index, results_[b.index]);
  }

  // Can be called repeatedly: each resource is cleared once freed. The destructor relies on it for
  // boards still held when a run is cut short by an exception.
  void release(board& b) {
    if (b.telnet != nullptr) telnet_free(b.telnet);
    b.telnet = nullptr;
    if (b.fd >= 0) (void)close(b.fd);
    b.fd = -1;
    if (b.lookup) {
      // Null addresses mean the lookup still owns its result, if it has one; look_up hands the
      // list over to the board before dropping the lookup.
      if (b.addresses == nullptr) {
        const int c = gai_cancel(&b.lookup->request);
        if (c == EAI_NOTCANCELED) {
          // A resolver thread still uses the request: it is left to that thread for the rest
          // of the program, never freed under it.
          (void)b.lookup.release();
        } else if (gai_error(&b.lookup->request) == 0 && b.lookup->request.ar_result != nullptr) {
          // The lookup had completed but nobody had collected its list yet, as when the deadline
          // passed first.
          freeaddrinfo(b.lookup->request.ar_result);
        }
      }
      b.lookup.reset();
    }
    if (b.addresses != nullptr) freeaddrinfo(b.addresses);
    b.addresses = nullptr;
    b.next_address = nullptr;
  }

  void wait_and_serve() {
    std::int64_t now = host_monotonic_ms();
    // Upper bound for one wait; the nearest board deadline shortens it.
    std::int64_t wake = now + 60000;
    bool looking_up = false;
    std::vector<pollfd> fds;
    std::vector<board*> polled;
    for (auto& bp : boards_) {
      board& b = *bp;
      if (b.index_done) continue;
      wake = std::min(wake, b.at == phase::reading ? b.read_until : b.deadline);
      if (b.at == phase::resolving) looking_up = true;
      if (b.fd >= 0) {
        // A connecting socket signals its end by becoming writable, a reading one by data or end
        // of stream.
        fds.push_back({b.fd, static_cast<short>(b.at == phase::connecting ? POLLOUT : POLLIN), 0});
        polled.push_back(&b);
      }
    }
    int timeout = static_cast<int>(std::clamp<std::int64_t>(wake - now, 0, 60000));
    // A pending lookup has no descriptor to poll, so the wait is cut to 10 ms to look at it again
    // soon.
    if (looking_up) timeout = std::min(timeout, lookup_look_ms);
    if (!boards_.empty()) (void)poll(fds.data(), fds.size(), timeout);
    for (std::size_t i = 0; i < fds.size(); ++i)
      if (fds[i].revents != 0 && !polled[i]->index_done) serve(*polled[i]);
    // Read again after the wait, so the deadlines are judged by the present time.
    now = host_monotonic_ms();
    for (auto& bp : boards_) {
      board& b = *bp;
      if (b.index_done) continue;
      if (b.at == phase::resolving) look_up(b);
      if (b.index_done) continue;
      // Running out of reading time is a normal end: the board answered, and its banner may be
      // empty. Before the connection, the same passing of time is `no_answer`.
      if (b.at == phase::reading && now >= b.read_until) finish(b, host_probe_outcome::up, 0);
      else if (b.at != phase::reading && now >= b.deadline) finish(b, host_probe_outcome::no_answer, 0);
    }
    // Erased only now, because `polled` holds raw pointers and the loops above walk boards_.
    std::erase_if(boards_, [](const std::unique_ptr<board>& b) { return b->index_done; });
  }

  void look_up(board& b) {
    const int rc = gai_error(&b.lookup->request);
    if (rc == EAI_INPROGRESS) return;
    if (rc != 0) {
      finish(b, rc == EAI_SYSTEM ? host_probe_outcome::failed : host_probe_outcome::not_found,
             rc == EAI_SYSTEM ? errno : 0);
      return;
    }
    // The list now belongs to the board, so release will free it through `addresses` and not a
    // second time through the lookup.
    b.addresses = b.lookup->request.ar_result;
    b.next_address = b.addresses;
    b.lookup.reset();
    b.at = phase::connecting;
    if (!connect_next(b)) {
      // No descriptor now: tried again from the start once another board ends.
      const std::size_t index = b.index;
      release(b);
      b.index_done = true;
      queue_.push_front(index);
      // Here the board itself is still in boards_, so it is taken off the count: 40 held gives a
      // limit of 39.
      limit_ = std::max(1, static_cast<int>(boards_.size()) - 1);
    }
  }

  void serve(board& b) {
    if (b.at == phase::connecting) {
      int err = 0;
      socklen_t len = sizeof err;
      // SO_ERROR tells how the connection attempt ended; writability alone does not distinguish
      // success from failure.
      if (getsockopt(b.fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0) err = errno;
      if (err == 0) {
        connected(b);
        return;
      }
      (void)close(b.fd);
      b.fd = -1;
      b.last_error = err;
      // The next address is tried under the same deadline, not a new one.
      if (!connect_next(b)) {
        const std::size_t index = b.index;
        release(b);
        b.index_done = true;
        queue_.push_front(index);
      }
      return;
    }
    char buf[read_block];
    const ssize_t n = read(b.fd, buf, sizeof buf);
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) return;
    // End of stream and read errors both end the board as `up`, since it had accepted the
    // connection.
    if (n <= 0) {
      finish(b, host_probe_outcome::up, 0);
      return;
    }
    // Calls on_telnet before returning, so the banner is up to date for the check below, and
    // finish can free the telnet state outside its own callback.
    telnet_recv(b.telnet, buf, static_cast<std::size_t>(n));
    if (b.result.banner.size() >= host_probe_banner_limit || (o_.enough && o_.enough(b.index, b.result.banner)))
      finish(b, host_probe_outcome::up, 0);
  }

  const std::vector<host_probe_target>& targets_;
  const host_probe_options& o_;
  std::vector<host_probe_result> results_;
  std::deque<std::size_t> queue_;
  std::vector<std::unique_ptr<board>> boards_;
  int limit_ = 1;
};

}  // namespace

std::vector<host_probe_result> host_probe_run(const std::vector<host_probe_target>& targets,
                                              const host_probe_options& options) {
  prober p(targets, options);
  return p.run();
}

// With 64 wanted, 96 descriptors are needed. A soft limit of 80 that cannot be raised gives 48,
// and one of 20 gives 1.
int host_probe_jobs_allowed(int wanted) {
  wanted = std::max(1, wanted);
  rlimit lim{};
  if (getrlimit(RLIMIT_NOFILE, &lim) != 0) return wanted;
  const rlim_t needed = static_cast<rlim_t>(wanted) + spare_descriptors;
  if (lim.rlim_cur != RLIM_INFINITY && lim.rlim_cur < needed) {
    rlimit raised = lim;
    // An unprivileged process may raise its soft limit only as far as the hard one.
    raised.rlim_cur = lim.rlim_max == RLIM_INFINITY ? needed : std::min(needed, lim.rlim_max);
    if (setrlimit(RLIMIT_NOFILE, &raised) == 0) lim = raised;
  }
  if (lim.rlim_cur == RLIM_INFINITY || lim.rlim_cur >= needed) return wanted;
  return std::max(1, static_cast<int>(lim.rlim_cur) - spare_descriptors);
}

std::string host_error_text(int error) {
  char buf[256];
  // Uses the GNU strerror_r, which returns the text's address and may leave `buf` untouched.
  return std::string(strerror_r(error, buf, sizeof buf));
}

void host_probe_inject(std::string_view host, int error) { seam.faults[std::string(host)] = error; }

void host_probe_reset() { seam = probe_seam{}; }

}  // namespace vorla
