#include "carry_over.h"

#include "file_io.h"
#include "security.h"

namespace updater::win32 {

namespace {

// The attributes a replacement takes over from the file: those a program may
// set and that say how the file is to be treated. Archive is always set on
// it.
constexpr DWORD CARRIED_ATTRIBUTES =
    FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;

// Notes call as failed, with error, and ends the attempt as impossible: the
// file keeps its owner only when written in place.
Outcome owner_not_given(WriteFailure& failure, std::string_view call, DWORD error) {
  failure.note(call, error);
  return Outcome::impossible;
}

}  // namespace

Outcome carry_over(HANDLE file, const BY_HANDLE_FILE_INFORMATION& info, const Copy& copy, HANDLE copy_file,
                   WriteFailure& failure) {
  constexpr SECURITY_INFORMATION BOTH = OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION;
  SecurityDescriptor old_security, copy_security;
  DWORD error = read_security(file, BOTH, old_security);
  if (error == ERROR_SUCCESS) error = read_security(copy_file, BOTH, copy_security);
  if (error != ERROR_SUCCESS) return failed(failure, "GetKernelObjectSecurity", error);
  const PSID old_owner = owner_of(old_security);
  const auto same_owner = [&] {
    const PSID copy_owner = owner_of(copy_security);
    return !old_owner || (copy_owner && EqualSid(old_owner, copy_owner));
  };
  if (!same_owner()) {
    const Handle owner_handle(CreateFileA(copy.path().c_str(), WRITE_OWNER | READ_CONTROL,
                                          FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                          OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!owner_handle) return owner_not_given(failure, "CreateFileA", GetLastError());
    if (!SetKernelObjectSecurity(owner_handle.get(), OWNER_SECURITY_INFORMATION, old_security.data()))
      return owner_not_given(failure, "SetKernelObjectSecurity", GetLastError());
    if (const DWORD reread = read_security(copy_file, BOTH, copy_security); reread != ERROR_SUCCESS)
      return failed(failure, "GetKernelObjectSecurity", reread);
    if (!same_owner()) return owner_not_given(failure, "SetKernelObjectSecurity", ERROR_INVALID_OWNER);
  }
  const auto old_dacl = dacl_of(old_security);
  if (old_dacl && old_dacl != dacl_of(copy_security) &&
      !SetKernelObjectSecurity(copy_file, DACL_SECURITY_INFORMATION, old_security.data()))
    return failed(failure, "SetKernelObjectSecurity", GetLastError());

  FILE_BASIC_INFO basic{};
  basic.CreationTime.QuadPart = static_cast<LONGLONG>(to_u64(info.ftCreationTime));
  basic.FileAttributes = (info.dwFileAttributes & CARRIED_ATTRIBUTES) | FILE_ATTRIBUTE_ARCHIVE;
  if (!SetFileInformationByHandle(copy_file, FileBasicInfo, &basic, sizeof basic))
    return failed(failure, "SetFileInformationByHandle", GetLastError());
  return Outcome::done;
}

}  // namespace updater::win32
