/*
 * Drains each piece in turn through one write call, sleeping in poll while the descriptor is full.
 */
#include "write_all.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>

namespace common::posix {

bool write_all(int fd, std::initializer_list<std::string_view> pieces, WriteFunction write_function) {
  if (write_function == nullptr) write_function = &::write;
  for (std::string_view piece : pieces) {
    // An empty piece makes no call, so a result of 0 below always means no progress.
    while (!piece.empty()) {
      const ssize_t n = write_function(fd, piece.data(), piece.size());
      if (n > 0) {
        piece.remove_prefix(static_cast<std::size_t>(n));
      } else if (n < 0 && errno == EINTR) {
        continue;
      } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        pollfd p{fd, POLLOUT, 0};
        // The timeout is unlimited; a hang-up also ends the wait, and the next write reports its
        // error.
        if (::poll(&p, 1, -1) < 0 && errno != EINTR) return false;
      } else {
        if (n == 0) errno = EIO;  // nothing taken from a non-empty buffer
        return false;
      }
    }
  }
  return true;
}

}  // namespace common::posix
