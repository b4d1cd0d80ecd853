// What the tests of the POSIX write share beside file_fixture.h: the real
// calls with some replaced (FileCalls, the write's seam), preference files of
// a size (copied into memory up to 64 KiB, mapped above), a file's identity,
// a disk filled up, and the question whether this machine lets a test refuse
// calls or trace a child.
#pragma once

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "file_calls.h"
#include "file_fixture.h"
#include "read.h"
#include "refused_calls.h"
#include "traced_child.h"
#include "write.h"

namespace preference_testing {

using updater::posix::FileCalls;

// The real calls, with fsync and, when given, rename replaced.
inline FileCalls calls_with(int (*fsync)(int), int (*rename)(int, const char*, const char*, bool) = nullptr) {
  FileCalls calls = FileCalls::system();
  calls.fsync = fsync;
  if (rename) calls.rename = rename;
  return calls;
}

// A file system without unnamed files (O_TMPFILE): the new file is named.
inline int no_unnamed_files(int, mode_t) {
  errno = EOPNOTSUPP;
  return -1;
}

// Whether fd is a folder: the write flushes the new file, then, after the
// rename, the folder.
inline bool is_folder(int fd) {
  struct stat st {};
  return ::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode);
}

struct FileIdentity {
  dev_t dev = 0;
  ino_t ino = 0;
  bool operator==(const FileIdentity&) const = default;
};

inline FileIdentity identity(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return {};
  return {st.st_dev, st.st_ino};
}

// A preference file of at least size bytes: the compiler section first, then
// settings lines; with mark as the value of the first setting, so that two
// files of the same size differ in it.
inline std::string settings_of_size(std::size_t size, const std::string& mark = "a") {
  std::string text =
      "[compiler]\r\ncommand=\"old\"\r\nrunprototype=\"run\"\r\n[editor]\r\nmark=" + mark + "\r\n";
  for (int i = 0; text.size() < size; ++i)
    text += "setting" + std::to_string(i) + "=a value the IDE keeps\r\n";
  return text;
}
// Sizes on either side of the 64 KiB up to which files are copied into
// memory rather than mapped.
inline constexpr std::size_t COPIED_SIZE = 4 * 1024;
inline constexpr std::size_t MAPPED_SIZE = 200 * 1024;

// Fills the file system of folder with a file "filler" until a write fails.
inline void fill_up(const std::string& folder) {
  const int fd = ::open((folder + "/filler").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  const std::string block(4096, 'f');
  while (::write(fd, block.data(), block.size()) > 0) {
  }
  const char byte = 'f';
  while (::write(fd, &byte, 1) > 0) {
  }
  ::close(fd);
}

// Why this machine does not let a test refuse calls to a child (refused_calls.h);
// empty when it does.
inline std::string why_calls_cannot_be_refused() {
  const int status = run_in_child([] { return test_support::refuse_calls({test_support::NO_FALLOCATE}); });
  return returned_true(status) ? "" : "no seccomp filters for a test's child here";
}

// Why this machine does not let a test trace its child (traced_child.h);
// empty when it does.
inline std::string why_a_child_cannot_be_traced() {
  auto child = test_support::TracedChild::start([] { return true; });
  return child && returned_true(child->finish()) ? "" : "ptrace of a test's own child is not permitted here";
}

}  // namespace preference_testing
