// The name of the file a path finally names: the symbolic links of its last
// part walked to the real file's name, so that a write replaces that file
// and leaves the links as they are (those in its folder part the kernel
// follows anyway).
//
// A link in a sticky world-writable folder (such as /tmp) is followed only
// when it belongs to this process's user or to the folder's owner: another
// user may have put it there to make this process write where it can and
// they cannot. That is the kernel's rule for such folders
// (fs.protected_symlinks), kept even where the kernel's is switched off.
#pragma once

#include <optional>
#include <string>

#include "write_failure.h"

namespace updater::posix {

// Symbolic links followed before giving up, as the kernel does (ELOOP).
inline constexpr int MAX_LINK_HOPS = 40;

// A path's folder and its last part.
struct PathParts {
  std::string dir;  // "." when the path has no folder part
  std::string name;
};

// Nothing when the path names a folder (it ends with "/").
std::optional<PathParts> split_path(const std::string& path);

// The path of the file path finally names, its links walked; a path whose
// file does not exist is returned as it is (the file is created there).
// Nothing when a link may not be followed ("may_follow", EPERM), cannot be
// read ("lstat", "readlink") or the links go round ("follow_links", ELOOP).
std::optional<std::string> follow_links(std::string path, WriteFailure& failure);

}  // namespace updater::posix
