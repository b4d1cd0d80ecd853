// The system calls of a write whose failure no real fault in a test can bring
// about: the one seam through which a test makes a flush or a rename fail, a
// write short or a folder lack unnamed files. FileCalls::system() is what
// users get; every other call of the write is made directly.
//
// Also the two loops every write makes through the seam: all of a file's
// bytes written, and a flush retried when a signal interrupts it. Each notes
// its failure in the write's WriteFailure (write_failure.h), by the name of
// the operation ("write", "fsync") and its errno.
#pragma once

#include <sys/types.h>
#include <sys/uio.h>

#include <cstddef>
#include <initializer_list>
#include <string_view>

#include "write_failure.h"

namespace updater::posix {

// dir_fd is the folder of the file; from and to are names in it.
struct FileCalls {
  int (*fsync)(int fd);
  // replace == false: fail with EEXIST rather than replace an existing "to".
  int (*rename)(int dir_fd, const char* from, const char* to, bool replace);
  // Every write of file content, new file or rewrite in place: pwritev(2),
  // the pieces at offset, without moving the descriptor's offset.
  ssize_t (*pwritev)(int fd, const iovec* pieces, int count, off_t offset);
  // A new unnamed file in the folder (O_TMPFILE); failing with EOPNOTSUPP
  // makes the write use a named one, as on file systems without them.
  int (*open_unnamed)(int dir_fd, mode_t mode);

  static FileCalls system();
};

// Writes the pieces, one after the other, at offset of fd: one pwritev for
// all of them, continued from exactly where a short one stopped, retried
// when interrupted (EINTR). Returns false, with "write" and its errno noted,
// when a call fails or takes nothing.
bool write_pieces(const FileCalls& calls, int fd, off_t offset,
                  std::initializer_list<std::string_view> pieces, WriteFailure& failure);

// fsync through the seam, retried when interrupted (EINTR): 0, or the errno
// of the failed flush.
int flush_error(const FileCalls& calls, int fd);

// flush_error, with "fsync" and its errno noted when it fails.
bool flush(const FileCalls& calls, int fd, WriteFailure& failure);

}  // namespace updater::posix
