// The file the IDE reads its settings from, which may be another copy of the
// preference file than FBIDEINI.
//
// FBIde for Windows is a 32-bit program without a manifest: Windows with user
// account control redirects its writes to a folder the user may not write
// (an installation under Program Files, say) into the user's own copy,
// %LOCALAPPDATA%\VirtualStore\ followed by the path without its drive, and
// from then on its reads see that copy. The updater is not redirected; it
// would update a file the IDE no longer reads. When that copy exists for the
// user who runs the updater, it is the file to read and write.
//
// Windows (win32/ide_file.cpp): LOCALAPPDATA from the environment (Windows
// sets it in every session; without it there is no copy to look for), the
// preference file made a full path, a local drive path only. Other
// platforms (posix/ide_file.cpp) have no such redirection.
#pragma once

#include <string>

namespace updater {

// The path of the copy of the preference file at ini_path that the IDE reads:
// the redirected copy when one exists, otherwise ini_path unchanged. Looks at
// the file system only; changes nothing.
std::string file_ide_reads(const std::string& ini_path);

}  // namespace updater
