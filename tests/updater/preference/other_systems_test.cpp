// The write's paths that this machine takes only when another kernel or file
// system makes it: the kernel refuses the calls those refuse (a seccomp
// filter, refused_calls.h) or the test mounts such a file system
// (scratch_mount.h), and the write runs as users run it:
// - the new file's name for an ordinary user: linked through its descriptor
//   (this kernel), through its name in /proc (kernels before 6.10 refuse the
//   first), or named from the start (such a kernel without /proc);
// - a missing file created without RENAME_NOREPLACE (a hard link instead);
// - a rewrite in place that grows the file where nothing reserves room
//   (fallocate refused, or ext2): the bytes past the old end go first, and a
//   file size limit or a full disk stops the write with the file as it was.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <functional>
#include <ostream>
#include <set>
#include <string>

#include "ini_cases.h"
#include "ini_text.h"
#include "scratch_mount.h"
#include "write_fixture.h"

namespace {

using namespace preference_testing;
using test_support::drop_to_unprivileged;
using test_support::refuse_calls;
using test_support::RefusedCall;
using test_support::ScratchMount;
using updater::WriteError;

// In a child of root: a mount namespace of its own without /proc, as a
// container or chroot without it. False where it cannot be made.
bool hide_proc() {
  return ::unshare(CLONE_NEWNS) == 0 && ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
         ::umount2("/proc", MNT_DETACH) == 0 && ::access("/proc/self/fd", F_OK) != 0;
}

// --- The new file's name ---------------------------------------------------

struct Kernel {
  const char* name;
  bool refuses_link_by_descriptor;  // LINK_BY_DESCRIPTOR_REFUSED
  bool without_proc;
};

void PrintTo(const Kernel& k, std::ostream* os) { *os << k.name; }

class OrdinaryUserWrite : public testing::TestWithParam<Kernel> {};

// The edit table, each case written by an ordinary user on a file and in a
// folder of their own, in a child process: the file exactly as expected,
// the user's, and no other name left.
TEST_P(OrdinaryUserWrite, FollowsTheEditTableOnFilesOfTheirOwn) {
  const Kernel& k = GetParam();
  if (k.refuses_link_by_descriptor) {
    if (const std::string why = why_calls_cannot_be_refused(); !why.empty()) GTEST_SKIP() << why;
  }
  if (k.without_proc && ::geteuid() != 0) GTEST_SKIP() << "needs root to take /proc away in a namespace";
  for (const EditCase& c : edit_cases()) {
    SCOPED_TRACE(c.name);
    TempFolder top;
    ASSERT_EQ(::chmod(top.path().c_str(), 0755), 0);
    const std::string folder = top.file("home");
    const std::string path = folder + "/prefs.ini";
    ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
    if (c.file_exists) write_file(path, c.file);
    if (::geteuid() == 0) {
      ASSERT_EQ(::chown(folder.c_str(), unprivileged_uid(), unprivileged_gid()), 0);
      if (c.file_exists) {
        ASSERT_EQ(::chown(path.c_str(), unprivileged_uid(), unprivileged_gid()), 0);
      }
    }
    const int status = run_in_child([&] {
      if (k.without_proc && !hide_proc()) std::_Exit(4);
      if (k.refuses_link_by_descriptor && !refuse_calls({test_support::LINK_BY_DESCRIPTOR_REFUSED}))
        std::_Exit(5);
      return drop_to_unprivileged() && updater::posix::write_file_value(path, c.section, c.key, c.value);
    });
    ASSERT_TRUE(returned_true(status)) << "wait status " << status;
    EXPECT_EQ(read_file(path), c.expected);
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, ::geteuid() == 0 ? unprivileged_uid() : ::geteuid());
    EXPECT_EQ(TempFolder::names_in(folder), std::set<std::string>{"prefs.ini"});
  }
}

INSTANTIATE_TEST_SUITE_P(Kernels, OrdinaryUserWrite,
                         testing::Values(Kernel{"ThisKernelLinksTheDescriptor", false, false},
                                         Kernel{"KernelBefore610LinksItsNameInProc", true, false},
                                         Kernel{"KernelBefore610WithoutProcNamesTheFileAtOnce", true, true}),
                         [](const testing::TestParamInfo<Kernel>& info) {
                           return std::string(info.param.name);
                         });

// --- A rename that never replaces, without RENAME_NOREPLACE ------------------

// Another process creates the file just before the write's rename (it names
// the path at the first call).
std::string create_before_rename;
const std::string CREATED_MEANWHILE = "[editor]\nx=1\n";
int rename_after_another_creates(int dir_fd, const char* from, const char* to, bool replace) {
  if (!replace && !create_before_rename.empty()) {
    write_file(create_before_rename, CREATED_MEANWHILE);
    create_before_rename.clear();
  }
  return FileCalls::system().rename(dir_fd, from, to, replace);
}

