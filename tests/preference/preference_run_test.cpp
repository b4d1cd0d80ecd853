// The preference file under whole runs of the updater (the test copy of
// tarnwick, whose preference file is prefs_win32.ini in its working folder),
// with what happens to the file around a run: another process holding its
// lock, too little address space, many runs at once with a reader, a writer
// that saves in place at random moments, and a kill at every system call of
// the two writes.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <map>
#include <optional>
#include <random>
#include <sstream>
#include <thread>

#include "commands.h"
#include "file_fixture.h"
#include "ini_text.h"

namespace {

using namespace preference_testing;

const std::string INI_NAME = "prefs_win32.ini";
const std::string WRITE_FAILED = ".Error : failed to write the new compiler command in the FBIde ini file";
const std::string STORED = " => successfully updated !";

struct RunResult {
  std::string out;
  int status = -1;
};

struct RunOptions {
  std::optional<rlim_t> address_space;
  std::vector<std::string> prefix;  // a program that runs the updater (strace)
};
RunOptions limited_to(rlim_t address_space) {
  RunOptions options;
  options.address_space = address_space;
  return options;
}
RunOptions run_by(std::vector<std::string> prefix) {
  RunOptions options;
  options.prefix = std::move(prefix);
  return options;
}

// Starts the updater in folder with args (and "/nopause"); its output goes to
// out_path.
pid_t start_run(const std::string& folder, const std::vector<std::string>& args, const std::string& out_path,
                const RunOptions& options = {}) {
  std::vector<std::string> argv_text = options.prefix;
  argv_text.push_back(TARNWICK_E2E);
  argv_text.insert(argv_text.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);
  const pid_t pid = ::fork();
  if (pid != 0) return pid;
  const int in = ::open("/dev/null", O_RDONLY);
  const int out = ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (in < 0 || out < 0 || ::dup2(in, 0) < 0 || ::dup2(out, 1) < 0 || ::dup2(out, 2) < 0) ::_exit(126);
  if (::chdir(folder.c_str()) != 0) ::_exit(126);
  if (options.address_space) {
    const rlimit limit{*options.address_space, *options.address_space};
    if (::setrlimit(RLIMIT_AS, &limit) != 0) ::_exit(126);
  }
  ::execvp(argv[0], argv.data());
  ::_exit(127);
}

int wait_for(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
  }
  return status;
}

// A preference file with the two keys and more settings after them, and the
// command line of a run that sets both.
struct Prefs {
  TempDir top;  // the run's output goes here, the file into ide/
  std::string folder = top.file("ide");
  std::string path = folder + "/" + INI_NAME;
  std::string out = top.file("out.txt");
  explicit Prefs(const std::string& text) {
    ::mkdir(folder.c_str(), 0755);
    write_file(path, text);
  }
  RunResult run(const std::vector<std::string>& args, const RunOptions& options = {}) const {
    RunResult run;
    run.status = wait_for(start_run(folder, args, out, options));
    run.out = read_file(out);
    return run;
  }
  std::set<std::string> names() const {
    std::set<std::string> found;
    for (const auto& entry : fs::directory_iterator(folder)) found.insert(entry.path().filename().string());
    return found;
  }
};

std::string settings_file(std::size_t size) {
  std::string text = "[compiler]\r\ncommand=\"old\"\r\nrunprototype=\"old run\"\r\n[editor]\r\n";
  for (int i = 0; text.size() < size; ++i)
    text += "setting" + std::to_string(i) + "=a value the IDE keeps\r\n";
  return text;
}

// The tag of run n: "r" and n (appended: GCC 12 warns, wrongly, of an
// overlapping copy in "r" + std::to_string(n) when optimising).
std::string run_tag(int n) {
  std::string tag(1, 'r');
  tag += std::to_string(n);
  return tag;
}

std::vector<std::string> args_for(const std::string& tag) {
  return {"<$fbc> -" + tag + " <$file>", "<$file> " + tag + " <$param>", "/nopause"};
}

// The file after a run with args_for(tag): after its first write only, or
// after both.
std::string after_first_write(const std::string& file, const std::string& tag) {
  const auto command = updater::rewrite_compiler_command(args_for(tag)[0]).command;
  return *updater::ini_edit(file, "compiler", "command", updater::quote_value(command));
}
std::string after_both_writes(const std::string& file, const std::string& tag) {
  const auto run = updater::rewrite_run_command(args_for(tag)[1]).command;
  return *updater::ini_edit(after_first_write(file, tag), "compiler", "runprototype",
                            updater::quote_value(run));
}

bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// Another process holds flock on the file for good (a backup tool, say): the
// run gives up after a bounded wait with error 40, nothing written.
TEST(PreferenceRun, LockHeldByAnotherProcessEndsInError40WithinSeconds) {
  const std::string text = settings_file(1000);
  Prefs prefs(text);
  const int held = ::open(prefs.path.c_str(), O_RDONLY);
  ASSERT_EQ(::flock(held, LOCK_SH), 0);
  const auto start = std::chrono::steady_clock::now();
  const RunResult run = prefs.run(args_for("a"));
  const auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0) << run.status;
  EXPECT_TRUE(contains(run.out, WRITE_FAILED)) << run.out;
  EXPECT_FALSE(contains(run.out, STORED)) << run.out;
  EXPECT_LT(waited, std::chrono::seconds(30));
  EXPECT_EQ(read_file(prefs.path), text);
  EXPECT_EQ(prefs.names(), std::set<std::string>{INI_NAME});
  ::close(held);
}

// Too little address space for the file's buffer: an error report, never an
// abort by an uncaught exception.
TEST(PreferenceRun, AddressSpaceTooSmallForTheFileGivesAnErrorReport) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "AddressSanitizer reserves more address space than any limit that could show this";
#endif
  const std::string text = settings_file(48u << 20);
  Prefs prefs(text);
  const RunResult run = prefs.run(args_for("a"), limited_to(rlim_t{40} << 20));
  EXPECT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0) << "wait status " << run.status;
  EXPECT_TRUE(contains(run.out, ".Error : cannot get current compiler command") ||
              contains(run.out, WRITE_FAILED))
      << run.out;
  EXPECT_EQ(read_file(prefs.path), text);
  std::printf("[   NOTE   ] %s\n", run.out.substr(run.out.rfind(".Error")).c_str());
}

// Runs 8 at once, round after round, each with its own values, while a
// reader reads the file all along: every read is a whole file (the settings
// file with some run's values), no value comes back once another replaced
// it, and the file ends with the last run's values and every other line.
TEST(PreferenceRun, ConcurrentRunsWithAReaderNeverShowATornOrOldFile) {
  const std::string text = settings_file(64 * 1024);
  Prefs prefs(text);
  std::atomic<bool> stop{false};
  std::atomic<int> reads{0};
  std::string reader_failure;
  std::thread reader([&] {
    std::set<std::string> replaced;
    std::string current = "old";
    while (!stop.load()) {
      const std::string now = read_file(prefs.path);
      const std::string command(updater::ini_read(now, "compiler", "command"));
      const std::string run(updater::ini_read(now, "compiler", "runprototype"));
      const std::string whole =
          *updater::ini_edit(*updater::ini_edit(text, "compiler", "command", updater::quote_value(command)),
                             "compiler", "runprototype", updater::quote_value(run));
      if (now != whole) {
        reader_failure = "a torn file of " + std::to_string(now.size()) + " bytes";
        return;
      }
      if (command != current) {
        if (replaced.count(command)) {
          reader_failure = "a replaced value came back: " + command;
          return;
        }
        replaced.insert(current);
        current = command;
      }
      ++reads;
    }
  });

  constexpr int ROUNDS = 10;
  constexpr int RUNS = 8;
  for (int round = 0; round < ROUNDS; ++round) {
    std::vector<pid_t> runs;
    for (int r = 0; r < RUNS; ++r) {
      runs.push_back(start_run(prefs.folder, args_for(run_tag(round * RUNS + r)),
                               prefs.top.file("out" + std::to_string(r))));
    }
    for (int r = 0; r < RUNS; ++r) {
      EXPECT_EQ(wait_for(runs[r]), 0);
      const std::string out = read_file(prefs.top.file("out" + std::to_string(r)));
      EXPECT_FALSE(contains(out, ".Error")) << out;
    }
  }
  stop = true;
  reader.join();
  EXPECT_EQ(reader_failure, "");
  EXPECT_GT(reads.load(), 0);
  // Each write holds the lock on its own, so another run's write may come
  // between a run's two: the file ends with the compile command of one run
  // and the run command of one run, not necessarily the same, and with every
  // other line as it was.
  const std::string final_text = read_file(prefs.path);
  std::optional<std::string> command_of, run_of;
  for (int r = 0; r < ROUNDS * RUNS; ++r) {
    const std::string tag = run_tag(r);
    if (updater::ini_read(after_both_writes(text, tag), "compiler", "command") ==
        updater::ini_read(final_text, "compiler", "command"))
      command_of = tag;
    if (updater::ini_read(after_both_writes(text, tag), "compiler", "runprototype") ==
        updater::ini_read(final_text, "compiler", "runprototype"))
      run_of = tag;
  }
  ASSERT_TRUE(command_of && run_of) << "values of no run in the final file";
  const auto run = updater::rewrite_run_command(args_for(*run_of)[1]).command;
  EXPECT_EQ(final_text, *updater::ini_edit(after_first_write(text, *command_of), "compiler", "runprototype",
                                           updater::quote_value(run)));
  EXPECT_EQ(prefs.names(), std::set<std::string>{INI_NAME});
}

