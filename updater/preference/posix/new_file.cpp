#include "new_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

#include "copy_mark.h"

namespace updater::posix {

NamedCopySignals::NamedCopySignals(NamedCopySignals&& other) noexcept
    : previous_(other.previous_), active_(other.active_) {
  other.active_ = false;
}

void NamedCopySignals::block() {
  if (active_) return;
  sigset_t blocked;
  sigemptyset(&blocked);
  for (const int sig : NAMED_COPY_SIGNALS) sigaddset(&blocked, sig);
  active_ = ::sigprocmask(SIG_BLOCK, &blocked, &previous_) == 0;
}

void NamedCopySignals::unblock() {
  if (active_) ::sigprocmask(SIG_SETMASK, &previous_, nullptr);
  active_ = false;
}

std::optional<NewFile> NewFile::create(int dir_fd, std::string_view name, mode_t mode, bool unnamed,
                                       const FileCalls& calls, WriteFailure& failure) {
  NewFile made(dir_fd, copy_name_prefix(name));
  if (unnamed) {
    made.fd_ = common::posix::UniqueFd(calls.open_unnamed(dir_fd, mode));
    // EOPNOTSUPP: no unnamed files here; EISDIR, EINVAL: a kernel or C
    // library without them.
    if (!made.fd_ && errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) {
      failure.note("open_unnamed", errno);
      return std::nullopt;
    }
  }
  if (!made.fd_) {
    made.blocked_.block();
    int error = 0;
    for (int attempt = 0; attempt < MAX_NAME_ATTEMPTS && !made.fd_; ++attempt) {
      made.name_ = random_copy_name(made.prefix_, attempt);
      made.fd_ = common::posix::UniqueFd(
          ::openat(dir_fd, made.name_.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, mode));
      if (!made.fd_ && (error = errno) != EEXIST) break;
    }
    if (!made.fd_) {
      made.name_.clear();
      failure.note("openat", error);
      return std::nullopt;
    }
  }
  if (::flock(made.fd_.get(), LOCK_EX | LOCK_NB) != 0) {
    failure.note("flock", errno);
    return std::nullopt;
  }
  return made;
}

NewFile::NewFile(NewFile&& other) noexcept
    : dir_fd_(other.dir_fd_),
      prefix_(std::move(other.prefix_)),
      name_(std::move(other.name_)),
      fd_(std::move(other.fd_)),
      blocked_(std::move(other.blocked_)) {
  other.name_.clear();
}

NewFile::Naming NewFile::link_in(WriteFailure& failure) {
  if (!name_.empty()) return Naming::named;
  blocked_.block();
  const std::string fd_path = "/proc/self/fd/" + std::to_string(fd_.get());
  int error = 0;
  for (int attempt = 0; attempt < MAX_NAME_ATTEMPTS; ++attempt) {
    const std::string candidate = random_copy_name(prefix_, attempt);
    if (::linkat(fd_.get(), "", dir_fd_, candidate.c_str(), AT_EMPTY_PATH) == 0 ||
        (errno != EEXIST &&
         ::linkat(AT_FDCWD, fd_path.c_str(), dir_fd_, candidate.c_str(), AT_SYMLINK_FOLLOW) == 0)) {
      name_ = candidate;
      return Naming::named;
    }
    if ((error = errno) != EEXIST) break;
  }
  blocked_.unblock();
  // Refused by descriptor, and no descriptor's name to link by.
  if ((error == ENOENT || error == EACCES) && ::access("/proc/self/fd", X_OK) != 0) return Naming::unnamable;
  failure.note("linkat", error);
  return Naming::failed;
}

void NewFile::renamed() {
  name_.clear();
  blocked_.unblock();
}

void NewFile::remove() {
  if (!name_.empty()) ::unlinkat(dir_fd_, name_.c_str(), 0);
  name_.clear();
  blocked_.unblock();
}

}  // namespace updater::posix
