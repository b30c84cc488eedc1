// SPDX-License-Identifier: MIT
// The caller's line against real peers: socket pairs, ptys, TCP and Unix listeners.
#include "host/line.h"

#include <gtest/gtest.h>
#include <netinet/tcp.h>
#include <sys/ioctl.h>
#include <sys/stat.h>

#include <csignal>
#include <cstdio>
#include <thread>

#include "tests/unit/host/line_peer.h"

namespace vorla {
namespace {

using namespace std::string_literals;
using test::pty_pair;
using test::read_line;
using test::read_peer;
using test::socket_pair;
using test::write_line;
using test::write_peer;

// What the line sends first when telnet is on: WILL and DO BINARY, WILL ECHO, WILL
// SUPPRESS-GO-AHEAD, twelve bytes. Tests read exactly this many before looking at what follows.
const std::string telnet_opening = "\xff\xfb\x00\xff\xfd\x00\xff\xfb\x01\xff\xfb\x03"s;

// The line, its settings, the watched descriptors and the signal flags are state of the whole
// process, so each test resets them on both sides. TearDown also runs when an ASSERT has left the
// test early.
class Line : public ::testing::Test {
 protected:
  void SetUp() override { test::reset_host_line(); }
  void TearDown() override { test::reset_host_line(); }
};

// Follows one line through its whole life: open, data both ways, peer gone with bytes still
// unread, hung up, closed. The order of the checks matters, since the carrier holds until the last
// byte has been read.
TEST_F(Line, SocketHandedOverCarriesBytesBothWaysUntilThePeerLeaves) {
  socket_pair pair;
  ASSERT_TRUE(host_line_open(pair.port())) << host_line_error();
  EXPECT_TRUE(host_line_error().empty());
  EXPECT_FALSE(host_line_has_modem_signals());
  EXPECT_EQ(host_line_fd(), pair.door);
  // Five letters, a 255, CR and LF make 8; with telnet off the 255 goes out single.
  EXPECT_EQ(write_line("hello\xff\r\n"s), 8);
  EXPECT_EQ(read_peer(pair.peer, 8), "hello\xff\r\n"s);

  write_peer(pair.peer, "abc\r");
  EXPECT_TRUE(host_wait(1000));  // the line's descriptor is watched
  EXPECT_EQ(read_line(4), "abc\r");
  EXPECT_TRUE(host_line_carrier());

  write_peer(pair.peer, "last");
  close(pair.peer);
  // Keeps the destructor of the pair from closing the same descriptor number a second time.
  pair.peer = -1;
  EXPECT_TRUE(host_line_carrier()) << "bytes sent before the end are still there";
  EXPECT_EQ(read_line(4), "last");
  std::uint8_t buffer[16];
  // Hang-up is reported only now, after the four remaining bytes have been delivered.
  EXPECT_EQ(host_line_read(buffer, sizeof buffer), host_line_hung_up);
  EXPECT_FALSE(host_line_carrier());
  EXPECT_EQ(write_line("x"), host_line_hung_up);
  EXPECT_FALSE(host_wait(0)) << "a dead line no longer ends waits";
  // Hung up and closed are different states: the line counts as open until host_line_close.
  EXPECT_TRUE(host_line_is_open());
  host_line_close();
  EXPECT_FALSE(host_line_is_open());
  EXPECT_GE(fcntl(pair.door, F_GETFD), 0) << "a handed-over descriptor is not closed";
}

// Each refusal must name its reason, start with the port as given, and leave no line open. The
// descriptors are opened beforehand, so those cases fail for their kind and not for being closed.
TEST_F(Line, BadPortValuesAreRefusedWithAReason) {
  socket_pair datagram_pair;
  int datagrams[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0, datagrams), 0);
  int pipe_fds[2];
  ASSERT_EQ(pipe2(pipe_fds, O_CLOEXEC), 0);
  const std::string regular = ::testing::TempDir() + "line_regular_file";
  FILE* file = std::fopen(regular.c_str(), "w");
  ASSERT_NE(file, nullptr);
  struct bad_port {
    std::string port;
    // A part of the expected message, not the whole of it.
    std::string reason;
  };
  // The port numbers 0 and 65536 sit just outside the accepted range of 1 to 65535. The free TCP
  // port has no listener, hence the refused connection. /dev/null opens without trouble but is no
  // terminal, so it gets past the opening and fails the device check.
  const bad_port cases[] = {
      {"", "no port given"},
      {"fd:", "expected fd:N"},
      {"fd:3x", "expected fd:N"},
      {"fd:999", "descriptor 999 is not open"},
      {"fd:" + std::to_string(fileno(file)), "neither a socket nor a terminal"},
      {"fd:" + std::to_string(pipe_fds[0]), "neither a socket nor a terminal"},
      {"fd:" + std::to_string(datagrams[0]), "not a stream socket"},
      {"connect:127.0.0.1", "expected HOST:PORT"},
      {"connect:127.0.0.1:0", "expected HOST:PORT"},
      {"connect:127.0.0.1:65536", "expected HOST:PORT"},
      {"connect:127.0.0.1:" + std::to_string(test::free_tcp_port()), "Connection refused"},
      {"connect:unix:", "Unix socket path"},
      {"connect:unix:/nonexistent/socket", "No such file"},
      {"listen:127.0.0.1:x", "expected ADDRESS:PORT"},
      {"/nonexistent/ttyS0", "cannot open /nonexistent/ttyS0"},
      {"/dev/null", "is not a terminal device"},
  };
  for (const bad_port& c : cases) {
    EXPECT_FALSE(host_line_open(c.port)) << c.port;
    EXPECT_NE(host_line_error().find(c.reason), std::string::npos)
        << c.port << ": " << host_line_error();
    // Searching backwards from position 0 can match only at the very start, so this tests for a
    // prefix.
    EXPECT_EQ(host_line_error().rfind("port " + c.port + ": ", 0), 0u) << host_line_error();
    EXPECT_FALSE(host_line_is_open());
  }
  std::fclose(file);
  close(pipe_fds[0]);
  close(pipe_fds[1]);
  close(datagrams[0]);
  close(datagrams[1]);
}

// One pair serves all three attempts, so a refused setting must leave the handed-over descriptor
// usable for the next open.
TEST_F(Line, BadTelnetAndCharsetSettingsAreRefused) {
  socket_pair pair;
  host_settings_set("telnet", "maybe");
  EXPECT_FALSE(host_line_open(pair.port()));
  EXPECT_EQ(host_line_error(), "telnet must be on or off, not \"maybe\"");
  // Upper case is accepted: the next error is about the charset, so telnet got through.
  host_settings_set("telnet", "OFF");
  host_settings_set("charset", "latin1");
  EXPECT_FALSE(host_line_open(pair.port()));
  EXPECT_EQ(host_line_error(), "charset must be cp437 or utf8, not \"latin1\"");
  host_settings_set("charset", "UTF8");
  EXPECT_TRUE(host_line_open(pair.port())) << host_line_error();
}

TEST_F(Line, PtyDeviceIsRawWithItsSpeedAndFormatKeptAndRestoredAtClose) {
  pty_pair pty;
  ASSERT_FALSE(pty.slave_path.empty());
  // The sysop's settings: 2400 bit/s, seven bits even parity (a pty keeps eight), cooked.
  const int setup = open(pty.slave_path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  // This second descriptor stays open to the end, so the test can read the terminal's modes
  // before, during and after the line's use of it.
  ASSERT_GE(setup, 0);
  termios before{};
  ASSERT_EQ(tcgetattr(setup, &before), 0);
  cfsetispeed(&before, B2400);
  cfsetospeed(&before, B2400);
  before.c_cflag = (before.c_cflag & ~CSIZE) | CS7 | PARENB;
  before.c_lflag |= ICANON | ECHO | ISIG;
  before.c_iflag |= IXON | ICRNL;
  before.c_oflag |= OPOST | ONLCR;
  ASSERT_EQ(tcsetattr(setup, TCSANOW, &before), 0);
  // Reads back what the pty really took, because it may not keep every requested bit; the
  // comparisons below are against these values.
  ASSERT_EQ(tcgetattr(setup, &before), 0);

  ASSERT_TRUE(host_line_open(pty.slave_path)) << host_line_error();
  EXPECT_FALSE(host_line_has_modem_signals()) << "a pty has no modem lines";
  termios raw{};
  ASSERT_EQ(tcgetattr(setup, &raw), 0);
  EXPECT_EQ(raw.c_lflag & (ICANON | ECHO | ISIG | IEXTEN), 0u);
  EXPECT_EQ(raw.c_iflag & (IXON | IXOFF | ICRNL | ISTRIP), 0u) << "Ctrl-S must reach the door";
  EXPECT_EQ(raw.c_oflag & OPOST, 0u);
  EXPECT_EQ(cfgetospeed(&raw), B2400);
  // The bits for character size, parity and stop bits, which raw mode must leave alone.
  constexpr tcflag_t format = CSIZE | PARENB | PARODD | CSTOPB;
  EXPECT_EQ(raw.c_cflag & format, before.c_cflag & format);

  // With OPOST and ONLCR still in force the newline would arrive as CR LF, making nine bytes out
  // of eight.
  EXPECT_EQ(write_line("one\ntwo\x13"), 8);
  EXPECT_EQ(read_peer(pty.master, 8), "one\ntwo\x13") << "no output processing";
  // In the cooked modes set above, Ctrl-S would stop output, Ctrl-C would raise a signal and CR
  // would turn into LF; raw, all four bytes reach the door as typed.
  write_peer(pty.master, "\x13\x03q\r");
  EXPECT_EQ(read_line(4), "\x13\x03q\r");

  host_line_close();
  termios after{};
  ASSERT_EQ(tcgetattr(setup, &after), 0);
  // All four flag words must match, not just the bits that the test had switched on.
  EXPECT_EQ(after.c_lflag, before.c_lflag);
  EXPECT_EQ(after.c_iflag, before.c_iflag);
  EXPECT_EQ(after.c_oflag, before.c_oflag);
  EXPECT_EQ(after.c_cflag, before.c_cflag);
  close(setup);
}

TEST_F(Line, ClosingThePtyMasterIsAHangUp) {
  pty_pair pty;
  ASSERT_TRUE(host_line_open(pty.slave_path)) << host_line_error();
  EXPECT_TRUE(host_line_carrier());
  pty.close_master();
  // Carrier is asked before any read, so the loss must be noticed without a read failing first.
  EXPECT_FALSE(host_line_carrier());
  std::uint8_t buffer[8];
  EXPECT_EQ(host_line_read(buffer, sizeof buffer), host_line_hung_up);
  EXPECT_EQ(write_line("gone"), host_line_hung_up);
}

// Runs `body` with descriptors 0 and 1 on the pty's slave, as a host runs a door.
template <typename Body>
void with_stdio_on(const pty_pair& pty, Body body) {
  // Copies of the real standard input and output, to be put back once the body is done.
  const int saved_in = dup(STDIN_FILENO);
  const int saved_out = dup(STDOUT_FILENO);
  // Output still buffered for the real stdout would otherwise come out on the pty.
  std::fflush(stdout);
  const int slave = open(pty.slave_path.c_str(), O_RDWR | O_NOCTTY);
  dup2(slave, STDIN_FILENO);
  dup2(slave, STDOUT_FILENO);
  // Leaves 0 and 1 as the only descriptors opened here on the slave; a third would hold off the
  // hang-up that some bodies wait for.
  close(slave);
  // A failing ASSERT returns from the body only, so the lines below still restore the descriptors.
  body();
  dup2(saved_in, STDIN_FILENO);
  dup2(saved_out, STDOUT_FILENO);
  close(saved_in);
  close(saved_out);
}

TEST_F(Line, StdioOnACookedPtyEchoesNothingAndIsRestored) {
  pty_pair pty;
  termios cooked{};
  with_stdio_on(pty, [&] {
    ASSERT_EQ(tcgetattr(STDIN_FILENO, &cooked), 0);
    // Checks the premise: without echo at the start, the silence tested below would prove nothing.
    ASSERT_NE(cooked.c_lflag & ECHO, 0u);
    ASSERT_TRUE(host_line_open("stdio")) << host_line_error();
    write_peer(pty.master, "typed\r");
    EXPECT_EQ(read_line(6), "typed\r");
    pollfd p{pty.master, POLLIN, 0};
    // A poll result of 0 means that nothing waits on the master, so neither the terminal nor the
    // door sent the typed bytes back.
    EXPECT_EQ(poll(&p, 1, 0), 0) << "the terminal echoed what the caller typed";
    EXPECT_EQ(write_line("shown\n"), 6);
    EXPECT_EQ(read_peer(pty.master, 6), "shown\n");
    host_line_close();
    termios after{};
    // Standard input is still open on the pty after the close, so its modes can be read through
    // it.
    ASSERT_EQ(tcgetattr(STDIN_FILENO, &after), 0);
    EXPECT_EQ(after.c_lflag, cooked.c_lflag);
    EXPECT_EQ(after.c_oflag, cooked.c_oflag);
    EXPECT_EQ(after.c_iflag, cooked.c_iflag);
  });
}

// Two kinds of line, one call: on a terminal the door's standard descriptors move to /dev/null and
// the modes come back; on a socket the connection is shut down while its descriptors stay open.
TEST_F(Line, HangUpNowLetsAStdioPtyCallerGoWithItsModesBackAndShutsASocketDown) {
  pty_pair pty;
  termios cooked{};
  // On Linux the master reports the modes of the slave side, so they can be read again later when
  // no slave descriptor is left.
  ASSERT_EQ(tcgetattr(pty.master, &cooked), 0);
  const int saved_err = dup(STDERR_FILENO);
  with_stdio_on(pty, [&] {
    dup2(STDOUT_FILENO, STDERR_FILENO);  // the host gave the door the pty as standard error too
    ASSERT_TRUE(host_line_open("stdio")) << host_line_error();
    host_line_hang_up_now();
    // The word struct is needed because the function stat hides the type of the same name.
    struct stat in{}, err{}, null{};
    ASSERT_EQ(stat("/dev/null", &null), 0);
    ASSERT_EQ(fstat(STDIN_FILENO, &in), 0);
    ASSERT_EQ(fstat(STDERR_FILENO, &err), 0);
    // The real standard error returns before the checks, so that a failure message is not lost in
    // /dev/null.
    dup2(saved_err, STDERR_FILENO);
    // The device number tells which character device a descriptor is on, so equal numbers mean
    // /dev/null.
    EXPECT_EQ(in.st_rdev, null.st_rdev);
    EXPECT_EQ(err.st_rdev, null.st_rdev);
    pollfd p{pty.master, POLLIN, 0};
    ASSERT_EQ(poll(&p, 1, 1000), 1);
    // The master sees POLLHUP only when the last slave descriptor is gone, so this also covers
    // standard output, which is not compared above.
    EXPECT_NE(p.revents & POLLHUP, 0) << "a descriptor of the door is still on the pty";
    termios after{};
    ASSERT_EQ(tcgetattr(pty.master, &after), 0);
    EXPECT_EQ(after.c_lflag, cooked.c_lflag);
    host_line_close();
  });
  close(saved_err);

  socket_pair pair;
  ASSERT_TRUE(host_line_open(pair.port())) << host_line_error();
  host_line_hang_up_now();
  char byte = 0;
  // A result of 0 is end of stream.
  EXPECT_EQ(recv(pair.peer, &byte, 1, MSG_DONTWAIT), 0);  // this process still holds both ends
  host_line_close();
  host_line_hang_up_now();  // no line: nothing
}

// Two child processes open the terminal raw and end without closing the line, one by a normal exit
// and one by a crash; the parent then looks at the modes they left behind.
TEST_F(Line, ExitAndCrashPutTheTerminalBack) {
  pty_pair pty;
  termios cooked{};
  {
    const int slave = open(pty.slave_path.c_str(), O_RDWR | O_NOCTTY);
    ASSERT_EQ(tcgetattr(slave, &cooked), 0);
    close(slave);
  }
  // Opens the slave anew at each call, since the parent holds no descriptor on it between the
  // checks.
  const auto lflag_now = [&] {
    const int slave = open(pty.slave_path.c_str(), O_RDWR | O_NOCTTY);
    termios now{};
    tcgetattr(slave, &now);
    close(slave);
    return now.c_lflag;
  };
  // The fast style forks from this point. The threadsafe style would run the test again from its
  // start, and the child would make a pty of its own.
  GTEST_FLAG_SET(death_test_style, "fast");  // the child must share this pty
  // std::_Exit(2) skips the exit handlers and keeps a failed open apart from the success code 0;
  // std::exit does run them, which is the path under test.
  EXPECT_EXIT(
      {
        if (!host_line_open(pty.slave_path)) std::_Exit(2);
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "");
  EXPECT_EQ(lflag_now(), cooked.c_lflag) << "exit left the terminal raw";
  // The child must print the message on standard error and end with status 99, rather than be
  // killed by the signal.
  EXPECT_EXIT(
      {
        if (!host_line_open(pty.slave_path)) std::_Exit(2);
        std::raise(SIGSEGV);
      },
      ::testing::ExitedWithCode(99), "crashed on signal 11");
  EXPECT_EQ(lflag_now(), cooked.c_lflag) << "a crash left the terminal raw";
}

// Opening a listening line returns with a caller connected, so the caller has to run in a thread
// of its own.
TEST_F(Line, ListenAcceptsOneCallerAndSpeaksTelnetByDefault) {
  const int port = test::free_tcp_port();
  std::string opening;
  std::thread caller([&] {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The thread may be ahead of the listener, so it tries up to 100 times, 20 ms apart, about two
    // seconds in all.
    for (int tries = 0; tries < 100; ++tries) {
      if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) break;
      usleep(20'000);
    }
    opening = read_peer(fd, telnet_opening.size());
    // Debian's telnet agrees, then sends Enter as CR NUL and a 255 doubled.
    write_peer(fd, "\xff\xfd\x01\xff\xfd\x03\xff\xfd\x00\xff\xfb\x00" "G\r\0\xff\xff"s);
    read_peer(fd, 1, 2000);  // until the door hangs up
    close(fd);
  });
  ASSERT_TRUE(host_line_open("listen:127.0.0.1:" + std::to_string(port))) << host_line_error();
  // Of the bytes sent, the four agreements vanish, CR NUL becomes CR and the doubled 255 becomes
  // one: three bytes are left.
  EXPECT_EQ(read_line(3), "G\r\xff"s);
  // The result counts the door's bytes: 1, although telnet puts two on the line.
  EXPECT_EQ(write_line("\xff"s), 1);
  host_line_dtr_low();
  // The thread writes opening, so it may be read only after the join.
  caller.join();
  EXPECT_EQ(opening, telnet_opening);
  EXPECT_FALSE(host_line_carrier());
}

TEST_F(Line, TelnetOnAHandedOverSocket) {
  socket_pair pair;
  host_settings_set("telnet", "on");
  ASSERT_TRUE(host_line_open(pair.port())) << host_line_error();
  EXPECT_EQ(read_peer(pair.peer, telnet_opening.size()), telnet_opening);
  // A request the door does not take is refused; the data around it comes through.
  write_peer(pair.peer, "a\xff\xfb\x18" "b\r\n"s);
  // The request in the middle disappears and CR LF is reduced to CR.
  EXPECT_EQ(read_line(3), "ab\r");
  // IAC DONT with the same option number 0x18 answers the peer's WILL.
  EXPECT_EQ(read_peer(pair.peer, 3), "\xff\xfe\x18"s);
  EXPECT_EQ(write_line("\xff=IAC"s), 5);
  // Five bytes from the door are six on the line, as the 255 is doubled.
  EXPECT_EQ(read_peer(pair.peer, 6), "\xff\xff=IAC"s);
}

TEST_F(Line, TelnetIsOffUnlessSetExceptOnListen) {
  socket_pair pair;
  ASSERT_TRUE(host_line_open(pair.port()));
  EXPECT_EQ(write_line("\xff"s), 1);
  // Asks for two bytes though one is expected: a doubled 255 would show, and otherwise the read
  // ends after 100 ms of silence.
  EXPECT_EQ(read_peer(pair.peer, 2, 100), "\xff"s);
}

TEST_F(Line, ConnectsToTcpAndUnixHosts) {
  // TCP: the kernel completes the connection before the test accepts it.
  const int tcp = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // The port is left at 0, so the kernel picks a free one and getsockname tells which.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(tcp, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(listen(tcp, 1), 0);
  socklen_t length = sizeof address;
  getsockname(tcp, reinterpret_cast<sockaddr*>(&address), &length);
  ASSERT_TRUE(host_line_open("connect:127.0.0.1:" + std::to_string(ntohs(address.sin_port))))
      << host_line_error();
  // No thread is needed here: the finished connection waits in the backlog until it is accepted.
  int host = accept(tcp, nullptr, nullptr);
  EXPECT_EQ(write_line("tcp"), 3);
  EXPECT_EQ(read_peer(host, 3), "tcp");
  write_peer(host, "back");
  EXPECT_EQ(read_line(4), "back");
  close(host);
  close(tcp);

  const std::string path = ::testing::TempDir() + "line_test.sock";
  // A socket file left by an earlier run would make bind fail.
  unlink(path.c_str());
  const int unix_listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un unix_address{};
  unix_address.sun_family = AF_UNIX;
  std::snprintf(unix_address.sun_path, sizeof unix_address.sun_path, "%s", path.c_str());
  ASSERT_EQ(bind(unix_listener, reinterpret_cast<sockaddr*>(&unix_address), sizeof unix_address),
            0);
  ASSERT_EQ(listen(unix_listener, 1), 0);
  // There is no host_line_close in between: this open takes the place of the TCP line, whose peer
  // has already left.
  ASSERT_TRUE(host_line_open("connect:unix:" + path)) << host_line_error();
  host = accept(unix_listener, nullptr, nullptr);
  EXPECT_EQ(write_line("unix"), 4);
  EXPECT_EQ(read_peer(host, 4), "unix");
  const int door_fd = host_line_fd();
  host_line_close();
  // F_GETFD fails on a closed descriptor. A descriptor handed over as fd:N, by contrast, stays
  // open.
  EXPECT_LT(fcntl(door_fd, F_GETFD), 0) << "a connection the line made is closed with it";
  EXPECT_EQ(read_peer(host, 1, 200), "");
  close(host);
  close(unix_listener);
  unlink(path.c_str());
}

TEST_F(Line, Utf8CharsetEncodesOutputAndDecodesInput) {
  socket_pair pair;
  host_settings_set("charset", "utf8");
  ASSERT_TRUE(host_line_open(pair.port()));
  std::string upper;
  for (int b = 0x80; b <= 0xFF; ++b) upper += static_cast<char>(b);
  // The count is in door bytes, 4 for the escape sequence and 128 for the upper half, however many
  // UTF-8 bytes they become.
  EXPECT_EQ(write_line("\x1b[0m" + upper), 4 + 128);
  // The wanted size is far beyond what comes, so the read ends after 300 ms of silence.
  const std::string sent = read_peer(pair.peer, 1 << 20, 300);
  // Four bytes of escape sequence and three letters of two bytes each make ten; the letters are
  // 0x80, 0x81 and 0x82.
  EXPECT_EQ(sent.substr(0, 10), "\x1b[0m\xc3\x87\xc3\xbc\xc3\xa9"s);  // ESC [ 0 m, then Ç ü é
  write_peer(pair.peer, sent);
  // The line's own output comes back as input and must decode to the very bytes the door wrote.
  EXPECT_EQ(read_line(4 + 128), "\x1b[0m" + upper);
}

// Fills the pty until it takes no more, which may cut a three-byte character in the middle. A
// character counted as taken must still arrive whole, and ahead of anything written later.
TEST_F(Line, AByteSentInPartIsFinishedFirst) {
  pty_pair pty;  // a pty takes part of a write when it is nearly full
  host_settings_set("charset", "utf8");
  ASSERT_TRUE(host_line_open(pty.slave_path));
  const std::string boxes(1000, '\xc4');  // three line bytes each
  long taken = 0;
  for (int rounds = 0; rounds < 10'000; ++rounds) {
    const int n = write_line(boxes);
    ASSERT_GE(n, 0);
    // Zero means that no room is left, not an error; hang-up is negative and was ruled out just
    // before.
    if (n == 0) break;
    taken += n;
  }
  // Empties the pty without knowing how much got through: the read stops after 200 ms of silence.
  std::string received = read_peer(pty.master, 1 << 20, 200);
  EXPECT_EQ(write_line("A"), 1);
  // Waits for exactly what is still owed. With 1365 boxes taken, the total is 3 * 1365 + 1 = 4096
  // bytes, less those already received.
  received += read_peer(pty.master, static_cast<std::size_t>(taken) * 3 + 1 - received.size());
  ASSERT_EQ(received.size(), static_cast<std::size_t>(taken) * 3 + 1);
  // Checks every group of three, so a byte lost or repeated anywhere would shift the rest and
  // fail.
  for (long i = 0; i < taken; ++i) {
    ASSERT_EQ(received.compare(static_cast<std::size_t>(i) * 3, 3, "\xe2\x94\x80"), 0) << i;
  }
  EXPECT_EQ(received.back(), 'A');
}

TEST_F(Line, OutputQueueCountsWhatTheUnixPeerHasNotRead) {
  socket_pair pair;
  ASSERT_TRUE(host_line_open(pair.port()));
  EXPECT_EQ(host_line_outq(), 0);
  const std::string piece(255, 'x');
  long total = 0;
  for (int i = 0; i < 8; ++i) total += write_line(piece);
  EXPECT_EQ(total, 8 * 255);
  // Nothing has been read yet, so all 2040 bytes count as queued.
  EXPECT_EQ(host_line_outq(), 8 * 255);
  EXPECT_EQ(read_peer(pair.peer, 3 * 255).size(), 3u * 255);
  // Reading 765 of the 2040 leaves 1275: the count follows the peer's reading byte for byte.
  EXPECT_EQ(host_line_outq(), 5 * 255);
  // Until the line refuses more: the count follows what was taken.
  for (int n = write_line(piece); n > 0; n = write_line(piece)) total += n;
  // Partly taken writes count only with their accepted part, which is why total adds the results
  // and not the piece size.
  EXPECT_EQ(host_line_outq(), total - 3 * 255);
  read_peer(pair.peer, static_cast<std::size_t>(total - 3 * 255));
  EXPECT_EQ(host_line_outq(), 0);
}

TEST_F(Line, OutputQueueOverTcpAndWaitingForRoom) {
  const int tcp = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(tcp, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(listen(tcp, 1), 0);
  socklen_t length = sizeof address;
  getsockname(tcp, reinterpret_cast<sockaddr*>(&address), &length);
  ASSERT_TRUE(host_line_open("connect:127.0.0.1:" + std::to_string(ntohs(address.sin_port))));
  const int host = accept(tcp, nullptr, nullptr);
  const std::string piece(4096, 'y');
  long total = 0;
  // Writes until the line takes nothing, so both kernel buffers are full; the round limit only
  // keeps a fault from looping forever.
  for (int rounds = 0; rounds < 100'000; ++rounds) {
    const int n = write_line(piece);
    if (n <= 0) break;
    total += n;
  }
  EXPECT_GT(host_line_outq(), 0) << "a peer that does not read leaves bytes queued";
  // Only an upper bound is checked: bytes already accepted by the peer's kernel need not count as
  // queued, though nobody has read them.
  EXPECT_LE(host_line_outq(), total);
  host_line_watch_output(true);
  EXPECT_FALSE(host_wait(0)) << "no room: the wait does not end for output";
  // Reading everything proves that no byte counted as taken was lost, and it makes the room that
  // the next wait is to notice.
  EXPECT_EQ(read_peer(host, static_cast<std::size_t>(total)).size(),
            static_cast<std::size_t>(total));
  EXPECT_TRUE(host_wait(1000)) << "room again ends the wait";
  host_line_watch_output(false);
  // There is room now, so a wait still watching output would end at once; false shows that the
  // watch is off.
  EXPECT_FALSE(host_wait(0));
  // TCP acknowledgements may lag behind the reading, so the queue gets up to two seconds to run
  // empty.
  for (int waited = 0; host_line_outq() > 0 && waited < 2000; waited += 10) usleep(10'000);
  EXPECT_EQ(host_line_outq(), 0);
  close(host);
  close(tcp);
}

// A listening TCP socket on 127.0.0.1 and its port.
struct tcp_listener {
  // Created by the member initializer, so the socket exists before the constructor's body binds
  // it.
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // Stays 0 unless bind, listen and getsockname all succeed; the test asserts on that before it
  // uses the listener.
  int port = 0;
  tcp_listener() {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        listen(fd, 4) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
      port = ntohs(address.sin_port);
    }
  }
  ~tcp_listener() { close(fd); }
  // A connection to the listener, from a fresh socket.
  int call() const {
    // The descriptor returned belongs to the caller, who must close it; after 100 failed tries it
    // is closed here and the result is -1.
    const int c = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    for (int tries = 0; tries < 100; ++tries) {
      if (connect(c, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) return c;
      usleep(20'000);
    }
    close(c);
    return -1;
  }
};

// The TCP options that matter to a caller, as the kernel reports them.
struct tcp_options {
  // A failed getsockopt leaves the -1 in place, so an option that could not be read fails the
  // checks instead of passing as 0.
  int nodelay = -1, keepalive = -1, idle = -1, interval = -1, count = -1;
  unsigned user_timeout = 0;
};

tcp_options options_of(int fd) {
  tcp_options o;
  // getsockopt takes the buffer size in this variable and writes the length back; the int options
  // can share it.
  socklen_t n = sizeof(int);
  getsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &o.nodelay, &n);
  getsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &o.keepalive, &n);
  getsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &o.idle, &n);
  getsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &o.interval, &n);
  getsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &o.count, &n);
  socklen_t u = sizeof o.user_timeout;
  getsockopt(fd, IPPROTO_TCP, TCP_USER_TIMEOUT, &o.user_timeout, &u);
  return o;
}

void expect_tuned(int fd, const std::string& transport) {
  const tcp_options o = options_of(fd);
  EXPECT_EQ(o.nodelay, 1) << transport;
  EXPECT_EQ(o.keepalive, 1) << transport;
  // A vanished peer is found within minutes, not the kernel's default two hours and more.
  EXPECT_GT(o.idle, 0) << transport;
  // The longest silence before keepalive gives up, in seconds: 60 idle and 6 probes 10 apart, for
  // example, would give 120, within the 300 allowed.
  EXPECT_LE(o.idle + o.interval * o.count, 300) << transport;
  // TCP_USER_TIMEOUT is in milliseconds and the idle time in seconds, hence the factor 1000. The
  // timeout may not be shorter than the idle time.
  EXPECT_GE(o.user_timeout, 1000u * static_cast<unsigned>(o.idle)) << transport;
  EXPECT_LE(o.user_timeout, 300'000u) << transport;
}

// Goes through the ways a TCP connection can become the line, and checks the options on the socket
// itself each time. The blocks close their line before the next one opens.
TEST_F(Line, EveryTcpTransportGetsNoDelayKeepaliveAndAUserTimeout) {
  const tcp_listener host;
  ASSERT_GT(host.port, 0);
  {  // connect:
    ASSERT_TRUE(host_line_open("connect:127.0.0.1:" + std::to_string(host.port)));
    const int peer = accept(host.fd, nullptr, nullptr);
    expect_tuned(host_line_fd(), "connect:");
    host_line_close();
    close(peer);
  }
  {  // listen:
    const int port = test::free_tcp_port();
    // Written by the thread and read only after the join.
    int caller = -1;
    std::thread call([&] {
      const int c = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_in address{};
      address.sin_family = AF_INET;
      address.sin_port = htons(static_cast<std::uint16_t>(port));
      address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      for (int tries = 0; tries < 100; ++tries) {
        if (connect(c, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) break;
        usleep(20'000);
      }
      caller = c;
    });
    ASSERT_TRUE(host_line_open("listen:127.0.0.1:" + std::to_string(port))) << host_line_error();
    call.join();
    expect_tuned(host_line_fd(), "listen:");
    host_line_close();
    close(caller);
  }
  {  // fd:N, a connection the host accepted
    // The connection completes against the listener's backlog, so call returns before anyone
    // accepts.
    const int caller = host.call();
    const int handed = accept(host.fd, nullptr, nullptr);
    ASSERT_TRUE(host_line_open("fd:" + std::to_string(handed)));
    expect_tuned(handed, "fd:N");
    host_line_close();
    // The line does not close a handed-over descriptor, so the test does.
    close(handed);
    close(caller);
  }
  {  // stdio on a TCP connection, standard input and output put back afterwards
    const int caller = host.call();
    const int handed = accept(host.fd, nullptr, nullptr);
    const int saved_in = dup(STDIN_FILENO), saved_out = dup(STDOUT_FILENO);
    std::fflush(stdout);
    dup2(handed, STDIN_FILENO);
    dup2(handed, STDOUT_FILENO);
    // The result is kept and asserted later: an ASSERT here would leave the test with its standard
    // descriptors still on the socket, and the message would go there too.
    const bool opened = host_line_open("stdio");
    const tcp_options in = options_of(STDIN_FILENO);
    host_line_close();
    dup2(saved_in, STDIN_FILENO);
    dup2(saved_out, STDOUT_FILENO);
    close(saved_in);
    close(saved_out);
    ASSERT_TRUE(opened);
    EXPECT_EQ(in.nodelay, 1) << "stdio";
    // The options belong to the socket and not to one descriptor, so they are still visible
    // through handed after standard input was put back.
    expect_tuned(handed, "stdio");
    close(handed);
    close(caller);
  }
  {  // a Unix socket has no such options and opens as before
    socket_pair pair;
    ASSERT_TRUE(host_line_open(pair.port()));
    EXPECT_EQ(write_line("ok"), 2);
    EXPECT_EQ(read_peer(pair.peer, 2), "ok");
  }
}

TEST_F(Line, DiscardInputDropsWhatArrived) {
  socket_pair pair;
  host_settings_set("telnet", "on");
  ASSERT_TRUE(host_line_open(pair.port()));
  // Takes the opening out of the way, so that the next read shows only the answer to the request.
  read_peer(pair.peer, telnet_opening.size());
  write_peer(pair.peer, "typed ahead\xff\xfb\x18"s);
  // Dropped input still goes through the telnet layer: the text is lost, but WILL 0x18 gets its
  // DONT.
  host_line_discard_input();
  EXPECT_EQ(read_peer(pair.peer, 3), "\xff\xfe\x18"s) << "a request among dropped bytes is answered";
  std::uint8_t buffer[32];
  // Zero means open with nothing to read, as opposed to host_line_hung_up.
  EXPECT_EQ(host_line_read(buffer, sizeof buffer), 0);
  write_peer(pair.peer, "new");
  EXPECT_EQ(read_line(3), "new");
}

TEST_F(Line, DtrLowHangsUpALineWithoutModemSignals) {
  socket_pair pair;
  ASSERT_TRUE(host_line_open(pair.port()));
  host_line_dtr_low();
  EXPECT_FALSE(host_line_carrier());
  EXPECT_EQ(host_line_fd(), -1);
  char byte = 0;
  EXPECT_EQ(recv(pair.peer, &byte, 1, 0), 0) << "the caller's end sees the hang-up";
  // Raising DTR again does not bring the connection back; a new open is needed.
  host_line_dtr_high();
  EXPECT_FALSE(host_line_carrier());

  pty_pair pty;
  ASSERT_TRUE(host_line_open(pty.slave_path));
  host_line_dtr_low();
  pollfd p{pty.master, POLLIN, 0};
  // The test holds no slave descriptor of its own, so the hang-up depends on the line's alone.
  ASSERT_EQ(poll(&p, 1, 1000), 1);
  EXPECT_NE(p.revents & POLLHUP, 0) << "the last slave descriptor is closed";
}

TEST_F(Line, HangUpSignalsDropCarrier) {
  for (const int signal : {SIGTERM, SIGHUP, SIGPIPE}) {
    // The hang-up flag outlasts a line, so each signal starts from a reset.
    test::reset_host_line();
    socket_pair pair;
    ASSERT_TRUE(host_line_open(pair.port()));
    // Unread bytes do not delay this hang-up. When a peer leaves, the rest can still be read;
    // after a signal the next read reports hang-up at once.
    write_peer(pair.peer, "pending");
    EXPECT_TRUE(host_line_carrier());
    std::raise(signal);
    EXPECT_FALSE(host_line_carrier()) << signal;
    std::uint8_t buffer[16];
    EXPECT_EQ(host_line_read(buffer, sizeof buffer), host_line_hung_up) << signal;
    EXPECT_EQ(write_line("x"), host_line_hung_up) << signal;
  }
}

// While suspended, the line is lent to another program: the door neither reads, writes nor watches
// it, and the descriptors carry bare bytes in blocking mode. The test plays that program by using
// the descriptor directly.
TEST_F(Line, SuspendLendsTheRawDescriptorsAndResumeTakesThemBack) {
  const std::string path = ::testing::TempDir() + "line_suspend.sock";
  unlink(path.c_str());
  const int listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(listen(listener, 1), 0);
  host_settings_set("telnet", "on");
  ASSERT_TRUE(host_line_open("connect:unix:" + path));
  const int peer = accept(listener, nullptr, nullptr);
  EXPECT_EQ(read_peer(peer, telnet_opening.size()), telnet_opening);
  const int fd = host_line_fd();
  // The normal state, noted here because suspend has to undo it and resume has to set it again.
  EXPECT_NE(fcntl(fd, F_GETFL) & O_NONBLOCK, 0);

  host_line_suspend();
  EXPECT_TRUE(host_line_is_suspended());
  EXPECT_EQ(host_line_raw_descriptors().input, fd);
  EXPECT_EQ(host_line_raw_descriptors().output, fd);
  EXPECT_EQ(fcntl(fd, F_GETFL) & O_NONBLOCK, 0) << "a transfer program wants a blocking line";
  write_peer(peer, "\xff\xff" "for the child"s);
  EXPECT_FALSE(host_wait(0)) << "the door does not watch a lent line";
  std::uint8_t buffer[32];
  // A suspended line answers 0 and leaves the bytes alone; the direct read below still finds all
  // 15, the two 255s and 13 letters and spaces.
  EXPECT_EQ(host_line_read(buffer, sizeof buffer), 0);
  EXPECT_EQ(write_line("door"), 0);
  EXPECT_TRUE(host_line_carrier());
  EXPECT_EQ(read_peer(fd, 15), "\xff\xff" "for the child"s) << "raw, telnet untouched";
  write_peer(fd, "\xff");
  // One 255 arrives as one, since a write past the line is not doubled.
  EXPECT_EQ(read_peer(peer, 1), "\xff"s);

  host_line_resume();
  EXPECT_FALSE(host_line_is_suspended());
  EXPECT_NE(fcntl(fd, F_GETFL) & O_NONBLOCK, 0);
  write_peer(peer, "back\xff\xff"s);
  // The codec is back in the path: the doubled 255 is one again, making five bytes.
  EXPECT_EQ(read_line(5), "back\xff"s);
  close(peer);
  close(listener);
  unlink(path.c_str());
}

// Runs without the fixture, so it resets the settings itself at both ends.
TEST(LineComPorts, MapToDevicesBySettings) {
  host_settings_reset();
  EXPECT_EQ(host_com_device(1), "/dev/ttyS0");
  // Ports count from 1 and devices from 0, so port 8 is ttyS7; numbers outside 1 to 8 give an
  // empty string.
  EXPECT_EQ(host_com_device(8), "/dev/ttyS7");
  EXPECT_EQ(host_com_device(0), "");
  EXPECT_EQ(host_com_device(9), "");
  host_settings_set("com3", "/dev/ttyUSB0");
  EXPECT_EQ(host_com_device(3), "/dev/ttyUSB0");
  // Setting com3 changes that port alone; the others keep their default.
  EXPECT_EQ(host_com_device(2), "/dev/ttyS1");
  host_settings_reset();
}

}  // namespace
}  // namespace vorla
