// The one loop that writes every byte of a buffer to a descriptor.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <initializer_list>
#include <string_view>

namespace common::posix {

// A write(2)-like function: the seam through which tests make a transfer
// short, interrupted or failed.
using WriteFunction = ssize_t (*)(int fd, const void* data, std::size_t size);

// Writes every byte of the pieces, one after the other, to fd (at its
// offset): a partial transfer is continued from exactly where it stopped, an
// interrupted one (EINTR) retried, one that would block (EAGAIN, on a
// descriptor someone made non-blocking) retried once the descriptor can take
// more. Any other failure, a closed pipe (EPIPE), a hung-up terminal (EIO) or
// a full disk (ENOSPC) among them, drops the rest. Returns whether every byte
// went out; on failure errno is the failed call's (EIO for a write that took
// nothing). write_function is ::write when null.
bool write_all(int fd, std::initializer_list<std::string_view> pieces,
               WriteFunction write_function = nullptr);

inline bool write_all(int fd, std::string_view bytes, WriteFunction write_function = nullptr) {
  return write_all(fd, {bytes}, write_function);
}

}  // namespace common::posix
