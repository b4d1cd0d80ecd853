// The preference file's INI text: reading one value and editing one value in
// the bytes of the whole file. Nothing here touches a file; the POSIX
// preference file reads and replaces the file around these two operations.
//
// The rules follow the Windows profile functions:
//
// Lines. A line ends at LF or at CR LF; a CR not followed by LF is an
//   ordinary byte. The last line need not have a line end. "White space" is
//   blanks and tabs only.
// Blank line: nothing but white space.
// Comment line: its first character after white space is ";".
// Section line: its first character after white space is "["; the section's
//   name runs from there to the first "]" (or to the line end, when there is
//   none), without the white space around it; the rest of the line is
//   ignored. A section holds the lines up to the next section line. Lines
//   before the first section line belong to no section.
// Key line: any other line holding "="; the key's name is what comes before
//   the first "=", without the white space around it, and its value is what
//   comes after it, without the white space around it and, when the rest is
//   enclosed in one pair of matching quotes (two double or two single
//   quotes), without that pair. Any other line is ignored.
// Names: sections and keys are compared without regard to the letter case of
//   A to Z. The first matching section counts, and in it the first matching
//   key; later duplicates are never read or written.
//
// An edit changes only the bytes of the value, or inserts whole new lines:
// every other byte of the file (comments, white space, line ends, bytes
// outside ASCII, a missing final line end) stays as it was.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace updater {

// The value of key in section, as the rules above give it, with no length
// limit; a view into file. Empty when the section or the key is missing or
// the value is empty.
std::string_view ini_read(std::string_view file, std::string_view section, std::string_view key);

// One edit of a file: the bytes [offset, offset + length) are replaced by
// text. Every edit is one such splice.
struct IniEdit {
  std::size_t offset = 0;
  std::size_t length = 0;
  std::string text;
};

// The edit that stores value under key in section:
// - the key exists (first matching key of the first matching section): its
//   line keeps everything before the old value; the old value and the white
//   space after it are replaced by value (and so is the white space between
//   "=" and the old value when value itself begins with white space, so that
//   writing the same value again leaves the file as it is);
// - the section exists without the key: the line "key=value" is inserted
//   after the section's last non-blank line (comments count as non-blank);
// - the section is missing: the lines "[section]" and "key=value" are added
//   at the end of the file.
// New lines end with the file's first line end (CR LF when the file has
// none). When the file's last line has no line end, a line end is put before
// the added lines instead of after them, so the file still ends without one.
// Section and key are written as they are handed, value byte for byte.
//
// Returns nothing when value, section or key cannot be stored
// (storable_value, storable_section, storable_key in preference_file.h).
std::optional<IniEdit> ini_plan_edit(std::string_view file, std::string_view section, std::string_view key,
                                     std::string_view value);

// The whole new file: ini_plan_edit applied to file.
std::optional<std::string> ini_edit(std::string_view file, std::string_view section, std::string_view key,
                                    std::string_view value);

}  // namespace updater
