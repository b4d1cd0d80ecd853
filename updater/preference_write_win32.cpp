#include "preference_write_win32.h"

#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "file_win32.h"
#include "ini_text.h"
#include "preference_file.h"
#include "readback_check_win32.h"

namespace updater::win32 {

namespace {

// How an attempt at the replace ended.
enum class Outcome {
  done,
  failed,      // nothing written
  busy,        // another program has the file open: nothing written, try again
  impossible,  // the file cannot be replaced: nothing written, write in place
};

constexpr DWORD BUSY_PAUSE_MS = 50;
constexpr std::string_view COPY_MARK = ".tarnwick-";
constexpr std::string_view COPY_END = ".tmp";
// Room kept free beyond the new file's size for an in-place write: more than
// the cluster of any usual file system, which the file may need whole.
constexpr std::uint64_t IN_PLACE_SLACK = 64 * 1024;

std::uint64_t to_u64(FILETIME time) {
  return (std::uint64_t{time.dwHighDateTime} << 32) | time.dwLowDateTime;
}

std::string hex16(std::uint64_t value) {
  std::string out(16, '0');
  for (int i = 15; i >= 0; --i, value >>= 4) out[i] = "0123456789abcdef"[value & 15];
  return out;
}

// Wine exports this from its ntdll; Windows does not.
bool under_wine() {
  static const bool wine = GetProcAddress(GetModuleHandleA("ntdll.dll"), "wine_get_version") != nullptr;
  return wine;
}

std::uint64_t process_start(HANDLE process) {
  FILETIME created, exited, kernel, user;
  if (!GetProcessTimes(process, &created, &exited, &kernel, &user)) return 0;
  return to_u64(created);
}

// --- The run lock --------------------------------------------------------------------

// The session's named mutex for one file: its name holds a hash of the full
// path in capitals (Windows compares file names without letter case, and a
// mutex name may be no longer than a path and hold no "\"). Two paths that
// hash alike only share a lock.
class RunLock {
 public:
  explicit RunLock(const std::string& full_path) {
    std::string name = full_path;
    const DWORD long_length = GetLongPathNameA(full_path.c_str(), nullptr, 0);
    if (long_length > 0) {
      std::string long_name(long_length, '\0');
      const DWORD got = GetLongPathNameA(full_path.c_str(), long_name.data(), long_length);
      if (got > 0 && got < long_length) name.assign(long_name.data(), got);
    }
    if (!name.empty()) CharUpperBuffA(name.data(), static_cast<DWORD>(name.size()));
    std::uint64_t hash = 0xcbf29ce484222325;  // FNV-1a
    for (const char c : name) hash = (hash ^ static_cast<unsigned char>(c)) * 0x100000001b3;
    mutex_ = Handle(CreateMutexA(nullptr, FALSE, ("Local\\tarnwick-prefs-" + hex16(hash)).c_str()));
    if (!mutex_) return;
    // An abandoned mutex belonged to a run that was killed: its copy is
    // removed like any other, and the file itself was never torn.
    const DWORD waited = WaitForSingleObject(mutex_.get(), LOCK_WAIT_MS);
    owned_ = waited == WAIT_OBJECT_0 || waited == WAIT_ABANDONED;
  }
  ~RunLock() {
    if (owned_) ReleaseMutex(mutex_.get());
  }
  RunLock(const RunLock&) = delete;
  RunLock& operator=(const RunLock&) = delete;

  bool owned() const { return owned_; }

