// Full paths on Windows, for comparing and deriving paths of files.
#pragma once

#include <windows.h>

#include <string>

namespace updater {

// path as a full path (a relative one taken from the working folder, "." and
// ".." removed), in its long form when the file exists (8.3 short names
// expanded); the empty text when the system cannot make it.
inline std::string full_path(const std::string& path) {
  std::string full(MAX_PATH, '\0');
  for (;;) {
    const DWORD length =
        GetFullPathNameA(path.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
    if (length == 0) return {};
    if (length < full.size()) {
      full.resize(length);
      break;
    }
    full.resize(length);  // too small: length is the size needed, terminator included
  }
  std::string long_form(full.size() + MAX_PATH, '\0');
  const DWORD length = GetLongPathNameA(full.c_str(), long_form.data(), static_cast<DWORD>(long_form.size()));
  if (length == 0 || length >= long_form.size()) return full;  // a missing file keeps the full path
  long_form.resize(length);
  return long_form;
}

}  // namespace updater
