// The preference file on Windows (platform_io.h): the system's profile
// functions, with all their own rules. A read is one GetPrivateProfileStringA
// on the file; a write is one WritePrivateProfileStringA on a copy of the file
// that then replaces it (write.h), all of it under the path the profile
// functions use (profile_path.h).
#include <windows.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>

#include "file_io.h"
#include "platform_io.h"
#include "preference_file.h"
#include "profile_path.h"
#include "text_encoding.h"
#include "write.h"
#include "write_failure.h"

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

namespace platform {

const int REFUSED_ARGUMENT = ERROR_INVALID_PARAMETER;
const int NO_MEMORY = ERROR_NOT_ENOUGH_MEMORY;

ReadValue read_value(const std::string& path, std::string_view section, std::string_view key) {
  if (has_zero_byte(section) || has_zero_byte(key) || too_large(path)) return {};
  // The profile functions read UTF-16 text; the Linux build does not.
  if (marked_as_utf16(file_start(path, 2))) return {.value = {}, .utf16 = true};
  const std::string section_name(section);
  const std::string key_name(key);
  // The profile read places at most VALUE_BUFFER_SIZE - 1 characters and a
  // terminating zero; only the characters it reports are taken.
  std::array<char, VALUE_BUFFER_SIZE> buffer;
  buffer.fill(' ');
  const DWORD length = GetPrivateProfileStringA(section_name.c_str(), key_name.c_str(), "", buffer.data(),
                                                VALUE_BUFFER_SIZE, path.c_str());
  return {.value = std::string(buffer.data(), std::min<DWORD>(length, VALUE_BUFFER_SIZE - 1)),
          .utf16 = false};
}

bool write_value(const std::string& path, std::string_view section, std::string_view key,
                 std::string_view value, std::span<const FoundKey> found, WriteError& error) {
  WriteFailure failure;
  const std::string full_path = win32::profile_path(path, failure);
  const bool written =
      !full_path.empty() && win32::write_preference(full_path, section, key, value, found, failure);
  if (!written) error = failure.cause();
  return written;
}

}  // namespace platform

}  // namespace updater
