// The platform's part of FBIde's reading kept (ide_check.h) on POSIX systems:
// values are UTF-8, and the write stores them as they are.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "ide_check.h"
#include "preference_file.h"
#include "unique_fd.h"

namespace updater {

std::optional<std::string> platform_text(std::string_view bytes) {
  if (!well_formed_utf8(bytes)) return std::nullopt;
  return std::string(bytes);
}

std::string stored_bytes(std::string_view, std::string_view value) { return std::string(value); }

std::optional<std::string> read_for_check(const std::string& path) {
  // O_NONBLOCK: opening a FIFO must not wait for a writer.
  const common::posix::UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  struct stat st {};
  if (!file || ::fstat(file.get(), &st) != 0 || !S_ISREG(st.st_mode) ||
      static_cast<std::uint64_t>(st.st_size) > MAX_FILE_SIZE)
    return std::nullopt;
  std::string bytes(static_cast<std::size_t>(st.st_size), '\0');
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t got = ::read(file.get(), bytes.data() + done, bytes.size() - done);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return std::nullopt;
    done += static_cast<std::size_t>(got);
  }
  return bytes;
}

}  // namespace updater
