// SPDX-License-Identifier: MIT
/* The listing's anchor: the best a sender can do while it keeps the door's bound. It sends FILE
 * to its standard output (a Unix stream socket) in writes of 1,200 bytes, and before each write
 * waits until at most BOUND bytes are still unread: first by looking at the queue (SIOCOUTQ, which
 * on a Unix socket counts kernel memory, measured here per write) in a tight loop for up to 40 us,
 * then by sleeping in poll() for POLLOUT, with the send buffer sized so that POLLOUT means just that.
 *
 *   bench_hybrid_sender FILE [BOUND]     (BOUND default 2400) */
#include <fcntl.h>
#include <linux/sockios.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/mman.h>
#include <time.h>
#include <unistd.h>

enum { piece = 1200, look_ns = 40000 };

static long now_ns(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec * 1000000000L + t.tv_nsec;
}

static int queued(int fd) {
  int q = 0;
  return ioctl(fd, SIOCOUTQ, &q) == 0 ? q : 0;
}

int main(int argc, char **argv) {
  if (argc < 2) return 2;
  const int fd = 1, in = open(argv[1], O_RDONLY);
  const long bound = argc > 2 ? atol(argv[2]) : 2400;
  struct stat st;
  if (in < 0 || fstat(in, &st) != 0) return 1;
  const char *data = st.st_size ? mmap(NULL, (size_t)st.st_size, PROT_READ, MAP_PRIVATE, in, 0) : "";
  /* The kernel's memory for one write of `piece`, and for the bound in such writes. */
  if (write(fd, data, st.st_size < piece ? (size_t)st.st_size : piece) < 0) return 1;
  long sent = st.st_size < piece ? st.st_size : piece;
  const long per_piece = queued(fd) > 0 ? queued(fd) : piece;
  const long mark = (bound + piece - 1) / piece * per_piece;
  const int size = (int)(2 * (mark + 1)); /* the kernel keeps twice this; POLLOUT at a quarter */
  setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
  while (sent < st.st_size) {
    if (queued(fd) > mark) {
      const long until = now_ns() + look_ns;
      while (queued(fd) > mark && now_ns() < until) {
      }
      while (queued(fd) > mark) {
        struct pollfd p = {fd, POLLOUT, 0};
        poll(&p, 1, 1000);
      }
    }
    const long n = st.st_size - sent < piece ? st.st_size - sent : piece;
    const ssize_t put = write(fd, data + sent, (size_t)n);
    if (put <= 0) return 1;
    sent += put;
  }
  return 0;
}