 private:
  Handle mutex_;
  bool owned_ = false;
};

// --- Copies ----------------------------------------------------------------------------

// The folder part of a full path, with its final "\", and the name after it.
std::string folder_of(const std::string& full_path) {
  return full_path.substr(0, full_path.find_last_of("\\/") + 1);
}
std::string name_of(const std::string& full_path) {
  return full_path.substr(full_path.find_last_of("\\/") + 1);
}

// A copy's name: "<name>.tarnwick-<decimal process id>-<16 hex digits of the
// process's start time>-<decimal counter>.tmp".
std::string copy_path(const std::string& full_path, unsigned counter) {
  return full_path + std::string(COPY_MARK) + std::to_string(GetCurrentProcessId()) + "-" +
         hex16(process_start(GetCurrentProcess())) + "-" + std::to_string(counter) + std::string(COPY_END);
}

// Reads a run of decimal digits (at most 10) or of exactly 16 hex digits.
bool parse_number(std::string_view& text, bool hex, std::uint64_t& value) {
  value = 0;
  std::size_t used = 0;
  for (; used < text.size() && used < (hex ? 16u : 10u); ++used) {
    const char c = text[used];
    const int digit = c >= '0' && c <= '9' ? c - '0' : hex && c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
    if (digit < 0) break;
    value = value * (hex ? 16 : 10) + static_cast<unsigned>(digit);
  }
  if (used == 0 || (hex && used != 16)) return false;
  text.remove_prefix(used);
  return true;
}

// The process id and start time in a copy's name of file_name; nothing for
// any other name.
std::optional<std::pair<DWORD, std::uint64_t>> copy_owner(std::string_view name, std::string_view file_name) {
  if (!name.starts_with(file_name)) return std::nullopt;
  name.remove_prefix(file_name.size());
  if (!name.starts_with(COPY_MARK)) return std::nullopt;
  name.remove_prefix(COPY_MARK.size());
  std::uint64_t pid = 0, start = 0, counter = 0;
  if (!parse_number(name, false, pid) || pid > 0xFFFFFFFF || !name.starts_with('-')) return std::nullopt;
  name.remove_prefix(1);
  if (!parse_number(name, true, start) || !name.starts_with('-')) return std::nullopt;
  name.remove_prefix(1);
  if (!parse_number(name, false, counter) || name != COPY_END) return std::nullopt;
  return std::pair(static_cast<DWORD>(pid), start);
}

// True unless the process that made a copy has surely ended: no process has
// its id, the one that has it started at another time, or it has ended but
// is still known. A process this one may not look at counts as running.
bool still_running(DWORD pid, std::uint64_t start) {
  const Handle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION | SYNCHRONIZE, FALSE, pid));
  if (!process) return GetLastError() != ERROR_INVALID_PARAMETER;
  const std::uint64_t its_start = process_start(process.get());
  if (its_start != 0 && its_start != start) return false;
  return WaitForSingleObject(process.get(), 0) == WAIT_TIMEOUT;
}

// Removes the copies of full_path left by runs that have ended. Called under
// the run lock; a run on the same file by another path, or in another
// session, is still running and its copy is kept.
void remove_stray_copies(const std::string& full_path) {
  const std::string folder = folder_of(full_path);
  const std::string file_name = name_of(full_path);
  WIN32_FIND_DATAA found;
  const HANDLE search =
      FindFirstFileA((full_path + std::string(COPY_MARK) + "*" + std::string(COPY_END)).c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return;
  do {
    // The pattern also matches short (8.3) names: only the long name counts.
    if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) continue;
    const auto owner = copy_owner(found.cFileName, file_name);
    if (owner && !still_running(owner->first, owner->second)) DeleteFileA((folder + found.cFileName).c_str());
  } while (FindNextFileA(search, &found));
  FindClose(search);
}

// A copy of the file that is deleted when it goes out of scope, unless it has
// been moved into the file's place.
class Copy {
 public:
  explicit Copy(std::string path) : path_(std::move(path)) {}
  ~Copy() {
    if (!placed_) DeleteFileA(path_.c_str());
  }
  Copy(const Copy&) = delete;
  Copy& operator=(const Copy&) = delete;
  const std::string& path() const { return path_; }
  void placed() { placed_ = true; }

 private:
  std::string path_;
  bool placed_ = false;
};

bool is_busy(DWORD error) {
  return error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION || error == ERROR_ACCESS_DENIED ||
         error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS;
}

// Creates the copy with the bytes of the file in copy; returns done, or why
// it could not.
Outcome make_copy(const std::string& full_path, std::string_view bytes, std::optional<Copy>& copy) {
  static unsigned counter = 0;
  for (int attempt = 0; attempt < 10; ++attempt) {
    std::string path = copy_path(full_path, counter++);
    const Handle file(
        CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) {
      const DWORD error = GetLastError();
      if (error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS) continue;
      // A folder that may not be written, or a name past the length a path
      // may have: the replace is impossible, not the write.
      return error == ERROR_ACCESS_DENIED || error == ERROR_FILENAME_EXCED_RANGE ||
                     error == ERROR_PATH_NOT_FOUND
                 ? Outcome::impossible
                 : Outcome::failed;
    }
    copy.emplace(std::move(path));
    if (!write_all(file.get(), bytes)) return Outcome::failed;  // the copy goes with its owner
    return Outcome::done;
  }
  return Outcome::failed;
}

