#include "file_attributes.h"

#include <sys/xattr.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace updater::posix {
namespace {

// The attribute that holds a file's access ACL.
constexpr char ACCESS_ACL[] = "system.posix_acl_access";
// The permission bits, set-ID and sticky bits included.
constexpr mode_t PERMISSION_BITS = 07777;
constexpr mode_t SET_ID_BITS = S_ISUID | S_ISGID;

Outcome copy_extended_attributes(int from, int to, WriteFailure& failure) {
  ssize_t size = ::flistxattr(from, nullptr, 0);
  if (size < 0) {
    if (errno == ENOTSUP || errno == ENOSYS) return Outcome::done;
    failure.note("flistxattr", errno);
    return Outcome::failed;
  }
  std::string names(static_cast<std::size_t>(size), '\0');
  // ERANGE: the list grew meanwhile.
  if (size > 0 && (size = ::flistxattr(from, names.data(), names.size())) < 0) {
    failure.note("flistxattr", errno);
    return Outcome::impossible;
  }
  names.resize(static_cast<std::size_t>(size));
  bool access_acl = false;
  std::string value;
  for (std::size_t at = 0; at < names.size();) {
    const char* attribute = names.c_str() + at;
    at += std::strlen(attribute) + 1;
    access_acl |= std::strcmp(attribute, ACCESS_ACL) == 0;
    const ssize_t length = ::fgetxattr(from, attribute, nullptr, 0);
    if (length < 0) {
      failure.note("fgetxattr", errno);
      return Outcome::impossible;
    }
    value.resize(static_cast<std::size_t>(length));
    if (::fgetxattr(from, attribute, value.data(), value.size()) != length) {
      failure.note("fgetxattr", errno);
      return Outcome::impossible;
    }
    if (::fsetxattr(to, attribute, value.data(), value.size(), 0) != 0) {
      failure.note("fsetxattr", errno);
      return Outcome::impossible;
    }
  }
  // The new file got an access ACL from its folder's default ACL; the old
  // file has none.
  if (!access_acl && ::fremovexattr(to, ACCESS_ACL) != 0 && errno != ENODATA && errno != ENOTSUP) {
    failure.note("fremovexattr", errno);
    return Outcome::impossible;
  }
  return Outcome::done;
}

}  // namespace

Outcome copy_attributes(int from, const struct stat& old, int to, const struct stat& mine,
                        WriteFailure& failure) {
  const bool chown = mine.st_uid != old.st_uid || mine.st_gid != old.st_gid;
  if (chown && ::fchown(to, old.st_uid, old.st_gid) != 0) {
    const int error = errno;
    failure.note("fchown", error);
    return error == EPERM ? Outcome::impossible : Outcome::failed;
  }
  const mode_t wanted = old.st_mode & PERMISSION_BITS;
  if (((mine.st_mode & PERMISSION_BITS) != wanted || (chown && (wanted & SET_ID_BITS))) &&
      ::fchmod(to, wanted) != 0) {
    failure.note("fchmod", errno);
    return Outcome::failed;
  }
  return copy_extended_attributes(from, to, failure);
}

}  // namespace updater::posix
