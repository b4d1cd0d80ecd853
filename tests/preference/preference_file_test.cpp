// PreferenceFile on real files: the read and edit tables on disk, the 254
// character cut, files that read as nothing, and writes that must fail
// without changing anything (permissions, a file size limit, a value with a
// line end), keep a symbolic link, keep owner and permissions, survive a kill
// and lose nothing to a concurrent writer.
#include "preference_file.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "file_fixture.h"
#include "ini_cases.h"
#include "ini_text.h"
#include "preference_file_posix.h"

namespace {

using namespace preference_testing;
using updater::PreferenceFile;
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
  TempDir dir;
  const std::string path = dir.file("prefs.ini");
  for (const ReadCase& c : read_cases()) {
    SCOPED_TRACE(c.name);
    write_file(path, c.file);
    EXPECT_EQ(PreferenceFile(path).read_value(c.section, c.key), c.value.substr(0, 254));
  }
}

TEST(PreferenceFileRead, ShorterSecondValueShowsNothingOfTheFirst) {
  TempDir dir;
  const std::string path = dir.file("prefs.ini");
  write_file(path, "[compiler]\r\ncommand=" + long_value(300) + "\r\nrunprototype=\"run\"\r\n");
  PreferenceFile prefs(path);
  EXPECT_EQ(prefs.read_value("compiler", "command"), long_value(254));
  EXPECT_EQ(prefs.read_value("compiler", "runprototype"), "run");
}

TEST(PreferenceFileRead, WhatIsNoReadableFileReadsAsNothing) {
  TempDir dir;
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

// --- Writing ---------------------------------------------------------------

TEST(PreferenceFileWrite, FollowsTheEditTableOnDisk) {
  for (const EditCase& c : edit_cases()) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string path = dir.file("prefs.ini");
    if (c.file_exists) write_file(path, c.file);
    EXPECT_TRUE(PreferenceFile(path).write_value(c.section, c.key, c.value));
    EXPECT_EQ(read_file(path), c.expected);
    EXPECT_EQ(dir.names(), std::set<std::string>{"prefs.ini"});
  }
}

TEST(PreferenceFileWrite, RefusedWriteTouchesNothing) {
  TempDir dir;
  const std::string path = dir.file("prefs.ini");
  write_file(path, SAMPLE);
  const FileIdentity before = identity(path);
  for (const RefusedCase& c : refused_cases()) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(PreferenceFile(path).write_value(c.section, c.key, c.value));
    EXPECT_EQ(read_file(path), SAMPLE);
    EXPECT_EQ(identity(path), before);
    EXPECT_FALSE(PreferenceFile(dir.file("missing.ini")).write_value(c.section, c.key, c.value));
    EXPECT_EQ(dir.names(), std::set<std::string>{"prefs.ini"});
  }
}

TEST(PreferenceFileWrite, KeepsPermissionsAndOwner) {
  TempDir dir;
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
    TempDir dir;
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
  TempDir dir;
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
  TempDir dir;
  ::mkdir(dir.file("folder").c_str(), 0755);
  ::mkfifo(dir.file("fifo").c_str(), 0644);
  write_file(dir.file("huge"), SAMPLE);
  ASSERT_EQ(::truncate(dir.file("huge").c_str(), updater::MAX_FILE_SIZE + 1), 0);
  for (const char* name : {"folder", "fifo", "huge", "folder/"}) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(PreferenceFile(dir.file(name)).write_value("compiler", "command", "v"));
  }
  EXPECT_EQ(dir.names(), (std::set<std::string>{"fifo", "folder", "huge"}));
  EXPECT_TRUE(fs::is_empty(dir.file("folder")));
}

// --- Real faults -------------------------------------------------------------

// Permissions stop a write before anything changes. Run as an unprivileged
// user, since root passes every permission check; the first row shows that
// this user can write when nothing stops it.
TEST(PreferenceFileFault, PermissionsStopTheWrite) {
  const struct {
    const char* name;
    mode_t folder_mode;
    mode_t file_mode;
    bool file_of_writer;  // else the file belongs to root (only when run as root)
    bool written;
  } cases[] = {
      {"writable", 0777, 0666, true, true},
      {"read_only_file", 0777, 0444, true, false},
      {"folder_without_write_permission", 0555, 0666, true, false},
      {"file_of_another_user", 0777, 0666, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (!c.file_of_writer && ::geteuid() != 0) {
      std::printf("[   NOTE   ] %s needs root to give the file another owner; row not run\n", c.name);
      continue;
    }
    TempDir top;
    ASSERT_EQ(::chmod(top.path().c_str(), 0755), 0);
    const std::string folder = top.file("ide");
    const std::string path = folder + "/prefs.ini";
    ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
    write_file(path, SAMPLE);
    ASSERT_EQ(::chmod(path.c_str(), c.file_mode), 0);
    if (c.file_of_writer && ::geteuid() == 0) {
      ASSERT_EQ(::chown(path.c_str(), unprivileged_uid(), unprivileged_gid()), 0);
    }
    ASSERT_EQ(::chmod(folder.c_str(), c.folder_mode), 0);

    const int status =
        run_in_child([&] { return PreferenceFile(path).write_value("compiler", "command", "\"new\""); },
                     /*unprivileged=*/true);
    ::chmod(folder.c_str(), 0755);
    if (c.written) {
      EXPECT_TRUE(returned_true(status)) << status;
      EXPECT_EQ(read_file(path), *updater::ini_edit(SAMPLE, "compiler", "command", "\"new\""));
    } else {
      EXPECT_TRUE(returned_false(status)) << status;
      EXPECT_EQ(read_file(path), SAMPLE);
    }
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename().string());
    EXPECT_EQ(names, std::set<std::string>{"prefs.ini"});
  }
}

