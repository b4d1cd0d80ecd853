// The Windows build's preference write under Wine, on real faults: a full
// disk, a disk with room for the copy but not for its rewrite, a file past
// the size limit, concurrent runs with a reader, an editor saving in place
// during a run, kills during a large write and at the replace, files that
// cannot be replaced (a hard-linked file, a folder that may not be written),
// and the copies of killed runs. Also: on a plain disk a write gives exactly
// the bytes of the profile write in place.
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
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <random>
#include <thread>

#include "e2e_cases.h"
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

// A profile write that would change another setting (Wine drops a Ctrl+Z at
// the end of a value) is refused: the file stays as it was.
TEST(WindowsWriteRefused, WhenAnotherValueWouldChange) {
  TempFolder folder;
  const std::string before = "[compiler]\r\ncommand=old\r\nother=x\x1A\r\n";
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

TEST(WindowsConcurrentRuns, EightAtOnceNeverTearOrLoseTheFile) {
  constexpr int RUNS = 8, ROUNDS = 12;
  TempFolder folder;
  const std::string before = normalised_prefs(STORED_COMMAND, STORED_RUN);
  write_bytes(folder.path() / INI_NAME, before);
  std::set<std::string> command_lines{"command=" + STORED_COMMAND};
  std::set<std::string> run_lines{"runprototype=" + STORED_RUN};
  const auto options = [](int round, int run) {
    return "-r" + std::to_string(round) + "x" + std::to_string(run);
  };
  for (int round = 0; round < ROUNDS; ++round)
    for (int run = 0; run < RUNS; ++run) {
      command_lines.insert("command=" + stored_compile(options(round, run)));
      run_lines.insert("runprototype=" + stored_run(options(round, run)));
    }
  Reader reader(folder.path() / INI_NAME, with_lines(before, "command=", "runprototype="), command_lines);

  for (int round = 0; round < ROUNDS; ++round) {
    std::vector<std::unique_ptr<WineProcess>> runs;
    for (int run = 0; run < RUNS; ++run)
      runs.push_back(std::make_unique<WineProcess>(
          TARNWICK_E2E_EXE,
          std::vector<std::string>{"<$fbc> " + options(round, run) + " <$file>",
                                   "<$file> <$param> " + options(round, run), "/nopause"},
          folder.path()));
    for (auto& run : runs) {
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

// The events of a folder, as inotify reports them.
class FolderEvents {
 public:
  explicit FolderEvents(const fs::path& folder) : fd_(inotify_init1(IN_CLOEXEC)) {
    inotify_add_watch(fd_, folder.c_str(), IN_CLOSE_NOWRITE | IN_MOVED_TO);
  }
  ~FolderEvents() { ::close(fd_); }
  // Waits for the next event: the close of a file opened for reading only
  // ('c') or a name moved in ('m'), with the name; '?' when none comes.
  std::pair<char, std::string> next() {
    // A run that ends without the event awaited must not hang the test:
    // after ten seconds without an event, there is none.
    pollfd ready{fd_, POLLIN, 0};
    if (pending_.empty() && ::poll(&ready, 1, 10'000) == 1) {
      alignas(inotify_event) char buffer[4096];
      const ssize_t n = ::read(fd_, buffer, sizeof buffer);
      for (ssize_t at = 0; at < n;) {
        const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
        pending_.emplace_back(event->mask & IN_MOVED_TO ? 'm' : 'c', event->len ? event->name : "");
        at += sizeof(inotify_event) + event->len;
      }
    }
    if (pending_.empty()) return {'?', ""};
    auto event = pending_.front();
    pending_.erase(pending_.begin());
    return event;
  }

 private:
  int fd_;
  std::vector<std::pair<char, std::string>> pending_;
};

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

// A copy is removed by the next write when the process named in it has ended
// or its id now belongs to a process started at another time; the copy of a
// process still running, and a file not named as a copy, stay.
TEST(WindowsCopies, OnlyThoseOfEndedRunsAreRemoved) {
  TempFolder folder;
  write_bytes(folder.path() / INI_NAME, STORED);
  WineProcess running(TARNWICK_WRITE_TOOL, {"running", "id.txt"}, folder.path());
  ASSERT_TRUE(running.wait_for_line("running"));
  const std::string id = read_file(folder.path() / "id.txt").value_or("");
  fs::remove(folder.path() / "id.txt");
  ASSERT_NE(id.find('-'), std::string::npos) << id;
  const std::string prefix = INI_NAME + ".tarnwick-";
  const std::string live = prefix + id + "-0.tmp";
  const std::string ended = prefix + "4294967292-0123456789abcdef-0.tmp";
  const std::string reused = prefix + id.substr(0, id.find('-')) + "-0000000000000001-3.tmp";
  const std::string other = prefix + "notes.tmp";
  for (const auto& name : {live, ended, reused, other}) write_bytes(folder.path() / name, STORED);

  const auto first = tarnwick(folder.path(), IN_PLACE_ARGS);
  EXPECT_EQ(first.out.find(".Error"), std::string::npos) << first.out;
  EXPECT_EQ(copies_in(folder.path()), (std::set<std::string>{live, other}));

  running.finish();
  const auto second = tarnwick(folder.path(), IN_PLACE_ARGS);
  EXPECT_EQ(second.out.find(".Error"), std::string::npos) << second.out;
  EXPECT_EQ(copies_in(folder.path()), std::set<std::string>{other});
}

}  // namespace
}  // namespace updater::e2e
