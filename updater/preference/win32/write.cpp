#include "write.h"

#include <windows.h>
// (windows.h first: sddl.h needs its types.)
#include <sddl.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "file_io.h"
#include "found_keys.h"
#include "ini_text.h"
#include "preference_file.h"
#include "readback_check.h"

namespace updater::win32 {

namespace {

// How an attempt at the write ended.
enum class Outcome {
  done,
  failed,      // nothing written
  busy,        // another program has the file open or saved it meanwhile: nothing written, try again
  changed,     // a key the reads found is missing (a save half done): nothing written, read again
  impossible,  // the file cannot be replaced: nothing written, write in place
};

// The cause of a write's failure as it goes: each failed call or check is
// noted where it happens, and the last one noted is the one that made the
// write fail. Noting leaves the thread's last error as the error noted.
class Failure {
 public:
  // Notes call as failed with error (GetLastError(), by default); returns
  // false.
  bool note(std::string_view call, DWORD error = GetLastError()) {
    cause_ = WriteError{call, static_cast<int>(error)};
    SetLastError(error);
    return false;
  }
  Outcome failed(std::string_view call, DWORD error = GetLastError()) {
    note(call, error);
    return Outcome::failed;
  }
  Outcome busy(std::string_view call, DWORD error = GetLastError()) {
    note(call, error);
    return Outcome::busy;
  }
  const WriteError& cause() const { return cause_; }

 private:
  WriteError cause_;
};

constexpr std::string_view COPY_MARK = ".tarnwick-";
constexpr std::string_view COPY_END = ".tmp";
// Room kept free beyond the growth of the file for an in-place write: more
// than the cluster of any usual file system, which the file may need whole.
constexpr std::uint64_t IN_PLACE_SLACK = 64 * 1024;
// The attributes a replacement takes over from the file (step 7): those a
// program may set and that say how the file is to be treated. Archive is
// always set on it.
constexpr DWORD CARRIED_ATTRIBUTES =
    FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;
// Any user may wait for the run lock and release it (SYNCHRONIZE and
// MUTEX_MODIFY_STATE for Everyone), so that the runs of every user share it.
constexpr char LOCK_SECURITY[] = "D:(A;;0x00100001;;;WD)";

std::uint64_t to_u64(FILETIME time) {
  return (std::uint64_t{time.dwHighDateTime} << 32) | time.dwLowDateTime;
}

std::string hex16(std::uint64_t value) {
  std::string out(16, '0');
  for (int i = 15; i >= 0; --i, value >>= 4) out[i] = "0123456789abcdef"[value & 15];
  return out;
}

// FNV-1a, 64 bits, over bytes, continuing from hash.
std::uint64_t fnv1a(std::string_view bytes, std::uint64_t hash = 0xcbf29ce484222325) {
  for (const char c : bytes) hash = (hash ^ static_cast<unsigned char>(c)) * 0x100000001b3;
  return hash;
}

std::uint64_t process_start(HANDLE process) {
  FILETIME created, exited, kernel, user;
  if (!GetProcessTimes(process, &created, &exited, &kernel, &user)) return 0;
  return to_u64(created);
}

// --- Security descriptors ---------------------------------------------------------------

// A security descriptor in self-relative form.
using SecurityDescriptor = std::vector<char>;

// The parts `what` of the security descriptor of the object behind handle;
// false (GetLastError set) when it cannot be read.
bool read_security(HANDLE handle, SECURITY_INFORMATION what, SecurityDescriptor& descriptor) {
  DWORD needed = 0;
  descriptor.assign(256, '\0');
  while (!GetKernelObjectSecurity(handle, what, descriptor.data(), static_cast<DWORD>(descriptor.size()),
                                  &needed)) {
    if (GetLastError() != ERROR_INSUFFICIENT_BUFFER || needed <= descriptor.size()) return false;
    descriptor.assign(needed, '\0');
  }
  return true;
}

PSID owner_of(const SecurityDescriptor& descriptor) {
  PSID owner = nullptr;
  BOOL defaulted = FALSE;
  if (!GetSecurityDescriptorOwner(const_cast<char*>(descriptor.data()), &owner, &defaulted)) return nullptr;
  return owner;
}

// The user this process runs as, and the owner it gives the objects it makes
// (the Administrators group for an elevated administrator).
class RunningUser {
 public:
  RunningUser() {
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return;
    const Handle owned(token);
    user_ = query(token, TokenUser);
    owner_ = query(token, TokenOwner);
  }
  // The user's SID, its bytes; empty when it cannot be had.
  std::string_view sid() const {
    const PSID sid = user_sid();
    return sid ? std::string_view(static_cast<const char*>(sid), GetLengthSid(sid)) : std::string_view();
  }
  // True when owner is the user or the user's default owner.
  bool owns(PSID owner) const {
    const PSID user = user_sid();
    const PSID default_owner =
        owner_.empty() ? nullptr : reinterpret_cast<const TOKEN_OWNER*>(owner_.data())->Owner;
    return owner != nullptr &&
           ((user && EqualSid(owner, user)) || (default_owner && EqualSid(owner, default_owner)));
  }

