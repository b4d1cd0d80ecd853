// PreferenceFile on real files: the read and edit tables on disk (the file
// replaced and rewritten in place, with whole and short writes), the 254
// character cut, files that read as nothing, writes that must fail without
// changing anything, what a replacement keeps (a symbolic link, owner,
// permissions, ACL and extended attributes), when a write goes in place
// instead, links in shared folders, writers that save in place meanwhile,
// kills and signals, and concurrent writers.
#include "preference_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "file_calls.h"
#include "file_fixture.h"
#include "ini_cases.h"
#include "ini_text.h"
#include "read.h"
#include "write.h"

namespace {

using namespace preference_testing;
using updater::PreferenceFile;
using updater::WriteError;
using updater::posix::FileCalls;

const std::string SAMPLE = "[compiler]\r\ncommand=\"old\"\r\nrunprototype=\"run\"\r\n; \xC4\xC4 end";

struct FileIdentity {
  dev_t dev = 0;
  ino_t ino = 0;
  bool operator==(const FileIdentity&) const = default;
};

FileIdentity identity(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return {};
  return {st.st_dev, st.st_ino};
}

// --- Reading ---------------------------------------------------------------

TEST(PreferenceFileRead, FollowsTheReadRulesOnDiskCutTo254) {
  TempFolder dir;
  const std::string path = dir.file("prefs.ini");
  for (const ReadCase& c : read_cases()) {
    SCOPED_TRACE(c.name);
    write_file(path, c.file);
    EXPECT_EQ(PreferenceFile(path).read_value(c.section, c.key), c.value.substr(0, 254));
  }
}

TEST(PreferenceFileRead, ShorterSecondValueShowsNothingOfTheFirst) {
  TempFolder dir;
  const std::string path = dir.file("prefs.ini");
  write_file(path, "[compiler]\r\ncommand=" + long_value(300) + "\r\nrunprototype=\"run\"\r\n");
  PreferenceFile prefs(path);
  EXPECT_EQ(prefs.read_value("compiler", "command"), long_value(254));
  EXPECT_EQ(prefs.read_value("compiler", "runprototype"), "run");
}

TEST(PreferenceFileRead, WhatIsNoReadableFileReadsAsNothing) {
  TempFolder dir;
  const std::string valid = "[compiler]\ncommand=x\n";
  ::mkdir(dir.file("folder").c_str(), 0755);
  ::mkfifo(dir.file("fifo").c_str(), 0644);  // opened without waiting for a writer
  write_file(dir.file("huge"), valid);
  ASSERT_EQ(::truncate(dir.file("huge").c_str(), updater::MAX_FILE_SIZE + 1), 0);
  for (const char* name : {"missing", "folder", "fifo", "huge"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(PreferenceFile(dir.file(name)).read_value("compiler", "command"), "");
  }

  // A file the reader may not open; the same reader reads a readable one.
  ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
  write_file(dir.file("secret"), valid);
  write_file(dir.file("open"), valid);
  ASSERT_EQ(::chmod(dir.file("secret").c_str(), 0), 0);
  ASSERT_EQ(::chmod(dir.file("open").c_str(), 0644), 0);
  EXPECT_TRUE(returned_true(run_in_child(
      [&] {
        return PreferenceFile(dir.file("secret")).read_value("compiler", "command").empty() &&
               PreferenceFile(dir.file("open")).read_value("compiler", "command") == "x";
      },
      /*unprivileged=*/true)));
}

// A file of the largest size read (a sparse one: the value, then zeros) is
// read; it is mapped, not copied, so that takes no memory of its size.
TEST(PreferenceFileRead, FileOfTheLargestSizeIsRead) {
  TempFolder dir;
  const std::string path = dir.file("prefs.ini");
  write_file(path, "[compiler]\r\ncommand=\"at the start\"\r\n");
  ASSERT_EQ(::truncate(path.c_str(), updater::MAX_FILE_SIZE), 0);
  EXPECT_EQ(PreferenceFile(path).read_value("compiler", "command"), "at the start");
}

// --- Writing ---------------------------------------------------------------

// A write call that transfers at most 3 bytes, as FUSE and network file
// systems may: the writer must go on from exactly where each one stopped.
int short_write_calls = 0;
ssize_t write_at_most_3_bytes(int fd, const iovec* pieces, int count, off_t offset) {
  ++short_write_calls;
  for (int i = 0; i < count; ++i) {
    if (pieces[i].iov_len > 0)
      return ::pwrite(fd, pieces[i].iov_base, std::min<std::size_t>(pieces[i].iov_len, 3), offset);
  }
  return 0;
}

// A file system without unnamed files (O_TMPFILE): the new file is named.
int no_unnamed_files(int, mode_t) {
  errno = EOPNOTSUPP;
  return -1;
}

// The edit table on disk: replaced (through an unnamed or a named new file),
// and rewritten in place (a file with a second hard link), each with whole
// and with short writes.
TEST(PreferenceFileWrite, FollowsTheEditTableOnDisk) {
  const FileCalls whole_writes = FileCalls::system();
  FileCalls short_writes = FileCalls::system();
  short_writes.pwritev = write_at_most_3_bytes;
  FileCalls named_short_writes = short_writes;
  named_short_writes.open_unnamed = no_unnamed_files;
  for (const bool in_place : {false, true}) {
    for (const FileCalls* calls :
         std::initializer_list<const FileCalls*>{&whole_writes, &short_writes, &named_short_writes}) {
      for (const EditCase& c : edit_cases()) {
        if (in_place && !c.file_exists) continue;
        SCOPED_TRACE(std::string(c.name) + (in_place ? " in place" : " replaced") +
                     (calls == &whole_writes ? "" : ", short writes") +
                     (calls == &named_short_writes ? ", named new file" : ""));
        TempFolder dir;
        const std::string path = dir.file("prefs.ini");
        if (c.file_exists) write_file(path, c.file);
        std::set<std::string> names{"prefs.ini"};
        if (in_place) {
          ASSERT_EQ(::link(path.c_str(), dir.file("other.ini").c_str()), 0);
          names.insert("other.ini");
        }
        short_write_calls = 0;
        EXPECT_TRUE(updater::posix::write_file_value(path, c.section, c.key, c.value, *calls));
        EXPECT_EQ(read_file(path), c.expected);
        if (in_place) {
          EXPECT_EQ(read_file(dir.file("other.ini")), c.expected);
        }
        if (calls != &whole_writes) {
          EXPECT_GE(short_write_calls, 1);
        }
        EXPECT_EQ(dir.names(), names);
      }
    }
  }
}

// The read and edit tables once more on files large enough to be mapped
// rather than copied (each table file with a filler section after it), with
// whole and short writes: the value read, and the file written, are exactly
// those of the INI rules on the same bytes.
TEST(PreferenceFileWrite, TablesOnMappedFilesGiveTheIniRulesExactly) {
  std::string filler = "\r\n[zz filler]\r\n";
  for (int i = 0; filler.size() < (200u << 10); ++i) (filler += 'f') += std::to_string(i) + "=filler\r\n";
  TempFolder dir;
  const std::string path = dir.file("prefs.ini");
  for (const ReadCase& c : read_cases()) {
    SCOPED_TRACE(c.name);
    const std::string file = c.file + filler;
    write_file(path, file);
    EXPECT_EQ(updater::posix::read_file_value(path, c.section, c.key),
              updater::ini_read(file, c.section, c.key));
  }
  FileCalls short_writes = FileCalls::system();
  short_writes.pwritev = write_at_most_3_bytes;
  for (const FileCalls& calls : {FileCalls::system(), short_writes}) {
    for (const EditCase& c : edit_cases()) {
      if (!c.file_exists) continue;
      SCOPED_TRACE(c.name);
      const std::string file = c.file + filler;
      write_file(path, file);
      EXPECT_TRUE(updater::posix::write_file_value(path, c.section, c.key, c.value, calls));
      EXPECT_TRUE(read_file(path) == *updater::ini_edit(file, c.section, c.key, c.value));
      EXPECT_EQ(dir.names(), std::set<std::string>{"prefs.ini"});
    }
  }
}

TEST(PreferenceFileWrite, RefusedWriteTouchesNothing) {
  TempFolder dir;
  const std::string path = dir.file("prefs.ini");
  write_file(path, SAMPLE);
  const FileIdentity before = identity(path);
  for (const RefusedCase& c : refused_cases()) {
    SCOPED_TRACE(c.name);
    PreferenceFile prefs(path);
    EXPECT_FALSE(prefs.write_value(c.section, c.key, c.value));
    // Refused by a check, before any call.
    ASSERT_TRUE(prefs.last_write_error());
    EXPECT_TRUE(prefs.last_write_error()->call.starts_with("storable_")) << prefs.last_write_error()->call;
    EXPECT_EQ(prefs.last_write_error()->error, EINVAL);
    EXPECT_EQ(read_file(path), SAMPLE);
    EXPECT_EQ(identity(path), before);
    EXPECT_FALSE(PreferenceFile(dir.file("missing.ini")).write_value(c.section, c.key, c.value));
    EXPECT_EQ(dir.names(), std::set<std::string>{"prefs.ini"});
  }
}

TEST(PreferenceFileWrite, KeepsPermissionsAndOwner) {
  TempFolder dir;
  const std::string path = dir.file("prefs.ini");
  write_file(path, SAMPLE);
  ASSERT_EQ(::chmod(path.c_str(), 0640), 0);
  struct stat before {};
  if (::geteuid() == 0) {
    ASSERT_EQ(::chown(path.c_str(), unprivileged_uid(), unprivileged_gid()), 0);
  }
  ASSERT_EQ(::stat(path.c_str(), &before), 0);

  ASSERT_TRUE(PreferenceFile(path).write_value("compiler", "command", "\"new\""));
  struct stat after {};
  ASSERT_EQ(::stat(path.c_str(), &after), 0);
  EXPECT_EQ(after.st_mode, before.st_mode);
  EXPECT_EQ(after.st_uid, before.st_uid);
  EXPECT_EQ(after.st_gid, before.st_gid);
  EXPECT_NE(after.st_ino, before.st_ino) << "the file is replaced, not rewritten in place";
}

TEST(PreferenceFileWrite, SymbolicLinkSurvivesAndItsFileIsReplaced) {
  struct LinkCase {
    const char* name;
    std::vector<std::pair<std::string, std::string>> links;  // link name -> what it holds
    std::string real;                                        // the file finally named
    bool real_exists;
  };
  const LinkCase cases[] = {
      {"relative_link", {{"prefs.ini", "real/prefs_win32.ini"}}, "real/prefs_win32.ini", true},
      {"link_to_link", {{"prefs.ini", "hop"}, {"hop", "real/prefs_win32.ini"}}, "real/prefs_win32.ini", true},
      {"relative_to_its_folder",
       {{"prefs.ini", "real/hop"}, {"real/hop", "prefs_win32.ini"}},
       "real/prefs_win32.ini",
       true},
      {"dangling_link", {{"prefs.ini", "real/new.ini"}}, "real/new.ini", false},
  };
  for (const LinkCase& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder dir;
    ::mkdir(dir.file("real").c_str(), 0755);
    if (c.real_exists) write_file(dir.file(c.real), SAMPLE);
    for (const auto& [link, target] : c.links)
      ASSERT_EQ(::symlink(target.c_str(), dir.file(link).c_str()), 0);

    ASSERT_TRUE(PreferenceFile(dir.file("prefs.ini")).write_value("compiler", "command", "\"new\""));
    for (const auto& [link, target] : c.links) {
      std::error_code ec;
      EXPECT_EQ(fs::read_symlink(dir.file(link), ec).string(), target) << link;
    }
    EXPECT_EQ(read_file(dir.file(c.real)),
              *updater::ini_edit(c.real_exists ? SAMPLE : "", "compiler", "command", "\"new\""));
  }

  // An absolute link, and a loop of links, which is no file at all.
  TempFolder dir;
  write_file(dir.file("real.ini"), SAMPLE);
  ASSERT_EQ(::symlink(dir.file("real.ini").c_str(), dir.file("abs").c_str()), 0);
  EXPECT_TRUE(PreferenceFile(dir.file("abs")).write_value("compiler", "command", "v"));
  EXPECT_EQ(PreferenceFile(dir.file("real.ini")).read_value("compiler", "command"), "v");
  ASSERT_EQ(::symlink("loop_b", dir.file("loop_a").c_str()), 0);
  ASSERT_EQ(::symlink("loop_a", dir.file("loop_b").c_str()), 0);
  EXPECT_FALSE(PreferenceFile(dir.file("loop_a")).write_value("compiler", "command", "v"));
  EXPECT_EQ(dir.names(), (std::set<std::string>{"abs", "loop_a", "loop_b", "real.ini"}));
}

TEST(PreferenceFileWrite, NoRegularFileIsNotWritten) {
  TempFolder dir;
  ::mkdir(dir.file("folder").c_str(), 0755);
  ::mkfifo(dir.file("fifo").c_str(), 0644);
  write_file(dir.file("huge"), SAMPLE);
  ASSERT_EQ(::truncate(dir.file("huge").c_str(), updater::MAX_FILE_SIZE + 1), 0);
  const struct {
    const char* name;
    WriteError cause;
  } cases[] = {
      {"folder", {"open", EISDIR}},
      {"fifo", {"S_ISREG", EINVAL}},
      {"huge", {"MAX_FILE_SIZE", EFBIG}},
      {"folder/", {"open", EISDIR}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PreferenceFile prefs(dir.file(c.name));
    EXPECT_FALSE(prefs.write_value("compiler", "command", "v"));
    EXPECT_EQ(prefs.last_write_error(), c.cause);
  }
  EXPECT_EQ(dir.names(), (std::set<std::string>{"fifo", "folder", "huge"}));
  EXPECT_TRUE(fs::is_empty(dir.file("folder")));
}

// --- Real faults -------------------------------------------------------------

// Who may write decides how: a file the writer may not write is refused with
// nothing changed; one it may write is replaced, or, where a replacement
// would lose its owner or its other names or cannot be made (a folder it may
// not write), rewritten in place (same inode, owner, group, mode and links).
// Run as an unprivileged user, since root passes every permission check.
enum class Expect { replaced, in_place, refused };
struct PermissionCase {
  const char* name;
  mode_t folder_mode;
  mode_t file_mode;
  bool file_of_writer;  // else the file belongs to root (only when run as root)
  bool writers_group;   // the file's group is the writer's
  bool hard_link;       // a second name in the folder
  Expect expect;
};
const PermissionCase PERMISSION_CASES[] = {
    {"writable", 0777, 0666, true, true, false, Expect::replaced},
    {"read_only_file", 0777, 0444, true, true, false, Expect::refused},
    {"folder_without_write_permission", 0555, 0666, true, true, false, Expect::in_place},
    {"hard_linked_file", 0777, 0644, true, true, true, Expect::in_place},
    {"file_of_another_user", 0777, 0666, false, false, false, Expect::in_place},
    {"group_writable_file_of_another_user", 0777, 0660, false, true, false, Expect::in_place},
    {"file_of_another_user_not_for_the_writer", 0777, 0644, false, true, false, Expect::refused},
};

void check_permission_case(const PermissionCase& c) {
  SCOPED_TRACE(c.name);
  TempFolder top;
  ASSERT_EQ(::chmod(top.path().c_str(), 0755), 0);
  const std::string folder = top.file("ide");
  const std::string path = folder + "/prefs.ini";
  ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
  write_file(path, SAMPLE);
  if (c.hard_link) {
    ASSERT_EQ(::link(path.c_str(), (folder + "/backup.ini").c_str()), 0);
  }
  ASSERT_EQ(::chmod(path.c_str(), c.file_mode), 0);
  if (::geteuid() == 0) {
    ASSERT_EQ(::chown(path.c_str(), c.file_of_writer ? unprivileged_uid() : 0,
                      c.writers_group ? unprivileged_gid() : 0),
              0);
    ASSERT_EQ(::chown(folder.c_str(), unprivileged_uid(), unprivileged_gid()), 0);
  }
  ASSERT_EQ(::chmod(folder.c_str(), c.folder_mode), 0);
  struct stat before {};
  ASSERT_EQ(::stat(path.c_str(), &before), 0);

  const int status =
      run_in_child([&] { return PreferenceFile(path).write_value("compiler", "command", "\"new\""); },
                   /*unprivileged=*/true);
  ::chmod(folder.c_str(), 0755);
  struct stat after {};
  ASSERT_EQ(::stat(path.c_str(), &after), 0);
  EXPECT_EQ(after.st_mode, before.st_mode);
  EXPECT_EQ(after.st_uid, before.st_uid);
  EXPECT_EQ(after.st_gid, before.st_gid);
  EXPECT_EQ(after.st_nlink, before.st_nlink);
  const std::string expected = *updater::ini_edit(SAMPLE, "compiler", "command", "\"new\"");
  if (c.expect == Expect::refused) {
    EXPECT_TRUE(returned_false(status)) << status;
    EXPECT_EQ(read_file(path), SAMPLE);
    EXPECT_EQ(after.st_ino, before.st_ino);
  } else {
    EXPECT_TRUE(returned_true(status)) << status;
    EXPECT_EQ(read_file(path), expected);
    EXPECT_EQ(after.st_ino == before.st_ino, c.expect == Expect::in_place);
  }
  if (c.hard_link) {
    EXPECT_EQ(read_file(folder + "/backup.ini"), read_file(path));
  }
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename().string());
  const std::set<std::string> expected_names =
      c.hard_link ? std::set<std::string>{"backup.ini", "prefs.ini"} : std::set<std::string>{"prefs.ini"};
  EXPECT_EQ(names, expected_names);
}

TEST(PreferenceFileFault, PermissionsDecideReplacedInPlaceOrRefused) {
  for (const PermissionCase& c : PERMISSION_CASES)
    if (c.file_of_writer) check_permission_case(c);
}

TEST(PreferenceFileFault, FileOfAnotherUserInPlaceOrRefused) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give the file another owner";
  for (const PermissionCase& c : PERMISSION_CASES)
    if (!c.file_of_writer) check_permission_case(c);
}

// A file size limit stops the new file half way: the write fails (the
// process is not killed by SIGXFSZ), and the old file stays.
TEST(PreferenceFileFault, FileSizeLimitFailsTheWriteHalfWay) {
  TempFolder dir;
  const std::string path = dir.file("prefs.ini");
  std::string big = SAMPLE + "\r\n[filler]\r\n";
  while (big.size() < 64 * 1024) big += "line" + std::to_string(big.size()) + "=some filler text\r\n";
  write_file(path, big);

  const int status = run_in_child([&] {
    const rlimit limit{16 * 1024, 16 * 1024};
    if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) return true;
    PreferenceFile prefs(path);
    const bool written = prefs.write_value("compiler", "command", "\"new\"");
    struct sigaction now {};
    ::sigaction(SIGXFSZ, nullptr, &now);
    // The signal's handling is restored after; the cause is the write that
    // went past the limit.
    return written || now.sa_handler != SIG_DFL || prefs.last_write_error() != WriteError{"write", EFBIG};
  });
  EXPECT_TRUE(returned_false(status)) << "wait status " << status;
  EXPECT_EQ(read_file(path), big);
  EXPECT_EQ(dir.names(), std::set<std::string>{"prefs.ini"});
}

