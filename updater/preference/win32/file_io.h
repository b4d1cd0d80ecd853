// Small pieces over Win32 files for the Windows preference file: a handle
// that closes itself, and whole-file reads and writes that loop until every
// byte has moved. Each piece that can fail returns its Windows error
// (ERROR_SUCCESS when it did what it says), the one channel its cause travels
// in: none of them sets the thread's last error for its caller.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

namespace updater::win32 {

// An open kernel handle, closed by the destructor. Both of the Win32 "no
// handle" values (NULL and INVALID_HANDLE_VALUE) make an empty one.
class Handle {
 public:
  Handle() = default;
  explicit Handle(HANDLE handle) : handle_(handle == INVALID_HANDLE_VALUE ? nullptr : handle) {}
  ~Handle() { close(); }
  Handle(Handle&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}
  Handle& operator=(Handle&& other) noexcept {
    if (this != &other) {
      close();
      handle_ = std::exchange(other.handle_, nullptr);
    }
    return *this;
  }

  explicit operator bool() const { return handle_ != nullptr; }
  HANDLE get() const { return handle_; }
  void close() {
    if (handle_) CloseHandle(handle_);
    handle_ = nullptr;
  }

 private:
  HANDLE handle_ = nullptr;
};

// A FILETIME as one 64-bit number of 100 ns ticks.
inline std::uint64_t to_u64(FILETIME time) {
  return (std::uint64_t{time.dwHighDateTime} << 32) | time.dwLowDateTime;
}

// Reads the whole file from its start into bytes. Fails with the error of
// the call that failed (GetFileSizeEx, SetFilePointerEx, ReadFile), with
// ERROR_FILE_TOO_LARGE on a file larger than limit, and with ERROR_HANDLE_EOF
// on a file that ends before its size.
[[nodiscard]] DWORD read_whole_file(HANDLE file, std::uint64_t limit, std::string& bytes);

// Writes all of bytes at the file's current position. Fails with WriteFile's
// error, or ERROR_WRITE_FAULT when it writes nothing and reports no error.
[[nodiscard]] DWORD write_all(HANDLE file, std::string_view bytes);

}  // namespace updater::win32
