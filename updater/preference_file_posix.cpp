// PreferenceFile on POSIX systems: the rules of ini_text.h over a file that is
// read whole and replaced atomically (see preference_file_posix.h for the
// order of a write).
#include "preference_file_posix.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>

#include "ini_text.h"
#include "preference_file.h"

namespace updater {
namespace posix {
namespace {

// Symbolic links followed before giving up, as the kernel does (ELOOP).
constexpr int MAX_LINK_HOPS = 40;
// Times a write starts again because a concurrent writer replaced or created
// the file first. Each restart means another write finished, so this only
// bounds a pathological case (something replacing the file without end).
constexpr int MAX_WRITE_ATTEMPTS = 1000;
// Length kept of the file's name inside the temporary file's name, so that the
// temporary name stays within NAME_MAX.
constexpr std::size_t TEMP_NAME_KEPT = 200;

class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  Fd(Fd&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  // Closes now and reports the close's own failure (a late write error).
  bool close() {
    const int fd = fd_;
    fd_ = -1;
    return ::close(fd) == 0;
  }

 private:
  int fd_ = -1;
};

// Ignores SIGXFSZ for its lifetime: a write past RLIMIT_FSIZE then fails with
// EFBIG instead of ending the process.
class IgnoreFileSizeSignal {
 public:
  IgnoreFileSizeSignal() {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    restore_ = ::sigaction(SIGXFSZ, &ignore, &previous_) == 0;
  }
  ~IgnoreFileSizeSignal() {
    if (restore_) ::sigaction(SIGXFSZ, &previous_, nullptr);
  }
  IgnoreFileSizeSignal(const IgnoreFileSizeSignal&) = delete;
  IgnoreFileSizeSignal& operator=(const IgnoreFileSizeSignal&) = delete;

 private:
  struct sigaction previous_ {};
  bool restore_ = false;
};

// A temporary file in the folder dir_fd, removed again unless kept.
class TempFile {
 public:
  TempFile(int dir_fd, std::string name, Fd fd)
      : dir_fd_(dir_fd), name_(std::move(name)), fd_(std::move(fd)) {}
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
  ~TempFile() {
    if (!kept_) ::unlinkat(dir_fd_, name_.c_str(), 0);
  }
  const std::string& name() const { return name_; }
  Fd& fd() { return fd_; }
  void keep() { kept_ = true; }

 private:
  int dir_fd_;
  std::string name_;
  Fd fd_;
  bool kept_ = false;
};

int system_rename(int dir_fd, const char* from, const char* to, bool replace) {
  if (replace) return ::renameat(dir_fd, from, dir_fd, to);
  if (::renameat2(dir_fd, from, dir_fd, to, RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS) return -1;
  // A file system without RENAME_NOREPLACE: a hard link is just as exclusive.
  if (::linkat(dir_fd, from, dir_fd, to, 0) != 0) return -1;
  ::unlinkat(dir_fd, from, 0);
  return 0;
}

struct PathParts {
  std::string dir;  // "." when the path has no folder part
  std::string name;
};

std::optional<PathParts> split_path(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return PathParts{".", path};
  if (slash + 1 == path.size()) return std::nullopt;  // names a folder
  return PathParts{slash == 0 ? "/" : path.substr(0, slash), path.substr(slash + 1)};
}

// The file a path finally names: symbolic links in its last part are followed
// (those in its folder part the kernel follows anyway). A path whose file
// does not exist is returned as it is; the file is created there.
std::optional<std::string> follow_links(std::string path) {
  for (int hop = 0; hop <= MAX_LINK_HOPS; ++hop) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) {
      if (errno == ENOENT) return path;
      return std::nullopt;
    }
    if (!S_ISLNK(st.st_mode)) return path;
    std::string target(static_cast<std::size_t>(st.st_size) + 1, '\0');
    for (;;) {
      const ssize_t n = ::readlink(path.c_str(), target.data(), target.size());
      if (n < 0) return std::nullopt;
      if (static_cast<std::size_t>(n) < target.size()) {
        target.resize(static_cast<std::size_t>(n));
        break;
      }
      target.resize(target.size() * 2);  // the link changed meanwhile
    }
    if (target.empty()) return std::nullopt;
    if (target.front() == '/') {
      path = std::move(target);
    } else {
      const std::size_t slash = path.rfind('/');
      path = (slash == std::string::npos ? std::string() : path.substr(0, slash + 1)) + target;
    }
  }
  errno = ELOOP;
  return std::nullopt;
}

// The bytes of a whole file, in a buffer that is not cleared before the read
// fills it.
class FileBytes {
 public:
  std::string_view view() const { return {data_.get(), size_}; }

