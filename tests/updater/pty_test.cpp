// The built updater on a pseudo-terminal (tests/support/pty_harness.h).
//
// The table of e2e_cases.h again, with standard input on the terminal and
// standard output into a pipe: the final wait (pty_run.h).
//
// Then one whole run with its output on the terminal: the screen as it
// stands, the cursor, the wait ended by a key, the terminal's mode; and runs
// started in the background of an interactive shell.
#include <gtest/gtest.h>

#include "e2e_cases.h"
#include "interactive_shell.h"
#include "pty_run.h"

namespace updater::e2e {
namespace {

using pty_harness::PtySession;
using pty_harness::StartOptions;

StartOptions utf8_terminal() {
  StartOptions options;
  options.env = {"LC_ALL=C.UTF-8"};
  return options;
}

class FinalWait : public ::testing::TestWithParam<Case> {};

TEST_P(FinalWait, WaitsForAKeyUnlessNoPause) {
  const Case& c = GetParam();
  TempFolder folder;
  c.set_up(folder.path());

  const TerminalRun run = run_with_key_typed(TARNWICK_E2E, folder.path(), c.args, c.file_size_limit());

  EXPECT_TRUE(run.end.exited_with(0)) << run.end.describe() << "\n" << run.err;
  EXPECT_EQ(run.out, c.expected_output());
  EXPECT_EQ(run.unread, c.waits ? 0 : 1) << (c.waits ? "did not wait for the key" : "waited for a key");
  EXPECT_EQ(read_file(folder.path() / INI_NAME), c.expected_ini());
}

INSTANTIATE_TEST_SUITE_P(Cases, FinalWait, ::testing::ValuesIn(cases()), case_name);

TEST(OnTheTerminal, ClearedScreenHeaderAndReportHiddenCursorWaitAndModeRestored) {
  TempFolder folder;
  std::ofstream(folder.path() / INI_NAME, std::ios::binary) << STORED;

  PtySession term(80, 25);
  term.feed("earlier output\r\n$ tarnwick ...");  // what the screen showed before
  term.start(command_line(TARNWICK_E2E, folder.path(), BOTH_ARGS), utf8_terminal());
  ASSERT_TRUE(term.wait_for_text(RESTART)) << term.screen_text();

  const std::string rule = [] {
    std::string r;
    for (std::size_t i = 0; i < TITLE.size(); ++i) r += "\u2500";  // 0xC4 of code page 437
    return r;
  }();
  const std::vector<std::string> screen = rows_after_both(INI_NAME, rule);
  for (int row = 1; row <= term.rows(); ++row) {
    SCOPED_TRACE("row " + std::to_string(row));
    const std::size_t i = static_cast<std::size_t>(row - 1);
    EXPECT_EQ(term.row_trimmed(row), i < screen.size() ? screen[i] : "");  // nothing left of before
  }
  EXPECT_EQ(term.cursor(), (PtySession::Cursor{17, 1}));
  EXPECT_FALSE(term.cursor_visible());
  EXPECT_TRUE(term.running()) << "ended without waiting for a key";

  term.type("x");
  const auto end = term.wait_exit();
  EXPECT_TRUE(end.exited_with(0)) << end.describe();
  EXPECT_FALSE(term.cursor_visible()) << "the hidden cursor stays hidden";
  EXPECT_EQ(PtySession::stty_g(term.terminal_mode()), PtySession::stty_g(term.mode_at_start()));
  EXPECT_EQ(term.stderr_text(), "");
  EXPECT_EQ(read_file(folder.path() / INI_NAME), BOTH_STORED);
}

// `tarnwick ... &` from an interactive shell: the run does its work in the
// background (the file stored, the report on the terminal) without being
// stopped, leaves the terminal's mode alone and asks it nothing, so that the
// shell reads only what the user types. Without /nopause the final wait then
// stops the job for input, as any program that reads its terminal in the
// background; `fg` brings it back and a key ends it.
struct BackgroundCase {
  const char* name;
  bool no_pause;
};

class InTheBackground : public ::testing::TestWithParam<BackgroundCase> {};

TEST_P(InTheBackground, StoresWithoutStoppingAndLeavesTheShellItsInput) {
  const BackgroundCase& c = GetParam();
  TempFolder folder;
  std::ofstream(folder.path() / INI_NAME, std::ios::binary) << STORED;
  PtySession term(80, 25);
  test_support::InteractiveShell shell(term, folder.path());
  ASSERT_TRUE(shell.started()) << term.screen_text();
  shell.type_line(std::string(TARNWICK_E2E) + " '" + BOTH_ARGS[0] + "' '" + BOTH_ARGS[1] + "'" +
                  (c.no_pause ? " /nopause" : "") + " &");
  ASSERT_TRUE(term.wait_for_text(c.no_pause ? "Done" : "Stopped")) << term.screen_text();
  EXPECT_EQ(read_file(folder.path() / INI_NAME), BOTH_STORED);
  EXPECT_TRUE(term.wait_for_text(RESTART)) << term.screen_text();
  EXPECT_TRUE(shell.left_alone_by_the_background_job());
  if (!c.no_pause) {
    EXPECT_TRUE(shell.fg_and_a_key_end_the_wait());
  }
}

const BackgroundCase BACKGROUND_CASES[] = {{"NoPause", true}, {"FinalWaitAfterFg", false}};

INSTANTIATE_TEST_SUITE_P(Runs, InTheBackground, ::testing::ValuesIn(BACKGROUND_CASES),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace updater::e2e
