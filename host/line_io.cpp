// SPDX-License-Identifier: MIT
// Reading and writing the caller's line, and what the kernel still holds for the caller.
#include <fcntl.h>
#include <linux/sockios.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>

#include "host/line.h"
#include "host/line_internal.h"
#include "host/wait.h"

namespace vorla {
namespace {

constexpr std::size_t max_unix_pieces = 512;  // sends remembered before the oldest are checked
constexpr int max_discarded = 64 * 1024;      // bytes read and dropped by one discard of input
// Telnet answers kept for a peer that sends requests but does not read what it is sent; past
// this the answers are dropped, whole, so a negotiation flood cannot fill the door's memory.
constexpr std::size_t max_pending_replies = 16 * 1024;

bool transient(int error) { return error == EAGAIN || error == EWOULDBLOCK || error == EINTR; }

// Bytes read from the line: a count, 0 when none are there now, -1 when the caller is gone.
int raw_read(std::uint8_t* buffer, int size) {
  ssize_t got = 0;
  if (line.in_kind == line_fd_kind::socket) {
    got = recv(line.in_fd, buffer, static_cast<std::size_t>(size), MSG_DONTWAIT);
  } else {
    if (!line.owns_fds) {
      // A descriptor shared with the host stays blocking; read only what is there.
      pollfd p{line.in_fd, POLLIN, 0};
      if (poll(&p, 1, 0) <= 0) return 0;
      if ((p.revents & POLLIN) == 0) return (p.revents & (POLLHUP | POLLERR | POLLNVAL)) ? -1 : 0;
    }
    got = read(line.in_fd, buffer, static_cast<std::size_t>(size));
  }
  if (got > 0) return static_cast<int>(got);
  if (got == 0) return -1;  // end of file: the caller's end is closed
  return transient(errno) ? 0 : -1;
}

// The kernel's size of a Unix socket send of `bytes`, measured once per size on a private pair.
int unix_kernel_size(int bytes) {
  int& known = line.unix_sizes[static_cast<std::size_t>(bytes)];
  if (known > 0) return known;
  known = bytes;
  if (line.probe_fds[0] < 0 &&
      socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, line.probe_fds) != 0) {
    line.probe_fds[0] = line.probe_fds[1] = -1;
    return known;
  }
  static const std::array<char, line_max_piece> zeros{};
  if (send(line.probe_fds[0], zeros.data(), static_cast<std::size_t>(bytes), MSG_NOSIGNAL) ==
      bytes) {
    int queued = 0;
    if (ioctl(line.probe_fds[0], SIOCOUTQ, &queued) == 0 && queued >= bytes) known = queued;
  }
  std::array<char, line_max_piece> sink;
  while (recv(line.probe_fds[1], sink.data(), sink.size(), MSG_DONTWAIT) > 0) {
  }
  return known;
}

// The payload of the newest sends whose kernel sizes make up what the kernel still queues:
// the peer takes a Unix socket's sends whole, oldest first.
int unix_outq() {
  int queued = 0;
  if (ioctl(line.out_fd, SIOCOUTQ, &queued) != 0) return 0;
  long memory = 0;
  int bytes = 0;
  std::size_t still = 0;
  for (auto it = line.unix_sent.rbegin(); it != line.unix_sent.rend() && memory < queued; ++it) {
    memory += it->kernel_size;
    bytes += it->bytes;
    ++still;
  }
  while (line.unix_sent.size() > still) line.unix_sent.pop_front();
  return bytes;
}

void note_unix_send(int bytes) {
  line.unix_sent.push_back({bytes, unix_kernel_size(bytes)});
  if (line.unix_sent.size() > max_unix_pieces) unix_outq();
}

// Line bytes written: a count, 0 when the kernel takes none now, -1 when the caller is gone.
int raw_write(const void* data, int size) {
  size = std::min(size, line_max_piece);
  ssize_t put = 0;
  if (line.out_kind == line_fd_kind::socket) {
    put = send(line.out_fd, data, static_cast<std::size_t>(size), MSG_DONTWAIT | MSG_NOSIGNAL);
  } else if (line.owns_fds) {
    put = write(line.out_fd, data, static_cast<std::size_t>(size));
  } else {
    // A descriptor shared with the host is made non-blocking only for the moment of the write,
    // so the host never finds it changed.
    const int flags = fcntl(line.out_fd, F_GETFL);
    const bool toggle = flags >= 0 && (flags & O_NONBLOCK) == 0;
    if (toggle) fcntl(line.out_fd, F_SETFL, flags | O_NONBLOCK);
    put = write(line.out_fd, data, static_cast<std::size_t>(size));
    const int error = errno;
    if (toggle) fcntl(line.out_fd, F_SETFL, flags);
    errno = error;
  }
  if (put >= 0) {
    if (line.unix_stream && put > 0) note_unix_send(static_cast<int>(put));
    return static_cast<int>(put);
  }
  return transient(errno) ? 0 : -1;
}

int take_pending_in(std::uint8_t* buffer, int size) {
  const int n = std::min(size, static_cast<int>(line.pending_in.size()));
  std::memcpy(buffer, line.pending_in.data(), static_cast<std::size_t>(n));
  line.pending_in.erase(0, static_cast<std::size_t>(n));
  return n;
}

// Queues the codec's protocol answers behind what is kept and sends what the kernel takes.
void send_replies() {
  if (line.codec.replies.empty()) return;
  bool sent = line_flush_pending();
  if (line.pending_out.size() + line.codec.replies.size() <= max_pending_replies) {
    line.pending_out += line.codec.replies;
    sent = sent && line_flush_pending();
  }
  line.codec.replies.clear();
  if (!sent) line_mark_hung_up();
}

// Hands the kernel kept bytes until it takes no more: false when the caller is gone.
bool flush_all_pending() {
  while (!line.pending_out.empty()) {
    const std::size_t before = line.pending_out.size();
    if (!line_flush_pending()) return false;
    if (line.pending_out.size() == before) break;
  }
  return true;
}

// Decodes `got` raw bytes into buffer (the rest into pending_in) and sends protocol answers.
int decode_into(const std::uint8_t* raw, int got, std::uint8_t* buffer, int size) {
  line.scratch.clear();
  line_codec_decode(line.codec, raw, static_cast<std::size_t>(got), line.scratch);
  send_replies();
  const int n = std::min(size, static_cast<int>(line.scratch.size()));
  std::memcpy(buffer, line.scratch.data(), static_cast<std::size_t>(n));
  line.pending_in.append(line.scratch, static_cast<std::size_t>(n));
  return n;
}

}  // namespace

