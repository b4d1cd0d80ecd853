/*
 * Writes and sleeps that carry on after a signal; a write that fails for good returns false,
 * though part of the bytes may already be out.
 */
#include "io.h"

#include <poll.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>

namespace console::posix {

bool write_all(int fd, std::string_view bytes, WriteFunction write_function) {
  if (write_function == nullptr) write_function = &::write;
  while (!bytes.empty()) {
    const ssize_t n = write_function(fd, bytes.data(), bytes.size());
    if (n > 0) {
      bytes.remove_prefix(static_cast<size_t>(n));
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      // Waits without a time limit; an interrupted poll just leads back to the write.
      pollfd p{fd, POLLOUT, 0};
      if (poll(&p, 1, -1) < 0 && errno != EINTR) return false;
    } else {
      return false;  // write returning 0 for a non-empty buffer counts as failed
    }
  }
  return true;
}

void sleep_for_ms(int ms) {
  if (ms <= 0) return;
  timespec deadline{};
  clock_gettime(CLOCK_MONOTONIC, &deadline);
  deadline.tv_sec += ms / 1000;
  deadline.tv_nsec += static_cast<long>(ms % 1000) * 1000000L;
  // clock_nanosleep rejects tv_nsec of a second or more: 700 ms plus 600 ms carries into 1 s and
  // 300 ms.
  if (deadline.tv_nsec >= 1000000000L) {
    deadline.tv_nsec -= 1000000000L;
    ++deadline.tv_sec;
  }
  // The deadline is absolute, so restarting adds no time; the error is the return value, not
  // errno.
  while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &deadline, nullptr) == EINTR) {
  }
}

}  // namespace console::posix
