// The preference file on POSIX systems (platform_io.h): the rules of
// ini_text.h over a file that is read whole and replaced atomically, or
// rewritten in place where a replacement would change what the file is (see
// preference_io.h for the order of a write).
#include "preference_io.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/magic.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <sys/xattr.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <initializer_list>
#include <memory>
#include <new>
#include <optional>

#include "ide_check.h"
#include "ini_text.h"
#include "platform_io.h"
#include "text_encoding.h"
#include "unique_fd.h"
#include "write_all.h"

namespace updater {
namespace posix {
namespace {

// Files up to this size are copied into memory rather than mapped: a copy
// this small costs less than setting up a mapping and its SIGBUS watch.
constexpr std::size_t COPIED_FILE_SIZE = 64 * 1024;
// Symbolic links followed before giving up, as the kernel does (ELOOP).
constexpr int MAX_LINK_HOPS = 40;
// Times a write starts again because a concurrent writer replaced or created
// the file first. Each restart means another write finished, so this only
// bounds a pathological case (something replacing the file without end).
constexpr int MAX_WRITE_ATTEMPTS = 1000;
// Times a write reads the file again because a writer that does not lock it
// changed it meanwhile, and the pause before the n-th time (n times this).
constexpr int MAX_CHANGED_READS = 10;
constexpr long CHANGED_PAUSE_MS = 10;
// Pause between two tries of the lock.
constexpr long LOCK_POLL_MS = 5;
// Tries of the folder's flush after the rename.
constexpr int FOLDER_FLUSH_TRIES = 3;
// A later change of a file may carry the modification time the file had when
// read only while that time is this close to the moment of the read (or
// later): the bytes are compared then. The kernel stamps file times with its
// coarse clock (CLOCK_REALTIME_COARSE) as it is when the file changes, or a
// finer time past it, so on the file systems where it stamps them to the
// nanosecond (LOCAL_TIME_FILE_SYSTEMS) a time that clock has already passed
// is never given again: no margin. Others may stamp times with a clock of
// their own (a file server's) and get a margin for its ticks and skew; file
// systems that keep whole seconds (their times have no nanoseconds) get the
// larger one.
constexpr long long SERVER_TIMESTAMP_SLACK_NS = 100'000'000;
constexpr long long COARSE_TIMESTAMP_SLACK_NS = 2'000'000'000;
constexpr std::uint32_t LOCAL_TIME_FILE_SYSTEMS[] = {EXT4_SUPER_MAGIC,  XFS_SUPER_MAGIC,
                                                     BTRFS_SUPER_MAGIC, TMPFS_MAGIC,
                                                     F2FS_SUPER_MAGIC,  OVERLAYFS_SUPER_MAGIC};
// A new file's temporary name: ".", the file's name (at most TEMP_NAME_KEPT
// bytes of it, so that the whole stays within NAME_MAX), TEMP_MARK, then
// TEMP_RANDOM_LENGTH random characters of TEMP_ALPHABET and TEMP_CHECK_LENGTH
// more that are the check of all before them (temp_name_check).
constexpr std::size_t TEMP_NAME_KEPT = 200;
constexpr std::string_view TEMP_MARK = ".tarnwick-";
constexpr std::size_t TEMP_RANDOM_LENGTH = 8;
constexpr std::size_t TEMP_CHECK_LENGTH = 8;
constexpr char TEMP_ALPHABET[] = "abcdefghijklmnopqrstuvwxyz0123456789";
// The key of the check: a text of this program's own, so that another
// program's names of the same form do not pass it but by a chance of one in
// 36^8 (about 2.8e12).
constexpr std::string_view TEMP_CHECK_KEY = "tarnwick: a new preference file, not yet renamed";

// The catchable signals whose default action ends the process and that come
// from outside it (the terminal, kill, timers). Blocked while a named new file
// exists, so that none ends the process before the file is renamed or
// removed; a pending one is delivered when they are unblocked, to whatever
// handles it then (the console's handlers restore the terminal and end the
// process). Blocking, rather than a handler of this file's own that removes
// the file and raises the signal again, leaves those handlers as they are,
// and the window is short: two calls with an unnamed file, the writing and
// flushing of one file of at most MAX_FILE_SIZE bytes with a named one.
constexpr int ENDING_SIGNALS[] = {SIGHUP,  SIGINT,  SIGQUIT, SIGTERM,   SIGALRM, SIGUSR1,
                                  SIGUSR2, SIGPIPE, SIGPROF, SIGVTALRM, SIGXCPU};

void pause_ms(long ms) {
  timespec pause{ms / 1000, (ms % 1000) * 1000000};
  while (::nanosleep(&pause, &pause) != 0 && errno == EINTR) {
  }
}

long now_ms() {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return now.tv_sec * 1000 + now.tv_nsec / 1000000;
}

using Fd = common::posix::UniqueFd;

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

// Blocks ENDING_SIGNALS until unblocked (or destroyed).
class EndingSignalBlock {
 public:
  EndingSignalBlock() = default;
  EndingSignalBlock(EndingSignalBlock&& other) noexcept : previous_(other.previous_), active_(other.active_) {
    other.active_ = false;
  }
  EndingSignalBlock(const EndingSignalBlock&) = delete;
  EndingSignalBlock& operator=(const EndingSignalBlock&) = delete;
  ~EndingSignalBlock() { unblock(); }

  void block() {
    if (active_) return;
    sigset_t block;
    sigemptyset(&block);
    for (int sig : ENDING_SIGNALS) sigaddset(&block, sig);
    active_ = ::sigprocmask(SIG_BLOCK, &block, &previous_) == 0;
  }
  void unblock() {
    if (active_) ::sigprocmask(SIG_SETMASK, &previous_, nullptr);
    active_ = false;
  }

