#include "copy_mark.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>

#include "fnv1a.h"
#include "unique_fd.h"

namespace updater::posix {
namespace {

constexpr std::string_view COPY_MARK = ".tarnwick-";
constexpr char COPY_ALPHABET[] = "abcdefghijklmnopqrstuvwxyz0123456789";
constexpr std::size_t ALPHABET_SIZE = sizeof COPY_ALPHABET - 1;
// The key of the check: a text of this program's own.
constexpr std::string_view COPY_CHECK_KEY = "tarnwick: a new preference file, not yet renamed";
// Names without entropy: the process id times a prime, plus the attempt,
// COPY_RANDOM_LENGTH groups of its bits.
constexpr unsigned long FALLBACK_MULTIPLIER = 7919u;
constexpr int FALLBACK_BITS_PER_CHARACTER = 5;
// The folder's entries read at a time.
constexpr std::size_t LISTING_BUFFER_SIZE = 32 * 1024;

// The check characters of a copy name whose characters before them are
// named: COPY_CHECK_LENGTH characters of COPY_ALPHABET from the hash of
// COPY_CHECK_KEY and named.
std::string name_check(std::string_view named) {
  std::uint64_t hash = common::fnv1a(named, common::fnv1a(COPY_CHECK_KEY));
  std::string check;
  for (std::size_t i = 0; i < COPY_CHECK_LENGTH; ++i) {
    check.push_back(COPY_ALPHABET[hash % ALPHABET_SIZE]);
    hash /= ALPHABET_SIZE;
  }
  return check;
}

bool same_file(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Removes the copy name in dir_fd when it is a left copy of this user's
// (copy_mark.h).
void remove_if_left(int dir_fd, const char* name) {
  const common::posix::UniqueFd copy(
      ::openat(dir_fd, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
  struct stat st {};
  if (!copy || ::fstat(copy.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_nlink != 1 ||
      st.st_uid != ::geteuid())
    return;
  if (::flock(copy.get(), LOCK_EX | LOCK_NB) != 0) return;
  struct stat at_name {};
  if (::fstatat(dir_fd, name, &at_name, AT_SYMLINK_NOFOLLOW) == 0 && same_file(at_name, st))
    ::unlinkat(dir_fd, name, 0);
}

}  // namespace

std::string copy_name_prefix(std::string_view name) {
  std::string prefix(1, '.');
  prefix.append(name.substr(0, COPY_NAME_KEPT));
  prefix.append(COPY_MARK);
  return prefix;
}

std::string random_copy_name(std::string_view prefix, int attempt) {
  unsigned char random[COPY_RANDOM_LENGTH] = {};
  if (::getrandom(random, sizeof random, GRND_NONBLOCK) != sizeof random) {
    const unsigned long mix = static_cast<unsigned long>(::getpid()) * FALLBACK_MULTIPLIER + attempt;
    for (std::size_t i = 0; i < sizeof random; ++i)
      random[i] = static_cast<unsigned char>(mix >> (i * FALLBACK_BITS_PER_CHARACTER));
  }
  std::string name(prefix);
  for (const unsigned char r : random) name.push_back(COPY_ALPHABET[r % ALPHABET_SIZE]);
  return name + name_check(name);
}

bool is_copy_name(std::string_view candidate, std::string_view prefix) {
  const std::size_t named = prefix.size() + COPY_RANDOM_LENGTH;
  if (candidate.size() != named + COPY_CHECK_LENGTH || !candidate.starts_with(prefix)) return false;
  if (candidate.substr(prefix.size()).find_first_not_of(COPY_ALPHABET) != std::string_view::npos)
    return false;
  return candidate.substr(named) == name_check(candidate.substr(0, named));
}

void remove_left_copies(int dir_fd, std::string_view name) {
  const std::string prefix = copy_name_prefix(name);
  alignas(dirent64) char listing[LISTING_BUFFER_SIZE];
  for (;;) {
    const ssize_t length = ::getdents64(dir_fd, listing, sizeof listing);
    if (length <= 0) return;  // the end, or a folder that cannot be read: nothing removed
    for (ssize_t at = 0; at < length;) {
      const auto* entry = reinterpret_cast<const dirent64*>(listing + at);
      at += entry->d_reclen;
      if (is_copy_name(entry->d_name, prefix)) remove_if_left(dir_fd, entry->d_name);
    }
  }
}

}  // namespace updater::posix