// Fills the file system of folder with a file "filler" until it is full.
void fill_up(const std::string& folder) {
  const int fd = ::open((folder + "/filler").c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
  const std::string block(4096, 'f');
  while (::write(fd, block.data(), block.size()) > 0) {
  }
  ::close(fd);
}

// A small file system whose free room holds the edit but not a second copy of
// the file: the file is written in place; full even for the edit: the write
// fails before a byte is written.
TEST(PreferenceFileFault, DiskWithRoomForTheEditOnlyIsWrittenInPlace) {
  TempFolder dir;
  const std::string disk = dir.file("disk");
  ASSERT_EQ(::mkdir(disk.c_str(), 0755), 0);
  if (::mount("tmpfs", disk.c_str(), "tmpfs", 0, "size=256k") != 0) {
    GTEST_SKIP() << "mounting a small tmpfs is not permitted here: " << std::strerror(errno);
  }
  struct Unmount {
    std::string at;
    ~Unmount() { ::umount2(at.c_str(), MNT_DETACH); }
  } unmount{disk};
  const std::string path = disk + "/prefs.ini";
  std::string text = SAMPLE + "\r\n[filler]\r\n";
  while (text.size() < 150 * 1024) text += "line" + std::to_string(text.size()) + "=some filler text\r\n";
  write_file(path, text);
  fill_up(disk);
  struct stat filler {};
  ASSERT_EQ(::stat((disk + "/filler").c_str(), &filler), 0);
  ASSERT_EQ(::truncate((disk + "/filler").c_str(), filler.st_size - 16 * 1024), 0);
  const FileIdentity before = identity(path);

  const std::string value = "\"a compile command longer than the old one\"";
  EXPECT_TRUE(PreferenceFile(path).write_value("compiler", "command", value));
  const std::string expected = *updater::ini_edit(text, "compiler", "command", value);
  EXPECT_EQ(read_file(path), expected);
  EXPECT_EQ(identity(path), before) << "written in place";

  fill_up(disk);
  PreferenceFile full(path);
  EXPECT_FALSE(full.write_value("compiler", "command", "\"" + std::string(6000, 'x') + "\""));
  // No room for a copy, so in place, whose reservation fails first.
  EXPECT_EQ(full.last_write_error(), (WriteError{"fallocate", ENOSPC}));
  EXPECT_EQ(read_file(path), expected);
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(disk)) names.insert(entry.path().filename().string());
  EXPECT_EQ(names, (std::set<std::string>{"filler", "prefs.ini"}));
}

