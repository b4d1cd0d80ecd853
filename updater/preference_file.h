// PreferenceFile: the updater's access to the FBIde preference file, an INI
// file named by a path fixed when the updater is built.
//
// Each call opens and closes the file. A read returns at most
// VALUE_BUFFER_SIZE - 1 characters; a missing file, section or key, an empty
// value and an unreadable file all read as the empty text. A write stores the
// bytes it is handed, unchanged, under the section and key, and reports
// whether it succeeded; a failed write leaves the file as it was.
//
// A value holding CR, LF or NUL cannot be stored under one key: written out
// it would add lines (and so keys or sections) to the file. The same holds for
// a section or key name that the read rules would not find again (see
// storable_section and storable_key). write_value refuses all of these,
// reports failure and leaves the file untouched.
//
// A file larger than MAX_FILE_SIZE bytes is neither read nor written: it
// reads as having no value, and a write that would make a file larger fails.
//
// On POSIX systems the rules of the read and the placement of a new key or
// section are those of ini_text.h (preference_file_posix.h has the order of a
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
// file, and read back the same way (preference_write_win32.h).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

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

 private:
  std::string path_;
  // The section and key of each value a read found (POSIX build: a write
  // checks that they are still in the file).
  std::vector<std::pair<std::string, std::string>> found_;
};

// True when value can be stored under one key: it holds no CR, LF or NUL.
constexpr bool storable_value(std::string_view value) {
  return value.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

namespace detail {
// White space around names and values: blank, tab, vertical tab, form feed.
constexpr bool is_white_space(char c) { return c == ' ' || c == '\t' || c == '\v' || c == '\f'; }

constexpr std::string_view trim_white_space(std::string_view text) {
  while (!text.empty() && is_white_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_white_space(text.back())) text.remove_suffix(1);
  return text;
}
}  // namespace detail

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

}  // namespace updater
