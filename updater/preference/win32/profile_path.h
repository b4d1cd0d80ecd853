// Where the profile functions find the file of a path, and the parts of a
// full path the write works in: its folder and its name.
#pragma once

#include <string>

#include "write_failure.h"

namespace updater::win32 {

// The full path of the file the profile functions use for path: a name
// without a folder is in the Windows folder; any other path is made full
// (GetFullPathNameA). Empty when it cannot be made (an empty path among
// them); then the call that failed is noted in failure, with its Windows
// error.
std::string profile_path(const std::string& path, WriteFailure& failure);
// The same for a read, which reports no cause.
std::string profile_path(const std::string& path);

// The folder part of a full path, with its final "\", and the name after it.
std::string folder_of(const std::string& full_path);
std::string name_of(const std::string& full_path);

}  // namespace updater::win32
