// The POSIX preference file on disk: reading a value and storing one value in
// the file. PreferenceFile's operations call these with the real system calls;
// tests hand write_file_value a FileCalls whose calls fail or write short.
//
// Read: the file is opened and mapped into memory, its pages read as the
// rules reach them (a file of at most 64 KiB is copied into memory instead,
// a copy that small being cheaper); it must be a regular file of at most
// MAX_FILE_SIZE bytes, or it reads as having no value. A file that another
// program cuts while it is mapped reads as no value too (the SIGBUS of a page
// past its new end is caught while a file is mapped, and only then). A file
// system that cannot map files gets the file read into memory instead;
// running out of memory for it reads as no value.
//
// Write, in this order:
//  1. the value, section and key are checked (storable_*): a value holding
//     CR, LF or NUL is refused before the file is looked at;
//  2. the path itself is opened for reading and writing (so the kernel
//     resolves it, with its protections, and a file the process may not write
//     fails here); the symbolic links of its last part are then walked to the
//     real file's name, refusing a link in a sticky world-writable folder
//     that belongs neither to this process's user nor to the folder's owner
//     (the kernel's rule for such folders, applied even where the kernel's is
//     switched off), and that name must be the file opened (same device and
//     inode): every later step works on that file and that folder entry;
//  3. the file is locked (flock, exclusive) for the whole read-modify-write,
//     waiting at most LOCK_WAIT_MS for another holder; if after the lock the
//     name names another file (a concurrent writer replaced it), the write
//     starts again on the new file; then the copies that killed writes of
//     this user left are removed (below);
//  4. the file is read through the locked descriptor: mapped, every page at
//     once, so that the new file is written straight from the mapping; a
//     file cut meanwhile counts as changed, as below. A section and key
//     listed as found by earlier reads but missing now mean a writer that
//     saves in place is mid-save: the file is read again after a pause, a
//     bounded number of times;
//  5. the new content goes to a new file in the same folder, unnamed
//     (O_TMPFILE) where the file system has them, else named
//     ".<name>.tarnwick-<random><check>" (below), with the old file's owner,
//     permissions, ACL and extended attributes; it is flushed, given its name
//     (an unnamed one) and, if the old file is still the one at the name and
//     unchanged since it was read (size, modification and change time; when
//     the times are too recent to tell, its bytes too: the edit is planned
//     again over the file as it is then, and the new file must hold exactly
//     that edit of it), renamed over it; otherwise the write starts again
//     from step 4.
//     After the rename, if the old file changed after all (a writer saving
//     in place into the file just replaced; its bytes are looked at as
//     before, unless someone has saved into the new file meanwhile), its new
//     content is edited and put in place the same way. From the rename on
//     the value is in the file, so the write has stored it: when that
//     carrying over fails (the replaced file still changing at each of the
//     bounded reads, say), the write still reports the value stored, and the
//     save into the replaced file is what is lost.
//     What stays open: a save in place through a descriptor opened before
//     the rename that writes only after that last look (or pauses half way
//     for longer than the whole write, or keeps changing the file) goes into
//     a file nobody reads any more; and a save into the new file within the
//     clock tick of this write's last bytes, of the same size (so that its
//     times cannot tell), before that last look is taken for a change of the
//     old file, and replaced by the old file's edit again;
//  6. the folder is flushed, retrying a failed flush; a folder whose flush
//     keeps failing is no failure of the write (the new content is in the
//     file), only a weaker promise for a crash that follows;
//  7. a missing file is created the same way, by a rename that never replaces
//     a file another process created meanwhile (that process's file is then
//     edited instead).
// Any failure before the rename leaves the file as it was and removes the new
// file. A named new file exists only while the catchable signals that end the
// process are blocked: one that arrives meanwhile ends it right after the
// rename, or after the new file is removed. A copy left by a process killed
// in that window (SIGKILL) is removed by the next write of the same user, in
// step 3. The mark of a copy is its name: after ".<name>.tarnwick-" come 8
// random characters of [a-z0-9] and 8 more that are a check of the whole name
// before them (a hash keyed with a text of this program's own), so that a
// file another program or the user named so passes the check only by a
// chance of one in 36^8. A file is removed only when its name passes the
// check, it is a regular file with no other name, it belongs to the user the
// write runs as, and nobody holds its lock (each write holds one on its copy
// while it exists, so a copy still in use stays). Another user's file stays
// whatever its name, even a copy that user's write left: a copy has the old
// file's owner, so one left by root's write of another user's file is that
// user's to remove.
//
// In place instead (see preference_file.h), when a replacement cannot keep
// the file as it is: the file has other hard links; its owner cannot be given
// to a new file; its ACL or extended attributes cannot be copied; the folder
// may not be written; or there is no room for the second copy. Still under
// the lock and still only if the file is unchanged since it was read, the
// room for the new size is reserved first (fallocate; a full disk fails here
// with the file untouched), the bytes from the first changed one on are
// rewritten, the file is cut to its new size and flushed. That rewrite reads
// the file into memory first, since a mapping would change under the very
// bytes it writes from. A failure during the rewrite puts the old bytes back
// as far as it can.
//
// SIGXFSZ is ignored while a write runs (and its previous handling restored
// after), so a file size limit makes the write fail instead of killing the
// process.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "preference_file.h"

namespace updater::posix {

using updater::MAX_FILE_SIZE;

// How long a write waits for another holder of the file's lock.
inline constexpr int LOCK_WAIT_MS = 5000;

// The calls of a write whose failure no real fault in a test can bring about.
// dir_fd is the folder of the file; from and to are names in it.
struct FileCalls {
  int (*fsync)(int fd);
  // replace == false: fail with EEXIST rather than replace an existing "to".
  int (*rename)(int dir_fd, const char* from, const char* to, bool replace);
  // Every write of file content, new file or rewrite in place.
  ssize_t (*write)(int fd, const void* bytes, std::size_t count);
  // A new unnamed file in the folder (O_TMPFILE); failing with EOPNOTSUPP
  // makes the write use a named one, as on file systems without them.
  int (*open_unnamed)(int dir_fd, mode_t mode);

  static FileCalls system();
};

// A section and a key.
using KeyName = std::pair<std::string, std::string>;

// The value of key in section, the whole value (no length limit); empty when
// the file can't be read, and when it is UTF-16 text (text_encoding.h), which
// then sets *utf16 when it is given.
std::string read_file_value(const std::string& path, std::string_view section, std::string_view key,
                            bool* utf16 = nullptr);

// Stores value under key in section of the file at path; found lists the
// sections and keys that must still be in the file (step 4 above). With
// keep_ide_reading, each edit planned in step 4, and the new file of step 7,
// must also keep FBIde's reading of the file (ide_check.h), or the write
// fails ("ide_verdict").
// Returns whether the value was stored; when it was not and error is given,
// *error is why (preference_file.h): the system call that failed, with its
// errno, or the check that refused.
bool write_file_value(const std::string& path, std::string_view section, std::string_view key,
                      std::string_view value, const FileCalls& calls = FileCalls::system(),
                      std::span<const KeyName> found = {}, WriteError* error = nullptr,
                      bool keep_ide_reading = false);

}  // namespace updater::posix
