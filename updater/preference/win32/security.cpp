/*
 * Reads ownership and access rights from Windows security structures and compares owners with the
 * account of the current process. RunningUser copies the user and default owner out of the process
 * token once, and owns() then answers from those copies. open_owned_for_deletion joins the two
 * halves: it opens a file, reads the owner through that handle and hands the handle on only if
 * owns() accepts it.
 */
#include "security.h"

#include "file_io.h"

namespace updater::win32 {

namespace {

// The first guess at a descriptor's size: an owner and a short DACL fit.
constexpr std::size_t DESCRIPTOR_GUESS = 256;

// The information what of token; empty, error set, when it cannot be had.
std::vector<char> token_information(HANDLE token, TOKEN_INFORMATION_CLASS what, DWORD& error) {
  // The first call has no buffer and so only reports the size needed; the second fills a buffer of
  // that size.
  DWORD needed = 0;
  GetTokenInformation(token, what, nullptr, 0, &needed);
  if (needed == 0) {
    error = GetLastError();
    return {};
  }
  std::vector<char> info(needed);
  if (!GetTokenInformation(token, what, info.data(), needed, &needed)) {
    error = GetLastError();
    info.clear();
  }
  return info;
}

}  // namespace

DWORD read_security(HANDLE handle, SECURITY_INFORMATION what, SecurityDescriptor& descriptor) {
  DWORD needed = 0;
  descriptor.assign(DESCRIPTOR_GUESS, '\0');
  // A descriptor of 300 bytes fails the first pass with needed at 300, and the second pass fits.
  // An error that a larger buffer would not cure ends the loop. A shorter descriptor leaves the
  // buffer at its first size, so size() is not the descriptor's length.
  while (!GetKernelObjectSecurity(handle, what, descriptor.data(), static_cast<DWORD>(descriptor.size()),
                                  &needed)) {
    const DWORD error = GetLastError();
    if (error != ERROR_INSUFFICIENT_BUFFER || needed <= descriptor.size()) return error;
    descriptor.assign(needed, '\0');
  }
  return ERROR_SUCCESS;
}

// The SID returned points into descriptor and is valid only as long as its bytes are.
PSID owner_of(const SecurityDescriptor& descriptor) {
  PSID owner = nullptr;
  BOOL defaulted = FALSE;
  if (!GetSecurityDescriptorOwner(const_cast<char*>(descriptor.data()), &owner, &defaulted)) return nullptr;
  return owner;
}

std::optional<std::string_view> dacl_of(const SecurityDescriptor& descriptor) {
  BOOL present = FALSE, defaulted = FALSE;
  PACL dacl = nullptr;
  if (!GetSecurityDescriptorDacl(const_cast<char*>(descriptor.data()), &present, &dacl, &defaulted) ||
      !present)
    return std::nullopt;
  // An ACL without entries still has its header, so an empty view can only mean a NULL DACL.
  if (dacl == nullptr) return std::string_view();
  return std::string_view(reinterpret_cast<const char*>(dacl), dacl->AclSize);
}

RunningUser::RunningUser() {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) {
    no_sid_ = WriteError{"OpenProcessToken", static_cast<int>(GetLastError())};
    return;
  }
  const Handle owned(token);
  DWORD error = ERROR_SUCCESS;
  user_ = token_information(token, TokenUser, error);
  if (user_.empty()) no_sid_ = WriteError{"GetTokenInformation", static_cast<int>(error)};
  // Without a default owner, owns() compares with the user alone; no_sid_ tells only of the user.
  owner_ = token_information(token, TokenOwner, error);
}

std::string_view RunningUser::sid() const {
  const PSID sid = user_sid();
  return sid ? std::string_view(static_cast<const char*>(sid), GetLengthSid(sid)) : std::string_view();
}

bool RunningUser::owns(PSID owner) const {
  const PSID user = user_sid();
  const PSID default_owner =
      owner_.empty() ? nullptr : reinterpret_cast<const TOKEN_OWNER*>(owner_.data())->Owner;
  // EqualSid needs two valid SIDs, so each pointer is tested first; a null owner matches nobody.
  return owner != nullptr &&
         ((user && EqualSid(owner, user)) || (default_owner && EqualSid(owner, default_owner)));
}

// The SID lies in user_'s own buffer.
PSID RunningUser::user_sid() const {
  return user_.empty() ? nullptr : reinterpret_cast<const TOKEN_USER*>(user_.data())->User.Sid;
}

Handle open_owned_for_deletion(const std::string& path, DWORD extra_access, const RunningUser& user) {
  Handle file(CreateFileA(path.c_str(), DELETE | READ_CONTROL | extra_access,
                          FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                          FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  SecurityDescriptor descriptor;
  // The order matters: owner_of needs the descriptor that read_security fills, which needs an open
  // file.
  if (!file || read_security(file.get(), OWNER_SECURITY_INFORMATION, descriptor) != ERROR_SUCCESS ||
      !user.owns(owner_of(descriptor)))
    return Handle();
  return file;
}

// The handle must have been opened with DELETE access.
void delete_on_close(HANDLE file) {
  FILE_DISPOSITION_INFO dispose{TRUE};
  SetFileInformationByHandle(file, FileDispositionInfo, &dispose, sizeof dispose);
}

}  // namespace updater::win32