  // Reads the whole of fd; fails on a read error or past MAX_FILE_SIZE.
  bool read_all(int fd, std::size_t size_hint) {
    if (size_hint > MAX_FILE_SIZE) return false;
    // One byte more than expected, so that a file of the expected size is
    // read to its end in one call, and a file that has grown is noticed.
    std::size_t capacity = size_hint + 1;
    data_ = std::make_unique_for_overwrite<char[]>(capacity);
    size_ = 0;
    for (;;) {
      if (size_ == capacity) {
        if (size_ > MAX_FILE_SIZE) return false;
        capacity = std::min(capacity * 2, MAX_FILE_SIZE + 1);
        auto bigger = std::make_unique_for_overwrite<char[]>(capacity);
        std::memcpy(bigger.get(), data_.get(), size_);
        data_ = std::move(bigger);
      }
      const ssize_t n = ::read(fd, data_.get() + size_, capacity - size_);
      if (n < 0) {
        if (errno == EINTR) continue;
        return false;
      }
      if (n == 0) break;
      size_ += static_cast<std::size_t>(n);
    }
    return size_ <= MAX_FILE_SIZE;
  }

 private:
  std::unique_ptr<char[]> data_;
  std::size_t size_ = 0;
};

// Writes all pieces, looping on short writes and interruptions.
bool write_all(int fd, iovec* pieces, int count) {
  while (count > 0) {
    if (pieces->iov_len == 0) {
      ++pieces;
      --count;
      continue;
    }
    const ssize_t n = ::writev(fd, pieces, count);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    std::size_t done = static_cast<std::size_t>(n);
    while (count > 0 && done >= pieces->iov_len) {
      done -= pieces->iov_len;
      ++pieces;
      --count;
    }
    if (count > 0) {
      pieces->iov_base = static_cast<char*>(pieces->iov_base) + done;
      pieces->iov_len -= done;
    }
  }
  return true;
}

// A new, empty file ".<name>.<random>" in dir_fd.
std::optional<TempFile> create_temp(int dir_fd, const std::string& name, mode_t mode) {
  static constexpr char ALPHABET[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  for (int attempt = 0; attempt < 100; ++attempt) {
    unsigned char random[8] = {};
    if (::getrandom(random, sizeof random, GRND_NONBLOCK) != sizeof random) {
      // No entropy yet: any distinct name will do, O_EXCL keeps it ours.
      const unsigned long mix = static_cast<unsigned long>(::getpid()) * 7919u + attempt;
      for (std::size_t i = 0; i < sizeof random; ++i) random[i] = static_cast<unsigned char>(mix >> (i * 5));
    }
    std::string temp(1, '.');
    temp.append(name, 0, TEMP_NAME_KEPT);
    temp.push_back('.');
    for (unsigned char r : random) temp.push_back(ALPHABET[r % (sizeof ALPHABET - 1)]);
    Fd fd(::openat(dir_fd, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, mode));
    if (fd) return std::optional<TempFile>(std::in_place, dir_fd, std::move(temp), std::move(fd));
    if (errno != EEXIST) return std::nullopt;
  }
  return std::nullopt;
}

enum class Outcome { done, failed, again };

// Writes content with edit applied to a temporary file in the folder and
// renames it to name. old is the file replaced (its owner and permissions go
// to the new one), or nothing when the file is being created.
Outcome replace_file(const PathParts& where, std::string_view content, const IniEdit& edit,
                     const struct stat* old, const FileCalls& calls) {
  if (content.size() - edit.length + edit.text.size() > MAX_FILE_SIZE) return Outcome::failed;
  const Fd dir(::open(where.dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir) return Outcome::failed;

  // A new file gets the usual 0666 less the umask; a replacement starts
  // private and gets the old file's owner and then its permissions (chown
  // first: it may clear set-user-ID and set-group-ID bits).
  std::optional<TempFile> temp = create_temp(dir.get(), where.name, old ? 0600 : 0666);
  if (!temp) return Outcome::failed;
  const int fd = temp->fd().get();
  if (old) {
    struct stat mine {};
    if (::fstat(fd, &mine) != 0) return Outcome::failed;
    if ((mine.st_uid != old->st_uid || mine.st_gid != old->st_gid) &&
        ::fchown(fd, old->st_uid, old->st_gid) != 0) {
      return Outcome::failed;
    }
    if (::fchmod(fd, old->st_mode & 07777) != 0) return Outcome::failed;
  }

  // The new bytes: what comes before the edit, the edit, what comes after.
  iovec pieces[3] = {
      {const_cast<char*>(content.data()), edit.offset},
      {const_cast<char*>(edit.text.data()), edit.text.size()},
      {const_cast<char*>(content.data()) + edit.offset + edit.length,
       content.size() - edit.offset - edit.length},
  };
  if (!write_all(fd, pieces, 3)) return Outcome::failed;
  if (calls.fsync(fd) != 0) return Outcome::failed;
  if (!temp->fd().close()) return Outcome::failed;

  if (calls.rename(dir.get(), temp->name().c_str(), where.name.c_str(), old != nullptr) != 0) {
    return (!old && errno == EEXIST) ? Outcome::again : Outcome::failed;
  }
  temp->keep();
  // The rename is durable only once the folder is on disk. File systems that
  // cannot flush a folder say so with EINVAL; that is no failure.
  if (calls.fsync(dir.get()) != 0 && errno != EINVAL) return Outcome::failed;
  return Outcome::done;
}

// One attempt at the whole read-modify-write of a file named by path.
Outcome write_once(const std::string& path, std::string_view section, std::string_view key,
                   std::string_view value, const FileCalls& calls) {
  const std::optional<std::string> target = follow_links(path);
  if (!target) return Outcome::failed;
  const std::optional<PathParts> where = split_path(*target);
  if (!where) return Outcome::failed;

  // Opened for writing, although only read: opening checks that this process
  // may write the file, which the rename alone would not.
  const Fd file(::open(target->c_str(), O_RDWR | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  if (!file) {
    if (errno != ENOENT) return Outcome::failed;
    const std::optional<IniEdit> edit = ini_plan_edit("", section, key, value);
    if (!edit) return Outcome::failed;
    return replace_file(*where, "", *edit, nullptr, calls);
  }

  struct stat st {};
  if (::fstat(file.get(), &st) != 0 || !S_ISREG(st.st_mode)) return Outcome::failed;
  while (::flock(file.get(), LOCK_EX) != 0) {
    if (errno != EINTR) return Outcome::failed;
  }
  // Still the file the path names? A writer that held the lock before may
  // have replaced it; then this lock is on a file nobody reads any more.
  struct stat now {};
  if (::lstat(target->c_str(), &now) != 0 || now.st_dev != st.st_dev || now.st_ino != st.st_ino) {
    return Outcome::again;
  }
  FileBytes content;
  if (!content.read_all(file.get(), static_cast<std::size_t>(st.st_size))) return Outcome::failed;
  const std::optional<IniEdit> edit = ini_plan_edit(content.view(), section, key, value);
  if (!edit) return Outcome::failed;
  return replace_file(*where, content.view(), *edit, &st, calls);
  // The lock goes with the file's descriptor, after the rename.
}

}  // namespace

FileCalls FileCalls::system() { return FileCalls{::fsync, system_rename}; }

std::string read_file_value(const std::string& path, std::string_view section, std::string_view key) {
  // O_NONBLOCK: opening a FIFO must not wait for a writer.
  const Fd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  if (!file) return {};
  struct stat st {};
  if (::fstat(file.get(), &st) != 0 || !S_ISREG(st.st_mode)) return {};
  FileBytes content;
  if (!content.read_all(file.get(), static_cast<std::size_t>(st.st_size))) return {};
  return std::string(ini_read(content.view(), section, key));
}

bool write_file_value(const std::string& path, std::string_view section, std::string_view key,
                      std::string_view value, const FileCalls& calls) {
  if (!storable_value(value) || !storable_section(section) || !storable_key(key)) return false;
  const IgnoreFileSizeSignal ignore_file_size_signal;
  for (int attempt = 0; attempt < MAX_WRITE_ATTEMPTS; ++attempt) {
    switch (write_once(path, section, key, value, calls)) {
      case Outcome::done:
        return true;
      case Outcome::failed:
        return false;
      case Outcome::again:
        break;
    }
  }
  return false;
}

}  // namespace posix

std::string PreferenceFile::read_value(std::string_view section, std::string_view key) {
  std::string value = posix::read_file_value(path_, section, key);
  // The profile read's buffer holds VALUE_BUFFER_SIZE - 1 characters and a
  // terminating zero.
  if (value.size() > VALUE_BUFFER_SIZE - 1) value.resize(VALUE_BUFFER_SIZE - 1);
  return value;
}

bool PreferenceFile::write_value(std::string_view section, std::string_view key, std::string_view value) {
  return posix::write_file_value(path_, section, key, value);
}

}  // namespace updater
