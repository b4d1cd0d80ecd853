// The Windows build's preference write under Wine, on real faults: a full
// disk, a disk with room for the copy but not for its rewrite, a file past
// the size limit, concurrent runs with a reader (also under two Wine prefixes,
// which share no lock but the folder's), an editor saving in place during a
// run (also one whose save is caught half done, one that lands before the
// last look, and one that saves again after every read), kills during a large
// write, at the replace and during a write in place, a run killed holding the
// lock, files that cannot be replaced (a hard-linked file, a folder that may
// not be written, another user's file) or may not be written (read-only),
// files other programs hold open, paths that cannot be made full, and the
// copies of killed runs beside files that only look like copies. Also: on a
// plain disk a write gives exactly the bytes of the profile write in place,
// keeps the file's attributes, owner and DACL, and the programs ask nothing
// of Wine.
//
// The runs are of tarnwick_e2e (its preference file is prefs_win32.ini in its
// working folder), write_tool (write_tool.cpp) and hold_file (hold_file.cpp).
#include <fcntl.h>
#include <linux/fs.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <random>
#include <thread>

#include "e2e_cases.h"
#include "found_keys.h"
#include "ini_text.h"
#include "wine_run.h"

namespace updater::e2e {
namespace {

namespace fs = std::filesystem;
using windows_tests::Outcome;
using windows_tests::run_under_wine;
using windows_tests::RunOptions;
using windows_tests::WineProcess;

const std::string WINDOWS_HEADER_PATH = ".FBIde ini file : '.\\prefs_win32.ini'";

void write_bytes(const fs::path& path, std::string_view bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc).write(bytes.data(), std::streamsize(bytes.size()));
}

Outcome tarnwick(const fs::path& folder, const std::vector<std::string>& args) {
  RunOptions options;
  options.folder = folder;
  return run_under_wine(TARNWICK_E2E_EXE, args, options);
}

Outcome tool(const fs::path& folder, const std::vector<std::string>& args) {
  RunOptions options;
  options.folder = folder;
  return run_under_wine(TARNWICK_WRITE_TOOL, args, options);
}

// The one line a write_tool run printed (its standard output is in text
// mode: the line ends with CR LF).
// The n-th line of a tool's output, without its line end.
std::string output_line(const Outcome& outcome, int n) {
  std::string_view rest = outcome.out;
  for (; n > 0 && rest.find('\n') != std::string_view::npos; --n) rest.remove_prefix(rest.find('\n') + 1);
  if (n > 0) return {};
  std::string line(rest.substr(0, rest.find('\n')));
  while (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}
// What the tool said: "stored", "failed", ...
std::string said(const Outcome& outcome) { return output_line(outcome, 0); }
// Why a write failed: "<call> <Windows error code>".
std::string cause(const Outcome& outcome) { return output_line(outcome, 1); }

// The copies a write makes beside the file, left in the folder.
std::set<std::string> copies_in(const fs::path& folder) {
  std::set<std::string> copies;
  for (const auto& name : file_names(folder))
    if (name.find(".tarnwick-") != std::string::npos) copies.insert(name);
  return copies;
}

// Each line with CR LF and no blank line: the form the profile write gives
// every file, so that the other lines come out of a write byte for byte.
std::string normalised_prefs(std::string_view command, std::string_view run) {
  return lines({"; FBIde preference file", "[general]", "language=english", "[compiler]",
                "command=" + std::string(command), "runprototype=" + std::string(run), "autosave=1",
                "[recent]", R"(file1=C:\Projects\hello.bas)"});
}

// The stored form of a compile command "<$fbc> <options> <$file>" and of a
// run command "<$file> <$param> <options>".
std::string stored_compile(std::string_view options) {
  return R"("\"<$fbc>\" )" + std::string(options) + R"( \"<$file>\"")";
}
std::string stored_run(std::string_view options) {
  return R"("\"<$file>\" <$param> )" + std::string(options) + "\"";
}

// The line of key in file ("key=..."), without its line end; empty when none.
std::string key_line(std::string_view file, std::string_view key) {
  const std::string start = "\n" + std::string(key) + "=";
  const auto at = ("\n" + std::string(file)).find(start);
  if (at == std::string::npos) return {};
  const auto end = file.find("\r\n", at);
  return std::string(file.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at));
}

// The file with the lines of command and runprototype replaced.
std::string with_lines(std::string file, std::string_view command_line, std::string_view run_line) {
  for (const auto& [key, line] : {std::pair{"command", command_line}, std::pair{"runprototype", run_line}}) {
    const std::string old = key_line(file, key);
    file.replace(file.find(old), old.size(), line);
  }
  return file;
}

// --- A small disk ------------------------------------------------------------------

// A tmpfs of 64 KiB mounted on a folder of its own, filled with a filler
// file; needs the privilege to mount.
class SmallDisk {
 public:
  SmallDisk() : where_(folder_.path() / "w") {
    fs::create_directory(where_);
    if (::mount("tmpfs", where_.c_str(), "tmpfs", 0, "size=64k,mode=0755") != 0) error_ = errno;
  }
  ~SmallDisk() {
    if (mounted()) ::umount2(where_.c_str(), MNT_DETACH);
  }
  bool mounted() const { return error_ == 0; }
  std::string why_not() const { return std::strerror(error_); }
  const fs::path& path() const { return where_; }

  // Fills the disk with filler bytes, then frees free_pages pages of it.
  void fill(int free_pages) {
    const int fd = ::open((where_ / "filler").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    const std::string block(4096, 'f');
    while (::write(fd, block.data(), block.size()) > 0) {
    }
    while (::write(fd, "f", 1) > 0) {
    }
    const off_t size = ::lseek(fd, 0, SEEK_END);
    ASSERT_EQ(::ftruncate(fd, std::max<off_t>(0, size - 4096 * free_pages)), 0);
    ::close(fd);
  }

 private:
  TempFolder folder_;
  fs::path where_;
  int error_ = 0;
};

// Sets or clears the immutable flag of a folder: no name in it may be made,
// removed or renamed, while the files in it may still be written. False where
// the file system or the privileges do not allow it.
bool set_immutable(const fs::path& folder, bool on) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY);
  if (fd < 0) return false;
  int flags = 0;
  bool done = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
  flags = on ? flags | FS_IMMUTABLE_FL : flags & ~FS_IMMUTABLE_FL;
  done = done && ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
  ::close(fd);
  return done;
}

class ImmutableFolder {
 public:
  explicit ImmutableFolder(fs::path folder)
      : folder_(std::move(folder)), set_(set_immutable(folder_, true)) {}
  ~ImmutableFolder() {
    if (set_) set_immutable(folder_, false);
  }
  bool set() const { return set_; }

 private:
  fs::path folder_;
  bool set_;
};

// The preference file of the full-disk fault: 4072 bytes with CR LF line ends,
// sections after [compiler]; the long command below makes it grow past 4096.
std::string file_of_4072_bytes() {
  std::string file = normalised_prefs(STORED_COMMAND, STORED_RUN);
  for (int i = 2; file.size() < 4072 - 40; ++i)
    file += "file" + std::to_string(i) + "=C:\\Projects\\old.bas\r\n";
  file += "[last]\r\nnote=";
  file += std::string(4072 - file.size() - 2, 'x') + "\r\n";
  return file;
}
const std::string LONG_COMMAND =
    R"(<$fbc> -w all -exx -g -O 2 -v -Wl --stack=8388608 -i C:\FreeBASIC\inc <$file>)";
const std::string LONG_COMMAND_SHOWN =
    R"(\"<$fbc>\" -w all -exx -g -O 2 -v -Wl --stack=8388608 -i C:\\FreeBASIC\\inc \"<$file>\")";

struct DiskCase {
  std::string name;
  int free_pages;         // pages left free after the filler
  bool folder_read_only;  // the file's folder may not be written: in place
};
void PrintTo(const DiskCase& c, std::ostream* os) { *os << c.name; }

class WindowsFullDisk : public ::testing::TestWithParam<DiskCase> {};

