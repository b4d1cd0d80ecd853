// The preference file's INI text: reading one value and editing one value in
// the bytes of the whole file. Nothing here touches a file; the POSIX
// preference file reads and replaces the file around these two operations.
//
// The rules follow the Windows profile functions (where a case is open, as
// the Windows build reads it under Wine):
//
// Lines. A line ends at LF, at CR LF or at a CR alone. The last line need
//   not have a line end. A UTF-8 byte order mark (EF BB BF) at the very start
//   of the file belongs to no line. "White space" is blanks, tabs, vertical
//   tabs and form feeds.
// Blank line: nothing but white space.
// Comment line: its first character after white space is ";".
// Section line: its first character after white space is "[" and a "]"
//   follows on the line; the section's name is what lies between the "[" and
//   the last "]", without the white space around it; the rest of the line is
//   ignored. A section holds the lines up to the next section line. The lines
//   before the first section line form a section with the empty name.
// Key line: any other line. The key's name is what comes before the first
//   "=" (the whole line when there is none), without the white space around
//   it; its value is what comes after that "=" (nothing when there is none),
//   without the white space around it and, when the rest is enclosed in one
//   pair of matching quotes (two double or two single quotes), without that
//   pair.
// NUL: a name or a value ends at its first NUL byte, as the C strings of the
//   profile functions do.
// Names: sections and keys are compared without regard to the letter case of
//   A to Z, and without the white space around the names asked for. The first
//   matching section counts, and in it the first matching key; later
//   duplicates are never read or written.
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
//   writing the same value again leaves the file as it is); a key line
//   without "=" gets "=" and value at its end;
// - the section exists without the key: the line "key=value" is inserted
//   after the section's last non-blank line (comments count as non-blank);
// - the section is missing: the lines "[section]" and "key=value" are added
//   at the end of the file.
// New lines end with the file's first line end (CR LF when the file has
// none; CR LF also where a lone CR would join an LF that follows into one
// line end). When the file's last line has no line end, a line end is put
// before the added lines instead of after them, so the file still ends
// without one.
// Section and key are written as they are handed, value byte for byte.
//
// Returns nothing when value, section or key cannot be stored
// (storable_value, storable_section, storable_key in preference_file.h).
std::optional<IniEdit> ini_plan_edit(std::string_view file, std::string_view section, std::string_view key,
                                     std::string_view value);

// The whole new file: ini_plan_edit applied to file.
std::optional<std::string> ini_edit(std::string_view file, std::string_view section, std::string_view key,
                                    std::string_view value);

namespace detail {
// ini_read and ini_plan_edit with the section found by reading the file line
// by line from its start, instead of by the byte search for its "[" that they
// use: slower, with the same results, which the tests and the fuzz target
// hold them to.
std::string_view ini_read_line_by_line(std::string_view file, std::string_view section, std::string_view key);
std::optional<IniEdit> ini_plan_edit_line_by_line(std::string_view file, std::string_view section,
                                                  std::string_view key, std::string_view value);
}  // namespace detail

}  // namespace updater
