/*
 * Reads a file through a descriptor into a FileAsRead, either mapped or copied, and later tells
 * whether the file still holds what was read. read_file records the clock before reading and the
 * status beside the bytes. unchanged compares that status with a fresh one, and falls back on
 * comparing the bytes when the modification time lies too close to the clock reading to prove
 * anything. Failures while reading go into a WriteFailure; the comparisons just answer false.
 */
#include "file_as_read.h"

#include <linux/magic.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>

#include "preference_file.h"

namespace updater::posix {
namespace {

constexpr std::uint32_t LOCAL_TIME_FILE_SYSTEMS[] = {EXT4_SUPER_MAGIC,  XFS_SUPER_MAGIC,
                                                     BTRFS_SUPER_MAGIC, TMPFS_MAGIC,
                                                     F2FS_SUPER_MAGIC,  OVERLAYFS_SUPER_MAGIC};
constexpr long long NS_PER_SECOND = 1'000'000'000;
// The bytes compared at a time, read into a buffer on the stack.
constexpr std::size_t COMPARED_CHUNK = 64 * 1024;

bool on_local_time_file_system(int fd) {
  struct statfs where {};
  return ::fstatfs(fd, &where) == 0 &&
         std::ranges::count(LOCAL_TIME_FILE_SYSTEMS, static_cast<std::uint32_t>(where.f_type)) > 0;
}

}  // namespace

bool FileCopy::read(int fd, std::size_t size_hint, WriteFailure& failure) {
  if (size_hint > MAX_FILE_SIZE) return failure.note("MAX_FILE_SIZE", EFBIG);
  // One byte more than expected, so that a file of the expected size is read
  // to its end in one call (the read stops short of the byte asked beyond),
  // and a file that has grown is noticed.
  std::size_t capacity = size_hint + 1;
  data_ = std::make_unique_for_overwrite<char[]>(capacity);
  size_ = 0;
  for (;;) {
    if (size_ == capacity) {
      // The capacity is capped one byte above the limit, so a buffer filled to that cap proves the
      // file too large.
      if (size_ > MAX_FILE_SIZE) return failure.note("MAX_FILE_SIZE", EFBIG);
      capacity = std::min(capacity * 2, MAX_FILE_SIZE + 1);
      auto bigger = std::make_unique_for_overwrite<char[]>(capacity);
      std::memcpy(bigger.get(), data_.get(), size_);
      data_ = std::move(bigger);
    }
    const ssize_t n = ::pread(fd, data_.get() + size_, capacity - size_, static_cast<off_t>(size_));
    if (n < 0) {
      if (errno == EINTR) continue;
      return failure.note("pread", errno);
    }
    if (n == 0) break;
    size_ += static_cast<std::size_t>(n);
    // With a hint of 100 the capacity is 101: a read of exactly 100 bytes ends here without
    // another call, while 101 bytes fill the buffer and make it grow.
    if (size_ == size_hint && size_ < capacity) break;  // short of the byte beyond: the end
  }
  return size_ <= MAX_FILE_SIZE || failure.note("MAX_FILE_SIZE", EFBIG);
}

// Only a file larger than COPIED_FILE_SIZE, by the hint and by its status, is mapped; a failed
// mapping falls back to the copy, with the current size as its hint.
bool read_file(int fd, std::size_t size_hint, ReadAs how, FileAsRead& file, WriteFailure& failure) {
  ::clock_gettime(CLOCK_REALTIME_COARSE, &file.taken);
  if (how != ReadAs::copied && size_hint > COPIED_FILE_SIZE) {
    if (::fstat(fd, &file.st) != 0) return failure.note("fstat", errno);
    const auto size = static_cast<std::size_t>(file.st.st_size);
    if (size > MAX_FILE_SIZE) return failure.note("MAX_FILE_SIZE", EFBIG);
    if (size > COPIED_FILE_SIZE) {
      file.mapping.emplace(fd, size, /*populate=*/true);
      if (file.mapping->mapped()) return true;
      file.mapping.reset();
    }
    size_hint = size;
  }
  if (!file.copy.read(fd, size_hint, failure)) return false;
  return ::fstat(fd, &file.st) == 0 || failure.note("fstat", errno);
}

// Reads by offset, so the descriptor's position doesn't matter. A shorter file or a read error
// counts as different.
bool same_bytes(int fd, std::initializer_list<std::string_view> pieces) {
  char chunk[COMPARED_CHUNK];
  off_t at = 0;
  for (std::string_view piece : pieces) {
    while (!piece.empty()) {
      const ssize_t n = ::pread(fd, chunk, std::min(sizeof chunk, piece.size()), at);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0 || std::memcmp(chunk, piece.data(), static_cast<std::size_t>(n)) != 0) return false;
      piece.remove_prefix(static_cast<std::size_t>(n));
      at += n;
    }
  }
  // The pieces all matched; one byte more would mean that the file is longer.
  for (;;) {
    const ssize_t n = ::pread(fd, chunk, 1, at);
    if (n < 0 && errno == EINTR) continue;
    return n == 0;
  }
}

bool same_time(const timespec& a, const timespec& b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

bool same_status(int fd, const FileAsRead& file, bool change_time) {
  struct stat now {};
  return ::fstat(fd, &now) == 0 && now.st_size == file.st.st_size &&
         same_time(now.st_mtim, file.st.st_mtim) && (!change_time || same_time(now.st_ctim, file.st.st_ctim));
}

// A write soon after the read can leave the same timestamp, so equal times prove nothing then.
// Clock 11.1 s and modification 10.9 s give 1,000,000,000 - 800,000,000 = 200,000,000 ns.
bool too_recent(int fd, const FileAsRead& file) {
  const long long age_ns = (file.taken.tv_sec - file.st.st_mtim.tv_sec) * NS_PER_SECOND +
                           (file.taken.tv_nsec - file.st.st_mtim.tv_nsec);
  if (file.st.st_mtim.tv_nsec == 0) return age_ns <= COARSE_TIMESTAMP_SLACK_NS;
  // Within no margin, or past the larger one, the file system does not
  // decide.
  if (age_ns <= 0) return true;
  if (age_ns > SERVER_TIMESTAMP_SLACK_NS) return false;
  // Asked once per FileAsRead and kept; a failed query counts as not local, which leads unchanged
  // to compare bytes.
  if (!file.local_times) file.local_times = on_local_time_file_system(fd);
  return !*file.local_times;
}

bool unchanged(int fd, const FileAsRead& file) {
  return same_status(fd, file, true) && (!too_recent(fd, file) || same_bytes(fd, {file.bytes()}));
}

}  // namespace updater::posix
