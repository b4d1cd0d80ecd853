// FBIde's reading kept by a write: the one decision both builds take on the
// bytes a write works on (ide_text.h's ide_verdict), and the platform's part
// in it, the text a value's bytes stand for.
//
// A value's meaning is its text in the platform's encoding: on POSIX systems
// its bytes are UTF-8 (a value that is not UTF-8 stands for no text); on
// Windows they are in the ANSI code page, as the profile functions take
// them. FBIde must read that text, its escapes applied, from the line
// written, and every other entry as before.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "ide_text.h"
#include "ini_text.h"

namespace updater {

// --- The platform's part (posix/ide_check_bytes.cpp, win32/ide_check_bytes.cpp) ---------------

// The text bytes stand for in the platform's encoding, in UTF-8; nothing when
// they stand for none.
std::optional<std::string> platform_text(std::string_view bytes);

// The bytes a write stores in file for value: on Windows the profile write
// stores the value's text in UTF-8 in a file with a UTF-8 byte order mark,
// and the value as it is in any other file; POSIX writes store the value as
// it is.
std::string stored_bytes(std::string_view file, std::string_view value);

// The bytes of a file read to check writes on, held until it goes.
class CheckedBytes {
 public:
  virtual ~CheckedBytes() = default;
  virtual std::string_view bytes() const = 0;
  // False once the bytes are no longer the file's (a file cut under a
  // mapping of it, on POSIX systems): nothing judged on them counts.
  virtual bool intact() const { return true; }
};

// The whole file at path, to check writes on: nothing when it is not a
// regular file of at most MAX_FILE_SIZE bytes, or cannot be read. On POSIX
// systems a file larger than a small copy is mapped rather than copied.
std::unique_ptr<CheckedBytes> read_for_check(const std::string& path);

// --- The decision --------------------------------------------------------------------------------

// ide_verdict of edit (storing the stored_bytes of value) on file, for value's
// meaning; with the file's facts (ide_file_facts), where several edits are
// judged on the same bytes.
IdeVerdict ide_edit_verdict(std::string_view file, const IniEdit& edit, std::string_view section,
                            std::string_view key, std::string_view value);
IdeVerdict ide_edit_verdict(std::string_view file, const IdeFileFacts& facts, const IniEdit& edit,
                            std::string_view section, std::string_view key, std::string_view value);

}  // namespace updater