TEST_P(WindowsFullDisk, WriteFailsAndLeavesTheFileAsItWas) {
  const DiskCase& c = GetParam();
  SmallDisk disk;
  if (!disk.mounted()) GTEST_SKIP() << "mounting a tmpfs is not permitted here (" << disk.why_not() << ")";
  const fs::path folder = disk.path() / "ide";
  fs::create_directory(folder);
  const std::string before = file_of_4072_bytes();
  ASSERT_EQ(before.size(), 4072u);
  write_bytes(folder / INI_NAME, before);
  disk.fill(c.free_pages);
  std::optional<ImmutableFolder> read_only;
  if (c.folder_read_only) {
    read_only.emplace(folder);
    if (!read_only->set()) GTEST_SKIP() << "this tmpfs cannot make a folder immutable";
  }

  struct stat before_write {};
  ASSERT_EQ(::stat((folder / INI_NAME).c_str(), &before_write), 0);

  const auto outcome = tarnwick(folder, {LONG_COMMAND, "<$file> <$param>", "/nopause"});

  // Not a byte written to the file, not even put back: same file, same time
  // of its last change.
  struct stat after_write {};
  ASSERT_EQ(::stat((folder / INI_NAME).c_str(), &after_write), 0);
  EXPECT_EQ(after_write.st_ino, before_write.st_ino);
  EXPECT_EQ(after_write.st_mtim.tv_sec, before_write.st_mtim.tv_sec);
  EXPECT_EQ(after_write.st_mtim.tv_nsec, before_write.st_mtim.tv_nsec);
  EXPECT_TRUE(outcome.exited_with(0)) << outcome.describe();
  EXPECT_TRUE(outcome.out.ends_with(lines({wished_compiler(LONG_COMMAND_SHOWN), ERROR_40}))) << outcome.out;
  EXPECT_EQ(outcome.out.find(UPDATED), std::string::npos);
  EXPECT_EQ(read_file(folder / INI_NAME), before);
  EXPECT_EQ(file_names(folder), std::set<std::string>{INI_NAME}) << "a copy was left";
}

INSTANTIATE_TEST_SUITE_P(Cases, WindowsFullDisk,
                         ::testing::Values(DiskCase{"FullDisk", 0, false},
                                           DiskCase{"RoomForTheCopyOnly", 1, false},
                                           DiskCase{"FullDiskInPlace", 0, true},
                                           DiskCase{"RoomForTheOldSizeInPlace", 1, true}),
                         [](const auto& info) { return info.param.name; });

// --- The bytes of a write --------------------------------------------------------

struct BytesCase {
  std::string name;
  std::string file;
  std::string section, key, value;
};

void PrintTo(const BytesCase& c, std::ostream* os) { *os << c.name; }

class WindowsWriteBytes : public ::testing::TestWithParam<BytesCase> {};

// The write gives the bytes that WritePrivateProfileStringA in place gives on
// a copy of the same file, on the files whose form it normalises.
TEST_P(WindowsWriteBytes, SameAsTheProfileWriteInPlace) {
  const BytesCase& c = GetParam();
  TempFolder mine, theirs;
  write_bytes(mine.path() / INI_NAME, c.file);
  write_bytes(theirs.path() / INI_NAME, c.file);
  const auto stored = tool(mine.path(), {"value", ".\\" + INI_NAME, c.section, c.key, c.value});
  const auto reference = tool(theirs.path(), {"profile", ".\\" + INI_NAME, c.section, c.key, c.value});
  ASSERT_EQ(said(reference), "stored");
  EXPECT_EQ(said(stored), "stored") << stored.err;
  EXPECT_EQ(read_file(mine.path() / INI_NAME), read_file(theirs.path() / INI_NAME));
  EXPECT_EQ(file_names(mine.path()), std::set<std::string>{INI_NAME});
}

INSTANTIATE_TEST_SUITE_P(
    Files, WindowsWriteBytes,
    ::testing::Values(
        BytesCase{"IdeFile", STORED, "compiler", "command", stored_compile("-w all")},
        BytesCase{"SpacesAroundNamesAndValues", "  [compiler]  \r\n  command =  old  \r\n\r\nx = 1\r\n",
                  "compiler", "command", "new"},
        BytesCase{"LineFeedsOnly", "[a]\nb=1\n[compiler]\ncommand=old\n", "compiler", "command", "new"},
        BytesCase{"ByteOrderMark", "\xEF\xBB\xBF[compiler]\r\ncommand=old\r\n", "compiler", "command", "new"},
        BytesCase{"NoFinalLineEnd", "[compiler]\r\ncommand=old\r\nrunprototype=x", "compiler", "runprototype",
                  "y"},
        BytesCase{"NewKeyInSection", "[compiler]\r\ncommand=old\r\n\r\n[other]\r\nk=v\r\n", "compiler",
                  "runprototype", "\"run\""},
        BytesCase{"NewSection", "[general]\r\nlanguage=english\r\n", "compiler", "command", "\"new\""},
        BytesCase{"CommentsAndKeysWithoutValue", "; top\r\n[compiler]\r\n;note=1\r\nflag\r\ncommand=old\r\n",
                  "compiler", "command", "new"},
        BytesCase{"SectionLineWithTrailingText", "[compiler] ; the IDE's\r\ncommand=old\r\n", "compiler",
                  "command", "new"},
        BytesCase{"CarriageReturnsOnly", "[compiler]\rcommand=old\rrunprototype=x\r", "compiler", "command",
                  "new"},
        BytesCase{"BytesOutsideAscii", "[compiler]\r\ncommand=old\r\npath=C:\\D\xE9j\xE0\\\xC4\r\n",
                  "compiler", "command", "n\xE9w"}),
    [](const auto& info) { return info.param.name; });

// A profile write that would change another setting (Wine writes the value
// "x " of "other= x \0" back without its zero byte, and the blank goes when it
// is read again) is refused: the file stays as it was.
TEST(WindowsWriteRefused, WhenAnotherValueWouldChange) {
  TempFolder folder;
  const std::string before = std::string("[compiler]\r\ncommand=old\r\nother= x \0\r\n", 37);
  write_bytes(folder.path() / INI_NAME, before);
  const auto stored = tool(folder.path(), {"value", ".\\" + INI_NAME, "compiler", "command", "new"});
  EXPECT_EQ(said(stored), "failed");
  EXPECT_EQ(cause(stored), "written_as_expected 13");  // ERROR_INVALID_DATA
  EXPECT_EQ(read_file(folder.path() / INI_NAME), before);
  EXPECT_EQ(file_names(folder.path()), std::set<std::string>{INI_NAME});
}

