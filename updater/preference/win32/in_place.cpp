#include "in_place.h"

#include <algorithm>

#include "found_keys.h"
#include "preference_file.h"
#include "profile_path.h"

namespace updater::win32 {

namespace {

// The user's temporary folder, with its final "\"; empty when it cannot be
// had.
std::string temporary_folder() {
  char folder[MAX_PATH + 1];
  const DWORD length = GetTempPathA(sizeof folder, folder);
  if (length == 0 || length >= sizeof folder) return {};
  std::string path(folder, length);
  if (path.back() != '\\') path += '\\';
  return path;
}

// Puts the old bytes of file back from offset first on, as far as the disk
// allows; what it cannot put back is not the write's cause, which is the
// failure that made it put them back.
void put_back(HANDLE file, std::string_view original, std::size_t first) {
  LARGE_INTEGER at;
  at.QuadPart = static_cast<LONGLONG>(first);
  if (SetFilePointerEx(file, at, nullptr, FILE_BEGIN) &&
      write_all(file, original.substr(first)) == ERROR_SUCCESS) {
    SetEndOfFile(file);
    FlushFileBuffers(file);
  }
}

// Writes written over file from offset first on and sets its end (step iii),
// flushes it and reads it back; false, the failed call noted, when any of
// that fails or the file does not read back as written.
bool rewrite(HANDLE file, std::string_view written, std::size_t first, WriteFailure& failure) {
  LARGE_INTEGER at;
  at.QuadPart = static_cast<LONGLONG>(first);
  if (!SetFilePointerEx(file, at, nullptr, FILE_BEGIN))
    return failure.note("SetFilePointerEx", GetLastError());
  if (const DWORD error = write_all(file, written.substr(first)); error != ERROR_SUCCESS)
    return failure.note("WriteFile", error);
  if (!SetEndOfFile(file)) return failure.note("SetEndOfFile", GetLastError());
  if (!FlushFileBuffers(file)) return failure.note("FlushFileBuffers", GetLastError());
  std::string now;
  if (const DWORD error = read_whole_file(file, MAX_FILE_SIZE, now); error != ERROR_SUCCESS)
    return failure.note("ReadFile", error);
  return now == written || failure.note("ReadFile", ERROR_INVALID_DATA);
}

}  // namespace

Outcome write_in_place(const std::string& full_path, const Request& r) {
  // Step i.
  Handle file;
  BY_HANDLE_FILE_INFORMATION info{};
  std::string original;
  switch (open_and_read(full_path, GENERIC_READ | GENERIC_WRITE, file, info, original, r.failure)) {
    case Opened::read:
      break;
    case Opened::busy:
      return Outcome::busy;
    case Opened::missing:  // gone since the replace found it: nothing to write in place
    case Opened::failed:
      return Outcome::failed;
  }
  if (!holds_found_keys(original, r.found)) return Outcome::changed;

  // Step ii.
  const std::string file_name = name_of(full_path);
  std::optional<Copy> copy;
  CopyMade made = CopyMade::refused_by_folder;
  for (const std::string& folder : {folder_of(full_path), temporary_folder()}) {
    if (folder.empty()) continue;
    remove_stray_copies(folder, file_name, r.user);
    made = make_copy(folder, file_name, original, r.user, copy, r.failure);
    if (made != CopyMade::refused_by_folder) break;
  }
  if (made != CopyMade::made) return Outcome::failed;
  Handle copy_file;
  std::string written;
  if (const Outcome checked = profile_write(*copy, original, r, READ_COPY, copy_file, written);
      checked != Outcome::done)
    return checked;

  // Step iii.
  const std::size_t first =
      static_cast<std::size_t>(std::ranges::mismatch(original, written).in1 - original.begin());
  if (first == original.size() && first == written.size()) return Outcome::done;
  if (written.size() > original.size()) {
    ULARGE_INTEGER free_to_caller;
    if (!GetDiskFreeSpaceExA(folder_of(full_path).c_str(), &free_to_caller, nullptr, nullptr))
      return failed(r.failure, "GetDiskFreeSpaceExA", GetLastError());
    if (free_to_caller.QuadPart < written.size() - original.size() + IN_PLACE_SLACK)
      return failed(r.failure, "GetDiskFreeSpaceExA", ERROR_DISK_FULL);
  }
  if (rewrite(file.get(), written, first, r.failure)) return Outcome::done;
  put_back(file.get(), original, first);
  return Outcome::failed;
}

}  // namespace updater::win32
