// The platform's part of FBIde's reading kept (ide_check.h) on POSIX systems:
// values are UTF-8, and the write stores them as they are.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <memory>

#include "ide_check.h"
#include "preference_file.h"
#include "unique_fd.h"

namespace updater {

std::optional<std::string> platform_text(std::string_view bytes) {
  if (!well_formed_utf8(bytes)) return std::nullopt;
  return std::string(bytes);
}

std::string stored_bytes(std::string_view, std::string_view value) { return std::string(value); }

namespace {

// The bytes of a file read into memory. A mapping would show another
// program's cut of the file as SIGBUS; a copy is the bytes as they were.
class ReadBytes final : public CheckedBytes {
 public:
  explicit ReadBytes(std::size_t size) : bytes_(new char[size]), size_(size) {}
  char* data() { return bytes_.get(); }
  std::string_view bytes() const override { return {bytes_.get(), size_}; }

 private:
  std::unique_ptr<char[]> bytes_;  // not filled before the read: it fills them
  std::size_t size_;
};

}  // namespace

std::unique_ptr<CheckedBytes> read_for_check(const std::string& path) {
  // O_NONBLOCK: opening a FIFO must not wait for a writer.
  const common::posix::UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  struct stat st {};
  if (!file || ::fstat(file.get(), &st) != 0 || !S_ISREG(st.st_mode) ||
      static_cast<std::uint64_t>(st.st_size) > MAX_FILE_SIZE)
    return nullptr;
  const auto size = static_cast<std::size_t>(st.st_size);
  auto bytes = std::make_unique<ReadBytes>(size);
  for (std::size_t done = 0; done < size;) {
    const ssize_t got = ::read(file.get(), bytes->data() + done, size - done);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return nullptr;  // an error, or the file cut meanwhile
    done += static_cast<std::size_t>(got);
  }
  return bytes;
}

}  // namespace updater