// A profile write that FBIde would read otherwise is refused: a value
// written where FBIde does not read it, or another setting that FBIde would
// read otherwise once the profile write has rewritten its line.
TEST(WindowsWriteRefused, WhereFBIdeWouldReadOtherwise) {
  const struct {
    const char* name;
    std::string file;
  } cases[] = {
      // FBIde reads the later one.
      {"later duplicate section", "[compiler]\r\ncommand=a\r\n[compiler]\r\ncommand=b\r\n"},
      // The profile write drops the blank after "1", which FBIde reads.
      {"white space after another value", "[compiler]\r\ncommand=old\r\nx=1 \r\n"},
      // The profile write makes "[ b ]" "[b]", another group for FBIde.
      {"blanks inside another section's brackets", "[compiler]\r\ncommand=old\r\n[ b ]\r\nk=1\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder folder;
    write_bytes(folder.path() / INI_NAME, c.file);
    const auto stored = tool(folder.path(), {"value", ".\\" + INI_NAME, "compiler", "command", "new"});
    EXPECT_EQ(said(stored), "failed");
    EXPECT_EQ(cause(stored), "written_as_expected 13");  // ERROR_INVALID_DATA
    EXPECT_EQ(read_file(folder.path() / INI_NAME), c.file);
    EXPECT_EQ(file_names(folder.path()), std::set<std::string>{INI_NAME});
  }
}

// A value with a line break is refused by its check before the file is
// looked at; the cause names the check.
TEST(WindowsWriteRefused, ValueWithALineBreakNamesItsCheck) {
  TempFolder folder;
  write_bytes(folder.path() / INI_NAME, STORED);
  const auto stored = tool(folder.path(), {"value", ".\\" + INI_NAME, "compiler", "command", "a\nb"});
  EXPECT_EQ(said(stored), "failed");
  EXPECT_EQ(cause(stored), "storable_value 87");  // ERROR_INVALID_PARAMETER
  EXPECT_EQ(read_file(folder.path() / INI_NAME), STORED);
}

// A path that cannot be made full is refused before any file is opened, and
// the cause is the call that refused it with its own error, never an error an
// earlier call of the process left behind (Wine's start-up leaves
// ERROR_SXS_KEY_NOT_FOUND as the last error).
TEST(WindowsWriteRefused, PathThatCannotBeMadeFullNamesItsCall) {
  struct Case {
    std::string path, cause;
  };
  for (const Case& c : {Case{"", "GetFullPathNameA 123"},  // ERROR_INVALID_NAME
                        Case{std::string(300, 'a') + "\\" + INI_NAME,
                             "GetFullPathNameA 206"}}) {  // ERROR_FILENAME_EXCED_RANGE
    SCOPED_TRACE("path of " + std::to_string(c.path.size()) + " bytes");
    TempFolder folder;
    const auto stored = tool(folder.path(), {"value", c.path, "compiler", "command", "new"});
    EXPECT_EQ(said(stored), "failed") << stored.describe();
    EXPECT_EQ(cause(stored), c.cause);
    EXPECT_TRUE(fs::is_empty(folder.path()));
  }
}

// The same over the end-to-end cases: the file after each run that stores a
// value is the file the profile write in place makes of the same file with
// the same values (the stored lines of the expected file), in the same order.
class WindowsRunBytes : public ::testing::TestWithParam<Case> {};

TEST_P(WindowsRunBytes, SameAsTheProfileWritesInPlace) {
  const Case& c = GetParam();
  TempFolder mine, theirs;
  c.set_up(mine.path());
  c.set_up(theirs.path());
  const auto outcome = tarnwick(mine.path(), c.args);
  EXPECT_TRUE(outcome.exited_with(0)) << outcome.describe();
  for (const char* key : {"command", "runprototype"}) {
    const std::string line = key_line(*c.ini_after, key);
    if (line == key_line(*c.ini, key)) continue;  // not written
    const auto reference = tool(theirs.path(), {"profile", ".\\" + INI_NAME, "compiler", key,
                                                line.substr(std::string_view(key).size() + 1)});
    ASSERT_EQ(said(reference), "stored");
  }
  EXPECT_EQ(read_file(mine.path() / INI_NAME), read_file(theirs.path() / INI_NAME));
  EXPECT_TRUE(copies_in(mine.path()).empty());
}

// The cases whose run stores a value.
std::vector<Case> storing_cases() {
  std::vector<Case> storing;
  for (const Case& c : cases())
    if (c.ini_after && !c.size_limited) storing.push_back(c);
  return storing;
}

INSTANTIATE_TEST_SUITE_P(Cases, WindowsRunBytes, ::testing::ValuesIn(storing_cases()), case_name);

// --- Files past the size limit ---------------------------------------------------

// A file of 4 GiB and a few hundred bytes, whose first bytes are a whole
// preference file: the profile functions would read 4 GiB less, the file
// reads as having no value (error 10) and is never written.
TEST(WindowsLargeFile, PastTheLimitIsNeitherReadNorWritten) {
  TempFolder folder;
  const fs::path file = folder.path() / INI_NAME;
  const std::uint64_t size = (std::uint64_t{4} << 30) + 326;
  write_bytes(file, STORED);
  ASSERT_EQ(::truncate(file.c_str(), off_t(size)), 0);
  struct stat before {};
  ASSERT_EQ(::stat(file.c_str(), &before), 0);

  const auto run = tarnwick(folder.path(), {"<$fbc> <$file>", "/nopause"});
  EXPECT_TRUE(run.out.ends_with(lines({ERROR_10}))) << run.out;
  const auto write = tool(folder.path(), {"value", ".\\" + INI_NAME, "compiler", "command", "x"});
  EXPECT_EQ(said(write), "failed");
  EXPECT_EQ(cause(write), "ReadFile 223");  // ERROR_FILE_TOO_LARGE

  struct stat after {};
  ASSERT_EQ(::stat(file.c_str(), &after), 0);
  EXPECT_EQ(after.st_size, off_t(size));
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
  EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
  std::ifstream in(file, std::ios::binary);
  std::string head(STORED.size(), '\0');
  in.read(head.data(), std::streamsize(head.size()));
  EXPECT_EQ(head, STORED);
  EXPECT_EQ(file_names(folder.path()), std::set<std::string>{INI_NAME});
}

// --- Concurrent runs ------------------------------------------------------------------

// Reads the file over and over until stopped, and checks each read: the whole
// file, every other line as it was, values only of those written, and no
// value back once another has replaced it.
class Reader {
 public:
  Reader(fs::path file, std::string other_lines, std::set<std::string> command_lines)
      : file_(std::move(file)), other_(std::move(other_lines)), commands_(std::move(command_lines)) {
    thread_ = std::thread([this] { loop(); });
  }
  ~Reader() { stop(); }
  void stop() {
    stopping_ = true;
    if (thread_.joinable()) thread_.join();
  }
  int reads() const { return reads_; }
  const std::vector<std::string>& faults() const { return faults_; }

 private:
  void loop() {
    std::string last;
    std::set<std::string> replaced;
    while (!stopping_) {
      const auto bytes = read_file(file_);
      ++reads_;
      if (!bytes) {
        faults_.push_back("no file");
        continue;
      }
      const std::string command = key_line(*bytes, "command");
      if (with_lines(*bytes, "command=", "runprototype=") != other_)
        faults_.push_back("read a torn or changed file:\n" + *bytes);
      else if (!commands_.contains(command))
        faults_.push_back("read a value never written: " + command);
      else if (command != last && replaced.contains(command))
        faults_.push_back("a replaced value came back: " + command);
      if (command != last) replaced.insert(std::exchange(last, command));
      if (faults_.size() > 5) return;
    }
  }

  fs::path file_;
  std::string other_;
  std::set<std::string> commands_;
  std::atomic<bool> stopping_{false};
  std::atomic<int> reads_{0};
  std::vector<std::string> faults_;
  std::thread thread_;
};

// Rounds of runs at once on one file, with a reader: each run started by
// start(index in its round, arguments, folder). Every run stores both values,
// no read finds the file torn, changed elsewhere, gone, or a value back after
// another replaced it, and the file ends with values of the runs.
using StartRun =
    std::function<std::unique_ptr<WineProcess>(int, const std::vector<std::string>&, const fs::path&)>;
void expect_runs_at_once_never_tear_or_lose_the_file(int runs, int rounds, const StartRun& start) {
  TempFolder folder;
  const std::string before = normalised_prefs(STORED_COMMAND, STORED_RUN);
  write_bytes(folder.path() / INI_NAME, before);
  std::set<std::string> command_lines{"command=" + STORED_COMMAND};
  std::set<std::string> run_lines{"runprototype=" + STORED_RUN};
  const auto options = [](int round, int run) {
    return "-r" + std::to_string(round) + "x" + std::to_string(run);
  };
  for (int round = 0; round < rounds; ++round)
    for (int run = 0; run < runs; ++run) {
      command_lines.insert("command=" + stored_compile(options(round, run)));
      run_lines.insert("runprototype=" + stored_run(options(round, run)));
    }
  Reader reader(folder.path() / INI_NAME, with_lines(before, "command=", "runprototype="), command_lines);

  for (int round = 0; round < rounds; ++round) {
    std::vector<std::unique_ptr<WineProcess>> started;
    for (int run = 0; run < runs; ++run)
      started.push_back(start(run,
                              {"<$fbc> " + options(round, run) + " <$file>",
                               "<$file> <$param> " + options(round, run), "/nopause"},
                              folder.path()));
    for (auto& run : started) {
      const auto outcome = run->finish();
      EXPECT_TRUE(outcome.exited_with(0)) << outcome.describe();
      EXPECT_EQ(outcome.out.find(".Error"), std::string::npos) << outcome.out;
    }
  }
  reader.stop();

  EXPECT_GT(reader.reads(), 0);
  for (const auto& fault : reader.faults()) ADD_FAILURE() << fault;
  const auto after = read_file(folder.path() / INI_NAME);
  ASSERT_TRUE(after);
  EXPECT_EQ(with_lines(*after, "command=", "runprototype="), with_lines(before, "command=", "runprototype="));
  EXPECT_TRUE(command_lines.contains(key_line(*after, "command"))) << *after;
  EXPECT_TRUE(run_lines.contains(key_line(*after, "runprototype"))) << *after;
  EXPECT_EQ(file_names(folder.path()), std::set<std::string>{INI_NAME});
}

std::unique_ptr<WineProcess> start_here(int, const std::vector<std::string>& args, const fs::path& folder) {
  return std::make_unique<WineProcess>(TARNWICK_E2E_EXE, args, folder);
}

TEST(WindowsConcurrentRuns, EightAtOnceNeverTearOrLoseTheFile) {
  expect_runs_at_once_never_tear_or_lose_the_file(8, 12, start_here);
}

// --- Two Wine prefixes ----------------------------------------------------------------

// A second Wine prefix beside the build's, with a registry and a server of its
// own, so that no lock, share mode or process of one is seen by the other (as
// for two machines sharing a folder), and the build prefix's drive C. Its
// registry is the build prefix's with another MachineGuid, as a prefix made
// on its own has. Its server is ended with it.
class SecondPrefix {
 public:
  SecondPrefix() {
    const fs::path first = fs::path(windows_tests::wine_environment().front().substr(11));
    fs::create_directory(path());
    for (const char* name : {"user.reg", "userdef.reg", ".update-timestamp"})
      fs::copy_file(first / name, path() / name);
    std::string registry = read_file(first / "system.reg").value_or("");
    const std::string guid = "\"MachineGuid\"=\"";
    const auto at = registry.find(guid);
    EXPECT_NE(at, std::string::npos) << "no MachineGuid in the registry of " << first;
    if (at != std::string::npos)
      registry.replace(at + guid.size(), 36, "0badc0de-0000-4000-8000-000000000002");
    write_bytes(path() / "system.reg", registry);
    fs::create_directory(path() / "dosdevices");
    fs::create_symlink("../drive_c", path() / "dosdevices" / "c:");
    fs::create_symlink("/", path() / "dosdevices" / "z:");
    fs::create_directory_symlink(first / "drive_c", path() / "drive_c");
    // Its server started once, before any run, as the build prefix's is:
    // runs that start together under a prefix without a server each start
    // one, and one of them was seen to find the server's folder gone
    // ("chdir to .../server-...: No such file or directory").
    const std::string start = "WINEPREFIX='" + path().string() + "' '" TARNWICK_WINESERVER "' -p";
    EXPECT_EQ(std::system(start.c_str()), 0) << "could not start the server of " << path();
  }
  ~SecondPrefix() {
    const std::string stop = "WINEPREFIX='" + path().string() + "' '" TARNWICK_WINESERVER "' -k";
    if (std::system(stop.c_str()) != 0)
      std::fprintf(stderr, "could not stop the server of %s\n", path().c_str());
  }
  fs::path path() const { return folder_.path() / "prefix"; }

  // A run of exe under this prefix.
  std::unique_ptr<WineProcess> start(const std::string& exe, const std::vector<std::string>& args,
                                     const fs::path& folder) const {
    const char* own = std::getenv("WINEPREFIX");
    const std::optional<std::string> saved = own ? std::optional<std::string>(own) : std::nullopt;
    ::setenv("WINEPREFIX", path().c_str(), 1);
    auto process = std::make_unique<WineProcess>(exe, args, folder);
    saved ? ::setenv("WINEPREFIX", saved->c_str(), 1) : ::unsetenv("WINEPREFIX");
    return process;
  }

 private:
  TempFolder folder_;
};

// Runs under two Wine prefixes at once on one file, with a reader: the
// prefixes share no lock, so the runs of one write between those of the
// other, each replacing the file whole. No read ever finds the file empty,
// torn or gone, or a value back after another has replaced it.
TEST(WindowsTwoPrefixes, WritersOfBothNeverEmptyTheFileNorBringAValueBack) {
  const SecondPrefix second;
  // Six runs at once, every other one under the second prefix; 12 rounds.
  expect_runs_at_once_never_tear_or_lose_the_file(
      6, 12, [&](int run, const std::vector<std::string>& args, const fs::path& folder) {
        return run % 2 == 0 ? start_here(run, args, folder) : second.start(TARNWICK_E2E_EXE, args, folder);
      });
}

// --- An editor saving in place during a run -----------------------------------

// A preference file of at least size bytes: the IDE's sections and many
// recent files.
std::string prefs_of_size(std::size_t size) {
  std::string file = normalised_prefs(STORED_COMMAND, STORED_RUN);
  for (int i = 2; file.size() < size; ++i)
    file += "file" + std::to_string(i) + "=C:\\Projects\\a project with a long name\\source" +
            std::to_string(i) + ".bas\r\n";
  return file;
}

// How long a whole run on file takes here, so that the events the tests
// bring about during a run spread over all of it.
std::chrono::microseconds run_span(const std::string& file, const std::vector<std::string>& args) {
  TempFolder timing;
  write_bytes(timing.path() / INI_NAME, file);
  const auto start = std::chrono::steady_clock::now();
  tarnwick(timing.path(), args);
  return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start);
}

