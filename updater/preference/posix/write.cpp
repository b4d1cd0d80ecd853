#include "write.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <new>
#include <optional>
#include <thread>

#include "copy_mark.h"
#include "file_as_read.h"
#include "file_lock.h"
#include "ide_check.h"
#include "ini_text.h"
#include "link_walk.h"
#include "replacement.h"
#include "rewrite_in_place.h"
#include "write_request.h"

namespace updater::posix {
namespace {

using common::posix::UniqueFd;

// Ignores SIGXFSZ for its lifetime, then puts back what it replaced: a write
// past RLIMIT_FSIZE then fails with EFBIG instead of ending the process.
class IgnoredFileSizeSignal {
 public:
  IgnoredFileSizeSignal() {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    restore_ = ::sigaction(SIGXFSZ, &ignore, &previous_) == 0;
  }
  ~IgnoredFileSizeSignal() {
    if (restore_) ::sigaction(SIGXFSZ, &previous_, nullptr);
  }
  IgnoredFileSizeSignal(const IgnoredFileSizeSignal&) = delete;
  IgnoredFileSizeSignal& operator=(const IgnoredFileSizeSignal&) = delete;

 private:
  struct sigaction previous_ {};
  bool restore_ = false;
};

// Step 1: the file path names, opened, its links walked, and its folder.
Outcome open_place(const std::string& path, const Request& r, FilePlace& place) {
  // Opened for writing too: opening checks that this process may write the
  // file, which the rename alone would not, and a rewrite in place writes
  // through this descriptor. O_NONBLOCK: opening a FIFO must not wait.
  constexpr int OPEN_FLAGS = O_RDWR | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
  place.file = UniqueFd(::open(path.c_str(), OPEN_FLAGS | O_NOFOLLOW));
  const bool link = !place.file && errno == ELOOP;
  if (link) place.file = UniqueFd(::open(path.c_str(), OPEN_FLAGS));
  if (!place.file && errno != ENOENT) return r.failed("open", errno);
  if (place.file && ::fstat(place.file.get(), &place.opened) != 0) return r.failed("fstat", errno);
  if (place.file && !S_ISREG(place.opened.st_mode)) return r.failed("S_ISREG", EINVAL);
  std::optional<std::string> target;
  if (link) {
    target = follow_links(path, r.failure);
    if (!target) return Outcome::failed;
  }
  std::optional<PathParts> where = split_path(target ? *target : path);
  if (!where) return r.failed("split_path", EISDIR);
  place.dir = UniqueFd(::open(where->dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!place.dir) return r.failed("open", errno);
  place.name = std::move(where->name);
  return Outcome::done;
}

// Step 3: the edit of the file as read. Changed when a section and key the
// reads found are missing or the mapped bytes went away while they were
// read.
Outcome plan_edit(const FileAsRead& file, const Request& r, std::optional<PlannedEdit>& planned) {
  const std::string_view bytes = file.bytes();
  if (!holds_found_keys(bytes, r.found)) return Outcome::changed;
  std::optional<IniEdit> edit = ini_plan_edit(bytes, r.section, r.key, r.value);
  const bool kept = !edit || !r.keep_ide_reading ||
                    ide_edit_verdict(bytes, *edit, r.section, r.key, r.value) == IdeVerdict::as_written;
  if (file.faulted()) return Outcome::changed;
  if (!edit) return r.failed("ini_plan_edit", EINVAL);
  if (!kept) return r.failed("ide_verdict", EINVAL);
  std::string replaced(bytes.substr(edit->offset, edit->length));
  planned = PlannedEdit{std::move(*edit), std::move(replaced)};
  return Outcome::done;
}

// Steps 3 to 6 and 8 on the locked file of place.
Outcome edit_locked(const FilePlace& place, const Request& r) {
  const int fd = place.file.get();
  const auto size_hint = static_cast<std::size_t>(place.opened.st_size);
  // A file with other names keeps them only when rewritten in place.
  bool in_place = place.opened.st_nlink > 1;
  FileIdentity at_name = identity_of(place.opened);
  // Step 5's rename made: the value is in the file, whatever comes after.
  bool stored = false;
  try {
    for (int read = 1;; ++read) {
      Outcome outcome = Outcome::impossible;
      if (!in_place) {
        // Step 3.
        FileAsRead old;
        if (!read_file(fd, size_hint, ReadAs::mapped_whole, old, r.failure)) return Outcome::failed;
        std::optional<PlannedEdit> planned;
        outcome = plan_edit(old, r, planned);
        // Steps 4 to 6.
        FileIdentity replaced_by;
        if (outcome == Outcome::done) outcome = replace(place, &old, at_name, *planned, r, replaced_by);
        if (outcome == Outcome::overtaken) {
          // A writer that does not lock saved into the file just replaced:
          // its save, edited, goes in place of the file this write put there.
          // (The lock held is the old file's; a run of the updater that has
          // locked the new file meanwhile sees it replaced and starts over.)
          stored = true;
          at_name = replaced_by;
        }
        // Only the file read may be rewritten in place, and that is no
        // longer the one at the name once a rename has replaced it.
        if (outcome == Outcome::impossible && !stored) in_place = true;
      }
      if (in_place) {
        // Step 8.
        FileAsRead old;
        if (!read_file(fd, size_hint, ReadAs::copied, old, r.failure)) return Outcome::failed;
        std::optional<PlannedEdit> planned;
        outcome = plan_edit(old, r, planned);
        if (outcome == Outcome::done) outcome = rewrite_in_place(fd, old, planned->edit, r);
      }
      // Once stored, a carrying over that cannot go on leaves the value as
      // it is in the file.
      if (outcome != Outcome::changed && outcome != Outcome::overtaken)
        return stored ? Outcome::done : outcome;
      // Changed by another writer at every read, or missing what the reads
      // found.
      if (read == MAX_CHANGED_READS) return stored ? Outcome::done : r.failed("MAX_CHANGED_READS", EAGAIN);
      std::this_thread::sleep_for(std::chrono::milliseconds(changed_read_pause_ms(read)));
    }
  } catch (const std::bad_alloc&) {
    if (stored) return Outcome::done;
    throw;
  }
}

// Step 7: the missing file of place made from nothing.
Outcome make_file(const FilePlace& place, const Request& r) {
  if (entry_identity(place.dir.get(), place.name)) return Outcome::again;  // made since the open
  std::optional<IniEdit> edit = ini_plan_edit("", r.section, r.key, r.value);
  if (!edit) return r.failed("ini_plan_edit", EINVAL);
  if (r.keep_ide_reading && ide_edit_verdict("", *edit, r.section, r.key, r.value) != IdeVerdict::as_written)
    return r.failed("ide_verdict", EINVAL);
  FileIdentity made;
  return replace(place, nullptr, std::nullopt, PlannedEdit{std::move(*edit), {}}, r, made);
}

}  // namespace

bool write_file_value(const std::string& path, std::string_view section, std::string_view key,
                      std::string_view value, const FileCalls& calls, std::span<const FoundKey> found,
                      WriteError* error, bool keep_ide_reading) {
  WriteFailure failure;
  const bool written = [&] {
    const IgnoredFileSizeSignal ignored;
    const Request r{section, key, value, found, calls, failure, keep_ide_reading};
    for (int start = 0; start < MAX_WRITE_STARTS; ++start) {
      // Step 1.
      FilePlace place;
      Outcome outcome = open_place(path, r, place);
      if (outcome == Outcome::done && !place.file) {
        outcome = make_file(place, r);  // step 7
      } else if (outcome == Outcome::done) {
        // Step 2. Still the file the name names? A writer that held the lock
        // before may have replaced it; then this lock is on a file nobody
        // reads any more.
        if (!lock_file(place.file.get(), failure)) return false;
        if (entry_identity(place.dir.get(), place.name) != identity_of(place.opened)) continue;
        remove_left_copies(place.dir.get(), place.name);
        outcome = edit_locked(place, r);  // steps 3 to 6, 8
      }
      // The lock goes with the file's descriptor.
      if (outcome != Outcome::again) return outcome == Outcome::done;
    }
    return failure.note("MAX_WRITE_STARTS", EAGAIN);
  }();
  if (!written && error != nullptr) *error = failure.cause();
  return written;
}

}  // namespace updater::posix