bool line_flush_pending() {
  if (line.pending_out.empty()) return true;
  const int put = raw_write(line.pending_out.data(), static_cast<int>(line.pending_out.size()));
  if (put < 0) return false;
  line.pending_out.erase(0, static_cast<std::size_t>(put));
  return true;
}

void line_forget_sends() { line.unix_sent.clear(); }

int host_line_read(std::uint8_t* buffer, int size) {
  if (!line.open || line.suspended || size <= 0) return 0;
  if (line_gone()) return host_line_hung_up;
  if (!line.pending_in.empty()) return take_pending_in(buffer, size);
  std::array<std::uint8_t, line_max_piece> raw;
  // A character cut short before this read may add one byte to what the new bytes give.
  const int room = std::min(size - (line.codec.utf8_left > 0 ? 1 : 0), line_max_piece);
  const int got = raw_read(raw.data(), std::max(room, 1));
  if (got < 0) {
    line_mark_hung_up();
    return host_line_hung_up;
  }
  if (got == 0) return 0;
  if (!line.codec.telnet && !line.codec.utf8) {
    std::memcpy(buffer, raw.data(), static_cast<std::size_t>(got));
    return got;
  }
  const int n = decode_into(raw.data(), got, buffer, size);
  return line_gone() ? host_line_hung_up : n;
}

int host_line_write(const std::uint8_t* data, int size) {
  if (!line.open || line.suspended || size <= 0) return 0;
  if (line_gone()) return host_line_hung_up;
  if (!line_flush_pending()) {
    line_mark_hung_up();
    return host_line_hung_up;
  }
  if (!line.pending_out.empty()) return 0;
  if (!line_codec_encodes(line.codec)) {
    const int put = raw_write(data, size);
    if (put < 0) line_mark_hung_up();
    return put < 0 ? host_line_hung_up : put;
  }
  std::string& encoded = line.scratch;
  constexpr std::size_t longest = 4;  // line bytes of one door byte at most
  encoded.resize(line_max_piece + longest);
  std::size_t used = 0;
  for (int i = 0; i < size; ++i) {
    const line_form& form = line.codec.forms[data[i]];
    if (used + static_cast<std::size_t>(form.length) > line_max_piece) break;
    std::memcpy(encoded.data() + used, form.bytes.data(), form.bytes.size());
    used += static_cast<std::size_t>(form.length);
  }
  encoded.resize(used);
  const int put = raw_write(encoded.data(), static_cast<int>(encoded.size()));
  if (put < 0) {
    line_mark_hung_up();
    return host_line_hung_up;
  }
  int taken = 0;
  std::size_t sent = 0;
  while (sent < static_cast<std::size_t>(put)) {
    sent += static_cast<std::size_t>(line_codec_encoded_length(line.codec, data[taken++]));
  }
  // The rest of a door byte that went out only in part is sent before anything else.
  if (sent > static_cast<std::size_t>(put)) {
    line.pending_out.assign(encoded, static_cast<std::size_t>(put),
                            sent - static_cast<std::size_t>(put));
  }
  return taken;
}

int host_line_relay_read(std::string& out, int room) {
  if (!line.open || !line.relaying || room <= 0) return 0;
  if (line_gone()) return host_line_hung_up;
  std::array<std::uint8_t, line_max_piece> raw;
  const int got = raw_read(raw.data(), std::min(room, line_max_piece));
  if (got < 0) {
    line_mark_hung_up();
    return host_line_hung_up;
  }
  if (got == 0) return 0;
  line_codec_decode(line.codec, raw.data(), static_cast<std::size_t>(got), out);
  send_replies();
  return line_gone() ? host_line_hung_up : got;
}

