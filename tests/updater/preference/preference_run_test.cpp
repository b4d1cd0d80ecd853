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
#include <system_error>
#include <thread>

#include "commands.h"
#include "error_texts.h"
#include "file_fixture.h"
#include "ini_text.h"

namespace {

using namespace preference_testing;

const std::string INI_NAME = "prefs_win32.ini";
const std::string WRITE_FAILED = test_support::ERROR_40;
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
  std::vector<std::string> argv = options.prefix;
  argv.push_back(TARNWICK_E2E);
  argv.insert(argv.end(), args.begin(), args.end());
  const int out = ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (out < 0) throw std::system_error(errno, std::generic_category(), "open " + out_path);
  test_support::ProgramSetup setup;
  setup.folder = folder;
  setup.stdout_fd = setup.stderr_fd = out;
  setup.address_space = options.address_space;
  const pid_t pid = test_support::start_program(argv, setup);
  ::close(out);
  return pid;
}

// A preference file with the two keys and more settings after them, and the
// command line of a run that sets both.
struct Prefs {
  TempFolder top;  // the run's output goes here, the file into ide/
  std::string folder = top.file("ide");
  std::string path = folder + "/" + INI_NAME;
  std::string out = top.file("out.txt");
  explicit Prefs(const std::string& text) {
    ::mkdir(folder.c_str(), 0755);
    write_file(path, text);
  }
  RunResult run(const std::vector<std::string>& args, const RunOptions& options = {}) const {
    RunResult run;
    run.status = wait_status(start_run(folder, args, out, options));
    run.out = read_file(out);
    return run;
  }
  std::set<std::string> names() const { return TempFolder::names_in(folder); }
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
// The file with only the run command of args_for(tag) written.
std::string after_second_write(const std::string& file, const std::string& tag) {
  const auto run = updater::rewrite_run_command(args_for(tag)[1]).command;
  return *updater::ini_edit(file, "compiler", "runprototype", updater::quote_value(run));
}
std::string after_both_writes(const std::string& file, const std::string& tag) {
  return after_second_write(after_first_write(file, tag), tag);
}

// The lines that show the commands of args_for(tag) before each is stored.
std::string wished_compiler_line(const std::string& tag) {
  return ".Wished compiler cmd : '" + updater::rewrite_compiler_command(args_for(tag)[0]).command + "'";
}
std::string wished_run_line(const std::string& tag) {
  return ".Wished run cmd : '" + updater::rewrite_run_command(args_for(tag)[1]).command + "'";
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
      EXPECT_EQ(wait_status(runs[r]), 0);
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
  EXPECT_EQ(final_text, after_second_write(after_first_write(text, *command_of), *run_of));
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
    EXPECT_EQ(wait_status(run), 0);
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

// A writer that changes one byte of the file every millisecond and locks
// nothing (a program that keeps a counter in the file, say), while runs set
// both commands: each run reports each command stored exactly when it is in
// the file afterwards, and error 40 only when it is not. The writer's byte
// stands in a section before [compiler], so that the run's edits never move
// it. It writes through a descriptor it opened before the run, so that once
// the run has renamed its new file over the file it keeps changing the file
// replaced (which made the run, its value already in the file, try to carry
// the writer's change over until it gave up with error 40: 34 of 38 failed
// runs here, 18 of 40 runs where it was first seen), or it opens the file
// afresh for each byte, so that the run's last look before the rename sees
// the file change and the run reads it again, mostly until it gives up with
// nothing written. 12 runs of each: the first fault, seen in at least 45% of
// runs, goes unseen in 12 with a chance below 0.001.
TEST(PreferenceRun, WriterChangingAByteEveryMillisecondIsToldTheTruth) {
  std::string text = "[state]\r\ncounter=a\r\n" + settings_file(8 * 1024);
  const std::size_t counter = text.find("counter=") + 8;
  const struct {
    const char* name;
    bool descriptor_from_before;
  } writers[] = {{"descriptor_opened_before_the_run", true}, {"file_opened_for_each_byte", false}};
  for (const auto& w : writers) {
    int stored = 0, refused = 0;
    for (int trial = 0; trial < 12; ++trial) {
      SCOPED_TRACE(std::string(w.name) + ", trial " + std::to_string(trial));
      Prefs prefs(text);
      const int before = w.descriptor_from_before ? ::open(prefs.path.c_str(), O_WRONLY | O_CLOEXEC) : -1;
      const pid_t writer = test_support::start_child([&]() -> bool {
        for (char c = 'a';; c = c == 'z' ? 'a' : static_cast<char>(c + 1)) {
          const int fd = before >= 0 ? before : ::open(prefs.path.c_str(), O_WRONLY | O_CLOEXEC);
          if (fd >= 0 && ::pwrite(fd, &c, 1, static_cast<off_t>(counter)) != 1) return false;
          if (fd >= 0 && fd != before) ::close(fd);
          const timespec millisecond{0, 1000000};
          ::nanosleep(&millisecond, nullptr);
        }
      });
      const RunResult run = prefs.run(args_for("a"));
      test_support::kill_and_wait(writer);
      if (before >= 0) ::close(before);

      EXPECT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0) << run.status;
      std::string now = read_file(prefs.path);
      ASSERT_GT(now.size(), counter);
      now[counter] = 'a';
      const std::string first = after_first_write(text, "a");
      const std::string both = after_both_writes(text, "a");
      EXPECT_TRUE(now == text || now == first || now == both) << "size " << now.size();
      const bool command_shown = contains(run.out, wished_compiler_line("a") + STORED);
      const bool run_shown = contains(run.out, wished_run_line("a") + STORED);
      EXPECT_EQ(command_shown, now == first || now == both) << run.out;
      EXPECT_EQ(run_shown, now == both) << run.out;
      EXPECT_EQ(contains(run.out, WRITE_FAILED), now != both) << run.out;
      EXPECT_EQ(prefs.names(), std::set<std::string>{INI_NAME});
      (now == both ? stored : refused) += 1;
    }
    std::printf("[   NOTE   ] %s: %d runs stored both commands, %d reported error 40\n", w.name, stored,
                refused);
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
