// The platform's part of FBIde's reading kept (ide_check.h) on POSIX systems:
// values are UTF-8, and the write stores them as they are. The file to check
// writes on is read as a write reads it (file_as_read.h): mapped, under the
// guard that turns a cut under the mapping into bytes that no longer count,
// or, for a small file, copied.
#include <fcntl.h>
#include <sys/stat.h>

#include <memory>
#include <optional>

#include "file_as_read.h"
#include "ide_check.h"
#include "mapped_file.h"
#include "preference_file.h"
#include "unique_fd.h"

namespace updater {

std::optional<std::string> platform_text(std::string_view bytes) {
  if (!well_formed_utf8(bytes)) return std::nullopt;
  return std::string(bytes);
}

std::string stored_bytes(std::string_view, std::string_view value) { return std::string(value); }

namespace {

class FileBytes final : public CheckedBytes {
 public:
  std::optional<posix::MappedFile> mapping;
  posix::FileCopy copy;

  std::string_view bytes() const override { return mapping ? mapping->bytes() : copy.bytes(); }
  bool intact() const override { return !mapping || !mapping->faulted(); }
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
  auto read = std::make_unique<FileBytes>();
  if (size > posix::COPIED_FILE_SIZE) {
    read->mapping.emplace(file.get(), size, /*populate=*/true);
    if (read->mapping->mapped()) return read;
    read->mapping.reset();
  }
  WriteFailure ignored;  // a read for the check reports no cause
  if (!read->copy.read(file.get(), size, ignored)) return nullptr;
  return read;
}

}  // namespace updater