// --- Faults no test can cause for real (through FileCalls) -------------------

int fail_with_eio() {
  errno = EIO;
  return -1;
}
int fsync_fails(int) { return fail_with_eio(); }
int fsync_fails_on_folder(int fd) {
  struct stat st {};
  ::fstat(fd, &st);
  return S_ISDIR(st.st_mode) ? fail_with_eio() : ::fsync(fd);
}
int rename_fails(int, const char*, const char*, bool) { return fail_with_eio(); }

// The real calls with some replaced.
FileCalls calls_with(int (*fsync)(int), int (*rename)(int, const char*, const char*, bool) = nullptr) {
  FileCalls calls = FileCalls::system();
  calls.fsync = fsync;
  if (rename) calls.rename = rename;
  return calls;
}

TEST(PreferenceFileFault, FailedFlushOrRenameLeavesTheOldFile) {
  const struct {
    const char* name;
    FileCalls calls;
    WriteError cause;
  } cases[] = {
      {"flush_of_new_file_fails", calls_with(fsync_fails), {"fsync", EIO}},
      {"rename_fails", calls_with(::fsync, rename_fails), {"rename", EIO}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder dir;
    const std::string path = dir.file("prefs.ini");
    write_file(path, SAMPLE);
    WriteError cause;
    EXPECT_FALSE(
        updater::posix::write_file_value(path, "compiler", "command", "\"new\"", c.calls, {}, &cause));
    EXPECT_EQ(cause, c.cause);
    EXPECT_EQ(read_file(path), SAMPLE);
    EXPECT_EQ(dir.names(), std::set<std::string>{"prefs.ini"});
    // Creating a file fails the same way and creates nothing.
    cause = {};
    EXPECT_FALSE(updater::posix::write_file_value(dir.file("new.ini"), "compiler", "command", "v", c.calls,
                                                  {}, &cause));
    EXPECT_EQ(cause, c.cause);
    EXPECT_EQ(dir.names(), std::set<std::string>{"prefs.ini"});
  }
}

// The folder is flushed after the rename: a flush that keeps failing does not
// make the write a failure, since the new value is then in the file; the
// flush is tried again, and an interrupted flush is retried.
int folder_flushes = 0;
int fsync_fails_on_folder_counted(int fd) {
  struct stat st {};
  ::fstat(fd, &st);
  if (S_ISDIR(st.st_mode)) ++folder_flushes;
  return fsync_fails_on_folder(fd);
}
int interrupted_fsyncs = 0;
int fsync_interrupted_twice(int fd) {
  if (interrupted_fsyncs < 2) {
    ++interrupted_fsyncs;
    errno = EINTR;
    return -1;
  }
  return ::fsync(fd);
}

TEST(PreferenceFileFault, FailedFolderFlushStillReportsTheStoredValue) {
  TempFolder dir;
  const std::string path = dir.file("prefs.ini");
  write_file(path, SAMPLE);
  EXPECT_TRUE(updater::posix::write_file_value(path, "compiler", "command", "\"new\"",
                                               calls_with(fsync_fails_on_folder_counted)));
  EXPECT_GT(folder_flushes, 1);
  EXPECT_EQ(read_file(path), *updater::ini_edit(SAMPLE, "compiler", "command", "\"new\""));
  EXPECT_EQ(dir.names(), std::set<std::string>{"prefs.ini"});

  EXPECT_TRUE(updater::posix::write_file_value(path, "compiler", "command", "\"again\"",
                                               calls_with(fsync_interrupted_twice)));
  EXPECT_EQ(interrupted_fsyncs, 2);
  EXPECT_EQ(read_file(path), *updater::ini_edit(SAMPLE, "compiler", "command", "\"again\""));
}

// Another process creates the file between this write's look and its rename:
// that file is not replaced but edited.
std::string created_meanwhile;
int rename_after_another_creates(int dir_fd, const char* from, const char* to, bool replace) {
  if (!replace && !created_meanwhile.empty()) {
    write_file(created_meanwhile, "[editor]\nx=1\n");
    created_meanwhile.clear();
  }
  return FileCalls::system().rename(dir_fd, from, to, replace);
}

TEST(PreferenceFileWrite, FileCreatedMeanwhileIsEditedNotReplaced) {
  TempFolder dir;
  const std::string path = dir.file("prefs.ini");
  created_meanwhile = path;
  EXPECT_TRUE(updater::posix::write_file_value(path, "compiler", "command", "v",
                                               calls_with(::fsync, rename_after_another_creates)));
  EXPECT_EQ(read_file(path), "[editor]\nx=1\n[compiler]\ncommand=v\n");
  EXPECT_EQ(dir.names(), std::set<std::string>{"prefs.ini"});
}

// --- What a replacement must keep --------------------------------------------

std::string command_output(const std::string& command) {
  std::string out;
  if (FILE* pipe = ::popen(command.c_str(), "r")) {
    char buffer[4096];
    std::size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
    if (::pclose(pipe) != 0) return "failed";
  }
  return out;
}

// An access ACL that narrows the owning group and names another user: the new
// file has exactly that ACL (not a mode that gives the group what the mask
// allows), and the other extended attributes.
TEST(PreferenceFileWrite, KeepsItsAclAndExtendedAttributesExactly) {
  TempFolder dir;
  const std::string path = dir.file("prefs.ini");
  write_file(path, SAMPLE);
  ASSERT_EQ(::chmod(path.c_str(), 0640), 0);
  if (command_output("setfacl -m g::---,u:" + std::to_string(unprivileged_uid()) + ":rw-,m::rw- '" + path +
                     "' 2>&1") != "") {
    GTEST_SKIP() << "setfacl missing, or no ACLs on this file system";
  }
  const std::string attribute = "user.tarnwick_test";
  if (::setxattr(path.c_str(), attribute.c_str(), "kept\0x", 6, 0) != 0) {
    GTEST_SKIP() << "no user extended attributes on this file system";
  }
  const std::string getfacl = "getfacl --absolute-names '" + path + "'";
  const std::string acl_before = command_output(getfacl);
  ASSERT_NE(acl_before.find("group::---"), std::string::npos) << acl_before;
  const FileIdentity before = identity(path);

  ASSERT_TRUE(PreferenceFile(path).write_value("compiler", "command", "\"new\""));
  EXPECT_NE(identity(path), before) << "replaced, not rewritten in place";
  EXPECT_EQ(command_output(getfacl), acl_before);
  char value[16] = {};
  EXPECT_EQ(::getxattr(path.c_str(), attribute.c_str(), value, sizeof value), 6);
  EXPECT_EQ(std::string(value, 6), std::string("kept\0x", 6));
  EXPECT_EQ(read_file(path), *updater::ini_edit(SAMPLE, "compiler", "command", "\"new\""));

  // A folder with a default ACL: a file without an ACL of its own gets none.
  const std::string plain = dir.file("plain.ini");
  write_file(plain, SAMPLE);
  ASSERT_EQ(::chmod(plain.c_str(), 0600), 0);
  ASSERT_EQ(command_output("setfacl -d -m u:" + std::to_string(unprivileged_uid()) + ":rw- '" +
                           dir.path().string() + "' 2>&1"),
            "");
  const std::string plain_acl = command_output("getfacl --absolute-names '" + plain + "'");
  ASSERT_TRUE(PreferenceFile(plain).write_value("compiler", "command", "\"new\""));
  EXPECT_EQ(command_output("getfacl --absolute-names '" + plain + "'"), plain_acl);
}

// --- Shared folders ------------------------------------------------------------

// A sticky world-writable folder (like /tmp) of root, the preference file's
// name in it, and a file of root elsewhere that only root may write.
struct SharedFolder {
  TempFolder top;
  std::string shared = top.file("shared");
  std::string path = shared + "/prefs.ini";
  std::string victim = top.file("victim");
  SharedFolder() {
    ::chmod(top.path().c_str(), 0755);
    ::mkdir(shared.c_str(), 0755);
    ::chmod(shared.c_str(), 01777);
    write_file(victim, "root:x:0:0:root:/root:/bin/sh\n");
    ::chmod(victim.c_str(), 0644);
  }
};

// A link another user put in such a folder is not followed by root; its own
// is.
TEST(PreferenceFileShared, LinkOfAnotherUserInAStickyFolderIsNotFollowed) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to own a link of another user";
  SharedFolder f;
  ASSERT_EQ(::symlink(f.victim.c_str(), f.path.c_str()), 0);
  ASSERT_EQ(::lchown(f.path.c_str(), unprivileged_uid(), unprivileged_gid()), 0);
  EXPECT_FALSE(PreferenceFile(f.path).write_value("compiler", "command", "v"));
  EXPECT_EQ(read_file(f.victim), "root:x:0:0:root:/root:/bin/sh\n");
  EXPECT_TRUE(fs::is_symlink(f.path));

  ASSERT_EQ(::lchown(f.path.c_str(), 0, 0), 0);
  EXPECT_TRUE(PreferenceFile(f.path).write_value("compiler", "command", "v"));
  EXPECT_EQ(read_file(f.victim), "root:x:0:0:root:/root:/bin/sh\n[compiler]\ncommand=v\n");
}

