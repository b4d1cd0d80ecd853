// The two locks a write takes on the preference file (the write's step 1,
// write.h), so that runs of tarnwick on one file write one after the other,
// each on what the one before left:
//  - the run lock, a named mutex that every user may wait for,
//    "Global\tarnwick-prefs-<hash of the case-folded full path>", so that runs
//    in every session of the machine share it, or, where the namespace
//    Global\ is refused, the same name in Local\ (the session's);
//  - the folder lock, for the runs on other machines that share the folder
//    (and under other Wine prefixes), which no named object reaches: the file
//    "<name>.tarnwick-lock" beside the file, made only where none is
//    (CREATE_NEW, which the file system decides for all its users) and
//    removed by the system when its handle closes, also when the process is
//    killed. It holds the machine's id, the process id and the process's start
//    time (run_identity.h), so that one left by a process of this machine that
//    has ended (the system removes it when the process is killed, but not when
//    the machine crashes) is removed, if it is this user's; any other is
//    waited for. Where the folder refuses new files there is none.
// Each is waited for at most LOCK_WAIT_MS. A lock left by a killed run is
// taken over: that run's copy is removed as any left copy (copies.h), and the
// file itself was never torn.
#pragma once

#include <windows.h>

#include <string>

#include "file_io.h"
#include "security.h"

namespace updater::win32 {

inline constexpr DWORD LOCK_WAIT_MS = 10'000;

// The run lock of the file at full_path, held from construction (when
// owned()) to destruction. Its name holds a hash of the full path in capitals
// (Windows compares file names without letter case, and a mutex name may be
// no longer than a path and hold no "\"): two paths that hash alike only
// share a lock.
class RunLock {
 public:
  explicit RunLock(const std::string& full_path);
  ~RunLock();
  RunLock(const RunLock&) = delete;
  RunLock& operator=(const RunLock&) = delete;

  bool owned() const { return owned_; }
  // Why the lock is not owned: the Windows error of the call that failed,
  // ERROR_TIMEOUT when the wait ran out.
  DWORD error() const { return error_; }

 private:
  Handle mutex_;
  bool owned_ = false;
  DWORD error_ = ERROR_SUCCESS;
};

// The folder lock of the file file_name in folder (with its final "\"), held
// from construction (when error() is ERROR_SUCCESS) to destruction.
class FolderLock {
 public:
  FolderLock(const std::string& folder, const std::string& file_name, const RunningUser& user);
  FolderLock(const FolderLock&) = delete;
  FolderLock& operator=(const FolderLock&) = delete;

  // ERROR_SUCCESS when the lock is held or the folder can have none; else
  // why it is not held: CreateFileA's error, or ERROR_TIMEOUT when the wait
  // ran out.
  DWORD error() const { return error_; }

 private:
  void remove_if_stale(const RunningUser& user) const;

  std::string path_;
  Handle lock_;
  DWORD error_ = ERROR_SUCCESS;
};

}  // namespace updater::win32
