// Writing one value into the Windows preference file so that a full disk, a
// kill, a second run or another program's save never leaves a torn, lost or
// mixed file. The file is still written by WritePrivateProfileStringA, with
// all its rules: the file the IDE gets is exactly what the profile write
// makes of it; only where it writes is chosen here.
//
// Each write, with the file's full path (profile_path):
//  1. takes the run lock of the file, a named mutex of the session derived
//     from the case-folded full path, waiting at most LOCK_WAIT_MS: runs of
//     tarnwick on one file write one after the other, each on what the one
//     before left;
//  2. opens the file for reading and shares it for reading only, so that no
//     other program can open it for writing (or replace it) until step 6; a
//     file that is not a plain file, larger than MAX_FILE_SIZE or read-only is
//     refused; reads it whole;
//  3. removes the copies left by runs that were killed (see below) and copies
//     the file to "<name>.tarnwick-<process id>-<process start>-<n>.tmp" in
//     the same folder, a name only this process can be using;
//  4. calls WritePrivateProfileStringA on the copy;
//  5. opens the copy, flushes it (FlushFileBuffers), reads it back (ReadFile,
//     not through the profile functions, which may answer from a cache) and
//     checks it (readback_check_win32.h): under Wine a profile write that
//     runs out of disk space reports success and leaves the file cut short;
//  6. closes the file, checks that its time of last change and size are
//     still those of step 2, and replaces it by the copy: ReplaceFileA with
//     write-through (it keeps the file's attributes, security and creation
//     time); under Wine, one rename of the copy over the file, the rename of
//     MoveFileExA(MOVEFILE_REPLACE_EXISTING), made through the copy's handle.
//     Wine's ReplaceFile moves the old file away and deletes it before it
//     moves the new one in, so a kill between the two leaves no file at all
//     (the kill tests show it); a file that did not exist is moved in by
//     MoveFileExA(MOVEFILE_WRITE_THROUGH), which never replaces a file made
//     meanwhile.
// Any failure removes the copy and leaves the file as it was. When the file
// is busy (another program has it open, so it cannot be opened in step 2 or
// replaced in step 6), the write starts over, up to BUSY_ATTEMPTS times.
//
// A copy carries the process id and the process's start time: a later write
// removes a copy whose process has ended (or whose id now belongs to a process
// started at another time), and never one of a run still going.
//
// When the file cannot be replaced (the folder may not be written, the file
// has other hard links that a replacement would cut off, or it stayed busy),
// the profile write goes to the file itself, in place, under the run lock,
// only when the disk has room for the whole new file, and is read back and
// checked the same way; a failed check puts the old bytes back. A crash
// during an in-place write can leave the file torn; the replace cannot.
//
// What is not covered: Windows cannot replace a file that is open, so the
// file is closed just before the replace of step 6. Another program that has
// it open at the replace makes the replace fail (busy), and a save made after
// the close is seen by the file's changed time or size, looked at just before
// the replace; a save begun and ended between that look and the replace is
// lost. Runs of tarnwick in other sessions, or on the same file by another
// path (another drive letter, a network name, a hard link), do not share the
// run lock: each still replaces the file whole, but one run's value may
// replace the other's. An in-place write has no protection from another
// writer while the profile write runs.
#pragma once

#include <string>
#include <string_view>

namespace updater::win32 {

inline constexpr unsigned LOCK_WAIT_MS = 10'000;
inline constexpr int BUSY_ATTEMPTS = 20;

// The full path of the file the profile functions use for path: a name
// without a folder is in the Windows folder; any other path is made full.
// Empty when it cannot be made.
std::string profile_path(const std::string& path);

// Stores value under key in section of the file at full_path (profile_path),
// as described above. value, section and key have been checked as storable.
bool write_preference(const std::string& full_path, std::string_view section, std::string_view key,
                      std::string_view value);

}  // namespace updater::win32
