// The platform's part of FBIde's reading kept (ide_check.h) on Windows:
// values are in the ANSI code page, and the profile write stores a value's
// text in UTF-8 in a file with a UTF-8 byte order mark.
#include <windows.h>

#include "file_io.h"
#include "ide_check.h"
#include "preference_file.h"
#include "profile_path.h"

namespace updater {

std::optional<std::string> platform_text(std::string_view bytes) {
  // MultiByteToWideChar fails on a length of zero, so without this an empty value would be taken
  // for undecodable text.
  if (bytes.empty()) return std::string();
  const int size = static_cast<int>(bytes.size());
  // This call only measures. The explicit length means no terminating zero is needed or counted,
  // and MB_ERR_INVALID_CHARS makes bytes the code page cannot decode end in nullopt rather than in
  // substituted characters.
  const int wide_length = MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, bytes.data(), size, nullptr, 0);
  if (wide_length <= 0) return std::nullopt;
  std::wstring wide(static_cast<std::size_t>(wide_length), L'\0');
  MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, bytes.data(), size, wide.data(), wide_length);
  // Measured again because the length changes: under code page 1252 the byte E9 is one UTF-16 unit
  // but two UTF-8 bytes, C3 A9.
  const int length = WideCharToMultiByte(CP_UTF8, 0, wide.data(), wide_length, nullptr, 0, nullptr, nullptr);
  if (length <= 0) return std::nullopt;
  std::string text(static_cast<std::size_t>(length), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide.data(), wide_length, text.data(), length, nullptr, nullptr);
  return text;
}

std::string stored_bytes(std::string_view file, std::string_view value) {
  if (file.starts_with("\xEF\xBB\xBF")) {
    // A value that does not decode falls through and is returned byte for byte, as for a file
    // without the mark.
    if (std::optional<std::string> text = platform_text(value)) return std::move(*text);
  }
  return std::string(value);
}

namespace {

// Owns the bytes that bytes() only views, so a view must not outlive this object.
class ReadBytes final : public CheckedBytes {
 public:
  std::string& held() { return bytes_; }
  std::string_view bytes() const override { return bytes_; }

 private:
  std::string bytes_;
};

}  // namespace

std::unique_ptr<CheckedBytes> read_for_check(const std::string& path) {
  const std::string full = win32::profile_path(path);
  if (full.empty()) return nullptr;
  const win32::Handle file(CreateFileA(full.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                       nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  auto bytes = std::make_unique<ReadBytes>();
  // The handle is tested first, then pipes and devices are turned away before the read asks for a
  // size.
  if (!file || GetFileType(file.get()) != FILE_TYPE_DISK ||
      win32::read_whole_file(file.get(), MAX_FILE_SIZE, bytes->held()) != ERROR_SUCCESS)
    return nullptr;
  return bytes;
}

}  // namespace updater