int host_line_relay_write(const std::uint8_t* data, int size) {
  if (!line.open || !line.relaying) return 0;
  if (line_gone()) return host_line_hung_up;
  if (!flush_all_pending()) {
    line_mark_hung_up();
    return host_line_hung_up;
  }
  if (!line.pending_out.empty() || size <= 0) return 0;
  constexpr auto iac = static_cast<char>(0xFF);
  for (int i = 0; i < size; ++i) {
    const auto b = static_cast<char>(data[i]);
    line.pending_out += b;
    if (b == iac) line.pending_out += iac;  // a data byte 255 is IAC IAC on a telnet line
  }
  if (!flush_all_pending()) {
    line_mark_hung_up();
    return host_line_hung_up;
  }
  return size;
}

bool host_line_relay_waiting() { return line.open && line.relaying && !line.pending_out.empty(); }

void host_line_watch_output(bool on) {
  if (!line.open || line.out_fd < 0) return;
  const bool want = on && !line.hung && !line.suspended;
  if (want == line.output_watched) return;
  host_wait_watch_output(line.out_fd, want);
  line.output_watched = want;
}

int host_line_outq() {
  if (!line.open) return 0;
  const int kept = static_cast<int>(line.pending_out.size());
  if (line.out_fd < 0 || line.hung || line.suspended) return kept;
  int queued = 0;
  switch (line.out_kind) {
    case line_fd_kind::socket:
      if (line.unix_stream) return unix_outq() + kept;
      if (ioctl(line.out_fd, SIOCOUTQ, &queued) != 0) queued = 0;
      break;
    case line_fd_kind::tty:
      if (ioctl(line.out_fd, TIOCOUTQ, &queued) != 0) queued = 0;
      break;
    case line_fd_kind::fifo:  // a pipe's unread bytes, seen from either end
      if (ioctl(line.out_fd, FIONREAD, &queued) != 0) queued = 0;
      break;
    case line_fd_kind::other:
      break;
  }
  return std::max(queued, 0) + kept;
}

bool host_line_set_room_mark(int bytes, int piece) {
  if (!line.open || line.out_fd < 0 || line.hung || !line.unix_stream || bytes <= 0 || piece <= 0) {
    return false;
  }
  piece = std::min(piece, line_max_piece);
  // The kernel's memory for `bytes` in sends of `piece`; POLLOUT comes once a quarter of the
  // buffer or less is in use, and the buffer is twice what is asked for.
  const long pieces = (bytes + piece - 1) / piece;
  const long memory = pieces * unix_kernel_size(piece);
  const long ask = 2 * (memory + 1);
  if (ask > 1L << 24) return false;
  if (line.sndbuf_found < 0) {
    int found = 0;
    socklen_t length = sizeof found;
    if (getsockopt(line.out_fd, SOL_SOCKET, SO_SNDBUF, &found, &length) != 0) return false;
    line.sndbuf_found = found / 2;  // the kernel reports the doubled size it keeps
  }
  line.sndbuf_set = static_cast<int>(ask);
  if (line.suspended) return false;
  line_send_buffer(false);
  int kept = 0;
  socklen_t length = sizeof kept;
  // The kernel keeps a least size: a mark below its quarter cannot be told.
  return getsockopt(line.out_fd, SOL_SOCKET, SO_SNDBUF, &kept, &length) == 0 &&
         kept / 4 - 1 <= memory + memory / 8;
}

void line_send_buffer(bool found) {
  if (line.out_fd < 0 || line.hung || line.sndbuf_found < 0) return;
  const int size = found ? line.sndbuf_found : line.sndbuf_set;
  if (size > 0) (void)setsockopt(line.out_fd, SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
}

int host_line_bytes_per_byte() {
  constexpr int longest = 4;  // a door byte's longest line form (UTF-8, telnet)
  return line.open && line_codec_encodes(line.codec) ? longest : 1;
}

void host_line_discard_output() {
  if (!line.open || line.out_fd < 0 || line.suspended) return;
  if (line.out_kind == line_fd_kind::tty) tcflush(line.out_fd, TCOFLUSH);
}

void host_line_discard_input() {
  if (!line.open || line.in_fd < 0 || line.suspended) return;
  line.pending_in.clear();
  if (line.in_kind == line_fd_kind::tty && !line.codec.telnet) {
    tcflush(line.in_fd, TCIFLUSH);
    line_codec_forget_input(line.codec);
    return;
  }
  // Read through the codec, so that telnet commands among the dropped bytes are still answered.
  std::array<std::uint8_t, line_max_piece> dropped;
  for (int total = 0; total < max_discarded && !line_gone();) {
    const int got = raw_read(dropped.data(), static_cast<int>(dropped.size()));
    if (got < 0) line_mark_hung_up();
    if (got <= 0) break;
    if (line.codec.telnet) decode_into(dropped.data(), got, dropped.data(), 0);
    total += got;
  }
  line.pending_in.clear();
  line_codec_forget_input(line.codec);
}

}  // namespace vorla
