// Storing one value in the POSIX preference file so that a crash, a kill, a
// full disk, a second run or another program's save never leaves a torn,
// lost, empty or mixed file: the file is replaced atomically where a
// replacement keeps it as it is, and rewritten in place where none can
// (preference_file.h). The value, section and key have been checked as
// storable (preference_file.cpp).
//
// Each write, with the path of the file and the sections and keys the reads
// of the run found:
//  1. opens the path for reading and writing (so that the kernel resolves it,
//     with its protections, and a file the process may not write fails
//     here), without following a symbolic link as its last part; where that
//     part is one, opens it following the link and walks the links to the
//     real file's name (link_walk.h: a link in a sticky world-writable folder
//     that belongs neither to this process's user nor to the folder's owner
//     is refused); every later step works on that file and that folder
//     entry. A file that is not a regular file is refused ("S_ISREG"); a
//     missing one is made in step 7. Then it opens the file's folder;
//  2. locks the file (file_lock.h, waiting at most LOCK_WAIT_MS); the name
//     must then name the file opened (same device and inode), or the write
//     starts again from step 1 (a concurrent writer replaced it, or the link
//     walked is not the one the kernel followed), at most MAX_WRITE_STARTS
//     times in all. Then it removes the copies that killed writes of this
//     user left (copy_mark.h);
//  3. reads the file through the locked descriptor (file_as_read.h): mapped,
//     every page at once, so that the new file is written straight from the
//     mapping. A section and key the reads found but missing now (found_keys.h:
//     a writer that saves in place is mid-save), or mapped bytes that went
//     away (a cut under the mapping), mean a changed file: it is read again
//     after changed_read_pause_ms, at most MAX_CHANGED_READS times in all, and
//     then the write fails ("MAX_CHANGED_READS", EAGAIN). The edit is planned
//     (ini_text.h) and must keep FBIde's reading of the file (ide_check.h), or
//     the write fails ("ide_verdict", EINVAL);
//  4. writes the new content to a new file in the folder (new_file.h: unnamed
//     where the file system has them), in one call, straight from the
//     mapping; gives it the old file's owner, permissions, ACL and extended
//     attributes (file_attributes.h) and flushes it;
//  5. gives the new file its name (an unnamed one) and looks at the file a
//     last time: the name must still name the file read (else from step 1),
//     and the file must still be as read (size, modification and change
//     time; when the times are too recent to tell, its bytes too: it must
//     hold the bytes read and the new file exactly their edit), else it is
//     changed (step 3). Then it renames the new file over it. From the rename
//     on the value is in the file: the write has stored it, whatever a later
//     step gives;
//  6. flushes the folder, retrying a failed flush; a folder whose flush keeps
//     failing is no failure of the write, only a weaker promise for a crash
//     that follows. Then it looks at the file just replaced once more: if it
//     changed after all (a writer saving in place into it through a
//     descriptor opened before the rename; its bytes are looked at as in
//     step 5, unless someone has saved into the new file meanwhile), its new
//     content is read, edited and put in place of the new file the same way,
//     from step 3 on. When that carrying over fails (the replaced file still
//     changing at each of the bounded reads, say), the write still reports
//     the value stored, and the save into the replaced file is what is lost;
//  7. a missing file is made the same way (steps 4 to 6) from nothing, FBIde's
//     reading checked on the new file, by a rename that never replaces a file
//     another process made meanwhile (that process's file is then edited
//     instead, from step 1);
//  8. in place instead, when a replacement cannot keep the file as it is: the
//     file has other hard links (from step 3 on), or, in steps 4 and 5, its
//     owner cannot be given to a new file, its ACL or extended attributes
//     cannot be copied, the folder may not be written or there is no room for
//     the second copy. Still under the lock, the file is read again, copied
//     into memory (a mapping would change under the very bytes it writes
//     from), checked as in step 3 and rewritten from the first changed byte
//     on (rewrite_in_place.h), only if it is unchanged since it was read.
// Any failure before the rename leaves the file as it was and removes the new
// file. SIGXFSZ is ignored while a write runs (the process's signals are
// listed in console/posix/terminal.h), so that a file size limit makes the
// write fail ("write", EFBIG) instead of ending the process.
//
// What is not covered: a writer that does not lock the file and saves in
// place through a descriptor opened before the rename, writing only after
// step 6's last look (or pausing half way for longer than the whole write,
// or changing the file all along), saves into a file nobody reads any more.
// A save into the new file within the clock tick of this write's last bytes,
// of the same size (so that its times cannot tell), before step 6's last
// look, is taken for a change of the old file and replaced by the old file's
// edit again. On a file system that stamps times with a clock of its own (a
// file server's), SERVER_TIMESTAMP_SLACK_NS is a guess at its ticks and skew:
// a clock further off lets a change of the same size in that time pass as no
// change. A rewrite in place (step 8) has no protection from a writer that
// does not lock the file and writes while it runs, and a crash during it can
// leave the file torn from the edit on. A folder whose flush fails may lose
// the rename in a crash that follows, bringing back the old file, whole. A
// copy left by another user's killed write stays: it is that user's to
// remove.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "file_calls.h"
#include "found_keys.h"
#include "preference_file.h"

namespace updater::posix {

// Times a write starts again from step 1 because a concurrent writer
// replaced or made the file first. Each restart means another write
// finished, so this only bounds a pathological case (something replacing
// the file without end).
inline constexpr int MAX_WRITE_STARTS = 1000;

// Stores value under key in section of the file at path, as described above;
// found lists the sections and keys that must still be in the file (step 3).
// With keep_ide_reading, each edit planned in step 3, and the new file of
// step 7, must keep FBIde's reading of the file (ide_check.h). Returns
// whether the value was stored; when it was not and error is given, *error
// is why (preference_file.h): the system call that failed, with its errno,
// or the check that refused. May throw std::bad_alloc, before the file is
// changed.
bool write_file_value(const std::string& path, std::string_view section, std::string_view key,
                      std::string_view value, const FileCalls& calls = FileCalls::system(),
                      std::span<const FoundKey> found = {}, WriteError* error = nullptr,
                      bool keep_ide_reading = false);

}  // namespace updater::posix
