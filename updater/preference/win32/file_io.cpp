#include "file_io.h"

#include <algorithm>

namespace updater::win32 {

namespace {
// The most one ReadFile or WriteFile call is asked to move (its count is 32
// bits wide).
constexpr std::size_t CHUNK = std::size_t{1} << 20;
}  // namespace

bool file_size(HANDLE file, std::uint64_t& size) {
  LARGE_INTEGER value;
  if (!GetFileSizeEx(file, &value) || value.QuadPart < 0) return false;
  size = static_cast<std::uint64_t>(value.QuadPart);
  return true;
}

bool read_whole_file(HANDLE file, std::uint64_t limit, std::string& bytes) {
  std::uint64_t size = 0;
  if (!file_size(file, size)) return false;
  if (size > limit) {
    SetLastError(ERROR_FILE_TOO_LARGE);
    return false;
  }
  LARGE_INTEGER start{};
  if (!SetFilePointerEx(file, start, nullptr, FILE_BEGIN)) return false;
  bytes.resize(static_cast<std::size_t>(size));
  std::size_t done = 0;
  while (done < bytes.size()) {
    DWORD got = 0;
    const auto wanted = static_cast<DWORD>(std::min(bytes.size() - done, CHUNK));
    if (!ReadFile(file, bytes.data() + done, wanted, &got, nullptr)) return false;
    if (got == 0) {
      SetLastError(ERROR_HANDLE_EOF);
      return false;
    }
    done += got;
  }
  return true;
}

bool write_all(HANDLE file, std::string_view bytes) {
  while (!bytes.empty()) {
    DWORD put = 0;
    const auto wanted = static_cast<DWORD>(std::min(bytes.size(), CHUNK));
    if (!WriteFile(file, bytes.data(), wanted, &put, nullptr)) return false;
    if (put == 0) {
      SetLastError(ERROR_WRITE_FAULT);
      return false;
    }
    bytes.remove_prefix(put);
  }
  return true;
}

}  // namespace updater::win32