 private:
  sigset_t previous_{};
  bool active_ = false;
};

int retry_fsync(const FileCalls& calls, int fd) {
  int result = 0;
  while ((result = calls.fsync(fd)) != 0 && errno == EINTR) {
  }
  return result;
}

// The cause of a write's failure as it goes: each failed call or check is
// noted where it happens, and the last one noted is the one that made the
// write fail (a failure the write gets round, such as a replacement that
// gives way to a rewrite in place, is followed by the rewrite's own). Noting
// sets errno to the error noted (a failed call's own, unless told otherwise),
// so the callers that look at errno see the same cause.
class Failure {
 public:
  // Notes call as failed with error (errno, by default); returns false.
  bool note(std::string_view call, int error = errno) {
    cause_ = WriteError{call, error};
    errno = error;
    return false;
  }
  const WriteError& cause() const { return cause_; }

 private:
  WriteError cause_;
};

bool flush(const FileCalls& calls, Failure& failure, int fd) {
  return retry_fsync(calls, fd) == 0 || failure.note("fsync");
}

struct Identity {
  dev_t dev = 0;
  ino_t ino = 0;
  bool operator==(const Identity&) const = default;
};

Identity identity_of(const struct stat& st) { return {st.st_dev, st.st_ino}; }

// The file the folder entry name names, without following a link.
std::optional<Identity> entry_identity(int dir_fd, const std::string& name) {
  struct stat st {};
  if (::fstatat(dir_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return std::nullopt;
  return identity_of(st);
}

// The check characters of a temporary name whose characters before them are
// named: TEMP_CHECK_LENGTH characters of TEMP_ALPHABET taken from the 64-bit
// FNV-1a hash of TEMP_CHECK_KEY and named.
std::string temp_name_check(std::string_view named) {
  std::uint64_t hash = 0xcbf29ce484222325u;
  for (const std::string_view part : {TEMP_CHECK_KEY, named}) {
    for (const char c : part) {
      hash ^= static_cast<unsigned char>(c);
      hash *= 0x100000001b3u;
    }
  }
  std::string check;
  for (std::size_t i = 0; i < TEMP_CHECK_LENGTH; ++i) {
    check.push_back(TEMP_ALPHABET[hash % (sizeof TEMP_ALPHABET - 1)]);
    hash /= sizeof TEMP_ALPHABET - 1;
  }
  return check;
}

// True when candidate is a temporary name for prefix (temp_prefix) whose check
// holds: a name this program made.
bool is_temp_name(std::string_view candidate, std::string_view prefix) {
  const std::size_t named = prefix.size() + TEMP_RANDOM_LENGTH;
  if (candidate.size() != named + TEMP_CHECK_LENGTH || !candidate.starts_with(prefix)) return false;
  if (candidate.substr(prefix.size()).find_first_not_of(TEMP_ALPHABET) != std::string_view::npos)
    return false;
  return candidate.substr(named) == temp_name_check(candidate.substr(0, named));
}

std::string temp_prefix(const std::string& name) {
  std::string prefix(1, '.');
  prefix.append(name, 0, TEMP_NAME_KEPT);
  prefix.append(TEMP_MARK);
  return prefix;
}

// A new file in the folder dir_fd: unnamed until link_in gives it a name, or
// named from the start where the file system has no unnamed files. Its
// descriptor holds an exclusive flock, by which the next write tells a copy
// in use from one a killed process left. A named file is removed again unless
// kept; while it has a name, ENDING_SIGNALS are blocked. It is opened for
// reading too, so that it can be compared with the file it replaces.
class TempFile {
 public:
  static std::optional<TempFile> create(int dir_fd, const std::string& name, mode_t mode,
                                        const FileCalls& calls, Failure& failure) {
    TempFile temp(dir_fd, temp_prefix(name));
    temp.fd_ = Fd(calls.open_unnamed(dir_fd, mode));
    // Naming it later takes /proc or a privilege (see link_in).
    if (temp.fd_ && ::access("/proc/self/fd", X_OK) != 0 && ::geteuid() != 0) {
      temp.fd_ = Fd();
      errno = EOPNOTSUPP;
    }
    if (!temp.fd_) {
      // EOPNOTSUPP: no unnamed files here; EISDIR, EINVAL: a kernel or C
      // library without them.
      if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) {
        failure.note("open_unnamed");
        return std::nullopt;
      }
      temp.blocked_.block();
      for (int attempt = 0; attempt < 100 && !temp.fd_; ++attempt) {
        temp.name_ = temp.random_name(attempt);
        temp.fd_ =
            Fd(::openat(dir_fd, temp.name_.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, mode));
        if (!temp.fd_ && errno != EEXIST) break;
      }
      if (!temp.fd_) {
        failure.note("openat");
        temp.name_.clear();
        return std::nullopt;
      }
    }
    if (::flock(temp.fd_.get(), LOCK_EX | LOCK_NB) != 0) {
      failure.note("flock");
      return std::nullopt;
    }
    return temp;
  }

  TempFile(TempFile&& other) noexcept
      : dir_fd_(other.dir_fd_),
        prefix_(std::move(other.prefix_)),
        name_(std::move(other.name_)),
        fd_(std::move(other.fd_)),
        blocked_(std::move(other.blocked_)) {
    other.name_.clear();
  }
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
  ~TempFile() { remove(); }

  int fd() const { return fd_.get(); }
  const std::string& name() const { return name_; }

  // Gives an unnamed file its name (a named one has it already).
  bool link_in(Failure& failure) {
    if (!name_.empty()) return true;
    blocked_.block();
    const std::string fd_path = "/proc/self/fd/" + std::to_string(fd_.get());
    for (int attempt = 0; attempt < 100; ++attempt) {
      const std::string candidate = random_name(attempt);
      // AT_EMPTY_PATH needs a privilege; the descriptor's name in /proc does not.
      if (::linkat(fd_.get(), "", dir_fd_, candidate.c_str(), AT_EMPTY_PATH) == 0 ||
          ::linkat(AT_FDCWD, fd_path.c_str(), dir_fd_, candidate.c_str(), AT_SYMLINK_FOLLOW) == 0) {
        name_ = candidate;
        return true;
      }
      if (errno != EEXIST) break;
    }
    failure.note("linkat");
    blocked_.unblock();
    return false;
  }

  // The file was renamed: its name is gone.
  void renamed() {
    name_.clear();
    blocked_.unblock();
  }

  // Removes the name, if any, then lets the signals through.
  void remove() {
    if (!name_.empty()) ::unlinkat(dir_fd_, name_.c_str(), 0);
    name_.clear();
    blocked_.unblock();
  }

 private:
  TempFile(int dir_fd, std::string prefix) : dir_fd_(dir_fd), prefix_(std::move(prefix)) {}

  std::string random_name(int attempt) const {
    unsigned char random[TEMP_RANDOM_LENGTH] = {};
    if (::getrandom(random, sizeof random, GRND_NONBLOCK) != sizeof random) {
      // No entropy yet: any distinct name will do, O_EXCL keeps it ours.
      const unsigned long mix = static_cast<unsigned long>(::getpid()) * 7919u + attempt;
      for (std::size_t i = 0; i < sizeof random; ++i) random[i] = static_cast<unsigned char>(mix >> (i * 5));
    }
    std::string name = prefix_;
    for (unsigned char r : random) name.push_back(TEMP_ALPHABET[r % (sizeof TEMP_ALPHABET - 1)]);
    return name + temp_name_check(name);
  }

  int dir_fd_;
  std::string prefix_;
  std::string name_;
  Fd fd_;
  EndingSignalBlock blocked_;
};

// Removes the new files that killed writes of this user left for the file
// name in dir_fd: regular files under a temporary name whose check holds,
// with no other name, of this process's user, that nobody holds locked.
// Anything else under such a name (another user's file, even a copy that
// user's write left, which is that user's to remove) stays.
void remove_left_copies(int dir_fd, const std::string& name) {
  Fd listing_fd(::openat(dir_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!listing_fd) return;
  DIR* listing = ::fdopendir(listing_fd.get());
  if (!listing) return;
  listing_fd.release();  // closedir closes it
  const std::string prefix = temp_prefix(name);
  while (const dirent* entry = ::readdir(listing)) {
    if (!is_temp_name(entry->d_name, prefix)) continue;
    const Fd copy(::openat(dir_fd, entry->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    struct stat st {};
    if (!copy || ::fstat(copy.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_nlink != 1 ||
        st.st_uid != ::geteuid()) {
      continue;
    }
    if (::flock(copy.get(), LOCK_EX | LOCK_NB) != 0) continue;
    if (entry_identity(dir_fd, entry->d_name) == identity_of(st)) ::unlinkat(dir_fd, entry->d_name, 0);
  }
  ::closedir(listing);
}

int system_open_unnamed(int dir_fd, mode_t mode) {
  return ::openat(dir_fd, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, mode);
}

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

// A link in a sticky world-writable folder is followed only when it belongs
// to this process's user or to the folder's owner: otherwise another user may
// have put it there to make this process write where it can and they cannot.
bool may_follow(const std::string& link_path, const struct stat& link) {
  const std::optional<PathParts> where = split_path(link_path);
  struct stat folder {};
  if (!where || ::stat(where->dir.c_str(), &folder) != 0) return false;
  const bool shared = (folder.st_mode & S_ISVTX) && (folder.st_mode & S_IWOTH);
  return !shared || link.st_uid == ::geteuid() || link.st_uid == folder.st_uid;
}

// The name of the file a path finally names: symbolic links in its last part
// are followed (those in its folder part the kernel follows anyway). A path
// whose file does not exist is returned as it is; the file is created there.
std::optional<std::string> follow_links(std::string path, Failure& failure) {
  for (int hop = 0; hop <= MAX_LINK_HOPS; ++hop) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) {
      if (errno == ENOENT) return path;
      failure.note("lstat");
      return std::nullopt;
    }
    if (!S_ISLNK(st.st_mode)) return path;
    if (!may_follow(path, st)) {
      failure.note("may_follow", EPERM);
      return std::nullopt;
    }
    std::error_code error;
    std::string target = std::filesystem::read_symlink(path, error).native();
    if (error || target.empty()) {
      failure.note("readlink", error ? error.value() : ENOENT);
      return std::nullopt;
    }
    if (target.front() == '/') {
      path = std::move(target);
    } else {
      const std::size_t slash = path.rfind('/');
      path = (slash == std::string::npos ? std::string() : path.substr(0, slash + 1)) + target;
    }
  }
  failure.note("follow_links", ELOOP);
  return std::nullopt;
}

// The bytes of a whole file, in a buffer that is not cleared before the read
// fills it.
class FileBytes {
 public:
  std::string_view view() const { return {data_.get(), size_}; }

  // Reads the whole of fd from its start; fails on a read error or past
  // MAX_FILE_SIZE. Throws std::bad_alloc when there is no memory for it.
  bool read_all(int fd, std::size_t size_hint, Failure& failure) {
    if (size_hint > MAX_FILE_SIZE) return failure.note("MAX_FILE_SIZE", EFBIG);
    // One byte more than expected, so that a file of the expected size is
    // read to its end in one call, and a file that has grown is noticed.
    std::size_t capacity = size_hint + 1;
    data_ = std::make_unique_for_overwrite<char[]>(capacity);
    size_ = 0;
    for (;;) {
      if (size_ == capacity) {
        if (size_ > MAX_FILE_SIZE) return failure.note("MAX_FILE_SIZE", EFBIG);
        capacity = std::min(capacity * 2, MAX_FILE_SIZE + 1);
        auto bigger = std::make_unique_for_overwrite<char[]>(capacity);
        std::memcpy(bigger.get(), data_.get(), size_);
        data_ = std::move(bigger);
      }
      const ssize_t n = ::pread(fd, data_.get() + size_, capacity - size_, static_cast<off_t>(size_));
      if (n < 0) {
        if (errno == EINTR) continue;
        return failure.note("pread");
      }
      if (n == 0) break;
      size_ += static_cast<std::size_t>(n);
    }
    return size_ <= MAX_FILE_SIZE || failure.note("MAX_FILE_SIZE", EFBIG);
  }

 private:
  std::unique_ptr<char[]> data_;
  std::size_t size_ = 0;
};

// The mapping of a file that SIGBUS may hit: its address range, and whether a
// fault took its pages away. One at a time, as the program has one thread.
struct WatchedMapping {
  std::atomic<std::uintptr_t> start{0};
  std::atomic<std::size_t> length{0};
  std::atomic<bool> faulted{false};
  struct sigaction previous {};
};
WatchedMapping watched;

static_assert(std::atomic<std::uintptr_t>::is_always_lock_free);
static_assert(std::atomic<std::size_t>::is_always_lock_free);
static_assert(std::atomic<bool>::is_always_lock_free);

// A read of a mapped page past the end of a file that another program has
// cut meanwhile (or whose disk fails) raises SIGBUS. Inside the watched
// mapping the whole mapping becomes zeros (so that the instruction, run
// again, reads a zero, and so does every later read of the mapping: the scan
// under way ends over bytes that are no file at all) and the fault is noted
// for the owner. Any other SIGBUS goes to the handling there was before: a
// fault elsewhere happens again under it once this returns, a SIGBUS sent by
// another process is raised again (blocked here, it is delivered on return).
extern "C" void on_bus_error(int sig, siginfo_t* info, void*) {
  const int saved_errno = errno;
  const std::uintptr_t start = watched.start.load();
  const std::size_t length = watched.length.load();
  const std::uintptr_t at = reinterpret_cast<std::uintptr_t>(info->si_addr);
  const bool fault = info->si_code > 0;  // SI_USER, SI_QUEUE, SI_TKILL are 0 or less
  if (fault && start != 0 && at >= start && at - start < length &&
      ::mmap(reinterpret_cast<void*>(start), length, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1,
             0) != MAP_FAILED) {
    watched.faulted.store(true);
  } else {
    ::sigaction(SIGBUS, &watched.previous, nullptr);
    if (!fault) ::raise(sig);
  }
  errno = saved_errno;
}

// A file's bytes mapped read-only, the first size bytes, watched for SIGBUS
// (see on_bus_error) while it exists; the handling of SIGBUS there was
// before, such as the console's restoring of the terminal, is back when it
// goes. A fault means the file changed while it was read: nothing read from
// the mapping counts then. A system call handed the mapping's bytes (a
// write from them) raises no signal over a cut file: it fails with EFAULT.
// With populate, all pages are set up at once (for a read of the whole file)
// rather than one by one as they are first read.
class MappedFile {
 public:
  MappedFile(int fd, std::size_t size, bool populate) {
    if (size == 0) {
      mapped_ = true;
      return;
    }
    struct sigaction handler {};
    handler.sa_sigaction = &on_bus_error;
    handler.sa_flags = SA_SIGINFO;
    sigemptyset(&handler.sa_mask);
    if (watched.start.load() != 0) return;  // another one is watched: copy instead
    void* at = ::mmap(nullptr, size, PROT_READ, MAP_SHARED | (populate ? MAP_POPULATE : 0), fd, 0);
    if (at == MAP_FAILED) return;
    if (::sigaction(SIGBUS, nullptr, &watched.previous) != 0 || ::sigaction(SIGBUS, &handler, nullptr) != 0) {
      ::munmap(at, size);
      return;
    }
    data_ = static_cast<const char*>(at);
    size_ = size;
    watched.faulted.store(false);
    watched.length.store(size);
    watched.start.store(reinterpret_cast<std::uintptr_t>(at));
    mapped_ = true;
  }
  MappedFile(const MappedFile&) = delete;
  MappedFile& operator=(const MappedFile&) = delete;
  ~MappedFile() {
    if (data_ == nullptr) return;
    watched.start.store(0);
    ::sigaction(SIGBUS, &watched.previous, nullptr);
    ::munmap(const_cast<char*>(data_), size_);
  }

  // False when the file could not be mapped (a file system without mappings,
  // no address space left, another mapping watched).
  bool mapped() const { return mapped_; }
  std::string_view view() const { return {data_, size_}; }
  bool faulted() const { return data_ != nullptr && watched.faulted.load(); }

 private:
  const char* data_ = nullptr;
  std::size_t size_ = 0;
  bool mapped_ = false;
};

// How a file's bytes are read: mapped, the pages read as the scan reaches
// them (a read of a value); mapped with every page set up at once (a write,
// which reads them all); or copied into memory, where the file cannot change
// them (a rewrite in place, which overwrites the bytes it writes from). Small
// files (COPIED_FILE_SIZE) are always copied.
enum class ReadAs { mapped, mapped_whole, copied };

// A file as it was read: its status, its bytes (mapped, or a copy where the
// file is small or cannot be mapped, or a copy was asked for), and the time
// just before.
struct ReadFile {
  struct stat st {};
  timespec taken{};          // CLOCK_REALTIME_COARSE
  bool local_times = false;  // on one of LOCAL_TIME_FILE_SYSTEMS
  std::optional<MappedFile> mapping;
  FileBytes copy;

  std::string_view bytes() const { return mapping ? mapping->view() : copy.view(); }
  // The mapped bytes are gone (the file was cut): what was read is no file.
  bool faulted() const { return mapping && mapping->faulted(); }
};

// A mapping's bytes are read after the status, and a change of the file
// after it shows in the status; a copy's status is taken after the copy, so
// that a change during the copy shows as a modification time too recent to
// tell (see unchanged).
bool read_file(int fd, ReadFile& file, ReadAs how, Failure& failure) {
  ::clock_gettime(CLOCK_REALTIME_COARSE, &file.taken);
  if (::fstat(fd, &file.st) != 0) return failure.note("fstat");
  if (!S_ISREG(file.st.st_mode)) return failure.note("S_ISREG", EINVAL);
  struct statfs where {};
  file.local_times =
      ::fstatfs(fd, &where) == 0 &&
      std::ranges::count(LOCAL_TIME_FILE_SYSTEMS, static_cast<std::uint32_t>(where.f_type)) > 0;
  const auto size = static_cast<std::size_t>(file.st.st_size);
  if (size > MAX_FILE_SIZE) return failure.note("MAX_FILE_SIZE", EFBIG);
  if (how != ReadAs::copied && size > COPIED_FILE_SIZE) {
    file.mapping.emplace(fd, size, how == ReadAs::mapped_whole);
    if (file.mapping->mapped()) return true;
    file.mapping.reset();
  }
  if (!file.copy.read_all(fd, size, failure)) return false;
  return ::fstat(fd, &file.st) == 0 || failure.note("fstat");
}

// True when the file behind fd holds the pieces, one after the other, and
// nothing more.
bool same_bytes(int fd, std::initializer_list<std::string_view> pieces) {
  char chunk[64 * 1024];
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
  for (;;) {
    const ssize_t n = ::pread(fd, chunk, 1, at);
    if (n < 0 && errno == EINTR) continue;
    return n == 0;
  }
}

bool same_time(const timespec& a, const timespec& b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

// True when the file behind fd still has the size and modification time it
// had when read; with change_time, its change time too (which the rename
// over it changes, so a look after the rename goes without).
bool same_status(int fd, const ReadFile& file, bool change_time) {
  struct stat now {};
  return ::fstat(fd, &now) == 0 && now.st_size == file.st.st_size &&
         same_time(now.st_mtim, file.st.st_mtim) && (!change_time || same_time(now.st_ctim, file.st.st_ctim));
}

// True when the file's modification time is so close to the moment of the
// read that a later change may have the same time.
bool too_recent(const ReadFile& file) {
  const long long age_ns = (file.taken.tv_sec - file.st.st_mtim.tv_sec) * 1'000'000'000LL +
                           (file.taken.tv_nsec - file.st.st_mtim.tv_nsec);
  const long long slack_ns = file.st.st_mtim.tv_nsec == 0 ? COARSE_TIMESTAMP_SLACK_NS
                             : file.local_times           ? 0
                                                          : SERVER_TIMESTAMP_SLACK_NS;
  return age_ns <= slack_ns;
}

// True when the file behind fd is still as copied into memory: the same
// status and, where the times cannot tell, the same bytes.
bool unchanged(int fd, const ReadFile& file) {
  return same_status(fd, file, true) && (!too_recent(file) || same_bytes(fd, {file.bytes()}));
}

// Writes all pieces at the descriptor's offset (write_all.h), through the
// seam.
bool write_all(const FileCalls& calls, Failure& failure, int fd,
               std::initializer_list<std::string_view> pieces) {
  return common::posix::write_all(fd, pieces, calls.write) || failure.note("write");
}

// The new file's bytes: before the edit, the edit, after it.
struct NewContent {
  std::string_view before, text, after;
  std::size_t size() const { return before.size() + text.size() + after.size(); }
};

NewContent new_content(std::string_view old, const IniEdit& edit) {
  return {old.substr(0, edit.offset), edit.text, old.substr(edit.offset + edit.length)};
}

// Gives the new file what the old one has beside its bytes: owner, then
// permissions (chown may clear set-user-ID and set-group-ID bits), then the
// ACL and the other extended attributes (an access ACL sets the group
// permission bits to its mask, as the old file has them).
enum class Copied { all, impossible, failed };

// The attribute that holds a file's access ACL.
constexpr char ACCESS_ACL[] = "system.posix_acl_access";

Copied copy_extended_attributes(int from, int to, Failure& failure) {
  ssize_t size = ::flistxattr(from, nullptr, 0);
  if (size < 0) {
    if (errno == ENOTSUP || errno == ENOSYS) return Copied::all;
    return failure.note("flistxattr"), Copied::failed;
  }
  std::string names(static_cast<std::size_t>(size), '\0');
  // ERANGE: the list grew meanwhile.
  if (size > 0 && (size = ::flistxattr(from, names.data(), names.size())) < 0)
    return failure.note("flistxattr"), Copied::impossible;
  names.resize(static_cast<std::size_t>(size));
  bool access_acl = false;
  std::string value;
  for (std::size_t at = 0; at < names.size();) {
    const char* attribute = names.c_str() + at;
    at += std::strlen(attribute) + 1;
    access_acl |= std::strcmp(attribute, ACCESS_ACL) == 0;
    const ssize_t length = ::fgetxattr(from, attribute, nullptr, 0);
    if (length < 0) return failure.note("fgetxattr"), Copied::impossible;
    value.resize(static_cast<std::size_t>(length));
    if (::fgetxattr(from, attribute, value.data(), value.size()) != length)
      return failure.note("fgetxattr"), Copied::impossible;
    if (::fsetxattr(to, attribute, value.data(), value.size(), 0) != 0)
      return failure.note("fsetxattr"), Copied::impossible;
  }
  // The new file got an access ACL from its folder's default ACL; the old
  // file has none.
  if (!access_acl && ::fremovexattr(to, ACCESS_ACL) != 0 && errno != ENODATA && errno != ENOTSUP) {
    return failure.note("fremovexattr"), Copied::impossible;
  }
  return Copied::all;
}

Copied copy_file_status(int from, const struct stat& old, int to, Failure& failure) {
  struct stat mine {};
  if (::fstat(to, &mine) != 0) return failure.note("fstat"), Copied::failed;
  if ((mine.st_uid != old.st_uid || mine.st_gid != old.st_gid) && ::fchown(to, old.st_uid, old.st_gid) != 0) {
    failure.note("fchown");
    return errno == EPERM ? Copied::impossible : Copied::failed;
  }
  if (::fchmod(to, old.st_mode & 07777) != 0) return failure.note("fchmod"), Copied::failed;
  return copy_extended_attributes(from, to, failure);
}

bool is_no_room(int error) { return error == ENOSPC || error == EDQUOT; }
bool is_not_permitted(int error) { return error == EACCES || error == EPERM; }

enum class Outcome {
  done,
  failed,
  again,       // the name names another file: start over from the path
  changed,     // the file changed since it was read: read it again
  impossible,  // a replacement cannot keep the file as it is: rewrite in place
  overtaken,   // renamed, but the file replaced changed meanwhile: edit it again
};

struct Request {
  std::string_view section, key, value;
  std::span<const KeyName> found;
  const FileCalls& calls;
  Failure& failure;
  // Set once a rename of this write has put the value in the file: from then
  // on the write has stored it, whatever a later step gives.
  bool& stored;
  bool keep_ide_reading = false;
};

// Notes call as the write's failure (see Failure) and fails the attempt.
Outcome failed(const Request& r, std::string_view call, int error = errno) {
  r.failure.note(call, error);
  return Outcome::failed;
}

bool all_found(std::string_view bytes, std::span<const KeyName> found) {
  return std::all_of(found.begin(), found.end(),
                     [&](const KeyName& k) { return !ini_read(bytes, k.first, k.second).empty(); });
}

// The edit of the file as read. Changed when a section and key the reads
// found are missing (a writer that saves in place is mid-save) or the mapped
// bytes went away while they were read.
Outcome plan_edit(const ReadFile& file, const Request& r, std::optional<IniEdit>& edit) {
  const bool found = all_found(file.bytes(), r.found);
  if (found) edit = ini_plan_edit(file.bytes(), r.section, r.key, r.value);
  if (!found || file.faulted()) return Outcome::changed;
  if (edit && r.keep_ide_reading &&
      ide_edit_verdict(file.bytes(), *edit, r.section, r.key, r.value) != IdeVerdict::as_written)
    return failed(r, "ide_verdict", EINVAL);
  return edit ? Outcome::done : failed(r, "ini_plan_edit", EINVAL);
}

// True when the file behind fd is still as read and the new file new_fd holds
// its edit. Where the times cannot tell, the bytes decide: a copy in memory
// is compared with the file; a mapping shows the file as it is now, so the
// edit is planned again over it, and the new file must hold exactly that
// edit of it. After the rename (written: the new file's status as written)
// the new file is the one at the name, which others may save into: when its
// size or modification time has changed by the end of the comparison, the
// old file's status alone decides.
bool still_as_read(int fd, const ReadFile& old, int new_fd, const struct stat* written, const Request& r) {
  if (!same_status(fd, old, /*change_time=*/written == nullptr) || old.faulted()) return false;
  if (!too_recent(old)) return true;
  if (!old.mapping) return same_bytes(fd, {old.bytes()});
  std::optional<IniEdit> edit;
  Request replan = r;  // bytes compared: FBIde's reading of them was checked when they were read
  replan.keep_ide_reading = false;
  if (plan_edit(old, replan, edit) == Outcome::done) {
    const NewContent now = new_content(old.bytes(), *edit);
    if (same_bytes(new_fd, {now.before, now.text, now.after}) && !old.faulted()) return true;
  }
  struct stat now {};
  return written && !old.faulted() &&
         (::fstat(new_fd, &now) != 0 || now.st_size != written->st_size ||
          !same_time(now.st_mtim, written->st_mtim));
}

// Writes the new content to a new file in the folder and renames it to name.
// old is the file replaced and its bytes as read, content their edit by r
// (nothing when the file is created); at_name is the file the name must still
// name. On success (and when overtaken) replaced_by is the new file.
Outcome replace_file(int dir_fd, const std::string& name, int old_fd, const ReadFile* old,
                     std::optional<Identity> at_name, const NewContent& content, const Request& r,
                     Identity& replaced_by) {
  if (content.size() > MAX_FILE_SIZE) return failed(r, "MAX_FILE_SIZE", EFBIG);
  // A new file gets the usual 0666 less the umask; a replacement starts
  // private and then gets the old file's owner and permissions.
  std::optional<TempFile> temp = TempFile::create(dir_fd, name, old ? 0600 : 0666, r.calls, r.failure);
  if (!temp)
    return (old && (is_not_permitted(errno) || is_no_room(errno))) ? Outcome::impossible : Outcome::failed;
  if (old) {
    switch (copy_file_status(old_fd, old->st, temp->fd(), r.failure)) {
      case Copied::all:
        break;
      case Copied::impossible:
        return Outcome::impossible;
      case Copied::failed:
        return Outcome::failed;
    }
  }
  if (!write_all(r.calls, r.failure, temp->fd(), {content.before, content.text, content.after}) ||
      !flush(r.calls, r.failure, temp->fd())) {
    // EFAULT: the mapped old file was cut under the write.
    if (old && old->mapping && errno == EFAULT) return Outcome::changed;
    return (old && is_no_room(errno)) ? Outcome::impossible : Outcome::failed;
  }
  struct stat written {};
  if (::fstat(temp->fd(), &written) != 0) return failed(r, "fstat");

  if (!temp->link_in(r.failure)) return Outcome::failed;
  // From here until the rename the new file has a name and the ending
  // signals wait. The last look: still the file read, unchanged?
  if (entry_identity(dir_fd, name) != at_name) return Outcome::again;
  if (old && !still_as_read(old_fd, *old, temp->fd(), nullptr, r)) return Outcome::changed;
  if (r.calls.rename(dir_fd, temp->name().c_str(), name.c_str(), old != nullptr) != 0) {
    r.failure.note("rename");
    if (!old && errno == EEXIST) return Outcome::again;
    // A sticky folder lets only the file's or the folder's owner replace it.
    return (old && is_not_permitted(errno)) ? Outcome::impossible : Outcome::failed;
  }
  temp->renamed();
  replaced_by = identity_of(written);
  r.stored = true;

  // The rename is durable only once the folder is on disk. File systems that
  // cannot flush a folder say so with EINVAL. A flush that keeps failing is
  // not reported: the new content is in the file, which is what the run
  // tells the user.
  for (int attempt = 0; attempt < FOLDER_FLUSH_TRIES; ++attempt) {
    if (retry_fsync(r.calls, dir_fd) == 0 || errno == EINVAL) break;
  }
  // A writer that does not lock may have saved into the file just replaced
  // (the rename changed its change time, so that goes unlooked at).
  if (old && !still_as_read(old_fd, *old, temp->fd(), &written, r)) return Outcome::overtaken;
  return Outcome::done;
}

// Reads the file behind fd (mapped) and replaces it by its edit.
Outcome replace_from(int dir_fd, const std::string& name, int fd, Identity at_name, const Request& r,
                     Identity& replaced_by) {
  ReadFile old;
  if (!read_file(fd, old, ReadAs::mapped_whole, r.failure)) return Outcome::failed;
  std::optional<IniEdit> edit;
  const Outcome planned = plan_edit(old, r, edit);
  if (planned != Outcome::done) return planned;
  return replace_file(dir_fd, name, fd, &old, at_name, new_content(old.bytes(), *edit), r, replaced_by);
}

// Rewrites the file behind fd in place, from the first changed byte on.
// old's bytes are a copy in memory: the bytes written over the file must not
// come from a mapping of the very bytes they overwrite.
Outcome rewrite_in_place(int fd, const ReadFile& old, const IniEdit& edit, const FileCalls& calls,
                         Failure& failure) {
  const NewContent content = new_content(old.bytes(), edit);
  const off_t old_size = static_cast<off_t>(old.bytes().size());
  const off_t new_size = static_cast<off_t>(content.size());
  if (content.size() > MAX_FILE_SIZE) return failure.note("MAX_FILE_SIZE", EFBIG), Outcome::failed;
  if (!unchanged(fd, old)) return Outcome::changed;

  // Room first, so that a full disk fails with the file untouched. Where the
  // file system cannot reserve (EOPNOTSUPP), the bytes past the old end go
  // first, as the reservation.
  if (new_size > old_size) {
    if (::fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, new_size) != 0) {
      if (errno != EOPNOTSUPP && errno != ENOSYS) return failure.note("fallocate"), Outcome::failed;
      std::string whole;
      whole.reserve(content.size());
      whole.append(content.before).append(content.text).append(content.after);
      const std::string_view tail = std::string_view(whole).substr(static_cast<std::size_t>(old_size));
      if (!((::lseek(fd, old_size, SEEK_SET) >= 0 || failure.note("lseek")) &&
            write_all(calls, failure, fd, {tail}) && flush(calls, failure, fd))) {
        const int error = errno;
        while (::ftruncate(fd, old_size) != 0 && errno == EINTR) {
        }
        errno = error;
        return Outcome::failed;
      }
    }
  }

  const bool written =
      (::lseek(fd, static_cast<off_t>(edit.offset), SEEK_SET) >= 0 || failure.note("lseek")) &&
      write_all(calls, failure, fd, {content.text, content.after}) &&
      (::ftruncate(fd, new_size) == 0 || failure.note("ftruncate")) && flush(calls, failure, fd);
  if (written) return Outcome::done;
  // Put the old bytes back as far as the file lets us; the cause stays the
  // rewrite's.
  const int error = errno;
  Failure putting_back;
  if (::lseek(fd, static_cast<off_t>(edit.offset), SEEK_SET) >= 0 &&
      write_all(calls, putting_back, fd, {old.bytes().substr(edit.offset)})) {
    ::ftruncate(fd, old_size);
    retry_fsync(calls, fd);
  }
  errno = error;
  return Outcome::failed;
}

// Reads the file behind fd into memory and rewrites it in place.
Outcome rewrite_from(int fd, const Request& r) {
  ReadFile old;
  if (!read_file(fd, old, ReadAs::copied, r.failure)) return Outcome::failed;
  std::optional<IniEdit> edit;
  const Outcome planned = plan_edit(old, r, edit);
  if (planned != Outcome::done) return planned;
  return rewrite_in_place(fd, old, *edit, r.calls, r.failure);
}

// Takes the exclusive lock on fd, waiting at most LOCK_WAIT_MS.
bool lock_bounded(int fd, Failure& failure) {
  const long give_up = now_ms() + LOCK_WAIT_MS;
  for (;;) {
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return true;
    if (errno == EINTR) continue;
    if (errno != EWOULDBLOCK || now_ms() >= give_up) return failure.note("flock");
    pause_ms(LOCK_POLL_MS);
  }
}

// The read-modify-write of the locked file fd, named name in dir_fd. Each
// read of the file is a read afresh.
Outcome edit_locked(int dir_fd, const std::string& name, int fd, const struct stat& opened,
                    const Request& r) {
  // A file with other names keeps them only when rewritten in place.
  bool in_place = opened.st_nlink > 1;
  Identity at_name = identity_of(opened);
  for (int read = 0; read < MAX_CHANGED_READS; ++read) {
    if (read > 0) pause_ms(CHANGED_PAUSE_MS * read);
    // In place only into the file at the name, not into one already replaced.
    const bool fd_at_name = at_name == identity_of(opened);
    Outcome outcome = Outcome::impossible;
    if (!in_place || !fd_at_name) {
      Identity replaced_by;
      outcome = replace_from(dir_fd, name, fd, at_name, r, replaced_by);
      if (outcome == Outcome::overtaken) {
        // A writer that does not lock saved into the file just replaced:
        // its save, edited, goes in place of the file this write put there.
        // (The lock held is the old file's; a run of the updater that has
        // locked the new file meanwhile sees it replaced and starts over.)
        at_name = replaced_by;
        continue;
      }
      // The file at the name is no longer the one locked and read.
      if (outcome == Outcome::impossible && !fd_at_name) return failed(r, "rewrite in place", ESTALE);
      in_place = in_place || outcome == Outcome::impossible;
    }
    if (outcome == Outcome::impossible) outcome = rewrite_from(fd, r);
    if (outcome != Outcome::changed) return outcome;
  }
  // Changed by another writer at every read, or missing what earlier reads
  // found.
  return failed(r, "MAX_CHANGED_READS", EAGAIN);
}

// One attempt at the whole read-modify-write of a file named by path.
Outcome write_once(const std::string& path, const Request& r) {
  // Opened for writing too: opening checks that this process may write the
  // file, which the rename alone would not, and a rewrite in place writes
  // through this descriptor.
  const Fd file(::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  if (!file && errno != ENOENT) return failed(r, "open");
  struct stat opened {};
  if (file && ::fstat(file.get(), &opened) != 0) return failed(r, "fstat");
  if (file && !S_ISREG(opened.st_mode)) return failed(r, "S_ISREG", EINVAL);

  const std::optional<std::string> target = follow_links(path, r.failure);
  if (!target) return Outcome::failed;
  const std::optional<PathParts> where = split_path(*target);
  if (!where) return failed(r, "split_path", EISDIR);
  const Fd dir(::open(where->dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir) return failed(r, "open");
  const std::optional<Identity> at_name = entry_identity(dir.get(), where->name);

  if (!file) {
    if (at_name) return Outcome::again;  // created since the open
    const std::optional<IniEdit> edit = ini_plan_edit("", r.section, r.key, r.value);
    if (!edit) return failed(r, "ini_plan_edit", EINVAL);
    if (r.keep_ide_reading &&
        ide_edit_verdict("", *edit, r.section, r.key, r.value) != IdeVerdict::as_written)
      return failed(r, "ide_verdict", EINVAL);
    Identity created;
    return replace_file(dir.get(), where->name, -1, nullptr, std::nullopt, new_content("", *edit), r,
                        created);
  }
  // The name must name the file opened: the link walked is the one the
  // kernel followed.
  if (at_name != identity_of(opened)) return Outcome::again;
  if (!lock_bounded(file.get(), r.failure)) return Outcome::failed;
  // Still the file the name names? A writer that held the lock before may
  // have replaced it; then this lock is on a file nobody reads any more.
  if (entry_identity(dir.get(), where->name) != at_name) return Outcome::again;
  remove_left_copies(dir.get(), where->name);
  return edit_locked(dir.get(), where->name, file.get(), opened, r);
  // The lock goes with the file's descriptor.
}

}  // namespace

FileCalls FileCalls::system() { return FileCalls{::fsync, system_rename, ::write, system_open_unnamed}; }

std::string read_file_value(const std::string& path, std::string_view section, std::string_view key,
                            bool* utf16) {
  try {
    // O_NONBLOCK: opening a FIFO must not wait for a writer.
    const Fd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (!file) return {};
    ReadFile content;
    Failure ignored;  // a read reports no cause
    if (!read_file(file.get(), content, ReadAs::mapped, ignored)) return {};
    if (marked_as_utf16(content.bytes().substr(0, 2))) {
      if (utf16) *utf16 = !content.faulted();
      return {};
    }
    std::string value(ini_read(content.bytes(), section, key));
    // The file was cut while it was read: nothing was read.
    if (content.faulted()) return {};
    return value;
  } catch (const std::bad_alloc&) {
    return {};
  }
}

bool write_file_value(const std::string& path, std::string_view section, std::string_view key,
                      std::string_view value, const FileCalls& calls, std::span<const KeyName> found,
                      WriteError* error, bool keep_ide_reading) {
  Failure failure;
  // Once a rename has put the value in the file, a step after it that fails
  // (carrying over a save into the file just replaced) leaves the value
  // stored: the write reports what is in the file.
  bool stored = false;
  const bool written = [&] {
    if (!storable_value(value)) return failure.note("storable_value", EINVAL);
    if (!storable_section(section)) return failure.note("storable_section", EINVAL);
    if (!storable_key(key)) return failure.note("storable_key", EINVAL);
    try {
      const IgnoreFileSizeSignal ignore_file_size_signal;
      const Request request{section, key, value, found, calls, failure, stored, keep_ide_reading};
      for (int attempt = 0; attempt < MAX_WRITE_ATTEMPTS; ++attempt) {
        switch (write_once(path, request)) {
          case Outcome::done:
            return true;
          case Outcome::again:
            break;
          default:
            return stored;
        }
      }
      return stored || failure.note("MAX_WRITE_ATTEMPTS", EAGAIN);
    } catch (const std::bad_alloc&) {
      return stored || failure.note("operator new", ENOMEM);
    }
  }();
  if (!written && error != nullptr) *error = failure.cause();
  return written;
}

}  // namespace posix

namespace platform {

const int REFUSED_ARGUMENT = EINVAL;
const int NO_MEMORY = ENOMEM;

ReadValue read_value(const std::string& path, std::string_view section, std::string_view key) {
  ReadValue read;
  read.value = posix::read_file_value(path, section, key, &read.utf16);
  return read;
}

bool write_value(const std::string& path, std::string_view section, std::string_view key,
                 std::string_view value, std::span<const FoundKey> found, WriteError& error) {
  return posix::write_file_value(path, section, key, value, posix::FileCalls::system(), found, &error,
                                 /*keep_ide_reading=*/true);
}

}  // namespace platform

}  // namespace updater
