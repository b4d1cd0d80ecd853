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
//   tabs, form feeds and Ctrl+Z (0x1A, the old end-of-file mark, which the
//   profile functions count as white space wherever it stands).
// Blank line: nothing but white space.
// Comment line: its first character after white space is ";".
// Section line: its first character after white space is "[" and a "]"
//   follows on the line; the section's name is what lies between the "[" and
//   the last "]" (rule "Names"); the rest of the line is ignored. A section
//   holds the lines up to the next section line. The lines before the first
//   section line form a section with the empty name. A section line whose
//   name is empty ("[]", "[ ]") ends the section before it, but no read finds
//   the lines it holds: the empty name asked for is only that first section.
// Key line: any other line. The key's name is what comes before the first
//   "=" (the whole line when there is none; rule "Names"); its value is what
//   comes after that "=" (nothing when there is none), without the white
//   space around it, up to its first NUL (rule "NUL") and then, when it is
//   enclosed in one pair of matching quotes (two double or two single
//   quotes), without that pair.
// NUL: a name or a value ends at its first NUL byte, as the C strings of the
//   profile functions do, once the white space around it has been removed:
//   white space before the NUL stays. So "font \0= x" is a key named "font "
//   (which no read finds, since names asked for lose their white space), and
//   "v= a \0" has the value "a ".
// Names: a section's or key's name is taken without the white space around
//   it and then up to its first NUL (ini_name). Names are compared without
//   regard to the letter case of A to Z, and the names asked for without the
//   white space around them. The first matching section counts, and in it the
//   first matching key; later duplicates are never read or written.
//
// An edit changes only the bytes of the value, or inserts whole new lines:
// every other byte of the file (comments, white space, line ends, bytes
// outside ASCII, a missing final line end) stays as it was.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace updater {

namespace detail {
// White space around names and values (the rule "White space" above): blank,
// tab, vertical tab, form feed, Ctrl+Z.
constexpr bool is_white_space(char c) {
  return c == ' ' || c == '\t' || c == '\v' || c == '\f' || c == '\x1a';
}

constexpr std::string_view trim_white_space(std::string_view text) {
  while (!text.empty() && is_white_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_white_space(text.back())) text.remove_suffix(1);
  return text;
}
}  // namespace detail

// --- What can be stored ---------------------------------------------------
// An edit that breaks one of these would leave a file whose reads under the
// rules above no longer find what was written.

// True when value can be stored under one key: it holds no CR, LF or NUL
// (each would end the line, or the value, early).
constexpr bool storable_value(std::string_view value) {
  return value.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

// True when a section of this name can be written and found again: without
// the white space around it it is not empty, and it holds no CR, LF or NUL.
constexpr bool storable_section(std::string_view section) {
  const auto name = detail::trim_white_space(section);
  return !name.empty() && storable_value(name);
}

// True when a key of this name can be written and found again: without the
// white space around it it is not empty, holds no CR, LF, NUL or "=" (which
// would end the key early), and does not begin with ";" (a comment line) or
// "[" (perhaps a section line).
constexpr bool storable_key(std::string_view key) {
  const auto name = detail::trim_white_space(key);
  return !name.empty() && storable_value(name) && name.find('=') == std::string_view::npos &&
         name.front() != ';' && name.front() != '[';
}

// The value of key in section, as the rules above give it, with no length
// limit; a view into file. Empty when the section or the key is missing or
// the value is empty.
std::string_view ini_read(std::string_view file, std::string_view section, std::string_view key);

// A section's or key's name as written in a file, as the rule "Names" takes
// it: without the white space around it, then up to its first NUL (letter
// case as it is). A view into written.
std::string_view ini_name(std::string_view written);

// One section line or key line of a file, as the rules above read it: a
// section line has is_section set, its name in section and no key; a key
// line has the name of the section it stands in (empty before the first
// section line) and its own key and value. Names are as written (white space
// and a NUL kept, letter case as it is: ini_name gives them as compared); the
// value is what ini_read gives for that line. Views into the file.
struct IniEntry {
  bool is_section = false;
  std::string_view section;
  std::string_view key;
  std::string_view value;
};

// Every section line and key line of file, in order; blank and comment lines
// are left out. For code that must see the whole file as the reader does
// (a check that a rewrite by another writer kept every entry).
std::vector<IniEntry> ini_entries(std::string_view file);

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
// (storable_value, storable_section, storable_key above).
std::optional<IniEdit> ini_plan_edit(std::string_view file, std::string_view section, std::string_view key,
                                     std::string_view value);

// file with edit spliced in.
std::string ini_apply_edit(std::string_view file, const IniEdit& edit);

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
