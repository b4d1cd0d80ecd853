// PreferenceFile on Windows: the system's profile functions, which open, read
// or rewrite, and close the file within each call, with all their own rules.
#include <windows.h>

#include <algorithm>
#include <array>
#include <string>

#include "preference_file.h"

namespace updater {

namespace {

// The profile functions take zero-terminated names: a name holding a zero
// byte would be cut there and name another section or key.
bool has_zero_byte(std::string_view text) { return text.find('\0') != std::string_view::npos; }

}  // namespace

std::string PreferenceFile::read_value(std::string_view section, std::string_view key) {
  if (has_zero_byte(section) || has_zero_byte(key)) return {};
  const std::string section_name(section);
  const std::string key_name(key);
  // The profile read places at most VALUE_BUFFER_SIZE - 1 characters and a
  // terminating zero; only the characters it reports are taken.
  std::array<char, VALUE_BUFFER_SIZE> buffer;
  buffer.fill(' ');
  const DWORD length = GetPrivateProfileStringA(section_name.c_str(), key_name.c_str(), "", buffer.data(),
                                                VALUE_BUFFER_SIZE, path_.c_str());
  return std::string(buffer.data(), std::min<DWORD>(length, VALUE_BUFFER_SIZE - 1));
}

bool PreferenceFile::write_value(std::string_view section, std::string_view key, std::string_view value) {
  // A value with CR or LF would add lines, and so keys or sections, to the
  // file; the profile write would store it all the same.
  if (!storable_value(value) || !storable_section(section) || !storable_key(key)) return false;
  const std::string section_name(section);
  const std::string key_name(key);
  const std::string text(value);
  return WritePrivateProfileStringA(section_name.c_str(), key_name.c_str(), text.c_str(), path_.c_str()) != 0;
}

}  // namespace updater