// A file size limit stops the new file half way: the write fails (the
// process is not killed by SIGXFSZ), and the old file stays.
TEST(PreferenceFileFault, FileSizeLimitFailsTheWriteHalfWay) {
  TempDir dir;
  const std::string path = dir.file("prefs.ini");
  std::string big = SAMPLE + "\r\n[filler]\r\n";
  while (big.size() < 64 * 1024) big += "line" + std::to_string(big.size()) + "=some filler text\r\n";
  write_file(path, big);

  const int status = run_in_child([&] {
    const rlimit limit{16 * 1024, 16 * 1024};
    if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) return true;
    const bool written = PreferenceFile(path).write_value("compiler", "command", "\"new\"");
    struct sigaction now {};
    ::sigaction(SIGXFSZ, nullptr, &now);
    return written || now.sa_handler != SIG_DFL;  // the signal's handling is restored after
  });
  EXPECT_TRUE(returned_false(status)) << "wait status " << status;
  EXPECT_EQ(read_file(path), big);
  EXPECT_EQ(dir.names(), std::set<std::string>{"prefs.ini"});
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

TEST(PreferenceFileFault, FailedFlushOrRenameLeavesTheOldFile) {
  const struct {
    const char* name;
    FileCalls calls;
  } cases[] = {
      {"flush_of_new_file_fails", {fsync_fails, FileCalls::system().rename}},
      {"rename_fails", {::fsync, rename_fails}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string path = dir.file("prefs.ini");
    write_file(path, SAMPLE);
    EXPECT_FALSE(updater::posix::write_file_value(path, "compiler", "command", "\"new\"", c.calls));
    EXPECT_EQ(read_file(path), SAMPLE);
    EXPECT_EQ(dir.names(), std::set<std::string>{"prefs.ini"});
    // Creating a file fails the same way and creates nothing.
    EXPECT_FALSE(updater::posix::write_file_value(dir.file("new.ini"), "compiler", "command", "v", c.calls));
    EXPECT_EQ(dir.names(), std::set<std::string>{"prefs.ini"});
  }
}

// The folder is flushed after the rename: its failure is reported, though the
// new file is already in place.
TEST(PreferenceFileFault, FailedFolderFlushIsReported) {
  TempDir dir;
  const std::string path = dir.file("prefs.ini");
  write_file(path, SAMPLE);
  EXPECT_FALSE(updater::posix::write_file_value(path, "compiler", "command", "\"new\"",
                                                {fsync_fails_on_folder, FileCalls::system().rename}));
  EXPECT_EQ(read_file(path), *updater::ini_edit(SAMPLE, "compiler", "command", "\"new\""));
  EXPECT_EQ(dir.names(), std::set<std::string>{"prefs.ini"});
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
  TempDir dir;
  const std::string path = dir.file("prefs.ini");
  created_meanwhile = path;
  EXPECT_TRUE(updater::posix::write_file_value(path, "compiler", "command", "v",
                                               {::fsync, rename_after_another_creates}));
  EXPECT_EQ(read_file(path), "[editor]\nx=1\n[compiler]\ncommand=v\n");
  EXPECT_EQ(dir.names(), std::set<std::string>{"prefs.ini"});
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
  TempDir dir;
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
      return updater::posix::write_file_value(path, "compiler", "command", "\"a\"",
                                              {m.fsync, FileCalls::system().rename});
    });
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
    EXPECT_TRUE(read_file(path) == m.expected);
  }

  write_file(path, old_text);
  for (int round = 0; round < 12; ++round) {
    SCOPED_TRACE(round);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      for (;;) {
        PreferenceFile(path).write_value("compiler", "command", "\"a\"");
        PreferenceFile(path).write_value("compiler", "command", "\"bb\"");
      }
    }
    ::usleep(static_cast<useconds_t>(round * 2500));
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    const std::string now = read_file(path);
    EXPECT_TRUE(now == old_text || now == with_a || now == with_b) << "size " << now.size();
  }
  // What a killed writer leaves are its own temporary files; the file itself
  // can still be written.
  EXPECT_TRUE(PreferenceFile(path).write_value("compiler", "command", "\"a\""));
  EXPECT_TRUE(read_file(path) == with_a);
}

// Writers in several processes, each its own key, all at once: the lock over
// the whole read-modify-write keeps every write.
TEST(PreferenceFileConcurrency, ConcurrentWritersLoseNoWrite) {
  TempDir dir;
  const std::string path = dir.file("prefs.ini");
  write_file(path, SAMPLE);
  constexpr int WRITERS = 4;
  constexpr int WRITES = 25;
  std::vector<pid_t> children;
  for (int w = 0; w < WRITERS; ++w) {
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      bool all = true;
      for (int i = 0; i < WRITES; ++i) {
        all &= PreferenceFile(path).write_value("compiler", "key" + std::to_string(w),
                                                std::to_string(w) + "-" + std::to_string(i));
      }
      ::_exit(all ? 0 : 1);
    }
    children.push_back(pid);
  }
  for (pid_t pid : children) {
    int status = 0;
    ::waitpid(pid, &status, 0);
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
