#include "file_calls.h"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <cerrno>

namespace updater::posix {
namespace {

// The pieces one pwritev takes at most: a new file's bytes before the
// edit, its text and the bytes after it.
constexpr std::size_t MAX_PIECES = 3;

int system_open_unnamed(int dir_fd, mode_t mode) {
  return ::openat(dir_fd, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, mode);
}

int system_rename(int dir_fd, const char* from, const char* to, bool replace) {
  if (replace) return ::renameat(dir_fd, from, dir_fd, to);
  if (::renameat2(dir_fd, from, dir_fd, to, RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS) return -1;
  // A file system without RENAME_NOREPLACE: a hard link is just as exclusive.
  if (::linkat(dir_fd, from, dir_fd, to, 0) != 0) return -1;
  ::unlinkat(dir_fd, from, 0);
  return 0;
}

}  // namespace

FileCalls FileCalls::system() { return FileCalls{::fsync, system_rename, ::pwritev, system_open_unnamed}; }

bool write_pieces(const FileCalls& calls, int fd, off_t offset,
                  std::initializer_list<std::string_view> pieces, WriteFailure& failure) {
  iovec vector[MAX_PIECES];
  int count = 0;
  for (const std::string_view piece : pieces) {
    if (piece.empty()) continue;
    if (count == static_cast<int>(MAX_PIECES)) return failure.note("write", EINVAL);
    vector[count++] = iovec{const_cast<char*>(piece.data()), piece.size()};
  }
  iovec* next = vector;
  while (count > 0) {
    const ssize_t n = calls.pwritev(fd, next, count, offset);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return failure.note("write", errno);
    if (n == 0) return failure.note("write", EIO);
    offset += n;
    // Past the pieces written whole, into the one written in part.
    for (auto left = static_cast<std::size_t>(n); left > 0;) {
      if (left < next->iov_len) {
        next->iov_base = static_cast<char*>(next->iov_base) + left;
        next->iov_len -= left;
        break;
      }
      left -= next->iov_len;
      ++next;
      --count;
    }
  }
  return true;
}

int flush_error(const FileCalls& calls, int fd) {
  while (calls.fsync(fd) != 0) {
    if (errno != EINTR) return errno;
  }
  return 0;
}

bool flush(const FileCalls& calls, int fd, WriteFailure& failure) {
  const int error = flush_error(calls, fd);
  return error == 0 || failure.note("fsync", error);
}

}  // namespace updater::posix