 private:
  static std::vector<char> query(HANDLE token, TOKEN_INFORMATION_CLASS what) {
    DWORD needed = 0;
    GetTokenInformation(token, what, nullptr, 0, &needed);
    std::vector<char> info(needed);
    if (needed == 0 || !GetTokenInformation(token, what, info.data(), needed, &needed)) info.clear();
    return info;
  }
  PSID user_sid() const {
    return user_.empty() ? nullptr : reinterpret_cast<const TOKEN_USER*>(user_.data())->User.Sid;
  }

  std::vector<char> user_, owner_;
};

// --- The run lock --------------------------------------------------------------------

// The named mutex for one file: its name holds a hash of the full path in
// capitals (Windows compares file names without letter case, and a mutex name
// may be no longer than a path and hold no "\"). Two paths that hash alike
// only share a lock.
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
    const std::string lock_name = "tarnwick-prefs-" + hex16(fnv1a(name));

    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorA(LOCK_SECURITY, SDDL_REVISION_1, &descriptor,
                                                              nullptr)) {
      error_ = GetLastError();
      return;
    }
    SECURITY_ATTRIBUTES attributes{sizeof attributes, descriptor, FALSE};
    for (const char* space : {"Global\\", "Local\\"}) {
      mutex_ = Handle(
          CreateMutexExA(&attributes, (space + lock_name).c_str(), 0, SYNCHRONIZE | MUTEX_MODIFY_STATE));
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
  ~RunLock() {
    if (owned_) ReleaseMutex(mutex_.get());
  }
  RunLock(const RunLock&) = delete;
  RunLock& operator=(const RunLock&) = delete;

  bool owned() const { return owned_; }
  // Why the lock is not owned: the Windows error of the call that failed,
  // ERROR_TIMEOUT when the wait ran out.
  DWORD error() const { return error_; }

 private:
  Handle mutex_;
  bool owned_ = false;
  DWORD error_ = ERROR_SUCCESS;
};

// --- Copies ----------------------------------------------------------------------------

// The folder part of a full path, with its final "\", and the name after it.
std::string folder_of(const std::string& full_path) {
  return full_path.substr(0, full_path.find_last_of("\\/") + 1);
}
std::string name_of(const std::string& full_path) {
  return full_path.substr(full_path.find_last_of("\\/") + 1);
}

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

// The machine's own id, its MachineGuid (unique to each installation of
// Windows, and to each Wine prefix); empty where it has none. Process ids
// and start times say something only on the machine they come from: the mark
// keeps the copies of runs on other machines that share the folder from
// looking like this machine's.
const std::string& machine_id() {
  static const std::string id = [] {
    char text[64];
    DWORD size = sizeof text;
    if (RegGetValueA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Microsoft\\Cryptography", "MachineGuid", RRF_RT_REG_SZ,
                     nullptr, text, &size) != ERROR_SUCCESS ||
        size == 0)
      return std::string();
    return std::string(text, size - 1);
  }();
  return id;
}