TEST(WindowsEditorSave, TheSaveIsKeptWithOrWithoutTheRunsValues) {
  constexpr int TRIALS = 12;
  std::mt19937 random(10);
  const std::string before = prefs_of_size(std::size_t{512} << 10);
  std::string saved = normalised_prefs(STORED_COMMAND, STORED_RUN);
  saved.replace(saved.find("english"), 7, "french");
  saved += lines({"[editor]", "saved=yes"});
  const std::string command_line = "command=" + stored_compile("-editor");
  const std::string run_line = "runprototype=" + stored_run("-editor");
  const std::set<std::string> allowed{saved, with_lines(saved, key_line(saved, "command"), run_line),
                                      with_lines(saved, command_line, run_line)};

  const std::vector<std::string> args{"<$fbc> -editor <$file>", "<$file> <$param> -editor", "/nopause"};
  const auto span = run_span(before, args);

  for (int trial = 0; trial < TRIALS; ++trial) {
    SCOPED_TRACE("trial " + std::to_string(trial));
    TempFolder folder;
    write_bytes(folder.path() / INI_NAME, before);
    write_bytes(folder.path() / "save.ini", saved);
    // The save starts up to a run's time before the run or after its start.
    const auto offset = std::chrono::microseconds(random() % (2 * span.count() + 1)) - span;
    std::optional<WineProcess> run, save;
    const auto start_run = [&] { run.emplace(TARNWICK_E2E_EXE, args, folder.path()); };
    const auto start_save = [&] {
      save.emplace(TARNWICK_WRITE_TOOL, std::vector<std::string>{"save", ".\\" + INI_NAME, "save.ini"},
                   folder.path());
    };
    const bool save_first = offset.count() < 0;
    save_first ? start_save() : start_run();
    std::this_thread::sleep_for(save_first ? -offset : offset);
    save_first ? start_run() : start_save();
    const auto outcome = run->finish();
    EXPECT_EQ(said(save->finish()), "saved");
    EXPECT_TRUE(outcome.exited_with(0)) << outcome.describe();
    const auto after = read_file(folder.path() / INI_NAME);
    EXPECT_TRUE(after && allowed.contains(*after)) << (after ? *after : "no file") << "\n" << outcome.out;
    EXPECT_TRUE(copies_in(folder.path()).empty());
  }
}

// The events of a folder, as inotify reports them: each with its kind, the
// close of a file opened for reading only ('c'), a name moved in ('m'), a
// new name ('n'), a change to a file's bytes ('w') or an open ('o'), and the
// name.
class FolderEvents {
 public:
  explicit FolderEvents(const fs::path& folder, std::uint32_t mask = IN_CLOSE_NOWRITE | IN_MOVED_TO)
      : fd_(inotify_init1(IN_CLOEXEC)) {
    inotify_add_watch(fd_, folder.c_str(), mask);
  }
  ~FolderEvents() { ::close(fd_); }
  // Waits for the next event; '?' when none comes. A run that ends without
  // the event awaited must not hang the test: after ten seconds without an
  // event, by default, there is none.
  std::pair<char, std::string> next(int timeout_ms = 10'000) {
    pollfd ready{fd_, POLLIN, 0};
    if (pending_.empty() && ::poll(&ready, 1, timeout_ms) == 1) {
      alignas(inotify_event) char buffer[4096];
      const ssize_t n = ::read(fd_, buffer, sizeof buffer);
      for (ssize_t at = 0; at < n;) {
        const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
        const char kind = event->mask & IN_MOVED_TO ? 'm'
                          : event->mask & IN_CREATE ? 'n'
                          : event->mask & IN_MODIFY ? 'w'
                          : event->mask & IN_OPEN   ? 'o'
                                                    : 'c';
        pending_.emplace_back(kind, event->len ? event->name : "");
        at += sizeof(inotify_event) + event->len;
      }
    }
    if (pending_.empty()) return {'?', ""};
    auto event = pending_.front();
    pending_.erase(pending_.begin());
    return event;
  }
  // Waits for the count-th event of kind on name (1 the next); false when
  // the events end first.
  bool wait_for(char kind, const std::string& name, int count = 1) {
    while (count > 0) {
      const auto [got, of] = next();
      if (got == '?') return false;
      if (got == kind && of == name) --count;
    }
    return true;
  }
  // The same for a name that holds part.
  bool wait_for_name_with(char kind, std::string_view part) {
    for (;;) {
      const auto [got, of] = next();
      if (got == '?') return false;
      if (got == kind && of.find(part) != std::string::npos) return true;
    }
  }

 private:
  int fd_;
  std::vector<std::pair<char, std::string>> pending_;
};

// --- Kills -----------------------------------------------------------------------------

const std::vector<std::string> KILLED_ARGS{"<$fbc> -killed <$file>", "<$file> <$param> -killed", "/nopause"};

// The file before the run, after its first write and after its second.
struct Stages {
  std::string old_file, first, last;
};

Stages stages_of(const std::string& old_file) {
  Stages stages{old_file, {}, {}};
  for (const bool both : {false, true}) {
    TempFolder folder;
    write_bytes(folder.path() / INI_NAME, old_file);
    auto args = KILLED_ARGS;
    if (!both) args.erase(args.begin() + 1);
    const auto outcome = tarnwick(folder.path(), args);
    EXPECT_EQ(outcome.out.find(".Error"), std::string::npos) << outcome.out;
    (both ? stages.last : stages.first) = read_file(folder.path() / INI_NAME).value_or("");
  }
  return stages;
}

