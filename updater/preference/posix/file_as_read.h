// A file as a read found it, and whether it still is so: the rule by which a
// write tells a file that another program changed since the write read it,
// without a lock that program would keep.
//
// A read takes the file's status (size, modification and change time) and
// its bytes: mapped (MappedFile), or copied into memory where the file is
// small (COPIED_FILE_SIZE), cannot be mapped, or is about to be overwritten
// from the copy. A mapping's status is taken before its bytes are read, and
// any change after it shows in the status; a copy's status is taken after
// the copy, so that a change during the copy shows as a modification time
// too recent to tell (below). The moment just before, on the clock the
// kernel stamps file times with (CLOCK_REALTIME_COARSE), is kept with it.
//
// The file is unchanged while its status is the one read and, where its
// modification time is too close to the moment of the read for a later
// change to carry another time, its bytes are those read. On the file
// systems that stamp times to the nanosecond with the kernel's clock
// (LOCAL_TIME_FILE_SYSTEMS) a time that clock has already passed is never
// given again: no margin. Others may stamp times with a clock of their own
// (a file server's) and get SERVER_TIMESTAMP_SLACK_NS for its ticks and
// skew; times of whole seconds (no nanoseconds) get
// COARSE_TIMESTAMP_SLACK_NS.
#pragma once

#include <sys/stat.h>
#include <time.h>

#include <cstddef>
#include <memory>
#include <optional>
#include <string_view>

#include "mapped_file.h"
#include "write_failure.h"

namespace updater::posix {

// Files up to this size are copied into memory rather than mapped: a copy
// this small costs less than setting up a mapping and its SIGBUS guard.
inline constexpr std::size_t COPIED_FILE_SIZE = 64 * 1024;
inline constexpr long long SERVER_TIMESTAMP_SLACK_NS = 100'000'000;
inline constexpr long long COARSE_TIMESTAMP_SLACK_NS = 2'000'000'000;

// How a write reads a file's bytes: mapped with every page set up at once
// (a replacement, which reads them all); or copied, where the file cannot
// change them (a rewrite in place, which overwrites the bytes it writes
// from). Small files are always copied.
enum class ReadAs { mapped_whole, copied };

// The bytes of a whole file copied into memory, in a buffer that is not
// cleared before the read fills it.
class FileCopy {
 public:
  std::string_view bytes() const { return {data_.get(), size_}; }
  // Reads the whole of fd from its start, expecting about size_hint bytes;
  // fails ("pread", or "MAX_FILE_SIZE" past MAX_FILE_SIZE). Throws
  // std::bad_alloc when there is no memory for it.
  bool read(int fd, std::size_t size_hint, WriteFailure& failure);

 private:
  std::unique_ptr<char[]> data_;
  std::size_t size_ = 0;
};

struct FileAsRead {
  struct stat st {};
  timespec taken{};  // CLOCK_REALTIME_COARSE, just before the read
  std::optional<MappedFile> mapping;
  FileCopy copy;
  // On one of LOCAL_TIME_FILE_SYSTEMS: asked only where it decides.
  mutable std::optional<bool> local_times;

  std::string_view bytes() const { return mapping ? mapping->bytes() : copy.bytes(); }
  // The mapped bytes went away (the file was cut): what was read is no file.
  bool faulted() const { return mapping && mapping->faulted(); }
};

// Reads the regular file behind fd as how says, into file; size_hint is its
// size as last seen, for a copy. Fails ("fstat", "MAX_FILE_SIZE" with
// EFBIG, "pread"); may throw std::bad_alloc.
bool read_file(int fd, std::size_t size_hint, ReadAs how, FileAsRead& file, WriteFailure& failure);

// True when the file behind fd holds the pieces, one after the other, and
// nothing more.
bool same_bytes(int fd, std::initializer_list<std::string_view> pieces);

// True when a and b are the same time, to the nanosecond.
bool same_time(const timespec& a, const timespec& b);

// True when the file behind fd still has the size and modification time it
// had when read; with change_time, its change time too (which a rename over
// it changes, so a look after the rename goes without).
bool same_status(int fd, const FileAsRead& file, bool change_time);

// True when the file's modification time is so close to the moment of the
// read that a later change may carry the same time (fd: the file, asked for
// its file system where that decides).
bool too_recent(int fd, const FileAsRead& file);

// True when the file behind fd is still as copied into memory: the same
// status and, where the times cannot tell, the same bytes.
bool unchanged(int fd, const FileAsRead& file);

}  // namespace updater::posix
