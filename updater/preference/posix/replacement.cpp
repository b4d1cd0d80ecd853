#include "replacement.h"

#include <sys/stat.h>

#include <cerrno>

#include "file_attributes.h"
#include "new_file.h"
#include "preference_file.h"

namespace updater::posix {
namespace {

// Tries of the folder's flush after the rename.
constexpr int FOLDER_FLUSH_TRIES = 3;
// A file made anew gets the usual permissions, less the umask; a named
// replacement starts private and then gets the old file's; an unnamed one,
// which nobody else can open, starts with the old file's.
constexpr mode_t NEW_FILE_MODE = 0666;
constexpr mode_t PRIVATE_MODE = 0600;
constexpr mode_t CREATION_BITS = 0777;

bool is_no_room(int error) { return error == ENOSPC || error == EDQUOT; }
bool is_not_permitted(int error) { return error == EACCES || error == EPERM; }

// The new file's bytes: before the edit, the edit, after it.
struct NewContent {
  std::string_view before, text, after;
};

// Step 4: the new file made (unnamed where asked and possible), its content
// written from old's bytes in one call, its status read, the old file's
// attributes given to it, and flushed.
Outcome write_copy(const FilePlace& place, const FileAsRead* old, const NewContent& content, bool unnamed,
                   const Request& r, std::optional<NewFile>& copy, struct stat& written) {
  const mode_t mode = !old ? NEW_FILE_MODE : unnamed ? old->st.st_mode & CREATION_BITS : PRIVATE_MODE;
  copy.reset();
  if (std::optional<NewFile> made =
          NewFile::create(place.dir.get(), place.name, mode, unnamed, r.calls, r.failure))
    copy.emplace(std::move(*made));
  // A folder the process may not write, or no room for a second copy.
  const auto no_copy_here = [&] {
    const int error = r.failure.cause().error;
    return old && (is_not_permitted(error) || is_no_room(error)) ? Outcome::impossible : Outcome::failed;
  };
  if (!copy) return no_copy_here();
  if (!write_pieces(r.calls, copy->fd(), 0, {content.before, content.text, content.after}, r.failure)) {
    // EFAULT: the mapped old file was cut under the write.
    if (old && old->mapping && r.failure.cause().error == EFAULT) return Outcome::changed;
    return old && is_no_room(r.failure.cause().error) ? Outcome::impossible : Outcome::failed;
  }
  if (::fstat(copy->fd(), &written) != 0) return r.failed("fstat", errno);
  if (old) {
    const Outcome copied = copy_attributes(place.file.get(), old->st, copy->fd(), written, r.failure);
    if (copied != Outcome::done) return copied;
  }
  if (!flush(r.calls, copy->fd(), r.failure))
    return old && is_no_room(r.failure.cause().error) ? Outcome::impossible : Outcome::failed;
  return Outcome::done;
}

// Steps 5 and 6: the file behind fd is still as read as old, and the new
// file new_fd holds exactly its edit. Where the times cannot tell, the bytes
// decide: a copy in memory is compared with the file; a mapping shows the
// file as it is now, which must hold the bytes the edit replaced, and the
// new file must hold its edit. After the rename (written: the new file's
// status as written) the new file is the one at the name, which others may
// save into: when its size or modification time has changed by the end of
// the comparison, the old file's status alone decides.
bool still_as_read(int fd, const FileAsRead& old, int new_fd, const PlannedEdit& planned,
                   const struct stat* written) {
  if (!same_status(fd, old, /*change_time=*/written == nullptr) || old.faulted()) return false;
  if (!too_recent(fd, old)) return true;
  if (!old.mapping) return same_bytes(fd, {old.bytes()});
  const std::string_view now = old.bytes();
  const IniEdit& edit = planned.edit;
  if (now.substr(edit.offset, edit.length) == planned.replaced &&
      same_bytes(new_fd, {now.substr(0, edit.offset), edit.text, now.substr(edit.offset + edit.length)}) &&
      !old.faulted())
    return true;
  struct stat now_written {};
  return written && !old.faulted() &&
         (::fstat(new_fd, &now_written) != 0 || now_written.st_size != written->st_size ||
          !same_time(now_written.st_mtim, written->st_mtim));
}

}  // namespace

Outcome replace(const FilePlace& place, const FileAsRead* old, std::optional<FileIdentity> at_name,
                const PlannedEdit& planned, const Request& r, FileIdentity& replaced_by) {
  const std::string_view bytes = old ? old->bytes() : std::string_view();
  const IniEdit& edit = planned.edit;
  const NewContent content{bytes.substr(0, edit.offset), edit.text, bytes.substr(edit.offset + edit.length)};
  if (content.before.size() + content.text.size() + content.after.size() > MAX_FILE_SIZE)
    return r.failed("MAX_FILE_SIZE", EFBIG);

  // Step 4.
  std::optional<NewFile> copy;
  struct stat written {};
  if (const Outcome made = write_copy(place, old, content, /*unnamed=*/true, r, copy, written);
      made != Outcome::done)
    return made;

  // Step 5. From the naming until the rename the new file has a name and
  // the signals that would end the process wait.
  NewFile::Naming naming = copy->link_in(r.failure);
  if (naming == NewFile::Naming::unnamable) {
    if (const Outcome made = write_copy(place, old, content, /*unnamed=*/false, r, copy, written);
        made != Outcome::done)
      return made;
    naming = NewFile::Naming::named;
  }
  if (naming != NewFile::Naming::named) return Outcome::failed;
  // The last look: still the file read, unchanged?
  if (entry_identity(place.dir.get(), place.name) != at_name) return Outcome::again;
  if (old && !still_as_read(place.file.get(), *old, copy->fd(), planned, nullptr)) return Outcome::changed;
  if (r.calls.rename(place.dir.get(), copy->name().c_str(), place.name.c_str(), old != nullptr) != 0) {
    const int error = errno;
    r.failure.note("rename", error);
    if (!old && error == EEXIST) return Outcome::again;
    // A sticky folder lets only the file's or the folder's owner replace it.
    return old && is_not_permitted(error) ? Outcome::impossible : Outcome::failed;
  }
  copy->renamed();
  replaced_by = identity_of(written);

  // Step 6. The rename is durable only once the folder is on disk. File
  // systems that cannot flush a folder say so with EINVAL. A flush that
  // keeps failing is not reported: the new content is in the file, which is
  // what the run tells the user.
  for (int attempt = 0; attempt < FOLDER_FLUSH_TRIES; ++attempt) {
    const int error = flush_error(r.calls, place.dir.get());
    if (error == 0 || error == EINVAL) break;
  }
  // A writer that does not lock may have saved into the file just replaced
  // (the rename changed its change time, so that goes unlooked at).
  if (old && !still_as_read(place.file.get(), *old, copy->fd(), planned, &written)) return Outcome::overtaken;
  return Outcome::done;
}

}  // namespace updater::posix
