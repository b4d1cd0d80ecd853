// The few system calls of the POSIX backend that tests need to make fail.
#pragma once

#include <sys/types.h>

#include <string_view>

namespace console::posix {

// A write(2)-like function: the seam through which tests make a transfer
// short, interrupted or failed.
using WriteFunction = ssize_t (*)(int fd, const void* data, size_t size);

// Writes every byte to fd: a partial transfer is continued, an interrupted
// one (EINTR) retried, one that would block (EAGAIN, on a descriptor someone
// made non-blocking) retried once the descriptor can take more. Any other
// failure, a closed pipe (EPIPE) or a hung-up terminal (EIO) among them,
// drops the rest. Returns whether every byte went out.
bool write_all(int fd, std::string_view bytes, WriteFunction write_function = nullptr);

// Sleeps ms milliseconds of the monotonic clock, resuming after signals, so
// that a signal handler that only records something does not cut it short.
void sleep_for_ms(int ms);

}  // namespace console::posix
