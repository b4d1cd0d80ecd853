// The Wine runner (wine_run.h) and wine_start tell a program that Wine did not
// start from one that started and failed by itself, and start only the first
// again. A program file that does not exist stands for Wine's own failures to
// start one: Wine ends with a status of its own, as in its rare failures on a
// running server, and here also says why on standard error.
#include "wine_run.h"

#include <gtest/gtest.h>

#include <fstream>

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
