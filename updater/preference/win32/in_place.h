// The write in place, for a file that no replace can keep as it is (the
// outcome impossible of the replace, write.h: the file has other hard links
// that a replacement would cut off, its folder may not be written, or its
// owner cannot be given to a new file). Under the run lock (write.h, step 1):
//  i. the file is opened for reading and writing, shared for reading only
//     (busy as in step 2), read whole and checked against the found keys as
//     in step 3;
//  ii. the profile write is made on a copy, in the file's folder or, where
//     that may not be written, in the user's temporary folder (GetTempPathA),
//     read back and checked as in steps 5 and 6;
//  iii. only when the disk has room for the growth (and IN_PLACE_SLACK
//     more), the bytes from the first one that differs on are written over
//     the file, the new size is set last (SetEndOfFile), the file is flushed
//     and read back; any failure puts the old bytes back, as far as the disk
//     allows.
// A crash during step iii leaves at worst the file torn from the changed key
// on: it is never emptied, and never shorter than its unchanged start. It
// has no protection from writers that ignore share modes (a program of
// another machine, or a Linux one under Wine).
#pragma once

#include <cstdint>
#include <string>

#include "attempt.h"

namespace updater::win32 {

// Room kept free beyond the growth of the file for an in-place write: more
// than the cluster of any usual file system, which the file may need whole.
inline constexpr std::uint64_t IN_PLACE_SLACK = 64 * 1024;

// Steps i to iii on the file at full_path. Returns done, failed, changed
// (step i's check) or busy (step i's open).
Outcome write_in_place(const std::string& full_path, const Request& r);

}  // namespace updater::win32
