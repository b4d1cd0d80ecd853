/*
 * Moves whole files through Win32 handles in bounded chunks; both loops advance by the count the
 * system reports, since one call may move fewer bytes than asked, and stop at the first error.
 */
#include "file_io.h"

#include <algorithm>

namespace updater::win32 {

namespace {
// The most one ReadFile or WriteFile call is asked to move (its count is 32
// bits wide).
constexpr std::size_t CHUNK = std::size_t{1} << 20;
}  // namespace

DWORD read_whole_file(HANDLE file, std::uint64_t limit, std::string& bytes) {
  LARGE_INTEGER size;
  if (!GetFileSizeEx(file, &size)) return GetLastError();
  // Checked before the resize, so a file over the limit costs no memory; a size equal to limit
  // passes.
  if (size.QuadPart < 0 || static_cast<std::uint64_t>(size.QuadPart) > limit) return ERROR_FILE_TOO_LARGE;
  LARGE_INTEGER start{};
  if (!SetFilePointerEx(file, start, nullptr, FILE_BEGIN)) return GetLastError();
  bytes.resize(static_cast<std::size_t>(size.QuadPart));
  std::size_t done = 0;
  while (done < bytes.size()) {
    DWORD got = 0;
    const auto wanted = static_cast<DWORD>(std::min(bytes.size() - done, CHUNK));
    if (!ReadFile(file, bytes.data() + done, wanted, &got, nullptr)) return GetLastError();
    // A read of zero bytes leaves done where it was, so without this a file that shrank meanwhile
    // would loop forever.
    if (got == 0) return ERROR_HANDLE_EOF;
    done += got;
  }
  return ERROR_SUCCESS;
}

DWORD write_all(HANDLE file, std::string_view bytes) {
  while (!bytes.empty()) {
    DWORD put = 0;
    const auto wanted = static_cast<DWORD>(std::min(bytes.size(), CHUNK));
    if (!WriteFile(file, bytes.data(), wanted, &put, nullptr)) return GetLastError();
    if (put == 0) return ERROR_WRITE_FAULT;
    bytes.remove_prefix(put);
  }
  return ERROR_SUCCESS;
}

}  // namespace updater::win32
