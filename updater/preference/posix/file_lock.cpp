#include "file_lock.h"

#include <sys/file.h>

#include <cerrno>
#include <chrono>
#include <thread>

namespace updater::posix {

bool lock_file(int fd, WriteFailure& failure) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point give_up = Clock::now() + std::chrono::milliseconds(LOCK_WAIT_MS);
  for (;;) {
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return true;
    const int error = errno;
    if (error == EINTR) continue;
    if (error != EWOULDBLOCK || Clock::now() >= give_up) return failure.note("flock", error);
    std::this_thread::sleep_for(std::chrono::milliseconds(LOCK_POLL_MS));
  }
}

}  // namespace updater::posix
