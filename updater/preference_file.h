// PreferenceFile: the updater's access to the FBIde preference file, an INI
// file named by a path fixed when the updater is built.
//
// Each call opens and closes the file. A read returns at most
// VALUE_BUFFER_SIZE - 1 characters; a missing file, section or key, an empty
// value and an unreadable file all read as the empty text. A write stores the
// bytes it is handed, unchanged, under the section and key, and reports
// whether it succeeded; a failed write leaves the file as it was.
#pragma once

#include <string>
#include <string_view>

namespace updater {

inline constexpr int VALUE_BUFFER_SIZE = 255;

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
};

}  // namespace updater