// The user who owns the preference file in the shared folder swaps it for a
// link to root's file and back, as fast as it can, while root writes: nothing
// outside the preference file is ever written.
TEST(PreferenceFileShared, SymbolicLinkSwapRaceWritesNothingOutside) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to race a user of its own";
  SharedFolder f;
  const pid_t swapper = start_child(
      [&]() -> bool {
        const std::string own = f.shared + "/own", link = f.shared + "/link";
        for (;;) {
          write_file(own, SAMPLE);
          ::rename(own.c_str(), f.path.c_str());
          ::usleep(200);
          ::symlink(f.victim.c_str(), link.c_str());
          ::rename(link.c_str(), f.path.c_str());
          ::usleep(200);
        }
      },
      true);
  int written = 0;
  for (int round = 0; round < 300; ++round) {
    PreferenceFile prefs(f.path);
    prefs.read_value("compiler", "command");
    written += prefs.write_value("compiler", "command", "\"root\"");
  }
  kill_and_wait(swapper);
  EXPECT_EQ(read_file(f.victim), "root:x:0:0:root:/root:/bin/sh\n");
  std::printf("[   NOTE   ] %d of 300 writes went into the user's own file\n", written);
}

// --- A writer that saves in place and locks nothing ------------------------------

// The save of such a writer (an IDE), through a descriptor it opened before
// the write began, made at one moment of the write.
int ide_fd = -1;
const std::string IDE_SAVE =
    "[compiler]\r\ncommand=\"ide\"\r\nrunprototype=\"ide run\"\r\n[editor]\r\nfont=9\r\n";
