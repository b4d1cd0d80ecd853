// What each platform's preference file gives PreferenceFile: one read and one
// write of the file at a path, in the platform's own terms (posix/, win32/,
// chosen by CMake). The rules above the platforms, which both builds keep by
// the same code, are preference_file.cpp's: the checks of what can be stored
// (storable_*), the keys the reads found, the cut of a value to the read
// buffer, the last write error. A platform's write keeps two more shared
// rules on the bytes it works on, by calling them: a save half done
// (found_keys.h) and FBIde's reading (ide_check.h). A platform's write notes
// its failures in a WriteFailure (write_failure.h).
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "found_keys.h"
#include "preference_file.h"

namespace updater::platform {

// The platform's error codes for the failures named by the rules above the
// platforms: a value or name that cannot be stored (EINVAL,
// ERROR_INVALID_PARAMETER) and no memory left (ENOMEM,
// ERROR_NOT_ENOUGH_MEMORY).
extern const int REFUSED_ARGUMENT;
extern const int NO_MEMORY;

// A read: the value (empty when the file, the section or the key is missing,
// the value is empty, or the file cannot be read), and whether the file is
// UTF-16 text (text_encoding.h), which neither build reads: then the value is
// empty.
struct ReadValue {
  std::string value;
  bool utf16 = false;
};

// The value of key in section of the file at path; it may be longer than the
// read buffer. May throw std::bad_alloc.
ReadValue read_value(const std::string& path, std::string_view section, std::string_view key);

// Stores value under key in section of the file at path (value, section and
// key are storable), unless the file lacks one of found (found_keys.h) or
// FBIde would not read the value as written (ide_check.h). Returns whether it
// was stored; when not, error is why (preference_file.h's WriteError). A
// failed write leaves the file as it was. May throw std::bad_alloc before the
// file is changed.
bool write_value(const std::string& path, std::string_view section, std::string_view key,
                 std::string_view value, std::span<const FoundKey> found, WriteError& error);

}  // namespace updater::platform
