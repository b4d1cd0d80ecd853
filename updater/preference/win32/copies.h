// The copies of the preference file that a write makes beside it (or, for a
// write in place, in the user's temporary folder), their names and marks, and
// which left copies a run removes.
//
// A copy's name carries the process id, the process's start time, a counter
// and a mark: "<file name>.tarnwick-<decimal pid>-<16 hex digits of the
// start>-<decimal counter>-<16 hex digits of the mark>.tmp", the mark a hash
// of the file's name, those numbers, the machine's MachineGuid and the
// user's SID (run_identity.h). A run removes a left copy of the file only when
// its name has the mark this user's runs on this machine give it, the file
// belongs to this user (its owner is the user or the user's default owner),
// and its process has ended or its id now belongs to a process started at
// another time; never the copy of a run still going, a copy made on another
// machine sharing the folder, another user's file or a file whose name only
// looks like a copy.
#pragma once

#include <windows.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "security.h"
#include "write_failure.h"

namespace updater::win32 {

// What every name the write gives a file beside the preference file holds
// after the file's name, and how a copy's name ends.
inline constexpr std::string_view COPY_MARK = ".tarnwick-";
inline constexpr std::string_view COPY_END = ".tmp";

// The name of the counter-th copy of the file named file_name (no folder)
// made by the process pid started at start (its creation time as a
// FILETIME's 64 bits), marked for the running user's runs on this machine.
// Empty when the user's SID cannot be had.
std::string copy_name(std::string_view file_name, DWORD pid, std::uint64_t start, unsigned counter);

// True for the errors of a new file in a folder that say the folder may not
// be written there: the copy is impossible there, not the write.
bool folder_refuses(DWORD error);

// A copy of the file that is deleted when it goes out of scope, unless it has
// been put in the file's place.
class Copy {
 public:
  explicit Copy(std::string path) : path_(std::move(path)) {}
  ~Copy();
  Copy(const Copy&) = delete;
  Copy& operator=(const Copy&) = delete;
  const std::string& path() const { return path_; }
  // The copy is the file now (renamed or moved over it): it stays.
  void placed() { placed_ = true; }

 private:
  std::string path_;
  bool placed_ = false;
};

// How making a copy ended: made; refused by its folder (folder_refuses: the
// caller may make it elsewhere, or write otherwise); failed. The failed
// call is noted in both of the last cases.
enum class CopyMade { made, refused_by_folder, failed };

// Creates, in folder (with its final "\"), a copy of the file file_name with
// the bytes given, under a name no file has (CREATE_NEW), for user; on made,
// copy holds it. A copy whose bytes cannot all be written is held by copy
// too, and so removed with it.
CopyMade make_copy(const std::string& folder, const std::string& file_name, std::string_view bytes,
                   const RunningUser& user, std::optional<Copy>& copy, WriteFailure& failure);

// Removes the copies of the file file_name left in folder by this user's runs
// that have ended (above). Called under the run lock; a run on the same file
// by another path, or in a session the lock does not reach, is still running
// and its copy is kept. Nothing it fails to remove is a failure of the write.
void remove_stray_copies(const std::string& folder, const std::string& file_name, const RunningUser& user);

}  // namespace updater::win32
