#include "read.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <optional>

#include "file_as_read.h"
#include "ini_text.h"
#include "mapped_file.h"
#include "preference_file.h"
#include "text_encoding.h"
#include "unique_fd.h"

namespace updater::posix {

std::string read_file_value(const std::string& path, std::string_view section, std::string_view key,
                            bool* utf16) {
  // O_NONBLOCK: opening a FIFO must not wait for a writer.
  const common::posix::UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  struct stat st {};
  if (!file || ::fstat(file.get(), &st) != 0 || !S_ISREG(st.st_mode)) return {};
  const auto size = static_cast<std::size_t>(st.st_size);
  if (size > MAX_FILE_SIZE) return {};
  std::optional<MappedFile> mapping;
  if (size > COPIED_FILE_SIZE) {
    mapping.emplace(file.get(), size, /*populate=*/false);
    if (!mapping->mapped()) mapping.reset();
  }
  FileCopy copy;
  WriteFailure ignored;  // a read reports no cause
  if (!mapping && !copy.read(file.get(), size, ignored)) return {};
  const std::string_view bytes = mapping ? mapping->bytes() : copy.bytes();
  // The file was cut while it was read: nothing was read.
  const auto faulted = [&] { return mapping && mapping->faulted(); };
  if (marked_as_utf16(bytes.substr(0, 2))) {
    if (utf16 && !faulted()) *utf16 = true;
    return {};
  }
  std::string value(ini_read(bytes, section, key));
  if (faulted()) return {};
  return value;
}

}  // namespace updater::posix
