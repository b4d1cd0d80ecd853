#include "copies.h"

#include <utility>

#include "file_io.h"
#include "fnv1a.h"
#include "run_identity.h"

namespace updater::win32 {

namespace {

// How many names a copy is tried under before the write gives up: each is
// new to this process, so another is taken only where a file of that name
// was left by a process of the same id and start time.
constexpr int MAX_COPY_NAMES = 10;

std::string copy_name_for(std::string_view file_name, DWORD pid, std::uint64_t start, unsigned counter,
                          std::string_view user_sid) {
  const std::string numbers = std::to_string(pid) + "-" + hex16(start) + "-" + std::to_string(counter);
  std::uint64_t mark = common::fnv1a(file_name);
  mark = common::fnv1a("|" + numbers + "|" + machine_id() + "|", mark);
  mark = common::fnv1a(user_sid, mark);
  return std::string(file_name) + std::string(COPY_MARK) + numbers + "-" + hex16(mark) +
         std::string(COPY_END);
}

// The process id and start time in the name of a copy of file_name that a
// run of this user made (its mark checked); nothing for any other name.
std::optional<std::pair<DWORD, std::uint64_t>> copy_owner(std::string_view name, std::string_view file_name,
                                                          std::string_view user_sid) {
  std::string_view rest = name;
  if (!rest.starts_with(file_name)) return std::nullopt;
  rest.remove_prefix(file_name.size());
  if (!rest.starts_with(COPY_MARK)) return std::nullopt;
  rest.remove_prefix(COPY_MARK.size());
  DWORD pid = 0, counter = 0;
  std::uint64_t start = 0, mark = 0;
  const auto dash = [&] {
    if (!rest.starts_with('-')) return false;
    rest.remove_prefix(1);
    return true;
  };
  if (!parse_decimal32(rest, pid) || !dash() || !parse_hex16(rest, start) || !dash() ||
      !parse_decimal32(rest, counter) || !dash() || !parse_hex16(rest, mark) || rest != COPY_END)
    return std::nullopt;
  if (copy_name_for(file_name, pid, start, static_cast<unsigned>(counter), user_sid) != name)
    return std::nullopt;
  return std::pair(pid, start);
}

// Removes the file at path when it belongs to user: opened first, its owner
// read and the file deleted through the same handle, so that the file
// checked is the file removed.
void remove_if_owned(const std::string& path, const RunningUser& user) {
  if (const Handle file = open_owned_for_deletion(path, 0, user)) delete_on_close(file.get());
}

}  // namespace

std::string copy_name(std::string_view file_name, DWORD pid, std::uint64_t start, unsigned counter) {
  const RunningUser user;
  if (user.sid().empty()) return {};
  return copy_name_for(file_name, pid, start, counter, user.sid());
}

bool folder_refuses(DWORD error) {
  return error == ERROR_ACCESS_DENIED || error == ERROR_WRITE_PROTECT ||
         error == ERROR_FILENAME_EXCED_RANGE || error == ERROR_PATH_NOT_FOUND;
}

Copy::~Copy() {
  if (!placed_) DeleteFileA(path_.c_str());
}

CopyMade make_copy(const std::string& folder, const std::string& file_name, std::string_view bytes,
                   const RunningUser& user, std::optional<Copy>& copy, WriteFailure& failure) {
  static unsigned counter = 0;
  const DWORD pid = GetCurrentProcessId();
  const std::uint64_t start = process_start(GetCurrentProcess());
  if (user.sid().empty()) {
    failure.note(user.no_sid().call, user.no_sid().error);
    return CopyMade::failed;
  }
  for (int name = 0; name < MAX_COPY_NAMES; ++name) {
    std::string path = folder + copy_name_for(file_name, pid, start, counter++, user.sid());
    const Handle file(
        CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) {
      const DWORD error = GetLastError();
      if (error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS) continue;
      failure.note("CreateFileA", error);
      return folder_refuses(error) ? CopyMade::refused_by_folder : CopyMade::failed;
    }
    copy.emplace(std::move(path));
    if (const DWORD error = write_all(file.get(), bytes); error != ERROR_SUCCESS) {
      failure.note("WriteFile", error);
      return CopyMade::failed;  // the copy goes with copy, once its handle here is closed
    }
    return CopyMade::made;
  }
  failure.note("CreateFileA", ERROR_FILE_EXISTS);
  return CopyMade::failed;
}

void remove_stray_copies(const std::string& folder, const std::string& file_name, const RunningUser& user) {
  WIN32_FIND_DATAA found;
  const HANDLE search = FindFirstFileA(
      (folder + file_name + std::string(COPY_MARK) + "*" + std::string(COPY_END)).c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return;
  do {
    // The pattern also matches short (8.3) names: only the long name counts.
    if (found.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) continue;
    const auto owner = copy_owner(found.cFileName, file_name, user.sid());
    if (owner && !still_running(owner->first, owner->second)) remove_if_owned(folder + found.cFileName, user);
  } while (FindNextFileA(search, &found));
  FindClose(search);
}

}  // namespace updater::win32
