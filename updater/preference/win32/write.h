// Writing one value into the Windows preference file so that a full disk, a
// kill, a second run or another program's save never leaves a torn, lost,
// empty or mixed file. The file is still written by WritePrivateProfileStringA,
// with all its rules: the file the IDE gets is exactly what the profile write
// makes of it; only where it writes is chosen here. The same calls run on
// Windows and under Wine.
//
// Each write, with the file's full path (profile_path.h) and the sections and
// keys the reads of the run found:
//  1. takes the run lock of the file, then its folder lock (locks.h), each
//     waited for at most LOCK_WAIT_MS; runs of tarnwick on one file write one
//     after the other, each on what the one before left;
//  2. opens the file for reading and shares it for reading only: no other
//     program can open it for writing, or replace it, until step 8, and while
//     another program has it open for writing this open fails, so the file is
//     never copied while it can still be written (busy, below); a file that is
//     not a plain file, is read-only or is larger than MAX_FILE_SIZE is
//     refused; the file is read whole (attempt.h);
//  3. checks the bytes read against the found keys (found_keys.h): a file
//     missing one is another program's save half done (changed, below);
//  4. removes the copies left by killed runs and copies the file to a new
//     file in its folder (copies.h);
//  5. calls WritePrivateProfileStringA on the copy;
//  6. opens the copy (the handle kept to step 8), flushes it
//     (FlushFileBuffers), reads it back (ReadFile, not through the profile
//     functions, which may answer from a cache) and checks it
//     (readback_check.h): under Wine a profile write that runs out of disk
//     space reports success and leaves the file cut short;
//  7. gives the copy what the file has beyond its bytes, as ReplaceFileA
//     would (carry_over.h): its owner (where the owner cannot be given, the
//     file is written in place instead), its DACL, its attributes and its
//     creation time;
//  8. closes the file, checks that its time of last change and size are still
//     those of step 2 (a save made since: changed, below), and renames the
//     copy over it through the copy's handle (SetFileInformationByHandle with
//     FileRenameInfo and ReplaceIfExists); then flushes the file through the
//     same handle. A file that did not exist is moved in by
//     MoveFileExA(MOVEFILE_WRITE_THROUGH), which never replaces a file made
//     meanwhile (changed, below).
//
// Why a rename: on NTFS a rename is one change to the folder, logged as one
// transaction in the volume's journal, so after a crash the name names either
// the old file or the new one, and the new one's bytes were flushed in step 6.
// A crash before the rename leaves the file as it was (and perhaps the copy,
// which a later run removes); after it, the new file; the flush after the
// rename makes the rename itself last, and a crash before that flush can at
// worst bring back the old file, whole. ReplaceFileA is a sequence of moves,
// not one (it can fail half way with ERROR_UNABLE_TO_MOVE_REPLACEMENT, the old
// file gone and the copy under its own name), and MoveFileExA would open the
// copy again by its name after the last look at the file; through the copy's
// handle, nothing is left after that look but the rename itself.
//
// How an attempt at steps 2 to 8 ends (attempt.h's Outcome):
//  - busy: while another program has the file open in a way that conflicts
//    with step 2's, or while Windows refuses to replace it (an open file
//    cannot be replaced), the write starts over from step 2 after
//    BUSY_PAUSE_MS, up to BUSY_ATTEMPTS times; a file still busy then is a
//    failed write, with nothing written: a busy file is never written in
//    place;
//  - changed: a file that is not as the write read it (found keys missing in
//    step 3, a file gone that the reads found, a save between steps 2 and 8,
//    a file made where step 2 found none) is read again from step 2 after
//    changed_read_pause_ms, at most MAX_CHANGED_READS times in all; then the
//    write fails;
//  - impossible: a file that no replace can keep as it is (other hard links,
//    a folder that takes no new file, an owner that cannot be given) is
//    written in place (in_place.h), under the same locks;
//  - failed: any failure removes the copy and leaves the file as it was.
//
// What is not covered: Windows cannot replace a file that is open, so the
// file is closed just before the rename of step 8. A save made after the
// close is seen by the file's changed time or size, looked at just before the
// rename; a save begun and ended between that look and the rename is lost, and
// so is one of the same size within the clock tick of step 2's read. Where
// the folder may not be written there is no folder lock: runs on other
// machines that share the folder then do not keep to each other's order (each
// still replaces the file whole, but one run's value may replace the
// other's), and runs on the same file by another name (a hard link) never
// do. A lock file left by a crash of another machine is waited for, and the
// write then fails, until it is removed by hand. A user who may write the
// file but not replace it gets busy at step 8 and so a failed write.
// ReplaceFileA also keeps a file's alternate data streams, short name, object
// id, compression and encryption; this write does not. An in-place write has
// no protection from writers that ignore share modes (a program of another
// machine, or a Linux one under Wine).
#pragma once

#include <windows.h>

#include <span>
#include <string>
#include <string_view>

#include "found_keys.h"
#include "write_failure.h"

namespace updater::win32 {

inline constexpr int BUSY_ATTEMPTS = 60;
inline constexpr DWORD BUSY_PAUSE_MS = 50;

// Stores value under key in section of the file at full_path (profile_path),
// as described above; found lists the sections and keys the reads found
// (step 3). value, section and key have been checked as storable. Returns
// whether the value was stored; when it was not, the cause noted last in
// failure is why (write_failure.h): the call that failed with its Windows
// error, or the check that refused: "MAX_CHANGED_READS" (the file not as read
// at every read; ERROR_RETRY), "dwFileAttributes" (a read-only file or a
// folder; ERROR_ACCESS_DENIED), "written_as_expected" (ERROR_INVALID_DATA).
bool write_preference(const std::string& full_path, std::string_view section, std::string_view key,
                      std::string_view value, std::span<const FoundKey> found, WriteFailure& failure);

}  // namespace updater::win32
