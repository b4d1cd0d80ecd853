// PreferenceFile on Windows: the system's profile functions, with all their
// own rules. A read is one GetPrivateProfileStringA on the file, and a value
// it finds is noted as found (found_keys.h); a write is one
// WritePrivateProfileStringA on a copy of the file that then replaces it
// (preference_write_win32.h).
#include <windows.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>

#include "file_win32.h"
#include "preference_file.h"
#include "preference_write_win32.h"
#include "text_encoding.h"

namespace updater {

namespace {

// The profile functions take zero-terminated names: a name holding a zero
// byte would be cut there and name another section or key.
bool has_zero_byte(std::string_view text) { return text.find('\0') != std::string_view::npos; }

// True when the file at path is larger than MAX_FILE_SIZE. The profile
// functions read a file of 4 GiB and more as the low 32 bits of its size.
bool too_large(const std::string& path) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  const std::string full = win32::profile_path(path);
  if (full.empty() || !GetFileAttributesExA(full.c_str(), GetFileExInfoStandard, &data)) return false;
  return ((std::uint64_t{data.nFileSizeHigh} << 32) | data.nFileSizeLow) > MAX_FILE_SIZE;
}

// The first bytes of the file at path, at most count; fewer when the file is
// shorter or cannot be read.
std::string file_start(const std::string& path, DWORD count) {
  const std::string full = win32::profile_path(path);
  if (full.empty()) return {};
  const win32::Handle file(CreateFileA(full.c_str(), GENERIC_READ,
                                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                       OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  std::string bytes(count, '\0');
  DWORD read = 0;
  if (!file || !ReadFile(file.get(), bytes.data(), count, &read, nullptr)) return {};
  bytes.resize(read);
  return bytes;
}

}  // namespace

std::string PreferenceFile::read_value(std::string_view section, std::string_view key) {
  last_read_found_utf16_ = false;
  if (has_zero_byte(section) || has_zero_byte(key)) return {};
  try {
    if (too_large(path_)) return {};
    // The profile functions read UTF-16 text; the Linux build does not.
    if ((last_read_found_utf16_ = marked_as_utf16(file_start(path_, 2)))) return {};
    const std::string section_name(section);
    const std::string key_name(key);
    // The profile read places at most VALUE_BUFFER_SIZE - 1 characters and a
    // terminating zero; only the characters it reports are taken.
    std::array<char, VALUE_BUFFER_SIZE> buffer;
    buffer.fill(' ');
    const DWORD length = GetPrivateProfileStringA(section_name.c_str(), key_name.c_str(), "", buffer.data(),
                                                  VALUE_BUFFER_SIZE, path_.c_str());
    if (length > 0) found_.emplace_back(section, key);
    return std::string(buffer.data(), std::min<DWORD>(length, VALUE_BUFFER_SIZE - 1));
  } catch (...) {  // no memory for the names
    return {};
  }
}

bool PreferenceFile::write_value(std::string_view section, std::string_view key, std::string_view value) {
  WriteError error;
  const auto refused = [&](std::string_view call, DWORD code) {
    error = {call, static_cast<int>(code)};
    return false;
  };
  const bool written = [&] {
    // A value with CR or LF would add lines, and so keys or sections, to the
    // file; the profile write would store it all the same.
    if (!storable_value(value)) return refused("storable_value", ERROR_INVALID_PARAMETER);
    if (!storable_section(section)) return refused("storable_section", ERROR_INVALID_PARAMETER);
    if (!storable_key(key)) return refused("storable_key", ERROR_INVALID_PARAMETER);
    try {
      const std::string full_path = win32::profile_path(path_);
      if (full_path.empty()) return refused("GetFullPathNameA", GetLastError());
      return win32::write_preference(full_path, section, key, value, found_, &error);
    } catch (...) {  // no memory for the file: nothing was replaced
      return refused("operator new", ERROR_NOT_ENOUGH_MEMORY);
    }
  }();
  last_write_error_ = written ? std::nullopt : std::optional<WriteError>(error);
  return written;
}

}  // namespace updater
