#include "locks.h"

#include <windows.h>
// (windows.h first: sddl.h needs its types.)
#include <sddl.h>

#include <cstdint>
#include <string_view>

#include "copies.h"
#include "fnv1a.h"
#include "run_identity.h"

namespace updater::win32 {

namespace {

// Any user may wait for the run lock and release it (SYNCHRONIZE and
// MUTEX_MODIFY_STATE for Everyone), so that the runs of every user share it.
constexpr char LOCK_SECURITY[] = "D:(A;;0x00100001;;;WD)";
// How often a run looks again at a folder lock held by another.
constexpr DWORD FOLDER_LOCK_POLL_MS = 5;
// The most a folder lock's file is read of: its three lines are far shorter.
constexpr std::uint64_t MAX_FOLDER_LOCK_SIZE = 256;

// The full path as the run lock names it: its long form, in capitals.
std::string folded_long_path(const std::string& full_path) {
  std::string name = full_path;
  const DWORD long_length = GetLongPathNameA(full_path.c_str(), nullptr, 0);
  if (long_length > 0) {
    std::string long_name(long_length, '\0');
    const DWORD got = GetLongPathNameA(full_path.c_str(), long_name.data(), long_length);
    if (got > 0 && got < long_length) name.assign(long_name.data(), got);
  }
  if (!name.empty()) CharUpperBuffA(name.data(), static_cast<DWORD>(name.size()));
  return name;
}

// What a folder lock's file holds: "<machine id>\n<process id>\n<16 hex
// digits of its start>\n".
std::string folder_lock_text(DWORD pid, std::uint64_t start) {
  return machine_id() + "\n" + std::to_string(pid) + "\n" + hex16(start) + "\n";
}

}  // namespace

RunLock::RunLock(const std::string& full_path) {
  const std::string lock_name = "tarnwick-prefs-" + hex16(common::fnv1a(folded_long_path(full_path)));
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorA(LOCK_SECURITY, SDDL_REVISION_1, &descriptor,
                                                            nullptr)) {
    error_ = GetLastError();
    return;
  }
  SECURITY_ATTRIBUTES attributes{sizeof attributes, descriptor, FALSE};
  for (const char* space : {"Global\\", "Local\\"}) {
    mutex_ =
        Handle(CreateMutexExA(&attributes, (space + lock_name).c_str(), 0, SYNCHRONIZE | MUTEX_MODIFY_STATE));
    if (mutex_) break;
    error_ = GetLastError();
  }
  LocalFree(descriptor);
  if (!mutex_) return;
  // An abandoned mutex belonged to a run that was killed: its copy is
  // removed like any other, and the file itself was never torn.
  const DWORD waited = WaitForSingleObject(mutex_.get(), LOCK_WAIT_MS);
  owned_ = waited == WAIT_OBJECT_0 || waited == WAIT_ABANDONED;
  if (!owned_) error_ = waited == WAIT_TIMEOUT ? ERROR_TIMEOUT : GetLastError();
}

RunLock::~RunLock() {
  if (owned_) ReleaseMutex(mutex_.get());
}

FolderLock::FolderLock(const std::string& folder, const std::string& file_name, const RunningUser& user)
    : path_(folder + file_name + std::string(COPY_MARK) + "lock") {
  const std::string mine = folder_lock_text(GetCurrentProcessId(), process_start(GetCurrentProcess()));
  const ULONGLONG give_up = GetTickCount64() + LOCK_WAIT_MS;
  for (;;) {
    lock_ = Handle(CreateFileA(path_.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                               CREATE_NEW, FILE_ATTRIBUTE_HIDDEN | FILE_FLAG_DELETE_ON_CLOSE, nullptr));
    if (lock_) {
      // The text only lets a later run see that the lock is stale: one
      // whose text could not be written is waited for, never removed.
      static_cast<void>(write_all(lock_.get(), mine));
      return;
    }
    const DWORD error = GetLastError();
    if (error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS) {
      remove_if_stale(user);
    } else if (error != ERROR_ACCESS_DENIED || GetFileAttributesA(path_.c_str()) == INVALID_FILE_ATTRIBUTES) {
      // No lock where the folder refuses new files. (Access is denied to
      // a lock that is being removed too: then it is still there.)
      if (!folder_refuses(error)) error_ = error;
      return;
    }
    if (GetTickCount64() >= give_up) {
      error_ = ERROR_TIMEOUT;
      return;
    }
    Sleep(FOLDER_LOCK_POLL_MS);
  }
}

void FolderLock::remove_if_stale(const RunningUser& user) const {
  const Handle file = open_owned_for_deletion(path_, GENERIC_READ, user);
  std::string held;
  if (!file || read_whole_file(file.get(), MAX_FOLDER_LOCK_SIZE, held) != ERROR_SUCCESS) return;
  std::string_view rest = held;
  const std::string machine = machine_id() + "\n";
  DWORD pid = 0;
  std::uint64_t start = 0;
  if (!rest.starts_with(machine)) return;
  rest.remove_prefix(machine.size());
  if (!parse_decimal32(rest, pid) || !rest.starts_with('\n')) return;
  rest.remove_prefix(1);
  if (!parse_hex16(rest, start) || rest != "\n") return;
  if (still_running(pid, start)) return;
  delete_on_close(file.get());
}

}  // namespace updater::win32
