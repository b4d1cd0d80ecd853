// The Wine runner (wine_run.h) and wine_start tell a program that Wine did not
// start from one that started and failed by itself, and start only the first
// again. A program file that does not exist stands for Wine's own failures to
// start one: Wine ends with a status of its own, as in its rare failures on a
// running server, and here also says why on standard error.
#include "wine_run.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "pty_harness.h"

namespace windows_tests {
namespace {

const std::string MISSING_EXE = std::string(TARNWICK_CROSS_DIR) + "/no_such_program.exe";

// The lines of the runner's log of programs Wine did not start, about `exe`.
std::vector<std::string> not_started_log(const std::string& exe) {
  const std::string prefix = wine_environment().front().substr(std::string("WINEPREFIX=").size());
  std::ifstream log(prefix + "-not-started.log");
  std::vector<std::string> lines;
  for (std::string line; std::getline(log, line);)
    if (line.find(" " + exe + ", attempt ") != std::string::npos) lines.push_back(line);
  return lines;
}

TEST(WindowsRunner, TellsWineNotStartingTheProgramFromItsOwnFailure) {
  // The log holds every earlier run's lines too: only the lines added count.
  const std::size_t logged = not_started_log(MISSING_EXE).size();
  const std::size_t held_logged = not_started_log(TARNWICK_HOLD_FILE_EXE).size();
  const Outcome not_started = run_under_wine(MISSING_EXE, {});
  EXPECT_FALSE(not_started.program_started);
  EXPECT_FALSE(not_started.exited_with(WEXITSTATUS(not_started.wait_status)));
  EXPECT_NE(not_started.describe().find("Wine did not start the program"), std::string::npos);
  EXPECT_NE(not_started.err, "");
  EXPECT_NE(not_started.describe().find(not_started.err), std::string::npos) << "Wine's error output shown";
  const auto log = not_started_log(MISSING_EXE);
  ASSERT_EQ(log.size(), logged + WINE_START_ATTEMPTS) << "each attempt noted";
  EXPECT_NE(log[logged].find(MISSING_EXE + ", attempt 1: Wine did not start the program"), std::string::npos)
      << log[logged];
  EXPECT_NE(log.back().find("given up"), std::string::npos) << log.back();

  // hold_file without its argument ends with status 2 and writes nothing.
  const Outcome failed = run_under_wine(TARNWICK_HOLD_FILE_EXE, {});
  EXPECT_TRUE(failed.program_started) << failed.describe();
  EXPECT_TRUE(failed.exited_with(2)) << failed.describe();
  EXPECT_EQ(failed.describe(), "exit 2");
  EXPECT_EQ(failed.out + failed.err, "");
  EXPECT_EQ(not_started_log(TARNWICK_HOLD_FILE_EXE).size(), held_logged) << "started once";
}

// A program beside the test, waited for by either of its two waits: for a
// line, or for its start alone (a program that prints nothing to wait for).
// A program file that is there only from Wine's second attempt on stands for
// Wine failing once to start a program that is there: the retrying start
// must take it on that attempt.
enum class Program { never_there, there_from_the_second_attempt, ends_at_once };

struct WaitCase {
  const char* name;
  bool (*wait)(WineProcess&);
  Program program;
  bool waited;              // what the wait returns
  bool started_again;       // Wine's failed attempts are noted, the last as "started again"
  std::size_t not_started;  // how many, where that is exact
};

void PrintTo(const WaitCase& c, std::ostream* os) { *os << c.name; }

bool wait_for_held(WineProcess& process) { return process.wait_for_line("held"); }
bool wait_started(WineProcess& process) { return process.wait_started(); }

class WindowsProcessWait : public testing::TestWithParam<WaitCase> {};

TEST_P(WindowsProcessWait, StartsAgainOnlyWhatWineDidNotStart) {
  const WaitCase& c = GetParam();
  TempFolder folder;
  std::ofstream(folder.path() / "held.txt") << "x";
  const std::filesystem::path exe = folder.path() / "late_program.exe";
  std::vector<std::string> args{"held.txt"};
  if (c.program == Program::ends_at_once) args.clear();  // hold_file without its argument ends at once

  // Puts hold_file in place once Wine's first attempt is noted, before the
  // runner's next one (it waits a fifth of a second first).
  std::atomic<bool> done{false};
  std::thread mover([&] {
    if (c.program == Program::never_there) return;
    if (c.program == Program::there_from_the_second_attempt)
      while (!done && not_started_log(exe.string()).empty())
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    std::filesystem::copy_file(TARNWICK_HOLD_FILE_EXE, folder.path() / "late_program.part");
    std::filesystem::rename(folder.path() / "late_program.part", exe);
  });
  if (c.program == Program::ends_at_once) mover.join();

  WineProcess process(exe.string(), args, folder.path());
  const bool waited = c.wait(process);
  done = true;
  if (mover.joinable()) mover.join();
  const Outcome outcome = process.finish();
  EXPECT_EQ(waited, c.waited) << outcome.describe();

  const auto log = not_started_log(exe.string());
  if (c.started_again) {
    ASSERT_FALSE(log.empty());
    EXPECT_NE(log.back().find("; started again"), std::string::npos) << log.back();
  } else {
    EXPECT_EQ(log.size(), c.not_started) << (log.empty() ? "" : log.back());
  }
  switch (c.program) {
    case Program::never_there:
      EXPECT_FALSE(outcome.program_started) << outcome.describe();
      ASSERT_FALSE(log.empty());
      EXPECT_NE(log.back().find("given up"), std::string::npos) << log.back();
      break;
    case Program::there_from_the_second_attempt:
      EXPECT_TRUE(outcome.exited_with(0)) << outcome.describe();
      break;
    case Program::ends_at_once:
      EXPECT_TRUE(outcome.exited_with(2)) << outcome.describe();
      break;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Waits, WindowsProcessWait,
    testing::Values(
        WaitCase{"LineNeverThere", wait_for_held, Program::never_there, false, false, WINE_START_ATTEMPTS},
        WaitCase{"StartNeverThere", wait_started, Program::never_there, false, false, WINE_START_ATTEMPTS},
        WaitCase{"LineThereFromTheSecondAttempt", wait_for_held, Program::there_from_the_second_attempt, true,
                 true, 0},
        WaitCase{"StartThereFromTheSecondAttempt", wait_started, Program::there_from_the_second_attempt, true,
                 true, 0},
        WaitCase{"LineOfAProgramThatEndsAtOnce", wait_for_held, Program::ends_at_once, false, false, 0},
        WaitCase{"StartOfAProgramThatEndsAtOnce", wait_started, Program::ends_at_once, true, false, 0}),
    [](const testing::TestParamInfo<WaitCase>& info) { return std::string(info.param.name); });

TEST(WindowsRunner, WineStartTellsTheSame) {
  struct Case {
    std::string exe;
    int status;
    bool says_not_started;
  };
  const std::string missing = std::string(TARNWICK_CROSS_DIR) + "/no_such_program_either.exe";
  for (const Case& c : {Case{missing, 125, true}, Case{TARNWICK_HOLD_FILE_EXE, 2, false}}) {
    SCOPED_TRACE(c.exe);
    pty_harness::PtySession term(80, 25);
    pty_harness::StartOptions options;
    options.stdin_to = pty_harness::Stream::null;
    options.stdout_to = pty_harness::Stream::capture;
    options.stderr_to = pty_harness::Stream::capture;
    term.start({wine_start_program(), c.exe}, options);
    const auto end = term.wait_exit(std::chrono::milliseconds(120000));
    EXPECT_TRUE(end.exited_with(c.status)) << end.describe() << "\n" << term.stderr_text();
    EXPECT_EQ(term.stderr_text().find("Wine did not start the program") != std::string::npos,
              c.says_not_started)
        << term.stderr_text();
  }
}

}  // namespace
}  // namespace windows_tests