// After a kill: the old file, the first write's or the new one, whole; the
// next run removes the killed run's copy and completes the write.
void expect_whole_after_kill(const fs::path& folder, const Stages& stages) {
  const auto after = read_file(folder / INI_NAME);
  ASSERT_TRUE(after) << "the file is gone";
  EXPECT_TRUE(*after == stages.old_file || *after == stages.first || *after == stages.last)
      << "a file of " << after->size() << " bytes";
  const auto next = tarnwick(folder, KILLED_ARGS);
  EXPECT_EQ(next.out.find(".Error"), std::string::npos) << next.out;
  EXPECT_EQ(read_file(folder / INI_NAME), stages.last);
  EXPECT_EQ(file_names(folder), std::set<std::string>{INI_NAME}) << "a copy was left";
}

void kill_run(WineProcess& run) {
  ::kill(run.pid(), SIGKILL);
  run.finish();
}

TEST(WindowsKills, AtRandomMomentsOfALargeWrite) {
  constexpr int TRIALS = 12;
  const Stages stages = stages_of(prefs_of_size(std::size_t{2} << 20));
  const auto span = run_span(stages.old_file, KILLED_ARGS);

  std::mt19937 random(4);
  for (int trial = 0; trial < TRIALS; ++trial) {
    SCOPED_TRACE("trial " + std::to_string(trial));
    TempFolder folder;
    write_bytes(folder.path() / INI_NAME, stages.old_file);
    WineProcess run(TARNWICK_E2E_EXE, KILLED_ARGS, folder.path());
    std::this_thread::sleep_for(std::chrono::microseconds(random() % (span.count() + 1)));
    kill_run(run);
    expect_whole_after_kill(folder.path(), stages);
  }
}

// Kills timed at the replace: the write closes the file it held just before
// it moves its copy in; each kill follows the close of the first or second
// write after a random spin, before, during or after the move.
TEST(WindowsKills, AtTheReplace) {
  constexpr int TRIALS = 40;
  const Stages stages = stages_of(normalised_prefs(STORED_COMMAND, STORED_RUN));
  // Which closes of the file come right before a copy is moved in.
  std::vector<int> before_moves;
  {
    TempFolder folder;
    write_bytes(folder.path() / INI_NAME, stages.old_file);
    FolderEvents events(folder.path());
    WineProcess run(TARNWICK_E2E_EXE, KILLED_ARGS, folder.path());
    // Started again if Wine did not start it (and then its first attempt made
    // no event); the events wait in the queue meanwhile.
    ASSERT_TRUE(run.wait_for_line(RESTART)) << run.finish().describe();
    int closes = 0;
    while (before_moves.size() < 2) {
      const auto [kind, name] = events.next();
      if (kind == '?') break;
      if (kind == 'c' && name == INI_NAME) ++closes;
      if (kind == 'm' && name == INI_NAME) before_moves.push_back(closes);
    }
    run.finish();
  }
  ASSERT_EQ(before_moves.size(), 2u);

  std::mt19937 random(7);
  for (int trial = 0; trial < TRIALS; ++trial) {
    SCOPED_TRACE("trial " + std::to_string(trial));
    TempFolder folder;
    write_bytes(folder.path() / INI_NAME, stages.old_file);
    FolderEvents events(folder.path());
    WineProcess run(TARNWICK_E2E_EXE, KILLED_ARGS, folder.path());
    const int target = before_moves[trial % 2];
    for (int closes = 0; closes < target;) {
      const auto [kind, name] = events.next();
      if (kind == '?') break;
      if (kind == 'c' && name == INI_NAME) ++closes;
    }
    if (const auto pause = random() % 500; pause > 0)
      std::this_thread::sleep_for(std::chrono::microseconds(pause));
    kill_run(run);
    expect_whole_after_kill(folder.path(), stages);
  }
}

// --- Files that cannot be replaced ----------------------------------------------------

// The bytes a plain run gives on the file, in a folder of its own.
std::string plain_run(const std::string& file, const std::vector<std::string>& args) {
  TempFolder folder;
  write_bytes(folder.path() / INI_NAME, file);
  tarnwick(folder.path(), args);
  return read_file(folder.path() / INI_NAME).value_or("");
}

const std::vector<std::string> IN_PLACE_ARGS{"<$fbc> -inplace <$file>", "<$file> <$param> -inplace",
                                             "/nopause"};

