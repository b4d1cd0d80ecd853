// The file changing under the write, each change made at the one moment
// that its guard is for, without a clock: the write's own calls (FileCalls)
// or a stop at one of its system calls (traced_child.h) give the moment.
// - A symbolic link swapped between the open and the walk of the link: the
//   write starts again on the file the link names now.
// - A mapped file (over 64 KiB) cut by another program: a read hit by it
//   reads no value; a write hit by it between its scan and the copy of the
//   bytes into the new file reads the file again and edits it as cut.
// - A save of the same size whose times read as those of the file read
//   (within the clock's tick, a file system's whole seconds, a file server's
//   clock): the bytes tell, and the save is kept.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <time.h>
#include <unistd.h>

#include <optional>
#include <ostream>
#include <set>
#include <string>

#include "ini_text.h"
#include "scratch_mount.h"
#include "write_fixture.h"

namespace {

using namespace preference_testing;
using test_support::ScratchMount;
using test_support::SystemCall;
using test_support::TracedChild;

// --- A link swapped between the open and its walk ---------------------------

// prefs.ini is a link to a.ini when the write opens it, and a link to b.ini
// from the moment the open has returned: the write must edit b.ini, the file
// the path names, and leave a.ini as it was, whether it would replace a.ini
// or, a.ini having a second name, rewrite it in place.
TEST(PreferenceWriteChanged, LinkSwappedAfterTheOpenWritesTheFileItNamesNow) {
  if (const std::string why = why_a_child_cannot_be_traced(); !why.empty()) GTEST_SKIP() << why;
  const std::string a_text = settings_of_size(COPIED_SIZE, "a");
  const std::string b_text = settings_of_size(COPIED_SIZE, "b");
  for (const bool a_has_a_second_name : {false, true}) {
    SCOPED_TRACE(a_has_a_second_name ? "a.ini rewritten in place" : "a.ini replaced");
    TempFolder dir;
    const std::string path = dir.file("prefs.ini");
    write_file(dir.file("a.ini"), a_text);
    write_file(dir.file("b.ini"), b_text);
    if (a_has_a_second_name) {
      ASSERT_EQ(::link(dir.file("a.ini").c_str(), dir.file("a2.ini").c_str()), 0);
    }
    ASSERT_EQ(::symlink("a.ini", path.c_str()), 0);

    std::optional<TracedChild> writer = TracedChild::start(
        [&] { return updater::posix::write_file_value(path, "compiler", "command", "\"new\""); });
    ASSERT_TRUE(writer);
    // The open for writing, returned.
    ASSERT_TRUE(writer->run_to([&](const SystemCall& call) {
      return !call.entry && call.number == SYS_openat && call.result >= 0 &&
             (call.args[2] & O_ACCMODE) == O_RDWR && writer->text_at(call.args[1]) == path;
    }));
    ASSERT_EQ(::symlink("b.ini", dir.file("swap").c_str()), 0);
    ASSERT_EQ(::rename(dir.file("swap").c_str(), path.c_str()), 0);
    const int status = writer->finish();

    EXPECT_TRUE(returned_true(status)) << "wait status " << status;
    EXPECT_TRUE(read_file(dir.file("b.ini")) == *updater::ini_edit(b_text, "compiler", "command", "\"new\""))
        << "b.ini's command: " << updater::ini_read(read_file(dir.file("b.ini")), "compiler", "command");
    EXPECT_TRUE(read_file(dir.file("a.ini")) == a_text)
        << "a.ini's command: " << updater::ini_read(read_file(dir.file("a.ini")), "compiler", "command");
    EXPECT_EQ(fs::read_symlink(path).string(), "b.ini");
  }
}

// --- A mapped file cut ----------------------------------------------------------

// A value of many pages in a mapped file, which another program cuts to 30
// bytes (within the value) once the reader has scanned the file and before
// it copies the value out of the mapping: the copy finds the first page as
// the file's 30 bytes and zeros, the others gone (SIGBUS). The read gives no
// value rather than the zeros that the mapping reads as once its pages are
// gone. The moment is the copy's allocation: a value of more than 32 MiB
// gets memory of its own (mmap) from any allocator.
TEST(PreferenceReadChanged, FileCutBetweenTheScanAndTheCopyOfAValueReadsAsNoValue) {
  if (const std::string why = why_a_child_cannot_be_traced(); !why.empty()) GTEST_SKIP() << why;
  constexpr std::size_t VALUE_SIZE = 33u << 20;
  TempFolder dir;
  const std::string path = dir.file("prefs.ini");
  write_file(path, "[compiler]\r\ncommand=\"" + std::string(VALUE_SIZE, 'x') + "\"\r\n");

  std::optional<TracedChild> reader = TracedChild::start(
      [&] { return updater::posix::read_file_value(path, "compiler", "command").empty(); });
  ASSERT_TRUE(reader);
  bool mapped = false;
  ASSERT_TRUE(reader->run_to([&](const SystemCall& call) {
    if (!call.entry || call.number != SYS_mmap) return false;
    const bool of_a_file = static_cast<int>(call.args[4]) >= 0;
    mapped |= of_a_file && (call.args[3] & MAP_SHARED);
    return mapped && !of_a_file && call.args[1] >= VALUE_SIZE;
  }));
  ASSERT_EQ(::truncate(path.c_str(), 30), 0);
  const int status = reader->finish();
  EXPECT_TRUE(returned_true(status)) << "wait status " << status;
}

// Another program saves the mapped file in place, shorter, when the write
// has planned its edit and starts to write the new file from the mapping
// (the first write of the new file's bytes): the write reads the file
// again, and the file ends as that save with the value.
std::string cut_path;
const std::string SHORTER_SAVE = "[compiler]\r\ncommand=\"ide\"\r\nrunprototype=\"ide run\"\r\n";
ssize_t write_after_a_cut(int fd, const iovec* pieces, int count, off_t offset) {
  if (!cut_path.empty()) {
    write_file(cut_path, SHORTER_SAVE);
    cut_path.clear();
  }
  return ::pwritev(fd, pieces, count, offset);
}

TEST(PreferenceWriteChanged, FileCutBetweenTheScanAndTheCopyIsReadAgain) {
  TempFolder dir;
  const std::string path = dir.file("prefs.ini");
  write_file(path, settings_of_size(MAPPED_SIZE));
  FileCalls calls = FileCalls::system();
  calls.pwritev = write_after_a_cut;
  cut_path = path;
  updater::WriteError cause;
  EXPECT_TRUE(updater::posix::write_file_value(path, "compiler", "command", "\"new\"", calls, {}, &cause))
      << cause.call << " " << cause.error;
  EXPECT_TRUE(cut_path.empty()) << "the save was made";
  EXPECT_EQ(read_file(path), *updater::ini_edit(SHORTER_SAVE, "compiler", "command", "\"new\""));
  EXPECT_EQ(dir.names(), std::set<std::string>{"prefs.ini"});
}

// --- A save of the same size whose times tell nothing -------------------------

// Where the file's times come from.
enum class Times {
  // This machine's file system, stamped with a time its coarse clock has not
  // passed yet when the write reads the file (a finer time than its tick).
  local_not_yet_passed,
  // Whole seconds (no nanoseconds), set with futimens.
  whole_seconds,
  // A file system that may take its times from another clock (a server's),
  // which the write does not know as this kernel's own: ramfs stands in.
  server,
  // ext2 with 128-byte inodes: whole seconds, the kernel's own.
  ext2,
};
enum class When { after_the_rename, before_the_rename };
struct SameSizeSave {
  const char* name;
  Times times;
  When when;
  std::size_t size;
};
void PrintTo(const SameSizeSave& c, std::ostream* os) { *os << c.name; }

const SameSizeSave SAME_SIZE_SAVES[] = {
    {"local_time_not_yet_passed_copied", Times::local_not_yet_passed, When::after_the_rename, COPIED_SIZE},
    {"local_time_not_yet_passed_mapped", Times::local_not_yet_passed, When::after_the_rename, MAPPED_SIZE},
    {"whole_seconds_copied", Times::whole_seconds, When::after_the_rename, COPIED_SIZE},
    {"whole_seconds_mapped", Times::whole_seconds, When::after_the_rename, MAPPED_SIZE},
    {"server_times_copied", Times::server, When::after_the_rename, COPIED_SIZE},
    {"server_times_mapped", Times::server, When::after_the_rename, MAPPED_SIZE},
    {"ext2_after_the_rename_copied", Times::ext2, When::after_the_rename, COPIED_SIZE},
    {"ext2_after_the_rename_mapped", Times::ext2, When::after_the_rename, MAPPED_SIZE},
    {"ext2_before_the_rename_copied", Times::ext2, When::before_the_rename, COPIED_SIZE},
    {"ext2_before_the_rename_mapped", Times::ext2, When::before_the_rename, MAPPED_SIZE},
};

// The save, made by a writer that saves in place through a descriptor opened
// before the write: at the new file's flush (before the rename) or at the
// folder's (after it, into the file just replaced).
struct Save {
  int fd = -1;
  std::string bytes;
  When when = When::after_the_rename;
  std::optional<timespec> time;     // set back afterwards, as the file had it
  struct stat read_as {};           // the file before the write
  bool times_told_nothing = false;  // its times read as before, after the save
};
Save save;

int fsync_with_a_save(int fd) {
  if (save.fd >= 0 && is_folder(fd) == (save.when == When::after_the_rename)) {
    const bool saved =
        ::pwrite(save.fd, save.bytes.data(), save.bytes.size(), 0) == static_cast<ssize_t>(save.bytes.size());
    if (save.time) {
      const timespec times[2] = {{0, UTIME_OMIT}, *save.time};
      ::futimens(save.fd, times);
    }
    struct stat now {};
    save.times_told_nothing =
        saved && ::fstat(save.fd, &now) == 0 && now.st_size == save.read_as.st_size &&
        now.st_mtim.tv_sec == save.read_as.st_mtim.tv_sec &&
        now.st_mtim.tv_nsec == save.read_as.st_mtim.tv_nsec &&
        (save.when == When::after_the_rename || (now.st_ctim.tv_sec == save.read_as.st_ctim.tv_sec &&
                                                 now.st_ctim.tv_nsec == save.read_as.st_ctim.tv_nsec));
    ::close(save.fd);
    save.fd = -1;
  }
  return ::fsync(fd);
}

timespec clock_now(clockid_t clock) {
  timespec now{};
  ::clock_gettime(clock, &now);
  return now;
}

// The file's modification time for the case, set before the write reads it.
std::optional<timespec> time_for(Times times) {
  switch (times) {
    case Times::local_not_yet_passed:
      return timespec{clock_now(CLOCK_REALTIME).tv_sec + 1, 123456789};
    case Times::whole_seconds:
      return timespec{clock_now(CLOCK_REALTIME_COARSE).tv_sec, 0};
    case Times::server: {
      // Just past: within any server's tick, long past this kernel's.
      timespec t = clock_now(CLOCK_REALTIME_COARSE);
      t.tv_nsec -= 1'000'000;
      if (t.tv_nsec < 0) t.tv_nsec += 1'000'000'000, t.tv_sec -= 1;
      if (t.tv_nsec == 0) t.tv_nsec = 1;
      return t;
    }
    case Times::ext2:
      return std::nullopt;
  }
  return std::nullopt;
}

class PreferenceWriteSameSizeSave : public testing::TestWithParam<SameSizeSave> {};

// The file ends as the save with the value, never as the file first read
// with it; nothing else is left. On ext2 the save must fall in the second of
// the file's times, which it does but for a few milliseconds in a second:
// up to 5 tries, until one did.
TEST_P(PreferenceWriteSameSizeSave, IsToldByItsBytesAndKept) {
  const SameSizeSave& c = GetParam();
  TempFolder top;
  std::string folder = top.file("ide");
  ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
  std::optional<ScratchMount> disk;
  if (c.times == Times::server || c.times == Times::ext2) {
    std::string why_not;
    disk = ScratchMount::mount(c.times == Times::ext2 ? ScratchMount::Kind::ext2 : ScratchMount::Kind::ramfs,
                               folder, 2048, why_not, top.file("ext2.img"));
    if (!disk) GTEST_SKIP() << why_not;
    folder += "/ide";
    ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
  }
  const std::string path = folder + "/prefs.ini";
  const std::string text = settings_of_size(c.size, "a");
  const std::string saved = settings_of_size(c.size, "b");
  ASSERT_EQ(saved.size(), text.size());
  for (int attempt = 0; attempt < 5; ++attempt) {
    write_file(path, text);
    save = Save{};
    save.time = time_for(c.times);
    if (save.time) {
      const timespec times[2] = {{0, UTIME_OMIT}, *save.time};
      ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    }
    ASSERT_EQ(::stat(path.c_str(), &save.read_as), 0);
    save.fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(save.fd, 0);
    save.bytes = saved;
    save.when = c.when;
    EXPECT_TRUE(updater::posix::write_file_value(path, "compiler", "command", "\"new\"",
                                                 calls_with(fsync_with_a_save)));
    EXPECT_EQ(save.fd, -1) << "the save was made";
    if (save.fd >= 0) ::close(save.fd);
    EXPECT_TRUE(read_file(path) == *updater::ini_edit(saved, "compiler", "command", "\"new\""))
        << "the file holds the save's mark " << updater::ini_read(read_file(path), "editor", "mark");
    EXPECT_EQ(TempFolder::names_in(folder), std::set<std::string>{"prefs.ini"});
    if (save.times_told_nothing) break;
  }
  EXPECT_TRUE(save.times_told_nothing) << "each try's save had other times than the file read";
}

INSTANTIATE_TEST_SUITE_P(Cases, PreferenceWriteSameSizeSave, testing::ValuesIn(SAME_SIZE_SAVES),
                         [](const testing::TestParamInfo<SameSizeSave>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
