// Full paths on Windows, for comparing and deriving paths of files.
#pragma once

#include <windows.h>

#include <string>

namespace updater {

// text in the ANSI code page as wide characters, and back (a character the
// code page lacks becomes its best fit or "?").
inline std::wstring wide(const std::string& text) {
  std::wstring out(text.size(), L'\0');
  out.resize(static_cast<std::size_t>(MultiByteToWideChar(
      CP_ACP, 0, text.data(), static_cast<int>(text.size()), out.data(), static_cast<int>(out.size()))));
  return out;
}
inline std::string ansi(const std::wstring& text) {
  const int size = WideCharToMultiByte(CP_ACP, 0, text.data(), static_cast<int>(text.size()), nullptr, 0,
                                       nullptr, nullptr);
  std::string out(static_cast<std::size_t>(size > 0 ? size : 0), '\0');
  WideCharToMultiByte(CP_ACP, 0, text.data(), static_cast<int>(text.size()), out.data(), size, nullptr,
                      nullptr);
  return out;
}

// The long form of path (8.3 short names expanded), as GetLongPathNameW
// gives it; the empty text when it fails (a missing file, among others).
inline std::wstring long_form(const std::wstring& path) {
  std::wstring out(path.size() + MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = GetLongPathNameW(path.c_str(), out.data(), static_cast<DWORD>(out.size()));
    if (length == 0) return {};
    if (length < out.size()) {
      out.resize(length);
      return out;
    }
    out.resize(length);  // too small: length is the size needed, terminator included
  }
}

// path as a full path (a relative one taken from the working folder, "." and
// ".." removed), in its long form when the file exists (8.3 short names
// expanded); the empty text when the system cannot make it. Of any length:
// the wide-character functions take paths past MAX_PATH. The long form is
// asked for as it stands and, where that fails, through the "\\?\" prefix
// ("\\?\UNC\" for a share), which lifts MAX_PATH from a path given to
// Windows; Wine expands short names only in the first way.
inline std::wstring full_path(const std::wstring& path) {
  std::wstring full(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length =
        GetFullPathNameW(path.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
    if (length == 0) return {};
    if (length < full.size()) {
      full.resize(length);
      break;
    }
    full.resize(length);  // too small: length is the size needed, terminator included
  }
  if (std::wstring found = long_form(full); !found.empty()) return found;
  const bool share = full.starts_with(L"\\\\");
  const std::wstring prefix = share ? L"\\\\?\\UNC\\" : L"\\\\?\\";
  const std::wstring found = long_form(prefix + full.substr(share ? 2 : 0));
  if (!found.starts_with(prefix)) return full;  // a missing file keeps its full path
  return (share ? L"\\\\" : L"") + found.substr(prefix.size());
}

// The same for a path in the ANSI code page.
inline std::string full_path(const std::string& path) { return ansi(full_path(wide(path))); }

}  // namespace updater
