// The new file a write puts its content in, in the folder of the file it
// replaces: unnamed (O_TMPFILE) until it is given a name just before the
// rename, or named from the start (copy_mark.h) where the file system has no
// unnamed files. Its descriptor holds an exclusive flock, by which the next
// write tells a copy in use from one a killed process left, and is open for
// reading too, so that the new file can be compared with the file it
// replaces.
//
// While it has a name, NAMED_COPY_SIGNALS are blocked (the process's
// signals are listed in console/posix/terminal.h): the catchable signals
// whose default action ends the process and that come from outside it (the
// terminal, kill, timers). None ends the process before the new file is
// renamed or removed; one that arrives meanwhile is delivered when they are
// unblocked, to whatever handles it then (the console's handlers restore the
// terminal and end the process). Blocking, rather than a handler of its own
// that removes the file and raises the signal again, leaves those handlers as
// they are, and the window is short: two calls with an unnamed file, the
// writing and flushing of one file of at most MAX_FILE_SIZE bytes with a
// named one. A copy left by a process killed in that window (SIGKILL) is
// removed by the next write of the same user (copy_mark.h).
#pragma once

#include <signal.h>
#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>

#include "file_calls.h"
#include "unique_fd.h"
#include "write_failure.h"

namespace updater::posix {

inline constexpr int NAMED_COPY_SIGNALS[] = {SIGHUP,  SIGINT,  SIGQUIT, SIGTERM,   SIGALRM, SIGUSR1,
                                             SIGUSR2, SIGPIPE, SIGPROF, SIGVTALRM, SIGXCPU};

// Names tried for a new file before giving up, each new random one taken
// when another file has it.
inline constexpr int MAX_NAME_ATTEMPTS = 100;

// NAMED_COPY_SIGNALS blocked from block() to unblock() (or its end).
class NamedCopySignals {
 public:
  NamedCopySignals() = default;
  NamedCopySignals(NamedCopySignals&& other) noexcept;
  NamedCopySignals(const NamedCopySignals&) = delete;
  NamedCopySignals& operator=(const NamedCopySignals&) = delete;
  ~NamedCopySignals() { unblock(); }

  void block();
  void unblock();

 private:
  sigset_t previous_{};
  bool active_ = false;
};

class NewFile {
 public:
  // A new file for the file name in the folder dir_fd, with mode (less the
  // umask): unnamed, or named where unnamed is false or the file system has
  // no unnamed files. Nothing when it cannot be made (the cause noted:
  // "open_unnamed", "openat", "flock").
  static std::optional<NewFile> create(int dir_fd, std::string_view name, mode_t mode, bool unnamed,
                                       const FileCalls& calls, WriteFailure& failure);

  NewFile(NewFile&& other) noexcept;
  NewFile(const NewFile&) = delete;
  NewFile& operator=(const NewFile&) = delete;
  ~NewFile() { remove(); }

  int fd() const { return fd_.get(); }
  // Its name in the folder; empty while it has none.
  const std::string& name() const { return name_; }

  enum class Naming {
    named,
    unnamable,  // an unnamed file that this process cannot name here: make a named one
    failed,     // "linkat" noted
  };
  // Gives an unnamed file a name in the folder (a named one has it already):
  // by its descriptor (AT_EMPTY_PATH), or, where that takes a privilege the
  // process lacks (kernels before 6.10), by its name in /proc/self/fd. With
  // neither (no /proc), it is unnamable.
  Naming link_in(WriteFailure& failure);

  // The file was renamed: its name is gone, and the signals let through.
  void renamed();

  // Removes the name, if any, then lets the signals through.
  void remove();

 private:
  NewFile(int dir_fd, std::string prefix) : dir_fd_(dir_fd), prefix_(std::move(prefix)) {}

  int dir_fd_;
  std::string prefix_;  // copy_name_prefix of the file's name
  std::string name_;
  common::posix::UniqueFd fd_;
  NamedCopySignals blocked_;
};

}  // namespace updater::posix
