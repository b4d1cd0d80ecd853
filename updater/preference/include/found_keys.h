// The rule that tells a file another program is saving in place from the
// file the reads of a run found: a save in place empties the file and writes
// it again from its start, so for a moment the file holds only its first part,
// and every section and key after the point reached is missing. A write that
// copies such a file, adds the key it stores and puts the result in the
// file's place makes the cut file the file for good.
//
// The rule: each section and key that a read of this PreferenceFile found
// (with a value that is not empty) must still have a value, as ini_read reads
// it, in the bytes the write is about to edit. When one has none the file is
// taken as changed by a writer that is mid-save: the write reads it again
// after changed_read_pause_ms, at most MAX_CHANGED_READS times in all, and
// then fails without writing. A file that has gone since the reads counts the
// same way (its bytes are empty). It does not tell a save that removed a key
// for good from one that is half done: that file is never written, which
// keeps what the other program saved.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <utility>

namespace updater {

// A section and a key, as a read asked for them.
using FoundKey = std::pair<std::string, std::string>;

// How many times a write reads the file before it gives up on a file whose
// found keys stay missing, and the pause before read n (1, 2, ...): 10 ms
// times n, 450 ms in all, far longer than a save in place of a preference
// file takes.
inline constexpr int MAX_CHANGED_READS = 10;
constexpr int changed_read_pause_ms(int read) { return 10 * read; }

// True when every section and key in found has a value (ini_read, not empty)
// in file: the file is at least as whole as the reads found it.
bool holds_found_keys(std::string_view file, std::span<const FoundKey> found);

}  // namespace updater