void ide_saves_in_place() {
  if (ide_fd < 0) return;
  ASSERT_EQ(::ftruncate(ide_fd, 0), 0);
  ASSERT_EQ(::pwrite(ide_fd, IDE_SAVE.data(), IDE_SAVE.size(), 0), static_cast<ssize_t>(IDE_SAVE.size()));
  ide_fd = -1;
}
int fsync_ide_saves_before_file_flush(int fd) {
  struct stat st {};
  ::fstat(fd, &st);
  if (!S_ISDIR(st.st_mode)) ide_saves_in_place();
  return ::fsync(fd);
}
int fsync_ide_saves_after_rename(int fd) {
  struct stat st {};
  ::fstat(fd, &st);
  if (S_ISDIR(st.st_mode)) ide_saves_in_place();
  return ::fsync(fd);
}

// Saved before the rename (the write then starts over from the save) or just
// after it (into the file just replaced, which the write then puts in place,
// edited): the file ends as the save with the new value, never as the file
// read first.
TEST(PreferenceFileChanged, SaveInPlaceDuringTheWriteIsKept) {
  for (auto* fsync : {fsync_ide_saves_before_file_flush, fsync_ide_saves_after_rename}) {
    TempFolder dir;
    const std::string path = dir.file("prefs.ini");
    write_file(path, SAMPLE);
    ide_fd = ::open(path.c_str(), O_WRONLY);
    ASSERT_GE(ide_fd, 0);
    const int opened = ide_fd;
    EXPECT_TRUE(updater::posix::write_file_value(path, "compiler", "command", "\"new\"", calls_with(fsync)));
    EXPECT_EQ(ide_fd, -1) << "the save was made";
    EXPECT_EQ(read_file(path), *updater::ini_edit(IDE_SAVE, "compiler", "command", "\"new\""));
    EXPECT_EQ(dir.names(), std::set<std::string>{"prefs.ini"});
    ::close(opened);
  }
}