// A missing file is created by a hard link of the new file and the removal of
// its temporary name where the flag is refused; a file another process
// created meanwhile is edited, not replaced; no temporary name is left.
TEST(PreferenceWriteWithoutNoReplace, CreatesTheFileAndEditsOneCreatedMeanwhile) {
  if (const std::string why = why_calls_cannot_be_refused(); !why.empty()) GTEST_SKIP() << why;
  const struct {
    const char* name;
    int error;
  } refusals[] = {{"file_system_without_the_flag", EINVAL}, {"kernel_without_renameat2", ENOSYS}};
  for (const auto& refusal : refusals) {
    for (const bool meanwhile : {false, true}) {
      SCOPED_TRACE(std::string(refusal.name) + (meanwhile ? ", created meanwhile" : ""));
      TempFolder dir;
      const std::string path = dir.file("prefs.ini");
      RefusedCall refused = test_support::NO_RENAME_NOREPLACE;
      refused.error = refusal.error;
      const int status = run_in_child([&] {
        if (!refuse_calls({refused})) std::_Exit(4);
        create_before_rename = meanwhile ? path : "";
        return updater::posix::write_file_value(path, "compiler", "command", "v",
                                                calls_with(::fsync, rename_after_another_creates));
      });
      EXPECT_TRUE(returned_true(status)) << "wait status " << status;
      EXPECT_EQ(read_file(path),
                *updater::ini_edit(meanwhile ? CREATED_MEANWHILE : "", "compiler", "command", "v"));
      EXPECT_EQ(dir.names(), std::set<std::string>{"prefs.ini"});
    }
  }
}

// --- A rewrite in place without fallocate ----------------------------------

// A file with a second name (so written in place) whose value grows by far
// more than a page.
const std::string OLD_TEXT = settings_of_size(COPIED_SIZE);
const std::string GROWN_VALUE = "\"" + std::string(6000, 'x') + "\"";

enum class NoReservation { refused, ext2 };
// A limit that the growth meets after its first bytes: a file size limit,
// or a disk with room for 3 KiB of it.
enum class Limit { none, file_size, disk_room };
struct GrowCase {
  const char* name;
  NoReservation how;
  Limit limit;
  WriteError cause;  // none: the value is stored
};
const GrowCase GROW_CASES[] = {
    {"fallocate_refused_grows", NoReservation::refused, Limit::none, {}},
    {"fallocate_refused_past_a_file_size_limit", NoReservation::refused, Limit::file_size, {"write", EFBIG}},
    {"ext2_grows", NoReservation::ext2, Limit::none, {}},
    {"ext2_with_room_for_part_of_the_growth", NoReservation::ext2, Limit::disk_room, {"write", ENOSPC}},
};

// The file is the edit, written in place (same inode, the other name the
// same), or, when the write fails, exactly the file it was: its bytes and
// its size, whatever the growth had written past the old end.
void PrintTo(const GrowCase& c, std::ostream* os) { *os << c.name; }

class PreferenceWriteWithoutFallocate : public testing::TestWithParam<GrowCase> {};

TEST_P(PreferenceWriteWithoutFallocate, GrowsInPlaceOrLeavesTheFileAsItWas) {
  const GrowCase& c = GetParam();
  TempFolder top;
  std::string folder = top.path().string();
  std::optional<ScratchMount> disk;
  if (c.how == NoReservation::ext2) {
    std::string why_not;
    folder = top.file("disk");
    ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
    disk = ScratchMount::mount(ScratchMount::Kind::ext2, folder, 1024, why_not, top.file("ext2.img"));
    if (!disk) GTEST_SKIP() << why_not;
  } else if (const std::string why = why_calls_cannot_be_refused(); !why.empty()) {
    GTEST_SKIP() << why;
  }
  const std::string path = folder + "/prefs.ini";
  write_file(path, OLD_TEXT);
  ASSERT_EQ(::link(path.c_str(), (folder + "/other.ini").c_str()), 0);
  if (c.limit == Limit::disk_room) {
    fill_up(folder);
    struct stat filler {};
    ASSERT_EQ(::stat((folder + "/filler").c_str(), &filler), 0);
    ASSERT_EQ(::truncate((folder + "/filler").c_str(), filler.st_size - 3072), 0);
  }
  const FileIdentity before = identity(path);

  const int status = run_in_child([&] {
    if (c.how == NoReservation::refused && !refuse_calls({test_support::NO_FALLOCATE})) std::_Exit(4);
    if (c.limit == Limit::file_size) {
      const rlim_t limit = OLD_TEXT.size() + 100;
      const rlimit size_limit{limit, limit};
      if (::setrlimit(RLIMIT_FSIZE, &size_limit) != 0) std::_Exit(5);
    }
    WriteError cause;
    const bool stored = updater::posix::write_file_value(path, "compiler", "command", GROWN_VALUE,
                                                         FileCalls::system(), {}, &cause);
    return stored ? c.cause == WriteError{} : cause == c.cause;
  });
  EXPECT_TRUE(returned_true(status)) << "wait status " << status;
  const std::string expected =
      c.cause == WriteError{} ? *updater::ini_edit(OLD_TEXT, "compiler", "command", GROWN_VALUE) : OLD_TEXT;
  EXPECT_TRUE(read_file(path) == expected) << "size " << read_file(path).size();
  EXPECT_TRUE(read_file(folder + "/other.ini") == expected);
  EXPECT_EQ(identity(path), before) << "written in place";
}

INSTANTIATE_TEST_SUITE_P(Cases, PreferenceWriteWithoutFallocate, testing::ValuesIn(GROW_CASES),
                         [](const testing::TestParamInfo<GrowCase>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
