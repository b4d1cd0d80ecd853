// The POSIX preference file on disk: reading a value and replacing the file
// with one value changed. PreferenceFile's operations call these with the
// real system calls; tests hand write_file_value a FileCalls whose calls fail.
//
// Read: the file is opened and read whole; it must be a regular file of at
// most MAX_FILE_SIZE bytes, or it reads as having no value.
//
// Write, in this order:
//  1. the value, section and key are checked (storable_*): a value holding
//     CR, LF or NUL is refused before the file is looked at;
//  2. a symbolic link is followed to the file it names, which is the one
//     replaced (the link stays);
//  3. the file is opened for writing (so a file the process may not write
//     fails here) and locked (flock, exclusive) for the whole
//     read-modify-write; if after the lock the path names another file (a
//     concurrent writer replaced it), the lock is dropped and the write starts
//     again on the new file;
//  4. the new content goes to a temporary file ".<name>.<random>" in the same
//     folder, with the old file's owner and permissions; it is flushed to disk
//     and renamed over the old file; then the folder is flushed;
//  5. a missing file is created the same way, by a rename that never replaces
//     a file another process created meanwhile (that process's file is then
//     edited instead).
// Any failure before the rename leaves the file as it was and removes the
// temporary file. A failure to flush the folder after the rename is reported
// as failure too, although the new content is then already in place.
//
// SIGXFSZ is ignored while a write runs (and its previous handling restored
// after), so a file size limit makes the write fail instead of killing the
// process.
//
// Not kept by the replacement: hard links to the old file (the path gets the
// new file, other names keep the old one), extended attributes and ACLs. A
// file whose owner the process cannot give to the new file (a file of another
// user, written by a process without the privilege to change owners) is not
// written.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "preference_file.h"

namespace updater::posix {

// The calls of a write whose failure no real fault in a test can bring about.
// dir_fd is the folder of the file; from and to are names in it.
struct FileCalls {
  int (*fsync)(int fd);
  // replace == false: fail with EEXIST rather than replace an existing "to".
  int (*rename)(int dir_fd, const char* from, const char* to, bool replace);

  static FileCalls system();
};

// The value of key in section, the whole value (no length limit); empty when
// the file can't be read.
std::string read_file_value(const std::string& path, std::string_view section, std::string_view key);

bool write_file_value(const std::string& path, std::string_view section, std::string_view key,
                      std::string_view value, const FileCalls& calls = FileCalls::system());

}  // namespace updater::posix
