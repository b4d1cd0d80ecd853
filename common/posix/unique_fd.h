// A file descriptor owned: closed when its owner goes, never twice.
#pragma once

#include <unistd.h>

#include <utility>

namespace common::posix {

class UniqueFd {
 public:
  UniqueFd() = default;
  // Takes fd, which may be -1 (a failed open: errno is left as the call set it).
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  // Closes the descriptor held so far, then takes other's; other holds none.
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) {
      close_held();
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  ~UniqueFd() { close_held(); }

  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  // Gives the descriptor up to a new owner (fdopendir, say) without closing it.
  int release() { return std::exchange(fd_, -1); }

 private:
  void close_held() {
    if (fd_ >= 0) ::close(fd_);
  }

  int fd_ = -1;
};

}  // namespace common::posix
