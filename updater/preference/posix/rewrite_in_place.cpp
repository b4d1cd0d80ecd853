#include "rewrite_in_place.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "preference_file.h"

namespace updater::posix {
namespace {

void cut_to(int fd, off_t size) {
  while (::ftruncate(fd, size) != 0 && errno == EINTR) {
  }
}

}  // namespace

Outcome rewrite_in_place(int fd, const FileAsRead& old, const IniEdit& edit, const Request& r) {
  const std::string_view bytes = old.bytes();
  const std::string_view after = bytes.substr(edit.offset + edit.length);
  const std::size_t new_size = edit.offset + edit.text.size() + after.size();
  if (new_size > MAX_FILE_SIZE) return r.failed("MAX_FILE_SIZE", EFBIG);
  if (!unchanged(fd, old)) return Outcome::changed;
  const auto old_end = static_cast<off_t>(bytes.size());
  const auto new_end = static_cast<off_t>(new_size);

  // Room first. Where the file system cannot reserve (EOPNOTSUPP), the bytes
  // past the old end go first, as the reservation.
  if (new_end > old_end && ::fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, new_end) != 0) {
    if (errno != EOPNOTSUPP && errno != ENOSYS) return r.failed("fallocate", errno);
    // The new file's bytes from the old end on: the end of the edit's text
    // where it reaches past the old end, then what follows it.
    const std::size_t text_end = edit.offset + edit.text.size();
    const std::string_view text_past =
        text_end > bytes.size()
            ? std::string_view(edit.text).substr(edit.text.size() - (text_end - bytes.size()))
            : std::string_view();
    const std::string_view after_past =
        text_end > bytes.size() ? after : after.substr(bytes.size() - text_end);
    if (!write_pieces(r.calls, fd, old_end, {text_past, after_past}, r.failure) ||
        !flush(r.calls, fd, r.failure)) {
      cut_to(fd, old_end);
      return Outcome::failed;
    }
  }

  if (write_pieces(r.calls, fd, static_cast<off_t>(edit.offset), {edit.text, after}, r.failure) &&
      (::ftruncate(fd, new_end) == 0 || r.failure.note("ftruncate", errno)) && flush(r.calls, fd, r.failure))
    return Outcome::done;
  // The old bytes back as far as the file lets them; the cause stays the
  // rewrite's.
  WriteFailure putting_back;
  if (write_pieces(r.calls, fd, static_cast<off_t>(edit.offset), {bytes.substr(edit.offset)}, putting_back)) {
    cut_to(fd, old_end);
    flush_error(r.calls, fd);
  }
  return Outcome::failed;
}

}  // namespace updater::posix
