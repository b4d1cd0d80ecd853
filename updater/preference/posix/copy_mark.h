// The mark of a write's new copy of the file while it has a name in the
// folder, and the removal of the copies that killed writes left.
//
// A copy of the file "<name>" is named ".<name>.tarnwick-" (at most
// COPY_NAME_KEPT bytes of the name, so that the whole stays within NAME_MAX),
// then COPY_RANDOM_LENGTH random characters of [a-z0-9] and
// COPY_CHECK_LENGTH more that are a check of the whole name before them: a
// hash keyed with a text of this program's own, so that a file another
// program or the user named so passes the check only by a chance of one in
// 36^8 (about 2.8e12).
//
// A left copy is removed only when its name passes the check, it is a
// regular file with no other name, it belongs to the user the write runs as,
// and nobody holds its lock (each write holds one on its copy while it
// exists, so a copy still in use stays). Another user's file stays whatever
// its name, even a copy that user's write left: a copy has the old file's
// owner, so one left by root's write of another user's file is that user's
// to remove.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace updater::posix {

inline constexpr std::size_t COPY_NAME_KEPT = 200;
inline constexpr std::size_t COPY_RANDOM_LENGTH = 8;
inline constexpr std::size_t COPY_CHECK_LENGTH = 8;

// ".<name>.tarnwick-": what every copy's name for the file name begins with.
std::string copy_name_prefix(std::string_view name);

// A new copy name after prefix: random characters (from getrandom, or, where
// the kernel has no entropy yet, from the process id and attempt, which
// O_EXCL or link keep unique), then their check.
std::string random_copy_name(std::string_view prefix, int attempt);

// True when candidate is a copy name after prefix whose check holds: a name
// this program made.
bool is_copy_name(std::string_view candidate, std::string_view prefix);

// Removes the copies that killed writes of this user left for the file name
// in the folder dir_fd (above). The folder's entries are read through dir_fd
// itself: a descriptor of the folder not read before.
void remove_left_copies(int dir_fd, std::string_view name);

}  // namespace updater::posix
