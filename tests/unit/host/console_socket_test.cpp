// SPDX-License-Identifier: MIT
#include "host/console_socket.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "host/wait.h"

namespace vorla {
namespace {

// Checks the sysop console's socket in two ways: wire messages and screen frames are encoded and
// decoded purely in memory, and a real Unix socket is served and used by one test process playing
// both door and client. Client bytes go through send_message, are taken in by a poll on the door
// side and show up as keys or a screen size; screens go the other way, from a draw through the
// socket to receive and the frame decoder. The door side is module-wide state, not an object, so
// the fixture closes it after each test. A test has to listen before it connects, and has to poll
// before the door can notice a client, its input or its leaving.
std::string size_payload(int rows, int columns) {
  // Each number takes two bytes, low byte first: 40 rows and 100 columns become 28 00 64 00.
  return {static_cast<char>(rows & 0xFF), static_cast<char>(rows >> 8),
          static_cast<char>(columns & 0xFF), static_cast<char>(columns >> 8)};
}

// Gives each test its own scratch directory and socket path, and plays the client's side with raw
// sockets. The door side needs no thread: it moves on when a test calls its functions.
class ConsoleSocket : public ::testing::Test {
 protected:
  void SetUp() override {
    host_wait_reset();
    // The name holds the process number but not the test's, so tests of one process use the same
    // directory in turn and rely on its being emptied between them.
    dir = std::filesystem::temp_directory_path() / ("vorla-sock-" + std::to_string(getpid()));
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    // The mode is set outright because a umask such as 002 would leave the directory
    // group-writable, and listening there would be refused.
    std::filesystem::permissions(dir, std::filesystem::perms::owner_all);
    path = (dir / "c.sock").string();
  }
  void TearDown() override {
    // The door closes first, while the directory still exists, so it can remove its own socket
    // file.
    host_console_socket_close();
    // A test that closes a client itself must also take it out of this list, or the number would
    // be closed twice and might by then belong to another descriptor.
    for (int fd : clients) close(fd);
    std::filesystem::remove_all(dir);
  }

  // A client connected to the path, or -1.
  int connect_client() {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strcpy(addr.sun_path, path.c_str());
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The connection succeeds as soon as it is queued on the listening socket, before the door has
    // accepted it. Success here therefore doesn't mean attached; tests poll for that.
    if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
      close(fd);
      return -1;
    }
    clients.push_back(fd);
    return fd;
  }

  // The first whole message the door sent to a client (type 0 when none came in a second).
  static std::pair<char, std::string> receive(int fd) {
    // The buffer lasts for one call, so bytes that arrive behind the first message are lost with
    // it. Call this when a single message is expected.
    std::string in;
    char type = 0;
    std::string payload;
    bool bad = false;
    // Up to 100 passes with a wait of at most 10 ms each make the one-second limit. The buffer is
    // tried before each wait, so a message arriving in pieces is returned once its last piece is
    // in.
    for (int i = 0; i < 100 && !host_console_take_message(in, type, payload, bad); ++i) {
      pollfd p{fd, POLLIN, 0};
      if (poll(&p, 1, 10) <= 0) continue;
      char buf[4096];
      const ssize_t n = recv(fd, buf, sizeof buf, 0);
      if (n <= 0) break;
      in.append(buf, static_cast<std::size_t>(n));
    }
    return {type, payload};
  }

  static void send_message(int fd, char type, std::string_view payload) {
    std::string out;
    host_console_message(out, type, payload);
    // A failed ASSERT leaves this helper only; the calling test runs on and fails at its own next
    // check.
    ASSERT_EQ(send(fd, out.data(), out.size(), 0), static_cast<ssize_t>(out.size()));
  }

