// The rewrite of a file in place, for a file that no replacement can keep as
// it is (write.h, step 8): under the write's lock, and only if the file is
// still as copied into memory (file_as_read.h), the room for the new size is
// reserved first (fallocate; a full disk fails here with the file untouched;
// where the file system cannot reserve, the bytes past the old end are
// written and flushed first, as the reservation), then the bytes from the
// first changed one on are written over the file, the file is cut to its new
// size and flushed. A failure during the rewrite puts the old bytes back as
// far as the file lets it; the cause stays the rewrite's. A crash during it
// can leave the file torn from the edit on, never shorter than its unchanged
// start.
#pragma once

#include "file_as_read.h"
#include "ini_text.h"
#include "write_request.h"

namespace updater::posix {

// Rewrites the file behind fd, read as old (a copy: the bytes written over
// the file must not come from a mapping of the very bytes they overwrite),
// with edit. done; changed when the file is no longer as read; failed
// ("MAX_FILE_SIZE", "fallocate", "write", "ftruncate", "fsync").
Outcome rewrite_in_place(int fd, const FileAsRead& old, const IniEdit& edit, const Request& r);

}  // namespace updater::posix