// A writer that knows nothing of the lock saves in place (truncation, then
// its content in two writes) at a random moment of a run: afterwards the file
// is that save, or that save with the run's values, never the file the run
// read first, nor a cut or mixed file.
TEST(PreferenceRun, SaveInPlaceAtRandomMomentsIsNeverLost) {
  const std::string text = settings_file(256 * 1024);
  std::string save = settings_file(300 * 1024);
  save.replace(save.find("old run"), 7, "ide run");
  std::mt19937 random(12345);
  for (int trial = 0; trial < 60; ++trial) {
    SCOPED_TRACE(trial);
    Prefs prefs(text);
    const pid_t run = start_run(prefs.folder, args_for("a"), prefs.out);
    const timespec pause{0, static_cast<long>(random() % 15000) * 1000};
    ::nanosleep(&pause, nullptr);
    const int fd = ::open(prefs.path.c_str(), O_WRONLY | O_TRUNC);
    ASSERT_GE(fd, 0);
    const std::size_t half = save.size() / 2;
    ASSERT_EQ(::write(fd, save.data(), half), static_cast<ssize_t>(half));
    ASSERT_EQ(::write(fd, save.data() + half, save.size() - half), static_cast<ssize_t>(save.size() - half));
    ::close(fd);
    EXPECT_EQ(wait_for(run), 0);
    const std::string now = read_file(prefs.path);
    const std::string run_only =
        *updater::ini_edit(save, "compiler", "runprototype",
                           updater::quote_value(updater::rewrite_run_command(args_for("a")[1]).command));
    EXPECT_TRUE(now == save || now == after_first_write(save, "a") || now == after_both_writes(save, "a") ||
                now == run_only)
        << "size " << now.size() << "\n"
        << read_file(prefs.out);
    EXPECT_EQ(prefs.names(), std::set<std::string>{INI_NAME});
  }
}

// The system calls of a run from its first open of the file for writing on,
// as strace shows them: name and how many calls of that name came before, so
// that "strace -e inject=NAME:signal=KILL:when=N" kills the run there.
std::vector<std::pair<std::string, int>> write_system_calls(const Prefs& prefs) {
  const std::string log = prefs.top.file("strace.log");
  const RunResult traced = prefs.run(args_for("a"), run_by({"strace", "-qq", "-o", log}));
  if (!contains(traced.out, STORED)) return {};
  std::ifstream in(log);
  std::vector<std::pair<std::string, int>> calls;
  std::map<std::string, int> seen;
  bool writing = false;
  for (std::string line; std::getline(in, line);) {
    const std::size_t paren = line.find('(');
    if (paren == std::string::npos || paren == 0 || line[0] == '+' || line[0] == '-') continue;
    const std::string name = line.substr(0, paren);
    const int count = ++seen[name];
    if (!writing && contains(line, INI_NAME) && contains(line, "O_RDWR")) writing = true;
    if (writing) calls.emplace_back(name, count);
  }
  return calls;
}

// A kill at each system call of the two writes: the file is always the old
// one, the one after the first write, or the new one, whole; and what a kill
// leaves besides (at most its new file under the temporary name, killed
// between naming it and the rename) the next run removes.
TEST(PreferenceRun, KillAtEverySystemCallOfTheTwoWrites) {
  if (std::system("strace -V >/dev/null 2>&1") != 0) GTEST_SKIP() << "strace is not installed";
  const std::string text = settings_file(8 * 1024);
  Prefs probe(text);
  const auto calls = write_system_calls(probe);
  if (calls.empty()) GTEST_SKIP() << "strace cannot trace here (ptrace not permitted)";
  ASSERT_GT(calls.size(), 20u);
  const std::string first = after_first_write(text, "a");
  const std::string both = after_both_writes(text, "a");
  int killed = 0;
  for (const auto& [name, when] : calls) {
    SCOPED_TRACE(name + " #" + std::to_string(when));
    Prefs prefs(text);
    const RunResult run =
        prefs.run(args_for("a"), run_by({"strace", "-qq", "-o", "/dev/null", "-e", "trace=" + name, "-e",
                                         "inject=" + name + ":signal=KILL:when=" + std::to_string(when)}));
    killed += contains(run.out, ".You need to restart") ? 0 : 1;
    const std::string now = read_file(prefs.path);
    EXPECT_TRUE(now == text || now == first || now == both) << "size " << now.size();
    EXPECT_LE(prefs.names().size(), 2u);
    const RunResult next = prefs.run(args_for("b"));
    EXPECT_TRUE(contains(next.out, STORED)) << next.out;
    EXPECT_EQ(prefs.names(), std::set<std::string>{INI_NAME});
  }
  EXPECT_GT(killed, static_cast<int>(calls.size()) / 2);
  std::printf("[   NOTE   ] %zu system calls, %d runs killed\n", calls.size(), killed);
}

}  // namespace
