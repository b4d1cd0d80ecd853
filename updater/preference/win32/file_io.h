// Small pieces over Win32 files for the Windows preference file: a handle
// that closes itself, and whole-file reads and writes that loop until every
// byte has moved.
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

// The size of an open file; false when it cannot be had.
bool file_size(HANDLE file, std::uint64_t& size);

// Reads the whole file from its start into bytes. Fails (GetLastError set)
// on a read error, on a file larger than limit, and on a file that ends
// before its size.
bool read_whole_file(HANDLE file, std::uint64_t limit, std::string& bytes);

// Writes all of bytes at the file's current position.
bool write_all(HANDLE file, std::string_view bytes);

}  // namespace updater::win32