std::string copy_name_for(std::string_view file_name, DWORD pid, std::uint64_t start, unsigned counter,
                          std::string_view user_sid) {
  const std::string numbers = std::to_string(pid) + "-" + hex16(start) + "-" + std::to_string(counter);
  std::uint64_t mark = fnv1a(file_name);
  mark = fnv1a("|" + numbers + "|" + machine_id() + "|", mark);
  mark = fnv1a(user_sid, mark);
  return std::string(file_name) + std::string(COPY_MARK) + numbers + "-" + hex16(mark) +
         std::string(COPY_END);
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

// The process id and start time in the name of a copy of file_name that a
// run of this user made (its mark checked); nothing for any other name.
std::optional<std::pair<DWORD, std::uint64_t>> copy_owner(std::string_view name, std::string_view file_name,
                                                          std::string_view user_sid) {
  std::string_view rest = name;
  if (!rest.starts_with(file_name)) return std::nullopt;
  rest.remove_prefix(file_name.size());
  if (!rest.starts_with(COPY_MARK)) return std::nullopt;
  rest.remove_prefix(COPY_MARK.size());
  std::uint64_t pid = 0, start = 0, counter = 0, mark = 0;
  const auto dash = [&] {
    if (!rest.starts_with('-')) return false;
    rest.remove_prefix(1);
    return true;
  };
  if (!parse_number(rest, false, pid) || pid > 0xFFFFFFFF || !dash() || !parse_number(rest, true, start) ||
      !dash() || !parse_number(rest, false, counter) || counter > 0xFFFFFFFF || !dash() ||
      !parse_number(rest, true, mark) || rest != COPY_END)
    return std::nullopt;
  if (copy_name_for(file_name, static_cast<DWORD>(pid), start, static_cast<unsigned>(counter), user_sid) !=
      name)
    return std::nullopt;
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

// Removes the file at path when it belongs to user: opened first, its owner
// read and the file deleted through the same handle, so that the file
// checked is the file removed.
void remove_if_owned(const std::string& path, const RunningUser& user) {
  const Handle file(
      CreateFileA(path.c_str(), DELETE | READ_CONTROL, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                  nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  SecurityDescriptor descriptor;
  if (!file || !read_security(file.get(), OWNER_SECURITY_INFORMATION, descriptor) ||
      !user.owns(owner_of(descriptor)))
    return;
  FILE_DISPOSITION_INFO dispose{TRUE};
  SetFileInformationByHandle(file.get(), FileDispositionInfo, &dispose, sizeof dispose);
}

// Removes the copies of the file file_name left in folder by this user's runs
// that have ended. Called under the run lock; a run on the same file by
// another path, or in a session the lock does not reach, is still running and
// its copy is kept.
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

// Errors that say another program has the file open (or, for a rename, that
// Windows will not replace a file while it is open).
bool is_busy(DWORD error) {
  return error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION || error == ERROR_ACCESS_DENIED ||
         error == ERROR_USER_MAPPED_FILE;
}

// Errors of a new file in a folder that say the folder may not be written
// there: the replace is impossible, not the write.
bool folder_refuses(DWORD error) {
  return error == ERROR_ACCESS_DENIED || error == ERROR_WRITE_PROTECT ||
         error == ERROR_FILENAME_EXCED_RANGE || error == ERROR_PATH_NOT_FOUND;
}

// --- The folder lock --------------------------------------------------------------------

// The folder lock of step 1. Its file holds the machine's id, the process id
// and the process's start time, so that one left by a process of this machine
// that has ended (the system removes it when the process is killed, but not
// when the machine crashes) is removed, if it is this user's; any other is
// waited for. Where the folder refuses new files there is none.
class FolderLock {
 public:
  FolderLock(const std::string& folder, const std::string& file_name, const RunningUser& user)
      : path_(folder + file_name + std::string(COPY_MARK) + "lock") {
    const std::string mine = machine_id() + "\n" + std::to_string(GetCurrentProcessId()) + "\n" +
                             hex16(process_start(GetCurrentProcess())) + "\n";
    const ULONGLONG give_up = GetTickCount64() + LOCK_WAIT_MS;
    for (;;) {
      lock_ = Handle(CreateFileA(path_.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                                 CREATE_NEW, FILE_ATTRIBUTE_HIDDEN | FILE_FLAG_DELETE_ON_CLOSE, nullptr));
      if (lock_) {
        write_all(lock_.get(), mine);
        return;
      }
      const DWORD error = GetLastError();
      if (error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS) {
        remove_if_stale(user);
      } else if (error != ERROR_ACCESS_DENIED ||
                 GetFileAttributesA(path_.c_str()) == INVALID_FILE_ATTRIBUTES) {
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
  FolderLock(const FolderLock&) = delete;
  FolderLock& operator=(const FolderLock&) = delete;

  // ERROR_SUCCESS when the lock is held or the folder can have none; else
  // why it is not held (ERROR_TIMEOUT when the wait ran out).
  DWORD error() const { return error_; }

 private:
  static constexpr DWORD FOLDER_LOCK_POLL_MS = 5;

  void remove_if_stale(const RunningUser& user) const {
    const Handle file(CreateFileA(path_.c_str(), GENERIC_READ | DELETE | READ_CONTROL,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT,
                                  nullptr));
    std::string held;
    SecurityDescriptor descriptor;
    if (!file || !read_whole_file(file.get(), 256, held) ||
        !read_security(file.get(), OWNER_SECURITY_INFORMATION, descriptor) ||
        !user.owns(owner_of(descriptor)))
      return;
    // "<machine id>\n<process id>\n<16 hex digits>\n", of this machine.
    std::string_view rest = held;
    const std::string machine = machine_id() + "\n";
    std::uint64_t pid = 0, start = 0;
    if (!rest.starts_with(machine)) return;
    rest.remove_prefix(machine.size());
    if (!parse_number(rest, false, pid) || pid > 0xFFFFFFFF || !rest.starts_with('\n')) return;
    rest.remove_prefix(1);
    if (!parse_number(rest, true, start) || rest != "\n") return;
    if (still_running(static_cast<DWORD>(pid), start)) return;
    FILE_DISPOSITION_INFO dispose{TRUE};
    SetFileInformationByHandle(file.get(), FileDispositionInfo, &dispose, sizeof dispose);
  }

  std::string path_;
  Handle lock_;
  DWORD error_ = ERROR_SUCCESS;
};

// Creates, in folder, a copy of the file file_name with the bytes in copy;
// returns done, impossible (the folder refuses new files) or failed.
Outcome make_copy(const std::string& folder, const std::string& file_name, std::string_view bytes,
                  const RunningUser& user, std::optional<Copy>& copy, Failure& failure) {
  static unsigned counter = 0;
  const DWORD pid = GetCurrentProcessId();
  const std::uint64_t start = process_start(GetCurrentProcess());
  if (user.sid().empty()) return failure.failed("GetTokenInformation");
  for (int attempt = 0; attempt < 10; ++attempt) {
    std::string path = folder + copy_name_for(file_name, pid, start, counter++, user.sid());
    const Handle file(
        CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) {
      const DWORD error = GetLastError();
      if (error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS) continue;
      failure.note("CreateFileA", error);
      return folder_refuses(error) ? Outcome::impossible : Outcome::failed;
    }
    copy.emplace(std::move(path));
    if (!write_all(file.get(), bytes)) return failure.failed("WriteFile");  // the copy goes with its owner
    return Outcome::done;
  }
  return failure.failed("CreateFileA", ERROR_FILE_EXISTS);
}

// What a write is asked to do.
struct Request {
  std::string_view section, key, value;
  std::span<const FoundKey> found;
  const RunningUser& user;
  Failure& failure;
};

// How the copy is opened after the profile write: for the replace, flushed,
// and kept open to be given the file's security and renamed; for the write
// in place, only read.
constexpr DWORD REPLACING_COPY = GENERIC_READ | GENERIC_WRITE | DELETE | WRITE_DAC;
constexpr DWORD READ_COPY = GENERIC_READ;

// Steps 5 and 6 (ii): the profile write on the copy, its bytes read back
// through copy_file (opened on the copy after the profile write with
// copy_access, and flushed first when that allows writing) into written, and
// checked against original.
Outcome profile_write(const Copy& copy, std::string_view original, const Request& r, DWORD copy_access,
                      Handle& copy_file, std::string& written) {
  const std::string section(r.section), key(r.key), value(r.value);
  if (!WritePrivateProfileStringA(section.c_str(), key.c_str(), value.c_str(), copy.path().c_str()))
    return r.failure.failed("WritePrivateProfileStringA");
  copy_file = Handle(CreateFileA(copy.path().c_str(), copy_access, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                 FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!copy_file) return r.failure.failed("CreateFileA");
  if ((copy_access & GENERIC_WRITE) && !FlushFileBuffers(copy_file.get()))
    return r.failure.failed("FlushFileBuffers");
  if (!read_whole_file(copy_file.get(), MAX_FILE_SIZE, written)) return r.failure.failed("ReadFile");
  if (!written_as_expected(original, written, r.section, r.key, r.value))
    return r.failure.failed("written_as_expected", ERROR_INVALID_DATA);
  return Outcome::done;
}

// Opens the file for the write (steps 2 and i) and reads it whole into
// bytes, after the checks of step 2; info is its information.
Outcome open_and_read(const std::string& full_path, DWORD access, Handle& file,
                      BY_HANDLE_FILE_INFORMATION& info, std::string& bytes, Failure& failure) {
  file = Handle(CreateFileA(full_path.c_str(), access, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) {
    const DWORD error = GetLastError();
    if (error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION)
      return failure.busy("CreateFileA", error);
    return failure.failed("CreateFileA", error);
  }
  if (GetFileType(file.get()) != FILE_TYPE_DISK) return failure.failed("GetFileType", ERROR_INVALID_FUNCTION);
  if (!GetFileInformationByHandle(file.get(), &info)) return failure.failed("GetFileInformationByHandle");
  if (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY))
    return failure.failed("dwFileAttributes", ERROR_ACCESS_DENIED);
  if (!read_whole_file(file.get(), MAX_FILE_SIZE, bytes)) return failure.failed("ReadFile");
  return Outcome::done;
}

// The DACL of a security descriptor read with DACL_SECURITY_INFORMATION, as
// its bytes; nothing when it has none.
std::optional<std::string_view> dacl_of(const SecurityDescriptor& descriptor) {
  BOOL present = FALSE, defaulted = FALSE;
  PACL dacl = nullptr;
  if (!GetSecurityDescriptorDacl(const_cast<char*>(descriptor.data()), &present, &dacl, &defaulted) ||
      !present)
    return std::nullopt;
  if (dacl == nullptr) return std::string_view();  // a NULL DACL: everyone has every right
  return std::string_view(reinterpret_cast<const char*>(dacl), dacl->AclSize);
}

// Step 7: gives the copy (copy_file, opened with WRITE_DAC and
// FILE_WRITE_ATTRIBUTES) the file's owner, DACL, attributes and creation
// time. The owner and the DACL are set only where the copy's differ (a file
// whose DACL is the one its folder gives new files keeps it as it is), and the
// owner is read back: only a process with the privilege to restore files may
// give a file another user's ownership, and without it the file keeps its
// owner only when written in place.
Outcome carry_over(HANDLE file, const BY_HANDLE_FILE_INFORMATION& info, const Copy& copy, HANDLE copy_file,
                   Failure& failure) {
  constexpr SECURITY_INFORMATION BOTH = OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION;
  SecurityDescriptor old_security, copy_security;
  if (!read_security(file, BOTH, old_security) || !read_security(copy_file, BOTH, copy_security))
    return failure.failed("GetKernelObjectSecurity");
  const PSID old_owner = owner_of(old_security);
  const auto same_owner = [&] {
    const PSID copy_owner = owner_of(copy_security);
    return !old_owner || (copy_owner && EqualSid(old_owner, copy_owner));
  };
  if (!same_owner()) {
    const Handle owner_handle(CreateFileA(copy.path().c_str(), WRITE_OWNER | READ_CONTROL,
                                          FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                          OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!owner_handle ||
        !SetKernelObjectSecurity(owner_handle.get(), OWNER_SECURITY_INFORMATION, old_security.data())) {
      failure.note(owner_handle ? "SetKernelObjectSecurity" : "CreateFileA");
      return Outcome::impossible;
    }
    if (!read_security(copy_file, BOTH, copy_security)) return failure.failed("GetKernelObjectSecurity");
    if (!same_owner()) {
      failure.note("SetKernelObjectSecurity", ERROR_INVALID_OWNER);
      return Outcome::impossible;
    }
  }
  const auto old_dacl = dacl_of(old_security);
  if (old_dacl && old_dacl != dacl_of(copy_security) &&
      !SetKernelObjectSecurity(copy_file, DACL_SECURITY_INFORMATION, old_security.data()))
    return failure.failed("SetKernelObjectSecurity");

  FILE_BASIC_INFO basic{};
  basic.CreationTime.QuadPart = static_cast<LONGLONG>(to_u64(info.ftCreationTime));
  basic.FileAttributes = (info.dwFileAttributes & CARRIED_ATTRIBUTES) | FILE_ATTRIBUTE_ARCHIVE;
  if (!SetFileInformationByHandle(copy_file, FileBasicInfo, &basic, sizeof basic))
    return failure.failed("SetFileInformationByHandle");
  return Outcome::done;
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

// Step 8: closes file, looks at it a last time and renames the copy over it
// through copy_file (opened with DELETE).
Outcome rename_over(const std::string& full_path, Copy& copy, HANDLE copy_file, Handle& file,
                    const BY_HANDLE_FILE_INFORMATION& info, Failure& failure) {
  const int length =
      MultiByteToWideChar(CP_ACP, 0, full_path.data(), static_cast<int>(full_path.size()), nullptr, 0);
  if (length <= 0) return failure.failed("MultiByteToWideChar");
  const std::size_t size = sizeof(FILE_RENAME_INFO) + std::size_t(length) * sizeof(WCHAR);
  std::vector<std::uint64_t> storage((size + 7) / 8);
  auto* rename = reinterpret_cast<FILE_RENAME_INFO*>(storage.data());
  rename->ReplaceIfExists = TRUE;
  rename->RootDirectory = nullptr;
  rename->FileNameLength = static_cast<DWORD>(length * sizeof(WCHAR));
  MultiByteToWideChar(CP_ACP, 0, full_path.data(), static_cast<int>(full_path.size()), rename->FileName,
                      length);

  // Everything is ready: from the close on there is only the last look and
  // the rename.
  file.close();
  if (!unchanged_since(full_path, info)) return failure.busy("unchanged_since", ERROR_RETRY);
  if (!SetFileInformationByHandle(copy_file, FileRenameInfo, rename, static_cast<DWORD>(size))) {
    failure.note("SetFileInformationByHandle");
    return is_busy(GetLastError()) ? Outcome::busy : Outcome::failed;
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
  if (const Outcome made = make_copy(folder_of(full_path), name_of(full_path), "", r.user, copy, r.failure);
      made != Outcome::done)
    return made == Outcome::impossible ? Outcome::failed : made;
  Handle copy_file;
  std::string written;
  if (const Outcome checked = profile_write(*copy, "", r, REPLACING_COPY, copy_file, written);
      checked != Outcome::done)
    return checked;
  copy_file.close();
  if (!MoveFileExA(copy->path().c_str(), full_path.c_str(), MOVEFILE_WRITE_THROUGH)) {
    r.failure.note("MoveFileExA");
    return is_busy(GetLastError()) || GetLastError() == ERROR_ALREADY_EXISTS ? Outcome::busy
                                                                             : Outcome::failed;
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
  const Outcome opened = open_and_read(full_path, GENERIC_READ, file, info, original, r.failure);
  if (opened == Outcome::failed && r.failure.cause().error == ERROR_FILE_NOT_FOUND) {
    // A missing file is made, as the profile write makes it, unless the
    // reads found it: then it is gone in the middle of a save.
    if (!holds_found_keys("", r.found)) return Outcome::changed;
    return create_file(full_path, r);
  }
  if (opened != Outcome::done) return opened;

  // Step 3.
  if (!holds_found_keys(original, r.found)) return Outcome::changed;
  if (info.nNumberOfLinks > 1) return Outcome::impossible;

  // Step 4.
  const std::string folder = folder_of(full_path), file_name = name_of(full_path);
  remove_stray_copies(folder, file_name, r.user);
  std::optional<Copy> copy;
  if (const Outcome made = make_copy(folder, file_name, original, r.user, copy, r.failure);
      made != Outcome::done)
    return made;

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
  // has saved it by then has changed its time or size.
  return rename_over(full_path, *copy, copy_file.get(), file, info, r.failure);
}

// Puts the old bytes of file back from offset first on, as far as the disk
// allows.
void put_back(HANDLE file, std::string_view original, std::size_t first) {
  LARGE_INTEGER at;
  at.QuadPart = static_cast<LONGLONG>(first);
  if (SetFilePointerEx(file, at, nullptr, FILE_BEGIN) && write_all(file, original.substr(first))) {
    SetEndOfFile(file);
    FlushFileBuffers(file);
  }
}

// Steps i to iii: the in-place write, for a file that cannot be replaced.
Outcome write_in_place(const std::string& full_path, const Request& r) {
  // Step i.
  Handle file;
  BY_HANDLE_FILE_INFORMATION info{};
  std::string original;
  if (const Outcome opened =
          open_and_read(full_path, GENERIC_READ | GENERIC_WRITE, file, info, original, r.failure);
      opened != Outcome::done)
    return opened;
  if (!holds_found_keys(original, r.found)) return Outcome::changed;

  // Step ii.
  const std::string file_name = name_of(full_path);
  std::optional<Copy> copy;
  Outcome made = Outcome::impossible;
  for (const std::string& folder : {folder_of(full_path), temporary_folder()}) {
    if (folder.empty()) continue;
    remove_stray_copies(folder, file_name, r.user);
    made = make_copy(folder, file_name, original, r.user, copy, r.failure);
    if (made != Outcome::impossible) break;
  }
  if (made != Outcome::done) return Outcome::failed;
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
      return r.failure.failed("GetDiskFreeSpaceExA");
    if (free_to_caller.QuadPart < written.size() - original.size() + IN_PLACE_SLACK)
      return r.failure.failed("GetDiskFreeSpaceExA", ERROR_DISK_FULL);
  }
  LARGE_INTEGER at;
  at.QuadPart = static_cast<LONGLONG>(first);
  std::string now;
  const bool rewritten =
      (SetFilePointerEx(file.get(), at, nullptr, FILE_BEGIN) || r.failure.note("SetFilePointerEx")) &&
      (write_all(file.get(), std::string_view(written).substr(first)) || r.failure.note("WriteFile")) &&
      (SetEndOfFile(file.get()) || r.failure.note("SetEndOfFile")) &&
      (FlushFileBuffers(file.get()) || r.failure.note("FlushFileBuffers")) &&
      (read_whole_file(file.get(), MAX_FILE_SIZE, now) || r.failure.note("ReadFile")) &&
      (now == written || r.failure.note("ReadFile", ERROR_INVALID_DATA));
  if (rewritten) return Outcome::done;
  const WriteError cause = r.failure.cause();
  put_back(file.get(), original, first);
  r.failure.note(cause.call, static_cast<DWORD>(cause.error));
  return Outcome::failed;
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

std::string copy_name(std::string_view file_name, DWORD pid, std::uint64_t start, unsigned counter) {
  const RunningUser user;
  if (user.sid().empty()) return {};
  return copy_name_for(file_name, pid, start, counter, user.sid());
}

bool write_preference(const std::string& full_path, std::string_view section, std::string_view key,
                      std::string_view value, std::span<const FoundKey> found, WriteError* error) {
  Failure failure;
  const bool written = [&] {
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
  }();
  if (!written && error != nullptr) *error = failure.cause();
  return written;
}

}  // namespace updater::win32