// A writer that keeps changing the file just replaced, through a descriptor it
// opened before the write (a byte of it at every flush after the rename): the
// write, whose rename has put the value in the file, cannot carry the changes
// over, since each read of the replaced file is changed again before its
// edit is renamed; it still reports the value stored, as it is.
int replaced_fd = -1;
bool renamed_yet = false;
int fsync_changes_the_replaced_file_after_the_rename(int fd) {
  struct stat st {};
  ::fstat(fd, &st);
  renamed_yet |= S_ISDIR(st.st_mode);
  static char next = 'a';
  if (renamed_yet && ::pwrite(replaced_fd, &next, 1, 1) == 1) next = next == 'z' ? 'a' : next + 1;
  return ::fsync(fd);
}

TEST(PreferenceFileChanged, ReplacedFileChangingAtEveryLookLeavesTheValueStored) {
  TempFolder dir;
  const std::string path = dir.file("prefs.ini");
  const std::string text = ";x\r\n" + SAMPLE;  // the writer changes the x
  write_file(path, text);
  replaced_fd = ::open(path.c_str(), O_WRONLY);
  ASSERT_GE(replaced_fd, 0);
  renamed_yet = false;
  WriteError cause;
  EXPECT_TRUE(updater::posix::write_file_value(path, "compiler", "command", "\"new\"",
                                               calls_with(fsync_changes_the_replaced_file_after_the_rename),
                                               {}, &cause))
      << testing::PrintToString(cause);
  EXPECT_TRUE(renamed_yet);
  EXPECT_EQ(PreferenceFile(path).read_value("compiler", "command"), "new");
  const std::string now = read_file(path);
  EXPECT_EQ(now.substr(2), updater::ini_edit(text, "compiler", "command", "\"new\"")->substr(2));
  EXPECT_EQ(dir.names(), std::set<std::string>{"prefs.ini"});
  ::close(replaced_fd);
}

// A key the reads found but the write does not: the file is mid-save (cut by
// a writer's truncation); it is read again a few times, then the write fails
// with nothing written, rather than add the key to what is left of the file.
TEST(PreferenceFileChanged, KeyFoundByTheReadsButMissingNowFailsTheWrite) {
  TempFolder dir;
  const std::string path = dir.file("prefs.ini");
  const std::string cut = "[compiler]\r\ncomm";
  write_file(path, cut);
  const std::vector<updater::FoundKey> found{{"compiler", "command"}, {"compiler", "runprototype"}};
  WriteError cause;
  EXPECT_FALSE(updater::posix::write_file_value(path, "compiler", "command", "\"new\"", FileCalls::system(),
                                                found, &cause));
  EXPECT_EQ(cause, (WriteError{"MAX_CHANGED_READS", EAGAIN}));
  EXPECT_EQ(read_file(path), cut);
  EXPECT_EQ(dir.names(), std::set<std::string>{"prefs.ini"});

  // The same through PreferenceFile: its reads found both keys.
  write_file(path, SAMPLE);
  PreferenceFile prefs(path);
  ASSERT_EQ(prefs.read_value("compiler", "command"), "old");
  ASSERT_EQ(prefs.read_value("compiler", "runprototype"), "run");
  write_file(path, cut);
  EXPECT_FALSE(prefs.write_value("compiler", "runprototype", "\"new\""));
  EXPECT_EQ(read_file(path), cut);
  write_file(path, SAMPLE);
  EXPECT_TRUE(prefs.write_value("compiler", "runprototype", "\"new\""));
}

// A file of about size bytes whose compiler section comes last, so that a
// read scans all of it; filler lines of varied bytes, so that bytes moved to
// a wrong place show.
std::string compiler_section_last(std::size_t size) {
  std::string text = "[filler]\r\n";
  for (std::size_t i = 0; text.size() < size; ++i)
    (text += 'k') += std::to_string(i * 7919 % 100003) + "=v\r\n";
  return text + "[compiler]\r\ncommand=\"old\"\r\n";
}

int bus_errors_seen = 0;
void note_bus_error(int) { ++bus_errors_seen; }

// Another process cuts the file and writes it back, over and over, without
// locking it (opening it afresh each time, so that it cuts whatever file the
// name names), while reads and writes map it: pages past the cut end raise
// SIGBUS where read. The process reading and writing is never ended by it;
// each read gives the value or nothing, each write succeeds or fails; the
// handling of SIGBUS there was before is back after each access and saw no
// signal; and no new file is left behind.
TEST(PreferenceFileChanged, FileCutWhileMappedNeverEndsTheProcess) {
  TempFolder dir;
  const std::string path = dir.file("prefs.ini");
  const std::string text = compiler_section_last(512u << 10);
  write_file(path, text);
  const pid_t cutter = start_child([&]() -> bool {
    for (;;) {
      const int fd = ::open(path.c_str(), O_WRONLY);
      if (fd >= 0 && ::ftruncate(fd, 0) == 0 && ::pwrite(fd, text.data(), text.size(), 0) >= 0) ::close(fd);
      ::usleep(5000);
    }
  });
  const int status = run_in_child([&] {
    struct sigaction mine {};
    mine.sa_handler = note_bus_error;
    sigemptyset(&mine.sa_mask);
    if (::sigaction(SIGBUS, &mine, nullptr) != 0) return false;
    struct sigaction now {};
    bool allowed = true;
    for (int round = 0; round < 100; ++round) {
      const std::string value = PreferenceFile(path).read_value("compiler", "command");
      allowed &= value.empty() || value == "old" || value == "new";
      // A write reads the file again a few times while it keeps changing,
      // and then fails: a few writes map it many times.
      if (round % 10 == 0) PreferenceFile(path).write_value("compiler", "command", "\"new\"");
      allowed &= ::sigaction(SIGBUS, nullptr, &now) == 0 && now.sa_handler == note_bus_error;
    }
    return allowed && bus_errors_seen == 0;
  });
  kill_and_wait(cutter);
  EXPECT_TRUE(returned_true(status)) << "wait status " << status;
  EXPECT_EQ(dir.names(), std::set<std::string>{"prefs.ini"});

  // Left alone again, the file is read and written as ever.
  write_file(path, text);
  PreferenceFile prefs(path);
  EXPECT_EQ(prefs.read_value("compiler", "command"), "old");
  EXPECT_TRUE(prefs.write_value("compiler", "command", "\"new\""));
  EXPECT_EQ(read_file(path), *updater::ini_edit(text, "compiler", "command", "\"new\""));
}

