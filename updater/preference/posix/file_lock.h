// The lock a write holds on the file for its whole read-modify-write: flock,
// exclusive, which every run of tarnwick takes, so that runs on one file
// write one after the other, each on what the one before left. Programs that
// do not lock the file are not kept out: the write tells their changes by
// the file's status and bytes (file_as_read.h). The lock goes with the
// file's descriptor.
#pragma once

#include "write_failure.h"

namespace updater::posix {

// How long a write waits for another holder of the file's lock, and how long
// it sleeps between two tries.
inline constexpr int LOCK_WAIT_MS = 5000;
inline constexpr int LOCK_POLL_MS = 5;

// Takes the exclusive lock on fd, waiting at most LOCK_WAIT_MS; false, with
// "flock" and its error noted (EWOULDBLOCK once the wait is over), when it
// cannot be had.
bool lock_file(int fd, WriteFailure& failure);

}  // namespace updater::posix
