#include "link_walk.h"

#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace updater::posix {
namespace {

bool may_follow(const std::string& link_path, const struct stat& link) {
  const std::optional<PathParts> where = split_path(link_path);
  struct stat folder {};
  if (!where || ::stat(where->dir.c_str(), &folder) != 0) return false;
  const bool shared = (folder.st_mode & S_ISVTX) && (folder.st_mode & S_IWOTH);
  return !shared || link.st_uid == ::geteuid() || link.st_uid == folder.st_uid;
}

}  // namespace

std::optional<PathParts> split_path(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return PathParts{".", path};
  if (slash + 1 == path.size()) return std::nullopt;  // names a folder
  return PathParts{slash == 0 ? "/" : path.substr(0, slash), path.substr(slash + 1)};
}

std::optional<std::string> follow_links(std::string path, WriteFailure& failure) {
  for (int hop = 0; hop <= MAX_LINK_HOPS; ++hop) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) {
      if (errno == ENOENT) return path;
      failure.note("lstat", errno);
      return std::nullopt;
    }
    if (!S_ISLNK(st.st_mode)) return path;
    if (!may_follow(path, st)) {
      failure.note("may_follow", EPERM);
      return std::nullopt;
    }
    char held[PATH_MAX];
    const ssize_t length = ::readlink(path.c_str(), held, sizeof held);
    if (length <= 0 || static_cast<std::size_t>(length) == sizeof held) {
      failure.note("readlink", length < 0 ? errno : length == 0 ? ENOENT : ENAMETOOLONG);
      return std::nullopt;
    }
    std::string target(held, static_cast<std::size_t>(length));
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

}  // namespace updater::posix
