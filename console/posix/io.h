// The few system calls of the POSIX backend that tests need to make fail.
#pragma once

#include <sys/types.h>

#include <string_view>

#include "write_all.h"

namespace console::posix {

// The loop that writes every byte, continuing a partial transfer, retrying
// an interrupted one and waiting out one that would block, is the one the
// other parts use too (write_all.h).
using common::posix::write_all;
using common::posix::WriteFunction;

// Sleeps ms milliseconds of the monotonic clock, resuming after signals, so
// that a signal handler that only records something does not cut it short.
void sleep_for_ms(int ms);

}  // namespace console::posix
