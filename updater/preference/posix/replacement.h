// Steps 4 to 6 of the write (write.h): the file replaced by its edit, through
// a new file in its folder that is written, named and renamed over it, and
// the look at the file replaced after the rename.
#pragma once

#include <optional>
#include <string_view>

#include "file_as_read.h"
#include "ini_text.h"
#include "write_request.h"

namespace updater::posix {

// An edit planned on the bytes of a read (step 3), and the bytes it
// replaces, by which the file is told to be as read (step 5).
struct PlannedEdit {
  IniEdit edit;
  std::string replaced;
};

// Replaces the file of place, read as old, by its edit; at_name is the file
// the name must still name. Without old, makes the missing file from nothing
// (step 7): then at_name is nothing, and the rename never replaces a file.
// done; overtaken, when the file replaced changed after the rename
// (replaced_by is then the new file); again, when the name names another
// file; changed, when the file is not as read; impossible, when no
// replacement can keep the file as it is; failed.
Outcome replace(const FilePlace& place, const FileAsRead* old, std::optional<FileIdentity> at_name,
                const PlannedEdit& planned, const Request& r, FileIdentity& replaced_by);

}  // namespace updater::posix
