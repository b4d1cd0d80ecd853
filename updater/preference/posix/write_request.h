// A write's request and the file it works on, as its steps pass them on
// (write.h), and how each step ends.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "file_calls.h"
#include "found_keys.h"
#include "unique_fd.h"
#include "write_failure.h"

namespace updater::posix {

// How a step of the write ended. Each outcome means the same at every level
// it passes; the first four mean what they mean in the Windows write.
enum class Outcome {
  done,        // the step did its part; at the top, the value is stored
  failed,      // nothing written; the cause is noted
  changed,     // the file is not as read: nothing written, read it again
  impossible,  // no replace can keep the file as it is: nothing written, write in place
  again,       // the name names another file: nothing written, start over from the path
  overtaken,   // renamed over the file, which changed meanwhile: edit its new content again
};

struct Request {
  std::string_view section, key, value;
  // The sections and keys the reads found (found_keys.h).
  std::span<const FoundKey> found;
  const FileCalls& calls;
  WriteFailure& failure;
  // Each edit planned, and a new file, must keep FBIde's reading of the file
  // (ide_check.h).
  bool keep_ide_reading = false;

  // Notes call as failed with error (write_failure.h) and fails the step.
  Outcome failed(std::string_view call, int error) const {
    failure.note(call, error);
    return Outcome::failed;
  }
};

// The file a write works on, as step 1 opened it.
struct FilePlace {
  common::posix::UniqueFd file;  // read and write; none when the file does not exist
  struct stat opened {};         // its status at the open
  common::posix::UniqueFd dir;   // its folder
  std::string name;              // its name there
};

// A file by its device and inode.
struct FileIdentity {
  dev_t dev = 0;
  ino_t ino = 0;
  bool operator==(const FileIdentity&) const = default;
};

inline FileIdentity identity_of(const struct stat& st) { return {st.st_dev, st.st_ino}; }

// The file the folder entry name names, without following a link; nothing
// when there is none.
inline std::optional<FileIdentity> entry_identity(int dir_fd, const std::string& name) {
  struct stat st {};
  if (::fstatat(dir_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return std::nullopt;
  return identity_of(st);
}

}  // namespace updater::posix
