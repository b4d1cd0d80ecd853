// The POSIX platform's read and write of PreferenceFile (platform_io.h): the
// rules of ini_text.h over a file that is read whole (read.h), and replaced
// atomically or rewritten in place where a replacement would change what the
// file is (write.h).
#include <cerrno>

#include "platform_io.h"
#include "read.h"
#include "write.h"

namespace updater::platform {

const int REFUSED_ARGUMENT = EINVAL;
const int NO_MEMORY = ENOMEM;

ReadValue read_value(const std::string& path, std::string_view section, std::string_view key) {
  ReadValue read;
  read.value = posix::read_file_value(path, section, key, &read.utf16);
  return read;
}

bool write_value(const std::string& path, std::string_view section, std::string_view key,
                 std::string_view value, std::span<const FoundKey> found, WriteError& error) {
  return posix::write_file_value(path, section, key, value, posix::FileCalls::system(), found, &error,
                                 /*keep_ide_reading=*/true);
}

}  // namespace updater::platform
