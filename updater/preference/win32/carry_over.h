// What a copy that replaces the preference file is given of the file beyond
// its bytes (the write's step 7, write.h), as ReplaceFileA would give it: its
// owner (when it is not already the copy's), its DACL, its attributes (hidden,
// system, not content indexed; archive is always set, since the bytes have
// changed) and its creation time. Not its alternate data streams, short name,
// object id, compression or encryption, which ReplaceFileA also keeps.
#pragma once

#include <windows.h>

#include "attempt.h"
#include "copies.h"

namespace updater::win32 {

// Gives the copy (copy_file, opened on it with WRITE_DAC and
// FILE_WRITE_ATTRIBUTES) what the file (file, its information info) has. The
// owner and the DACL are set only where the copy's differ (a file whose DACL
// is the one its folder gives new files keeps it as it is), and the owner is
// read back: only a process with the privilege to restore files may give a
// file another user's ownership. Returns done; impossible when the owner
// cannot be given (the file keeps its owner only when written in place);
// failed.
Outcome carry_over(HANDLE file, const BY_HANDLE_FILE_INFORMATION& info, const Copy& copy, HANDLE copy_file,
                   WriteFailure& failure);

}  // namespace updater::win32
