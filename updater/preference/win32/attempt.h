// One attempt at the write, as both of its ways make it: the replace (steps
// 2 to 8, write.h) and the write in place (steps i to iii, in_place.h). What
// an attempt is asked (Request), how it ends (Outcome), and the steps both
// ways share: the file opened and read (steps 2 and i) and the profile write
// on a copy, read back and checked (steps 5 and 6, ii).
#pragma once

#include <windows.h>

#include <span>
#include <string>
#include <string_view>

#include "copies.h"
#include "file_io.h"
#include "found_keys.h"
#include "security.h"
#include "write_failure.h"

namespace updater::win32 {

// How an attempt at the write ended. done, failed, changed and impossible
// mean what they mean in the POSIX write; busy is this write's own. An
// attempt that does not end done leaves the file as it was.
enum class Outcome {
  done,        // the value is in the file
  failed,      // nothing written; the cause is noted: the write fails
  changed,     // the file is not as read (a key the reads found is missing or the file is
               // gone, it was saved since it was read, or it was made where none was
               // found): nothing written, read it again
  impossible,  // no replace can keep the file as it is (it has other hard links, its folder
               // takes no new file, or its owner cannot be given to one): nothing written,
               // write in place
  busy,        // another program has the file open (or Windows will not replace it while
               // it is): nothing written, try again after a pause
};

// What a write is asked to do, and where its failures are noted.
struct Request {
  std::string_view section, key, value;
  std::span<const FoundKey> found;
  const RunningUser& user;
  WriteFailure& failure;
};

// Notes call as the write's failure, with its Windows error, and ends the
// attempt as failed.
inline Outcome failed(WriteFailure& failure, std::string_view call, DWORD error) {
  failure.note(call, error);
  return Outcome::failed;
}

// True for the errors that say another program has the file open (or, for a
// rename, that Windows will not replace a file while it is open).
bool is_busy(DWORD error);

// How opening the file for an attempt ended: read whole; there is no file;
// another program has it open in a way that conflicts (busy); failed. The
// call that failed is noted in the last three cases.
enum class Opened { read, missing, busy, failed };

// Steps 2 and i: opens the file at full_path with access, shared for reading
// only, so that no other program may write it or replace it while the handle
// is open, and reads it whole into bytes; info is its information. A file
// that is not a plain file on a disk, is read-only or a folder, or is larger
// than MAX_FILE_SIZE is refused (failed).
Opened open_and_read(const std::string& full_path, DWORD access, Handle& file,
                     BY_HANDLE_FILE_INFORMATION& info, std::string& bytes, WriteFailure& failure);

// How the copy is opened after the profile write: for the replace, flushed,
// and kept open to be given the file's security and renamed; for the write
// in place, only read.
inline constexpr DWORD REPLACING_COPY = GENERIC_READ | GENERIC_WRITE | DELETE | WRITE_DAC;
inline constexpr DWORD READ_COPY = GENERIC_READ;

// Steps 5 and 6 (ii): calls WritePrivateProfileStringA on the copy, opens it
// again as copy_file with copy_access, flushes it when that allows writing,
// reads it back into written (ReadFile, not through the profile functions,
// which may answer from a cache) and checks it against original
// (readback_check.h). Returns done or failed.
Outcome profile_write(const Copy& copy, std::string_view original, const Request& r, DWORD copy_access,
                      Handle& copy_file, std::string& written);

}  // namespace updater::win32