TEST(WindowsInPlace, HardLinkedFileKeepsItsLinks) {
  TempFolder folder;
  write_bytes(folder.path() / INI_NAME, STORED);
  fs::create_hard_link(folder.path() / INI_NAME, folder.path() / "other.ini");
  struct stat before {};
  ASSERT_EQ(::stat((folder.path() / INI_NAME).c_str(), &before), 0);

  const auto outcome = tarnwick(folder.path(), IN_PLACE_ARGS);
  EXPECT_EQ(outcome.out.find(".Error"), std::string::npos) << outcome.out;
  struct stat after {};
  ASSERT_EQ(::stat((folder.path() / INI_NAME).c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(after.st_nlink, 2u);
  const std::string expected = plain_run(STORED, IN_PLACE_ARGS);
  EXPECT_EQ(read_file(folder.path() / INI_NAME), expected);
  EXPECT_EQ(read_file(folder.path() / "other.ini"), expected);
  EXPECT_EQ(file_names(folder.path()), (std::set<std::string>{INI_NAME, "other.ini"}));
}

TEST(WindowsInPlace, FolderThatMayNotBeWritten) {
  TempFolder top;
  const fs::path folder = top.path() / "ide";
  fs::create_directory(folder);
  write_bytes(folder / INI_NAME, STORED);
  ImmutableFolder read_only(folder);
  if (!read_only.set()) GTEST_SKIP() << "making a folder immutable is not permitted here";

  const auto outcome = tarnwick(folder, IN_PLACE_ARGS);
  EXPECT_EQ(outcome.out.find(".Error"), std::string::npos) << outcome.out;
  EXPECT_EQ(read_file(folder / INI_NAME), plain_run(STORED, IN_PLACE_ARGS));
  EXPECT_EQ(file_names(folder), std::set<std::string>{INI_NAME});
}

// --- A file another program has open ----------------------------------------------

// A program that holds the file for a moment, sharing it for reading only:
// the write waits for it to let go and then replaces the file.
TEST(WindowsBusyFile, ReplacedOnceTheOtherProgramLetsGo) {
  TempFolder folder;
  write_bytes(folder.path() / INI_NAME, STORED);
  WineProcess holder(TARNWICK_HOLD_FILE_EXE, {INI_NAME}, folder.path());
  ASSERT_TRUE(holder.wait_for_line("held")) << holder.finish().err;
  WineProcess run(TARNWICK_E2E_EXE, IN_PLACE_ARGS, folder.path());
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_TRUE(holder.finish().exited_with(0));
  const auto outcome = run.finish();
  EXPECT_EQ(outcome.out.find(".Error"), std::string::npos) << outcome.out;
  EXPECT_EQ(read_file(folder.path() / INI_NAME), plain_run(STORED, IN_PLACE_ARGS));
  EXPECT_EQ(file_names(folder.path()), std::set<std::string>{INI_NAME});
}

// --- The copies of other runs ---------------------------------------------------------

// The name a write of a process (its id and start time, as write_tool
// running prints them: "<id>-<16 hex digits>") gives its counter-th copy of
// the file, as write_tool copyname says.
std::string copy_name_of(const std::string& process, int counter) {
  const auto dash = process.find('-');
  const auto named = tool(".", {"copyname", INI_NAME, process.substr(0, dash), process.substr(dash + 1),
                                std::to_string(counter)});
  EXPECT_TRUE(named.exited_with(0)) << named.describe();
  return said(named);
}

// The end of a copy's name: the folder lock ("<name>.tarnwick-lock") has
// none.
constexpr std::string_view COPY_END = ".tmp";

// The folder lock of a killed run goes when Wine has closed the run's
// handles, which it does soon after the process has gone.
void wait_for_the_folder_lock_to_go(const fs::path& folder) {
  for (int wait = 0; wait < 500 && fs::exists(folder / (INI_NAME + ".tarnwick-lock")); ++wait)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

// A run killed while its copy is there: the copy is left (the run is killed
// when the copy appears, long before the profile write and the flush are
// done), and the file is as it was.
std::string left_copy_of_a_killed_run(const fs::path& folder) {
  for (int attempt = 0; attempt < 3; ++attempt) {
    FolderEvents events(folder, IN_CREATE);
    WineProcess run(TARNWICK_E2E_EXE, KILLED_ARGS, folder);
    const bool made = events.wait_for_name_with('n', COPY_END);
    kill_run(run);
    wait_for_the_folder_lock_to_go(folder);
    if (const auto copies = copies_in(folder); made && copies.size() == 1) return *copies.begin();
    for (const auto& copy : copies_in(folder)) fs::remove(folder / copy);
  }
  ADD_FAILURE() << "no run was killed with its copy beside the file";
  return {};
}

// A copy is removed by the next write when it bears the mark of this user's
// runs, belongs to this user, and the process named in it has ended or its
// id now belongs to a process started at another time. Everything else stays:
// the copy of a process still running, and the user's own files whose names
// only look like copies (the names of copies without the mark, a name with
// a mark for other numbers), and a copy with this user's mark that belongs to
// another user.
TEST(WindowsCopies, OnlyThoseOfEndedRunsOfThisUserAreRemoved) {
  TempFolder folder;
  write_bytes(folder.path() / INI_NAME, STORED);
  const std::string killed = left_copy_of_a_killed_run(folder.path());
  ASSERT_FALSE(killed.empty());
  EXPECT_EQ(read_file(folder.path() / INI_NAME), STORED);

  WineProcess running(TARNWICK_WRITE_TOOL, {"running", "id.txt"}, folder.path());
  ASSERT_TRUE(running.wait_for_line("running")) << running.finish().describe();
  const std::string id = read_file(folder.path() / "id.txt").value_or("");
  fs::remove(folder.path() / "id.txt");
  ASSERT_NE(id.find('-'), std::string::npos) << id;
  const std::string pid = id.substr(0, id.find('-'));
  const std::string live = copy_name_of(id, 0);
  const std::string ended = copy_name_of("4294967292-0123456789abcdef", 0);
  const std::string reused = copy_name_of(pid + "-0000000000000001", 3);
  const std::string prefix = INI_NAME + ".tarnwick-";
  const std::set<std::string> decoys{
      prefix + "notes.tmp",
      // Names as copies had them before they bore a mark.
      prefix + "4294967292-0123456789abcdef-0.tmp",
      prefix + pid + "-0000000000000001-3.tmp",
      // A mark that is not the one of these numbers.
      prefix + "4294967292-0123456789abcdef-0-0123456789abcdef.tmp",
  };
  const std::string others = copy_name_of("4294967291-0123456789abcdef", 1);
  ASSERT_FALSE(live.empty() || ended.empty() || reused.empty() || others.empty());
  for (const auto& name : {live, ended, reused, others}) write_bytes(folder.path() / name, STORED);
  for (const auto& name : decoys) write_bytes(folder.path() / name, "a note of the user's own");
  // Another user's file: Wine gives its owner as another SID.
  ASSERT_EQ(::chown((folder.path() / others).c_str(), 65534, 65534), 0) << std::strerror(errno);

  const auto first = tarnwick(folder.path(), IN_PLACE_ARGS);
  EXPECT_EQ(first.out.find(".Error"), std::string::npos) << first.out;
  std::set<std::string> kept = decoys;
  kept.insert({live, others});
  EXPECT_EQ(copies_in(folder.path()), kept);
  for (const auto& name : decoys) EXPECT_EQ(read_file(folder.path() / name), "a note of the user's own");

  running.finish();
  const auto second = tarnwick(folder.path(), IN_PLACE_ARGS);
  EXPECT_EQ(second.out.find(".Error"), std::string::npos) << second.out;
  kept.erase(live);
  EXPECT_EQ(copies_in(folder.path()), kept);
}

// --- One write path ---------------------------------------------------------------

// The programs take the same path on Windows and under Wine: none of them
// holds a name that only Wine knows (the ntdll export wine_get_version, the
// registry key Software\Wine, ...), in any letter case, as narrow or wide
// text. The tests run exactly the calls Windows users get.
TEST(WindowsOneWritePath, TheProgramsAskNothingOfWine) {
  const std::string wide("w\0i\0n\0e\0", 8);
  for (const char* program : {"tarnwick.exe", "tarnwick_e2e.exe", "slidedemo.exe"}) {
    SCOPED_TRACE(program);
    const auto bytes = read_file(fs::path(TARNWICK_CROSS_DIR) / program);
    ASSERT_TRUE(bytes);
    std::string lower = *bytes;
    for (char& c : lower) c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    EXPECT_EQ(lower.find("wine"), std::string::npos);
    EXPECT_EQ(lower.find(wide), std::string::npos);
  }
}

// What a file is beyond its bytes, as a Windows program sees it
// (write_tool describe): its attributes, owner and DACL.
std::string described(const fs::path& folder) { return tool(folder, {"describe", INI_NAME}).out; }

struct KeptCase {
  std::string name;
  mode_t mode;             // the file's mode, which Wine shows as its DACL
  std::string attributes;  // attributes set first, in hex; empty: none
  bool other_owner;        // owned by another user: written in place
};
void PrintTo(const KeptCase& c, std::ostream* os) { *os << c.name; }

class WindowsReplaceKeeps : public ::testing::TestWithParam<KeptCase> {};

// A write keeps the file's attributes, DACL and owner, as ReplaceFileA did.
// (Its creation time is given to the replacement too; Wine keeps no creation
// time of its own, so no test here can see it.)
TEST_P(WindowsReplaceKeeps, AttributesOwnerAndDacl) {
  const KeptCase& c = GetParam();
  TempFolder folder;
  const fs::path file = folder.path() / INI_NAME;
  write_bytes(file, STORED);
  ASSERT_EQ(::chmod(file.c_str(), c.mode), 0);
  if (c.other_owner) {
    ASSERT_EQ(::chown(file.c_str(), 65534, 65534), 0) << std::strerror(errno);
  }
  if (!c.attributes.empty()) {
    ASSERT_EQ(said(tool(folder.path(), {"attributes", INI_NAME, c.attributes})), "set");
  }
  const std::string before = described(folder.path());
  struct stat old_status {};
  ASSERT_EQ(::stat(file.c_str(), &old_status), 0);

  // (With the copies' new names between them, inotify does not merge the
  // two moves into one event.)
  FolderEvents events(folder.path(), IN_MOVED_TO | IN_CREATE);
  const auto outcome = tarnwick(folder.path(), IN_PLACE_ARGS);
  EXPECT_EQ(outcome.out.find(".Error"), std::string::npos) << outcome.out;
  EXPECT_EQ(read_file(file), plain_run(STORED, IN_PLACE_ARGS));
  EXPECT_EQ(described(folder.path()), before);
  struct stat status {};
  ASSERT_EQ(::stat(file.c_str(), &status), 0);
  EXPECT_EQ(status.st_uid, old_status.st_uid);
  // Another user's file is written in place; the others are replaced (a
  // copy moved in by each write).
  int moved_in = 0;
  for (auto event = events.next(0); event.first != '?'; event = events.next(0))
    moved_in += event.first == 'm' && event.second == INI_NAME;
  EXPECT_EQ(moved_in, c.other_owner ? 0 : 2);
  EXPECT_EQ(file_names(folder.path()), std::set<std::string>{INI_NAME});
}

INSTANTIATE_TEST_SUITE_P(Files, WindowsReplaceKeeps,
                         ::testing::Values(KeptCase{"PrivateFile", 0600, "", false},
                                           KeptCase{"HiddenSystemFile", 0644, "26", false},
                                           KeptCase{"AnotherUsersFile", 0644, "", true}),
                         [](const auto& info) { return info.param.name; });

// --- Another program's save half done ----------------------------------------------

// The file that a writer saves in place during the runs below: 330 bytes, its
// section [compiler] in the second half.
std::string saved_with_compiler_late() {
  std::string file = lines({"; FBIde preference file",
                            "[general]",
                            "language=french",
                            "theme=dark",
                            "[editor]",
                            "font=Courier New",
                            "size=10",
                            "tabs=4",
                            "wrap=0",
                            "[view]",
                            "toolbar=1",
                            "status=1",
                            "[search]",
                            "last=hello",
                            "[compiler]",
                            "command=" + STORED_COMMAND,
                            "runprototype=" + STORED_RUN,
                            "autosave=1",
                            "[recent]",
                            R"(file1=C:\Projects\hello.bas)"});
  return file + std::string(330 - file.size() - 2, 'x') + "\r\n";
}

// Saves bytes over the file at path in place, as an editor that keeps no
// share modes does (a Linux program on the file the Windows build writes
// under Wine): empties the file, writes the first half, pauses 2 ms, writes
// the rest.
void save_in_two_halves(const fs::path& path, std::string_view bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_TRUNC);
  if (fd < 0) return;
  const std::size_t half = bytes.size() / 2;
  ::write(fd, bytes.data(), half);
  std::this_thread::sleep_for(std::chrono::milliseconds(2));
  ::write(fd, bytes.data() + half, bytes.size() - half);
  ::close(fd);
}

// A run while another program saves the file in place, timed on the events of
// the run's writes so that a write's read falls into the saved file's first
// half: the save starts up to 0.1 ms after the reads have closed the file
// (READ_CLOSES) and so as the first write opens it, or up to 1 ms after the
// first write's rename, which the second write's open follows. The file is then the save, with or
// without the run's values: never the first half with the run's value added.
//
// 275 trials: a fault that shows in 1 of 60 trials (as the copy of the first
// half did, with saves at random moments of a run) is seen with a chance of
// 1 - (59/60)^275 > 99%; timed on the writes, it shows far more often. Five
// trials run at once, each on its own file, to keep the test to seconds.
TEST(WindowsSaveInPlace, AHalfDoneSaveNeverBecomesTheFile) {
  constexpr int TRIALS = 275, AT_ONCE = 5;
  // Each of the run's two reads opens the file twice: its first bytes (is it
  // UTF-16 text?), then the profile read; then the check of what FBIde will
  // read back opens it once more, before the first write.
  constexpr int READ_CLOSES = 5;
  const std::string before = normalised_prefs(STORED_COMMAND, STORED_RUN);
  const std::string saved = saved_with_compiler_late();
  ASSERT_EQ(saved.size(), 330u);
  ASSERT_GT(saved.find("[compiler]"), saved.size() / 2);
  const std::vector<std::string> args{"<$fbc> -saved <$file>", "<$file> <$param> -saved", "/nopause"};
  const std::string command_line = "command=" + stored_compile("-saved");
  const std::string run_line = "runprototype=" + stored_run("-saved");
  // The save after both writes, between them (over the first value) or
  // before both.
  const std::set<std::string> allowed{saved, with_lines(saved, key_line(saved, "command"), run_line),
                                      with_lines(saved, command_line, run_line)};

  struct Trial {
    // On a tmpfs, whose flush costs nothing (as on a disk with a fast
    // write cache): a write there can begin and end inside the save's pause.
    TempFolder folder{"/dev/shm/tarnwick-test"};
    std::optional<FolderEvents> events;
    std::optional<WineProcess> run;
    std::thread saver;
  };
  std::mt19937 random(20);
  for (int round = 0; round < TRIALS / AT_ONCE; ++round) {
    std::vector<std::unique_ptr<Trial>> trials;
    for (int i = 0; i < AT_ONCE; ++i) {
      auto& t = *trials.emplace_back(std::make_unique<Trial>());
      const fs::path file = t.folder.path() / INI_NAME;
      write_bytes(file, before);
      // (The closes keep inotify from merging the opens into one event.)
      t.events.emplace(t.folder.path(), IN_OPEN | IN_CLOSE_NOWRITE | IN_MOVED_TO);
      const bool second_write = (round * AT_ONCE + i) % 2 == 1;
      const auto delay = std::chrono::microseconds(random() % (second_write ? 1000 : 100));
      t.run.emplace(TARNWICK_E2E_EXE, args, t.folder.path());
      t.saver = std::thread([&t, file, second_write, delay, &saved] {
        const bool timed =
            second_write ? t.events->wait_for('m', INI_NAME) : t.events->wait_for('c', INI_NAME, READ_CLOSES);
        std::this_thread::sleep_for(delay);
        if (timed) save_in_two_halves(file, saved);
      });
    }
    for (int i = 0; i < AT_ONCE; ++i) {
      Trial& t = *trials[i];
      SCOPED_TRACE("trial " + std::to_string(round * AT_ONCE + i));
      const auto outcome = t.run->finish();
      t.saver.join();
      EXPECT_TRUE(outcome.exited_with(0)) << outcome.describe();
      EXPECT_EQ(outcome.out.find(".Error"), std::string::npos) << outcome.out;
      const auto after = read_file(t.folder.path() / INI_NAME);
      EXPECT_TRUE(after && allowed.contains(*after))
          << (after ? *after : "no file") << " (" << (after ? after->size() : 0) << " bytes)\n"
          << outcome.out;
      EXPECT_TRUE(copies_in(t.folder.path()).empty());
    }
  }
}

// A save that lands after a write has read the file and before it replaces it
// (by a program that ignores share modes): the run is stopped as its copy
// appears, the file saved, and the run let go on. Its last look before the
// replace sees the save, and it writes again on the saved file.
TEST(WindowsSaveInPlace, ASaveBeforeTheLastLookIsKept) {
  constexpr int TRIALS = 6;
  const std::string saved = saved_with_compiler_late();
  const std::string expected = plain_run(saved, IN_PLACE_ARGS);
  for (int trial = 0; trial < TRIALS; ++trial) {
    SCOPED_TRACE("trial " + std::to_string(trial));
    TempFolder folder;
    const fs::path file = folder.path() / INI_NAME;
    write_bytes(file, STORED);
    struct stat original {};
    ASSERT_EQ(::stat(file.c_str(), &original), 0);
    FolderEvents events(folder.path(), IN_CREATE);
    WineProcess run(TARNWICK_E2E_EXE, IN_PLACE_ARGS, folder.path());
    // The first write's copy on even trials, the second's on odd ones.
    bool stopped = events.wait_for_name_with('n', COPY_END);
    if (stopped && trial % 2 == 1) stopped = events.wait_for_name_with('n', COPY_END);
    if (stopped) ::kill(run.pid(), SIGSTOP);
    struct stat now {};
    // Still the file the write read, its copy not yet in its place.
    const auto copies = copies_in(folder.path());
    const bool copy_there =
        std::ranges::any_of(copies, [](const std::string& c) { return c.ends_with(COPY_END); });
    const bool before_the_replace = stopped && copy_there && ::stat(file.c_str(), &now) == 0 &&
                                    (now.st_ino == original.st_ino) == (trial % 2 == 0);
    if (before_the_replace) save_in_two_halves(file, saved);
    if (stopped) ::kill(run.pid(), SIGCONT);
    const auto outcome = run.finish();
    ASSERT_TRUE(before_the_replace) << outcome.describe() << "\n" << outcome.out;
    EXPECT_EQ(outcome.out.find(".Error"), std::string::npos) << outcome.out;
    // The first write's stop: both values on the save. The second's: the
    // first value was in the file the save replaced; the second on the save.
    const std::string kept =
        trial % 2 == 0 ? expected
                       : with_lines(saved, key_line(saved, "command"), key_line(expected, "runprototype"));
    EXPECT_EQ(read_file(file), kept);
    EXPECT_TRUE(copies_in(folder.path()).empty());
  }
}

// True once the child process pid has ended (it is not reaped).
bool has_ended(pid_t pid) {
  siginfo_t info{};
  return ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
         info.si_pid == pid;
}

// A file that another program saves again after every read of the write (a
// program that ignores share modes, adding a byte to a comment at its end:
// the run is stopped as each attempt's copy appears, the byte added, and the
// run let go on). Each attempt's last look sees the file changed since it was
// read: the write reads it again, MAX_CHANGED_READS times in all, as it does a
// file that stays cut, and then fails with nothing written.
TEST(WindowsSaveInPlace, AFileSavedAfterEveryReadIsReadAgainThenNotWritten) {
  TempFolder folder;
  const fs::path file = folder.path() / INI_NAME;
  std::string saved = STORED + "; saved ";
  write_bytes(file, saved);
  FolderEvents events(folder.path(), IN_CREATE);
  WineProcess run(TARNWICK_WRITE_TOOL, {"value", ".\\" + INI_NAME, "compiler", "command", "saved"},
                  folder.path());
  ASSERT_TRUE(run.wait_started()) << run.finish().describe();
  int attempts = 0;
  while (!has_ended(run.pid())) {
    const auto [kind, name] = events.next(100);
    if (kind != 'n' || !name.ends_with(COPY_END)) continue;
    ::kill(run.pid(), SIGSTOP);
    ++attempts;
    const int fd = ::open(file.c_str(), O_WRONLY | O_APPEND);
    const bool added = fd >= 0 && ::write(fd, "x", 1) == 1;
    if (fd >= 0) ::close(fd);
    if (added) saved += 'x';
    ::kill(run.pid(), SIGCONT);
  }
  const auto outcome = run.finish();
  EXPECT_EQ(said(outcome), "failed") << outcome.describe();
  EXPECT_EQ(cause(outcome), "MAX_CHANGED_READS 1237");  // ERROR_RETRY
  EXPECT_EQ(attempts, MAX_CHANGED_READS);
  EXPECT_EQ(read_file(file), saved);
  EXPECT_EQ(file_names(folder.path()), std::set<std::string>{INI_NAME});
}

// --- Files that may not be replaced or written ---------------------------------------

// A read-only file is refused: error 40, not a byte written, never replaced.
TEST(WindowsReadOnly, IsNeverReplaced) {
  TempFolder folder;
  const fs::path file = folder.path() / INI_NAME;
  write_bytes(file, STORED);
  ASSERT_EQ(::chmod(file.c_str(), 0444), 0);
  struct stat before {};
  ASSERT_EQ(::stat(file.c_str(), &before), 0);
  const auto outcome = tarnwick(folder.path(), IN_PLACE_ARGS);
  EXPECT_TRUE(outcome.out.ends_with(lines({wished_compiler(R"(\"<$fbc>\" -inplace \"<$file>\")"), ERROR_40})))
      << outcome.out;
  struct stat after {};
  ASSERT_EQ(::stat(file.c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
  EXPECT_EQ(read_file(file), STORED);
  EXPECT_EQ(file_names(folder.path()), std::set<std::string>{INI_NAME});
}

// A write in place that the read-back check refuses (the profile functions
// take a file that begins with FF FE for UTF-16 and would write it all back
// as such) leaves the hard-linked file as it was, under both names.
TEST(WindowsInPlace, ARefusedWriteLeavesTheHardLinkedFileAsItWas) {
  TempFolder folder;
  const std::string before = "\xFF\xFE[compiler]\r\ncommand=old\r\nother=x\r\n";
  write_bytes(folder.path() / INI_NAME, before);
  fs::create_hard_link(folder.path() / INI_NAME, folder.path() / "other.ini");
  const auto stored = tool(folder.path(), {"value", ".\\" + INI_NAME, "compiler", "command", "new"});
  EXPECT_EQ(said(stored), "failed");
  EXPECT_EQ(cause(stored), "written_as_expected 13");  // ERROR_INVALID_DATA
  EXPECT_EQ(read_file(folder.path() / INI_NAME), before);
  EXPECT_EQ(fs::hard_link_count(folder.path() / INI_NAME), 2u);
  EXPECT_EQ(file_names(folder.path()), (std::set<std::string>{INI_NAME, "other.ini"}));
}

// Kills during a write in place (the file has a second hard link): each kill
// follows the first change of the file's bytes after a random spin of up to
// 0.5 ms, while the bytes are written (a kill may also come later). The file
// is never emptied or cut short: at worst it is torn from the changed key on,
// its start as it was and no shorter than the shortest of its whole forms.
TEST(WindowsKills, DuringAWriteInPlaceNeverEmptyTheFile) {
  constexpr int TRIALS = 30;
  const Stages stages = stages_of(prefs_of_size(std::size_t{2} << 20));
  const std::size_t unchanged = static_cast<std::size_t>(
      std::ranges::mismatch(stages.old_file, stages.first).in1 - stages.old_file.begin());
  const std::size_t shortest = std::min({stages.old_file.size(), stages.first.size(), stages.last.size()});
  std::mt19937 random(5);
  int torn = 0;
  for (int trial = 0; trial < TRIALS; ++trial) {
    SCOPED_TRACE("trial " + std::to_string(trial));
    TempFolder folder;
    write_bytes(folder.path() / INI_NAME, stages.old_file);
    fs::create_hard_link(folder.path() / INI_NAME, folder.path() / "other.ini");
    FolderEvents events(folder.path(), IN_MODIFY);
    WineProcess run(TARNWICK_E2E_EXE, KILLED_ARGS, folder.path());
    events.wait_for('w', INI_NAME);
    std::this_thread::sleep_for(std::chrono::microseconds(random() % 500));
    kill_run(run);
    const auto after = read_file(folder.path() / INI_NAME);
    ASSERT_TRUE(after) << "the file is gone";
    EXPECT_GE(after->size(), shortest) << "a file of " << after->size() << " bytes";
    EXPECT_EQ(after->substr(0, unchanged), stages.old_file.substr(0, unchanged));
    EXPECT_EQ(fs::hard_link_count(folder.path() / INI_NAME), 2u);
    if (*after != stages.old_file && *after != stages.first && *after != stages.last) ++torn;
  }
  std::printf("%d of %d kills tore the file from its changed key on\n", torn, TRIALS);
}

// --- Files another program has open -------------------------------------------------

// The last line a run on STORED shows before its first write (the line that
// names the value it writes ends only after the write).
const std::string SHOWN_RUN = R"(.Run command : '\"<$file>\" <$param>')";

struct HoldCase {
  std::string name;
  std::vector<std::string> how;  // hold_file's arguments after the file
};
void PrintTo(const HoldCase& c, std::ostream* os) { *os << c.name; }

class WindowsBusyAllTheTime : public ::testing::TestWithParam<HoldCase> {};

// A file another program holds open for the whole run is never written in
// place: after the bounded retries the run reports error 40, with not a byte
// written.
TEST_P(WindowsBusyAllTheTime, IsNeverWrittenInPlace) {
  TempFolder folder;
  const fs::path file = folder.path() / INI_NAME;
  write_bytes(file, STORED);
  write_bytes(folder.path() / "last.ini", STORED);
  struct stat before {};
  ASSERT_EQ(::stat(file.c_str(), &before), 0);
  std::vector<std::string> args{INI_NAME};
  args.insert(args.end(), GetParam().how.begin(), GetParam().how.end());
  WineProcess holder(TARNWICK_HOLD_FILE_EXE, args, folder.path());
  ASSERT_TRUE(holder.wait_for_line("held")) << holder.finish().err;
  const auto outcome = tarnwick(folder.path(), IN_PLACE_ARGS);
  struct stat after {};
  ASSERT_EQ(::stat(file.c_str(), &after), 0);
  EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_TRUE(holder.finish().exited_with(0));
  EXPECT_TRUE(outcome.out.ends_with(lines({wished_compiler(R"(\"<$fbc>\" -inplace \"<$file>\")"), ERROR_40})))
      << outcome.out;
  EXPECT_EQ(read_file(file), STORED);
  EXPECT_EQ(copies_in(folder.path()), std::set<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Holders, WindowsBusyAllTheTime,
                         ::testing::Values(HoldCase{"ReaderSharingReading", {}},
                                           HoldCase{"ReaderSharingReadingAndWriting", {"shared"}},
                                           HoldCase{"Writer", {"write", "last.ini"}}),
                         [](const auto& info) { return info.param.name; });

// A program has the file open for writing when the run starts and writes its
// last bytes 1.5 s later (longer than the retries of a write once lasted):
// the run waits, never copies the file while it can still be written, and
// stores its values on that program's last bytes.
TEST(WindowsBusyFile, AWriterAtTheStartIsWaitedForAndItsLastBytesKept) {
  TempFolder folder;
  write_bytes(folder.path() / INI_NAME, STORED);
  const std::string last = saved_with_compiler_late();
  write_bytes(folder.path() / "last.ini", last);
  WineProcess holder(TARNWICK_HOLD_FILE_EXE, {INI_NAME, "write", "last.ini"}, folder.path());
  ASSERT_TRUE(holder.wait_for_line("held")) << holder.finish().err;
  FolderEvents events(folder.path(), IN_CREATE);
  WineProcess run(TARNWICK_E2E_EXE, IN_PLACE_ARGS, folder.path());
  ASSERT_TRUE(run.wait_for_line(SHOWN_RUN)) << run.finish().describe();
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  // No copy was made while the other program could still write the file.
  for (auto event = events.next(0); event.first != '?'; event = events.next(0))
    EXPECT_FALSE(event.second.ends_with(COPY_END)) << event.second;
  EXPECT_TRUE(holder.finish().exited_with(0));
  const auto outcome = run.finish();
  EXPECT_EQ(outcome.out.find(".Error"), std::string::npos) << outcome.out;
  EXPECT_EQ(read_file(folder.path() / INI_NAME), plain_run(last, IN_PLACE_ARGS));
  EXPECT_EQ(copies_in(folder.path()), std::set<std::string>{});
}

// --- The run lock --------------------------------------------------------------------

// A run killed while it holds the run lock (it waits for a file another
// program writes): a second run waiting for the lock then takes it over and
// stores its values.
TEST(WindowsLock, ARunKilledHoldingTheLockLetsTheWaitingRunStore) {
  TempFolder folder;
  write_bytes(folder.path() / INI_NAME, STORED);
  write_bytes(folder.path() / "last.ini", STORED);
  WineProcess holder(TARNWICK_HOLD_FILE_EXE, {INI_NAME, "write", "last.ini"}, folder.path());
  ASSERT_TRUE(holder.wait_for_line("held")) << holder.finish().err;
  const std::vector<std::string> waiting_args{"<$fbc> -waiting <$file>", "<$file> <$param> -waiting",
                                              "/nopause"};
  WineProcess killed(TARNWICK_E2E_EXE, KILLED_ARGS, folder.path());
  ASSERT_TRUE(killed.wait_for_line(SHOWN_RUN)) << killed.finish().describe();
  std::this_thread::sleep_for(std::chrono::milliseconds(200));  // it has the lock
  WineProcess waiting(TARNWICK_E2E_EXE, waiting_args, folder.path());
  ASSERT_TRUE(waiting.wait_for_line(SHOWN_RUN)) << waiting.finish().describe();
  std::this_thread::sleep_for(std::chrono::milliseconds(200));  // it waits for the lock
  kill_run(killed);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_TRUE(holder.finish().exited_with(0));
  const auto outcome = waiting.finish();
  EXPECT_EQ(outcome.out.find(".Error"), std::string::npos) << outcome.out;
  EXPECT_EQ(read_file(folder.path() / INI_NAME), plain_run(STORED, waiting_args));
  EXPECT_EQ(copies_in(folder.path()), std::set<std::string>{});
}

}  // namespace
}  // namespace updater::e2e