// Opens the file at path, flushes it and reads it whole.
bool flush_and_read_back(const std::string& path, std::string& bytes) {
  const Handle file(CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  return file && FlushFileBuffers(file.get()) && read_whole_file(file.get(), MAX_FILE_SIZE, bytes);
}

// True when the file at path still has the time of its last change and the
// size it had when info was taken.
bool unchanged_since(const std::string& path, const BY_HANDLE_FILE_INFORMATION& info) {
  WIN32_FILE_ATTRIBUTE_DATA now;
  return GetFileAttributesExA(path.c_str(), GetFileExInfoStandard, &now) &&
         now.ftLastWriteTime.dwLowDateTime == info.ftLastWriteTime.dwLowDateTime &&
         now.ftLastWriteTime.dwHighDateTime == info.ftLastWriteTime.dwHighDateTime &&
         now.nFileSizeLow == info.nFileSizeLow && now.nFileSizeHigh == info.nFileSizeHigh;
}

// Puts the copy where no file is (a file made meanwhile is not replaced).
Outcome move_into_place(const std::string& full_path, Copy& copy) {
  if (MoveFileExA(copy.path().c_str(), full_path.c_str(), MOVEFILE_WRITE_THROUGH)) {
    copy.placed();
    return Outcome::done;
  }
  return is_busy(GetLastError()) ? Outcome::busy : Outcome::failed;
}

// Under Wine: the rename that Wine's MoveFileExA(MOVEFILE_REPLACE_EXISTING)
// makes (Wine does not implement MOVEFILE_WRITE_THROUGH), made through a
// handle of the copy opened before the file is closed: after the last look at
// the file there is nothing but the rename itself, where MoveFileExA would
// first open the copy.
Outcome rename_over(const std::string& full_path, Copy& copy, Handle& file,
                    const BY_HANDLE_FILE_INFORMATION& info) {
  const Handle mover(CreateFileA(copy.path().c_str(), DELETE | SYNCHRONIZE,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                 OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  const int length =
      MultiByteToWideChar(CP_ACP, 0, full_path.data(), static_cast<int>(full_path.size()), nullptr, 0);
  if (!mover || length <= 0) return Outcome::failed;
  const std::size_t size = sizeof(FILE_RENAME_INFO) + std::size_t(length) * sizeof(WCHAR);
  std::vector<std::uint64_t> storage((size + 7) / 8);
  auto* rename = reinterpret_cast<FILE_RENAME_INFO*>(storage.data());
  rename->ReplaceIfExists = TRUE;
  rename->RootDirectory = nullptr;
  rename->FileNameLength = static_cast<DWORD>(length * sizeof(WCHAR));
  MultiByteToWideChar(CP_ACP, 0, full_path.data(), static_cast<int>(full_path.size()), rename->FileName,
                      length);

  file.close();
  if (!unchanged_since(full_path, info)) return Outcome::busy;
  if (SetFileInformationByHandle(mover.get(), FileRenameInfo, rename, static_cast<DWORD>(size))) {
    copy.placed();
    return Outcome::done;
  }
  return is_busy(GetLastError()) ? Outcome::busy : Outcome::failed;
}

// On Windows: ReplaceFileA, which keeps the file's attributes, security and
// creation time.
Outcome replace_file(const std::string& full_path, Copy& copy, Handle& file,
                     const BY_HANDLE_FILE_INFORMATION& info) {
  file.close();
  if (!unchanged_since(full_path, info)) return Outcome::busy;
  if (ReplaceFileA(full_path.c_str(), copy.path().c_str(), nullptr,
                   REPLACEFILE_WRITE_THROUGH | REPLACEFILE_IGNORE_MERGE_ERRORS, nullptr, nullptr)) {
    copy.placed();
    return Outcome::done;
  }
  if (GetLastError() == ERROR_UNABLE_TO_MOVE_REPLACEMENT) {
    // The old file has been removed and the copy not moved in: the copy,
    // which is the new file, is all there is. Put it in place; if even that
    // fails it is kept under its own name (a later run reads the file before
    // it writes, so it ends with error 10 and removes no copy while the file
    // is missing).
    if (move_into_place(full_path, copy) == Outcome::done) return Outcome::done;
    copy.placed();
    return Outcome::failed;
  }
  return is_busy(GetLastError()) ? Outcome::busy : Outcome::failed;
}

// One attempt at the replace of steps 2 to 6.
Outcome replace_once(const std::string& full_path, std::string_view section, std::string_view key,
                     std::string_view value) {
  // Step 2. Shared for reading only: no other program may write the file
  // while its copy is made and written, and none may replace it.
  Handle file(CreateFileA(full_path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                          FILE_ATTRIBUTE_NORMAL, nullptr));
  std::string original;
  const bool existed = static_cast<bool>(file);
  BY_HANDLE_FILE_INFORMATION info{};
  if (!file) {
    const DWORD error = GetLastError();
    if (error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION) return Outcome::busy;
    // A missing file is made, as the profile write makes it.
    if (error != ERROR_FILE_NOT_FOUND) return Outcome::failed;
  } else {
    if (GetFileType(file.get()) != FILE_TYPE_DISK || !GetFileInformationByHandle(file.get(), &info) ||
        (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY)))
      return Outcome::failed;
    if (info.nNumberOfLinks > 1) return Outcome::impossible;
    if (!read_whole_file(file.get(), MAX_FILE_SIZE, original)) return Outcome::failed;
  }

  // Step 3.
  remove_stray_copies(full_path);
  std::optional<Copy> copy;
  if (const Outcome made = make_copy(full_path, original, copy); made != Outcome::done) return made;

  // Steps 4 and 5.
  const std::string section_name(section), key_name(key), text(value);
  if (!WritePrivateProfileStringA(section_name.c_str(), key_name.c_str(), text.c_str(), copy->path().c_str()))
    return Outcome::failed;
  std::string written;
  if (!flush_and_read_back(copy->path(), written) ||
      !written_as_expected(original, written, section, key, value))
    return Outcome::failed;

  // Step 6. The file is closed just before the replace (Windows cannot
  // replace an open file). Another program may open it in between: one that
  // still has it open makes the replace fail (busy); one that has saved it by
  // then has changed its time or size, which is looked at without opening
  // the file, as late as can be.
  if (!existed) return move_into_place(full_path, *copy);
  return under_wine() ? rename_over(full_path, *copy, file, info)
                      : replace_file(full_path, *copy, file, info);
}

// The in-place write, for a file that cannot be replaced.
bool write_in_place(const std::string& full_path, std::string_view section, std::string_view key,
                    std::string_view value) {
  std::string original;
  {
    const Handle file(CreateFileA(full_path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file || !read_whole_file(file.get(), MAX_FILE_SIZE, original)) return false;
  }
  // The profile write empties the file before it writes it again: the disk
  // must have room for all of the new file, which may have a CR added to
  // each line end besides the edit.
  const auto edited = ini_edit(original, section, key, value);
  if (!edited) return false;
  const std::uint64_t line_ends = std::count(edited->begin(), edited->end(), '\n');
  ULARGE_INTEGER free_to_caller;
  if (!GetDiskFreeSpaceExA(folder_of(full_path).c_str(), &free_to_caller, nullptr, nullptr) ||
      free_to_caller.QuadPart < edited->size() + line_ends + IN_PLACE_SLACK)
    return false;

  const std::string section_name(section), key_name(key), text(value);
  const bool stored = WritePrivateProfileStringA(section_name.c_str(), key_name.c_str(), text.c_str(),
                                                 full_path.c_str()) != 0;
  std::string written;
  const bool read_back = flush_and_read_back(full_path, written);
  if (stored && read_back && written_as_expected(original, written, section, key, value)) return true;
  if (!read_back || written != original) {
    // Put the old bytes back, as well as the disk allows.
    const Handle file(CreateFileA(full_path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL, nullptr));
    if (file && write_all(file.get(), original)) {
      SetEndOfFile(file.get());
      FlushFileBuffers(file.get());
    }
  }
  return false;
}

}  // namespace

std::string profile_path(const std::string& path) {
  if (path.empty()) return {};
  if (path.find_first_of("\\/:") == std::string::npos) {
    char folder[MAX_PATH];
    const UINT length = GetWindowsDirectoryA(folder, MAX_PATH);
    if (length == 0 || length >= MAX_PATH) return {};
    std::string full(folder, length);
    if (full.back() != '\\') full += '\\';
    return full + path;
  }
  const DWORD needed = GetFullPathNameA(path.c_str(), 0, nullptr, nullptr);
  if (needed == 0) return {};
  std::string full(needed, '\0');
  const DWORD length = GetFullPathNameA(path.c_str(), needed, full.data(), nullptr);
  if (length == 0 || length >= needed) return {};
  full.resize(length);
  return full;
}

bool write_preference(const std::string& full_path, std::string_view section, std::string_view key,
                      std::string_view value) {
  const RunLock lock(full_path);
  if (!lock.owned()) return false;
  for (int attempt = 1;; ++attempt) {
    switch (replace_once(full_path, section, key, value)) {
      case Outcome::done:
        return true;
      case Outcome::failed:
        return false;
      case Outcome::impossible:
        return write_in_place(full_path, section, key, value);
      case Outcome::busy:
        if (attempt == BUSY_ATTEMPTS) return write_in_place(full_path, section, key, value);
        Sleep(BUSY_PAUSE_MS);
        break;
    }
  }
}

}  // namespace updater::win32