// A rewrite in place moves everything after the value, over many pages, to
// and fro: the bytes it writes are the file's bytes before the rewrite, never
// bytes it has already overwritten.
TEST(PreferenceFileWrite, RewriteInPlaceMovesTheRestOfTheFileIntact) {
  TempFolder dir;
  const std::string path = dir.file("prefs.ini");
  // One [compiler] section, at the start: a second one would be the one FBIde
  // reads, and the write would be refused.
  std::string filler = compiler_section_last(1u << 20);
  filler.resize(filler.rfind("[compiler]"));
  std::string text = "[compiler]\r\ncommand=\"old\"\r\n" + filler;
  write_file(path, text);
  ASSERT_EQ(::link(path.c_str(), dir.file("other.ini").c_str()), 0);
  const FileIdentity before = identity(path);
  for (const std::size_t length : {1, 3, 6000, 2, 9000, 4100, 0}) {
    SCOPED_TRACE(length);
    const std::string value = '"' + long_value(length) + '"';
    ASSERT_TRUE(PreferenceFile(path).write_value("compiler", "command", value));
    text = *updater::ini_edit(text, "compiler", "command", value);
    EXPECT_TRUE(read_file(path) == text);
    EXPECT_EQ(identity(path), before) << "written in place";
  }
  EXPECT_TRUE(read_file(dir.file("other.ini")) == text);
}

// --- Kills and concurrent writers -------------------------------------------

std::string large_file() {
  std::string text = "[compiler]\r\ncommand=\"old\"\r\nrunprototype=\"run\"\r\n\r\n[filler]\r\n";
  const std::string line = "key=a line of filler to make the file large enough to be caught half way\r\n";
  while (text.size() < (4u << 20)) text += line;
  return text;
}

// A kill at the two moments that matter (new file flushed but not renamed;
// renamed but the folder not flushed), then at moments chosen by the clock:
// the file is always the old or the new one, whole.
int fsync_then_killed_on_folder(int fd) {
  struct stat st {};
  ::fstat(fd, &st);
  if (S_ISDIR(st.st_mode)) ::raise(SIGKILL);
  return ::fsync(fd);
}
int fsync_killed_on_file(int fd) {
  struct stat st {};
  ::fstat(fd, &st);
  if (!S_ISDIR(st.st_mode)) ::raise(SIGKILL);
  return ::fsync(fd);
}

TEST(PreferenceFileKill, KilledWriterLeavesOldOrNewFileWhole) {
  const std::string old_text = large_file();
  const std::string with_a = *updater::ini_edit(old_text, "compiler", "command", "\"a\"");
  const std::string with_b = *updater::ini_edit(old_text, "compiler", "command", "\"bb\"");
  TempFolder dir;
  const std::string path = dir.file("prefs.ini");

  const struct {
    const char* name;
    int (*fsync)(int);
    const std::string& expected;
  } moments[] = {
      {"before_rename", fsync_killed_on_file, old_text},
      {"after_rename", fsync_then_killed_on_folder, with_a},
  };
  for (const auto& m : moments) {
    SCOPED_TRACE(m.name);
    write_file(path, old_text);
    const int status = run_in_child([&] {
      return updater::posix::write_file_value(path, "compiler", "command", "\"a\"", calls_with(m.fsync));
    });
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
    EXPECT_TRUE(read_file(path) == m.expected);
  }

  write_file(path, old_text);
  for (int round = 0; round < 12; ++round) {
    SCOPED_TRACE(round);
    const pid_t pid = start_child([&]() -> bool {
      for (;;) {
        PreferenceFile(path).write_value("compiler", "command", "\"a\"");
        PreferenceFile(path).write_value("compiler", "command", "\"bb\"");
      }
    });
    ::usleep(static_cast<useconds_t>(round * 2500));
    kill_and_wait(pid);
    const std::string now = read_file(path);
    EXPECT_TRUE(now == old_text || now == with_a || now == with_b) << "size " << now.size();
  }
  // A killed writer may leave its new file under its temporary name (killed
  // between naming it and the rename); the next write removes it.
  EXPECT_TRUE(PreferenceFile(path).write_value("compiler", "command", "\"a\""));
  EXPECT_TRUE(read_file(path) == with_a);
  EXPECT_EQ(dir.names(), std::set<std::string>{"prefs.ini"});
}

// --- Copies left behind ---------------------------------------------------------

// A write killed while its new file has a name leaves it under its temporary
// name: at the rename (an unnamed new file is named just before it), or
// while a named new file (on a file system without unnamed files) is flushed.
int rename_killed(int, const char*, const char*, bool) {
  ::raise(SIGKILL);
  return -1;
}

// The name of the new file that a write of the file path in dir, killed so,
// leaves.
std::string left_copy(const TempFolder& dir, const std::string& path, bool named) {
  FileCalls calls = named ? calls_with(fsync_killed_on_file) : calls_with(::fsync, rename_killed);
  if (named) calls.open_unnamed = no_unnamed_files;
  const std::set<std::string> before = dir.names();
  const int status = run_in_child(
      [&] { return updater::posix::write_file_value(path, "compiler", "command", "\"new\"", calls); });
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
  std::vector<std::string> added;
  std::ranges::set_difference(dir.names(), before, std::back_inserter(added));
  EXPECT_EQ(added.size(), 1u) << "one new file left";
  return added.empty() ? std::string() : added.front();
}