  // Polls the door side until `done` or a second has passed.
  template <class F>
  static bool poll_until(std::deque<std::uint8_t>& keys, F done) {
    // The poll's result, the request for a full redraw, is dropped here, so a test interested in
    // it must call the poll itself.
    for (int i = 0; i < 100; ++i) {
      (void)host_console_socket_poll(keys);
      // The condition is looked at after a poll, so the door has had at least one turn even when
      // the condition already held.
      if (done()) return true;
      usleep(10'000);
    }
    return false;
  }

  std::filesystem::path dir;
  std::string path;
  std::vector<int> clients;
};

TEST(ConsoleWire, MessagesSplitAtEveryByteComeOutWhole) {
  std::string wire;
  // The length is given because the payload begins with a zero byte; built from the bare literal,
  // the string would be empty.
  host_console_message(wire, console_msg::keys, std::string("\0\x44", 2));
  host_console_message(wire, console_msg::size, size_payload(30, 100));
  host_console_message(wire, console_msg::shell_end, "");
  // Both ends are included: at 0 the first part is empty, and at the full size the second part is.
  // What the first round can't complete must stay in the buffer for the second.
  for (std::size_t cut = 0; cut <= wire.size(); ++cut) {
    std::string in = wire.substr(0, cut);
    std::vector<std::pair<char, std::string>> got;
    char type = 0;
    std::string payload;
    bool bad = false;
    while (host_console_take_message(in, type, payload, bad)) got.emplace_back(type, payload);
    in += wire.substr(cut);
    while (host_console_take_message(in, type, payload, bad)) got.emplace_back(type, payload);
    ASSERT_EQ(got.size(), 3u) << cut;
    EXPECT_EQ(got[0], std::make_pair(console_msg::keys, std::string("\0\x44", 2)));
    EXPECT_EQ(got[1].first, console_msg::size);
    EXPECT_EQ(got[2], std::make_pair(console_msg::shell_end, std::string()));
    EXPECT_FALSE(bad);
    EXPECT_TRUE(in.empty());
  }
}

TEST(ConsoleWire, AnOverlongMessageIsRefused) {
  // Read low byte first, FF FF FF 7F is a length of 2,147,483,647. With one payload byte present,
  // a false result alone could also mean that more bytes are awaited; the bad flag tells the two
  // apart.
  std::string in = std::string(1, console_msg::keys) + std::string("\xff\xff\xff\x7f", 4) + "x";
  char type = 0;
  std::string payload;
  bool bad = false;
  EXPECT_FALSE(host_console_take_message(in, type, payload, bad));
  EXPECT_TRUE(bad);
}

TEST(ConsoleWire, FramesCarryTheDirtyRowsCursorBellsAndScrolls) {
  std::vector<host_cell> cells(25 * 80);
  // Cells lie row by row, so row 5, column 3 is index 403, and row 24, column 79 is index 1,999,
  // the last of the 2,000.
  cells[5 * 80 + 3] = host_cell{'A', 0x1E};
  cells[24 * 80 + 79] = host_cell{0xDB, 0x70};
  std::vector<bool> dirty(25, false);
  dirty[5] = dirty[24] = true;
  const std::vector<host_scroll> scrolls = {{0, 22, 2}};
  host_screen_view view;
  // The view holds pointers to the cells, flags and scrolls, so these have to outlive its use.
  view.cells = cells.data();
  view.dirty = &dirty;
  view.scrolls = &scrolls;
  view.cursor_row = 5;
  view.cursor_column = 4;
  view.bells = 2;
  host_console_frame f;
  ASSERT_TRUE(host_console_decode_frame(host_console_encode_frame(view, false), f));
  EXPECT_EQ(f.rows, 25);
  EXPECT_EQ(f.columns, 80);
  EXPECT_EQ(f.cursor_row, 5);
  EXPECT_EQ(f.cursor_column, 4);
  EXPECT_EQ(f.bells, 2);
  EXPECT_FALSE(f.repaint);
  EXPECT_EQ(f.scrolls, scrolls);
  // Only the two flagged rows travel, each with its row number, in ascending order.
  ASSERT_EQ(f.changed_rows.size(), 2u);
  EXPECT_EQ(f.changed_rows[0].first, 5);
  EXPECT_EQ(f.changed_rows[0].second[3], (host_cell{'A', 0x1E}));
  EXPECT_EQ(f.changed_rows[1].first, 24);
  EXPECT_EQ(f.changed_rows[1].second[79], (host_cell{0xDB, 0x70}));

  // A repaint sends all 25 rows although two are flagged.
  const std::string whole = host_console_encode_frame(view, true);
  ASSERT_TRUE(host_console_decode_frame(whole, f));
  EXPECT_EQ(f.changed_rows.size(), 25u);
  // Cut frames are tried at 0, 97, 194 and so on, always short of the full size, and the decoder
  // has to reject each one.
  for (std::size_t cut = 0; cut < whole.size(); cut += 97)
    EXPECT_FALSE(host_console_decode_frame(whole.substr(0, cut), f)) << cut;
}

TEST_F(ConsoleSocket, ServedOnlyToItsOwnerAndRemovedAtTheEnd) {
  std::string error;
  ASSERT_TRUE(host_console_socket_listen(path, false, error)) << error;
  struct stat st {};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_TRUE(S_ISSOCK(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  host_console_socket_close();
  EXPECT_FALSE(std::filesystem::exists(path));
}

TEST_F(ConsoleSocket, WhatLiesAtThePath) {
  std::string error;
  // The temporary stream is closed at the end of this statement, so the file is complete before
  // the door looks at it.
  std::ofstream(path) << "a file";
  EXPECT_FALSE(host_console_socket_listen(path, false, error));
  EXPECT_NE(error.find("exists and is not a socket"), std::string::npos) << error;
  EXPECT_TRUE(std::filesystem::exists(path));  // never removed
  std::filesystem::remove(path);

  // A socket nobody serves any more (a door that was killed) is replaced.
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strcpy(addr.sun_path, path.c_str());
  const int stale = socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_EQ(bind(stale, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  // Closing a bound socket leaves its file behind, which is just what a killed door leaves.
  close(stale);
  error.clear();
  EXPECT_TRUE(host_console_socket_listen(path, false, error)) << error;
  // This removes the file; otherwise the bind below would fail with the address in use.
  host_console_socket_close();

  // One that another door still serves is left to it.
  const int live = socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_EQ(bind(live, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  // Without this call a connection would be refused, just as on the stale socket above.
  ASSERT_EQ(listen(live, 1), 0);
  EXPECT_FALSE(host_console_socket_listen(path, false, error));
  EXPECT_NE(error.find("another door serves its console"), std::string::npos) << error;
  EXPECT_TRUE(std::filesystem::exists(path));
  close(live);

  // On Linux a socket address holds 108 bytes of path, so 200 characters can't fit.
  EXPECT_FALSE(host_console_socket_listen(std::string(200, 'x'), false, error));
  EXPECT_NE(error.find("too long"), std::string::npos);
}

// A directory on the way that others can write is refused unless sticky with the next step
// the door's own; the socket's own directory counts as well.
TEST_F(ConsoleSocket, DirectoriesOtherUsersCanWriteAreRefused) {
  struct dir_case {
    const char* name;
    mode_t outer, inner;  // modes of dir/outer and dir/outer/inner, the socket in inner
    bool taken;
  };
  constexpr dir_case cases[] = {
      {"the door's own", 0700, 0700, true},
      {"readable by others", 0755, 0755, true},
      {"group may write", 0700, 0770, false},
      {"anyone may write", 0700, 0777, false},
      {"sticky and shared, like /tmp", 0700, 01777, true},
      {"a shared directory above", 0777, 0700, false},
      {"a sticky shared directory above", 01777, 0700, true},
  };
  for (const dir_case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto outer = dir / "outer";
    const auto inner = outer / "inner";
    std::filesystem::create_directories(inner);
    // Modes given at creation would pass through the umask; chmod sets them exactly, sticky bit
    // included.
    ASSERT_EQ(chmod(inner.c_str(), c.inner), 0);
    ASSERT_EQ(chmod(outer.c_str(), c.outer), 0);
    std::string error;
    const std::string at = (inner / "c.sock").string();
    EXPECT_EQ(host_console_socket_listen(at, false, error), c.taken) << error;
    if (!c.taken) {
      EXPECT_NE(error.find("can be written by other users"), std::string::npos) << error;
      // The refusal has to come before anything is left at the path.
      EXPECT_FALSE(std::filesystem::exists(at));
    }
    host_console_socket_close();
    std::filesystem::remove_all(outer);
  }
}

// Another user flips a link on the socket's path between the door's own directory and one of
// theirs as fast as they can: the socket is bound in the directory that was checked, or not at
// all, never in theirs.
TEST_F(ConsoleSocket, ALinkFlippedOnThePathNeverGetsTheSocketBoundInTheOtherUsersDirectory) {
  namespace fs = std::filesystem;
  // The fixture's 0700 would keep the other user from reaching the shared directory at all.
  ASSERT_EQ(chmod(dir.c_str(), 0755), 0);
  const fs::path safe = dir / "safe", shared = dir / "shared";
  const fs::path evil = shared / "evil", link = shared / "link";
  fs::create_directories(safe);
  fs::create_directories(shared);
  ASSERT_EQ(chmod(shared.c_str(), 01777), 0);  // like /tmp: the other user may put a link there
  const pid_t flipper = fork();
  ASSERT_GE(flipper, 0);
  if (flipper == 0) {
    // The group is given up first, since after setuid the process would no longer have the right
    // to change it. Without root the flipper runs as the same user.
    if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(2);
    if (mkdir(evil.c_str(), 0777) != 0 || chmod(evil.c_str(), 0777) != 0) _exit(3);
    const std::string fresh = (shared / "link.new").string();
    for (unsigned i = 0;; ++i) {
      (void)unlink(fresh.c_str());
      // Even rounds point at the door's directory, odd ones at the other. The new link is made
      // under a spare name and renamed over the old one, which replaces it in one step, so the
      // path never goes missing between flips.
      if (symlink((i % 2 ? evil : safe).c_str(), fresh.c_str()) == 0)
        (void)rename(fresh.c_str(), link.c_str());
    }
  }
  // The flipper loops for ever, so it must be killed and reaped before the fixture deletes the
  // directory it works in. The checks in the loop below are EXPECTs, as an ASSERT would return
  // with it still running.
  const auto stop = [&] {
    kill(flipper, SIGKILL);
    waitpid(flipper, nullptr, 0);
  };
  // Waits up to five seconds for the first link.
  for (int i = 0; i < 5000 && !fs::exists(link); ++i) usleep(1000);
  const std::string at = (link / "c.sock").string();
  int taken = 0, in_theirs = 0;
  for (int attempt = 0; attempt < 400; ++attempt) {
    std::string error;
    const bool ok = host_console_socket_listen(at, false, error);
    struct stat st {};
    // Counted whether or not listening reported success, so a socket bound there and then given up
    // is caught too.
    in_theirs += lstat((evil / "c.sock").c_str(), &st) == 0 ? 1 : 0;
    if (ok) {
      ++taken;
      EXPECT_EQ(lstat((safe / "c.sock").c_str(), &st), 0);
    }
    host_console_socket_close();
    (void)unlink((evil / "c.sock").c_str());
    EXPECT_FALSE(fs::exists(safe / "c.sock"));  // removed from where it was bound
  }
  stop();
  EXPECT_EQ(in_theirs, 0);
  // Refusing every attempt would also keep the other directory empty; some attempts must have
  // succeeded for the result to mean anything.
  EXPECT_GT(taken, 0);
}

TEST_F(ConsoleSocket, AnotherUsersSocketAtThePathIsLeftAlone) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to give a socket to another user";
  // A sticky directory of the door's own passes the directory check, so the refusal comes from the
  // socket's owner.
  ASSERT_EQ(chmod(dir.c_str(), 01777), 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strcpy(addr.sun_path, path.c_str());
  const int theirs = socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_EQ(bind(theirs, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  close(theirs);  // not served: a stale socket of our own would be replaced
  ASSERT_EQ(lchown(path.c_str(), 65534, 65534), 0);
  std::string error;
  EXPECT_FALSE(host_console_socket_listen(path, false, error));
  EXPECT_NE(error.find("another user's socket"), std::string::npos) << error;
  struct stat st {};
  ASSERT_EQ(lstat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 65534u);
}

TEST_F(ConsoleSocket, OneClientAtATimeWithKeysAndSize) {
  std::string error;
  ASSERT_TRUE(host_console_socket_listen(path, true, error)) << error;
  std::deque<std::uint8_t> keys;
  const int first = connect_client();
  ASSERT_GE(first, 0);
  ASSERT_TRUE(poll_until(keys, [] { return host_console_socket_attached(); }));
  const auto hello = receive(first);
  EXPECT_EQ(hello.first, console_msg::hello);
  EXPECT_EQ(hello.second, std::string("\x01\x01", 2));  // version 1, the plain renderer

  // Connecting still works, because the refusal is a message sent when the door next polls.
  const int second = connect_client();
  ASSERT_GE(second, 0);
  (void)host_console_socket_poll(keys);
  const auto refused = receive(second);
  EXPECT_EQ(refused.first, console_msg::refused);
  EXPECT_EQ(refused.second, "vorla-console: another sysop console is attached to this door");

  send_message(first, console_msg::size, size_payload(40, 100));
  ASSERT_TRUE(poll_until(keys, [] { return host_console_socket_rows() == 40; }));
  EXPECT_EQ(host_console_socket_columns(), 100);
  // The escape ends before q, which is no hex digit, so the three bytes are 0, 0x44 and q.
  send_message(first, console_msg::keys, std::string("\0\x44q", 3));
  ASSERT_TRUE(poll_until(keys, [&] { return keys.size() == 3; }));
  EXPECT_EQ(keys, (std::deque<std::uint8_t>{0, 0x44, 'q'}));

  // The first frame after an attach carries every row.
  std::vector<host_cell> cells(25 * 80);
  // No row is flagged, so the 25 rows received below are due to the attach alone.
  std::vector<bool> dirty(25, false);
  host_screen_view view;
  view.cells = cells.data();
  view.dirty = &dirty;
  host_console_socket_draw(view);
  const auto frame = receive(first);
  ASSERT_EQ(frame.first, console_msg::frame);
  host_console_frame f;
  ASSERT_TRUE(host_console_decode_frame(frame.second, f));
  EXPECT_EQ(f.changed_rows.size(), 25u);

  // Detaching leaves the door serving; the next client is taken.
  close(first);
  // The first client was the first one stored; it is dropped because it has just been closed.
  clients.erase(clients.begin());
  ASSERT_TRUE(poll_until(keys, [] { return !host_console_socket_attached(); }));
  host_console_socket_draw(view);  // nobody to send to: nothing happens
  const int third = connect_client();
  ASSERT_GE(third, 0);
  ASSERT_TRUE(poll_until(keys, [] { return host_console_socket_attached(); }));
  EXPECT_EQ(receive(third).first, console_msg::hello);
}

TEST_F(ConsoleSocket, AClientThatFallsBehindNeverHoldsTheDoor) {
  std::string error;
  ASSERT_TRUE(host_console_socket_listen(path, false, error)) << error;
  std::deque<std::uint8_t> keys;
  const int client = connect_client();
  ASSERT_TRUE(poll_until(keys, [] { return host_console_socket_attached(); }));
  send_message(client, console_msg::size, size_payload(25, 80));
  ASSERT_TRUE(poll_until(keys, [] { return host_console_socket_rows() == 25; }));
  (void)host_console_socket_poll(keys);  // the attach has been reported

  std::vector<host_cell> cells(25 * 80);
  std::vector<bool> dirty(25, true);
  host_screen_view view;
  view.cells = cells.data();
  view.dirty = &dirty;
  const auto started = std::chrono::steady_clock::now();
  // With every row flagged and nobody reading, the socket's buffer fills up; a draw that waited
  // for room would hang here.
  for (int i = 0; i < 2000; ++i) host_console_socket_draw(view);  // the client reads nothing
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(1));
  EXPECT_TRUE(host_console_socket_attached());

  // Once it has read everything, the door says the screen is to be drawn whole for it.
  char buf[65536];
  while (recv(client, buf, sizeof buf, MSG_DONTWAIT) > 0) {
  }
  bool redraw = false;
  for (int i = 0; i < 100 && !redraw; ++i) {
    // Emptied again before each poll, because the door may send more once there is room.
    while (recv(client, buf, sizeof buf, MSG_DONTWAIT) > 0) {
    }
    redraw = host_console_socket_poll(keys);
    usleep(10'000);
  }
  EXPECT_TRUE(redraw);
}

}  // namespace
}  // namespace vorla
