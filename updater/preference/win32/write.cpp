#include "write.h"

#include <cstdint>
#include <optional>
#include <vector>

#include "attempt.h"
#include "carry_over.h"
#include "copies.h"
#include "file_io.h"
#include "in_place.h"
#include "locks.h"
#include "profile_path.h"
#include "security.h"

namespace updater::win32 {

namespace {

// True when the file at path still has the time of its last change and the
// size it had when info was taken.
bool unchanged_since(const std::string& path, const BY_HANDLE_FILE_INFORMATION& info) {
  WIN32_FILE_ATTRIBUTE_DATA now;
  return GetFileAttributesExA(path.c_str(), GetFileExInfoStandard, &now) &&
         now.ftLastWriteTime.dwLowDateTime == info.ftLastWriteTime.dwLowDateTime &&
         now.ftLastWriteTime.dwHighDateTime == info.ftLastWriteTime.dwHighDateTime &&
         now.nFileSizeLow == info.nFileSizeLow && now.nFileSizeHigh == info.nFileSizeHigh;
}

// Step 8: closes file, looks at it a last time and renames the copy over it
// through copy_file (opened with DELETE).
Outcome rename_over(const std::string& full_path, Copy& copy, HANDLE copy_file, Handle& file,
                    const BY_HANDLE_FILE_INFORMATION& info, WriteFailure& failure) {
  const int length =
      MultiByteToWideChar(CP_ACP, 0, full_path.data(), static_cast<int>(full_path.size()), nullptr, 0);
  if (length <= 0) return failed(failure, "MultiByteToWideChar", GetLastError());
  const std::size_t size = sizeof(FILE_RENAME_INFO) + std::size_t(length) * sizeof(WCHAR);
  std::vector<std::uint64_t> storage((size + sizeof(std::uint64_t) - 1) / sizeof(std::uint64_t));
  auto* rename = reinterpret_cast<FILE_RENAME_INFO*>(storage.data());
  rename->ReplaceIfExists = TRUE;
  rename->RootDirectory = nullptr;
  rename->FileNameLength = static_cast<DWORD>(length * sizeof(WCHAR));
  MultiByteToWideChar(CP_ACP, 0, full_path.data(), static_cast<int>(full_path.size()), rename->FileName,
                      length);

  // Everything is ready: from the close on there is only the last look and
  // the rename.
  file.close();
  if (!unchanged_since(full_path, info)) return Outcome::changed;
  if (!SetFileInformationByHandle(copy_file, FileRenameInfo, rename, static_cast<DWORD>(size))) {
    const DWORD error = GetLastError();
    failure.note("SetFileInformationByHandle", error);
    return is_busy(error) ? Outcome::busy : Outcome::failed;
  }
  copy.placed();
  // The value is in the file now; the flush only makes the rename last, and
  // its failure is none of the write's.
  FlushFileBuffers(copy_file);
  return Outcome::done;
}

// A file that does not exist: the copy holds the edit of no bytes, moved in
// by a move that never replaces a file made meanwhile.
Outcome create_file(const std::string& full_path, const Request& r) {
  std::optional<Copy> copy;
  // A folder that takes no new file leaves nothing to write in place.
  if (make_copy(folder_of(full_path), name_of(full_path), "", r.user, copy, r.failure) != CopyMade::made)
    return Outcome::failed;
  Handle copy_file;
  std::string written;
  if (const Outcome checked = profile_write(*copy, "", r, REPLACING_COPY, copy_file, written);
      checked != Outcome::done)
    return checked;
  copy_file.close();
  if (!MoveFileExA(copy->path().c_str(), full_path.c_str(), MOVEFILE_WRITE_THROUGH)) {
    const DWORD error = GetLastError();
    r.failure.note("MoveFileExA", error);
    // A file made since step 2 found none is not the file read.
    if (error == ERROR_ALREADY_EXISTS) return Outcome::changed;
    return is_busy(error) ? Outcome::busy : Outcome::failed;
  }
  copy->placed();
  return Outcome::done;
}

// One attempt at the replace of steps 2 to 8.
Outcome replace_once(const std::string& full_path, const Request& r) {
  // Step 2. Shared for reading only: no other program may write the file
  // while its copy is made and written, and none may replace it.
  Handle file;
  BY_HANDLE_FILE_INFORMATION info{};
  std::string original;
  switch (open_and_read(full_path, GENERIC_READ, file, info, original, r.failure)) {
    case Opened::read:
      break;
    case Opened::missing:
      // A missing file is made, as the profile write makes it, unless the
      // reads found it: then it is gone in the middle of a save.
      return holds_found_keys("", r.found) ? create_file(full_path, r) : Outcome::changed;
    case Opened::busy:
      return Outcome::busy;
    case Opened::failed:
      return Outcome::failed;
  }

  // Step 3.
  if (!holds_found_keys(original, r.found)) return Outcome::changed;
  if (info.nNumberOfLinks > 1) return Outcome::impossible;

  // Step 4.
  const std::string folder = folder_of(full_path), file_name = name_of(full_path);
  remove_stray_copies(folder, file_name, r.user);
  std::optional<Copy> copy;
  switch (make_copy(folder, file_name, original, r.user, copy, r.failure)) {
    case CopyMade::made:
      break;
    case CopyMade::refused_by_folder:
      return Outcome::impossible;
    case CopyMade::failed:
      return Outcome::failed;
  }

  // Steps 5 and 6.
  Handle copy_file;
  std::string written;
  if (const Outcome checked = profile_write(*copy, original, r, REPLACING_COPY, copy_file, written);
      checked != Outcome::done)
    return checked;

  // Step 7.
  if (const Outcome carried = carry_over(file.get(), info, *copy, copy_file.get(), r.failure);
      carried != Outcome::done)
    return carried;

  // Step 8. Another program may open the file between the close and the
  // rename: one that still has it open makes the rename fail (busy); one that
  // has saved it by then has changed its time or size (changed).
  return rename_over(full_path, *copy, copy_file.get(), file, info, r.failure);
}

}  // namespace

bool write_preference(const std::string& full_path, std::string_view section, std::string_view key,
                      std::string_view value, std::span<const FoundKey> found, WriteFailure& failure) {
  // Step 1.
  const RunLock lock(full_path);
  if (!lock.owned()) return failure.note("WaitForSingleObject", lock.error());
  const RunningUser user;
  const FolderLock folder_lock(folder_of(full_path), name_of(full_path), user);
  if (folder_lock.error() != ERROR_SUCCESS) return failure.note("CreateFileA", folder_lock.error());

  const Request request{section, key, value, found, user, failure};
  bool in_place = false;
  int busy = 0, changed = 0;
  for (;;) {
    switch (in_place ? write_in_place(full_path, request) : replace_once(full_path, request)) {
      case Outcome::done:
        return true;
      case Outcome::failed:
        return false;
      case Outcome::impossible:
        in_place = true;
        break;
      case Outcome::busy:
        // The cause noted is the last busy one.
        if (++busy == BUSY_ATTEMPTS) return false;
        Sleep(BUSY_PAUSE_MS);
        break;
      case Outcome::changed:
        if (++changed == MAX_CHANGED_READS) return failure.note("MAX_CHANGED_READS", ERROR_RETRY);
        Sleep(static_cast<DWORD>(changed_read_pause_ms(changed)));
        break;
    }
  }
}

}  // namespace updater::win32
