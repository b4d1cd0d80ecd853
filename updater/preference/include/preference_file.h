// PreferenceFile: the updater's access to the FBIde preference file, an INI
// file named by a path fixed when the updater is built.
//
// Each call opens and closes the file. A read returns at most
// VALUE_BUFFER_SIZE - 1 characters; a missing file, section or key, an empty
// value and an unreadable file all read as the empty text. A write stores the
// bytes it is handed, unchanged, under the section and key, and reports
// whether it succeeded; a failed write leaves the file as it was.
//
// What can be stored is decided by the checks of ini_text.h, where the rules
// they follow are written. storable_value is the contract of write_value:
// a value holding CR, LF or NUL cannot be stored under one key (written out
// it would add lines, and so keys or sections, to the file), so a command
// with a line break is a failed write and never a changed file.
// storable_section and storable_key guard the names: the updater's own are
// always storable, but a name the read rules would not find again would add
// a key on every write and never read it back, so write_value refuses those
// too. Every refusal reports failure and leaves the file untouched, on both
// platforms.
//
// The file is FBIde's, and a write keeps FBIde's reading of it (ide_text.h):
// FBIde must read the value, as the text its bytes stand for in the
// platform's encoding (UTF-8 on POSIX systems, the ANSI code page on
// Windows), from the line written, and every other entry as it read it
// before (ide_verdict); otherwise the write fails ("ide_verdict") and leaves
// the file untouched. The decision is taken on the bytes the write works on,
// after the file was read for it, the same on both platforms (ide_check.h).
// On Windows, where the profile write makes the new bytes, the read-back
// check also holds it to that: FBIde must read the written file as it reads
// the edit the INI rules plan (ide_reads_alike), which a profile write that
// trims a value's white space, or the blanks inside a section's brackets,
// does not keep. ide_check tells, before any write, what the writes would
// meet.
//
// A file larger than MAX_FILE_SIZE bytes is neither read nor written: it
// reads as having no value, and a write that would make a file larger fails.
// A file of UTF-16 text (text_encoding.h) reads as having no value on both
// platforms, and the read says why (last_read_found_utf16).
//
// On POSIX systems the rules of the read and the placement of a new key or
// section are those of ini_text.h (posix/write.h has the order of a
// write). A write replaces the file atomically where it can, so that a crash,
// a kill or a full disk leaves either the old or the new file, whole. Where a
// replacement would lose what the file is (its owner, its other hard links,
// its ACL or extended attributes) or cannot be made (a folder the process may
// not write, no room for a second copy), it rewrites the file in place
// instead, from the first changed byte on, after reserving the room the new
// size needs; a crash during that rewrite can leave the file torn. A write
// that finds a section and key the reads of this PreferenceFile found missing
// from the file takes the file as changed by another writer mid-save: it
// reads it again a few times and then fails rather than add them anew.
// Neither operation throws.
//
// On Windows the read and the write are the profile functions, with all
// their rules; the write is made on a copy of the file, read back, checked
// and put in the file's place, so that the same holds; where no replacement
// can be made it is made in place, only when there is room for the whole new
// file, and read back the same way (win32/write.h).
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "found_keys.h"
#include "ide_text.h"
#include "ini_text.h"

namespace updater {

inline constexpr int VALUE_BUFFER_SIZE = 255;

// The largest preference file either build reads or writes, in bytes: 1 GiB.
// A larger file reads as having no value and is never written. On POSIX
// systems a read maps the file rather than copying it, and a write copies it
// from that mapping into the new file, so the memory a write takes is the
// file's size and not more; the limit bounds the time a run may take and the
// room the mapping takes in the address space, which any 64-bit process and
// most 32-bit ones have to spare.
inline constexpr std::size_t MAX_FILE_SIZE = std::size_t{1} << 30;

// Why a write failed, below the plain failure that write_value reports: the
// call that failed and the error it gave (errno on POSIX systems, the
// Windows error code of GetLastError on Windows), or one of the write's own
// checks by name with the error code that says the same (POSIX, Windows):
// "storable_value", "storable_section" and "storable_key" (EINVAL,
// ERROR_INVALID_PARAMETER), "MAX_FILE_SIZE" (EFBIG), a file changed at every
// read ("MAX_CHANGED_READS", EAGAIN, ERROR_RETRY), a write FBIde would not
// read as written ("ide_verdict", EINVAL; on Windows part of the read-back
// check), a profile write whose read-back shows another change than the one
// asked ("written_as_expected", ERROR_INVALID_DATA).
struct WriteError {
  std::string_view call;  // a name with static storage: "open", "flock", "write", "rename", ...
  int error = 0;
  bool operator==(const WriteError&) const = default;
};

// A write the caller means to make, for ide_check.
struct PlannedWrite {
  std::string_view section;
  std::string_view key;
  std::string_view value;
};

// A planned write that FBIde would not read as written: its place in the
// list, and why.
struct IdeRefusal {
  std::size_t index = 0;
  IdeVerdict verdict = IdeVerdict::elsewhere;
  bool operator==(const IdeRefusal&) const = default;
};

class PreferenceFile {
 public:
  explicit PreferenceFile(std::string path) : path_(std::move(path)) {}

  const std::string& path() const { return path_; }

  // The value of key in section: its characters (at most 254), or the empty
  // text when no value is available.
  std::string read_value(std::string_view section, std::string_view key);

  // Stores value under key in section. Returns false, and changes nothing,
  // when the value cannot be stored.
  bool write_value(std::string_view section, std::string_view key, std::string_view value);

  // What FBIde would read after writes, made in turn with write_value on the
  // file as it is now, without writing anything: the first of them that
  // write_value would refuse for FBIde's reading (above), and why. Nothing
  // when FBIde would read each of them as written, and also when the file
  // cannot be read, a write could not be stored at all, or the file stays
  // cut as another program's save half done (found_keys.h; it is read again
  // meanwhile, as the writes read it): write_value then fails on its own.
  std::optional<IdeRefusal> ide_check(std::span<const PlannedWrite> writes) const;

  // Why the last write_value failed; nothing after one that succeeded, or
  // before the first.
  const std::optional<WriteError>& last_write_error() const { return last_write_error_; }

  // Whether the last read_value found the file to be UTF-16 text
  // (text_encoding.h), which neither build reads: that read returned the
  // empty text.
  bool last_read_found_utf16() const { return last_read_found_utf16_; }

 private:
  std::string path_;
  // The section and key of each value a read found: a write checks that they
  // are still in the file (found_keys.h).
  std::vector<FoundKey> found_;
  std::optional<WriteError> last_write_error_;
  bool last_read_found_utf16_ = false;
};

}  // namespace updater