// The copies that killed writes left are removed by the next write, named or
// unnamed at first; a file under a name like theirs is not, unless it is such
// a copy of this user's that nobody uses: not one whose name lacks the mark
// that each copy's name carries (a name of 8 characters as the decoys
// had, a copy's name with one character changed), a copy that a process holds
// locked or that has another name too, a link or a folder under a copy's
// name, nor names of other forms. (Each killed write removes the copies
// before it, as any write does.)
TEST(PreferenceFileWrite, OnlyCopiesLeftByKilledWritesAreRemoved) {
  TempFolder dir;
  const std::string path = dir.file("prefs.ini");
  const std::string prefix = ".prefs.ini.tarnwick-";
  write_file(path, SAMPLE);
  std::set<std::string> kept{
      "prefs.ini",    prefix + "abcd1234", prefix, prefix + "0123456789abcdef", ".prefs.ini.other-abcd1234",
      "prefs.ini.bak"};
  for (const std::string& name : kept) {
    if (name != "prefs.ini") write_file(dir.file(name), SAMPLE);
  }
  std::string changed = left_copy(dir, path, true);
  ASSERT_TRUE(changed.starts_with(prefix)) << changed;
  const std::string copy_name = changed;
  changed[prefix.size()] = changed[prefix.size()] == 'a' ? 'b' : 'a';
  ASSERT_EQ(::rename(dir.file(copy_name).c_str(), dir.file(changed).c_str()), 0);
  const std::string held = left_copy(dir, path, false);
  const int held_fd = ::open(dir.file(held).c_str(), O_RDONLY);
  ASSERT_EQ(::flock(held_fd, LOCK_EX), 0);
  const std::string linked = left_copy(dir, path, true);
  ASSERT_EQ(::link(dir.file(linked).c_str(), dir.file("rescued.ini").c_str()), 0);
  const std::string link = left_copy(dir, path, false);
  ASSERT_EQ(::rename(dir.file(link).c_str(), dir.file("moved.ini").c_str()), 0);
  ASSERT_EQ(::symlink("moved.ini", dir.file(link).c_str()), 0);
  const std::string folder = left_copy(dir, path, true);
  ASSERT_EQ(::unlink(dir.file(folder).c_str()), 0);
  ASSERT_EQ(::mkdir(dir.file(folder).c_str(), 0700), 0);
  kept.insert({changed, held, linked, "rescued.ini", link, "moved.ini", folder});

  const auto kept_and = [&](const std::string& copy) {
    std::set<std::string> names = kept;
    names.insert(copy);
    return names;
  };
  const std::string unnamed = left_copy(dir, path, false);
  ASSERT_EQ(dir.names(), kept_and(unnamed));
  const std::string named = left_copy(dir, path, true);
  EXPECT_EQ(dir.names(), kept_and(named));
  EXPECT_TRUE(PreferenceFile(path).write_value("compiler", "command", "\"new\""));
  EXPECT_EQ(dir.names(), kept);
  ::close(held_fd);
}

// A copy that another user's killed write left is that user's file: a write
// of root's keeps it; that user's next write removes it.
TEST(PreferenceFileWrite, CopyOfAnotherUserIsKept) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run writes as two users";
  TempFolder dir;
  ASSERT_EQ(::chmod(dir.path().c_str(), 0777), 0);
  const std::string path = dir.file("prefs.ini");
  write_file(path, SAMPLE);
  ASSERT_EQ(::chown(path.c_str(), unprivileged_uid(), unprivileged_gid()), 0);
  const std::set<std::string> before = dir.names();
  FileCalls calls = calls_with(fsync_killed_on_file);
  calls.open_unnamed = no_unnamed_files;
  const int killed = run_in_child(
      [&] { return updater::posix::write_file_value(path, "compiler", "command", "\"a\"", calls); },
      /*unprivileged=*/true);
  ASSERT_TRUE(WIFSIGNALED(killed) && WTERMSIG(killed) == SIGKILL) << killed;
  const std::set<std::string> with_copy = dir.names();
  ASSERT_EQ(with_copy.size(), before.size() + 1);

  EXPECT_TRUE(PreferenceFile(path).write_value("compiler", "command", "\"b\""));
  EXPECT_EQ(dir.names(), with_copy) << "root removed the other user's copy";
  const int status =
      run_in_child([&] { return PreferenceFile(path).write_value("compiler", "command", "\"c\""); },
                   /*unprivileged=*/true);
  EXPECT_TRUE(returned_true(status)) << status;
  EXPECT_EQ(dir.names(), before);
  EXPECT_EQ(read_file(path), *updater::ini_edit(SAMPLE, "compiler", "command", "\"c\""));
}

// The signals that end a process from outside, at random moments of writes
// through unnamed and named new files: each still ends the writer (by that
// signal, within moments), the file is the old or a new one, whole, and no
// new file is left behind.
TEST(PreferenceFileKill, EndingSignalsLeaveNoCopyAndStillEndTheWriter) {
  const std::string old_text = large_file();
  const std::string with_a = *updater::ini_edit(old_text, "compiler", "command", "\"a\"");
  const std::string with_b = *updater::ini_edit(old_text, "compiler", "command", "\"bb\"");
  TempFolder dir;
  const std::string path = dir.file("prefs.ini");
  write_file(path, old_text);
  FileCalls named = FileCalls::system();
  named.open_unnamed = no_unnamed_files;
  int round = 0;
  for (const FileCalls& calls : {FileCalls::system(), named}) {
    for (const int sig : {SIGTERM, SIGINT, SIGHUP, SIGTERM, SIGINT, SIGHUP}) {
      SCOPED_TRACE(round);
      const pid_t pid = start_child([&]() -> bool {
        for (;;) {
          updater::posix::write_file_value(path, "compiler", "command", "\"a\"", calls);
          updater::posix::write_file_value(path, "compiler", "command", "\"bb\"", calls);
        }
      });
      ::usleep(static_cast<useconds_t>(2000 + (round++ % 6) * 3000));
      const int status = kill_and_wait(pid, sig);
      EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << status;
      const std::string now = read_file(path);
      EXPECT_TRUE(now == old_text || now == with_a || now == with_b) << "size " << now.size();
      EXPECT_EQ(dir.names(), std::set<std::string>{"prefs.ini"});
    }
  }
}

// Writers in several processes, each its own key, all at once: the lock over
// the whole read-modify-write keeps every write.
TEST(PreferenceFileConcurrency, ConcurrentWritersLoseNoWrite) {
  TempFolder dir;
  const std::string path = dir.file("prefs.ini");
  write_file(path, SAMPLE);
  constexpr int WRITERS = 4;
  constexpr int WRITES = 25;
  std::vector<pid_t> children;
  for (int w = 0; w < WRITERS; ++w) {
    children.push_back(start_child([&] {
      bool all = true;
      for (int i = 0; i < WRITES; ++i) {
        all &= PreferenceFile(path).write_value("compiler", "key" + std::to_string(w),
                                                std::to_string(w) + "-" + std::to_string(i));
      }
      return all;
    }));
  }
  for (pid_t pid : children) {
    const int status = wait_status(pid);
    EXPECT_TRUE(returned_true(status)) << status;
  }
  PreferenceFile prefs(path);
  for (int w = 0; w < WRITERS; ++w) {
    EXPECT_EQ(prefs.read_value("compiler", "key" + std::to_string(w)),
              std::to_string(w) + "-" + std::to_string(WRITES - 1));
  }
  EXPECT_EQ(prefs.read_value("compiler", "command"), "old");
  EXPECT_EQ(dir.names(), std::set<std::string>{"prefs.ini"});
}

}  // namespace
