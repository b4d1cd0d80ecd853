/*
 * Turns a preference path into the full path the profile functions would use, and splits such a
 * path into folder and name. Failures give an empty string, with the failed call noted for callers
 * that pass a WriteFailure.
 */
#include "profile_path.h"

#include <windows.h>

namespace updater::win32 {

std::string profile_path(const std::string& path, WriteFailure& failure) {
  if (path.empty()) {
    failure.note("GetFullPathNameA", ERROR_INVALID_NAME);
    return {};
  }
  // A bare "a.ini" goes to the Windows directory, while ".\a.ini" or "C:a.ini" is resolved by
  // GetFullPathNameA below.
  if (path.find_first_of("\\/:") == std::string::npos) {
    char folder[MAX_PATH];
    const UINT length = GetWindowsDirectoryA(folder, MAX_PATH);
    if (length == 0 || length >= MAX_PATH) {
      failure.note("GetWindowsDirectoryA", length == 0 ? GetLastError() : ERROR_FILENAME_EXCED_RANGE);
      return {};
    }
    std::string full(folder, length);
    if (full.back() != '\\') full += '\\';
    return full + path;
  }
  const DWORD needed = GetFullPathNameA(path.c_str(), 0, nullptr, nullptr);
  if (needed == 0) {
    failure.note("GetFullPathNameA", GetLastError());
    return {};
  }
  std::string full(needed, '\0');
  const DWORD length = GetFullPathNameA(path.c_str(), needed, full.data(), nullptr);
  // needed counts the terminating zero but a successful length does not, so success gives less
  // than needed.
  if (length == 0 || length >= needed) {
    // A current folder changed between the two calls makes a longer path.
    failure.note("GetFullPathNameA", length == 0 ? GetLastError() : ERROR_INSUFFICIENT_BUFFER);
    return {};
  }
  full.resize(length);
  return full;
}

std::string profile_path(const std::string& path) {
  WriteFailure ignored;
  return profile_path(path, ignored);
}

std::string folder_of(const std::string& full_path) {
  // Without a separator, npos + 1 wraps to 0: the folder is empty and name_of returns everything.
  return full_path.substr(0, full_path.find_last_of("\\/") + 1);
}

std::string name_of(const std::string& full_path) {
  return full_path.substr(full_path.find_last_of("\\/") + 1);
}

}  // namespace updater::win32
