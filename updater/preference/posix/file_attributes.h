// What a file is beside its bytes, given to the new file that replaces it:
// its owner and group, then its permissions (a change of owner may clear the
// set-user-ID and set-group-ID bits), then its ACL and other extended
// attributes (an access ACL sets the group permission bits to its mask, as
// the old file has them). A new file that got an access ACL from its
// folder's default ACL loses it where the old file has none.
#pragma once

#include <sys/stat.h>

#include "write_request.h"

namespace updater::posix {

// Gives the new file to (status: its own, as written) what the old file from
// (status old) has. done; impossible where the owner cannot be given
// ("fchown" with EPERM: this process is not privileged) or an extended
// attribute cannot be read or set ("flistxattr", "fgetxattr", "fsetxattr",
// "fremovexattr"): only a rewrite in place keeps those; failed otherwise.
Outcome copy_attributes(int from, const struct stat& old, int to, const struct stat& mine,
                        WriteFailure& failure);

}  // namespace updater::posix
