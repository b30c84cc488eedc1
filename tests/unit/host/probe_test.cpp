// SPDX-License-Identifier: MIT
#include "host/probe.h"

#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <thread>

namespace vorla {
namespace {

// A TCP listener on 127.0.0.1 with a port of its own.
struct listener {
  int fd = -1;
  int port = 0;
  // Port 0 in the zeroed address lets the kernel pick a free port, and getsockname then writes the
  // chosen one back into the same struct. ADD_FAILURE is used because the fatal ASSERT macros
  // contain a return that a constructor cannot compile.
  explicit listener(int backlog = 16) {
    fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (bind(fd, reinterpret_cast<sockaddr*>(&a), len) != 0 || listen(fd, backlog) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0)
      ADD_FAILURE() << "no listener";
    port = ntohs(a.sin_port);
  }
  ~listener() { close(fd); }
  // A connection made to it from here, without waiting for it.
  int connect_here() const {
    // Non-blocking, so connect returns at once even when the backlog is full. The caller owns the
    // descriptor and must close it.
    const int c = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    (void)connect(c, reinterpret_cast<sockaddr*>(&a), sizeof a);
    return c;
  }
};

// Reads `n` bytes within 5 s (fewer when the peer stops).
std::string read_bytes(int fd, std::size_t n) {
  std::string out;
  while (out.size() < n) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 5000) <= 0) break;
    char buf[256];
    // Capped at what is still missing, so bytes beyond `n` stay in the socket.
    const ssize_t got = read(fd, buf, std::min(sizeof buf, n - out.size()));
    if (got <= 0) break;
    out.append(buf, static_cast<std::size_t>(got));
  }
  return out;
}

class Probe : public ::testing::Test {
 protected:
  void TearDown() override { host_probe_reset(); }
};

TEST_F(Probe, EveryTelnetOptionIsRefusedAndTheBannerFollows) {
  listener board;
  std::string replies;
  std::thread peer([&] {
    const int c = accept(board.fd, nullptr, nullptr);
    // DO TTYPE, WILL ECHO, DO NAWS, WILL SGA: the banner only comes once each is answered.
    const std::string asks = "\xFF\xFD\x18\xFF\xFB\x01\xFF\xFD\x1F\xFF\xFB\x03";
    (void)!write(c, asks.data(), asks.size());
    // Four answers of three bytes each. The banner is held back until they arrive or the read
    // gives up.
    replies = read_bytes(c, 12);
    const std::string banner = "Hi \xFF\xFF there\r\n";  // IAC IAC is one 255
    (void)!write(c, banner.data(), banner.size());
    close(c);
  });
  host_probe_options o;
  o.timeout_ms = 5000;
  const std::vector<host_probe_result> r = host_probe_run({{"127.0.0.1", board.port}}, o);
  // The join must come before `replies` is read, since the peer thread writes it without a lock.
  peer.join();
  // DO (FD) is answered with WONT (FC) and WILL (FB) with DONT (FE), each repeating the option
  // byte: FF FD 18 becomes FF FC 18.
  EXPECT_EQ(replies, "\xFF\xFC\x18\xFF\xFE\x01\xFF\xFC\x1F\xFF\xFE\x03");
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0].outcome, host_probe_outcome::up);
  EXPECT_EQ(r[0].banner, "Hi \xFF there\r\n");
}

TEST_F(Probe, EachWayABoardEndsSideBySide) {
  // Nobody accepts on `silent`; the kernel completes the handshake from its backlog, so the board
  // counts as up with an empty banner.
  listener silent, talker, full(0);
  std::thread peer([&] {
    const int c = accept(talker.fd, nullptr, nullptr);
    (void)!write(c, "Ready.", 6);
    (void)read_bytes(c, 1);  // until the probe closes
    close(c);
  });
  // The full listener's backlog is taken, so further connections get no answer.
  const int fillers[] = {full.connect_here(), full.connect_here(), full.connect_here()};
  // The listener is destroyed as the lambda returns, leaving a port number on which nothing
  // listens, so the connection is refused.
  const int closed_port = [] {
    listener gone;
    return gone.port;
  }();
  host_probe_inject("nowhere.example", 0);
  host_probe_inject("10.1.2.3", ENETUNREACH);
  host_probe_inject("10.1.2.4", EHOSTUNREACH);
  host_probe_inject("10.1.2.5", EACCES);
  const std::vector<host_probe_target> targets = {
      {"127.0.0.1", silent.port}, {"127.0.0.1", talker.port}, {"127.0.0.1", closed_port},
      {"nowhere.example", 23},    {"10.1.2.3", 23},           {"10.1.2.4", 23},
      {"10.1.2.5", 23},           {"127.0.0.1", full.port},
  };
  host_probe_options o;
  o.timeout_ms = 1500;
  o.banner_ms = 300;
  // Fewer jobs than the eight targets, so some must wait for a slot.
  o.jobs = 3;
  o.enough = [](std::size_t, std::string_view banner) { return banner.ends_with("."); };
  std::vector<int> ended(targets.size());
  // Counted per index, so a target reported twice or not at all shows up as a value other than 1.
  o.done = [&](std::size_t index, const host_probe_result&) { ++ended[index]; };
  const std::vector<host_probe_result> r = host_probe_run(targets, o);
  peer.join();
  // Closed only after the run, because the fillers must keep the backlog occupied while the last
  // target is probed.
  for (int f : fillers) close(f);

  // In the order of `targets`; the two arrays must be changed together.
  const host_probe_outcome want[] = {
      host_probe_outcome::up,          host_probe_outcome::up,          host_probe_outcome::refused,
      host_probe_outcome::not_found,   host_probe_outcome::unreachable, host_probe_outcome::host_unreachable,
      host_probe_outcome::failed,      host_probe_outcome::no_answer,
  };
  ASSERT_EQ(r.size(), targets.size());
  for (std::size_t i = 0; i < targets.size(); ++i) {
    EXPECT_EQ(r[i].outcome, want[i]) << i;
    EXPECT_EQ(ended[i], 1) << i;
  }
  EXPECT_EQ(r[0].banner, "");
  EXPECT_GE(r[0].elapsed_ms, 0);
  EXPECT_EQ(r[1].banner, "Ready.");
  EXPECT_EQ(r[6].error, EACCES);
  // A target that never answers reports exactly the timeout.
  EXPECT_EQ(r[7].elapsed_ms, 1500);
}

TEST_F(Probe, JobsFitTheDescriptorLimit) {
  // A small request passes unchanged, while 0 is raised to at least one job.
  EXPECT_EQ(host_probe_jobs_allowed(10), 10);
  EXPECT_GE(host_probe_jobs_allowed(0), 1);
}

}  // namespace
}  // namespace vorla
