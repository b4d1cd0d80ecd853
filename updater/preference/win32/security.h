// Who a run is and who owns what it finds: the user the process runs as, with
// the owner it gives the objects it makes, and the owner and DACL in an
// object's security descriptor. The write judges by them which left files
// are its own to remove (copies.h, locks.h) and gives a copy the file's owner
// and DACL (carry_over.h).
#pragma once

#include <windows.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "file_io.h"
#include "preference_file.h"

namespace updater::win32 {

// A security descriptor in self-relative form.
using SecurityDescriptor = std::vector<char>;

// Reads the parts `what` of the security descriptor of the object behind
// handle into descriptor (GetKernelObjectSecurity). Returns ERROR_SUCCESS, or
// the error of the call that failed.
[[nodiscard]] DWORD read_security(HANDLE handle, SECURITY_INFORMATION what, SecurityDescriptor& descriptor);

// The owner in a descriptor read with OWNER_SECURITY_INFORMATION; null when
// it has none.
PSID owner_of(const SecurityDescriptor& descriptor);

// The DACL of a descriptor read with DACL_SECURITY_INFORMATION, as its bytes
// (empty for a NULL DACL, which gives everyone every right); nothing when it
// has none.
std::optional<std::string_view> dacl_of(const SecurityDescriptor& descriptor);

// The user this process runs as, and the owner it gives the objects it makes
// (the Administrators group for an elevated administrator), read once from
// the process's token.
class RunningUser {
 public:
  RunningUser();
  // The user's SID, its bytes; empty when it cannot be had, and then
  // no_sid() is why: the call that failed and its Windows error.
  std::string_view sid() const;
  const WriteError& no_sid() const { return no_sid_; }
  // True when owner is the user or the user's default owner.
  bool owns(PSID owner) const;

 private:
  PSID user_sid() const;

  std::vector<char> user_, owner_;
  WriteError no_sid_;
};

// The file at path opened to be deleted through the handle (DELETE and
// READ_CONTROL, and extra_access besides; every access shared; a reparse
// point as itself), so that the file checked is the file deleted: an empty
// handle unless it opens and user owns it.
Handle open_owned_for_deletion(const std::string& path, DWORD extra_access, const RunningUser& user);

// Deletes the file behind handle: it goes when its last handle is closed.
void delete_on_close(HANDLE file);

}  // namespace updater::win32
